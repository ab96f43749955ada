#pragma once

// Label templates and font files as the scale takes them: the template file's tag and
// header, the label slots and their two addressing schemes, the header packet and its
// read-back, and the font types. Stateless; the transfers are in udp_module_files.cpp.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

inline constexpr size_t kLabelHeaderSize = 217;
inline constexpr size_t kLabelElementSize = 56;
// Templates and fonts alike.
inline constexpr size_t kScaleFileMaxSize = 50000;
inline constexpr int kLabelFieldCount = 14;
inline constexpr size_t kLabelFieldSize = 15;
inline constexpr size_t kLabelBlockSize = 256;

using LabelHeader = std::array<uint8_t, kLabelHeaderSize>;

// Where the header and the body lie in a template file: an "AL" tag adds 2 bytes before
// the header, "BL" 4, and either tag 263 skipped bytes after it.
struct LabelFileLayout {
    size_t HeaderAt = 0;
    size_t BodyAt = kLabelHeaderSize;
};
LabelFileLayout LabelFileLayoutOf(std::span<const uint8_t> file);
// A template holds at least its whole header; its body may be shorter than one block:
// the file a read writes for a template of a few elements is only the header and
// 56 bytes for each, and must go back to the scale as it came.
bool LabelFileSizeFits(std::span<const uint8_t> file);

// The slot a label number gives: 0-5 give slots 8-13, any other number is the slot.
int LabelSlotOf(int labelType);
// The slots a packet can name (the slot travels as one byte).
bool IsValidLabelSlot(int slot);
// Slots 0-7 own 96 data parameters each; from slot 8 on a slot has 256 blocks.
int LabelSlotBlocks(int slot);
// How many 56-byte elements the slot's blocks can hold.
int LabelElementCapacity(int slot);

struct LabelCommand {
    uint8_t Command = 0;
    uint16_t Parameter = 0;
};
LabelCommand LabelHeaderWrite(int slot);
LabelCommand LabelBlockWrite(int slot, int block);
// Slots 8 and above: the header read and the data read (the same request for every
// block; the scale answers with the next one). Slots 0-7 read pages instead.
LabelCommand LabelHeaderRead(int slot);
LabelCommand LabelBlockRead(int slot);
// Slots 0-7: the page and area a page read asks for.
inline constexpr uint16_t kLabelPageArea = 0x81;
uint16_t LabelHeaderPage(int slot);
uint16_t LabelBlockPage(int slot, int block);
inline constexpr int kFirstSchemeSlots = 8;

// The element count of a header (little-endian word at bytes 3-4).
int LabelElementCount(const LabelHeader& header);

// Lays the header out in the 256-byte payload of the header packet (payload byte k is
// packet byte k + 3); the payload is expected cleared.
void BuildLabelHeaderPayload(const LabelHeader& header, std::span<uint8_t, 256> payload);
// Whether a header-read reply's payload carries what the header packet sent: every byte
// the header travels in, a switch as zero or non-zero.
bool LabelHeaderPayloadsMatch(std::span<const uint8_t, 256> sent, std::span<const uint8_t, 256> read);
// The header a header-read reply carries, zero-filled where nothing travels.
LabelHeader ParseLabelHeaderPayload(std::span<const uint8_t, 256> payload);

// The command of a font type's blocks and the parameter of its first block.
struct FontCommand {
    uint8_t Command = 0;
    uint16_t FirstParameter = 0;
};
std::optional<FontCommand> FontCommandOf(int fontType);
