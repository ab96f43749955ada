/*
 * Maps between the list items that the editor and settings files keep and the codes the scale
 * driver uses, and packs the six user bar code fields into bytes. Bar code types come from the
 * two-digit code at the start of each row's English name in BarCodeFormatNames, so both directions
 * follow that table's rows.
 */
#include "common/settings_codes.h"

#include "common/name_tables.h"
#include "common/service_utils.h"

namespace {

// Rows of the bar code format table, without the end row.
int BarCodeFormatCount() {
    return static_cast<int>(BarCodeFormatNames().size()) - 1;
}

}  // namespace

namespace SettingsCode {

int BarCodeType(int item) {
    if (item < 0 || item >= BarCodeFormatCount()) return 0;
    return BarCodeFormatCode(BarCodeFormatNames()[item][kEnglishColumn]);
}

int TotalPricePrecision(int item) {
    // Items 0 to 2 map to 1 to 3; -1 (none) and larger items give 0.
    return item >= 0 && item <= 2 ? item + 1 : 0;
}

int Rounding(int item) {
    if (item == 0) return 1;
    if (item >= 1 && item <= 6) return item + 5;
    return 4;
}

int PaperAlign(int item) {
    return item + 1;
}

}  // namespace SettingsCode

namespace SettingsItem {

int BarCodeType(int code) {
    for (int row = 0; row < BarCodeFormatCount(); ++row)
        if (BarCodeFormatCode(BarCodeFormatNames()[row][kEnglishColumn]) == code) return row;
    return 0;
}

int TotalPricePrecision(int code) {
    return code >= 1 && code <= 3 ? code - 1 : -1;
}

int Rounding(int code) {
    if (code == 1) return 0;
    if (code >= 5 && code <= 11) return code - 5;
    return -1;
}

}  // namespace SettingsItem

int BarCodeFormatCode(const std::string& text) {
    if (text.size() < 2) return 0;
    char a = text[0], b = text[1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return 0;
    return (a - '0') * 10 + (b - '0');
}

int UserBarCodeMaxLength(int type) {
    static const int maxima[] = {5, 5, 2, 10, 6, 6, 10, 1, 6, 2, 1};
    return type >= 0 && type <= 10 ? maxima[type] : 0;
}

TPackedUserBarCode PackUserBarCode(const TUserBarCodeFields& fields) {
    TPackedUserBarCode packed;
    for (int i = 0; i < 6; ++i) {
        const TUserBarCodeField& f = fields[i];
        // A field with no type, no length, or a length beyond its type's list is skipped, and the
        // next counted field takes its byte.
        if (f.Type < 0 || f.Type > 10 || f.Length < 1 || f.Length > UserBarCodeMaxLength(f.Type)) continue;
        int high;
        if (f.Type == kUserBarCodeWeightType)
            high = (f.Decimals >= 0 && f.Decimals <= 2 ? f.Decimals : 2) + 1;
        else
            high = UserBarCodeFieldTypeFromItem(static_cast<uint32_t>(f.Type));
        packed.Bytes[packed.Count] = static_cast<uint8_t>(high * 16 + f.Length);
        packed.Fields[packed.Count] = i;
        // A prefix adds 2 digits whatever its length item.
        packed.Digits += f.Type == kUserBarCodePrefixType ? 2 : f.Length;
        ++packed.Count;
    }
    return packed;
}

std::array<uint8_t, 6> PlacedUserBarCode(const TUserBarCodeFields& fields) {
    std::array<uint8_t, 6> bytes{};
    for (size_t i = 0; i < fields.size(); ++i) {
        // Each field is packed alone so its byte keeps field i's place; a field that does not
        // count leaves 0 there.
        TUserBarCodeFields one;
        one[0] = fields[i];
        const TPackedUserBarCode packed = PackUserBarCode(one);
        bytes[i] = packed.Count == 1 ? packed.Bytes[0] : 0;
    }
    return bytes;
}
