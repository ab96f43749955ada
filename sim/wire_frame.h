#pragma once

// The scale's own side of the serial framing. Written apart from the driver's codec on
// purpose: a fault shared by both sides would otherwise pass every round trip unseen.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

inline constexpr size_t kWirePacketSize = 259;
inline constexpr size_t kWireFrameSize = 301;

// The 301-byte frame of a packet (shorter packets are padded with zeros, longer cut).
std::vector<uint8_t> FramePacket(const std::vector<uint8_t>& packet);
// Unpacks a 301-byte frame into its 259 packet bytes; false for anything that is not a
// whole, intact frame (start and end bytes, high bits, sum).
bool UnframePacket(const std::vector<uint8_t>& frame, std::vector<uint8_t>& packet);

}  // namespace sim
