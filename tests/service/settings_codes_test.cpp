// The item-to-code maps and the user bar code packing that the editor and the
// daemon's settings job share.

#include <gtest/gtest.h>

#include "common/name_tables.h"
#include "common/settings_codes.h"

namespace {

TEST(SettingsCodes, ItemsAndCodesMapBothWays) {
    struct Row {
        int (*toCode)(int);
        int (*toItem)(int);
        std::vector<std::pair<int, int>> itemCode;  // item, code it sends
        std::vector<std::pair<int, int>> codeItem;  // code, item it shows
    };
    const Row rows[] = {
        {SettingsCode::Rounding,
         SettingsItem::Rounding,
         {{-1, 4}, {0, 1}, {1, 6}, {6, 11}, {7, 4}, {-5, 4}},
         {{0, -1}, {1, 0}, {2, -1}, {4, -1}, {5, 0}, {6, 1}, {11, 6}, {12, -1}}},
        {SettingsCode::TotalPricePrecision,
         SettingsItem::TotalPricePrecision,
         {{-1, 0}, {0, 1}, {1, 2}, {2, 3}, {3, 0}},
         {{0, -1}, {1, 0}, {2, 1}, {3, 2}, {4, -1}}},
        {SettingsCode::BarCodeType,
         SettingsItem::BarCodeType,
         {{-1, 0}, {0, 0}, {7, 7}, {38, 38}, {39, 50}, {42, 99}, {43, 0}},
         {{0, 0}, {20, 20}, {50, 39}, {52, 41}, {99, 42}, {45, 0}}},
    };
    for (const Row& row : rows) {
        for (auto [item, code] : row.itemCode) EXPECT_EQ(row.toCode(item), code) << "item " << item;
        for (auto [code, item] : row.codeItem) EXPECT_EQ(row.toItem(code), item) << "code " << code;
    }
    // Every row of the format table sends the code its text starts with.
    for (int row = 0; row + 1 < static_cast<int>(BarCodeFormatNames().size()); ++row)
        EXPECT_EQ(SettingsCode::BarCodeType(row), std::stoi(BarCodeFormatNames()[row][0].substr(0, 2)));
    EXPECT_EQ(BarCodeFormatCode("7"), 0);
    EXPECT_EQ(BarCodeFormatCode("x7 - "), 0);
    EXPECT_EQ(BarCodeFormatCode("07 - EAN13, DD(2) IIIII(5) X QQ.QQQ(5) C"), 7);
}

TEST(SettingsCodes, OnlyWholeFieldsArePackedAndTheyPackTight) {
    struct Case {
        TUserBarCodeFields fields;
        const char* bytes;
        int digits;
    };
    auto hex = [](const TPackedUserBarCode& p) {
        std::string s;
        char buf[3];
        for (uint8_t b : p.Bytes) snprintf(buf, sizeof buf, "%02X", b), s += buf;
        return s;
    };
    const Case cases[] = {
        {{}, "000000000000", 0},
        // Weight, 5 digits, 3 decimals; prefix digit 0 (item 10) counts 2.
        {{{{1, 5, 2}, {6, 10, -1}}}, "358A00000000", 7},
        // A gap, a length above the maximum, a type out of range, a zero length.
        {{{{0, 5, -1}, {-1, 3, -1}, {2, 3, -1}, {11, 1, -1}, {4, 0, -1}, {10, 1, -1}}}, "05C100000000", 6},
        // A weight without a decimals item takes three.
        {{{{1, 4, -1}}}, "340000000000", 4},
        // Store code 10 + PLU number 6 + CRC 1 + department 2.
        {{{{3, 10, -1}, {8, 6, -1}, {7, 1, -1}, {2, 2, -1}}}, "5AA691420000", 19},
    };
    for (const Case& c : cases) {
        TPackedUserBarCode packed = PackUserBarCode(c.fields);
        EXPECT_EQ(hex(packed), c.bytes);
        EXPECT_EQ(packed.Digits, c.digits) << c.bytes;
    }
    EXPECT_EQ(PackUserBarCode({{{0, 5, -1}, {-1, 3, -1}, {2, 2, -1}}}).Fields[1], 2);
}

}  // namespace
