/*
 * Opens a serial line by a COM-style name or a device path, sets it raw 8N1 without flow control
 * and marks it exclusive, then keeps the non-blocking descriptor in fd_. Write and Read try the
 * descriptor first and, when it has no room or no bytes, wait with poll until a deadline, so no
 * call blocks past its time-out. Write, Read and FlushInput need a successful Open first;
 * SetBaudRate on a closed port only records the rate. Each failure leaves its text in lastError_,
 * built by SetError from the errno value.
 */
#include "platform/io/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace io {

namespace {

struct RateRow {
    int rate;
    speed_t speed;
};

// The only rates accepted; SpeedConstant and RateOfSpeed scan it in order and give 0 when no row
// matches.
constexpr RateRow kRates[] = {{1200, B1200},   {2400, B2400},   {4800, B4800},   {9600, B9600},
                              {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};

// A write of one frame should never take long; this bounds a line that stopped taking bytes.
constexpr int kWriteTimeoutMs = 5000;

using Clock = std::chrono::steady_clock;

// Whole milliseconds until the deadline; zero or less once it has passed.
long long MsLeft(Clock::time_point deadline) {
    // The cast truncates, so 0.9 ms left gives 0, which the callers treat as the deadline passed.
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
}

}  // namespace

SerialPort::SerialPort() = default;

SerialPort::~SerialPort() {
    Close();
}

unsigned SerialPort::SpeedConstant(int baudRate) {
    for (const auto& row : kRates)
        if (row.rate == baudRate) return row.speed;
    return 0;
}

int SerialPort::RateOfSpeed(unsigned speed) {
    for (const auto& row : kRates)
        if (row.speed == speed) return row.rate;
    return 0;
}

std::string SerialPort::DevicePath(const std::string& name) {
    if (!name.empty() && name[0] == '/') return name;
    if (name.size() < 4) return "";
    // Example: "com3" passes the letter check, the digits give 3, and the result is "/dev/ttyS2";
    // "COM0" fails the number < 1 check and "COM" alone is too short.
    for (size_t i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) return "";
    int number = 0;
    for (size_t i = 3; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return "";
        number = number * 10 + (name[i] - '0');
        // Checked on each digit, so a long run of digits returns "" before the int can overflow.
        if (number > 9999) return "";
    }
    if (number < 1) return "";
    return "/dev/ttyS" + std::to_string(number - 1);
}

void SerialPort::SetError(const std::string& what, int error) {
    lastError_ = what + ": " + std::strerror(error);
}

bool SerialPort::Open(const std::string& name, int baudRate) {
    Close();
    const std::string path = DevicePath(name);
    if (path.empty()) {
        lastError_ = "unknown serial port name \"" + name + "\"";
        return false;
    }
    speed_t speed = SpeedConstant(baudRate);
    if (speed == 0) {
        lastError_ = "unsupported baud rate " + std::to_string(baudRate);
        return false;
    }
    // O_NONBLOCK makes read and write return EAGAIN instead of waiting, which lets Read and Write
    // bound every wait with poll.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        SetError("open " + path, errno);
        return false;
    }
    // Exclusive: a second program opening the same line would steal bytes of our replies.
    if (::ioctl(fd, TIOCEXCL) != 0) {
        SetError("lock " + path, errno);
        ::close(fd);
        return false;
    }
    termios settings{};
    // Each failure from here on lifts the exclusive mark before closing, for the reason given in
    // Close.
    if (::tcgetattr(fd, &settings) != 0) {
        SetError("read settings of " + path, errno);
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
        return false;
    }
    ::cfmakeraw(&settings);
    // CLOCAL ignores the modem control lines and CREAD switches the receiver on.
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cflag &= ~(CRTSCTS | CSTOPB | PARENB);
    settings.c_cflag = (settings.c_cflag & ~CSIZE) | CS8;
    settings.c_iflag &= ~(IXON | IXOFF | IXANY);
    // With VMIN and VTIME at zero a read returns at once with what has arrived; the waiting
    // happens in poll.
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    ::cfsetispeed(&settings, speed);
    ::cfsetospeed(&settings, speed);
    if (::tcsetattr(fd, TCSANOW, &settings) != 0) {
        SetError("set up " + path, errno);
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
        return false;
    }
    // fd_ is set only after every step succeeded, so IsOpen never reports a half-set-up line.
    fd_ = fd;
    baudRate_ = baudRate;
    lastError_.clear();
    return true;
}

void SerialPort::Close() {
    if (fd_ < 0) return;
    // The exclusive mark belongs to the terminal, not to our descriptor: lift it, or the
    // next open fails while anyone else still holds the line open.
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    fd_ = -1;
}

bool SerialPort::SetBaudRate(int baudRate) {
    speed_t speed = SpeedConstant(baudRate);
    if (speed == 0) {
        lastError_ = "unsupported baud rate " + std::to_string(baudRate);
        return false;
    }
    if (fd_ < 0) {
        baudRate_ = baudRate;
        return true;
    }
    termios settings{};
    if (::tcgetattr(fd_, &settings) != 0) {
        SetError("read settings", errno);
        return false;
    }
    ::cfsetispeed(&settings, speed);
    ::cfsetospeed(&settings, speed);
    // TCSADRAIN applies the new rate only after the output already queued has gone out at the old
    // one.
    if (::tcsetattr(fd_, TCSADRAIN, &settings) != 0) {
        SetError("set baud rate", errno);
        return false;
    }
    baudRate_ = baudRate;
    return true;
}

bool SerialPort::Write(const uint8_t* data, size_t length) {
    if (fd_ < 0) {
        lastError_ = "write: the port is not open";
        return false;
    }
    // One deadline covers the whole frame, not each partial write.
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWriteTimeoutMs);
    size_t done = 0;
    while (done < length) {
        ssize_t written = ::write(fd_, data + done, length - done);
        if (written > 0) {
            done += static_cast<size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            SetError("write", errno);
            return false;
        }
        const long long left = MsLeft(deadline);
        if (left <= 0) {
            lastError_ = "write: time-out";
            return false;
        }
        pollfd entry{fd_, POLLOUT, 0};
        // EINTR from poll only loops back to try the write again.
        if (::poll(&entry, 1, static_cast<int>(left)) < 0 && errno != EINTR) {
            SetError("poll", errno);
            return false;
        }
    }
    // The reply time-out starts when the bytes are on the line, as with a synchronous write.
    while (::tcdrain(fd_) != 0) {
        if (errno != EINTR) {
            SetError("drain", errno);
            return false;
        }
    }
    return true;
}

size_t SerialPort::Read(uint8_t* buffer, size_t maxLength, int totalTimeoutMs) {
    if (fd_ < 0) {
        lastError_ = "read: the port is not open";
        return 0;
    }
    // A negative time-out counts as zero: the call takes only the bytes already waiting and
    // returns.
    const auto deadline = Clock::now() + std::chrono::milliseconds(totalTimeoutMs < 0 ? 0 : totalTimeoutMs);
    size_t done = 0;
    while (done < maxLength) {
        ssize_t got = ::read(fd_, buffer + done, maxLength - done);
        if (got > 0) {
            done += static_cast<size_t>(got);
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            SetError("read", errno);
            // On an error the bytes read so far are still returned, with lastError_ set.
            break;
        }
        const long long left = MsLeft(deadline);
        if (left <= 0) break;
        pollfd entry{fd_, POLLIN, 0};
        int ready = ::poll(&entry, 1, static_cast<int>(left));
        if (ready < 0 && errno != EINTR) {
            SetError("poll", errno);
            break;
        }
        // A hung-up line (the other end closed) would wake poll at once forever.
        if (ready > 0 && (entry.revents & (POLLHUP | POLLERR)) && !(entry.revents & POLLIN)) {
            // The rest of the deadline is slept away, so the call still takes its full time-out
            // instead of returning early.
            const long long rest = MsLeft(deadline);
            if (rest > 0) ::poll(nullptr, 0, static_cast<int>(rest));
            break;
        }
    }
    return done;
}

void SerialPort::FlushInput() {
    // Discards bytes received but not yet read; on a closed port it does nothing.
    if (fd_ >= 0) ::tcflush(fd_, TCIFLUSH);
}

}  // namespace io
