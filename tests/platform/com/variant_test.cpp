/*
 * Tests the conversions of the Variant value type: text to numbers with a point or a comma, reals
 * rounded half to even, raw boolean values kept through conversion, and text to and from dates. It
 * also covers equality by type and value, C strings taken as UTF-8 text, and dates too far out to
 * print. A failed conversion shows up either as a thrown VariantError carrying DISP_E_TYPEMISMATCH
 * or as that code returned by ChangeType.
 */
#include "platform/com/variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <iterator>
#include <type_traits>

#include "platform/text/text.h"

using com::Variant;
using com::VarType;

namespace {

TEST(Variant, TextToNumberAcceptsPointAndComma) {
    struct Case {
        const char16_t* text;
        double real;
        int32_t integer;
    };
    // The integer column shows rounding half to even after parsing: "1.5" gives 2, "2,5" gives 2,
    // "-3.5" gives -4 and "0,125" gives 0.
    const Case cases[] = {
        {u"12", 12.0, 12},
        {u" 12 ", 12.0, 12},
        {u"1.5", 1.5, 2},
        {u"1,5", 1.5, 2},
        {u"2,5", 2.5, 2},
        {u"-3.5", -3.5, -4},
        {u"+7", 7.0, 7},
        {u"0,125", 0.125, 0},
        {u"1e3", 1000.0, 1000},
        {u".5", 0.5, 0},
        {u"2147483647", 2147483647.0, 2147483647},
    };
    for (const Case& c : cases) {
        Variant v(c.text);
        EXPECT_DOUBLE_EQ(v.ToDouble(), c.real) << text::Utf16ToUtf8(c.text);
        EXPECT_EQ(v.ToInt(), c.integer) << text::Utf16ToUtf8(c.text);
    }
}

TEST(Variant, FailedConversionsAreTypeMismatches) {
    // "2147483648" is one past the largest int32, so ToInt refuses it instead of wrapping; a
    // second comma or point, or trailing letters, also fail.
    for (const char16_t* text :
         {u"", u"  ", u"abc", u"1.2.3", u"1,2,3", u"12abc", u"1e", u"--1", u"2147483648"}) {
        try {
            (void)Variant(text).ToInt();
            ADD_FAILURE() << "converted " << text::Utf16ToUtf8(text);
        } catch (const com::VariantError& e) {
            EXPECT_EQ(e.Code(), com::DISP_E_TYPEMISMATCH);
        }
    }
    Variant out;
    EXPECT_EQ(Variant(u"yes").ChangeType(VarType::Bool, out), com::DISP_E_TYPEMISMATCH);
    // 1e300 lies beyond float range, so changing it to R4 fails; 31.02.2020 names a day that
    // February does not have.
    EXPECT_EQ(Variant(1e300).ChangeType(VarType::R4, out), com::DISP_E_TYPEMISMATCH);
    EXPECT_EQ(Variant(u"31.02.2020").ChangeType(VarType::Date, out), com::DISP_E_TYPEMISMATCH);
}

TEST(Variant, RealsRoundHalfToEven) {
    const std::pair<double, int32_t> cases[] = {{0.5, 0},   {1.5, 2},    {2.5, 2},
                                                {-2.5, -2}, {2.4999, 2}, {2.6, 3}};
    // 0.5 gives 0 and 2.5 gives 2 because both round to the even neighbour, while 1.5 gives 2 and
    // -2.5 gives -2.
    for (auto [real, expected] : cases) EXPECT_EQ(Variant(real).ToInt(), expected) << real;
    EXPECT_EQ(Variant(2.5f).ToInt(), 2);
}

TEST(Variant, BooleanKeepsItsRawValue) {
    // FromRawBool keeps 1 as it is stored, while Variant(true) stores -1; ToInt returns whichever
    // value is stored.
    Variant driverTrue = Variant::FromRawBool(1);
    EXPECT_EQ(driverTrue.Type(), VarType::Bool);
    EXPECT_EQ(driverTrue.ToInt(), 1);
    EXPECT_EQ(driverTrue.RawBool(), 1);
    EXPECT_TRUE(driverTrue.ToBool());
    Variant clientTrue(true);
    EXPECT_EQ(clientTrue.ToInt(), -1);
    EXPECT_EQ(Variant(false).ToInt(), 0);
    // Converting a boolean to a boolean must not normalise it.
    Variant same;
    ASSERT_EQ(driverTrue.ChangeType(VarType::Bool, same), com::S_OK);
    EXPECT_EQ(same.RawBool(), 1);
    // A nonzero integer changed to Bool becomes VARIANT_TRUE, not its own value 5.
    Variant fromInt;
    ASSERT_EQ(Variant(5).ChangeType(VarType::Bool, fromInt), com::S_OK);
    EXPECT_EQ(fromInt.RawBool(), com::VARIANT_TRUE);
}

TEST(Variant, TextToBoolean) {
    // Text reads as a boolean word in any case with blanks around it, or as a number where zero
    // means false, "0,0" included.
    const std::pair<const char16_t*, bool> cases[] = {{u"True", true}, {u"false", false}, {u" TRUE ", true},
                                                      {u"0", false},   {u"1", true},      {u"-1", true},
                                                      {u"0,0", false}};
    for (auto [textValue, expected] : cases) EXPECT_EQ(Variant(textValue).ToBool(), expected);
}

TEST(Variant, ToText) {
    // Date text is day.month.year, with the time added only when it is not midnight; 0.75 has no
    // day part and prints only 18:00:00, and reals print with a point.
    const std::pair<Variant, const char16_t*> cases[] = {
        {Variant(), u""},
        {Variant(-42), u"-42"},
        {Variant(1.25), u"1.25"},
        {Variant(0.1f), u"0.1"},
        {Variant::FromRawBool(1), u"True"},
        {Variant(false), u"False"},
        {Variant::FromDate(text::EncodeDate(2013, 3, 12)), u"12.03.2013"},
        {Variant::FromDate(text::EncodeDateTime(2013, 3, 12, 14, 3, 59, 0)), u"12.03.2013 14:03:59"},
        {Variant::FromDate(0.75), u"18:00:00"},
        {Variant(u"Весы"), u"Весы"},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(value.ToText(), expected);
    EXPECT_EQ(Variant(u"Весы").ToUtf8(), "Весы");
    EXPECT_EQ(Variant::FromUtf8("Весы").ToText(), u"Весы");
}

TEST(Variant, TextToDate) {
    EXPECT_DOUBLE_EQ(Variant(u"12.03.2013").ToDate(), text::EncodeDate(2013, 3, 12));
    EXPECT_NEAR(Variant(u"12.03.2013 14:03:59").ToDate(), text::EncodeDateTime(2013, 3, 12, 14, 3, 59, 0),
                1e-9);
    // A time alone reads as a fraction of day zero: 06:00 is 0.25.
    EXPECT_NEAR(Variant(u"06:00").ToDate(), 0.25, 1e-12);
    // A bare number, even one with a comma, is taken as a day count.
    EXPECT_DOUBLE_EQ(Variant(u"41345,5").ToDate(), 41345.5);
    // A date before 1899-12-30 keeps its time counting forwards from midnight.
    EXPECT_NEAR(Variant(u"29.12.1899 06:00").ToDate(), -1.25, 1e-12);
    // Through text and back is the same moment.
    double moment = text::EncodeDateTime(2020, 2, 29, 23, 59, 58, 0);
    // The leap day with the time 23:59:58 survives the trip through text, which holds whole
    // seconds.
    EXPECT_NEAR(Variant(Variant::FromDate(moment).ToText()).ToDate(), moment, 1e-9);
}

TEST(Variant, EqualityComparesTypeAndValue) {
    EXPECT_EQ(Variant(1), Variant(1));
    // The same value under another type is unequal: int 1 against double 1.0, raw boolean 1
    // against true's -1, and double 2.0 against date 2.0.
    EXPECT_FALSE(Variant(1) == Variant(1.0));
    EXPECT_FALSE(Variant::FromRawBool(1) == Variant(true));
    EXPECT_FALSE(Variant(2.0) == Variant::FromDate(2.0));
    EXPECT_EQ(Variant(u"a"), Variant(std::u16string(u"a")));
}

TEST(Variant, CStringsAreUtf8TextNeverBooleans) {
    const char* argument = "192.168.0.20";
    char mutableText[] = "\xD0\x92\xD0\xB5\xD1\x81";  // "Вес" in UTF-8
    // A const char*, a mutable char array and a u8 literal all become BStr text decoded from
    // UTF-8, not a bool from a pointer conversion.
    const Variant cases[] = {Variant(argument), Variant(mutableText), Variant(u8"Вес"), Variant("")};
    const std::u16string expected[] = {u"192.168.0.20", u"Вес", u"Вес", u""};
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].Type(), VarType::BStr) << i;
        EXPECT_EQ(cases[i].ToText(), expected[i]) << i;
    }
    EXPECT_EQ(Variant(static_cast<const char*>(nullptr)).ToText(), u"");
    // Any other pointer has no conversion at all, not even to a boolean.
    static_assert(!std::is_constructible_v<Variant, int*>);
    static_assert(!std::is_constructible_v<Variant, const void*>);
    static_assert(!std::is_constructible_v<Variant, std::nullptr_t>);
    static_assert(std::is_constructible_v<Variant, bool>);
}

TEST(Variant, ADateThatIsNoDayHasNoText) {
    // Each value lies outside the days that the text form can print: NaN, the infinities and huge
    // numbers, 2958466.0 one day past the last printable day, and -693595.0 before the first. For
    // each, ToText throws and ChangeType to BStr returns the mismatch code.
    const double noDays[] = {std::nan(""), INFINITY, -INFINITY, 1e300, -1e300, 1e11, -1e11, 2958466.0, -693595.0};
    for (double value : noDays) {
        SCOPED_TRACE(value);
        try {
            (void)Variant::FromDate(value).ToText();
            ADD_FAILURE() << "converted";
        } catch (const com::VariantError& e) {
            EXPECT_EQ(e.Code(), com::DISP_E_TYPEMISMATCH);
        }
        Variant out;
        EXPECT_EQ(Variant::FromDate(value).ChangeType(VarType::BStr, out), com::DISP_E_TYPEMISMATCH);
    }
    // The text "1e300" reads as a number of days, and that date has no text either.
    EXPECT_THROW((void)Variant::FromDate(Variant(u"1e300").ToDate()).ToText(), com::VariantError);
    // These are the edges that still print: noon of 31.12.9999 and midnight of 01.01.0001.
    EXPECT_EQ(Variant::FromDate(2958465.5).ToText(), u"31.12.9999 12:00:00");
    EXPECT_EQ(Variant::FromDate(-693593.0).ToText(), u"01.01.0001");
}

}  // namespace
