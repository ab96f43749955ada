#pragma once

// The serial transport. Framing is the engine's business; this link only moves bytes.

#include <string>

#include "driver/engine/link.h"
#include "platform/io/serial_port.h"

class SerialLink : public Link {
  public:
    // name as the state record's COMPort holds it ("COM1" or a device path).
    bool Open(const std::string& name, int baudRate);
    bool SetBaudRate(int baudRate);
    int BaudRate() const { return port_.BaudRate(); }
    std::string LastErrorText() const { return port_.LastErrorText(); }

    bool IsOpen() const override { return port_.IsOpen(); }
    void Close() override { port_.Close(); }
    void Drain() override;
    void Send(const uint8_t* data, size_t length) override;
    std::vector<uint8_t> Receive(size_t maxLength, LinkClock::time_point deadline) override;

  private:
    io::SerialPort port_;
};
