// Link, identity, feature, status and driver members.

#include "common/system_utils.h"
#include "driver/automation/driver_members.h"
#include "driver/automation/zemta_ole_driver.h"
#include "driver/engine/result_codes.h"
#include "driver/engine/udp_module.h"
#include "platform/text/text.h"

using com::Variant;
using com::VarType;
using Driver = TZemtaOLEDriverImpl;

namespace {

void AddLink(DriverMemberTable& t) {
    t.AddProperty(
        u"IPAddress", 0xD0, VarType::BStr, [](Driver& d) { return TextValue(d.Data().IPAddress); },
        [](Driver& d, const Variant& v) { d.SetIPAddress(v.ToText()); });
    // Stored only: every exchange goes to the scale's fixed port.
    AddIntField(t, u"IPPort", 0x1D3, &MScaleData::IPPort, Access::ReadWrite);
    AddTextField(t, u"COMPort", 0x1F1, &MScaleData::COMPort, Access::ReadWrite);
    AddTextField(t, u"COMBaudRate", 0x1F2, &MScaleData::COMBaudRate, Access::ReadWrite);
    t.AddProperty(
        u"LinkMode", 0x1F0, VarType::I4, [](Driver& d) { return Variant(d.Data().LinkMode); },
        [](Driver& d, const Variant& v) {
            int mode = v.ToInt();
            if (mode == 0 || mode == 1) d.Data().LinkMode = mode;  // any other value is ignored
        });
    AddCommand(t, u"TestLink", 0xCF, {}, [](Driver& d, const auto&) { d.Engine().CheckLink(); });
    AddBoolField(t, u"TestLinkOk", 0x18B, &MScaleData::TestLinkOk, Access::ReadOnly);
}

void AddIdentity(DriverMemberTable& t) {
    // Both run the link test, which reads the version and the serial number.
    AddCommand(t, u"GetScaleVersion", 0xCE, {}, [](Driver& d, const auto&) { d.Engine().CheckLink(); });
    AddCommand(t, u"GetScaleSerialNumber", 0x190, {}, [](Driver& d, const auto&) { d.Engine().CheckLink(); });
    AddTextField(t, u"ScaleVersion", 0xCD, &MScaleData::ScaleVersion, Access::ReadOnly);
    AddDateField(t, u"ScaleVersionDate", 0x1B6, &MScaleData::ScaleVersionDate, Access::ReadOnly);
    AddTextField(t, u"ScaleModel", 0x1B7, &MScaleData::ScaleModel, Access::ReadOnly);
    AddTextField(t, u"SerialNumber", 0x18F, &MScaleData::SerialNumber, Access::ReadOnly);
    AddIntField(t, u"DisplayType", 0x195, &MScaleData::DisplayType, Access::ReadOnly);
    AddIntField(t, u"MaxMessages", 0x194, &MScaleData::MaxMessages, Access::ReadOnly);
    // The first block of the extended-text area counted from 0; -1 when the scale has none.
    t.AddReadOnly(u"ExtendedTextBlock", 0x1A6, VarType::I4,
                  [](Driver& d) { return Variant(d.Data().ExtendedTextBlock - 1); });
    AddIntField(t, u"LastMessageNo", 0x1D9, &MScaleData::LastMessageNo, Access::ReadOnly);
}

void AddFeatures(DriverMemberTable& t) {
    struct Feature {
        const char16_t* name;
        com::DISPID id;
        bool MScaleData::*flag;
        bool inverse;  // the "No..." members answer the flag's negation
    };
    static constexpr Feature kFeatures[] = {
        {u"NoDisplayInfo", 0x1BF, &MScaleData::HasDisplayInfo, true},
        {u"NoErrorStates", 0x1C5, &MScaleData::HasErrorStates, true},
        {u"NoAlignPLUName", 0x1DB, &MScaleData::HasAlignPLUName, true},
        {u"NoTareWeight", 0x1E7, &MScaleData::HasTareWeight, true},
        {u"IcePercent", 0x1EB, &MScaleData::IcePercent, false},
        {u"ExtFonts", 0x1F3, &MScaleData::ExtFonts, false},
        {u"ProductionDate", 0x1EE, &MScaleData::ProductionDate, false},
    };
    for (const Feature& f : kFeatures) {
        t.AddReadOnly(f.name, f.id, VarType::Bool, [flag = f.flag, inverse = f.inverse](Driver& d) {
            return BoolValue((d.Data().*flag) != inverse);
        });
    }
}

void AddStatus(DriverMemberTable& t) {
    AddBoolField(t, u"LastCmdOk", 0x196, &MScaleData::LastCmdOk, Access::ReadOnly);
    t.AddReadOnly(u"LastError", 0x197, VarType::I4,
                  [](Driver& d) { return Variant(d.Data().ResultCode - 400); });
    // The text of the full code; a code without a text gives an empty text. Where the
    // operation said more (which file, and why), that follows.
    t.AddReadOnly(u"LastErrorMessage", 0xD1, VarType::BStr, [](Driver& d) {
        const MScaleData& data = d.Data();
        std::u16string message = ResultCodeText(data.ResultCode);
        const std::string note = data.Engine != nullptr ? data.Engine->ResultNote() : std::string();
        if (!note.empty()) message += u": " + text::Utf8ToUtf16(note);
        return Variant(message);
    });
    // Only stores the request: safe to set from another thread while an operation runs.
    t.AddProperty(
        u"TerminateOperation", 0x1F4, VarType::Bool,
        [](Driver& d) { return BoolValue(d.Data().TerminateOperation); },
        [](Driver& d, const Variant& v) { d.Data().TerminateOperation = v.ToBool(); });
}

void AddDriver(DriverMemberTable& t) {
    t.AddReadOnly(u"DriverVersion", 0xCC, VarType::BStr, [](Driver&) {
        return Variant::FromUtf8(GetModuleVersion(Driver::ModuleAddress()) + " (R)");
    });
    t.AddReadOnly(u"DriverDate", 0x1C1, VarType::Date, [](Driver&) {
        return Variant::FromDate(GetFileDate(GetModuleFullName(Driver::ModuleAddress())));
    });
    t.AddReadOnly(u"DriverPath", 0x1CE, VarType::BStr,
                  [](Driver&) { return Variant::FromUtf8(GetModuleFolder(Driver::ModuleAddress())); });
    AddBoolField(t, u"EnableShowProgress", 0xD3, &MScaleData::EnableShowProgress, Access::ReadWrite);
    AddBoolField(t, u"Driver_EnableShowProgress", 0x1D4, &MScaleData::EnableShowProgress, Access::ReadWrite);
    AddBoolField(t, u"Driver_EnableDebug", 0x183, &MScaleData::Driver_EnableDebug, Access::ReadWrite);
    // The log's on/off option followed the settings once, at creation; this only stores.
    AddBoolField(t, u"Driver_EnableLogFile", 0x184, &MScaleData::Driver_EnableLogFile, Access::ReadWrite);
    AddBoolField(t, u"EnableLongText", 0x1DD, &MScaleData::EnableLongText, Access::ReadWrite);
}

}  // namespace

void RegisterLinkMembers(DriverMemberTable& table) {
    AddLink(table);
    AddIdentity(table);
    AddFeatures(table);
    AddStatus(table);
    AddDriver(table);
}
