// Label templates (9, 0 write slots 0-7; 144, 145 write and 160, 161 read slots 8 on),
// fonts (3-6, 149, 151-154), the weight-unit names (10/248), the service message read
// (19/248) and the address change (15, 21, 22). The service message write and the logo
// blocks are stored by the wipe commands' handlers.

#include <map>
#include <memory>
#include <mutex>

#include "driver/engine/scale_address.h"
#include "sim/file_commands.h"
#include "sim/scale_simulator.h"

namespace sim {

namespace {

constexpr int kFirstSchemeSlots = 8;
constexpr int kFirstSchemeBlocks = 96;

Page PayloadOf(const Request& request) {
    Page page;
    std::copy(request.packet.begin() + 3, request.packet.begin() + 259, page.begin());
    return page;
}

Reply Store(ScaleSimulator& scale, const Request& request, int area, int page) {
    scale.Memory().WritePage(area, page, PayloadOf(request));
    return Reply::Ack();
}

// Which block the next 161 of a slot answers with: a 160 of that slot starts again at 0.
struct ReadCursors {
    std::mutex mutex;
    std::map<int, int> next;
};

}  // namespace

void RegisterFileHandlers(CommandTable& table) {
    // Slots 0-7: two slots share a header parameter; the packet names the slot.
    table.Add(9, CommandTable::kAnyParameter, [](ScaleSimulator& scale, const Request& request) {
        const int slot = request.Payload(0);
        if (slot >= kFirstSchemeSlots || 248 + slot / 2 != request.parameter)
            return Reply::Error(kRefusalError);
        return Store(scale, request, kLabelArea, LabelHeaderPageOf(slot));
    });
    table.Add(0, CommandTable::kAnyParameter, [](ScaleSimulator& scale, const Request& request) {
        const int index = request.parameter - 192;
        if (index < 0 || index >= kFirstSchemeSlots * kFirstSchemeBlocks) return Reply::Error(kRefusalError);
        return Store(scale, request, kLabelArea,
                     LabelBlockPageOf(index / kFirstSchemeBlocks, index % kFirstSchemeBlocks));
    });
    // Slots 8 on: the parameter names the slot less 6, and a data block's number in its high byte.
    table.Add(144, CommandTable::kAnyParameter, [](ScaleSimulator& scale, const Request& request) {
        return Store(scale, request, kLabelArea, LabelHeaderPageOf(request.parameter + 6));
    });
    table.Add(145, CommandTable::kAnyParameter, [](ScaleSimulator& scale, const Request& request) {
        return Store(scale, request, kLabelArea,
                     LabelBlockPageOf((request.parameter & 0xFF) + 6, request.parameter >> 8));
    });
    auto cursors = std::make_shared<ReadCursors>();
    table.Add(160, CommandTable::kAnyParameter, [cursors](ScaleSimulator& scale, const Request& request) {
        const int slot = request.parameter + 6;
        {
            std::lock_guard lock(cursors->mutex);
            cursors->next[slot] = 0;
        }
        return Reply::Data(request, scale.Memory().ReadPage(kLabelArea, LabelHeaderPageOf(slot)));
    });
    table.Add(161, CommandTable::kAnyParameter, [cursors](ScaleSimulator& scale, const Request& request) {
        const int slot = request.parameter + 6;
        int block = 0;
        {
            std::lock_guard lock(cursors->mutex);
            block = cursors->next[slot]++;
        }
        return Reply::Data(request, scale.Memory().ReadPage(kLabelArea, LabelBlockPageOf(slot, block)));
    });

    for (int command : {3, 4, 5, 6, 149, 151, 152, 153, 154}) {
        table.Add(command, CommandTable::kAnyParameter,
                  [command](ScaleSimulator& scale, const Request& request) {
                      return Store(scale, request, FontArea(command), request.parameter);
                  });
    }

    table.Add(10, 248, [](ScaleSimulator& scale, const Request& request) {
        return Store(scale, request, kWeightUnitArea, 248);
    });
    // A scale whose service message was never written answers with zeros (with erased
    // flash when its memory is blank).
    table.Add(19, 248, [](ScaleSimulator& scale, const Request& request) {
        if (!scale.Memory().HasPage(kServiceMessageArea, 0))
            return Reply::Data(request, scale.BlankMemory() ? ErasedPage() : Page{});
        return Reply::Data(request, scale.Memory().ReadPage(kServiceMessageArea, 0));
    });

    table.Add(21, 0, [](ScaleSimulator& scale, const Request& request) {
        return Store(scale, request, AddressArea(21), 0);
    });
    // The packets that carry the serial number are taken only with their guard bytes.
    for (int command : {15, 22}) {
        table.Add(command, 1023, [command](ScaleSimulator& scale, const Request& request) {
            if (command == 15 && scale.Device().firmwareSession) return Firmware(scale, request);
            if (request.packet[257] != kAddressGuardByte || request.packet[258] != kAddressGuardByte)
                return Reply::Error(kRefusalError);
            return Store(scale, request, AddressArea(command), 1023);
        });
    }
}

}  // namespace sim
