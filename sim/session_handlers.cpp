// Session open (14/1) and close (14/2): both carry the session access code in packet
// bytes 3-6 as eight packed-BCD digits; a wrong code is refused. The firmware-transfer
// code opens a firmware session instead.

#include "sim/scale_simulator.h"

namespace sim {

namespace {

bool CodeMatches(int code, const Request& request) {
    for (int i = 3; i >= 0; --i) {
        const int pair = code % 100;
        code /= 100;
        if (request.Payload(static_cast<size_t>(i)) != (pair / 10 << 4 | pair % 10)) return false;
    }
    return code == 0;
}

// Byte 13 of the open packet names the line rate the scale is to use from now on.
int RateOfCode(uint8_t code) {
    switch (code) {
        case 1:
            return 19200;
        case 2:
            return 38400;
        case 3:
            return 57600;
        case 4:
            return 115200;
        default:
            return 9600;
    }
}

}  // namespace

void RegisterSessionHandlers(CommandTable& table) {
    table.Add(14, 1, [](ScaleSimulator& scale, const Request& request) {
        // The firmware-transfer code opens the session that takes a new image.
        const bool firmware = CodeMatches(scale.FirmwareSessionCode(), request);
        if (!firmware && !CodeMatches(scale.SessionCode(), request)) return Reply::Error(kRefusalError);
        scale.UpdateDevice([&](DeviceState& device) { device.firmwareSession = firmware; });
        if (request.serial) scale.SetListenBaud(RateOfCode(request.Payload(10)));
        scale.SetSessionOpen(true);
        return Reply::Ack();
    });
    table.Add(14, 2, [](ScaleSimulator& scale, const Request& request) {
        if (!CodeMatches(scale.SessionCode(), request) && !CodeMatches(scale.FirmwareSessionCode(), request))
            return Reply::Error(kRefusalError);
        scale.UpdateDevice([](DeviceState& device) { device.firmwareSession = false; });
        scale.SetSessionOpen(false);
        return Reply::Ack();
    });
}

}  // namespace sim
