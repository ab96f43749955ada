#pragma once

// Byte strings for tests that check records and packets byte for byte: written as hex
// pairs the way the layouts are documented, and cut into the fields a test looks at.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testutil {

using Bytes = std::vector<uint8_t>;

// "0B 0E 10" or "0B0E10": spaces only separate pairs for the reader. A letter that is
// not a hex digit throws; a lone last digit is dropped.
Bytes Hex(const std::string& pairs);

// count bytes of b from position from; the range must lie inside b.
Bytes Slice(const Bytes& b, size_t from, size_t count);

}  // namespace testutil
