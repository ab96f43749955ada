#include "sim/wire_frame.h"

namespace sim {

namespace {

// Position in the frame of packet byte i (sum bytes included), and of its flag byte.
// Group g (from 0) starts at frame byte 1 + 8g; its flag byte follows its data bytes.
size_t DataPosition(size_t i) {
    return 1 + (i / 7) * 8 + i % 7;
}
size_t FlagPosition(size_t i) {
    return i / 7 == 37 ? 299 : 1 + (i / 7) * 8 + 7;
}

}  // namespace

std::vector<uint8_t> FramePacket(const std::vector<uint8_t>& packet) {
    uint8_t data[kWirePacketSize + 2] = {};
    unsigned sum = 0;
    for (size_t i = 0; i < kWirePacketSize; ++i) {
        data[i] = i < packet.size() ? packet[i] : 0;
        sum += data[i];
    }
    data[259] = static_cast<uint8_t>(sum);
    data[260] = static_cast<uint8_t>(sum >> 8);

    std::vector<uint8_t> frame(kWireFrameSize, 0x80);
    frame.front() = 0x03;
    frame.back() = 0x04;
    for (size_t i = 0; i < kWirePacketSize + 2; ++i) {
        frame[DataPosition(i)] = data[i] | 0x80;
        if (data[i] & 0x80) frame[FlagPosition(i)] |= static_cast<uint8_t>(1 << (i % 7));
    }
    return frame;
}

bool UnframePacket(const std::vector<uint8_t>& frame, std::vector<uint8_t>& packet) {
    if (frame.size() != kWireFrameSize || frame.front() != 0x03 || frame.back() != 0x04) return false;
    for (size_t p = 1; p + 1 < kWireFrameSize; ++p)
        if ((frame[p] & 0x80) == 0) return false;
    uint8_t data[kWirePacketSize + 2];
    for (size_t i = 0; i < kWirePacketSize + 2; ++i) {
        bool high = frame[FlagPosition(i)] >> (i % 7) & 1;
        data[i] = high ? frame[DataPosition(i)] : static_cast<uint8_t>(frame[DataPosition(i)] & 0x7F);
    }
    unsigned sum = 0;
    for (size_t i = 0; i < kWirePacketSize; ++i) sum += data[i];
    if ((sum & 0xFFFF) != static_cast<unsigned>(data[259] | data[260] << 8)) return false;
    packet.assign(data, data + kWirePacketSize);
    return true;
}

}  // namespace sim
