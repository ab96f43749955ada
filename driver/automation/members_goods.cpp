// Goods members: the fields of the selected goods item and their defaults, the goods
// buffer, the goods transfers, and erasing goods and messages.

#include <optional>
#include <string>

#include "driver/automation/driver_members.h"
#include "driver/automation/zemta_ole_driver.h"
#include "driver/engine/plu_buffer.h"
#include "driver/engine/udp_module.h"

using com::Variant;
using com::VarType;
using Driver = TZemtaOLEDriverImpl;

namespace {

// The number the bulk transfers hand to the engine (it is only logged).
constexpr int kAllGoods = 0xFFFF;

// A field of the goods item PLU_CurrentNo selects. With a number the buffer no longer
// reaches, the getter answers the type's empty value and the setter stores nothing.
template <class Field, class ToVariant, class FromVariant>
void AddGoodsField(DriverMemberTable& t, std::u16string name, com::DISPID id, VarType type,
                   Field MPLUData::*field, ToVariant toVariant, FromVariant fromVariant) {
    // The getter and setter each look up the selected item on their own call, so both see the
    // current PLU_CurrentNo.
    t.AddProperty(
        std::move(name), id, type,
        [field, toVariant](Driver& d) {
            const MPLUData* item = SelectedPLU(d.Data());
            // An unselected item gives Field{}: 0, 0.0 or a zero date.
            return toVariant(item ? item->*field : Field{});
        },
        [field, fromVariant](Driver& d, const Variant& v) {
            // With no item selected the write is dropped and v is not converted. No refusal is
            // recorded, so the client cannot tell the value was lost.
            if (MPLUData* item = SelectedPLU(d.Data())) item->*field = fromVariant(v);
        });
}

// Narrowed to int32_t for the I4 members.
Variant IntValue(int value) {
    return Variant(static_cast<int32_t>(value));
}
// fromVariant for the int fields; the conversion rules are Variant::ToInt's.
int IntOf(const Variant& v) {
    return v.ToInt();
}
Variant DoubleValue(double value) {
    return Variant(value);
}
double DoubleOf(const Variant& v) {
    return v.ToDouble();
}

// Fixes the I4 type and the int converter pair for a plain int field.
void AddIntGoodsField(DriverMemberTable& t, std::u16string name, com::DISPID id, int MPLUData::*field) {
    AddGoodsField(t, std::move(name), id, VarType::I4, field, IntValue, IntOf);
}

// Fixes the R8 type and the double converter pair for a plain double field.
void AddDoubleGoodsField(DriverMemberTable& t, std::u16string name, com::DISPID id, double MPLUData::*field) {
    AddGoodsField(t, std::move(name), id, VarType::R8, field, DoubleValue, DoubleOf);
}

void AddFields(DriverMemberTable& t) {
    // Kept apart from AddGoodsField because a name can be refused by TextForScale, and a generic
    // fromVariant cannot refuse.
    t.AddProperty(
        u"PLU_Name", 0x101, VarType::BStr,
        [](Driver& d) {
            const MPLUData* item = SelectedPLU(d.Data());
            return TextValue(item ? item->Name : std::string());
        },
        [](Driver& d, const Variant& v) {
            MPLUData* item = SelectedPLU(d.Data());
            // Checked before TextForScale, so nothing is validated or reported when no item is
            // selected.
            if (item == nullptr) return;
            // When TextForScale gives no text, the old name stays as it was.
            if (std::optional<std::string> name = TextForScale(d.Data(), "PLU_Name", v))
                item->Name = std::move(*name);
        });
    AddIntGoodsField(t, u"PLU_Number", 0x102, &MPLUData::Number);
    AddIntGoodsField(t, u"PLU_AddCode", 0x1D0, &MPLUData::AddCode);
    // Both names bind AddCode, so setting PLU_Code to 7 makes PLU_AddCode read 7 too.
    AddIntGoodsField(t, u"PLU_Code", 0x103, &MPLUData::AddCode);
    AddIntGoodsField(t, u"PLU_BarCodeType", 0x104, &MPLUData::BarCodeType);
    AddDoubleGoodsField(t, u"PLU_Price", 0x105, &MPLUData::Price);
    AddIntGoodsField(t, u"PLU_WeightUnit", 0x106, &MPLUData::WeightUnit);
    AddIntGoodsField(t, u"PLU_Dep", 0x107, &MPLUData::Dep);
    AddDoubleGoodsField(t, u"PLU_Tare", 0x108, &MPLUData::Tare);
    AddDoubleGoodsField(t, u"PLU_IcePercent", 0x1EC, &MPLUData::IcePercent);
    AddIntGoodsField(t, u"PLU_ShlefTime", 0x109, &MPLUData::ShlefTime);
    // The date is held as a double serial and converted with FromDate and ToDate in each
    // direction.
    AddGoodsField(
        t, u"PLU_ProductionDate", 0x1EF, VarType::Date, &MPLUData::ProductionDate,
        [](double value) { return Variant::FromDate(value); }, [](const Variant& v) { return v.ToDate(); });
    AddIntGoodsField(t, u"PLU_Tolerance", 0x10C, &MPLUData::Tolerance);
    AddIntGoodsField(t, u"PLU_Message", 0x10D, &MPLUData::Message);
    // Two names of the one label field.
    AddIntGoodsField(t, u"PLU_MultiLabel", 0x10F, &MPLUData::Label);
    // Writing either PLU_MultiLabel or PLU_Label changes what both read.
    AddIntGoodsField(t, u"PLU_Label", 0x191, &MPLUData::Label);
    AddIntGoodsField(t, u"PLU_Rebate", 0x110, &MPLUData::Rebate);
    AddIntGoodsField(t, u"PLU_Account", 0x111, &MPLUData::Account);
    AddDoubleGoodsField(t, u"PLU_PackageWeight", 0x10B, &MPLUData::PackageWeight);
    AddIntGoodsField(t, u"PLU_PackageType", 0x10A, &MPLUData::PackageType);
}

// The values a new buffer item gets, for clients that fill the columns they lack.
void AddDefaults(DriverMemberTable& t) {
    // One row per int default: the member name, its DISPID and the constant its getter returns.
    struct IntDefault {
        const char16_t* name;
        com::DISPID id;
        int value;
    };
    // Each value is either 0 or one of the named constants.
    static constexpr IntDefault kIntDefaults[] = {
        {u"PLU_Number_Def", 0x1A9, 0},
        {u"PLU_AddCode_Def", 0x1D1, 0},
        {u"PLU_Code_Def", 0x1A7, 0},
        {u"PLU_WeightUnit_Def", 0x1B3, kPLUDefaultWeightUnit},
        {u"PLU_Dep_Def", 0x1AC, 0},
        {u"PLU_ShlefTime_Def", 0x1B0, kPLUDefaultShlefTime},
        {u"PLU_Tolerance_Def", 0x1B2, kPLUDefaultTolerance},
        {u"PLU_Message_Def", 0x1B4, 0},
        {u"PLU_Label_Def", 0x1B5, kPLUDefaultLabel},
        {u"PLU_Rebate_Def", 0x1AF, 0},
        {u"PLU_PackageType_Def", 0x1AD, 0},
    };
    // Each getter captures its own copy of the value and ignores the driver, so these never change
    // while the object lives.
    for (const IntDefault& d : kIntDefaults)
        t.AddReadOnly(d.name, d.id, VarType::I4, [value = d.value](Driver&) { return IntValue(value); });

    struct DoubleDefault {
        const char16_t* name;
        com::DISPID id;
    };
    // The double defaults carry no value column because every one of them answers 0.0.
    static constexpr DoubleDefault kDoubleDefaults[] = {
        {u"PLU_Price_Def", 0x1AB},
        {u"PLU_Tare_Def", 0x1B1},
        {u"PLU_IcePercent_Def", 0x1ED},
        {u"PLU_PackageWeight_Def", 0x1AE},
    };
    for (const DoubleDefault& d : kDoubleDefaults)
        t.AddReadOnly(d.name, d.id, VarType::R8, [](Driver&) { return DoubleValue(0.0); });

    // The default name is an empty text.
    t.AddReadOnly(u"PLU_Name_Def", 0x1A8, VarType::BStr, [](Driver&) { return Variant(u""); });
    // The registry's default barcode type, read when the object was created.
    t.AddReadOnly(u"PLU_BarCodeType_Def", 0x1AA, VarType::I4,
                  [](Driver& d) { return IntValue(d.Data().PLU_BarCodeType_Def); });
}

void AddBufferAndTransfers(DriverMemberTable& t) {
    // The buffer size is the count clients can step PLU_CurrentNo through.
    t.AddReadOnly(u"PLUCount", 0x113, VarType::I4,
                  [](Driver& d) { return IntValue(static_cast<int>(d.Data().PLUBuffer.size())); });
    t.AddProperty(
        u"PLU_CurrentNo", 0x112, VarType::I4, [](Driver& d) { return IntValue(d.Data().PLU_CurrentNo); },
        [](Driver& d, const Variant& v) { SetPLUCurrentNo(d.Data(), v.ToInt()); });
    AddCommand(t, u"InitBufferPLU", 0xCA, {}, [](Driver& d, const auto&) { d.Engine().InitBufferPLU(); });
    AddCommand(t, u"AddPLUToBuffer", 0x13D, {}, [](Driver& d, const auto&) { d.Engine().AddPLUToBuffer(); });
    // Both bulk transfers pass the same kAllGoods number.
    AddCommand(t, u"SetAllPLU", 0xDC, {}, [](Driver& d, const auto&) { d.Engine().SetAllPLU(kAllGoods); });
    AddCommand(t, u"GetAllPLU", 0xDB, {}, [](Driver& d, const auto&) { d.Engine().GetAllPLU(kAllGoods); });
    // A plain stored number; SetOnePLU and GetOnePLU take no arguments of their own.
    AddIntField(t, u"PLU_OneNo", 0x1A3, &MScaleData::PLU_OneNo, Access::ReadWrite);
    AddCommand(t, u"SetOnePLU", 0x1A2, {}, [](Driver& d, const auto&) { d.Engine().SetOnePLU(); });
    AddCommand(t, u"GetOnePLU", 0x1A1, {}, [](Driver& d, const auto&) { d.Engine().GetOnePLU(); });
    // The label-text name erases the same: label texts are the scale's messages.
    AddCommand(t, u"ClearAllPLUAndMessages", 0xD7, {},
               [](Driver& d, const auto&) { d.Engine().ClearAllPLUAndMessages(); });
    // A second DISPID for the very same engine call as ClearAllPLUAndMessages.
    AddCommand(t, u"ClearAllPLUAndLabelTexts", 0x1EA, {},
               [](Driver& d, const auto&) { d.Engine().ClearAllPLUAndMessages(); });
}

}  // namespace

void RegisterGoodsMembers(DriverMemberTable& table) {
    // All three groups are added to the same table.
    AddFields(table);
    AddDefaults(table);
    AddBufferAndTransfers(table);
}
