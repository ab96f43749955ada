#include "driver/engine/message_layout.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <string>

#include "driver/engine/message_buffer.h"
#include "driver/engine/protocol_util.h"

namespace {

// The plain record holds the text up to payload byte 239.
constexpr int kPlainRecordEnd = 240;
constexpr int kStartTableSize = 7;
constexpr int kNewLayoutHeaderSize = 7;

int ReadWordBE(const uint8_t* p) {
    return (p[0] << 8) | p[1];
}

void CheckPayload(size_t size, size_t needed) {
    if (size < needed) throw std::length_error("message payload smaller than its layout");
}

// The 16 lines each followed by CR LF.
std::string JoinWithSeparators(const MMessage& message) {
    std::string text;
    text.reserve(static_cast<size_t>(MessageTextTotal(message)) + 2 * kMessageLineCount);
    for (int line = 1; line <= kMessageLineCount; ++line) {
        text += MessageLine(message, line);
        text += "\r\n";
    }
    return text;
}

// Whether a plain record would keep the text whole: the last line that holds text must
// end inside the record, and it must start where the start table can say (lines 9..16
// are found behind line 8, so line 8's start, or that of the last line before it, counts).
bool PlainRecordHolds(const MMessage& message) {
    std::array<long long, kMessageLineCount + 1> starts{};
    long long pos = kStartTableSize, lastEnd = kStartTableSize;
    int lastLine = 0;
    for (int line = 1; line <= kMessageLineCount; ++line) {
        const auto len = static_cast<long long>(MessageLine(message, line).size());
        starts[static_cast<size_t>(line)] = pos;
        if (len > 0) {
            lastEnd = pos + len;
            lastLine = line;
        }
        pos += len + 2;
    }
    if (lastLine == 0) return true;
    // A text whose last byte, a CR, is the record's last could not be told from a
    // separator the cut left without its LF.
    const std::string& lastText = MessageLine(message, lastLine);
    if (lastEnd == kPlainRecordEnd && lastText.back() == '\r') return false;
    return lastEnd <= kPlainRecordEnd &&
           starts[static_cast<size_t>(std::min(lastLine, 8))] <= kPlainRecordTextSize;
}

std::string BytesToLine(const uint8_t* p, size_t count, bool nulToSpace) {
    std::string line(reinterpret_cast<const char*>(p), count);
    if (nulToSpace) std::replace(line.begin(), line.end(), '\0', ' ');
    return line;
}

// A message from decoded lines; one without text stores none.
MMessage MessageFromLines(std::vector<std::string> lines) {
    MMessage message;
    for (size_t i = 0; i < lines.size() && i < kMessageLineCount; ++i)
        SetMessageLine(message, static_cast<int>(i) + 1, std::move(lines[i]));
    return message;
}

}  // namespace

MessageLayoutFlags MessageLayoutFlags::FromScaleData(const MScaleData& data) {
    MessageLayoutFlags f;
    f.NewStructure = data.NewStructure;
    f.EnableLongText = data.EnableLongText;
    f.HasExtTextArea = !data.NoExtendedTextBlock && data.ExtendedTextBlock != 0;
    return f;
}

MessageForm ChooseMessageForm(const MMessage& message, const MessageLayoutFlags& flags) {
    const int total = MessageTextTotal(message);
    if (total == 0) return MessageForm::Empty;
    if (total > kMaxMessageTextTotal) return MessageForm::TooLong;
    if (flags.NewStructure) return MessageForm::NewLayout;
    // The separators count too: 233 text bytes spread over 16 lines do not fit a plain
    // record, and cutting them would lose text the extended form can carry; nor does a
    // line that starts beyond what the start table can name, which would read back merged
    // into the line before it. Without an area there is nowhere to put a chain, so the
    // plain record (cut) is all there is.
    if (flags.EnableLongText && flags.HasExtTextArea && !PlainRecordHolds(message))
        return MessageForm::ExtendedText;
    return MessageForm::Plain;
}

void BuildPlainRecord(const MMessage& message, std::span<uint8_t> payload) {
    CheckPayload(payload.size(), kMessagePayloadSize);
    std::fill(payload.begin(), payload.end(), 0);
    // The start table, then the 16 lines each followed by CR LF, cut at the record's end.
    // It is written in place: a write of all messages builds one for every packet.
    constexpr auto kEnd = static_cast<size_t>(kPlainRecordEnd);
    uint8_t* out = payload.data();
    size_t size = 0;  // how long the joined text has grown, also beyond the record
    const auto put = [&](const char* bytes, size_t count) {
        if (size < kEnd) std::memcpy(out + size, bytes, std::min(count, kEnd - size));
        size += count;
    };
    put("0000000", kStartTableSize);
    for (int line = 1; line <= kMessageLineCount; ++line) {
        if (line >= 2 && line <= 8 && size <= kPlainRecordTextSize)
            out[line - 2] = static_cast<uint8_t>(size);
        const std::string& text = MessageLine(message, line);
        put(text.data(), text.size());
        put("\r\n", 2);
    }
    // The separator after line 16 is not sent.
    for (size_t at = size - 2; at < size && at < kEnd; ++at) out[at] = 0;
}

void BuildExtTextRecord(const MMessage& message, int firstBlock, std::span<uint8_t> payload) {
    CheckPayload(payload.size(), kMessagePayloadSize);
    std::fill(payload.begin(), payload.end(), 0);
    StoreWordBE(payload.data() + 2, static_cast<uint16_t>(MessageTextTotal(message) + 2 * kMessageLineCount));
    StoreWordBE(payload.data() + 4, static_cast<uint16_t>(firstBlock));
}

std::vector<uint8_t> BuildExtTextChain(const MMessage& message, int firstBlock) {
    const std::string text = JoinWithSeparators(message);
    const size_t used = kExtTextHeaderSize + text.size();
    std::vector<uint8_t> chain((used + kExtTextBlockSize - 1) / kExtTextBlockSize * kExtTextBlockSize, 0);
    StoreWordBE(chain.data(), static_cast<uint16_t>(text.size()));
    // The chain's own copy of the block number is stored low byte first.
    chain[2] = static_cast<uint8_t>(firstBlock & 0xFF);
    chain[3] = static_cast<uint8_t>((firstBlock >> 8) & 0xFF);
    int offset = kExtTextHeaderSize;
    for (int line = 1; line <= kMessageLineCount; ++line) {
        const auto len = static_cast<int>(MessageLine(message, line).size());
        uint8_t* entry = chain.data() + 4 + 4 * (line - 1);
        StoreWordBE(entry, static_cast<uint16_t>(offset));
        StoreWordBE(entry + 2, static_cast<uint16_t>(len));
        offset += len + 2;
    }
    std::memcpy(chain.data() + kExtTextHeaderSize, text.data(), text.size());
    return chain;
}

OldRecordInfo ClassifyOldRecord(std::span<const uint8_t> payload) {
    CheckPayload(payload.size(), 6);
    OldRecordInfo info;
    if (payload[0] == 0xFF && payload[1] == 0xFF && payload[2] == 0xFF) {
        info.Kind = OldRecordKind::EmptySlot;
    } else if (payload[0] == 0 && payload[1] == 0 && (payload[2] != 0 || payload[3] != 0)) {
        info.Kind = OldRecordKind::ExtendedText;
        info.TextSize = ReadWordBE(payload.data() + 2);
        info.FirstBlock = ReadWordBE(payload.data() + 4);
    }
    return info;
}

MMessage DecodePlainRecord(std::span<const uint8_t> payload) {
    CheckPayload(payload.size(), kMessagePayloadSize);
    const uint8_t* p = payload.data();
    // Line starts as payload offsets. A real start lies past the previous one's
    // separator and right after a CR LF; anything else is the '0' of a line that began
    // beyond the record, or garbage, and ends the table.
    std::array<int, 8> starts{kStartTableSize};
    size_t startCount = 1;
    for (int k = 2; k <= 8; ++k) {
        const int s = p[k - 2];
        if (s < starts[startCount - 1] + 2 || s >= kMessagePayloadSize || p[s - 2] != 0x0D ||
            p[s - 1] != 0x0A)
            break;
        starts[startCount++] = s;
    }
    // A read of all messages decodes a record for every exchange: the lines are built in
    // place, without a copy of the record's tail.
    MMessage message;
    std::vector<std::string>& lines = message.Lines;
    lines.reserve(kMessageLineCount);
    for (size_t i = 0; i + 1 < startCount; ++i)
        lines.push_back(BytesToLine(p + starts[i], static_cast<size_t>(starts[i + 1] - 2 - starts[i]), true));
    // The last line runs to the first pair of 00 or FF bytes; without one it stays empty.
    const int last = starts[startCount - 1];
    size_t tailLength = 0;
    for (int q = last; q + 1 < kMessagePayloadSize; ++q) {
        if ((p[q] == 0 && p[q + 1] == 0) || (p[q] == 0xFF && p[q + 1] == 0xFF)) {
            tailLength = static_cast<size_t>(q - last);
            break;
        }
    }
    // The writer puts lines 9..16 behind line 8, each after a CR LF: they come back as
    // lines of their own, so that writing the message again gives the same record. (A NUL
    // inside the tail reads as a space and is never part of a CR LF.)
    // A record cut at its end right after a line's CR has lost that separator's LF: the
    // CR is the cut separator, not text (the writer never sends a text whose last byte
    // would be a CR there, see PlainRecordHolds).
    if (tailLength > 0 && last + static_cast<int>(tailLength) == kPlainRecordEnd &&
        p[kPlainRecordEnd - 1] == 0x0D)
        --tailLength;
    const std::string_view tail(reinterpret_cast<const char*>(p + last), tailLength);
    size_t from = 0;
    while (lines.size() + 1 < kMessageLineCount) {
        const size_t at = tail.find("\r\n", from);
        if (at == std::string_view::npos) break;
        lines.push_back(BytesToLine(p + last + from, at - from, true));
        from = at + 2;
    }
    lines.push_back(BytesToLine(p + last + from, tail.size() - from, true));
    // A message without text stores no lines, as MessageFromLines leaves it.
    if (MessageTextTotal(message) == 0) return MMessage{};
    lines.resize(kMessageLineCount);
    return message;
}

ExtTextHeader ParseExtTextHeader(std::span<const uint8_t> firstBlock) {
    ExtTextHeader header;
    if (firstBlock.size() < 2) return header;
    header.TextSize = ReadWordBE(firstBlock.data());
    for (int k = 0; k < kMessageLineCount; ++k) {
        const size_t at = 4 + 4 * static_cast<size_t>(k);
        if (at + 4 > firstBlock.size()) break;
        if (firstBlock[at] == 0 && firstBlock[at + 1] == 0) break;
        MExtMes entry;
        entry.Offset = ReadWordBE(firstBlock.data() + at);
        entry.Length = ReadWordBE(firstBlock.data() + at + 2);
        header.Lines.push_back(entry);
    }
    return header;
}

int ExtTextBlocksToFetch(const ExtTextHeader& header) {
    if (header.Lines.empty()) return 0;
    // The chain's own size, its header and its text, and never a line's offset: a damaged
    // table must not send the reading into the blocks after the chain.
    // Text size is a 16-bit word: at most 256 further blocks.
    return (ExtTextChainSize(header) + kExtTextBlockSize - 1) / kExtTextBlockSize - 1;
}

int ExtTextChainSize(const ExtTextHeader& header) {
    return kExtTextHeaderSize + std::max(header.TextSize, 0);
}

bool ExtTextChainHoldsItsLines(std::span<const uint8_t> chain, const ExtTextHeader& header) {
    // Every line lies inside the chain as its header states it, and inside what was fetched.
    const size_t end = std::min(chain.size(), static_cast<size_t>(ExtTextChainSize(header)));
    return std::all_of(header.Lines.begin(), header.Lines.end(), [end](const MExtMes& entry) {
        const auto offset = static_cast<size_t>(std::max(entry.Offset, 0));
        const auto length = static_cast<size_t>(std::max(entry.Length, 0));
        return offset <= end && length <= end - offset;
    });
}

std::optional<MMessage> DecodeExtTextChain(std::span<const uint8_t> chain, const ExtTextHeader& header) {
    if (!ExtTextChainHoldsItsLines(chain, header)) return std::nullopt;
    std::vector<std::string> lines;
    for (const MExtMes& entry : header.Lines)
        lines.push_back(BytesToLine(chain.data() + std::max(entry.Offset, 0),
                                    static_cast<size_t>(std::max(entry.Length, 0)), false));
    return MessageFromLines(std::move(lines));
}

std::array<uint8_t, kNewLayoutBlockSize> BuildNewLayoutBlock(const MMessage& message) {
    const std::string text = JoinWithSeparators(message);
    const size_t len = std::min<size_t>(text.size(), kNewLayoutTextSize);
    std::array<uint8_t, kNewLayoutBlockSize> block{};
    block[0] = static_cast<uint8_t>(len & 0xFF);
    block[1] = static_cast<uint8_t>(len >> 8);
    block[2] = 7;
    std::fill(block.begin() + kNewLayoutHeaderSize, block.end(), ' ');
    std::memcpy(block.data() + kNewLayoutHeaderSize, text.data(), len);
    return block;
}

bool NewLayoutHolds(const MMessage& message) {
    std::string text = JoinWithSeparators(message);
    while (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) text.resize(text.size() - 2);
    // A text whose last byte, a CR, is the block's last could not be told from a separator
    // the cut left without its LF.
    if (text.size() == static_cast<size_t>(kNewLayoutTextSize) && text.back() == '\r') return false;
    return text.size() <= static_cast<size_t>(kNewLayoutTextSize);
}

uint16_t NewLayoutQuarterParameter(int index, int quarter) {
    return static_cast<uint16_t>((index & 0x3FFF) | ((quarter & 3) << 14));
}

MMessage DecodeNewLayoutBlock(std::span<const uint8_t> block) {
    std::string_view text;
    // A length of erased flash: a block never written holds no text.
    if (block.size() > kNewLayoutHeaderSize && !(block[0] == 0xFF && block[1] == 0xFF)) {
        const size_t stated = block[0] | (block[1] << 8);
        const size_t len = std::min(stated, block.size() - kNewLayoutHeaderSize);
        text = {reinterpret_cast<const char*>(block.data() + kNewLayoutHeaderSize), len};
    }
    // A text cut at the block's end right after a line's CR has lost that separator's LF:
    // the CR is the cut separator, not text (the writer never sends a text whose last byte
    // would be a CR there, see NewLayoutHolds).
    if (text.size() == static_cast<size_t>(kNewLayoutTextSize) && text.back() == '\r') text.remove_suffix(1);
    // The lines as the writer joined them, each ended by a CR LF (a line feed alone ends
    // one too). Empty lines and blanks are text a client set, as much as letters are:
    // they stay where they were, so that a message read and sent back is the same message.
    // At most as much text as a message may hold, the separators not counted: a message
    // of 1001 characters, on one line or on several, reads back whole.
    std::vector<std::string> lines;
    size_t textLeft = kMaxMessageTextTotal;
    size_t pos = 0;
    while (pos < text.size() && lines.size() < kMessageLineCount) {
        const size_t lineFeed = text.find('\n', pos);
        size_t end = lineFeed == std::string_view::npos ? text.size() : lineFeed;
        if (lineFeed != std::string_view::npos && end > pos && text[end - 1] == '\r') --end;
        const size_t length = std::min(end - pos, textLeft);
        lines.emplace_back(text.substr(pos, length));
        textLeft -= length;
        if (lineFeed == std::string_view::npos) break;
        pos = lineFeed + 1;
    }
    return MessageFromLines(std::move(lines));
}

std::vector<int> CountedMessageSlots(std::span<const uint8_t> bitmap, int maxMessages) {
    std::vector<int> slots;
    if (bitmap.empty()) return slots;
    const int lastByte = (maxMessages - 1) / 8;
    // A capacity beyond the bitmap counts the whole bitmap.
    const int last = std::clamp(lastByte, 0, static_cast<int>(bitmap.size()) - 1);
    // The last byte counts whole. Scales number the bits of a byte from either end, so
    // masking the bits past the capacity drops real messages on one kind or the other
    // (with room for 10, messages 9 and 10 sit in the low or the high bits of byte 1);
    // a scale never sets a bit past its own room, so counting them costs nothing.
    for (int i = 0; i <= last; ++i) {
        const unsigned byte = bitmap[static_cast<size_t>(i)];
        for (int bit = 0; bit < 8; ++bit) {
            if (byte & (1u << bit)) slots.push_back(i * 8 + bit);
        }
    }
    return slots;
}

int OccupancyScanLimit(std::span<const uint8_t> bitmap) {
    for (size_t i = bitmap.size(); i > 0; --i) {
        if (bitmap[i - 1] != 0) return static_cast<int>(i) * 8;
    }
    return 0;
}

bool ExtTextMayStartAt(int block) {
    return block >= 0 && block <= kExtTextLastBlock;
}

int ExtTextChainBlocks(const MMessage& message) {
    const long long used = kExtTextHeaderSize + MessageTextTotal(message) + 2LL * kMessageLineCount;
    return static_cast<int>((used + kExtTextBlockSize - 1) / kExtTextBlockSize);
}
