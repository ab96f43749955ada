#include "driver/engine/protocol_util.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/text/text.h"

namespace {

// Formats value in decimal with at least `digits` digits and packs it when the text
// has exactly that many; otherwise 0. A negative value has a sign and never fits.
uint64_t PackDecimal(int64_t value, int digits) {
    if (value < 0) return 0;
    std::string textValue = std::to_string(value);
    if (static_cast<int>(textValue.size()) > digits) return 0;
    uint64_t packed = 0;
    for (char c : textValue) packed = packed << 4 | static_cast<uint64_t>(c - '0');
    return packed;
}

// What each byte is worth as two packed digits (nibbles above 9 with their value), and the
// packed byte of each number below 100: the goods records carry five packed fields each,
// and a table look-up costs less than the arithmetic for every byte of them.
constexpr std::array<uint8_t, 256> kPackedValue = [] {
    std::array<uint8_t, 256> values{};
    for (int b = 0; b < 256; ++b)
        values[static_cast<size_t>(b)] = static_cast<uint8_t>((b >> 4) * 10 + (b & 0x0F));
    return values;
}();
constexpr std::array<uint8_t, 100> kPackedByte = [] {
    std::array<uint8_t, 100> bytes{};
    for (int n = 0; n < 100; ++n)
        bytes[static_cast<size_t>(n)] = static_cast<uint8_t>((n / 10) << 4 | n % 10);
    return bytes;
}();

const char kHexDigits[] = "0123456789ABCDEF";

void AppendHex(std::string& out, const uint8_t* bytes, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
        out += kHexDigits[bytes[i] >> 4];
        out += kHexDigits[bytes[i] & 0x0F];
    }
}

bool AppendBlock(const std::string& fileName, const uint8_t* packet, size_t length,
                 HexLogDirection direction) {
    std::string block = direction == HexLogDirection::Send ? "--> Send\r\n" : "<-- Receive\r\n";
    AppendHex(block, packet, 0, length < 1 ? length : 1);
    block += "\r\n";
    AppendHex(block, packet, length < 1 ? length : 1, length < 3 ? length : 3);
    block += "\r\n";
    AppendHex(block, packet, length < 3 ? length : 3, length);
    block += "\r\n";

    // Owner-only: a dump holds whatever the packets carried. The folder may be one other
    // accounts write (the state folder's logs): a link put in the dump's place is not followed.
    int fd = ::open(fileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    // Other writers wait rather than interleave their blocks with ours.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(fd);
            return false;
        }
    }
    bool ok = true;
    size_t done = 0;
    while (done < block.size()) {
        ssize_t written = ::write(fd, block.data() + done, block.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(written);
    }
    if (::close(fd) != 0) ok = false;
    return ok;
}

}  // namespace

void StoreWordBE(uint8_t* target, uint16_t value) {
    target[0] = static_cast<uint8_t>(value >> 8);
    target[1] = static_cast<uint8_t>(value & 0xFF);
}

void FillBytes(uint8_t* target, int count, uint8_t value) {
    if (count > 0) std::memset(target, value, static_cast<size_t>(count));
}

std::vector<uint8_t> BytesFromBlock(const void* block, int count) {
    if (count <= 0 || block == nullptr) return {};
    const auto* bytes = static_cast<const uint8_t*>(block);
    return std::vector<uint8_t>(bytes, bytes + count);
}

std::string BytesToAnsiString(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

uint8_t ByteToBCD(uint8_t value) {
    return static_cast<uint8_t>(PackDecimal(value, 2));
}

uint16_t WordToBCD(int value) {
    return static_cast<uint16_t>(PackDecimal(value, 4));
}

uint32_t DWordToBCD(int64_t value) {
    return static_cast<uint32_t>(PackDecimal(value, 8));
}

int BCDByteToInt(uint8_t value) {
    return (value >> 4) * 10 + (value & 0x0F);
}

int BCDWordToInt(uint16_t value) {
    return (value >> 12 & 0x0F) * 1000 + (value >> 8 & 0x0F) * 100 + (value >> 4 & 0x0F) * 10 +
           (value & 0x0F);
}

int64_t BCDToInt(const uint8_t* source, int count) {
    if (source == nullptr || count <= 0) return 0;
    // Unsigned arithmetic: nibbles above 9 on a long field may overflow, and that must
    // wrap rather than be undefined.
    uint64_t result = 0;
    for (int i = 0; i < count; ++i) result = result * 100 + kPackedValue[source[i]];
    return static_cast<int64_t>(result);
}

bool IsDecimalBCD(const uint8_t* source, int count) {
    // Every record of a reading has its fields checked: a byte's verdict is looked up.
    static constexpr std::array<bool, 256> kDecimal = [] {
        std::array<bool, 256> decimal{};
        for (int b = 0; b < 256; ++b) decimal[static_cast<size_t>(b)] = (b >> 4) <= 9 && (b & 0x0F) <= 9;
        return decimal;
    }();
    bool decimal = true;
    for (int i = 0; i < count; ++i) decimal &= kDecimal[source[i]];
    return decimal;
}

std::optional<int64_t> DecimalBCD(const uint8_t* source, int count) {
    if (!IsDecimalBCD(source, count)) return std::nullopt;
    return BCDToInt(source, count);
}

std::string_view ScaleTextView(const uint8_t* bytes, size_t length) {
    // The tail of NUL and 0xFF bytes after the last other byte: its first NUL ends the
    // text; without one, its 0xFF bytes are letters, unless nothing precedes them.
    size_t tail = length;
    while (tail > 0 && (bytes[tail - 1] == 0 || bytes[tail - 1] == 0xFF)) --tail;
    const auto* nul = static_cast<const uint8_t*>(std::memchr(bytes + tail, 0, length - tail));
    size_t end = length;
    if (nul != nullptr)
        end = static_cast<size_t>(nul - bytes);
    else if (tail == 0)
        end = 0;
    return std::string_view(reinterpret_cast<const char*>(bytes), end);
}

std::string ScaleText(const uint8_t* bytes, size_t length) {
    return std::string(ScaleTextView(bytes, length));
}

std::string_view ScaleTextView(const uint8_t* bytes, size_t length, bool written) {
    if (written && length > 0 && std::all_of(bytes, bytes + length, [](uint8_t b) { return b == 0xFF; }))
        return std::string_view(reinterpret_cast<const char*>(bytes), length);
    return ScaleTextView(bytes, length);
}

std::string ScaleText(const uint8_t* bytes, size_t length, bool written) {
    return std::string(ScaleTextView(bytes, length, written));
}

void IntToBCDBytes(uint8_t* target, int count, int64_t value) {
    if (count > 8 || count < 0)
        throw std::runtime_error(text::Utf8ToCp1251("Ошибка преобразования числа в BCD!"));
    // The rule is the one of a 16-character decimal text: a value whose text is longer
    // (17 digits, or a sign and 16 digits) writes nothing. It is worked out in arithmetic:
    // the goods write runs this five times a record, and building the text cost more than
    // the rest of the record.
    constexpr int64_t kSixteenDigits = 10'000'000'000'000'000;
    if (value >= kSixteenDigits || value <= -kSixteenDigits / 10) return;
    if (value < 0) {
        FillBytes(target, count, 0);
        return;
    }
    auto rest = static_cast<uint64_t>(value);
    int i = count - 1;
    for (; i >= 0 && rest != 0; --i) {
        target[i] = kPackedByte[rest % 100];
        rest /= 100;
    }
    // The leading digits of a shorter number are zeros.
    FillBytes(target, i + 1, 0);
}

bool IsLeapYear(int year) {
    return text::IsLeapYear(year);
}

void Encode7BitFrame(std::vector<uint8_t>& packet, std::vector<uint8_t>& frame) {
    if (packet.size() < kSummedPacketSize) packet.resize(kSummedPacketSize, 0);
    uint16_t sum = 0;
    for (size_t i = 0; i < kPacketSize; ++i) sum = static_cast<uint16_t>(sum + packet[i]);
    packet[259] = static_cast<uint8_t>(sum & 0xFF);
    packet[260] = static_cast<uint8_t>(sum >> 8);

    // A frame is always exactly one frame long: stale bytes behind it would go out too.
    frame.assign(kFrameSize, 0);
    frame[0] = 0x03;
    size_t out = 1;
    for (size_t first = 0; first < kSummedPacketSize; first += 7) {
        const size_t count = first + 7 <= kSummedPacketSize ? 7 : kSummedPacketSize - first;
        uint8_t flags = 0x80;
        for (size_t k = 0; k < count; ++k) {
            const uint8_t byte = packet[first + k];
            if (byte & 0x80) flags |= static_cast<uint8_t>(1u << k);
            frame[out++] = static_cast<uint8_t>(byte | 0x80);
        }
        frame[out++] = flags;
    }
    frame[kFrameSize - 1] = 0x04;
}

bool Decode7BitFrame(const std::vector<uint8_t>& frame, std::vector<uint8_t>& packet) {
    // A short frame (a reply cut by the time-out) reads as padded with zeros, which then
    // fail the high-bit test; a longer one is not a frame at all.
    if (frame.size() > kFrameSize) return false;
    uint8_t padded[kFrameSize] = {};
    if (!frame.empty()) std::memcpy(padded, frame.data(), frame.size());
    if (padded[0] != 0x03) return false;
    for (size_t i = 1; i < kFrameSize - 1; ++i)
        if (!(padded[i] & 0x80)) return false;

    uint8_t unpacked[kSummedPacketSize];
    size_t in = 1;
    for (size_t first = 0; first < kSummedPacketSize; first += 7) {
        const size_t count = first + 7 <= kSummedPacketSize ? 7 : kSummedPacketSize - first;
        const uint8_t flags = padded[in + count];
        for (size_t k = 0; k < count; ++k) {
            const uint8_t byte = padded[in + k];
            unpacked[first + k] = (flags >> k & 1) ? byte : static_cast<uint8_t>(byte & 0x7F);
        }
        in += count + 1;
    }
    uint16_t sum = 0;
    for (size_t i = 0; i < kPacketSize; ++i) sum = static_cast<uint16_t>(sum + unpacked[i]);
    if (sum != (unpacked[259] | unpacked[260] << 8)) return false;
    if (padded[kFrameSize - 1] != 0x04) return false;
    packet.assign(unpacked, unpacked + kPacketSize);
    return true;
}

std::string HexLogFileName(const std::string& logFileName, const std::string& host) {
    const size_t slash = logFileName.find_last_of('/');
    const size_t dot = logFileName.find_last_of('.');
    std::string base = (dot != std::string::npos && (slash == std::string::npos || dot > slash))
                           ? logFileName.substr(0, dot)
                           : logFileName;
    return host.empty() ? base + ".hex.log" : base + "." + host + ".hex.log";
}

bool WriteHexLogEx(const uint8_t* packet, size_t length, HexLogDirection direction,
                   const std::string& logFileName, const std::string& host) {
    return AppendBlock(HexLogFileName(logFileName, host), packet, length, direction);
}

bool WriteHexLogEx(const std::vector<uint8_t>& packet, HexLogDirection direction,
                   const std::string& logFileName, const std::string& host) {
    return WriteHexLogEx(packet.data(), packet.size(), direction, logFileName, host);
}

bool WriteHexLog(const uint8_t* packet, size_t length, HexLogDirection direction,
                 const std::string& logFileName) {
    return AppendBlock(HexLogFileName(logFileName, ""), packet, length, direction);
}

bool WriteHexLog(const std::vector<uint8_t>& packet, HexLogDirection direction,
                 const std::string& logFileName) {
    return WriteHexLog(packet.data(), packet.size(), direction, logFileName);
}
