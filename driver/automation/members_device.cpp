// Device and debug members, and the whole-scale commands: key press, keyboard locks,
// label print, the debug parameters, firmware update and full reset.

#include "driver/automation/driver_members.h"
#include "driver/automation/zemta_ole_driver.h"
#include "driver/engine/udp_module.h"

using com::Variant;
using com::VarType;
using Driver = TZemtaOLEDriverImpl;

namespace {

void AddDevice(DriverMemberTable& t) {
    // Arguments arrive in the order the type list gives: key code first, then the flag.
    AddCommand(t, u"PressKeyOnScale", 0x1C3, {VarType::I4, VarType::Bool}, [](Driver& d, const auto& args) {
        // Only the low 8 bits of the key code reach the engine, so 0x1A5 becomes 0xA5. The third
        // argument is always false from this member.
        d.Engine().PressKeyOnScale(static_cast<uint8_t>(args[0].ToInt() & 0xFF), args[1].ToBool(), false);
    });
    AddBoolField(t, u"EnKeyboardPressSound", 0x1D8, &MScaleData::EnKeyboardPressSound, Access::ReadWrite);
    // KeyboardLock and KeyboardUnlock share one engine call and differ only in the flag.
    AddCommand(t, u"KeyboardLock", 0xC9, {}, [](Driver& d, const auto&) { d.Engine().KeyboardLock(true); });
    AddCommand(t, u"KeyboardUnlock", 0x1C4, {},
               [](Driver& d, const auto&) { d.Engine().KeyboardLock(false); });
    AddCommand(t, u"SSSKeyboardLock", 0x1F5, {VarType::Bool, VarType::Bool, VarType::Bool},
               [](Driver& d, const auto& args) {
                   // The three flags pass straight through in the caller's order.
                   d.Engine().SSSKeyboardLock(args[0].ToBool(), args[1].ToBool(), args[2].ToBool());
               });
    AddCommand(t, u"PrintLabel", 0x10E, {VarType::I4},
               [](Driver& d, const auto& args) { d.Engine().PrintLabel(args[0].ToInt()); });
}

void AddDebug(DriverMemberTable& t) {
    AddIntField(t, u"Debug_DisplayType", 0x1D5, &MScaleData::Debug_DisplayType, Access::ReadWrite);
    AddIntField(t, u"Debug_DeviceType", 0x1D2, &MScaleData::Debug_DeviceType, Access::ReadWrite);
    AddIntField(t, u"Debug_KeyboardType", 0x1D6, &MScaleData::Debug_KeyboardType, Access::ReadWrite);
    AddIntField(t, u"Debug_DisplayMode", 0x1F6, &MScaleData::Debug_DisplayMode, Access::ReadWrite);
    AddCommand(t, u"Debug_SetParam", 0x1CD, {}, [](Driver& d, const auto&) { d.Engine().DebugSetParam(); });
}

void AddWholeScale(DriverMemberTable& t) {
    AddCommand(t, u"UpdateFirmware", 0xD2, {VarType::BStr},
               [](Driver& d, const auto& args) { d.Engine().UpdateFirmware(RecordText(args[0])); });
    AddCommand(t, u"FullResetScale", 0x130, {}, [](Driver& d, const auto&) { d.Engine().FullResetScale(); });
}

}  // namespace

// All three groups are added to the same table.
void RegisterDeviceMembers(DriverMemberTable& table) {
    AddDevice(table);
    AddDebug(table);
    AddWholeScale(table);
}
