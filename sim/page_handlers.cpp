// Flash pages: read (14/3, page and area in payload bytes 0-3) and write (command 2, the
// page number as parameter). A page the memory holds is served as it is; the identity
// and network pages are otherwise made from the scale's configuration.

#include "sim/scale_simulator.h"

namespace sim {

namespace {

constexpr int kIdentityPage = 4095;
constexpr int kNetworkPage = 1023;

}  // namespace

void RegisterPageHandlers(CommandTable& table) {
    table.Add(14, 3, [](ScaleSimulator& scale, const Request& request) {
        const int page = request.PayloadWordLE(0);
        const int area = request.PayloadWordLE(2);
        if (scale.Memory().HasPage(area, page))
            return Reply::Data(request, scale.Memory().ReadPage(area, page));
        if (area == 0 && page == kIdentityPage) return Reply::Data(request, scale.IdentityPage());
        if (area == 0 && page == kNetworkPage) return Reply::Data(request, scale.NetworkPage());
        return Reply::Data(request, scale.Memory().ReadPage(area, page));
    });
    table.Add(2, CommandTable::kAnyParameter, [](ScaleSimulator& scale, const Request& request) {
        Page content;
        std::copy(request.packet.begin() + 3, request.packet.begin() + 259, content.begin());
        scale.Memory().WritePage(0, request.parameter, content);
        return Reply::Ack();
    });
}

}  // namespace sim
