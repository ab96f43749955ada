// The commands that act on the scale itself: the firmware transfer (15), label print
// (33/1), the debug parameter packet (68, port 5004 only), zone locks (113/0) and key
// presses with the keyboard lock (134/0).
//
// A firmware image is taken only inside a session opened with the firmware-transfer
// code: begin (15/0), blocks (15/n, n from 32), end (15/1). An acknowledged end and an
// accepted debug packet restart the scale (see ScaleSimulator::SetRestartSilence).

#include "driver/engine/device_codes.h"
#include "sim/scale_simulator.h"

namespace sim {

Reply Firmware(ScaleSimulator& scale, const Request& request) {
    // Checked and stored under one lock, without copying the image received so far.
    bool accepted = false;
    scale.UpdateDevice([&](DeviceState& device) {
        accepted = device.firmwareSession;
        if (!accepted) return;
        if (request.parameter == kFirmwareBegin) {
            device.firmwareBegin = {request.Payload(0), request.Payload(1), request.Payload(2)};
            device.firmwareBlocks.clear();
            device.firmwareEndSum = -1;
        } else if (request.parameter == kFirmwareEnd) {
            device.firmwareEndSum = request.PayloadWordLE(0);
        } else {
            device.firmwareBlocks[request.parameter] =
                std::vector<uint8_t>(request.packet.begin() + 3, request.packet.begin() + 259);
        }
    });
    if (!accepted) return Reply::Error(kRefusalError);
    // The scale restarts once this answer is out; Restart only makes it deaf from now on.
    if (request.parameter == kFirmwareEnd) scale.Restart();
    return Reply::Ack();
}

namespace {

bool DebugPacketAccepted(const Request& request) {
    if (request.port != kDebugPort || request.parameter != kDebugParamKey) return false;
    for (size_t i = 0; i < sizeof kDebugParamTag; ++i)
        if (request.Payload(i) != static_cast<uint8_t>(kDebugParamTag[i])) return false;
    return true;
}

}  // namespace

void RegisterFirmwareHandlers(CommandTable& table) {
    table.Add(kFirmwareCommand, CommandTable::kAnyParameter, Firmware);
    table.Add(kDebugParamCommand, CommandTable::kAnyParameter,
              [](ScaleSimulator& scale, const Request& request) {
                  if (!DebugPacketAccepted(request)) return Reply::Error(kRefusalError);
                  scale.UpdateDevice([&](DeviceState& device) {
                      device.debugParams = {request.packet[11], request.packet[13], request.packet[15],
                                            request.packet[17]};
                  });
                  scale.Restart();
                  return Reply::Ack();
              });
    table.Add(kKeyCommand, 0, [](ScaleSimulator& scale, const Request& request) {
        const uint16_t word = request.PayloadWordLE(0);
        scale.UpdateDevice([&](DeviceState& device) {
            if (word == kKeyboardLockWord)
                device.keyboardLocked = true;
            else if (word == kKeyboardUnlockWord)
                device.keyboardLocked = false;
            else
                device.keys.push_back({request.Payload(0), request.Payload(1), request.Payload(2)});
        });
        return Reply::Ack();
    });
    table.Add(kZoneLockCommand, 0, [](ScaleSimulator& scale, const Request& request) {
        scale.UpdateDevice([&](DeviceState& device) {
            for (size_t i = 0; i < 3; ++i) {
                const uint8_t zone = request.Payload(2 * i);
                if (zone >= 1 && zone <= 3) device.zones[zone - 1] = request.Payload(2 * i + 1);
            }
        });
        return Reply::Ack();
    });
    table.Add(kPrintLabelCommand, kPrintLabel, [](ScaleSimulator& scale, const Request& request) {
        int number = 0;
        for (size_t i = 0; i < 6; ++i) {
            if (request.Payload(i) > 9) return Reply::Error(kRefusalError);
            number = number * 10 + request.Payload(i);
        }
        scale.UpdateDevice([&](DeviceState& device) { device.printedLabels.push_back(number); });
        return Reply::Ack();
    });
}

}  // namespace sim
