#pragma once

// Where the simulated scale keeps what the template, font, weight-unit and address
// commands write, for tests that look into its memory or prepare it.
//
// Label templates live in the label area (kLabelArea, the page reads' area 0x81) under
// page number slot (the header packet's payload) and slot + 256 × (block + 1) (data
// block), for both slot schemes; a page read of slots 0-7 finds them there, and the
// reads of slots 8 and above (160, 161) serve them too, 161 block after block from the
// last 160 on.

#include "sim/goods_commands.h"

namespace sim {

// The blocks of a font command, page number = the block's parameter.
constexpr int FontArea(int command) {
    return 0x20000 + command;
}
// The weight-unit packet (command 10), page 248.
inline constexpr int kWeightUnitArea = 0x1000A;
// The address packets (commands 15, 21, 22), page = the parameter.
constexpr int AddressArea(int command) {
    return 0x10000 + command;
}

constexpr int LabelHeaderPageOf(int slot) {
    return slot;
}
constexpr int LabelBlockPageOf(int slot, int block) {
    return slot + 256 * (block + 1);
}

}  // namespace sim
