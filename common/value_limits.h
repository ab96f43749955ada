#pragma once
// What every value the driver writes to a scale can carry: one table for the goods
// record, names and message texts, hot keys, rebate schedules and the settings block.
// The driver refuses a write holding a value outside it before anything is sent or
// erased; the loading daemon drops a file line (or a settings file) holding one while
// it reads; the control centre's editor checks the values it holds against it. A value
// that fits reaches the scale and reads back exactly as it was set; a value that does
// not is refused, never cut, rounded, masked or wrapped into another one.
// Plain C++, no Qt: the editor calls it with the numbers and texts its fields hold.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A number field: the values from Min to Max, with at most Decimals digits after the
// point (prices in money keep 2, weights in kilograms 3, whole numbers 0).
struct TValueLimit {
    const char* Name;  // as the driver's members and the goods files name the value
    double Min;
    double Max;
    int Decimals = 0;
};

// A text field: at most MaxLength Windows-1251 bytes, each with a character of its own.
struct TTextLimit {
    const char* Name;
    int MaxLength;
};

namespace limits {

// ---- The goods record ---------------------------------------------------------------
inline constexpr TValueLimit GoodsNumber{"Number", 0, 999999};         // 6 packed digits
inline constexpr TValueLimit GoodsAddCode{"AddCode", 0, 2147483647};   // 10 packed digits, 32-bit reader
inline constexpr TValueLimit GoodsDep{"Dep", 0, 99};                   // 2 packed digits
inline constexpr TValueLimit GoodsPrice{"Price", 0, 999999.99, 2};     // 8 packed digits of hundredths
inline constexpr TValueLimit GoodsBarCodeType{"BarCodeType", 0, 255};  // one byte
inline constexpr TValueLimit GoodsWeightUnit{"WeightUnit", 0, 15};     // half a byte
inline constexpr TValueLimit GoodsLabel{"Label", 0, 7};                // one bit of a byte
// A percentage, or minus the number of a rebate schedule mode in seven bits. 100 % would
// travel as the byte of "no rebate" and read back as 0 %.
inline constexpr TValueLimit GoodsRebate{"Rebate", -127, 99};
// Sign and 15 bits of days: 40000 would read back as -7232.
inline constexpr TValueLimit GoodsShelfTime{"ShlefTime", -32767, 32767};
inline constexpr TValueLimit GoodsMessage{"Message", 0, 10999};  // 0: no message
// Weights in kilograms, 6 packed digits of grams; 0 means "none". Packed digits have no
// sign: a negative weight would reach the scale as 0.
inline constexpr TValueLimit GoodsPackageWeight{"PackageWeight", 0, 999.999, 3};
inline constexpr TValueLimit GoodsTare{"Tare", 0, 999.999, 3};
// On scales that keep production dates the top bit of the package weight's first byte
// marks a date: 800 kg (first digit 8) and more would read back as a date.
inline constexpr TValueLimit GoodsDatedPackageWeight{"PackageWeight", 0, 799.999, 3};
// On scales whose record packs the tare with the ice percentage: 14 bits of grams and
// 10 bits of tenths of a percent.
inline constexpr TValueLimit GoodsPackedTare{"Tare", 0, 16.383, 3};
inline constexpr TValueLimit GoodsIcePercent{"IcePercent", 0, 102.3, 1};
inline constexpr TValueLimit GoodsPackageType{"PackageType", 0, 3};  // two bits
inline constexpr TValueLimit GoodsTolerance{"Tolerance", 0, 63};     // six bits
// On scales that keep a production date, an item without a package weight carries its
// date as the whole hours since 2000-01-01 00:00 (OLE date 36526) in 23 bits: the hour is
// what the scale keeps of it, and a date outside them would go as no date at all.
inline constexpr double kFirstProductionDate = 36526;
inline constexpr int32_t kProductionDateHours = 0x7FFFFF;
// The date takes the bytes of the package weight, type and tolerance: a dated record
// keeps none of them, and reads back with package weight 0, type 0 and this tolerance.
inline constexpr int kDatedRecordTolerance = 5;
// The longest name any scale keeps: a name block holds 8 header bytes, the text and CR LF.
inline constexpr TTextLimit GoodsName{"Name", 246};

}  // namespace limits

// A number as the refusals show it (15 significant digits at most, a point), and a date
// (an OLE date) as a calendar date and time where it is one.
std::string ShownNumber(double value);
std::string ShownDate(double date);

// A production date (an OLE date; 0 for none) that the record cannot carry, named; nothing
// when it fits or is none.
std::optional<std::string> ProductionDateDoesNotFit(double date);
// A production date with minutes or seconds, named: the record keeps whole hours, so such a
// date would reach the scale cut to its hour. Nothing when it is whole hours or none.
std::optional<std::string> ProductionDateHasMinutes(double date);

namespace limits {

// ---- Messages -----------------------------------------------------------------------
// The message memory numbers its messages 1..10999; a scale holds as many as its own count.
inline constexpr TValueLimit MessageNumber{"MessageNo", 1, 10999};
// The most text bytes one message may have: its 16 lines without separators.
inline constexpr TTextLimit MessageText{"Message text", 1001};
// A label text fills lines 2 to 16 of its message, one line of text each.
inline constexpr int kLabelTextLines = 15;

// ---- Hot keys -----------------------------------------------------------------------
// The scale keeps keys 1 to 168 (two pages of 84); each holds a goods number.
inline constexpr TValueLimit HotKeyNumber{"HotKey", 1, 168};
inline constexpr TValueLimit HotKeyGoods{"HotKeyPLU", 0, 999999};

// ---- Rebate schedules ---------------------------------------------------------------
inline constexpr TValueLimit RebateMode{"Mode", 1, 10};
inline constexpr TValueLimit RebateSection{"Section", 1, 5};
inline constexpr TValueLimit RebateHour{"Hour", 0, 23};
// The time travels in ten-minute steps, and a schedule starts at the step its minute lies
// in (13:45 reads back as 13:40): the editor shows the times that way, so any minute of
// the hour is taken; 60 and beyond would move the time into another hour.
inline constexpr TValueLimit RebateMinute{"Min", 0, 59};
// 100 % would travel as the byte of "no rebate" and read back as 0 %.
inline constexpr TValueLimit RebatePercent{"Rebate", 0, 99};

// ---- The settings block -------------------------------------------------------------
// A number kept in one byte (the message-number setting, densities, formats, ...).
inline constexpr TValueLimit SettingsByte{"", 0, 255};
inline constexpr TValueLimit SettingsWord{"", 0, 65535};  // AD
inline constexpr TValueLimit SettingsAdjustedAD{"AdjustedAD", 129, 384};
inline constexpr TValueLimit SettingsPassword{"", 0, 9999};  // four packed digits
// The server's address (ServerIP) and the user bar code (UserBarCode) are texts with rules
// of their own: see SettingsTextDoesNotFit.

// ---- Weight-unit names, extra messages and the service message -----------------------
// The weight-unit packet gives each of the first nine names (50g ... 600g) 14 bytes and
// each of the other sixteen (the piece counts and the currency) 8.
inline constexpr int kLongWeightUnitNames = 9;
inline constexpr int kLongWeightUnitName = 14;
inline constexpr int kShortWeightUnitName = 8;
// The display text fills its page from byte 7 on.
inline constexpr TTextLimit ExtraMessageDisplay{"ExtraMessage_Display", 249};
// The print lines share one page: line 1 (at most 125 bytes, its length in the page's
// first byte), two separator bytes, then line 2 to the page's end, 247 bytes for both.
inline constexpr TTextLimit ExtraMessagePrintLine1{"ExtraMessage_PrintLine1", 125};
inline constexpr TTextLimit ExtraMessagePrintLine2{"ExtraMessage_PrintLine2", 247};
inline constexpr TTextLimit ExtraMessagePrintLines{"ExtraMessage_PrintLine1 and ExtraMessage_PrintLine2",
                                                   247};
inline constexpr TTextLimit ServiceMessage{"ServiceMessage", 8};

}  // namespace limits

// The 25 weight-unit names, in the order of the record's names and of the packet: the
// member that holds each (WeightUnit_50g ... WeightUnit_Currency), and its limit, named
// after that member.
inline constexpr size_t kWeightUnitNameCount = 25;
const char* WeightUnitMemberName(size_t index);
TTextLimit WeightUnitNameLimit(size_t index);

// The text that names a text of the settings block and its value when the block cannot
// carry it, nothing when it can (or when name is not one of them):
// - "ServerIP": a dotted IPv4 address whose first and last parts are not 0 (the block
//   keeps four bytes, and what is no such address would travel as 0.0.0.0); "0.0.0.0" and
//   an empty text, which are that "no address", fit too;
// - "UserBarCode": a hexadecimal number of at most 12 significant digits (six bytes; more
//   would lose the leading ones, a text that is no number would travel as 0); an empty
//   text is 0.
std::optional<std::string> SettingsTextDoesNotFit(std::string_view name, std::string_view text);

// The limit of a number or password of the settings block by its name as the members
// spell it after "Settings_" ("Message", "AD", "SystemPassword"), named after it; nothing
// for a flag, a unit switch, the address, the user bar code or an unknown name.
std::optional<TValueLimit> SettingsLimit(std::string_view name);

// The text that names field and value when value does not fit the field, nothing when it
// fits. A fraction finer than the field keeps does not fit (a price of 12.345 for a field
// of hundredths): it would reach the scale as another amount. 12.34, whose double is not
// exactly 12.34, fits, and so does 1e-16 (as 0): the value is taken by WholeUnits' rule, as
// the record's writer takes it.
std::optional<std::string> ValueDoesNotFit(const TValueLimit& field, double value);
bool ValueFits(const TValueLimit& field, double value);
// The plain case of that rule, decided where it is called: a value between the bounds whose
// product with the field's unit is a whole number below 10^15 fits. False says only that
// ValueDoesNotFit must decide. A goods write checks some fifteen values an item, so a call
// and an empty answer for each cost more than the check.
inline bool ValuePlainlyFits(const TValueLimit& field, double value) {
    constexpr double kUnits[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
    if (field.Decimals < 0 || field.Decimals > 6 || !(value >= field.Min && value <= field.Max)) return false;
    const double product = value * kUnits[field.Decimals];
    return product < 1e15 && product > -1e15 && static_cast<double>(static_cast<int64_t>(product)) == product;
}
// The same for a whole number held as an integer.
std::optional<std::string> ValueDoesNotFit(const TValueLimit& field, int64_t value);
// A decimal number written with a point or a comma, blanks around it allowed; nothing
// for a text that is no number.
std::optional<double> DecimalTextValue(std::string_view text);
// For a value held as text (an editor's field, a file's column): a decimal number with a
// point or a comma; a text that is no number does not fit either.
std::optional<std::string> TextValueDoesNotFit(const TValueLimit& field, std::string_view text);

// The text that names the field and the value (its start, in Windows-1251 like the value)
// when a Windows-1251 text is longer than the field or holds a byte with no character of
// its own (0x98, which is also what a character with no Windows-1251 form becomes on its
// way in: see kNoCp1251Form).
std::optional<std::string> TextDoesNotFit(const TTextLimit& field, std::string_view cp1251);
// For a text held as UTF-8 (the editor): the same rules, the length counted in the
// Windows-1251 bytes it becomes; the answer in UTF-8.
std::optional<std::string> Utf8TextDoesNotFit(const TTextLimit& field, std::string_view utf8);

// The one byte Windows-1251 leaves without a character. A text converted for a scale
// holds it in place of a character that has no Windows-1251 form, so that the write can
// refuse it instead of sending "?".
inline constexpr char kNoCp1251Form = static_cast<char>(0x98);
// The Windows-1251 form of a UTF-16 or UTF-8 text, with kNoCp1251Form for each character
// that has none (and for a malformed sequence).
std::string Utf16ToCp1251Marked(std::u16string_view utf16);
std::string Utf8ToCp1251Marked(std::string_view utf8);

// value x scale as a whole number when the value, taken to 15 significant digits but never
// finer than its 15th decimal, is a whole number of 1/scale: a value within floating-point
// noise of a step is that step (0.29 x 100 = 28.999999999999996 gives 29, 1e-16 and
// 0.1 + 0.2 - 0.3 give 0), one finer by more (9.075 x 100, 0.004 x 100) gives nothing;
// nothing too for a value that is not finite or whose product is 10^15 or more.
std::optional<int64_t> WholeUnits(double value, int scale);
