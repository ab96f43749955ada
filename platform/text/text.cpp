/*
 * Converts text between UTF-8, UTF-16 and the two 8-bit code pages, trims and parses strings, and
 * encodes, decodes and formats OLE dates: doubles counting days from 1899-12-30, with the time of
 * day in the fraction. Every conversion passes through Unicode code points. NextUtf8 and NextUtf16
 * decode one point at a time and mark bad input with kInvalid. The Append functions write U+FFFD
 * for it, and the 8-bit targets write '?'. On the date side, SplitOleDate checks and rounds a
 * value once, then the decoders and formatters split that result further. Now reads the optional
 * test clock on every call.
 */
#include "platform/text/text.h"

#include <sys/time.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>

namespace text {
namespace {

// Upper halves of the two code pages (bytes 0x80..0xFF). The lower half is
// ASCII in both. 0x98 is unassigned in 1251; like the system's own converter
// we carry it as the C1 control U+0098 so every byte survives a round trip.
constexpr std::array<char16_t, 128> kCp1251High = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0098, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, 0x0410,
    0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D,
    0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A,
    0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444,
    0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F};

// Same layout as kCp1251High: entry i is the character of byte 0x80 + i.
constexpr std::array<char16_t, 128> kCp866High = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C,
    0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429,
    0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436,
    0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F, 0x0401, 0x0451, 0x0404, 0x0454, 0x0407,
    0x0457, 0x040E, 0x045E, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0};

constexpr char32_t kReplacement = 0xFFFD;
// Lies above 0x10FFFF, so no decoded code point can be mistaken for it.
constexpr char32_t kInvalid = 0xFFFFFFFF;  // marks a malformed sequence while decoding

// One code page as a pair of lookups: byte -> code point and back.
class CodePage {
  public:
    // Keeps a reference, not a copy, so the table must outlive the page; both pages here use
    // namespace-scope tables.
    explicit CodePage(const std::array<char16_t, 128>& high) : high_(high) {}

    char16_t ToUnicode(unsigned char b) const { return b < 0x80 ? b : high_[b - 0x80]; }

    // Linear search of the 128 high entries; the first match wins. A character the page lacks
    // becomes '?', so every code point yields exactly one byte.
    char FromUnicode(char32_t c) const {
        if (c < 0x80) return static_cast<char>(c);
        for (size_t i = 0; i < high_.size(); ++i)
            if (high_[i] == c) return static_cast<char>(0x80 + i);
        return '?';
    }

  private:
    const std::array<char16_t, 128>& high_;
};

// Function-local statics are built on first use, and C++ makes that first construction
// thread-safe.
const CodePage& Cp1251() {
    static const CodePage page(kCp1251High);
    return page;
}
const CodePage& Cp866() {
    static const CodePage page(kCp866High);
    return page;
}

// Decodes one code point at pos, advancing pos; kInvalid for a malformed,
// overlong or surrogate sequence (one byte is consumed then).
char32_t NextUtf8(std::string_view s, size_t& pos) {
    // Precondition: pos < s.size(). Every caller loops only while that holds.
    unsigned char b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) {
        ++pos;
        return b;
    }
    int extra;
    char32_t c;
    char32_t min;
    // min is the smallest value that needs this many bytes, which is how overlong forms are
    // caught: C0 80 decodes to 0, below 0x80, and is rejected.
    if ((b & 0xE0) == 0xC0) {
        extra = 1, c = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        extra = 2, c = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        extra = 3, c = b & 0x07, min = 0x10000;
    } else {
        ++pos;
        return kInvalid;
    }
    // The lead byte plus extra continuation bytes must fit. With size 3, pos 1 and extra 2, only 2
    // bytes remain, so the sequence is truncated.
    if (s.size() - pos <= static_cast<size_t>(extra)) {
        ++pos;
        return kInvalid;
    }
    for (int i = 1; i <= extra; ++i) {
        unsigned char cont = static_cast<unsigned char>(s[pos + i]);
        if ((cont & 0xC0) != 0x80) {
            ++pos;
            return kInvalid;
        }
        c = (c << 6) | (cont & 0x3F);
    }
    // Rejects overlong forms, values past U+10FFFF and surrogates. For example, ED A0 80 decodes
    // to 0xD800 and fails here.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++pos;
        return kInvalid;
    }
    pos += extra + 1;
    return c;
}

// Decodes one code point of UTF-16; kInvalid for an unpaired surrogate.
char32_t NextUtf16(std::u16string_view s, size_t& pos) {
    // Precondition: pos < s.size(). A high surrogate without a following low one consumes only
    // itself, so the next unit is decoded on its own.
    char32_t c = s[pos++];
    if (c >= 0xD800 && c <= 0xDBFF) {
        if (pos < s.size() && s[pos] >= 0xDC00 && s[pos] <= 0xDFFF) {
            // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (s[pos] - 0xDC00);
            ++pos;
            return c;
        }
        return kInvalid;
    }
    if (c >= 0xDC00 && c <= 0xDFFF) return kInvalid;
    return c;
}

void AppendUtf8(std::string& out, char32_t c) {
    // Apart from kInvalid, c is at most 0x10FFFF, as the decoders and the tables ensure. Example:
    // U+0416 is below 0x800, so it becomes C0|0x10 = D0, then 80|0x16 = 96.
    if (c == kInvalid) c = kReplacement;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Example: U+1F600 minus 0x10000 is 0xF600. The high unit is D800 + 0x3D = D83D and the low unit
// is DC00 + 0x200 = DE00.
void AppendUtf16(std::u16string& out, char32_t c) {
    if (c == kInvalid) c = kReplacement;
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
}

// One output byte per code point, so s.size() is an upper bound for the reserve.
std::string Utf8To8Bit(std::string_view s, const CodePage& page) {
    std::string out;
    out.reserve(s.size());
    for (size_t pos = 0; pos < s.size();) {
        char32_t c = NextUtf8(s, pos);
        out += c == kInvalid ? '?' : page.FromUnicode(c);
    }
    return out;
}

std::string Utf16To8Bit(std::u16string_view s, const CodePage& page) {
    std::string out;
    out.reserve(s.size());
    for (size_t pos = 0; pos < s.size();) {
        char32_t c = NextUtf16(s, pos);
        out += c == kInvalid ? '?' : page.FromUnicode(c);
    }
    return out;
}

// The reserve is only a hint: characters at or above U+0800 take three UTF-8 bytes, so the string
// may still grow.
std::string EightBitToUtf8(std::string_view s, const CodePage& page) {
    std::string out;
    out.reserve(s.size() * 2);
    for (char ch : s) AppendUtf8(out, page.ToUnicode(static_cast<unsigned char>(ch)));
    return out;
}

// Both tables hold only values below the surrogate range, so each byte becomes exactly one UTF-16
// unit.
std::u16string EightBitToUtf16(std::string_view s, const CodePage& page) {
    std::u16string out;
    out.reserve(s.size());
    for (char ch : s) out += page.ToUnicode(static_cast<unsigned char>(ch));
    return out;
}

// ASCII passes through unchanged. A byte whose character the target page lacks becomes '?'.
std::string EightBitTo8Bit(std::string_view s, const CodePage& from, const CodePage& to) {
    std::string out;
    out.reserve(s.size());
    for (char ch : s) out += to.FromUnicode(from.ToUnicode(static_cast<unsigned char>(ch)));
    return out;
}

}  // namespace

std::string Utf8ToCp1251(std::string_view utf8) {
    return Utf8To8Bit(utf8, Cp1251());
}
std::string Cp1251ToUtf8(std::string_view cp1251) {
    return EightBitToUtf8(cp1251, Cp1251());
}
std::u16string Cp1251ToUtf16(std::string_view cp1251) {
    return EightBitToUtf16(cp1251, Cp1251());
}
std::string Utf16ToCp1251(std::u16string_view utf16) {
    return Utf16To8Bit(utf16, Cp1251());
}
std::string Utf8ToCp866(std::string_view utf8) {
    return Utf8To8Bit(utf8, Cp866());
}
std::string Cp866ToUtf8(std::string_view cp866) {
    return EightBitToUtf8(cp866, Cp866());
}
std::u16string Cp866ToUtf16(std::string_view cp866) {
    return EightBitToUtf16(cp866, Cp866());
}
std::string Utf16ToCp866(std::u16string_view utf16) {
    return Utf16To8Bit(utf16, Cp866());
}
std::string Cp866ToCp1251(std::string_view cp866) {
    return EightBitTo8Bit(cp866, Cp866(), Cp1251());
}
std::string Cp1251ToCp866(std::string_view cp1251) {
    return EightBitTo8Bit(cp1251, Cp1251(), Cp866());
}

// Each malformed UTF-8 byte becomes one U+FFFD. A code point never needs more UTF-16 units than
// UTF-8 bytes, so utf8.size() bounds the reserve.
std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    for (size_t pos = 0; pos < utf8.size();) AppendUtf16(out, NextUtf8(utf8, pos));
    return out;
}

// An unpaired surrogate becomes U+FFFD, which is EF BF BD.
std::string Utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size() * 2);
    for (size_t pos = 0; pos < utf16.size();) AppendUtf8(out, NextUtf16(utf16, pos));
    return out;
}

// ---- String helpers ------------------------------------------------------

namespace {

template <typename Char>
bool IsBlank(Char c) {
    // Any unit up to 32 counts as blank, covering all control characters and space. The unsigned
    // cast keeps bytes at or above 0x80, which are negative as char, from passing the test.
    return static_cast<std::make_unsigned_t<Char>>(c) <= 32;
}

template <typename Char>
std::basic_string<Char> TrimImpl(std::basic_string_view<Char> s, bool left, bool right) {
    size_t begin = 0;
    size_t end = s.size();
    if (left)
        while (begin < end && IsBlank(s[begin])) ++begin;
    if (right)
        while (end > begin && IsBlank(s[end - 1])) --end;
    // An all-blank input leaves begin == end, giving an empty string.
    return std::basic_string<Char>(s.substr(begin, end - begin));
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string Trim(std::string_view s) {
    return TrimImpl(s, true, true);
}
std::string TrimLeft(std::string_view s) {
    return TrimImpl(s, true, false);
}
std::string TrimRight(std::string_view s) {
    return TrimImpl(s, false, true);
}
std::u16string Trim(std::u16string_view s) {
    return TrimImpl(s, true, true);
}
std::u16string TrimLeft(std::u16string_view s) {
    return TrimImpl(s, true, false);
}
std::u16string TrimRight(std::u16string_view s) {
    return TrimImpl(s, false, true);
}

// Accepts leading spaces only, not tabs, then an optional sign, then a hex prefix of '$', 'x', 'X'
// or "0x". Any other character, including a trailing space, fails, and so do empty digits.
bool TryStrToInt(std::string_view s, int& value) {
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    bool hex = false;
    if (i < s.size() && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    if (i >= s.size()) return false;
    uint64_t magnitude = 0;
    for (; i < s.size(); ++i) {
        int digit = hex ? HexDigit(s[i]) : (s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : -1);
        if (digit < 0) return false;
        magnitude = magnitude * (hex ? 16 : 10) + digit;
        // Checked at every step, so the magnitude never exceeds 0xFFFFFFFF * 16 + 15 and the
        // uint64_t cannot overflow.
        if (magnitude > 0xFFFFFFFFull) return false;
    }
    if (hex) {
        // All 32 bits are the value's bit pattern, as a hexadecimal constant would be.
        int32_t bits = static_cast<int32_t>(static_cast<uint32_t>(magnitude));
        // Examples: "$FFFFFFFF" gives -1, "-$1" gives 0u - 1 read as int, which is -1, and
        // "-$FFFFFFFF" gives 1.
        value = negative ? static_cast<int>(0u - static_cast<uint32_t>(bits)) : bits;
        return true;
    }
    if (negative) {
        // The negative limit is one larger, so "-2147483648" parses to INT_MIN while "2147483648"
        // fails.
        if (magnitude > 2147483648ull) return false;
        value = static_cast<int>(-static_cast<int64_t>(magnitude));
    } else {
        if (magnitude > 2147483647ull) return false;
        value = static_cast<int>(magnitude);
    }
    return true;
}

int StrToIntDef(std::string_view s, int def) {
    int value;
    return TryStrToInt(s, value) ? value : def;
}

std::string IntToStrZ(long long value, int width) {
    // Negating as unsigned handles LLONG_MIN, whose magnitude does not fit in long long.
    unsigned long long magnitude =
        value < 0 ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    std::string digits = std::to_string(magnitude);
    // The width counts digits only and the sign goes in front, so IntToStrZ(-5, 3) is "-005". A
    // width at or below the digit count changes nothing.
    if (static_cast<int>(digits.size()) < width) digits.insert(0, width - digits.size(), '0');
    return value < 0 ? "-" + digits : digits;
}

// ASCII only: other bytes, including each byte of multibyte UTF-8, are left as they are.
std::string UpperCase(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string LowerCase(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// ---- OLE dates -------------------------------------------------------------

namespace {

constexpr int64_t kMSecsPerDay = 86400000;
// Day number (1 = 0001-01-01) of 1899-12-30, the OLE date's zero.
constexpr int kDateDelta = 693594;
// OLE dates of 0001-01-01 and 9999-12-31.
constexpr int kFirstOleDay = -693593;
constexpr int kLastOleDay = 2958465;

constexpr int kDaysInMonth[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                     {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

// nullptr means the real clock. It is atomic so a test can switch clocks while other threads call
// Now.
std::atomic<ClockFn> testClock{nullptr};

// Splits an OLE date into a day number (1 = 0001-01-01) and milliseconds of
// the day, rounding the whole value to the millisecond first.
// A value that is not a number, or whose day falls outside years 1..9999, is no
// date: it raises ConvertError instead of reaching the integer arithmetic, where a
// huge value would overflow.
void SplitOleDate(double value, int64_t& dayNumber, int64_t& msOfDay) {
    // A coarse bound with one day to spare on each side keeps llround within int64_t; the exact
    // range is checked after rounding.
    if (!std::isfinite(value) || value < kFirstOleDay - 1 || value > kLastOleDay + 1)
        throw ConvertError("The value " + std::to_string(value) + " is no date between the years 1 and 9999");
    int64_t total = std::llround(value * static_cast<double>(kMSecsPerDay));
    // Example: -1.25 gives total = -108000000 and -108000000 / 86400000 = -1, so the day is
    // 1899-12-29. msOfDay is 21600000, which is 06:00.
    dayNumber = kDateDelta + total / kMSecsPerDay;  // truncates towards zero
    msOfDay = (total < 0 ? -total : total) % kMSecsPerDay;
    // Example: kFirstOleDay - 1 passes the coarse check but yields dayNumber 0 and is rejected
    // here.
    if (dayNumber < 1 || dayNumber > kLastOleDay + kDateDelta)
        throw ConvertError("The value " + std::to_string(value) + " is no date between the years 1 and 9999");
}

// The period lengths in days are 146097 per 400 years, 36524 per 100, 1461 per 4 and 365 per year.
// t starts as the zero-based day offset.
void DayNumberToDate(int64_t dayNumber, int& year, int& month, int& day) {
    // Count whole 400-, 100-, 4- and 1-year periods from 0001-01-01.
    int64_t t = dayNumber - 1;
    int64_t y = 1;
    y += 400 * (t / 146097);
    t %= 146097;
    int64_t c = t / 36524;
    if (c == 4) c = 3;  // last day of a 400-year period
    y += 100 * c;
    t -= c * 36524;
    y += 4 * (t / 1461);
    t %= 1461;
    // Example: dayNumber 1461 leaves t = 1460, and 1460 / 365 = 4 is clamped to 3. That gives year
    // 4 with t = 365: 31 December of a leap year.
    int64_t n = t / 365;
    if (n == 4) n = 3;  // last day of a 4-year period
    y += n;
    t -= n * 365;
    year = static_cast<int>(y);
    const int* days = kDaysInMonth[IsLeapYear(year) ? 1 : 0];
    int m = 0;
    while (t >= days[m]) t -= days[m++];
    month = m + 1;
    day = static_cast<int>(t) + 1;
}

// Before the zero day the time of day is carried by the fraction's magnitude.
double CombineDateTime(double date, double time) {
    // Example: date -1 with time 0.25 gives -1.25, which SplitOleDate reads back as 1899-12-29
    // 06:00.
    return date < 0 ? date - time : date + time;
}

double RealNow() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm local;
    time_t seconds = tv.tv_sec;
    // If localtime_r fails, the result is 0, the zero day itself.
    if (!localtime_r(&seconds, &local)) return 0;
    return FromLocalTime(local, static_cast<int>(tv.tv_usec / 1000));
}

std::string Two(int v) {
    return IntToStrZ(v, 2);
}

}  // namespace

bool IsLeapYear(int year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

bool TryEncodeDate(int year, int month, int day, double& out) {
    if (year < 1 || year > 9999 || month < 1 || month > 12) return false;
    const int* days = kDaysInMonth[IsLeapYear(year) ? 1 : 0];
    if (day < 1 || day > days[month - 1]) return false;
    for (int m = 0; m < month - 1; ++m) day += days[m];
    int y = year - 1;
    // Counts days before the year, adds the day of the year, then moves the origin to 1899-12-30.
    // Example: 1900-03-01 gives 693595 + 60 - 693594 = 61.
    out = static_cast<double>(y * 365 + y / 4 - y / 100 + y / 400 + day - kDateDelta);
    return true;
}

double EncodeDate(int year, int month, int day) {
    double out;
    if (!TryEncodeDate(year, month, day, out))
        throw ConvertError("Invalid date " + std::to_string(year) + "-" + std::to_string(month) + "-" +
                           std::to_string(day));
    return out;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, double& out) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 ||
        msec > 999)
        return false;
    // Example: 12:00:00.000 is 43200000 / 86400000 = 0.5. The largest product, 86399999, fits in
    // int.
    out = static_cast<double>(((hour * 60 + minute) * 60 + second) * 1000 + msec) / kMSecsPerDay;
    return true;
}

double EncodeTime(int hour, int minute, int second, int msec) {
    double out;
    if (!TryEncodeTime(hour, minute, second, msec, out))
        throw ConvertError("Invalid time " + std::to_string(hour) + ":" + std::to_string(minute) + ":" +
                           std::to_string(second) + "." + std::to_string(msec));
    return out;
}

double EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec) {
    double date = EncodeDate(year, month, day);
    double time = EncodeTime(hour, minute, second, msec);
    return CombineDateTime(date, time);
}

void DecodeDate(double value, int& year, int& month, int& day) {
    int64_t dayNumber, ms;
    SplitOleDate(value, dayNumber, ms);
    DayNumberToDate(dayNumber, year, month, day);
}

// The day part is ignored. Because the whole value is rounded first, a time less than half a
// millisecond before midnight reads as 00:00:00.000 of the next day, never 24:00.
void DecodeTime(double value, int& hour, int& minute, int& second, int& msec) {
    int64_t dayNumber, ms;
    SplitOleDate(value, dayNumber, ms);
    msec = static_cast<int>(ms % 1000);
    ms /= 1000;
    second = static_cast<int>(ms % 60);
    ms /= 60;
    minute = static_cast<int>(ms % 60);
    hour = static_cast<int>(ms / 60);
}

void DecodeDateTime(double value, int& year, int& month, int& day, int& hour, int& minute, int& second,
                    int& msec) {
    // Each call splits the value separately, but both round the same way, so date and time agree.
    DecodeDate(value, year, month, day);
    DecodeTime(value, hour, minute, second, msec);
}

double Now() {
    ClockFn clock = testClock.load();
    return clock ? clock() : RealNow();
}

// Keeps the day of Now() and drops the time; Now() is rounded to the millisecond before splitting.
double Date() {
    int64_t dayNumber, ms;
    SplitOleDate(Now(), dayNumber, ms);
    return static_cast<double>(dayNumber - kDateDelta);
}

void SetNowForTests(ClockFn clock) {
    testClock.store(clock);
}

double FromTimeT(time_t seconds) {
    struct tm local;
    if (!localtime_r(&seconds, &local)) return 0;
    return FromLocalTime(local, 0);
}

double FromLocalTime(const std::tm& local, int msec) {
    double date = 0;
    double time = 0;
    // An unencodable date yields 0, the zero day.
    if (!TryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, date)) return 0;
    // tm_sec may be 60 for a leap second and is clamped so TryEncodeTime accepts it. If the time
    // is still rejected, time stays 0.
    TryEncodeTime(local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec, msec, time);
    return CombineDateTime(date, time);
}

std::string FormatDateDMY(double value) {
    int year, month, day;
    DecodeDate(value, year, month, day);
    // Gives dd.mm.yyyy; for example, 61 formats as "01.03.1900".
    return Two(day) + "." + Two(month) + "." + IntToStrZ(year, 4);
}

std::string FormatTimeHNSZ(double value) {
    int hour, minute, second, msec;
    DecodeTime(value, hour, minute, second, msec);
    return Two(hour) + ":" + Two(minute) + ":" + Two(second) + "." + IntToStrZ(msec, 3);
}

std::string FormatTimeHNS(double value) {
    int hour, minute, second, msec;
    DecodeTime(value, hour, minute, second, msec);
    return Two(hour) + ":" + Two(minute) + ":" + Two(second);
}

// Decodes the value twice, once for the date and once for the time, with the same rounding each
// time.
std::string FormatDateTimeDMYHNS(double value) {
    return FormatDateDMY(value) + " " + FormatTimeHNS(value);
}

}  // namespace text
