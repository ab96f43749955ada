// The user bar code composer: the lists, what they show and the packed bytes.

#include <gtest/gtest.h>

#include "centre/editor/params/user_barcode.h"
#include "tests/centre/shell/centre_fakes.h"

using centre::ParamValues;
using centre::UserBarCodeComposer;

namespace {

// Tests the user bar code composer, which works on the same ParamValues the fixture's lists hold.
// Choose stands in for a pick in a list: it writes the item number into the values and then tells
// the composer which list changed. Each test then checks what the composer derives from the lists:
// the packed twelve-digit hex, each field's result text, the total length and the length banner.
// The last test goes the other way, reading a hex text from the scale into the lists.
class Composer : public testing::Test {
  protected:
    void SetUp() override { centretest::App(); }
    // Writes the item first and only then signals the change, so the composer sees the new number.
    void Choose(const std::string& list, int item) {
        values_.SetNumber(list, item);
        code_.ListChanged(list);
    }
    // Map a field number, 1 to 6, to the name of that field's type, length or decimals list.
    static std::string T(int i) { return UserBarCodeComposer::TypeList(i); }
    static std::string L(int i) { return UserBarCodeComposer::LengthList(i); }
    static std::string D(int i) { return UserBarCodeComposer::DecimalsList(i); }

    ParamValues values_;
    // Declared after values_, so it is built after values_; members are initialized in declaration
    // order.
    UserBarCodeComposer code_{values_};
};

TEST_F(Composer, AWeightTakesItsLongestLengthAndThreeDecimals) {
    Choose(T(1), 1);
    EXPECT_TRUE(code_.DecimalsShown(1));
    EXPECT_EQ(values_.Number(D(1)), 2);  // "3"
    EXPECT_EQ(values_.Number(L(1)), 5);
    EXPECT_EQ(code_.LengthItems(1), (QStringList{"No field", "1", "2", "3", "4", "5"}));
    EXPECT_EQ(code_.Hex(), "350000000000");
    EXPECT_EQ(code_.Result(1), "Weight (5)");
    EXPECT_EQ(code_.Total(), 5);
    EXPECT_EQ(code_.LengthHtml(),
              "<FONT color=\"#0000FF\"><P align=\"center\"><B>Barcode length: 5</B></P></FONT>");
    EXPECT_EQ(values_.Text("strBarCodeResF1"), "Weight (5)");
    // Only the decimals item changed, so only the first digit moves, from 3 to 1. The length digit
    // 5 stays.
    Choose(D(1), 0);
    EXPECT_EQ(code_.Hex(), "150000000000");
}

TEST_F(Composer, APrefixIsADigitAndCountsTwo) {
    Choose(T(1), 6);
    EXPECT_EQ(values_.Number(L(1)), 10);
    EXPECT_EQ(code_.LengthItems(1).last(), "0");
    EXPECT_EQ(code_.LengthLabel(1), "2");
    EXPECT_EQ(code_.LengthLabel(2), "Length");
    EXPECT_EQ(code_.Hex(), "8A0000000000");
    EXPECT_EQ(code_.Result(1), "Prefix (2)");
    EXPECT_EQ(code_.Total(), 2);
    EXPECT_FALSE(code_.DecimalsShown(1));
}

TEST_F(Composer, AGapPacksTightAndNineteenDigitsWarn) {
    Choose(T(1), 0);  // quantity 5
    Choose(T(3), 2);  // department 2
    // Field 2 stays empty, yet the department takes the second byte: the fields pack without a
    // gap.
    EXPECT_EQ(code_.Hex(), "054200000000");
    EXPECT_EQ(code_.Result(2), "Department (2)");
    EXPECT_EQ(values_.Text("strBarCodeResF3"), "");

    // Store code 10 + PLU number 6 + CRC 1 + department 2.
    Choose(T(1), 3);
    Choose(T(2), 8);
    Choose(T(4), 7);
    EXPECT_EQ(code_.Total(), 19);
    EXPECT_TRUE(code_.TooLong());
    EXPECT_EQ(code_.Hex(), "5AA642910000");
    // Length item 5 for field 2 takes the total from 19 to 18, which is no longer too long. Item 6
    // makes it too long again.
    Choose(L(2), 5);
    EXPECT_EQ(code_.Total(), 18);
    EXPECT_FALSE(code_.TooLong());
    Choose(L(2), 6);
    ASSERT_TRUE(code_.TooLong());

    // Reset unsets every type list (-1) and empties every result.
    code_.Reset();
    EXPECT_FALSE(code_.TooLong());
    EXPECT_EQ(code_.Total(), 0);
    EXPECT_EQ(code_.Hex(), "000000000000");
    EXPECT_EQ(code_.LengthHtml(),
              "<FONT color=\"#0000FF\"><P align=\"center\"><B>Barcode length: 0</B></P></FONT>");
    for (int i = 1; i <= 6; ++i) {
        EXPECT_EQ(values_.Number(T(i)), -1);
        EXPECT_EQ(code_.Result(i), "");
    }
}

TEST_F(Composer, ATextFromTheScaleShowsWhatTheListsCanAndKeepsItsBytes) {
    struct Case {
        const char* text;
        const char* hex;
        int type, length, decimals;
        const char* result;
    };
    const Case cases[] = {
        {"350000000000", "350000000000", 1, 5, 2, "Weight (5)"},
        {"150000000000", "150000000000", 1, 5, 0, "Weight (5)"},
        {"D30000000000", "D30000000000", 0, 3, 0, "Quantity (3)"},
        {"8A0000000000", "8A0000000000", 6, 10, 0, "Prefix (2)"},
        {"42", "000000000042", -1, -1, -1, "Department (2)"},  // leading zeros: field 6, shown first
        {"", "000000000000", -1, -1, -1, ""},
        {"35XX00000000", "000000000000", -1, -1, -1, ""},
        {"1234567890ABCDEF0", "000000000000", -1, -1, -1, ""},
        {"47000000000000", "000000000000", -1, -1, -1, ""},  // the last twelve digits
        // Department with length 9: past its list, so no field, the byte as read.
        {"490000000000", "490000000000", 2, -1, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        code_.FromHex(c.text);
        EXPECT_EQ(code_.Hex(), c.hex);
        EXPECT_EQ(values_.Number(T(1)), c.type);
        // Length and decimals are only checked when the text gave field 1 a type.
        if (c.type >= 0) {
            EXPECT_EQ(values_.Number(L(1)), c.length);
            EXPECT_EQ(values_.Number(D(1)), c.decimals);
        }
        EXPECT_EQ(code_.Result(1), c.result);
    }
    // A field read from the scale counts once the user touches the lists.
    code_.FromHex("000000000042");
    EXPECT_EQ(values_.Number(T(6)), 2);
    EXPECT_EQ(code_.Result(1), "Department (2)");
    // A field is chosen in field 1, and the department that was read moves in behind it.
    Choose(T(1), 1);
    EXPECT_EQ(code_.Hex(), "354200000000");
}

}  // namespace
