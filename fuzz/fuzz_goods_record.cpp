// Goods records and name blocks as the scale sends them back, in every record format;
// a name block written by the driver reads back as the name it carries.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "driver/engine/plu_record.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    PLURecordFormat format;
    format.LargeRecord = data[0] & 1;
    format.EnableLongText = data[0] & 2;
    format.HasExtTextArea = data[0] & 4;
    format.IcePercent = data[0] & 8;
    format.ProductionDate = data[0] & 16;
    format.ExtraNameLength = data[1];
    const std::vector<uint8_t> bytes(data + 2, data + size);

    std::vector<uint8_t> record(bytes);
    record.resize(static_cast<size_t>(format.RecordSize()), 0);
    IsEmptyPLUSlot(record);
    MPLUData item;
    ReadPLURecord(record, format, item);

    std::vector<uint8_t> block(bytes);
    block.resize(kNameBlockSize, 0);
    ParseNameBlock(block);

    // The writer's block: a name of up to 246 bytes comes back whole, up to its first NUL
    // (a NUL ends a text on the scale).
    const std::string written(bytes.begin(),
                              bytes.begin() + static_cast<long>(std::min<size_t>(bytes.size(), 246)));
    const std::string name = written.substr(0, written.find('\0'));
    const std::optional<std::string> read = ParseNameBlock(BuildNameBlock(written));
    FUZZ_CHECK(read.has_value() && *read == name);
    return 0;
}
