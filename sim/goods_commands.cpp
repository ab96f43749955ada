// Goods: records written by goods packets (11 standard, 123 large), the goods read
// preparation (14/17), and the extended-text blocks (121 write, 122 read) that carry long
// goods names and long message texts. See goods_commands.h for where they are kept.

#include "sim/goods_commands.h"

#include <algorithm>
#include <climits>

#include "sim/scale_simulator.h"

namespace sim {

namespace {

constexpr int kStandardRecordSize = 64;
constexpr int kLargeRecordSize = 128;
constexpr int kPayloadAt = 3;
constexpr int kPayloadSize = 256;

int BcdByte(uint8_t value) {
    return (value >> 4) * 10 + (value & 0x0F);
}

// The filler of a packet's unused slots: all zero bytes, no goods item.
bool IsBlankRecord(const uint8_t* record, int size) {
    return std::all_of(record, record + size, [](uint8_t b) { return b == 0; });
}

// The scale's error number for a record its goods memory has no room for ("Scale
// flash-memory overflow"): the records of the packet before it are kept.
constexpr int kMemoryFullError = 3;

Reply StoreGoodsPacket(ScaleSimulator& scale, const Request& request, int recordSize) {
    const uint8_t* payload = request.packet.data() + kPayloadAt;
    const size_t capacity = GoodsCapacity(scale.Identity());
    for (int at = 0; at + recordSize <= kPayloadSize; at += recordSize) {
        if (IsBlankRecord(payload + at, recordSize)) continue;
        if (!scale.Memory().WriteGoodsRecordWithin(GoodsRecordNumber(payload + at), payload + at,
                                                   static_cast<size_t>(recordSize), capacity))
            return Reply::ErrorCode(kMemoryFullError);
    }
    return Reply::Ack();
}

int ScaleRecordSize(const ScaleSimulator& scale) {
    return scale.Identity().recordSizeCode > 64 ? kLargeRecordSize : kStandardRecordSize;
}

// Lays the goods table out into the goods pages of the scale's record size; the page after
// the last stays erased (FF FF), which ends a reading.
void LayOutGoods(ScaleSimulator& scale) {
    ScaleMemory& memory = scale.Memory();
    const int recordSize = ScaleRecordSize(scale);
    const int area = recordSize == kLargeRecordSize ? kLargeGoodsArea : kStandardGoodsArea;
    memory.ErasePages(kStandardGoodsArea, 0, INT_MAX);
    memory.ErasePages(kLargeGoodsArea, 0, INT_MAX);
    Page page = ErasedPage();
    int pageNo = 0, at = 0;
    for (const auto& [number, record] : StoredGoods(memory, recordSize)) {
        std::copy(record.begin(), record.end(), page.begin() + at);
        at += recordSize;
        if (at == kPayloadSize) {
            memory.WritePage(area, pageNo++, page);
            page = ErasedPage();
            at = 0;
        }
    }
    if (at != 0) memory.WritePage(area, pageNo, page);
}

}  // namespace

size_t GoodsCapacity(const IdentityConfig& identity) {
    // As many items as the driver lets a client put into its goods buffer for this scale.
    return identity.recordSizeCode > 64 || identity.structure == 1 ? 6000 : 20000;
}

int GoodsRecordNumber(const uint8_t* record) {
    return BcdByte(record[36]) * 10000 + BcdByte(record[37]) * 100 + BcdByte(record[38]);
}

std::map<int, std::vector<uint8_t>> StoredGoods(const ScaleMemory& memory, int recordSize) {
    return memory.GoodsRecords(static_cast<size_t>(recordSize));
}

void StoreGoodsRecord(ScaleMemory& memory, const uint8_t* record, int recordSize) {
    memory.WriteGoodsRecord(GoodsRecordNumber(record), record, static_cast<size_t>(recordSize));
}

void RegisterGoodsHandlers(CommandTable& table) {
    table.Add(11, CommandTable::kAnyParameter, [](ScaleSimulator& scale, const Request& request) {
        return StoreGoodsPacket(scale, request, kStandardRecordSize);
    });
    table.Add(123, 0, [](ScaleSimulator& scale, const Request& request) {
        return StoreGoodsPacket(scale, request, kLargeRecordSize);
    });
    table.Add(14, 17, [](ScaleSimulator& scale, const Request& request) {
        LayOutGoods(scale);
        return Reply::Data(request, Page{});
    });
    table.Add(121, CommandTable::kAnyParameter, [](ScaleSimulator& scale, const Request& request) {
        Page block;
        std::copy(request.packet.begin() + kPayloadAt, request.packet.begin() + kPayloadAt + kPayloadSize,
                  block.begin());
        scale.Memory().WriteTextBlock(request.parameter, block);
        return Reply::Ack();
    });
    table.Add(122, CommandTable::kAnyParameter, [](ScaleSimulator& scale, const Request& request) {
        return Reply::Data(request, scale.Memory().ReadTextBlock(request.parameter));
    });
}

}  // namespace sim
