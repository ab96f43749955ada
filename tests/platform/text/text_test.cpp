/*
 * Checks the text module: conversions between UTF-8, UTF-16 and the single-byte code pages 1251
 * and 866, trimming, integer parsing and zero-padded formatting, ASCII case changes, and OLE-style
 * date serials. In those serials day 0 is 1899-12-30 and the fraction is the time of day.
 * Table-driven cases run each input through both directions, so every encoder is checked against
 * its decoder as well as against fixed expectations. The date tests compare the encoder and
 * decoder with a calendar walked independently here, and they swap the clock through
 * SetNowForTests.
 */
#include "platform/text/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Builds a string from byte values so that tables can name non-ASCII bytes without depending on
// the source file's encoding.
std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

// Every byte value except zero, 255 characters in all.
std::string AllBytes() {
    std::string out;
    for (int b = 1; b < 256; ++b) out += static_cast<char>(b);
    return out;
}

TEST(CodePages, EveryByteRoundTripsThroughUnicode) {
    const std::string all = AllBytes();
    // Each code page must come back byte for byte after a trip through either UTF-8 or UTF-16.
    EXPECT_EQ(text::Utf8ToCp1251(text::Cp1251ToUtf8(all)), all);
    EXPECT_EQ(text::Utf16ToCp1251(text::Cp1251ToUtf16(all)), all);
    EXPECT_EQ(text::Utf8ToCp866(text::Cp866ToUtf8(all)), all);
    EXPECT_EQ(text::Utf16ToCp866(text::Cp866ToUtf16(all)), all);
    // No two bytes may share a character, or the round trip above would have folded them.
    EXPECT_EQ(text::Cp1251ToUtf16(all).size(), all.size());
    // Going through UTF-16 first must give the same UTF-8 as the direct conversion.
    EXPECT_EQ(text::Utf16ToUtf8(text::Cp1251ToUtf16(all)), text::Cp1251ToUtf8(all));
}

TEST(CodePages, RussianTextGivesTheExpectedBytes) {
    struct Case {
        const char* utf8;
        std::string cp1251;
        std::string cp866;
    } cases[] = {
        {"Привет", Bytes({0xCF, 0xF0, 0xE8, 0xE2, 0xE5, 0xF2}), Bytes({0x8F, 0xE0, 0xA8, 0xA2, 0xA5, 0xE2})},
        {"ЁёЯя", Bytes({0xA8, 0xB8, 0xDF, 0xFF}), Bytes({0xF0, 0xF1, 0x9F, 0xEF})},
        {"№ 5", Bytes({0xB9, ' ', '5'}), Bytes({0xFC, ' ', '5'})},
        {"Время запуска:  ",
         Bytes({0xC2, 0xF0, 0xE5, 0xEC, 0xFF, ' ', 0xE7, 0xE0, 0xEF, 0xF3, 0xF1, 0xEA, 0xE0, ':', ' ', ' '}),
         Bytes({0x82, 0xE0, 0xA5, 0xAC, 0xEF, ' ', 0xA7, 0xA0, 0xAF, 0xE3, 0xE1, 0xAA, 0xA0, ':', ' ', ' '})},
    };
    // Each case is checked in every direction, including direct 866 to 1251 and back, and through
    // UTF-16.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(text::Utf8ToCp1251(c.utf8), c.cp1251);
        EXPECT_EQ(text::Cp1251ToUtf8(c.cp1251), c.utf8);
        EXPECT_EQ(text::Utf8ToCp866(c.utf8), c.cp866);
        EXPECT_EQ(text::Cp866ToUtf8(c.cp866), c.utf8);
        EXPECT_EQ(text::Cp866ToCp1251(c.cp866), c.cp1251);
        EXPECT_EQ(text::Cp1251ToCp866(c.cp1251), c.cp866);
        EXPECT_EQ(text::Utf16ToCp1251(text::Utf8ToUtf16(c.utf8)), c.cp1251);
    }
}

TEST(CodePages, WhatATargetCannotHoldBecomesAQuestionMark) {
    // Each character without a 1251 form gives one question mark, whatever its UTF-8 length.
    EXPECT_EQ(text::Utf8ToCp1251("a日本b"), "a??b");
    EXPECT_EQ(text::Utf8ToCp1251("x😀y"), "x?y");  // one mark per character, not per byte
    EXPECT_EQ(text::Utf8ToCp866("€"), "?");
    EXPECT_EQ(text::Cp866ToCp1251(Bytes({0xC9, 0xCD, 0xBB})), "???");  // box drawing has no 1251 form
    EXPECT_EQ(text::Cp1251ToCp866(Bytes({0x88})), "?");                // euro sign
    // The first character has a 1251 form and the second does not.
    EXPECT_EQ(text::Utf16ToCp1251(u"\u0416\u4E00"), Bytes({0xC6, '?'}));
}

TEST(CodePages, MalformedInputIsReplacedNotDropped) {
    struct Case {
        std::string utf8;
        std::string cp1251;
        std::u16string utf16;
    } cases[] = {
        {"\xC0\xAF", "??", u"\uFFFD\uFFFD"},                        // overlong '/'
        {"a\xD0", "a?", u"a\uFFFD"},                                // cut short at the end
        {"\x80z", "?z", u"\uFFFDz"},                                // stray continuation byte
        {"\xED\xA0\x80", "???", u"\uFFFD\uFFFD\uFFFD"},             // encoded surrogate
        {"\xD0\x41", "?A", u"\uFFFDA"},                             // lead byte without its continuation
        {"\xF4\x90\x80\x80", "????", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
    };
    // Bad input is replaced one byte at a time. The overlong pair gives two marks and the four
    // bytes beyond the range give four, with '?' in 1251 and U+FFFD in UTF-16.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cp1251);
        EXPECT_EQ(text::Utf8ToCp1251(c.utf8), c.cp1251);
        EXPECT_EQ(text::Utf8ToUtf16(c.utf8), c.utf16);
    }
    // A lone high surrogate becomes the three UTF-8 bytes of U+FFFD.
    EXPECT_EQ(text::Utf16ToUtf8(std::u16string(u"a") + char16_t(0xD800) + u"b"),
              "a\xEF\xBF\xBD"
              "b");
    // A lone low surrogate is also replaced, here by '?'.
    EXPECT_EQ(text::Utf16ToCp1251(std::u16string(1, char16_t(0xDC00))), "?");
}

TEST(CodePages, Utf8AndUtf16CarryCharactersBeyondTheBasicPlane) {
    const std::string utf8 = "Ж😀\xE2\x82\xAC";
    const std::u16string utf16 = text::Utf8ToUtf16(utf8);
    // The emoji takes a surrogate pair, while the other two characters take one unit each.
    ASSERT_EQ(utf16, (std::u16string{0x0416, 0xD83D, 0xDE00, 0x20AC}));
    EXPECT_EQ(text::Utf16ToUtf8(utf16), utf8);
}

TEST(Strings, TrimRemovesBlanksAndControlCharacters) {
    struct Case {
        std::string in, both, left, right;
    } cases[] = {
        {"  a b \t\r\n", "a b", "a b \t\r\n", "  a b"},
        {"\x01x\x1F", "x", "x\x1F", "\x01x"},
        {" \t ", "", "", ""},
        {"", "", "", ""},
        {"\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0"},  // 1251 no-break space is not a blank
    };
    // Blanks are the space and the control bytes below it. Byte 0xA0 is left on both sides.
    for (const auto& c : cases) {
        EXPECT_EQ(text::Trim(c.in), c.both);
        EXPECT_EQ(text::TrimLeft(c.in), c.left);
        EXPECT_EQ(text::TrimRight(c.in), c.right);
    }
    // The UTF-16 versions trim the same way and also keep U+00A0.
    EXPECT_EQ(text::Trim(std::u16string_view(u" \u0416 \n")), u"\u0416");
    EXPECT_EQ(text::TrimLeft(std::u16string_view(u"\t x ")), u"x ");
    EXPECT_EQ(text::TrimRight(std::u16string_view(u" x\u00A0 ")), u" x\u00A0");
}

TEST(Strings, IntegersTakeLeadingSpacesASignAHexPrefixAndDigitsOnly) {
    struct Case {
        const char* in;
        int expected;
    } cases[] = {
        {"42", 42},
        {"-17", -17},
        {"+8", 8},
        {"   12", 12},
        {"007", 7},
        {"$1F", 31},
        {"0x1f", 31},
        {"x10", 16},
        {"-$10", -16},
        {"$FFFFFFFF", -1},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        // refused: the default comes back
        {"12 ", -99},
        {"", -99},
        {" ", -99},
        {"-", -99},
        {"$", -99},
        {"1a", -99},
        {"2147483648", -99},
        {"-2147483649", -99},
        {"$100000000", -99},
        {"1.5", -99},
        {"\t5", -99},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        // A refused input returns the default -99, so no accepted case in the table may itself
        // parse to -99.
        EXPECT_EQ(text::StrToIntDef(c.in, -99), c.expected);
        int value = 12345;
        // TryStrToInt must succeed exactly where StrToIntDef did not fall back. On success the
        // value is checked too; on failure its contents are not checked.
        EXPECT_EQ(text::TryStrToInt(c.in, value), c.expected != -99);
        if (c.expected != -99) {
            EXPECT_EQ(value, c.expected);
        }
    }
}

TEST(Strings, IntToStrZPadsAfterTheSign) {
    // The width counts digits only, and longer numbers are never cut.
    EXPECT_EQ(text::IntToStrZ(7, 5), "00007");
    EXPECT_EQ(text::IntToStrZ(123456, 5), "123456");
    EXPECT_EQ(text::IntToStrZ(0, 3), "000");
    // The sign comes before the zeros and is not counted in the width.
    EXPECT_EQ(text::IntToStrZ(-5, 3), "-005");
    EXPECT_EQ(text::IntToStrZ(42, 0), "42");
    // The most negative 64-bit value has no positive counterpart, yet it must print exactly.
    EXPECT_EQ(text::IntToStrZ(-9223372036854775807LL - 1, 1), "-9223372036854775808");
}

TEST(Strings, CaseChangesOnlyAsciiLetters) {
    const std::string mixed = "aZ1" + Bytes({0xE0, 0xC0});  // Cyrillic a, A in 1251
    // Bytes above 0x7F are left as they are by both calls.
    EXPECT_EQ(text::UpperCase(mixed), "AZ1" + Bytes({0xE0, 0xC0}));
    EXPECT_EQ(text::LowerCase(mixed), "az1" + Bytes({0xE0, 0xC0}));
}

TEST(OleDates, KnownDays) {
    struct Case {
        int y, m, d;
        double serial;
    } cases[] = {
        {1899, 12, 30, 0},    {1899, 12, 29, -1}, {1900, 1, 1, 2},         {1900, 3, 1, 61},
        {2013, 3, 12, 41345}, {1, 1, 1, -693593}, {9999, 12, 31, 2958465}, {2000, 2, 29, 36585},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serial);
        EXPECT_EQ(text::EncodeDate(c.y, c.m, c.d), c.serial);
        int y, m, d;
        text::DecodeDate(c.serial, y, m, d);
        // Comparing the date as one number shows all three parts on a failure.
        EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d);
    }
}

TEST(OleDates, EveryDayFollowsThePreviousOne) {
    // Walks the calendar with its own month lengths: the encoder must count
    // one per day and the decoder must give the same date back.
    const int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The walk covers 3652059 days, from serial -693593 up to 2958465.
    double expected = text::EncodeDate(1, 1, 1);
    for (int y = 1; y <= 9999; ++y) {
        // Gregorian rule: every fourth year, except centuries not divisible by 400.
        bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        ASSERT_EQ(text::IsLeapYear(y), leap) << y;
        for (int m = 1; m <= 12; ++m) {
            int days = monthDays[m - 1] + (m == 2 && leap ? 1 : 0);
            for (int d = 1; d <= days; ++d, ++expected) {
                double serial;
                ASSERT_TRUE(text::TryEncodeDate(y, m, d, serial)) << y << "-" << m << "-" << d;
                ASSERT_EQ(serial, expected) << y << "-" << m << "-" << d;
                int yy, mm, dd;
                // Late in the day; before the zero day that fraction is negative.
                text::DecodeDate(serial < 0 ? serial - 0.75 : serial + 0.75, yy, mm, dd);
                ASSERT_TRUE(yy == y && mm == m && dd == d) << y << "-" << m << "-" << d;
            }
        }
    }
}

TEST(OleDates, InvalidDatesAndTimesAreRefused) {
    struct Case {
        int y, m, d;
    } dates[] = {{1900, 2, 29}, {2023, 2, 29}, {2024, 13, 1}, {2024, 0, 1},
                 {2024, 4, 31}, {2024, 1, 0},  {0, 1, 1},     {10000, 1, 1}};
    for (const auto& c : dates) {
        double out = 123;
        EXPECT_FALSE(text::TryEncodeDate(c.y, c.m, c.d, out));
        // A refused date leaves the output untouched.
        EXPECT_EQ(out, 123);
        EXPECT_THROW(text::EncodeDate(c.y, c.m, c.d), text::ConvertError);
    }
    double out;
    // Each field must stay below its limit (24, 60, 60 and 1000), and negatives are refused.
    EXPECT_FALSE(text::TryEncodeTime(24, 0, 0, 0, out));
    EXPECT_FALSE(text::TryEncodeTime(0, 60, 0, 0, out));
    EXPECT_FALSE(text::TryEncodeTime(0, 0, 60, 0, out));
    EXPECT_FALSE(text::TryEncodeTime(0, 0, 0, 1000, out));
    EXPECT_FALSE(text::TryEncodeTime(-1, 0, 0, 0, out));
    EXPECT_THROW(text::EncodeDateTime(2024, 1, 1, 25, 0, 0, 0), text::ConvertError);
}

TEST(OleDates, TimesDecodeToTheNearestMillisecond) {
    int h, n, s, z, y, m, d;
    text::DecodeTime(text::EncodeTime(14, 3, 59, 120), h, n, s, z);
    EXPECT_EQ(std::vector<int>({h, n, s, z}), std::vector<int>({14, 3, 59, 120}));

    // 0.6 ms before midnight rounds up into the next day, date included.
    double almostMidnight = text::EncodeDate(2013, 12, 31) + (86400000.0 - 0.4) / 86400000.0;
    text::DecodeDateTime(almostMidnight, y, m, d, h, n, s, z);
    EXPECT_EQ(std::vector<int>({y, m, d, h, n, s, z}), std::vector<int>({2014, 1, 1, 0, 0, 0, 0}));

    // Before the zero day the fraction still counts from that day's midnight.
    double before = text::EncodeDateTime(1899, 12, 29, 6, 0, 0, 0);
    // Day -1 counted backwards by a quarter day: the integer part gives the day, and the size of
    // the fraction gives the time.
    EXPECT_EQ(before, -1.25);
    text::DecodeDateTime(before, y, m, d, h, n, s, z);
    EXPECT_EQ(std::vector<int>({y, m, d, h, n, s, z}), std::vector<int>({1899, 12, 29, 6, 0, 0, 0}));
}

TEST(OleDates, Formats) {
    double t = text::EncodeDateTime(2013, 3, 2, 4, 5, 6, 7);
    // Day and month take two digits, the year four, and the milliseconds three.
    EXPECT_EQ(text::FormatDateDMY(t), "02.03.2013");
    EXPECT_EQ(text::FormatTimeHNSZ(t), "04:05:06.007");
    EXPECT_EQ(text::FormatTimeHNS(t), "04:05:06");
    EXPECT_EQ(text::FormatDateTimeDMYHNS(t), "02.03.2013 04:05:06");
    EXPECT_EQ(text::FormatDateDMY(text::EncodeDate(5, 1, 9)), "09.01.0005");
    EXPECT_EQ(text::FormatTimeHNSZ(text::EncodeTime(23, 59, 59, 999)), "23:59:59.999");
}

double FixedClock() {
    // Noon of serial day 41345, which the known-days table places on 2013-03-12.
    return 41345.5;
}

TEST(OleDates, NowFollowsTheTestClockAndTheRealOne) {
    text::SetNowForTests(FixedClock);
    EXPECT_EQ(text::Now(), 41345.5);
    // Date drops the fraction of the clock's value.
    EXPECT_EQ(text::Date(), 41345.0);
    // nullptr puts back the real clock.
    text::SetNowForTests(nullptr);
    double real = text::Now();
    double fromSeconds = text::FromTimeT(time(nullptr));
    // The two readings may differ by up to two seconds, expressed as a fraction of a day.
    EXPECT_NEAR(real, fromSeconds, 2.0 / 86400);
}

TEST(OleDates, FromTimeTUsesLocalTime) {
    // Each test runs in its own process, so changing the zone stays here.
    setenv("TZ", "UTC0", 1);
    tzset();
    // Serial 25569 is the day of time_t 0 in UTC.
    EXPECT_EQ(text::FromTimeT(0), 25569.0);
    setenv("TZ", "XXX-3", 1);  // three hours east of UTC
    tzset();
    // Three hours east adds 3/24 = 0.125 of a day.
    EXPECT_EQ(text::FromTimeT(0), 25569.125);
    // One day and 61 seconds later, still shifted by the zone.
    EXPECT_DOUBLE_EQ(text::FromTimeT(86400 + 61), 25570.125 + 61.0 / 86400);
}

TEST(OleDates, ValuesThatAreNoDayRaiseInsteadOfOverflowing) {
    // Each value is NaN, infinite, far out of range, or just past the first or the last day.
    // 2958465.999999999 rounds at the millisecond into the day after the last.
    const double noDays[] = {std::nan(""), INFINITY, -INFINITY, 1e300, -1e300, 1e11, -1e11,
                             2958466.0, 2958465.999999999, -693594.0, -693595.5};
    for (double value : noDays) {
        SCOPED_TRACE(value);
        int y = 0, m = 0, d = 0, h = 0, n = 0, s = 0, z = 0;
        EXPECT_THROW(text::DecodeDate(value, y, m, d), text::ConvertError);
        EXPECT_THROW(text::DecodeTime(value, h, n, s, z), text::ConvertError);
        EXPECT_THROW(text::FormatDateDMY(value), text::ConvertError);
        EXPECT_THROW(text::FormatDateTimeDMYHNS(value), text::ConvertError);
    }
    // The first and the last day still read.
    EXPECT_EQ(text::FormatDateTimeDMYHNS(-693593.5), "01.01.0001 12:00:00");
    // 0.999 of a day is 86313.6 s, which is 23 h, 58 min and 33.6 s, shown as 33 since this format
    // has no milliseconds.
    EXPECT_EQ(text::FormatDateTimeDMYHNS(2958465.999), "31.12.9999 23:58:33");
}

}  // namespace
