// Serial frames as the line brings them: any bytes decode or are refused, and a packet
// framed by the writer decodes back to itself (a short one padded with zeros).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "driver/engine/protocol_util.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> frame(data, data + size);
    std::vector<uint8_t> packet;
    if (Decode7BitFrame(frame, packet)) {
        FUZZ_CHECK(packet.size() == 259);
        std::vector<uint8_t> again, back;
        Encode7BitFrame(packet, again);
        FUZZ_CHECK(Decode7BitFrame(again, back) && back == packet);
    }
    if (size <= 259) {
        std::vector<uint8_t> original(data, data + size), framed, decoded;
        Encode7BitFrame(original, framed);
        FUZZ_CHECK(Decode7BitFrame(framed, decoded));
        original.resize(259, 0);
        FUZZ_CHECK(decoded == original);
    }
    return 0;
}
