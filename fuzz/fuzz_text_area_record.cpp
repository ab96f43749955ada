// The record of a scale's extended-text blocks, as the driver reads it from its state
// folder, which every driver user of the daemon's group may write: any bytes are read
// without a fault, and a record read and written again reads back as the same record.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "driver/engine/ext_text_cursor.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::optional<std::string> once = ExtTextCursor::RecordReadAndWritten(text);
    if (!once) return 0;
    const std::optional<std::string> twice = ExtTextCursor::RecordReadAndWritten(*once);
    FUZZ_CHECK(twice.has_value() && *twice == *once);
    return 0;
}
