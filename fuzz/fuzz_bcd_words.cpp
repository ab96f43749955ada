// BCD numbers and big-endian words of replies; numbers the writer packs read back.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "driver/engine/protocol_util.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The decoders run over every byte and every prefix of up to 8 bytes, and are only required
    // not to crash.
    for (size_t i = 0; i < size; ++i) BCDByteToInt(data[i]);
    if (size >= 2) BCDWordToInt(static_cast<uint16_t>(data[0] << 8 | data[1]));
    for (int count = 0; count <= static_cast<int>(std::min<size_t>(size, 8)); ++count) BCDToInt(data, count);

    if (size >= 9) {
        const int count = data[0] % 9;  // 0..8 bytes, 0..16 digits
        int64_t value = 0;
        std::memcpy(&value, data + 1, sizeof value);
        int64_t limit = 1;
        for (int i = 0; i < count; ++i) limit *= 100;
        // -(value + 1) folds negatives without overflow: -1 becomes 0, and INT64_MIN becomes
        // INT64_MAX.
        value = value < 0 ? -(value + 1) : value;
        // The limit is 100 to the power count, so count 0 forces 0 and count 8 allows up to 10^16
        // - 1.
        value %= limit;
        uint8_t packed[8] = {};
        IntToBCDBytes(packed, count, value);
        FUZZ_CHECK(BCDToInt(packed, count) == value);

        // Below 10000, the value fits four BCD digits and a 16-bit word.
        const int small = static_cast<int>(value % 10000);
        FUZZ_CHECK(BCDWordToInt(WordToBCD(small)) == small);
        FUZZ_CHECK(BCDByteToInt(ByteToBCD(static_cast<uint8_t>(small % 100))) == small % 100);
        uint8_t word[2];
        StoreWordBE(word, static_cast<uint16_t>(small));
        FUZZ_CHECK((word[0] << 8 | word[1]) == small);
    }
    return 0;
}
