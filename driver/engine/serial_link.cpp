#include "driver/engine/serial_link.h"

#include <algorithm>
#include <iterator>

#include "driver/engine/protocol_util.h"

namespace {

constexpr uint8_t kAck = 0x02;
constexpr uint8_t kErrorReply = 0x04;
// An error reply is the 0x04 byte and three more.
constexpr size_t kErrorTail = 3;

// A session opens at this rate.
constexpr int kFirstRate = 9600;
// After the first silence at 9600, every other rate gets one try before the resends.
constexpr int kScanRates[] = {115200, 19200, 38400, 57600};

// The five line rates the session-open packet can ask the scale for, by their code.
constexpr int kSessionRates[] = {9600, 19200, 38400, 57600, 115200};

// The byte the session-open packet uses to ask the scale for the line rate; any other
// text asks for 9600.
uint8_t BaudCode(const std::string& baudRate) {
    if (baudRate == "19200") return 1;
    if (baudRate == "38400") return 2;
    if (baudRate == "57600") return 3;
    if (baudRate == "115200") return 4;
    return 0;
}

// The rate the line runs at after the session open: the one the scale was asked for, so
// that both ends agree. A rate the packet cannot name (1200, 4800, ...) was asked for as
// 9600, and 9600 it is.
int SessionRate(const std::string& baudRate) {
    return kSessionRates[BaudCode(baudRate)];
}

}  // namespace

std::unique_ptr<Link> MakeSerialLink() {
    return std::make_unique<SerialLink>();
}

void SerialLink::Aim(const LinkTarget& target) {
    portName_ = target.serialPort;
    baudRate_ = target.baudRate;
}

bool SerialLink::Open(bool connecting) {
    scanning_ = connecting;
    scanned_ = 0;
    if (port_.IsOpen()) return true;
    port_.Open(portName_, connecting ? kFirstRate : SessionRate(baudRate_));
    return port_.IsOpen();
}

void SerialLink::Close() {
    if (port_.IsOpen()) port_.Close();
}

size_t SerialLink::Drain() {
    if (port_.IsOpen()) port_.FlushInput();
    return 0;
}

void SerialLink::SendPacket(const uint8_t* packet, size_t length) {
    if (!port_.IsOpen()) throw LinkError("The serial port is not open");
    std::vector<uint8_t> whole(packet, packet + std::min(length, kPacketSize));
    whole.resize(kPacketSize, 0);
    std::vector<uint8_t> frame;
    Encode7BitFrame(whole, frame);
    if (!port_.Write(frame.data(), frame.size()))
        throw LinkError("Serial write failed: " + port_.LastErrorText());
}

Link::Answer SerialLink::ReceiveAnswer(std::vector<uint8_t>& reply, std::chrono::milliseconds timeout) {
    reply = Receive(1, LinkClock::now() + timeout);
    if (reply.size() == 1 && reply[0] == kAck) return Answer::Ack;
    // The first byte was no acknowledgement: an error reply brings three more.
    const std::vector<uint8_t> tail = Receive(kErrorTail, LinkClock::now() + timeout);
    reply.insert(reply.end(), tail.begin(), tail.end());
    return reply.size() == 1 + kErrorTail && reply[0] == kErrorReply ? Answer::Error : Answer::Other;
}

bool SerialLink::ReceiveData(std::vector<uint8_t>& reply, LinkClock::time_point deadline) {
    reply.clear();
    const std::vector<uint8_t> frame = Receive(kFrameSize, deadline);
    return frame.empty() || Decode7BitFrame(frame, reply);
}

uint8_t SerialLink::SessionRateCode() const {
    return BaudCode(baudRate_);
}

bool SerialLink::TryNextWay() {
    if (!scanning_ || scanned_ >= std::size(kScanRates)) return false;
    port_.SetBaudRate(kScanRates[scanned_++]);
    return true;
}

void SerialLink::SessionOpened() {
    port_.SetBaudRate(SessionRate(baudRate_));
}

std::vector<uint8_t> SerialLink::Receive(size_t maxLength, LinkClock::time_point deadline) {
    std::vector<uint8_t> bytes(maxLength);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - LinkClock::now()).count();
    if (left <= 0 || !port_.IsOpen()) return {};
    bytes.resize(port_.Read(bytes.data(), maxLength, static_cast<int>(left)));
    return bytes;
}
