// The occupancy bitmap of the message slots (120, pages 0-5).

#include "sim/scale_simulator.h"

namespace sim {

void RegisterMessageCountHandlers(CommandTable& table) {
    table.Add(120, CommandTable::kAnyParameter, [](ScaleSimulator& scale, const Request& request) {
        if (request.parameter > 5) return Reply::Error(kRefusalError);
        return Reply::Data(request, scale.Memory().OccupancyPage(request.parameter));
    });
}

}  // namespace sim
