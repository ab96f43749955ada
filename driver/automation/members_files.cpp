// Text-page, weight-unit, file and address members: the extra messages, the service
// message, the weight-unit names, the label template, font and logo files and the
// scale's new address.

#include <optional>
#include <string>

#include "common/value_limits.h"
#include "driver/automation/driver_members.h"
#include "driver/automation/zemta_ole_driver.h"
#include "driver/engine/udp_module.h"
#include "platform/text/text.h"

using com::Variant;
using com::VarType;
using Driver = TZemtaOLEDriverImpl;

namespace {

// File names reach the file system as UTF-8, so a name in any script opens its file.
std::string FilePath(const Variant& value) {
    return text::Utf16ToUtf8(value.ToText());
}

// Stores a text the member sets for a write to the scale, unless TextForScale refuses it.
void StoreText(Driver& d, const std::string& member, const Variant& v, std::string& into) {
    if (std::optional<std::string> text = TextForScale(d.Data(), member, v)) into = std::move(*text);
}

void AddExtraMessage(DriverMemberTable& t, std::u16string name, com::DISPID id, size_t index) {
    const std::string member = text::Utf16ToUtf8(name);
    t.AddProperty(
        std::move(name), id, VarType::BStr,
        [index](Driver& d) { return TextValue(d.Data().ExtraMessages[index]); },
        [index, member](Driver& d, const Variant& v) {
            StoreText(d, member, v, d.Data().ExtraMessages[index]);
        });
}

void AddTextPages(DriverMemberTable& t) {
    AddExtraMessage(t, u"ExtraMessage_Display", 0xEC, 0);
    AddExtraMessage(t, u"ExtraMessage_DisplayAndPrint", 0x1A5, 0);
    AddExtraMessage(t, u"ExtraMessage_PrintLine1", 0xED, 1);
    AddExtraMessage(t, u"ExtraMessage_PrintLine2", 0xEE, 2);
    AddCommand(t, u"GetExtraMessages", 0xEA, {},
               [](Driver& d, const auto&) { d.Engine().GetExtraMessages(); });
    AddCommand(t, u"SetExtraMessages", 0xEB, {},
               [](Driver& d, const auto&) { d.Engine().SetExtraMessages(); });

    t.AddProperty(
        u"ServiceMessage", 0x18E, VarType::BStr, [](Driver& d) { return TextValue(d.Data().ServiceMessage); },
        // Kept whole: a text longer than the scale's 8 bytes is refused by the write, not cut.
        [](Driver& d, const Variant& v) { StoreText(d, "ServiceMessage", v, d.Data().ServiceMessage); });
    AddCommand(t, u"GetServiceMessage", 0x18C, {},
               [](Driver& d, const auto&) { d.Engine().GetServiceMessage(); });
    AddCommand(t, u"SetServiceMessage", 0x18D, {},
               [](Driver& d, const auto&) { d.Engine().SetServiceMessage(); });
}

void AddWeightUnits(DriverMemberTable& t) {
    static_assert(MWeightUnitData::Count == kWeightUnitNameCount);
    // The DISPIDs in the order of the record's names (WeightUnitMemberName names them).
    static constexpr com::DISPID kUnitIds[MWeightUnitData::Count] = {
        0x116, 0x117, 0x118, 0x12F, 0x119, 0x11A, 0x11B, 0x11C, 0x11D, 0x11E, 0x11F, 0x120, 0x121,
        0x122, 0x123, 0x124, 0x125, 0x126, 0x127, 0x128, 0x129, 0x12A, 0x12B, 0x12C, 0x12D,
    };
    for (size_t i = 0; i < MWeightUnitData::Count; ++i) {
        t.AddProperty(
            text::Utf8ToUtf16(WeightUnitMemberName(i)), kUnitIds[i], VarType::BStr,
            [i](Driver& d) { return TextValue(d.Data().WeightUnitNames.Names[i]); },
            [i](Driver& d, const Variant& v) {
                StoreText(d, WeightUnitMemberName(i), v, d.Data().WeightUnitNames.Names[i]);
            });
    }
    AddCommand(t, u"SetWeightUnit", 0x114, {}, [](Driver& d, const auto&) { d.Engine().SetWeightUnit(); });
    // The names are never read from the scale.
    AddCommand(t, u"GetWeightUnit", 0x115, {}, [](Driver&, const auto&) {});
    AddCommand(t, u"InitWeightUnit", 0x12E, {}, [](Driver& d, const auto&) {
        for (std::string& name : d.Data().WeightUnitNames.Names) name.clear();
    });
}

void AddFiles(DriverMemberTable& t) {
    AddCommand(t, u"SetLabelFile", 0x185, {VarType::BStr},
               [](Driver& d, const auto& args) { d.Engine().SetLabelFile(FilePath(args[0])); });
    AddCommand(t, u"SetLabelFileExt", 0x1D7, {VarType::BStr, VarType::I4}, [](Driver& d, const auto& args) {
        d.Engine().SetLabelFileExt(FilePath(args[0]), args[1].ToInt());
    });
    AddCommand(t, u"GetLabelFile", 0x186, {VarType::BStr, VarType::I4}, [](Driver& d, const auto& args) {
        d.Engine().GetLabelFile(FilePath(args[0]), args[1].ToInt());
    });
    AddCommand(t, u"SetFontFile", 0x188, {VarType::BStr, VarType::I4}, [](Driver& d, const auto& args) {
        d.Engine().SetFontFile(FilePath(args[0]), args[1].ToInt());
    });
    // Sends nothing; the outcome of the last operation stands.
    AddCommand(t, u"SetFonts", 0x189, {}, [](Driver& d, const auto&) { d.Engine().SetFonts(); });
    AddCommand(t, u"SetLogoFile", 0x192, {VarType::BStr},
               [](Driver& d, const auto& args) { d.Engine().SetLogoFile(FilePath(args[0])); });
}

void AddAddress(DriverMemberTable& t) {
    AddCommand(t, u"SetScaleIPAddress", 0x173, {VarType::BStr},
               [](Driver& d, const auto& args) { d.Engine().SetScaleIPAddress(RecordText(args[0])); });
}

}  // namespace

void RegisterFileMembers(DriverMemberTable& table) {
    AddTextPages(table);
    AddWeightUnits(table);
    AddFiles(table);
    AddAddress(table);
}
