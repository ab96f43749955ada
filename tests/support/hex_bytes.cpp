/*
 * Turns hex-pair text into bytes and copies byte ranges out of a buffer.
 */
#include "tests/support/hex_bytes.h"

namespace testutil {

Bytes Hex(const std::string& pairs) {
    Bytes out;
    unsigned v = 0;
    int n = 0;
    for (char c : pairs) {
        if (c == ' ') continue;
        // Each digit is parsed alone by std::stoi, which throws on a non-hex character. Two digits
        // make one byte: "0B" gives 0*16+11 = 11.
        v = v * 16 + static_cast<unsigned>(std::stoi(std::string(1, c), nullptr, 16));
        if (++n == 2) {
            out.push_back(static_cast<uint8_t>(v));
            v = 0;
            n = 0;
        }
    }
    return out;
}

Bytes Slice(const Bytes& b, size_t from, size_t count) {
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + count));
}

}  // namespace testutil
