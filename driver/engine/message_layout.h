#pragma once

// The wire forms of a message, as pure functions over bytes: the old layout (one 256-byte
// record per message), the extended text (an old-layout record that points at a chain of
// 256-byte blocks of the extended-text area), and the new layout (one 1024-byte block sent
// as four quarters). The message transfers choose the form, build the packets and blocks
// here, and rebuild the lines from what the scale returns. Every scale flag is passed in.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "driver/automation/scale_data.h"

inline constexpr int kMessagePayloadSize = 256;
inline constexpr int kExtTextBlockSize = 256;
inline constexpr int kNewLayoutBlockSize = 1024;
// Text bytes of the new layout's block after its 7 header bytes.
inline constexpr int kNewLayoutTextSize = 1017;
// The most text bytes (lines without separators) a message may have.
inline constexpr int kMaxMessageTextTotal = 1001;
// Text bytes an old-layout plain record holds: payload bytes 7..239.
inline constexpr int kPlainRecordTextSize = 233;
// Offset of line 1 in an extended-text chain, after the size, block and line table.
inline constexpr int kExtTextHeaderSize = 70;
// Line offsets and lengths of a chain read back must not exceed this.
inline constexpr int kMaxExtTextLineField = 1024;
// The last block of the scale's memory at which an extended text (or a goods name
// block) may begin.
inline constexpr int kExtTextLastBlock = 4002;

inline constexpr int kResultExtTextAreaFull = 412;
inline constexpr int kResultMessageTooLong = 413;
inline constexpr int kResultBadExtText = 416;

// Bookkeeping of a read: one element per extended text (or goods name block) to fetch.
struct MExtTextSizes {
    int32_t BufferIndex = 0;  // buffer index of the entry the text belongs to
    int32_t TextSize = 0;     // text size the record states
    int32_t FirstBlock = 0;   // first block of the chain
};

// One entry of a chain's line table.
struct MExtMes {
    int32_t Length = 0;  // bytes of the line
    int32_t Offset = 0;  // from the start of the chain
};

// What the form of a message depends on.
struct MessageLayoutFlags {
    bool NewStructure = false;    // the scale stores messages in the new layout
    bool EnableLongText = true;   // long old-layout messages may go as extended texts
    bool HasExtTextArea = false;  // the scale has an extended-text area

    static MessageLayoutFlags FromScaleData(const MScaleData& data);
};

enum class MessageForm {
    Empty,         // no text: not sent
    TooLong,       // more than 1001 text bytes: the write fails with 413
    NewLayout,     // four quarters of the new-layout block
    ExtendedText,  // old-layout record pointing at a chain
    Plain,         // old-layout record with the text inside
};

MessageForm ChooseMessageForm(const MMessage& message, const MessageLayoutFlags& flags);

// ---- Old layout ----------------------------------------------------------------------

// The plain record: line start table, lines 1..16 with CR LF between them, cut after
// payload byte 239. payload (at least 256 bytes) is overwritten whole.
void BuildPlainRecord(const MMessage& message, std::span<uint8_t> payload);
// The extended-text record: 00 00, text size (total + 32) and first block, big-endian.
void BuildExtTextRecord(const MMessage& message, int firstBlock, std::span<uint8_t> payload);
// The chain of an extended text, padded with zeros to whole 256-byte blocks.
std::vector<uint8_t> BuildExtTextChain(const MMessage& message, int firstBlock);

enum class OldRecordKind { EmptySlot, ExtendedText, Plain };
struct OldRecordInfo {
    OldRecordKind Kind = OldRecordKind::Plain;
    int TextSize = 0;    // extended text only
    int FirstBlock = 0;  // extended text only
};
OldRecordInfo ClassifyOldRecord(std::span<const uint8_t> payload);

// Lines 1..8 of a plain record; line 8 carries the rest of the text (lines 8..16 with
// their CR LF). A start-table entry that cannot be a line start (the '0' a cut record
// keeps for lines past offset 233) ends the table, and the line before it takes the rest.
MMessage DecodePlainRecord(std::span<const uint8_t> payload);

// The line table of a chain's first block.
struct ExtTextHeader {
    int TextSize = 0;
    std::vector<MExtMes> Lines;  // at most 16
};
// Nothing when a line's offset or length is above 1024 (result code 416).
std::optional<ExtTextHeader> ParseExtTextHeader(std::span<const uint8_t> firstBlock);
// Further blocks to fetch after the first: by the text size, and never more than the
// line table can address.
int ExtTextBlocksToFetch(const ExtTextHeader& header);
// The lines of a fetched chain; a line that runs past the chain is cut at its end.
MMessage DecodeExtTextChain(std::span<const uint8_t> chain, const ExtTextHeader& header);

// ---- New layout ----------------------------------------------------------------------

std::array<uint8_t, kNewLayoutBlockSize> BuildNewLayoutBlock(const MMessage& message);
// The parameter of quarter 0..3 of message index: the index in the low 14 bits.
uint16_t NewLayoutQuarterParameter(int index, int quarter);
// The lines of a block (the four quarters joined): blank-free runs between line breaks,
// empty lines dropped, the text cut to 1000 characters.
MMessage DecodeNewLayoutBlock(std::span<const uint8_t> block);

// ---- The extended-text area ----------------------------------------------------------
// One driver object hands out the blocks of the area in turn (MScaleData::ExtTextCursor)
// so that goods names and messages of later writes do not overlay texts the scale still
// refers to. A write asks for its first free block, checks each text's first block with
// ExtTextMayStartAt (412 when not), and advances the cursor by the blocks it used.

// The block the next text of a write begins at, blocksTaken blocks into the write.
int ExtTextNextBlock(const MScaleData& data, int blocksTaken);
bool ExtTextMayStartAt(int block);
// After a write that used blocks blocks of the area.
void AdvanceExtTextCursor(MScaleData& data, int blocks);
