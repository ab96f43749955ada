#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace io {

// A serial line opened raw (cfmakeraw), 8N1, without flow control, exclusive
// (TIOCEXCL) and without becoming the controlling terminal (O_NOCTTY).
class SerialPort {
  public:
    SerialPort();
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // "COMn" (any case, n >= 1) -> "/dev/ttyS(n-1)"; a name starting with "/" is used as it
    // is; anything else gives "" (Open then fails with a clear message).
    static std::string DevicePath(const std::string& name);

    bool Open(const std::string& name, int baudRate);
    bool IsOpen() const { return fd_ >= 0; }
    void Close();
    // Accepts exactly 1200, 2400, 4800, 9600, 19200, 38400, 57600 and 115200; any other
    // rate is refused (false, the line keeps its rate): a silently different rate would
    // only show up later as a scale that never answers. On a closed port the rate is kept
    // for the next Open.
    bool SetBaudRate(int baudRate);
    int BaudRate() const { return baudRate_; }
    // Writes every byte and waits until they have left (tcdrain), or returns false.
    bool Write(const uint8_t* data, size_t length);
    // Reads up to maxLength bytes; returns when maxLength bytes arrived or the total
    // deadline passed, with the count read so far.
    size_t Read(uint8_t* buffer, size_t maxLength, int totalTimeoutMs);
    void FlushInput();
    std::string LastErrorText() const { return lastError_; }

    // The termios speed constant for a rate, or 0 when the rate is not supported.
    static unsigned SpeedConstant(int baudRate);
    // The rate of a termios speed constant, or 0.
    static int RateOfSpeed(unsigned speed);

  private:
    void SetError(const std::string& what, int error);

    int fd_ = -1;
    int baudRate_ = 0;
    std::string lastError_;
};

}  // namespace io
