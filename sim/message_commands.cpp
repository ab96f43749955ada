// Message slots: write an old-layout record (98, or 115 on a scale of the old structure),
// write a quarter of a new-layout block (115 on a scale of the new structure, quarter in
// the parameter's top two bits), and read either back (114). A slot keeps what was
// written, so a read returns it; an unwritten slot or quarter reads as erased flash.
// The extended-text blocks the long texts point at are the goods commands' 121/122.

#include <algorithm>

#include "sim/scale_simulator.h"

namespace sim {

namespace {

constexpr int kRecordSize = 256;
constexpr int kBlockSize = 1024;

bool NewStructure(const ScaleSimulator& scale) {
    return scale.Identity().structure == 1;
}

// The slot a request addresses, or -1 for one beyond the scale's capacity.
int SlotIndex(const ScaleSimulator& scale, const Request& request) {
    const int index = NewStructure(scale) ? request.parameter & 0x3FFF : request.parameter;
    const int capacity = scale.Identity().maxMessages;
    return index < capacity ? index : -1;
}

int Quarter(const Request& request) {
    return request.parameter >> 14;
}

Reply WriteRecord(ScaleSimulator& scale, const Request& request) {
    const int index = SlotIndex(scale, request);
    if (index < 0) return Reply::Error(kRefusalError);
    scale.Memory().WriteMessage(index,
                                std::vector<uint8_t>(request.packet.begin() + 3, request.packet.end()));
    return Reply::Ack();
}

Reply WriteQuarter(ScaleSimulator& scale, const Request& request) {
    const int index = SlotIndex(scale, request);
    if (index < 0) return Reply::Error(kRefusalError);
    std::vector<uint8_t> block = scale.Memory().ReadMessage(index).value_or(std::vector<uint8_t>());
    block.resize(kBlockSize, 0xFF);
    std::copy(request.packet.begin() + 3, request.packet.end(),
              block.begin() + Quarter(request) * kRecordSize);
    scale.Memory().WriteMessage(index, std::move(block));
    return Reply::Ack();
}

Reply ReadSlot(ScaleSimulator& scale, const Request& request) {
    const int index = SlotIndex(scale, request);
    if (index < 0) return Reply::Error(kRefusalError);
    const Page erased = ErasedPage();
    std::vector<uint8_t> slot = scale.Memory().ReadMessage(index).value_or(std::vector<uint8_t>());
    const size_t from = NewStructure(scale) ? static_cast<size_t>(Quarter(request)) * kRecordSize : 0;
    if (slot.size() < from + kRecordSize) return Reply::Data(request, erased);
    return Reply::Data(request, slot.data() + from, kRecordSize);
}

}  // namespace

void RegisterMessageHandlers(CommandTable& table) {
    table.Add(98, CommandTable::kAnyParameter, WriteRecord);
    table.Add(115, CommandTable::kAnyParameter, [](ScaleSimulator& scale, const Request& request) {
        return NewStructure(scale) ? WriteQuarter(scale, request) : WriteRecord(scale, request);
    });
    table.Add(114, CommandTable::kAnyParameter, ReadSlot);
}

}  // namespace sim
