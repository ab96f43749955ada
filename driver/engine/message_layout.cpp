#include "driver/engine/message_layout.h"

#include <algorithm>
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
constexpr int kNewLayoutReadLimit = 1000;
// Offsets and lengths up to 1024 address at most 2048 bytes: eight blocks.
constexpr int kMaxChainBlocks = 2 * kMaxExtTextLineField / kExtTextBlockSize;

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

// Where the plain record would end the last line that holds text.
int PlainTextEnd(const MMessage& message) {
    long long pos = kStartTableSize, lastEnd = kStartTableSize;
    for (int line = 1; line <= kMessageLineCount; ++line) {
        const size_t len = MessageLine(message, line).size();
        pos += static_cast<long long>(len);
        if (len > 0) lastEnd = pos;
        pos += 2;
    }
    return lastEnd > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(lastEnd);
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
    // record, and cutting them would lose text the extended form can carry. Without an
    // area there is nowhere to put a chain, so the plain record (cut) is all there is.
    if (flags.EnableLongText && flags.HasExtTextArea && PlainTextEnd(message) > kPlainRecordEnd)
        return MessageForm::ExtendedText;
    return MessageForm::Plain;
}

void BuildPlainRecord(const MMessage& message, std::span<uint8_t> payload) {
    CheckPayload(payload.size(), kMessagePayloadSize);
    std::string text(kStartTableSize, '0');
    for (int line = 1; line <= kMessageLineCount; ++line) {
        if (line >= 2 && line <= 8 && text.size() <= kPlainRecordTextSize)
            text[static_cast<size_t>(line) - 2] = static_cast<char>(text.size());
        text += MessageLine(message, line);
        text += "\r\n";
    }
    std::fill(payload.begin(), payload.end(), 0);
    // The separator after line 16 is not sent.
    const size_t count = std::min<size_t>(kPlainRecordEnd, text.size() - 2);
    std::memcpy(payload.data(), text.data(), count);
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
    std::vector<int> starts{kStartTableSize};
    for (int k = 2; k <= 8; ++k) {
        const int s = p[k - 2];
        if (s < starts.back() + 2 || s >= kMessagePayloadSize || p[s - 2] != 0x0D || p[s - 1] != 0x0A) break;
        starts.push_back(s);
    }
    std::vector<std::string> lines;
    for (size_t i = 0; i + 1 < starts.size(); ++i)
        lines.push_back(BytesToLine(p + starts[i], static_cast<size_t>(starts[i + 1] - 2 - starts[i]), true));
    // The last line runs to the first pair of 00 or FF bytes; without one it stays empty.
    const int last = starts.back();
    std::string tail;
    for (int q = last; q + 1 < kMessagePayloadSize; ++q) {
        if ((p[q] == 0 && p[q + 1] == 0) || (p[q] == 0xFF && p[q + 1] == 0xFF)) {
            tail = BytesToLine(p + last, static_cast<size_t>(q - last), true);
            break;
        }
    }
    lines.push_back(std::move(tail));
    return MessageFromLines(std::move(lines));
}

std::optional<ExtTextHeader> ParseExtTextHeader(std::span<const uint8_t> firstBlock) {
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
        if (entry.Offset > kMaxExtTextLineField || entry.Length > kMaxExtTextLineField) return std::nullopt;
        header.Lines.push_back(entry);
    }
    return header;
}

int ExtTextBlocksToFetch(const ExtTextHeader& header) {
    if (header.Lines.empty()) return 0;
    const int inFirst = kExtTextBlockSize - header.Lines.front().Offset;
    if (inFirst >= header.TextSize) return 0;
    const int more = (header.TextSize - inFirst + kExtTextBlockSize - 1) / kExtTextBlockSize;
    return std::min(more, kMaxChainBlocks - 1);
}

MMessage DecodeExtTextChain(std::span<const uint8_t> chain, const ExtTextHeader& header) {
    std::vector<std::string> lines;
    for (const MExtMes& entry : header.Lines) {
        const size_t offset = static_cast<size_t>(std::max(entry.Offset, 0));
        const size_t length = static_cast<size_t>(std::max(entry.Length, 0));
        if (offset >= chain.size()) {
            lines.emplace_back();
            continue;
        }
        lines.push_back(BytesToLine(chain.data() + offset, std::min(length, chain.size() - offset), false));
    }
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

uint16_t NewLayoutQuarterParameter(int index, int quarter) {
    return static_cast<uint16_t>((index & 0x3FFF) | ((quarter & 3) << 14));
}

MMessage DecodeNewLayoutBlock(std::span<const uint8_t> block) {
    std::string text;
    if (block.size() > kNewLayoutHeaderSize) {
        const size_t stated = block[0] | (block[1] << 8);
        const size_t len = std::min(stated, block.size() - kNewLayoutHeaderSize);
        text.assign(reinterpret_cast<const char*>(block.data() + kNewLayoutHeaderSize), len);
    }
    size_t first = 0, last = text.size();
    while (first < last && static_cast<uint8_t>(text[first]) <= 0x20) ++first;
    while (last > first && static_cast<uint8_t>(text[last - 1]) <= 0x20) --last;
    std::string joined;
    for (size_t i = first; i < last; ++i) {
        if (text[i] == '\r' && i + 1 < last && text[i + 1] == '\n') continue;
        joined += text[i];
    }
    if (joined.size() > kNewLayoutReadLimit) joined.resize(kNewLayoutReadLimit);
    // Empty lines are not kept; all 16 runs are, so a message of 16 lines reads back whole.
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < joined.size() && lines.size() < kMessageLineCount) {
        const size_t next = joined.find('\n', pos);
        const size_t end = next == std::string::npos ? joined.size() : next;
        if (end > pos) lines.push_back(joined.substr(pos, end - pos));
        pos = end + 1;
    }
    return MessageFromLines(std::move(lines));
}

int ExtTextNextBlock(const MScaleData& data, int blocksTaken) {
    return data.ExtendedTextBlock + data.ExtTextCursor + blocksTaken;
}

bool ExtTextMayStartAt(int block) {
    return block >= 0 && block <= kExtTextLastBlock;
}

void AdvanceExtTextCursor(MScaleData& data, int blocks) {
    if (blocks > 0) data.ExtTextCursor += blocks;
}
