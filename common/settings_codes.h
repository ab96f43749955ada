#pragma once
// The scale parameters whose list item is not the driver's code, and the user
// bar code's packing. The editor's lists and the per-scale settings file keep
// item indexes; the editor's send and read and the daemon's settings job turn
// them into the scale's codes here, so both sides give the scale the same code
// for the same item.

#include <array>
#include <cstdint>
#include <string>

// Item index (0-based, -1: none chosen) to the driver's code.
namespace SettingsCode {
// The code of row item of BarCodeFormatNames ("50 - EAN8 ..." gives 50); 0 for no row.
int BarCodeType(int item);
// "N.N0", "N.NN", "N.N": 1, 2, 3; 0 for no item.
int TotalPricePrecision(int item);
// Item 0 gives 1, items 1 to 6 give 6 to 11 ("No rounding"); no item gives 4.
int Rounding(int item);
// The label alignment's items "-8" to "+8" are codes 1 to 17.
int PaperAlign(int item);
}  // namespace SettingsCode

// The driver's code to the item index (-1: no item).
namespace SettingsItem {
// The first row of BarCodeFormatNames with that code; 0 when none has it.
int BarCodeType(int code);
// 1 to 3 give 0 to 2; any other code no item.
int TotalPricePrecision(int code);
// 1 gives item 0, 5 to 11 give 0 to 6; any other code no item.
int Rounding(int code);
}  // namespace SettingsItem

// The structure code at the start of a bar code format text ("07 - EAN13 ..."
// gives 7): its first two characters as a number, 0 when the text is shorter
// or they are not one.
int BarCodeFormatCode(const std::string& text);

// One field of the user bar code, as the composer's three lists hold it.
struct TUserBarCodeField {
    int Type = -1;      // item of UserBarCodePartNames, -1: no field
    int Length = -1;    // item of the length list: the length (for the prefix, the digit 1..9, 10 for 0)
    int Decimals = -1;  // weight only: item k is k + 1 decimals
};
using TUserBarCodeFields = std::array<TUserBarCodeField, 6>;

inline constexpr int kUserBarCodeMaxDigits = 18;
inline constexpr int kUserBarCodePrefixType = 6;
inline constexpr int kUserBarCodeWeightType = 1;

// The longest length the list of a field type offers (the prefix: 10 digit
// items); 0 for a type outside 0..10.
int UserBarCodeMaxLength(int type);

struct TPackedUserBarCode {
    std::array<uint8_t, 6> Bytes{};  // counted fields in order, the rest 0
    std::array<int, 6> Fields{};     // field number (0..5) of each counted field
    int Count = 0;                   // counted fields
    int Digits = 0;                  // digits of the whole bar code (a prefix is 2)
};

// A field counts only when its type is 0 to 10 and its length 1 to that type's
// maximum; counted fields fill consecutive bytes, so a gap packs tight. Byte:
// weight = (decimals + 1) * 16 + length (a weight without a decimals item
// takes 3, the composer's choice for a new weight field); any other type =
// its code * 16 + length item.
TPackedUserBarCode PackUserBarCode(const TUserBarCodeFields& fields);

// The six bytes the scale gets, each field's at its own place (as PackUserBarCode makes
// it); a field that does not count leaves its place 0 between the others. A settings file
// keeps the fields by place, empty ones too, so a file written from what a scale held
// sends back the same bytes, whoever sends it.
std::array<uint8_t, 6> PlacedUserBarCode(const TUserBarCodeFields& fields);
