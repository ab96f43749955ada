// Sales-account members: the read and the clear, the buffer's count and selector, and the
// fields of the selected record (0, 0.0 or an empty text when none is selected).

#include "driver/automation/driver_members.h"
#include "driver/automation/zemta_ole_driver.h"
#include "driver/engine/udp_module.h"

using com::Variant;
using com::VarType;
using Driver = TZemtaOLEDriverImpl;

namespace {

// Account_CurrentNo counts from 1, so 0, a negative number or one past the end gives nullptr. With
// 3 records, number 3 selects AccountBuffer[2] and number 4 selects nothing.
const MAccountData* SelectedAccount(MScaleData& data) {
    const int number = data.Account_CurrentNo;
    if (number < 1 || number > static_cast<int>(data.AccountBuffer.size())) return nullptr;
    return &data.AccountBuffer[number - 1];
}

// Registers a read-only member whose getter reads one field of the selected record through the
// member pointer and hands it to toVariant. With nothing selected it passes the value-initialized
// Field{}, so the client gets 0, 0.0 or an empty text.
template <class Field, class ToVariant>
void AddAccountField(DriverMemberTable& t, std::u16string name, com::DISPID id, VarType type,
                     Field MAccountData::*field, ToVariant toVariant) {
    // The field pointer and converter are captured by value, so each registration keeps its own
    // field.
    t.AddReadOnly(std::move(name), id, type, [field, toVariant](Driver& d) {
        const MAccountData* record = SelectedAccount(d.Data());
        // The record is looked up again on every read, so a number that was valid before the
        // buffer shrank gives empty values, not a stale record.
        return toVariant(record ? record->*field : Field{});
    });
}

// Narrowed to int32_t to match the I4 type the members declare.
Variant IntValue(int value) {
    return Variant(static_cast<int32_t>(value));
}
Variant DoubleValue(double value) {
    return Variant(value);
}
// The stored double is a date serial; an unselected record gives 0.0.
Variant DateValue(double value) {
    return Variant::FromDate(value);
}

}  // namespace

void RegisterAccountMembers(DriverMemberTable& t) {
    AddCommand(t, u"ClearAccount", 0xEF, {}, [](Driver& d, const auto&) { d.Engine().ClearAccount(); });
    AddCommand(t, u"GetAccount", 0xF1, {}, [](Driver& d, const auto&) { d.Engine().GetAccount(); });
    AddBoolField(t, u"ClearAccountAfterUpload", 0x100, &MScaleData::ClearAccountAfterUpload,
                 Access::ReadWrite);
    // The buffer size is also the highest number Account_CurrentNo accepts.
    t.AddReadOnly(u"AccountCount", 0xF2, VarType::I4,
                  [](Driver& d) { return IntValue(static_cast<int>(d.Data().AccountBuffer.size())); });
    t.AddProperty(
        u"Account_CurrentNo", 0xF3, VarType::I4,
        [](Driver& d) { return IntValue(d.Data().Account_CurrentNo); },
        [](Driver& d, const Variant& v) {
            // Out-of-range numbers are not refused but stored as 0, which selects nothing. With 5
            // records, setting 6 reads back as 0, while setting 5 stays 5.
            const int number = v.ToInt();
            const bool inBuffer = number >= 1 && number <= static_cast<int>(d.Data().AccountBuffer.size());
            d.Data().Account_CurrentNo = inBuffer ? number : 0;
        });
    AddAccountField(t, u"Account_UserID", 0xF4, VarType::I4, &MAccountData::UserID, IntValue);
    AddAccountField(t, u"Account_PLUNumber", 0xF5, VarType::I4, &MAccountData::PLUNumber, IntValue);
    AddAccountField(t, u"Account_UnitPrice", 0xF6, VarType::R8, &MAccountData::UnitPrice, DoubleValue);
    AddAccountField(t, u"Account_WeightUnit", 0xF7, VarType::I4, &MAccountData::WeightUnit, IntValue);
    AddAccountField(t, u"Account_TotalPrice", 0xF8, VarType::R8, &MAccountData::TotalPrice, DoubleValue);
    AddAccountField(t, u"Account_Weight", 0xF9, VarType::R8, &MAccountData::Weight, DoubleValue);
    AddAccountField(t, u"Account_SaleTime", 0xFA, VarType::Date, &MAccountData::SaleTime, DateValue);
    AddAccountField(t, u"Account_Rebate", 0xFB, VarType::I4, &MAccountData::Rebate, IntValue);
    AddAccountField(t, u"Account_OnLineTime", 0xFC, VarType::Date, &MAccountData::OnLineTime, DateValue);
    AddAccountField(t, u"Account_Quantity", 0xFD, VarType::I4, &MAccountData::Quantity, IntValue);
    AddAccountField(t, u"Account_Clerk", 0xFE, VarType::I4, &MAccountData::Clerk, IntValue);
    // An unselected record gives an empty text.
    AddAccountField(t, u"Account_MarkD", 0xFF, VarType::BStr, &MAccountData::MarkD, TextValue);
}
