#pragma once
// The goods fields, one row each, for every part that handles goods: the driver members
// that set a field and give its default, the editor's grid column, the goods database's
// column, the field's place in a goods file line, and how its value reads and shows. The
// daemon's goods-file reader, the editor's send, receive, defaults, daemon file, database
// and lists all go by this table. What each value can carry stays in
// common/value_limits.h, checked by common/goods_limits.h; a row names where that check
// takes its value.

#include <array>
#include <cstddef>

#include "common/goods_limits.h"

// A goods field, and the row of kGoodsFields that describes it. The fields that have a
// place in a goods file line come first, in that order (their rows of GoodsFieldNames).
enum TGoodsFieldId : int {
    gfNumber,
    gfName,
    gfAddCode,
    gfBarCodeType,
    gfPrice,
    gfWeightUnit,
    gfDep,
    gfTare,
    gfIcePercent,
    gfShlefTime,
    gfProductionDate,
    gfLabel,
    gfRebate,
    gfPackageType,
    gfPackageWeight,
    gfTolerance,
    gfMessage,  // the item's message number: its lines travel apart, the number has no column
};
inline constexpr int kGoodsFieldRows = gfMessage + 1;
// The message lines a goods file line, and the editor's grid, have after the fields.
inline constexpr int kGoodsMessageLineFields = 16;

// How a field's value is held and read.
enum class TGoodsValueKind {
    Whole,      // a whole number
    Decimal,    // a decimal number
    Text,       // a text (the name)
    Date,       // an OLE date, 0 for none; sent only when set
    ListCoded,  // a code the editor shows as the text its list gives it (see TGoodsCodeMap)
    MessageNo,  // the message number
};

// The list a list-coded field's code is shown by.
enum class TGoodsCodeMap {
    None,
    BarCodeFormat,  // the bar-code format whose text starts with the code's two digits
    WeightUnit,     // the weight-unit list, the code its index
    LabelFormat,    // the label-format list, the code its index
    PackageType,    // the package-type list, the code its index
    Rebate,         // "Rebate 15%", "No rebates", "Mode rebate No3" for 15, 0, -3
};

// The type of a goods database column: what the column was created with and what a
// value is stored as (a Double or Real column takes a floating number, an Integer
// column a whole one).
enum class TGoodsDbType { Integer, Double, Real, Text };

struct TGoodsFieldRow {
    TGoodsFieldId Id;
    const char* Key;            // the field's name in the goods files' layout and the grid's header
    const char* RussianName;    // its Russian name in the layout (UTF-8)
    int FilePosition;           // field of a goods file line (0-based); -1: none
    int GridColumn;             // column of the editor's goods grid; -1: none
    const char* Member;         // the driver member that sets it: "PLU_Price"
    const char* DefaultMember;  // the driver's read-only default: "PLU_Price_Def"; nullptr: none
    const char* DbColumn;       // column of the goods table; nullptr: none
    TGoodsDbType DbType;
    const char* DbDefinition;  // type and nullability as the table is created
    int DbPlace;               // place among the field columns of the goods table, after NN
    TGoodsValueKind Kind;
    TGoodsCodeMap Codes;
    // The driver's documented default, where a driver cannot be asked (and the list
    // text a code outside its list falls back to).
    double Default;
    // Where the check of what the scale's record carries (common/goods_limits.h) takes
    // the value; nullptr: checked apart (the name, against its text limit).
    double TGoodsFieldValues::*LimitsMember;
};

// Every goods field, by TGoodsFieldId. The database places are those of the goods
// tables as stored files have them; a new field takes the next place.
inline constexpr std::array<TGoodsFieldRow, kGoodsFieldRows> kGoodsFields = {{
    {gfNumber, "Number", "Номер", 0, 2, "PLU_Number", "PLU_Number_Def", "Number", TGoodsDbType::Integer,
     "integer NULL", 1, TGoodsValueKind::Whole, TGoodsCodeMap::None, 0, &TGoodsFieldValues::Number},
    {gfName, "Name", "Название", 1, 3, "PLU_Name", "PLU_Name_Def", "NamePLU", TGoodsDbType::Text,
     "text NOT NULL", 0, TGoodsValueKind::Text, TGoodsCodeMap::None, 0, nullptr},
    {gfAddCode, "Code", "Код магазина", 2, 4, "PLU_AddCode", "PLU_AddCode_Def", "Code", TGoodsDbType::Integer,
     "integer NULL", 2, TGoodsValueKind::Whole, TGoodsCodeMap::None, 0, &TGoodsFieldValues::AddCode},
    {gfBarCodeType, "BarCodeType", "№ структуры ШК", 3, 5, "PLU_BarCodeType", "PLU_BarCodeType_Def",
     "BarCodeType", TGoodsDbType::Integer, "integer NULL", 11, TGoodsValueKind::ListCoded,
     TGoodsCodeMap::BarCodeFormat, 7, &TGoodsFieldValues::BarCodeType},
    {gfPrice, "Price", "Цена", 4, 6, "PLU_Price", "PLU_Price_Def", "Price", TGoodsDbType::Double,
     "Double NULL", 3, TGoodsValueKind::Decimal, TGoodsCodeMap::None, 0, &TGoodsFieldValues::Price},
    {gfWeightUnit, "WeightUnit", "Тип товара", 5, 7, "PLU_WeightUnit", "PLU_WeightUnit_Def", "WeightUnit",
     TGoodsDbType::Double, "Double NULL", 12, TGoodsValueKind::ListCoded, TGoodsCodeMap::WeightUnit, 4,
     &TGoodsFieldValues::WeightUnit},
    {gfDep, "Dep", "Отдел", 6, 8, "PLU_Dep", "PLU_Dep_Def", "Dep", TGoodsDbType::Integer, "integer NULL", 4,
     TGoodsValueKind::Whole, TGoodsCodeMap::None, 0, &TGoodsFieldValues::Dep},
    {gfTare, "Tare", "Вес тары", 7, 9, "PLU_Tare", "PLU_Tare_Def", "Tare", TGoodsDbType::Double,
     "Double NULL", 5, TGoodsValueKind::Decimal, TGoodsCodeMap::None, 0, &TGoodsFieldValues::Tare},
    {gfIcePercent, "IcePercent", "Ледяная глазурь", 8, 10, "PLU_IcePercent", "PLU_IcePercent_Def",
     "IcePercent", TGoodsDbType::Double, "Double NULL", 6, TGoodsValueKind::Decimal, TGoodsCodeMap::None, 0,
     &TGoodsFieldValues::IcePercent},
    {gfShlefTime, "ShlefTime", "Срок годности", 9, 11, "PLU_ShlefTime", "PLU_ShlefTime_Def", "ShlefTime",
     TGoodsDbType::Integer, "integer NULL", 7, TGoodsValueKind::Whole, TGoodsCodeMap::None, 364,
     &TGoodsFieldValues::ShlefTime},
    {gfProductionDate, "ProductionDate", "Дата производства", 10, 12, "PLU_ProductionDate", nullptr,
     "ProductionDate", TGoodsDbType::Real, "REAL NULL", 8, TGoodsValueKind::Date, TGoodsCodeMap::None, 0,
     &TGoodsFieldValues::ProductionDate},
    {gfLabel, "Label", "Вид этикетки", 11, 13, "PLU_Label", "PLU_Label_Def", "Label", TGoodsDbType::Integer,
     "integer NULL", 13, TGoodsValueKind::ListCoded, TGoodsCodeMap::LabelFormat, 6,
     &TGoodsFieldValues::Label},
    {gfRebate, "Rebate", "Скидка (№ режима или процент)", 12, 14, "PLU_Rebate", "PLU_Rebate_Def", "Rebate",
     TGoodsDbType::Integer, "integer NULL", 15, TGoodsValueKind::ListCoded, TGoodsCodeMap::Rebate, 0,
     &TGoodsFieldValues::Rebate},
    {gfPackageType, "PackageType", "Тип упаковки", 13, 15, "PLU_PackageType", "PLU_PackageType_Def",
     "PackageType", TGoodsDbType::Integer, "integer NULL", 14, TGoodsValueKind::ListCoded,
     TGoodsCodeMap::PackageType, 0, &TGoodsFieldValues::PackageType},
    {gfPackageWeight, "PackageWeight", "Вес упаковки", 14, 16, "PLU_PackageWeight", "PLU_PackageWeight_Def",
     "PackageWeight", TGoodsDbType::Double, "Double NULL", 9, TGoodsValueKind::Decimal, TGoodsCodeMap::None,
     0, &TGoodsFieldValues::PackageWeight},
    {gfTolerance, "Tolerance", "Отклонение веса упаковки", 15, 17, "PLU_Tolerance", "PLU_Tolerance_Def",
     "Tolerance", TGoodsDbType::Integer, "integer NULL", 10, TGoodsValueKind::Whole, TGoodsCodeMap::None, 5,
     &TGoodsFieldValues::Tolerance},
    {gfMessage, "Message", "Сообщение", -1, -1, "PLU_Message", "PLU_Message_Def", nullptr,
     TGoodsDbType::Integer, nullptr, -1, TGoodsValueKind::MessageNo, TGoodsCodeMap::None, 0,
     &TGoodsFieldValues::Message},
}};

// The fields of a goods file line before its message lines.
inline constexpr int kGoodsFileValueFields = [] {
    int count = 0;
    for (const TGoodsFieldRow& row : kGoodsFields) count += row.FilePosition >= 0 ? 1 : 0;
    return count;
}();

constexpr const TGoodsFieldRow& GoodsField(TGoodsFieldId id) {
    return kGoodsFields[static_cast<size_t>(id)];
}

// The fields with a goods database column, in the goods table's order.
inline constexpr int kGoodsDbFields = [] {
    int count = 0;
    for (const TGoodsFieldRow& row : kGoodsFields) count += row.DbColumn != nullptr ? 1 : 0;
    return count;
}();
constexpr std::array<TGoodsFieldId, kGoodsDbFields> GoodsDbOrder() {
    std::array<TGoodsFieldId, kGoodsDbFields> order{};
    for (const TGoodsFieldRow& row : kGoodsFields)
        if (row.DbPlace >= 0) order[static_cast<size_t>(row.DbPlace)] = row.Id;
    return order;
}

// Each row is where its id says, and the positions are those of the goods file's layout.
constexpr bool GoodsFieldTableInOrder() {
    for (size_t i = 0; i < kGoodsFields.size(); ++i) {
        const TGoodsFieldRow& row = kGoodsFields[i];
        if (row.Id != static_cast<TGoodsFieldId>(i)) return false;
        // The fields with a place in the file come first, at their own row.
        if (row.FilePosition >= 0 && row.FilePosition != static_cast<int>(i)) return false;
        if (row.FilePosition < 0 && static_cast<int>(i) < kGoodsFileValueFields) return false;
        if ((row.Kind == TGoodsValueKind::ListCoded) != (row.Codes != TGoodsCodeMap::None)) return false;
        if ((row.DbPlace >= 0) != (row.DbColumn != nullptr)) return false;
    }
    // Every place of the goods table taken once.
    std::array<int, kGoodsDbFields> taken{};
    for (const TGoodsFieldRow& row : kGoodsFields)
        if (row.DbPlace >= 0 &&
            (row.DbPlace >= kGoodsDbFields || taken[static_cast<size_t>(row.DbPlace)]++ != 0))
            return false;
    return true;
}
static_assert(GoodsFieldTableInOrder(), "goods field rows out of order");
