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

#include "common/goods_limits.h"
#include "driver/engine/scale_data.h"

inline constexpr int kMessagePayloadSize = 256;
inline constexpr int kExtTextBlockSize = 256;
inline constexpr int kNewLayoutBlockSize = 1024;
// Text bytes of the new layout's block after its 7 header bytes.
inline constexpr int kNewLayoutTextSize = 1017;
// The most text bytes (lines without separators) a message may have.
inline constexpr int kMaxMessageTextTotal = kMaxGoodsMessageText;
// Text bytes an old-layout plain record holds: payload bytes 7..239.
inline constexpr int kPlainRecordTextSize = 233;
// Offset of line 1 in an extended-text chain, after the size, block and line table.
inline constexpr int kExtTextHeaderSize = 70;
// The last block at which a message's extended-text chain may begin (goods name blocks
// are not held to it).
inline constexpr int kExtTextLastBlock = 4002;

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

// The lines of a plain record: lines 1..8 by the start table, and lines 9..16 split off
// line 8 at their CR LF, so that a message read and written back stays the same bytes.
// A start-table entry that cannot be a line start (the '0' a cut record keeps for lines
// past offset 233) ends the table, and the line before it takes the rest. A CR on the
// record's last byte is a separator the cut left without its LF, not text.
MMessage DecodePlainRecord(std::span<const uint8_t> payload);

// The line table of a chain's first block.
struct ExtTextHeader {
    int TextSize = 0;
    std::vector<MExtMes> Lines;  // at most 16
};
// Offsets and lengths are checked against the chain once it is fetched, not here: a
// chain may be longer than any 1024-byte limit (1001 text bytes and their separators).
ExtTextHeader ParseExtTextHeader(std::span<const uint8_t> firstBlock);
// Further blocks to fetch after the first, by the size the chain states.
int ExtTextBlocksToFetch(const ExtTextHeader& header);
// The size the chain states for itself: its 70-byte header and its text.
int ExtTextChainSize(const ExtTextHeader& header);
// Whether every line of the table lies inside the chain's own size and the blocks fetched.
bool ExtTextChainHoldsItsLines(std::span<const uint8_t> chain, const ExtTextHeader& header);
// The lines of a fetched chain; nothing when a line of the table runs past the chain's
// own size or the blocks fetched (result code 416).
std::optional<MMessage> DecodeExtTextChain(std::span<const uint8_t> chain, const ExtTextHeader& header);

// ---- New layout ----------------------------------------------------------------------

std::array<uint8_t, kNewLayoutBlockSize> BuildNewLayoutBlock(const MMessage& message);
// Whether the block keeps the text whole: the lines up to the last one that holds text,
// with their separators, fit its 1017 bytes (the separators of empty lines after it may go),
// and the text does not end in a CR on the block's last byte, where it would read as the
// cut separator.
bool NewLayoutHolds(const MMessage& message);
// The parameter of quarter 0..3 of message index: the index in the low 14 bits.
uint16_t NewLayoutQuarterParameter(int index, int quarter);
// The lines of a block (the four quarters joined): the text between line breaks, empty
// lines and blanks kept where they stand, the text (line breaks not counted) cut to the
// 1001 characters a message may hold.
MMessage DecodeNewLayoutBlock(std::span<const uint8_t> block);

// ---- The occupancy bitmap ------------------------------------------------------------

// The slots the stored-message count counts: the set bits of bitmap bytes 0 to
// (maxMessages - 1) / 8, the last byte whole. Slot n is taken to be bit (n mod 8) of
// byte n / 8; only the new-layout read depends on that order, the count does not.
std::vector<int> CountedMessageSlots(std::span<const uint8_t> bitmap, int maxMessages);
// The slots an old-layout read need look at: up to the end of the last bitmap byte that
// has any bit set, whatever the order of the bits within a byte.
int OccupancyScanLimit(std::span<const uint8_t> bitmap);

// ---- The extended-text area ----------------------------------------------------------
// The blocks come from the machine's shared cursor (ext_text_cursor.h); these say where
// in the area a text may go.

// The last block a message chain may begin at (it may run past it).
bool ExtTextMayStartAt(int block);
// The last block a goods name block may take: the one before the last a 16-bit parameter
// names, which carries the stamp of the last write (ext_text_cursor.h).
inline constexpr int kExtTextAreaLastBlock = 0xFFFE;
// Goods names lie above every block a chain may take (one of the longest text, 1001 bytes
// with the separators of 16 lines, beginning at block 4002), so that however many goods
// have long names, the blocks where chains may begin stay theirs.
inline constexpr int kExtTextNamesFirstBlock =
    kExtTextLastBlock +
    (kExtTextHeaderSize + kMaxMessageTextTotal + 2 * 16 + kExtTextBlockSize - 1) / kExtTextBlockSize;

// The blocks of a chain: its 70-byte header and the lines with their separators, in
// whole blocks.
int ExtTextChainBlocks(const MMessage& message);
