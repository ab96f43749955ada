// Settings members: every value of the scale's settings block by name, the thirteen
// weight-unit switches, and the three settings methods. The properties only store and
// give back; the engine codes the values when it writes the block.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "driver/automation/driver_members.h"
#include "driver/automation/zemta_ole_driver.h"
#include "driver/engine/settings_block.h"
#include "driver/engine/udp_module.h"
#include "platform/text/text.h"

using com::Variant;
using com::VarType;
using Driver = TZemtaOLEDriverImpl;

namespace {

// Pairs a field of the settings block, looked up by name, with the dispatch id of its property;
// the property is named "Settings_" plus that field's name.
struct SettingsMember {
    const char* field;  // as the block's field table names it
    com::DISPID id;
};

// Each entry becomes one property through AddSettingsField. A name that SettingsFields() does not
// list throws logic_error while the members are registered, so this table and the block's field
// table must agree. The ids are not in rising order: UseExtShelfTime (0x175) and
// AllowPrintZeroWeight (0x193) sit among the 0x15x ids.
constexpr SettingsMember kMembers[] = {
    {"PaperType", 0x13F},
    {"LabelType", 0x140},
    {"BarcodeType", 0x141},
    {"DateFormat", 0x142},
    {"YearFormat", 0x143},
    {"PackageTolerance", 0x144},
    {"DecimalPosition", 0x145},
    {"TotalPricePrecision", 0x146},
    {"Rounding", 0x147},
    {"Message", 0x148},
    {"Message2", 0x149},
    {"18Barcode", 0x14A},
    {"AccountType", 0x14B},
    {"UseNewShelfMode", 0x14C},
    {"PrintBackground", 0x14D},
    {"UseExtendedHotKey", 0x14E},
    {"PrintWeightUnitOfUnitPrice", 0x14F},
    {"PrintTime", 0x150},
    {"PrintDiscountMark", 0x151},
    {"PrintWeightUnitOfWeight", 0x152},
    {"PrintQuantity", 0x153},
    {"UseOriginalPriceOnBarcode", 0x154},
    {"UpdateTimeFromPCOnConnect", 0x155},
    {"AntiWind", 0x156},
    {"AutoNameWidth", 0x157},
    {"TotalPriceDiscount", 0x158},
    {"LockPrice", 0x159},
    {"RebateTo23Dep", 0x15A},
    {"NoGapLabel", 0x15B},
    {"UseExtShelfTime", 0x175},
    {"AllowPrintZeroWeight", 0x193},
    {"PrintDensity", 0x15C},
    {"PrintSpeed", 0x15D},
    {"PrintDirection", 0x15E},
    {"PaperAlign", 0x15F},
    {"HorOffset", 0x160},
    {"DisplayBrightness", 0x161},
    {"AD", 0x162},
    {"AdjustedAD", 0x163},
    {"SaleDateAdjust", 0x174},
    {"ServerIP", 0x164},
    {"LockSystemFunction", 0x165},
    {"LockAccountFunction", 0x166},
    {"LockPLUFunction", 0x167},
    {"LockDiscountFunction", 0x168},
    {"LockPriceFunction", 0x169},
    {"LockTareFunction", 0x16A},
    {"OnlyPLUKey", 0x16B},
    {"SystemPassword", 0x16C},
    {"AccountPassword", 0x16D},
    {"PLUPassword", 0x16E},
    {"DiscountPassword", 0x16F},
    {"PricePassword", 0x170},
    {"TarePassword", 0x171},
    {"UserBarCode", 0x1C0},
    {"AlignPLUName", 0x1DA},
    {"PrintTestLabel", 0x1DC},
    {"CheckPrintCover", 0x1E9},
    {"DisplayContrast", 0x1E8},
};

// The unit switches, in the order of MScaleData::Settings_En.
constexpr std::pair<const char16_t*, com::DISPID> kUnitSwitches[] = {
    {u"Settings_En_50g", 0x176},    {u"Settings_En_g", 0x177},      {u"Settings_En_10g", 0x178},
    {u"Settings_En_100g", 0x179},   {u"Settings_En_Kg", 0x17A},     {u"Settings_En_Oz", 0x17B},
    {u"Settings_En_Lb", 0x17C},     {u"Settings_En_500g", 0x17D},   {u"Settings_En_600g", 0x17E},
    {u"Settings_En_PCS_g", 0x17F},  {u"Settings_En_PCS_Kg", 0x180}, {u"Settings_En_PCS_Oz", 0x181},
    {u"Settings_En_PCS_Lb", 0x182},
};

// Linear search over SettingsFields(). The first field with a matching name is returned, so a
// duplicate name later in that table is never reached.
const SettingsField& FieldNamed(std::string_view name) {
    for (const SettingsField& f : SettingsFields())
        if (name == f.name) return f;
    throw std::logic_error("no settings field " + std::string(name));
}

// Picks the property's type from the member pointer the field carries: number first, then flag,
// and text otherwise. A field with both number and flag set gets only the I4 property. For
// example, "PaperType" becomes Settings_PaperType with id 0x13F, typed I4 if its field has a
// number pointer.
void AddSettingsField(DriverMemberTable& t, const SettingsMember& m) {
    const SettingsField& f = FieldNamed(m.field);
    std::u16string name = u"Settings_" + text::Utf8ToUtf16(f.name);
    if (f.number) {
        t.AddProperty(
            std::move(name), m.id, VarType::I4,
            [field = f.number](Driver& d) {
                // Widens the stored number to int32_t for the variant. The setter writes v.ToInt()
                // back into the field's own type.
                return Variant(static_cast<int32_t>(d.Data().SettingsData.*field));
            },
            [field = f.number](Driver& d, const Variant& v) { d.Data().SettingsData.*field = v.ToInt(); });
    } else if (f.flag) {
        t.AddProperty(
            std::move(name), m.id, VarType::Bool,
            [field = f.flag](Driver& d) { return BoolValue(d.Data().SettingsData.*field); },
            [field = f.flag](Driver& d, const Variant& v) { d.Data().SettingsData.*field = v.ToBool(); });
    } else {
        // Text values pass through TextForScale under the narrow member name, for example
        // "Settings_Message".
        t.AddProperty(
            std::move(name), m.id, VarType::BStr,
            [field = f.text](Driver& d) { return TextValue(d.Data().SettingsData.*field); },
            [field = f.text, member = "Settings_" + std::string(f.name)](Driver& d, const Variant& v) {
                // When TextForScale gives no text, the field keeps its previous value. Otherwise
                // the converted text is moved in.
                if (std::optional<std::string> text = TextForScale(d.Data(), member, v, true))
                    d.Data().SettingsData.*field = std::move(*text);
            });
    }
}

}  // namespace

// Registers the listed fields, then SecurityID, then the unit switches, then the three settings
// commands. The properties change only the driver's record; the scale sees them through the
// engine's transfers.
void RegisterSettingsMembers(DriverMemberTable& t) {
    for (const SettingsMember& m : kMembers) AddSettingsField(t, m);
    // Kept for the client only: no transfer sends, reads or resets it.
    t.AddProperty(
        u"Settings_SecurityID", 0x172, VarType::BStr,
        [](Driver& d) { return TextValue(d.Data().SettingsData.SecurityID); },
        [](Driver& d, const Variant& v) { d.Data().SettingsData.SecurityID = RecordText(v); });
    // Each lambda captures i by value, so switch i reads and writes Settings_En[i]. The order of
    // kUnitSwitches must therefore match that array, with no gaps.
    for (size_t i = 0; i < std::size(kUnitSwitches); ++i) {
        t.AddProperty(
            kUnitSwitches[i].first, kUnitSwitches[i].second, VarType::Bool,
            [i](Driver& d) { return BoolValue(d.Data().Settings_En[i]); },
            [i](Driver& d, const Variant& v) { d.Data().Settings_En[i] = v.ToBool(); });
    }
    // The commands take no arguments and only call the engine. For example, setting
    // Settings_PaperType stores the value in the record, and that value reaches the scale only
    // when SetSettings runs.
    AddCommand(t, u"InitBufferSettings", 0x13E, {},
               [](Driver& d, const auto&) { d.Engine().InitBufferSettings(); });
    AddCommand(t, u"GetSettings", 0xDD, {}, [](Driver& d, const auto&) { d.Engine().GetSettings(); });
    AddCommand(t, u"SetSettings", 0xDE, {}, [](Driver& d, const auto&) { d.Engine().SetSettings(); });
}
