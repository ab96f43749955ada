// Device commands: a key pressed on the scale, keyboard locks, a label printed, and the
// debug parameter packet that sets the device, keyboard and display types.

#include <cstdio>
#include <exception>
#include <string>

#include "driver/engine/command_codes.h"
#include "driver/engine/device_codes.h"
#include "driver/engine/scale_data.h"
#include "driver/engine/udp_module.h"

namespace {

constexpr size_t kLabelDigits = 6;

// The scale takes a zone's state as 2 for locked and 1 for free.
uint8_t ZoneState(bool locked) {
    return locked ? 2 : 1;
}

// The scale knows no keyboard or display type 0: a record that names none asks for the
// first type.
uint8_t TypeOrOne(int value) {
    return value == 0 ? 1 : static_cast<uint8_t>(value & 0xFF);
}

}  // namespace

bool TUDPModule::PressKeyOnScale(uint8_t keyCode, bool hold, bool lockMode) {
    return RunOperation(ScaleOperation::PressKey, OpeningSteps::IdentityOnly, [&] {
        ClearSendBuffer();
        if (lockMode) {
            const uint16_t word = hold ? kKeyboardLockWord : kKeyboardUnlockWord;
            SendBuffer[kPayloadAt] = static_cast<uint8_t>(word & 0xFF);
            SendBuffer[kPayloadAt + 1] = static_cast<uint8_t>(word >> 8);
        } else {
            SendBuffer[kPayloadAt] = keyCode;
            SendBuffer[kPayloadAt + 1] = hold ? 1 : 0;
            SendBuffer[kPayloadAt + 2] = ScaleData->EnKeyboardPressSound ? 1 : 0;
        }
        return SendData(kKeyCommand, 0, CallNormal);
    });
}

bool TUDPModule::KeyboardLock(bool lock) {
    return PressKeyOnScale(0, lock, true);
}

bool TUDPModule::SSSKeyboardLock(bool systemZone, bool upperZone, bool downZone) {
    return RunOperation(ScaleOperation::ZoneLock, OpeningSteps::IdentityOnly, [&] {
        ClearSendBuffer();
        const bool zones[] = {systemZone, upperZone, downZone};
        for (size_t i = 0; i < 3; ++i) {
            SendBuffer[kPayloadAt + 2 * i] = static_cast<uint8_t>(i + 1);
            SendBuffer[kPayloadAt + 2 * i + 1] = ZoneState(zones[i]);
        }
        return SendData(kZoneLockCommand, 0, CallNormal);
    });
}

bool TUDPModule::DebugSetParam() {
    return RunOperation(ScaleOperation::DebugParameters, OpeningSteps::NoSession, [this] {
        const MScaleData& data = *ScaleData;
        ClearSendBuffer();
        for (size_t i = 0; i < sizeof kDebugParamTag; ++i)
            SendBuffer[kPayloadAt + i] = static_cast<uint8_t>(kDebugParamTag[i]);
        SendBuffer[11] = static_cast<uint8_t>(data.Debug_DeviceType & 0xFF);
        SendBuffer[13] = TypeOrOne(data.Debug_KeyboardType);
        SendBuffer[15] = TypeOrOne(data.Debug_DisplayType);
        SendBuffer[17] = static_cast<uint8_t>(data.Debug_DisplayMode & 0xFF);
        FullPacket = false;
        ShortLength = kDebugParamLength;
        UDPPort = DebugPort;
        try {
            // The scale restarts on this packet and may never answer it; the caller
            // waits for the restart instead of judging the answer.
            SendData(kDebugParamCommand, kDebugParamKey, CallOnce);
        } catch (const std::exception&) {
            // The same: the outcome of this send is not looked at.
        }
        UDPPort = ScalePort;
        FullPacket = true;
        return true;
    });
}

bool TUDPModule::PrintLabel(int number) {
    return RunOperation(ScaleOperation::PrintLabel, OpeningSteps::Full, [&] {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%06u", static_cast<unsigned>(number));
        if (std::char_traits<char>::length(digits) != kLabelDigits) {
            ScaleData->ResultCode = 410;
            return false;
        }
        ClearSendBuffer();
        for (size_t i = 0; i < kLabelDigits; ++i)
            SendBuffer[kPayloadAt + i] = static_cast<uint8_t>(digits[i] - '0');
        return SendData(kPrintLabelCommand, kPrintLabel, CallNormal);
    });
}
