/*
 * Maps label template files and slots to the scale's command numbers, and converts a template
 * header to and from the 256-byte payload of the header packet. The layout and size checks look
 * only at the file's first two bytes and its length. The slot helpers choose one of two addressing
 * schemes by whether the slot is below 8. BuildLabelHeaderPayload and ParseLabelHeaderPayload use
 * the same byte map in opposite directions, and LabelHeaderPayloadsMatch compares a sent payload
 * with a read-back one over that map's extent.
 */
#include "driver/engine/label_template.h"

namespace {

constexpr uint16_t kTagAL = 0x4C41;  // "AL" read as a little-endian word
constexpr uint16_t kTagBL = 0x4C42;  // "BL"
constexpr size_t kTaggedSkip = 263;
constexpr int kFirstSchemeBlocks = 96;
constexpr int kSecondSchemeBlocks = 256;

// Payload offsets of the header packet.
constexpr size_t kPayloadSlot = 0;
constexpr size_t kPayloadWord = 1;
constexpr size_t kPayloadCount = 3;
// Field entries start at payload byte 8; fourteen 8-byte entries end before byte 120, which is how
// far the match check compares.
constexpr size_t kPayloadFields = 8;
constexpr size_t kPayloadFieldSize = 8;

// Header offsets.
constexpr size_t kHeaderWord = 1;
constexpr size_t kHeaderCount = 3;
// Header field entries start at byte 5; fourteen 15-byte entries end before byte 215, so bytes 215
// and 216 follow them.
constexpr size_t kHeaderFields = 5;
constexpr size_t kHeaderExtraByte = 216;

}  // namespace

LabelFileLayout LabelFileLayoutOf(std::span<const uint8_t> file) {
    // With fewer than two bytes, or no known tag, the header is taken to start at 0 and the body
    // right after its 217 bytes.
    if (file.size() < 2) return {};
    const uint16_t tag = static_cast<uint16_t>(file[0] | file[1] << 8);
    // For an "AL" file the body starts at 2 + 217 + 263 = 482.
    if (tag == kTagAL) return {2, 2 + kLabelHeaderSize + kTaggedSkip};
    if (tag == kTagBL) return {4, 4 + kLabelHeaderSize + kTaggedSkip};
    return {};
}

bool LabelFileSizeFits(std::span<const uint8_t> file) {
    // An untagged file needs at least 217 bytes and an "AL" file 482; none may pass 50000.
    return file.size() >= LabelFileLayoutOf(file).BodyAt && file.size() <= kScaleFileMaxSize;
}

int LabelSlotOf(int labelType) {
    // Type 2 gives slot 10; a negative number is shifted too, so -3 gives 5.
    return labelType < 6 ? labelType + 8 : labelType;
}

bool IsValidLabelSlot(int slot) {
    return slot >= 0 && slot <= 255;
}

int LabelSlotBlocks(int slot) {
    return slot < kFirstSchemeSlots ? kFirstSchemeBlocks : kSecondSchemeBlocks;
}

int LabelElementCapacity(int slot) {
    // Integer division drops the remainder: slot 3 holds 96 * 256 / 56 = 438 elements, and slot 8
    // holds 65536 / 56 = 1170.
    return LabelSlotBlocks(slot) * static_cast<int>(kLabelBlockSize) / static_cast<int>(kLabelElementSize);
}

// Two slots of the first scheme share one header parameter: the packet's slot byte
// tells them apart.
LabelCommand LabelHeaderWrite(int slot) {
    // Slots 4 and 5 both give parameter 250.
    if (slot < kFirstSchemeSlots) return {9, static_cast<uint16_t>(248 + slot / 2)};
    return {144, static_cast<uint16_t>(slot - 6)};
}

LabelCommand LabelBlockWrite(int slot, int block) {
    // Slot 1, block 3 gives parameter 192 + 96 + 3 = 291.
    if (slot < kFirstSchemeSlots) return {0, static_cast<uint16_t>(192 + 96 * slot + block)};
    // Slot 10, block 2 gives 4 + 512 = 516.
    return {145, static_cast<uint16_t>((slot - 6) + 256 * block)};
}

LabelCommand LabelHeaderRead(int slot) {
    return {160, static_cast<uint16_t>(slot - 6)};
}

LabelCommand LabelBlockRead(int slot) {
    return {161, static_cast<uint16_t>(slot - 6)};
}

uint16_t LabelHeaderPage(int slot) {
    return static_cast<uint16_t>(slot);
}

uint16_t LabelBlockPage(int slot, int block) {
    // Slot 3, block 0 gives 0x0103; blocks go one higher in the high byte, so block 255 wraps to
    // 0.
    return static_cast<uint16_t>(slot | ((block + 1) & 0xFF) << 8);
}

int LabelElementCount(const LabelHeader& header) {
    return header[kHeaderCount] | header[kHeaderCount + 1] << 8;
}

// Each field entry travels in 8 bytes: the switch as 0 or 1, the two words, then the
// low bytes of the entry's words at 9, 11 and 7 in that order. Entry 1 carries the
// header's extra byte 216 in place of its own byte 7.
void BuildLabelHeaderPayload(const LabelHeader& header, std::span<uint8_t, 256> payload) {
    payload[kPayloadSlot] = header[0];
    payload[kPayloadWord] = header[kHeaderWord];
    payload[kPayloadWord + 1] = header[kHeaderWord + 1];
    payload[kPayloadCount] = header[kHeaderCount];
    payload[kPayloadCount + 1] = header[kHeaderCount + 1];
    for (int i = 0; i < kLabelFieldCount; ++i) {
        const uint8_t* entry = header.data() + kHeaderFields + kLabelFieldSize * i;
        uint8_t* out = payload.data() + kPayloadFields + kPayloadFieldSize * i;
        // Any non-zero switch is sent as 1.
        out[0] = entry[0] != 0 ? 1 : 0;
        out[1] = entry[1];
        out[2] = entry[2];
        out[3] = entry[3];
        out[4] = entry[4];
        out[5] = entry[9];
        out[6] = entry[11];
        out[7] = i == 1 ? header[kHeaderExtraByte] : entry[7];
    }
}

bool LabelHeaderPayloadsMatch(std::span<const uint8_t, 256> sent, std::span<const uint8_t, 256> read) {
    const size_t end = kPayloadFields + kPayloadFieldSize * kLabelFieldCount;
    for (size_t k = 0; k < end; ++k) {
        // Payload bytes 8, 16, ... 112 are the switches; bytes 5-7, between the count and the
        // first entry, are compared byte for byte like the rest.
        const bool isSwitch = k >= kPayloadFields && (k - kPayloadFields) % kPayloadFieldSize == 0;
        if (isSwitch ? (sent[k] != 0) != (read[k] != 0) : sent[k] != read[k]) return false;
    }
    return true;
}

LabelHeader ParseLabelHeaderPayload(std::span<const uint8_t, 256> payload) {
    LabelHeader header{};
    header[0] = payload[kPayloadSlot];
    header[kHeaderWord] = payload[kPayloadWord];
    header[kHeaderWord + 1] = payload[kPayloadWord + 1];
    header[kHeaderCount] = payload[kPayloadCount];
    header[kHeaderCount + 1] = payload[kPayloadCount + 1];
    for (int i = 0; i < kLabelFieldCount; ++i) {
        uint8_t* entry = header.data() + kHeaderFields + kLabelFieldSize * i;
        const uint8_t* in = payload.data() + kPayloadFields + kPayloadFieldSize * i;
        // A switch comes back as 0xFF, so a header whose switch held some other non-zero value
        // does not come back byte for byte.
        entry[0] = in[0] != 0 ? 0xFF : 0;
        entry[1] = in[1];
        entry[2] = in[2];
        entry[3] = in[3];
        entry[4] = in[4];
        entry[9] = in[5];
        entry[11] = in[6];
        // Field 1's own byte 7 stays zero, because its payload byte carries the header's byte 216.
        if (i == 1)
            header[kHeaderExtraByte] = in[7];
        else
            entry[7] = in[7];
    }
    return header;
}

std::optional<FontCommand> FontCommandOf(int fontType) {
    // Types 4 and 9 share command 149; no type uses 150.
    static constexpr FontCommand kFonts[] = {
        {3, 256}, {4, 272}, {5, 960}, {6, 0}, {149, 0}, {151, 0}, {152, 0}, {154, 0}, {153, 0}, {149, 0},
    };
    // Only types 0-9 have a command; any other type, negative included, yields nullopt.
    if (fontType < 0 || fontType >= static_cast<int>(std::size(kFonts))) return std::nullopt;
    return kFonts[fontType];
}
