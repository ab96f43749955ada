#pragma once
// The long texts the two-process text-area test writes and reads back: goods names of
// the longest a name block keeps (246 bytes) and messages of the longest a message may
// have (1001 bytes, in one line or spread over all 16).

#include <algorithm>
#include <string>
#include <vector>

namespace text_area {

inline std::u16string U16(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// Every name is long; every third of them 246 characters of Cyrillic (246 bytes in
// Windows-1251), the others 37 to 246 Latin ones.
inline std::u16string GoodsName(int n, const std::string& mark) {
    const std::u16string head = U16(mark + " " + std::to_string(n) + " ");
    if (n % 3 == 0) return head + std::u16string(246 - head.size(), static_cast<char16_t>(u'а' + n % 32));
    const size_t length = std::min<size_t>(246 - head.size(), static_cast<size_t>(37 + n * 7 % 200));
    return head + std::u16string(length, static_cast<char16_t>(u'a' + n % 26));
}

// Every message is an extended text: 1001 bytes in one line and one more, 1001 bytes
// over 16 lines, or some 300 bytes.
inline std::vector<std::u16string> MessageLines(int m, const std::string& mark) {
    const auto fill = static_cast<char16_t>(u'A' + m % 26);
    const std::u16string head = U16(mark + " " + std::to_string(m) + " ");
    if (m % 3 == 0) return {head + std::u16string(1000 - head.size(), fill), U16("!")};
    if (m % 3 == 1) {
        std::vector<std::u16string> lines(16, std::u16string(62, fill));
        lines[0] = head + std::u16string(62 - head.size(), fill);
        lines[15] = std::u16string(71, u'ж');
        return lines;
    }
    return {head + std::u16string(300, fill), {}, U16("third line")};
}

// A message of two chain blocks: one line of 250 characters telling its number and mark.
inline std::vector<std::u16string> TwoBlockMessageLines(int m, const std::string& mark) {
    const std::u16string head = U16(mark + " " + std::to_string(m) + " ");
    return {head + std::u16string(250 - head.size(), static_cast<char16_t>(u'a' + m % 26))};
}

// A message of one line of 300 characters telling its number and mark: two chain blocks,
// as a shop's daily long messages are.
inline std::vector<std::u16string> LineMessage(int m, const std::string& mark) {
    const std::u16string head = U16(mark + " " + std::to_string(m) + " ");
    return {head + std::u16string(300 - head.size(), static_cast<char16_t>(u'a' + m % 26))};
}

}  // namespace text_area
