#include "driver/engine/serial_link.h"

bool SerialLink::Open(const std::string& name, int baudRate) {
    return port_.Open(name, baudRate);
}

bool SerialLink::SetBaudRate(int baudRate) {
    return port_.SetBaudRate(baudRate);
}

void SerialLink::Drain() {
    if (port_.IsOpen()) port_.FlushInput();
}

void SerialLink::Send(const uint8_t* data, size_t length) {
    if (!port_.IsOpen()) throw LinkError("The serial port is not open");
    if (!port_.Write(data, length)) throw LinkError("Serial write failed: " + port_.LastErrorText());
}

std::vector<uint8_t> SerialLink::Receive(size_t maxLength, LinkClock::time_point deadline) {
    std::vector<uint8_t> bytes(maxLength);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - LinkClock::now()).count();
    if (left <= 0 || !port_.IsOpen()) return {};
    bytes.resize(port_.Read(bytes.data(), maxLength, static_cast<int>(left)));
    return bytes;
}
