// Hot-key and rebate-schedule members: the two tables edited entry by entry in the
// driver's record, and the transfers that move them to and from the scale. Indexes out of
// range are never reported: a setter does nothing, a getter gives 0.

#include "driver/automation/driver_members.h"
#include "driver/automation/zemta_ole_driver.h"
#include "driver/engine/udp_module.h"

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

void AddHotKeys(DriverMemberTable& t) {
    t.AddProperty(
        u"HotKey_KeyNo", 0xD5, VarType::I4, [](Driver& d) { return Variant(d.Data().HotKey_KeyNo); },
        [](Driver& d, const Variant& v) {
            const int number = v.ToInt();
            if (IsHotKey(number)) d.Data().HotKey_KeyNo = number;
        });
    t.AddProperty(
        u"HotKey_PLUNumber", 0xD8, VarType::I4,
        [](Driver& d) {
            const int key = d.Data().HotKey_KeyNo;
            return Variant(IsHotKey(key) ? d.Data().HotKeyTable[key - 1] : 0);
        },
        [](Driver& d, const Variant& v) {
            const int key = d.Data().HotKey_KeyNo;
            if (IsHotKey(key)) d.Data().HotKeyTable[key - 1] = v.ToInt();
        });
    t.AddMethod(u"SetHotKeyValue", 0xE1, {VarType::I4, VarType::I4}, VarType::Empty,
                [](Driver& d, const std::vector<Variant>& args) {
                    const int key = args[0].ToInt();
                    if (IsHotKey(key)) d.Data().HotKeyTable[key - 1] = args[1].ToInt();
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
                   com::DISPID getId, uint8_t MRebateEntry::*byte) {
    t.AddMethod(std::move(setter), setId, {VarType::I4, VarType::I4, VarType::I4}, VarType::Empty,
                [byte](Driver& d, const std::vector<Variant>& args) {
                    // The low 8 bits, as the byte holds them.
                    if (MRebateEntry* e = Section(d, args[0], args[1]))
                        e->*byte = static_cast<uint8_t>(args[2].ToInt() & 0xFF);
                    return Variant();
                });
    t.AddMethod(std::move(getter), getId, {VarType::I4, VarType::I4}, VarType::I4,
                [byte](Driver& d, const std::vector<Variant>& args) {
                    const MRebateEntry* e = Section(d, args[0], args[1]);
                    return Variant(e ? static_cast<int32_t>(e->*byte) : 0);
                });
}

void AddRebates(DriverMemberTable& t) {
    AddRebateByte(t, u"SetRebateScheduleMin", 0xE8, u"GetRebateScheduleMin", 0xE9, &MRebateEntry::Min);
    AddRebateByte(t, u"SetRebateScheduleHour", 0xE4, u"GetRebateScheduleHour", 0xE5, &MRebateEntry::Hour);
    AddRebateByte(t, u"SetRebateScheduleRebate", 0xE6, u"GetRebateScheduleRebate", 0xE7,
                  &MRebateEntry::Rebate);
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
