// The information block (103) and the error states (135), made from the configuration.

#include "sim/scale_simulator.h"

namespace sim {

void RegisterInfoHandlers(CommandTable& table) {
    table.Add(103, 0, [](ScaleSimulator& scale, const Request& request) {
        return Reply::Data(request, scale.InfoBlockPage());
    });
    table.Add(135, 0, [](ScaleSimulator& scale, const Request& request) {
        return Reply::Data(request, scale.ErrorStatesPage());
    });
}

}  // namespace sim
