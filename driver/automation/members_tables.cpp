// Hot-key and rebate-schedule members: the two tables edited entry by entry in the
// driver's record, and the transfers that move them to and from the scale. A hot key
// outside the 168 the scale keeps is refused at once by every key setter (HotKey_KeyNo,
// HotKey_PLUNumber, SetHotKeyValue), so no later call can land on another key; only 0 on
// keys 169 to 224, which the driver's table has and the scale lacks, is taken, as it
// loses nothing. A value the scale cannot keep (an hour of 24, a minute of 60, a rebate
// of 100 %) is refused at once too. A refusal stores nothing, LastCmdOk is 0 and the code
// is 416, with a level-5 line. Rebate indexes out of range are not reported: a setter does
// nothing, a getter gives 0.

#include "common/value_limits.h"
#include "driver/automation/driver_members.h"
#include "driver/automation/zemta_ole_driver.h"
#include "driver/engine/udp_module.h"
#include "driver/engine/value_checks.h"
#include "platform/text/text.h"

using com::Variant;
using com::VarType;
using Driver = TZemtaOLEDriverImpl;

namespace {

constexpr int kHotKeys = 224;
constexpr int kRebateModes = 10;
constexpr int kRebateSections = 5;

bool IsHotKey(int number) {
    return number >= 1 && number <= kHotKeys;
}

constexpr int kScaleHotKeys = static_cast<int>(limits::HotKeyNumber.Max);

std::string KeyOutsideScale(int key) {
    return "hot key " + std::to_string(key) + " is outside the keys 1 to " + std::to_string(kScaleHotKeys) +
           " the scale keeps";
}

void RefuseHotKey(Driver& d, const char* member, const std::string& misfit) {
    RefuseValue(d.Data(), member, misfit, kResultValueRefused, "Nothing was stored.");
}

// Stores value on key, or refuses it when the scale could not keep it there.
void SetHotKey(Driver& d, const char* member, int key, int value) {
    std::optional<std::string> misfit;
    if (!IsHotKey(key) || (key > kScaleHotKeys && value != 0))
        misfit = KeyOutsideScale(key);
    else if (std::optional<std::string> bad = ValueDoesNotFit(limits::HotKeyGoods, int64_t{value}))
        misfit = "hot key " + std::to_string(key) + ": " + *bad;
    if (misfit) {
        RefuseHotKey(d, member, *misfit);
        return;
    }
    d.Data().HotKeyTable[key - 1] = value;
}

void AddHotKeys(DriverMemberTable& t) {
    t.AddProperty(
        u"HotKey_KeyNo", 0xD5, VarType::I4, [](Driver& d) { return Variant(d.Data().HotKey_KeyNo); },
        [](Driver& d, const Variant& v) {
            const int number = v.ToInt();
            if (number >= 1 && number <= kScaleHotKeys) {
                d.Data().HotKey_KeyNo = number;
                return;
            }
            // No key is chosen then: HotKey_PLUNumber must not go on to the key chosen before.
            d.Data().HotKey_KeyNo = 0;
            RefuseHotKey(d, "HotKey_KeyNo", KeyOutsideScale(number));
        });
    t.AddProperty(
        u"HotKey_PLUNumber", 0xD8, VarType::I4,
        [](Driver& d) {
            const int key = d.Data().HotKey_KeyNo;
            return Variant(IsHotKey(key) ? d.Data().HotKeyTable[key - 1] : 0);
        },
        [](Driver& d, const Variant& v) {
            SetHotKey(d, "HotKey_PLUNumber", d.Data().HotKey_KeyNo, v.ToInt());
        });
    t.AddMethod(u"SetHotKeyValue", 0xE1, {VarType::I4, VarType::I4}, VarType::Empty,
                [](Driver& d, const std::vector<Variant>& args) {
                    SetHotKey(d, "SetHotKeyValue", args[0].ToInt(), args[1].ToInt());
                    return Variant();
                });
    t.AddMethod(u"GetHotKeyValue", 0xE2, {VarType::I4}, VarType::I4,
                [](Driver& d, const std::vector<Variant>& args) {
                    const int key = args[0].ToInt();
                    return Variant(IsHotKey(key) ? d.Data().HotKeyTable[key - 1] : 0);
                });
    AddCommand(t, u"InitBufferHotKey", 0xE3, {},
               [](Driver& d, const auto&) { d.Engine().InitBufferHotKey(); });
    // The read clears the table itself, once it runs: a call turned away while another
    // operation runs must not empty the table that operation may be writing.
    AddCommand(t, u"GetHotKeys", 0xDF, {}, [](Driver& d, const auto&) { d.Engine().GetHotKeys(); });
    AddCommand(t, u"SetHotKeys", 0xE0, {}, [](Driver& d, const auto&) { d.Engine().SetHotKeys(); });
}

// The section's entry, or nullptr for a mode or section out of range.
MRebateEntry* Section(Driver& d, const Variant& mode, const Variant& section) {
    const int m = mode.ToInt(), s = section.ToInt();
    if (m < 1 || m > kRebateModes || s < 1 || s > kRebateSections) return nullptr;
    return &d.Data().RebateTable[m - 1][s - 1];
}

void AddRebateByte(DriverMemberTable& t, std::u16string setter, com::DISPID setId, std::u16string getter,
                   com::DISPID getId, uint8_t MRebateEntry::*byte, const TValueLimit& limit) {
    t.AddMethod(
        setter, setId, {VarType::I4, VarType::I4, VarType::I4}, VarType::Empty,
        [byte, &limit, name = text::Utf16ToCp1251(setter)](Driver& d, const std::vector<Variant>& args) {
            MRebateEntry* e = Section(d, args[0], args[1]);
            if (e == nullptr) return Variant();
            const int value = args[2].ToInt();
            if (std::optional<std::string> misfit = ValueDoesNotFit(limit, int64_t{value})) {
                RefuseValue(d.Data(), name,
                            "mode " + std::to_string(args[0].ToInt()) + " section " +
                                std::to_string(args[1].ToInt()) + ": " + *misfit,
                            kResultValueRefused, "Nothing was stored.");
                return Variant();
            }
            e->*byte = static_cast<uint8_t>(value);
            return Variant();
        });
    t.AddMethod(std::move(getter), getId, {VarType::I4, VarType::I4}, VarType::I4,
                [byte](Driver& d, const std::vector<Variant>& args) {
                    const MRebateEntry* e = Section(d, args[0], args[1]);
                    return Variant(e ? static_cast<int32_t>(e->*byte) : 0);
                });
}

void AddRebates(DriverMemberTable& t) {
    AddRebateByte(t, u"SetRebateScheduleMin", 0xE8, u"GetRebateScheduleMin", 0xE9, &MRebateEntry::Min,
                  limits::RebateMinute);
    AddRebateByte(t, u"SetRebateScheduleHour", 0xE4, u"GetRebateScheduleHour", 0xE5, &MRebateEntry::Hour,
                  limits::RebateHour);
    AddRebateByte(t, u"SetRebateScheduleRebate", 0xE6, u"GetRebateScheduleRebate", 0xE7,
                  &MRebateEntry::Rebate, limits::RebatePercent);
    t.AddMethod(u"InitRebateSchedules", 0xCB, {}, VarType::Empty, [](Driver& d, const std::vector<Variant>&) {
        d.Data().RebateTable = {};
        return Variant();
    });
    AddCommand(t, u"GetRebateSchedules", 0xD4, {},
               [](Driver& d, const auto&) { d.Engine().GetRebateSchedules(); });
    AddCommand(t, u"SetRebateSchedules", 0xD9, {},
               [](Driver& d, const auto&) { d.Engine().SetRebateSchedules(); });
}

}  // namespace

void RegisterTableMembers(DriverMemberTable& table) {
    AddHotKeys(table);
    AddRebates(table);
}
