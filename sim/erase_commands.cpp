// Wiping the scale: the range erase (14/4), the clear (119), and the tables the full
// reset writes empty: rebate schedules (14/9), settings block (14/20), service message
// (19/8), sales records (14/128 information, 132 clear) and the logo (20). Hot-key and
// extra-message pages go through the page write (command 2).
//
// What the scale keeps in the erased ranges is its own affair; this scale erases, for a
// range that overlaps: 128-383 the goods, 512-767 the label templates, 816-1012 the
// messages, 1024-2047 the extended-text blocks. Erased memory reads back as FF bytes
// whatever the fill byte, so an erased goods memory reads as empty.

#include <climits>

#include "sim/goods_commands.h"
#include "sim/scale_simulator.h"

namespace sim {

namespace {

constexpr int kPayloadAt = 3;
constexpr int kSettingsPage = 1010;
constexpr int kRebatePage = 254;

bool Overlaps(int first, int last, int rangeFirst, int rangeLast) {
    return first <= rangeLast && rangeFirst <= last;
}

Page PayloadOf(const Request& request) {
    Page page;
    std::copy(request.packet.begin() + kPayloadAt, request.packet.begin() + kPayloadAt + 256, page.begin());
    return page;
}

Reply StorePayload(ScaleSimulator& scale, const Request& request, int area, int page) {
    scale.Memory().WritePage(area, page, PayloadOf(request));
    return Reply::Ack();
}

}  // namespace

void RegisterEraseHandlers(CommandTable& table) {
    table.Add(14, 4, [](ScaleSimulator& scale, const Request& request) {
        const int first = request.PayloadWordLE(0);
        const int last = request.PayloadWordLE(2);
        ScaleMemory& memory = scale.Memory();
        if (Overlaps(first, last, 128, 383)) {
            memory.EraseGoodsRecords();
            memory.ErasePages(kStandardGoodsArea, 0, INT_MAX);
            memory.ErasePages(kLargeGoodsArea, 0, INT_MAX);
        }
        if (Overlaps(first, last, 512, 767)) memory.ErasePages(kLabelArea, 0, INT_MAX);
        if (Overlaps(first, last, 816, 1012)) memory.EraseMessages();
        if (Overlaps(first, last, 1024, 2047)) memory.EraseTextBlocks();
        return Reply::Ack();
    });
    // The old message structure's own table of messages.
    table.Add(119, 0, [](ScaleSimulator& scale, const Request&) {
        scale.Memory().EraseMessages();
        return Reply::Ack();
    });
    table.Add(14, 9, [](ScaleSimulator& scale, const Request& request) {
        return StorePayload(scale, request, kRebateArea, kRebatePage);
    });
    table.Add(14, 20, [](ScaleSimulator& scale, const Request& request) {
        return StorePayload(scale, request, 0, kSettingsPage);
    });
    table.Add(19, 8, [](ScaleSimulator& scale, const Request& request) {
        return StorePayload(scale, request, kServiceMessageArea, 0);
    });
    // No sales records are kept: the information reads as none.
    table.Add(14, 128, [](ScaleSimulator&, const Request& request) { return Reply::Data(request, Page{}); });
    table.Add(132, 0, [](ScaleSimulator& scale, const Request&) {
        scale.Memory().ErasePages(kSalesArea, 0, INT_MAX);
        return Reply::Ack();
    });
    table.Add(20, CommandTable::kAnyParameter, [](ScaleSimulator& scale, const Request& request) {
        return StorePayload(scale, request, kLogoArea, request.parameter);
    });
}

}  // namespace sim
