// Message records, extended-text chains and new-layout blocks as the scale sends them
// back; the builders take any lines a client gives.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "driver/engine/message_buffer.h"
#include "driver/engine/message_layout.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    std::vector<uint8_t> payload(bytes);
    payload.resize(256, 0);

    ClassifyOldRecord(payload);
    DecodePlainRecord(payload);
    if (std::optional<ExtTextHeader> header = ParseExtTextHeader(payload)) {
        const int blocks = ExtTextBlocksToFetch(*header);
        FUZZ_CHECK(blocks >= 0);
        // The chain as fetched: the first block and whatever followed it.
        DecodeExtTextChain(bytes, *header);
    }
    std::vector<uint8_t> newBlock(bytes);
    newBlock.resize(kNewLayoutBlockSize, 0);
    DecodeNewLayoutBlock(newBlock);

    // The input as a client's lines, split at zero bytes.
    MMessage message;
    int line = 1;
    std::string text;
    for (uint8_t c : bytes) {
        if (c == 0) {
            if (line <= kMessageLineCount) SetMessageLine(message, line++, text);
            text.clear();
        } else {
            text += static_cast<char>(c);
        }
    }
    if (line <= kMessageLineCount) SetMessageLine(message, line, text);
    std::vector<uint8_t> built(256);
    BuildPlainRecord(message, built);
    DecodePlainRecord(built);
    BuildExtTextRecord(message, 3000, built);
    const std::vector<uint8_t> chain = BuildExtTextChain(message, 3000);
    FUZZ_CHECK(chain.size() % 256 == 0);
    // Exact or refused: lines without a line break that the new layout holds read back as
    // they were set, empty lines and blanks included.
    bool breakInside = false;
    for (int k = 1; k <= kMessageLineCount; ++k)
        breakInside = breakInside || MessageLine(message, k).find_first_of("\r\n") != std::string::npos;
    const auto newLayout = BuildNewLayoutBlock(message);
    if (!breakInside && MessageTextTotal(message) <= kMaxMessageTextTotal && NewLayoutHolds(message)) {
        const MMessage back = DecodeNewLayoutBlock(newLayout);
        for (int k = 1; k <= kMessageLineCount; ++k)
            FUZZ_CHECK(MessageLine(back, k) == MessageLine(message, k));
    }
    return 0;
}
