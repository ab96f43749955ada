// The goods record on the wire: the bytes of the worked examples, the name variants, the
// mended forms (rounded tare, clamped lengths, production dates before 2000) and round
// trips of writer then reader.

#include "driver/engine/plu_record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "driver/engine/plu_buffer.h"
#include "platform/text/text.h"
#include "tests/support/hex_bytes.h"

namespace {

using testutil::Bytes;
using testutil::Hex;
using testutil::Slice;

// The base format has an extended-text area, so a name longer than the 36-byte area can be
// referred to a name block; every other format here starts from it.
PLURecordFormat Standard() {
    PLURecordFormat f;
    f.HasExtTextArea = true;
    return f;
}

// Both flags let bytes 52-55 carry a production date and bytes 56-58 a packed tare and ice share
// in place of the BCD tare.
PLURecordFormat NewFirmware() {  // 2.666 and later: ice percentage and production dates
    PLURecordFormat f = Standard();
    f.IcePercent = true;
    f.ProductionDate = true;
    return f;
}

// The extra name bytes continue the name from byte 64 of the record; a continuation longer than
// the record leaves room for is cut at the record's end.
PLURecordFormat Large(int extra) {
    PLURecordFormat f = Standard();
    f.LargeRecord = true;
    f.ExtraNameLength = extra;
    return f;
}

// The record starts as f.RecordSize() bytes of 0xEE, so a byte the writer skips stands out in a
// comparison. The block argument is the name-block number the writer puts into a reference when
// the name needs one, and result reports that block.
Bytes Write(const MPLUData& item, const PLURecordFormat& f, int block = 0,
            PLURecordWriteResult* result = nullptr) {
    Bytes rec(static_cast<size_t>(f.RecordSize()), 0xEE);
    PLURecordWriteResult r = WritePLURecord(item, f, rec, block);
    if (result) *result = r;
    return rec;
}

// Reading starts from DefaultPLU(7), so a field the format does not carry comes back as its
// default (tolerance 5, for instance). The optional receives the name-block reference the reader
// returns, which is empty when the name sat in the record.
MPLUData Read(const Bytes& rec, const PLURecordFormat& f, std::optional<PLUNameBlockRef>* ref = nullptr) {
    MPLUData item = DefaultPLU(7);
    auto r = ReadPLURecord(rec, f, item);
    if (ref) *ref = r;
    return item;
}

// The date is printed to the minute only, so comparisons ignore seconds and any fraction a double
// date carries below them.
std::string DateText(double date) {
    int y, mo, d, h, mi, s, ms;
    text::DecodeDateTime(date, y, mo, d, h, mi, s, ms);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", y, mo, d, h, mi);
    return buf;
}

// 36 blanks of name and 28 fixed bytes make the 64-byte standard record. The field cases below
// place number at 36-38, label 39, rebate 40, department 41, bar-code type 42 (the 7 given to
// DefaultPLU), price 43-46, weight unit 47, shelf time 48-49, message 50-51, package form or date
// 52-55, tare 56-58 and add code 59-63.
TEST(PLURecordWrite, DefaultItemGivesTheDefaultRecord) {
    const Bytes rec = Write(DefaultPLU(7), Standard());
    Bytes expected(36, ' ');
    const Bytes fixed = Hex("000000 40 00 00 07 00000000 04 6C01 0000 00000005 000000 0000000000");
    expected.insert(expected.end(), fixed.begin(), fixed.end());
    EXPECT_EQ(rec, expected);
}

// Each case sets fields on a default item and compares only the slice from at, as long as the
// expected bytes, of the written record; bytes outside it are checked only by the default-record
// test.
struct FieldCase {
    const char* what;
    std::function<void(MPLUData&)> set;
    PLURecordFormat format;
    size_t at;
    const char* bytes;
};

// Lets gtest show a failing parameter by its description rather than as a dump of the struct's
// bytes.
void PrintTo(const FieldCase& c, std::ostream* os) {
    *os << c.what;
}

class PLURecordFields : public ::testing::TestWithParam<FieldCase> {};

TEST_P(PLURecordFields, WritesTheField) {
    const FieldCase& c = GetParam();
    MPLUData item = DefaultPLU(7);
    c.set(item);
    const Bytes expected = Hex(c.bytes);
    // The written record is compared slice by slice, so one case can check several neighbouring
    // fields at once, as the department case does across bytes 41-47.
    EXPECT_EQ(Slice(Write(item, c.format), c.at, expected.size()), expected) << c.what;
}

// Test names from the cases' descriptions.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    // gtest accepts only letters, digits and underscores in parameter names, so every other
    // character becomes '_'. The index prefix keeps apart descriptions that differ only in
    // punctuation; case 2, "price 12.34", becomes 2_price_12_34.
    std::string name = std::to_string(info.index) + "_";
    for (const char* p = info.param.what; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

// This date has a nonzero hour and minute, so the date cases show the hour kept and the minutes
// dropped.
const double kDate2000_1030 = text::EncodeDateTime(2000, 1, 1, 10, 30, 0, 0);

// Worked values: 1234567 keeps its low six digits as BCD 23 45 67, and 0.29 × 100 is
// 28.999999999999996 in doubles yet goes as 29. 40000 is 0x9C40 and is sent little-endian as 40
// 9C, 0x1FE keeps only its low byte FE, and the ten digits of the add code fill five BCD bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, PLURecordFields,
    ::testing::Values(
        FieldCase{"number", [](MPLUData& i) { i.Number = 123456; }, Standard(), 36, "12 34 56"},
        FieldCase{"number beyond 6 digits keeps the low ones", [](MPLUData& i) { i.Number = 1234567; }, Standard(),
                  36, "23 45 67"},
        FieldCase{"price 12.34", [](MPLUData& i) { i.Price = 12.34; }, Standard(), 43, "00 00 12 34"},
        FieldCase{"price 12.345 is no whole amount", [](MPLUData& i) { i.Price = 12.345; }, Standard(), 43,
                  "00 00 00 00"},
        FieldCase{"price 0.29 absorbs the binary error", [](MPLUData& i) { i.Price = 0.29; }, Standard(), 43,
                  "00 00 00 29"},
        FieldCase{"shelf time 0", [](MPLUData& i) { i.ShlefTime = 0; }, Standard(), 48, "00 80"},
        FieldCase{"shelf time -5", [](MPLUData& i) { i.ShlefTime = -5; }, Standard(), 48, "05 80"},
        FieldCase{"shelf time 364", [](MPLUData& i) { i.ShlefTime = 364; }, Standard(), 48, "6C 01"},
        FieldCase{"shelf time above 32767 goes as its low 16 bits", [](MPLUData& i) { i.ShlefTime = 40000; },
                  Standard(), 48, "40 9C"},
        FieldCase{"label 6", [](MPLUData& i) { i.Label = 6; }, Standard(), 39, "40"},
        FieldCase{"label 8", [](MPLUData& i) { i.Label = 8; }, Standard(), 39, "00"},
        FieldCase{"label 32 wraps to bit 0", [](MPLUData& i) { i.Label = 32; }, Standard(), 39, "01"},
        FieldCase{"rebate 10 %", [](MPLUData& i) { i.Rebate = 10; }, Standard(), 40, "5A"},
        FieldCase{"rebate mode 3", [](MPLUData& i) { i.Rebate = -3; }, Standard(), 40, "83"},
        FieldCase{"rebate 100 %", [](MPLUData& i) { i.Rebate = 100; }, Standard(), 40, "00"},
        FieldCase{"dep, bar code and weight unit with high nibble",
                  [](MPLUData& i) {
                      i.Dep = 42;
                      i.BarCodeType = 0x1FE;
                      i.WeightUnit = 2;
                      i.WeightUnitHigh = 0xA;
                  },
                  Standard(), 41, "42 FE 00 00 00 00 A2"},
        FieldCase{"message little-endian", [](MPLUData& i) { i.Message = 0x1234; }, Standard(), 50, "34 12"},
        FieldCase{"add code ten digits", [](MPLUData& i) { i.AddCode = 2147483647; }, Standard(), 59,
                  "21 47 48 36 47"},
        FieldCase{"package form",
                  [](MPLUData& i) {
                      // A package is set alongside the date, and bytes 52-55 take the package form
                      // rather than the 80 00 0A 00 the same date gives on its own below.
                      i.PackageWeight = 0.5;
                      i.PackageType = 2;
                      i.Tolerance = 7;
                      i.ProductionDate = kDate2000_1030;
                  },
                  NewFirmware(), 52, "00 05 00 87"},
        FieldCase{"production date 2000-01-01 10:30", [](MPLUData& i) { i.ProductionDate = kDate2000_1030; },
                  NewFirmware(), 52, "80 00 0A 00"},
        FieldCase{"production date 2001-01-01",
                  [](MPLUData& i) { i.ProductionDate = text::EncodeDate(2001, 1, 1); }, NewFirmware(), 52,
                  "80 22 50 00"},
        FieldCase{"production date 2024-02-29 23:00",
                  [](MPLUData& i) { i.ProductionDate = text::EncodeDateTime(2024, 2, 29, 23, 0, 0, 0); },
                  NewFirmware(), 52, "83 3B 6F 00"},
        FieldCase{"production date on a scale without them", [](MPLUData& i) { i.ProductionDate = kDate2000_1030; },
                  Standard(), 52, "00 00 00 05"},
        FieldCase{"production date before 2000 goes as no date",
                  [](MPLUData& i) { i.ProductionDate = text::EncodeDateTime(1999, 12, 31, 23, 0, 0, 0); },
                  NewFirmware(), 52, "00 00 00 05"},
        FieldCase{"packed tare and ice",
                  [](MPLUData& i) {
                      // The expected bytes are ice tenths × 16384 plus tare grams, big-endian: 45
                      // × 16384 + 1500 = 0x0B45DC. Tare is held to 0x3FFF and ice to 0x3FF. So 20
                      // kg becomes 0x3FFF beside the 10 tenths of ice (0x02BFFF), and an ice share
                      // of 1e308 becomes 0x3FF × 16384 = 0xFFC000.
                      i.Tare = 1.5;
                      i.IcePercent = 4.5;
                  },
                  NewFirmware(), 56, "0B 45 DC"},
        FieldCase{"BCD tare without ice",
                  [](MPLUData& i) {
                      // Without the ice flag the tare goes as BCD grams, 1.5 kg giving 00 15 00,
                      // and the ice share is not written.
                      i.Tare = 1.5;
                      i.IcePercent = 4.5;
                  },
                  Standard(), 56, "00 15 00"},
        FieldCase{"packed tare 0.009 kg stays 9 g", [](MPLUData& i) { i.Tare = 0.009; }, NewFirmware(), 56,
                  "00 00 09"},
        FieldCase{"packed tare is cut toward zero", [](MPLUData& i) { i.Tare = 0.3715; }, NewFirmware(), 56,
                  "00 01 73"},
        FieldCase{"packed ice is cut toward zero", [](MPLUData& i) { i.IcePercent = 11.96; }, NewFirmware(), 56,
                  "1D C0 00"},
        FieldCase{"packed tare 1.001 is 1001 g", [](MPLUData& i) { i.Tare = 1.001; }, NewFirmware(), 56, "00 03 E9"},
        FieldCase{"packed ice 0.3 % is 3 tenths", [](MPLUData& i) { i.IcePercent = 0.3; }, NewFirmware(), 56,
                  "00 C0 00"},
        FieldCase{"a tare beyond the packed field does not spill into the ice",
                  [](MPLUData& i) {
                      i.Tare = 20.0;
                      i.IcePercent = 1.0;
                  },
                  NewFirmware(), 56, "02 BF FF"},
        FieldCase{"an ice share beyond any number is held at the packed field's maximum",
                  [](MPLUData& i) { i.IcePercent = 1e308; }, NewFirmware(), 56, "FF C0 00"}),
    CaseName<FieldCase>);

// Names of at most 36 bytes are padded with blanks. A 37-byte name with EnableLongText off is cut
// to 36 even though block 3000 is offered, so none of these cases makes a name block.
TEST(PLURecordWrite, ShortAndCutNames) {
    struct Case {
        std::string name;
        bool longText;
        std::string area;
    } cases[] = {
        {"ABC", true, "ABC" + std::string(33, ' ')},
        {std::string(36, 'N'), true, std::string(36, 'N')},
        {std::string(36, 'N') + "X", false, std::string(36, 'N')},
    };
    for (const Case& c : cases) {
        PLURecordFormat f = Standard();
        f.EnableLongText = c.longText;
        MPLUData item = DefaultPLU(7);
        item.Name = c.name;
        PLURecordWriteResult result;
        const Bytes rec = Write(item, f, 3000, &result);
        EXPECT_EQ(std::string(rec.begin(), rec.begin() + 36), c.area) << c.name;
        EXPECT_FALSE(result.HasNameBlock);
        EXPECT_EQ(item.Name, c.name);  // the cut is made on a copy
    }
}

TEST(PLURecordWrite, LongNameGoesToANameBlock) {
    MPLUData item = DefaultPLU(7);
    // 300 letters is more than the 246 a name block holds, so the block carries the first 246 and
    // the rest is lost.
    for (int i = 0; i < 300; ++i) item.Name += static_cast<char>('A' + i % 26);
    PLURecordWriteResult result;
    const Bytes rec = Write(item, Standard(), 3000, &result);
    // The name area holds only the reference: 0xF6 = 246 text bytes in byte 3, block 3000 = 0x0BB8
    // in bytes 4-5, and zeros elsewhere.
    Bytes area = Hex("00 00 00 F6 0B B8");
    area.resize(36, 0);
    EXPECT_EQ(Slice(rec, 0, 36), area);
    ASSERT_TRUE(result.HasNameBlock);
    const Bytes block(result.Block.begin(), result.Block.end());
    // The 256-byte block has an 8-byte header whose bytes 4-5 give the text offset 8 and bytes 6-7
    // the length 246. The text follows at bytes 8-253 and CR LF at 254-255.
    EXPECT_EQ(Slice(block, 0, 8), Hex("00 F8 00 00 00 08 00 F6"));
    EXPECT_EQ(std::string(block.begin() + 8, block.begin() + 254), item.Name.substr(0, 246));
    EXPECT_EQ(Slice(block, 254, 2), Hex("0D 0A"));
    EXPECT_TRUE(PLUNeedsNameBlock(item, Standard()));

    // The reader finds the reference, and the block gives the name back.
    std::optional<PLUNameBlockRef> ref;
    const MPLUData back = Read(rec, Standard(), &ref);
    ASSERT_TRUE(ref.has_value());
    EXPECT_EQ(ref->TextSize, 246);
    EXPECT_EQ(ref->Block, 3000);
    // A reader that finds a reference leaves the name empty; the caller has to fetch the block and
    // pass it to ParseNameBlock.
    EXPECT_EQ(back.Name, "");
    EXPECT_EQ(ParseNameBlock(block), item.Name.substr(0, 246));
}

// Without an extended-text area there is nowhere to refer to, so even a 40-byte name is cut to the
// 36-byte area.
TEST(PLURecordWrite, LongNameWithoutAnExtendedTextAreaIsCut) {
    PLURecordFormat f = Standard();
    f.HasExtTextArea = false;
    MPLUData item = DefaultPLU(7);
    item.Name = std::string(40, 'L');
    PLURecordWriteResult result;
    const Bytes rec = Write(item, f, 0, &result);
    EXPECT_FALSE(result.HasNameBlock);
    EXPECT_EQ(std::string(rec.begin(), rec.begin() + 36), std::string(36, 'L'));
}

TEST(PLURecordWrite, LargeRecordContinuesTheNameAtByte64) {
    MPLUData item = DefaultPLU(7);
    item.Name = std::string(36, 'A') + std::string(30, 'B');
    // With Large(20) the 36 A's fill the area, 20 of the 30 B's go to bytes 64-83, and the last 10
    // are lost.
    const Bytes rec = Write(item, Large(20));
    EXPECT_EQ(std::string(rec.begin(), rec.begin() + 36), std::string(36, 'A'));
    Bytes continuation(20, 'B');
    continuation.push_back(0);  // no padding after the continuation
    EXPECT_EQ(Slice(rec, 64, 21), continuation);
}

TEST(PLURecordWrite, NameContinuationLongerThanTheRecordStaysInside) {
    // A scale stating 200 extra name bytes must not make the writer run into the next
    // record of the packet, nor the reader.
    const PLURecordFormat f = Large(200);
    MPLUData item = DefaultPLU(7);
    item.Name = std::string(36, 'A') + std::string(200, 'B');
    Bytes packet(256, 0x5A);
    // The writer gets only the first 128 bytes of the packet. The 64 bytes from 64 to 127 take B's
    // and nothing reaches byte 128, although the format states 200 extra bytes.
    WritePLURecord(item, f, std::span<uint8_t>(packet.data(), 128), 0);
    EXPECT_EQ(Slice(packet, 64, 64), Bytes(64, 'B'));
    EXPECT_EQ(Slice(packet, 128, 128), Bytes(128, 0x5A));

    MPLUData back = DefaultPLU(7);
    // The reader also takes only the 64 continuation bytes inside the span, giving a 100-byte
    // name.
    ReadPLURecord(std::span<const uint8_t>(packet.data(), 128), f, back);
    EXPECT_EQ(back.Name, std::string(36, 'A') + std::string(64, 'B'));
}

TEST(PLURecordWrite, TooSmallARecordBufferIsRefused) {
    Bytes small(63);
    // 63 bytes is one short of the standard record's 64, and a large record refuses 100 bytes even
    // with no extra name bytes.
    EXPECT_THROW(WritePLURecord(DefaultPLU(7), Standard(), small, 0), std::length_error);
    MPLUData item;
    EXPECT_THROW(ReadPLURecord(Bytes(100), Large(0), item), std::length_error);
}

TEST(PLURecordRead, ProductionDatesAndTheirFlag) {
    // Date bytes are patched into a record written with the new format. The same record read with
    // the date flag off is taken as the package form instead.
    Bytes rec = Write(DefaultPLU(7), NewFirmware());
    struct Case {
        const char* bytes;
        const char* date;
    } cases[] = {{"83 9C 8F 00", "2026-12-31 23:00"},
                 {"83 5D A8 00", "2025-03-01 00:00"},
                 {"80 00 0A 00", "2000-01-01 10:00"}};
    for (const Case& c : cases) {
        const Bytes b = Hex(c.bytes);
        // The last case holds the bytes written for 10:30 in the field table, so it shows the
        // minutes do not survive the trip.
        std::copy(b.begin(), b.end(), rec.begin() + 52);
        const MPLUData item = Read(rec, NewFirmware());
        EXPECT_EQ(DateText(item.ProductionDate), c.date);
        EXPECT_EQ(item.Tolerance, 5);  // the package fields keep their defaults
        EXPECT_EQ(item.PackageWeight, 0.0);

        PLURecordFormat old = NewFirmware();
        old.ProductionDate = false;
        const MPLUData asPackage = Read(rec, old);
        EXPECT_EQ(asPackage.ProductionDate, 0.0);
        EXPECT_EQ(asPackage.Tolerance, 0);  // byte 55 of the date form is 0
    }
}

// The loop covers three years, 2024 being a leap year, at hours 0, 13 and 23 with 17 minutes
// added. Each of the 1096 × 3 = 3288 write-then-read trips must return the date and the whole
// hour.
TEST(PLURecordRead, EveryDayOfTheYearReadsBackExactly) {
    for (double day = text::EncodeDate(2024, 1, 1); day < text::EncodeDate(2027, 1, 1); day += 1) {
        for (int hour : {0, 13, 23}) {
            MPLUData item = DefaultPLU(7);
            item.ProductionDate = day + hour / 24.0 + 17 / 1440.0;  // minutes are dropped
            const MPLUData back = Read(Write(item, NewFirmware()), NewFirmware());
            ASSERT_EQ(DateText(back.ProductionDate), DateText(day + hour / 24.0))
                << DateText(item.ProductionDate);
        }
    }
}

// Reading is not one-to-one: 0x00, 0x01 and 0x41 all read as label 0, and 0x00 and 0x80 both read
// as rebate 0. Writing rebate 100 gives 0x00, which reads back as 0, and the fit check below
// refuses 100.
TEST(PLURecordRead, LabelAndRebateBytes) {
    struct Case {
        uint8_t byte;
        int label;
    } labels[] = {{0x00, 0}, {0x01, 0}, {0x41, 0}, {0x40, 6}, {0x0C, 2}, {0x80, 7}};
    for (const Case& c : labels) {
        Bytes rec = Write(DefaultPLU(7), Standard());
        rec[39] = c.byte;
        EXPECT_EQ(Read(rec, Standard()).Label, c.label) << int(c.byte);
    }
    struct RebateCase {
        uint8_t byte;
        int rebate;
    } rebates[] = {{0x00, 0}, {0x5A, 10}, {0x83, -3}, {0x80, 0}, {0x01, 99}};
    for (const RebateCase& c : rebates) {
        Bytes rec = Write(DefaultPLU(7), Standard());
        rec[40] = c.byte;
        EXPECT_EQ(Read(rec, Standard()).Rebate, c.rebate) << int(c.byte);
    }
}

TEST(PLURecordRead, PlainNamesAndEmptySlots) {
    Bytes rec = Write(DefaultPLU(7), Standard());
    // Six name bytes, a NUL and 29 blanks fill the 36-byte area; the reader stops at the NUL and
    // drops the trailing tab and blank, giving Milk.
    const std::string raw = std::string("Milk\t ") + '\0' + std::string(29, ' ');
    std::copy(raw.begin(), raw.end(), rec.begin());
    EXPECT_EQ(Read(rec, Standard()).Name, "Milk");

    // Bytes 0-1 zero mean a reference only on a scale that has an extended-text area.
    Bytes ref = Write(DefaultPLU(7), Standard());
    // Bytes 0-1 are zero and bytes 4-5 hold block 0x07D0 = 2000.
    const Bytes area = Hex("00 00 00 05 07 D0 41 42");
    std::copy(area.begin(), area.end(), ref.begin());
    PLURecordFormat noArea = Standard();
    noArea.HasExtTextArea = false;
    std::optional<PLUNameBlockRef> found;
    Read(ref, noArea, &found);
    EXPECT_FALSE(found.has_value());
    Read(ref, Standard(), &found);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->Block, 2000);

    // The slot counts as empty when its first two bytes are both 0xFF; a 0xFF in byte 0 alone is
    // not enough.
    EXPECT_TRUE(IsEmptyPLUSlot(Hex("FF FF 00")));
    EXPECT_FALSE(IsEmptyPLUSlot(Hex("FF 00 FF")));
}

TEST(PLURecordRead, LargeRecordKeepsABlankOnTheNameBoundary) {
    MPLUData item = DefaultPLU(7);
    // The 36th byte is the blank before Bread, which the reader must keep when it joins the area
    // to the continuation; trailing blanks at the end of a whole name are still trimmed.
    item.Name = std::string(35, 'A') + " Bread";
    const MPLUData back = Read(Write(item, Large(20)), Large(20));
    EXPECT_EQ(back.Name, item.Name);

    item.Name = "Short name  ";
    EXPECT_EQ(Read(Write(item, Large(20)), Large(20)).Name, "Short name");
}

TEST(PLURecordRead, NameBlocksAreCheckedAgainstTheBlock) {
    // Each case puts its offset and length big-endian into header bytes 4-5 and 6-7 of a 256-byte
    // block of x's, and its text at byte 8 whatever the offset says.
    struct Case {
        const char* what;
        int offset;
        int length;
        std::optional<std::string> name;
        std::string text = "HELLO";
    } cases[] = {
        {"writer's own block", 8, 5, std::string("HELLO")},
        {"length 248 is still taken", 8, 248, "HELLO" + std::string(243, 'x')},
        {"length above 248 leaves the name empty", 8, 249, std::nullopt},
        {"text past the block is cut", 250, 100, std::string(6, 'x')},
        {"offset past the block gives nothing", 300, 10, std::string()},
        // 0xFF is the letter \xff of the code page; inside a block's own length it is text.
        {"a name of 0xFF letters is kept", 8, 3, std::string("\xff\xff\xff"), "\xff\xff\xff"},
        {"letters and 0xFF bytes after them are kept", 8, 4, std::string("AB\xff\xff"), "AB\xff\xff"},
        {"a NUL ends the text", 8, 6, std::string("AB"), std::string("AB\0\xff\xff\x41", 6)},
        {"a text of NULs is empty", 8, 3, std::string(), std::string(3, '\0')},
    };
    // Length 248 reaches byte 255, the block's last, while 249 passes it and the whole name is
    // refused. Offset 250 with length 100 is cut to the 6 bytes left, and offset 300 gives an
    // empty name rather than none.
    for (const Case& c : cases) {
        Bytes block(256, 'x');
        block[4] = static_cast<uint8_t>(c.offset >> 8);
        block[5] = static_cast<uint8_t>(c.offset);
        block[6] = static_cast<uint8_t>(c.length >> 8);
        block[7] = static_cast<uint8_t>(c.length);
        std::copy(c.text.begin(), c.text.end(), block.begin() + 8);
        EXPECT_EQ(ParseNameBlock(block), c.name) << c.what;
    }
}

// The result is the number of 1/scale units, or 0 when the value is no whole amount or leaves 32
// bits. 9.075 × 100 is 907.5 and is refused, 21474836.47 × 100 is INT32_MAX and is taken, one cent
// more is not, and (0.1 + 0.2) × 10 gives 3.
TEST(PLURecordAmounts, FifteenSignificantDigits) {
    struct Case {
        double value;
        int scale;
        int64_t expected;
    } cases[] = {
        {9.07, 100, 907},      {0.29, 100, 29},  {9.075, 100, 0},
        {1.005, 1000, 1005},   {0.009, 1000, 9}, {21474836.47, 100, 2147483647},
        {21474836.48, 100, 0}, {1e20, 100, 0},   {-1.5, 1000, -1500},
        {0.1 + 0.2, 10, 3},
    };
    for (const Case& c : cases) EXPECT_EQ(AmountToInteger(c.value, c.scale), c.expected) << c.value;
}

// The rule as it reads: the product printed with 15 significant digits, taken when the
// text is a whole number within 32 bits; below 1 the value printed with 15 decimals,
// taken when no decimal past the field's is set.
int64_t AmountByText(double value, int scale) {
    // This serves as the reference that AmountToInteger is compared against below.
    char text[64];
    // Below 1 the %.15f form keeps fifteen decimals: 0.29 prints 0.290000000000000, nothing is set
    // past its second decimal, and 0.29 read back times 100 rounds to 29. Any scale other than 1,
    // 10 and 100 counts as 3 decimals.
    if (std::fabs(value) < 1) {
        std::snprintf(text, sizeof text, "%.15f", value);
        const std::string s(text);
        const size_t point = s.find('.');
        const size_t decimals = scale == 1 ? 0 : scale == 10 ? 1 : scale == 100 ? 2 : 3;
        // find_first_not_of from a start at or past the end returns npos, so a text whose digits
        // end at the kept decimals is taken.
        if (s.find_first_not_of('0', point + 1 + decimals) != std::string::npos) return 0;
        return std::llround(std::strtod(s.substr(0, point + 1 + decimals).c_str(), nullptr) * scale);
    }
    // Printing with %.15Lg rounds the product to 15 significant digits. A product a rounding error
    // off a whole number prints as that number, while a real fraction such as 907.5 keeps its
    // point.
    std::snprintf(text, sizeof text, "%.15Lg", static_cast<long double>(value) * scale);
    const std::string s(text);
    if (s.find_first_of(".eEnNiI") != std::string::npos) return 0;
    const long long n = std::strtoll(text, nullptr, 10);
    // Whole texts beyond 32 bits, such as 4.4e9 at scale 1, count as no amount.
    return n < INT32_MIN || n > INT32_MAX ? 0 : n;
}

// What is left of a computation near a step is that step; a real fraction finer than the
// field is refused. The limits and the record's writer decide alike.
TEST(PLURecordAmounts, ValuesWithinNoiseOfAStepAreThatStep) {
    // Half of the 15th decimal, 5e-16, is the edge: 4e-16 counts as step 0, and 6e-16 is a
    // fraction the field cannot keep.
    struct Case {
        const char* what;
        TValueLimit field;
        double value;
        std::optional<int64_t> units;  // nothing: refused as finer than the field keeps
    } cases[] = {
        {"0.1 + 0.2 as a price", limits::GoodsPrice, 0.1 + 0.2, 30},
        {"0.30000000000000004", limits::GoodsPrice, 0.30000000000000004, 30},
        {"1e-16", limits::GoodsPrice, 1e-16, 0},
        {"1e-17", limits::GoodsPrice, 1e-17, 0},
        {"-1e-16", limits::GoodsPrice, -1e-16, 0},
        {"0.1 + 0.2 - 0.3", limits::GoodsPrice, 0.1 + 0.2 - 0.3, 0},
        {"0.1 + 0.2 - 0.3 kg", limits::GoodsPackageWeight, 0.1 + 0.2 - 0.3, 0},
        {"1e-16 kg", limits::GoodsTare, 1e-16, 0},
        {"a gram less 1e-19", limits::GoodsPackedTare, 0.001 - 1e-19, 1},
        {"4e-16, below the 15th decimal's half", limits::GoodsPrice, 4e-16, 0},
        {"6e-16, past it", limits::GoodsPrice, 6e-16, std::nullopt},
        {"1e-14", limits::GoodsPrice, 1e-14, std::nullopt},
        {"0.004", limits::GoodsPrice, 0.004, std::nullopt},
        {"12.345", limits::GoodsPrice, 12.345, std::nullopt},
        {"0.0005 kg", limits::GoodsTare, 0.0005, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only 2- and 3-decimal fields appear in these cases, so the scale is 100 or 1000.
        const int scale = c.field.Decimals == 2 ? 100 : 1000;
        const std::optional<std::string> misfit = ValueDoesNotFit(c.field, c.value);
        EXPECT_EQ(WholeUnits(c.value, scale), c.units);
        if (c.units) {
            // gtest builds the streamed message only when the expectation fails, that is when
            // misfit holds a value, so *misfit is read only then.
            EXPECT_FALSE(misfit) << *misfit;
            // And the writer puts that step on the wire.
            EXPECT_EQ(AmountToInteger(c.value, scale), *c.units);
            // 0x3FFF is the packed tare's maximum, which every step in these cases stays below.
            EXPECT_EQ(PackedUnits(c.value, scale, 0x3FFF), *c.units);
        } else {
            ASSERT_TRUE(misfit);
            EXPECT_NE(misfit->find("has a fraction finer than the field keeps"), std::string::npos)
                << *misfit;
        }
    }
}

// Products a little off a whole number at every magnitude up to topDecade (and at the
// given whole numbers): on both sides of half the last kept digit, close around it, and
// on both sides of the edges of the band that still goes by the text.
void AddNearWholeNumbers(std::vector<double>& values, double topDecade, std::initializer_list<double> wholes,
                         bool negatives) {
    // The offsets are multiples of unit, one in the 15th significant digit of the decade; those
    // near 0.5 probe where printing to 15 digits turns from rounding down to rounding up.
    const double offsets[] = {0.1,      0.24, 0.26, 0.45, 0.49, 0.499999, 0.5,
                              0.500001, 0.51, 0.55, 0.74, 0.76, 0.9};
    for (double decade = 1; decade <= topDecade; decade *= 10) {
        const double unit = decade * 1e-15;
        // Each decade contributes itself, a value inside it and its top (9, 99 and so on), plus
        // the caller's whole numbers offset by that decade's unit.
        std::vector<double> near = {decade, decade * 3 + 1, decade * 10 - 1};
        near.insert(near.end(), wholes);
        for (const double whole : near) {
            for (const double offset : offsets) {
                values.push_back(whole + offset * unit);
                values.push_back(whole - offset * unit);
                if (negatives) values.push_back(-(whole + offset * unit));
            }
        }
    }
}

TEST(PLURecordAmounts, AgreeWithTheTextRuleAcrossAmountsAndAtTheRoundingEdge) {
    std::vector<double> values;
    // Every price and weight a shop enters, at its usual precision.
    for (int i = -2000; i <= 200000; ++i) {
        values.push_back(i / 100.0);
        values.push_back(i / 1000.0);
        values.push_back(i * 0.01);
        values.push_back(i * 0.001);
    }
    AddNearWholeNumbers(values, 1e10, {2147483647.0, 2147483648.0}, true);
    // These are zeros of both signs, subnormals, values beyond 32 bits, and literals one digit
    // past double precision; 9.9999999999999999 is read as 10.
    for (const double odd : {0.0, -0.0, 0.5, 0.4999999999999999, 1e-300, 5e-324, 1e300, 2147483647.5, 4.3e9,
                             4.4e9, 9.999999999999999, 9.9999999999999999, 99.99999999999999})
        values.push_back(odd);
    int disagreements = 0;
    for (const double value : values) {
        for (const int scale : {1, 10, 100, 1000}) {
            if (AmountToInteger(value, scale) == AmountByText(value, scale)) continue;
            // Every disagreement is counted but only the first 10 are reported, and hexfloat shows
            // their exact bits.
            if (++disagreements <= 10)
                ADD_FAILURE() << std::hexfloat << value << " x " << scale << ": "
                              << AmountToInteger(value, scale) << " against " << AmountByText(value, scale);
        }
    }
    EXPECT_EQ(disagreements, 0);
}

// The packed tare rule as it reads: the product printed with 15 significant digits, read
// back, cut toward zero and held to 0..max.
int PackedByText(double value, int scale, int max) {
    // 0.3715 × 1000 prints as 371.5 and truncates to 371. NaN, zero and negatives give 0, while
    // infinity and 16383.5 × 10 go to max.
    char text[64];
    std::snprintf(text, sizeof text, "%.15Lg", static_cast<long double>(value) * scale);
    const double units = std::trunc(std::strtod(text, nullptr));
    // The negated test is true for NaN as well, which a units <= 0 test would let through.
    if (!(units > 0)) return 0;
    return units >= max ? max : static_cast<int>(units);
}

TEST(PLURecordAmounts, PackedUnitsAgreeWithTheTextRuleAcrossWeightsAndAtTheRoundingEdge) {
    std::vector<double> values;
    // Every tare in grams and ice share in tenths a shop enters, and a little beyond.
    for (int i = -100; i <= 20000; ++i) {
        values.push_back(i / 1000.0);
        values.push_back(i * 0.001);
        values.push_back(i / 10.0);
        values.push_back(i * 0.1);
        values.push_back(i * 0.0001);
    }
    // Near-whole numbers go up to 1e4 and around 1023/1024 and 16383/16384, on both sides of the
    // two maxima.
    AddNearWholeNumbers(values, 1e4, {1023.0, 1024.0, 16383.0, 16384.0}, false);
    for (const double odd :
         {0.0, -0.0, 0.5, 0.9999999999999999, 1e-300, 5e-324, 1e300, 1e308, -1e308,
          std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), std::nan(""),
          16383.5, 16383.999999999998, 1022.9999999999999, 9.999999999999999})
        values.push_back(odd);
    int disagreements = 0;
    for (const double value : values) {
        for (const int scale : {10, 1000}) {
            // 0x3FF is the ice share's maximum and 0x3FFF the tare's, as the packed field cases
            // show.
            for (const int max : {0x3FF, 0x3FFF}) {
                if (PackedUnits(value, scale, max) == PackedByText(value, scale, max)) continue;
                if (++disagreements <= 10)
                    ADD_FAILURE() << std::hexfloat << value << " x " << scale << " max " << max << ": "
                                  << PackedUnits(value, scale, max) << " against "
                                  << PackedByText(value, scale, max);
            }
        }
    }
    EXPECT_EQ(disagreements, 0);
}

// The fit rule as it reads: the value and both bounds in whole units of the field's last
// decimal (WholeUnits, whose own rule the amount tests above hold to the text), and the
// value's between the bounds'. The check decides most values without them; it must
// decide every value alike.
bool FitsByUnits(const TValueLimit& field, double value) {
    int scale = 1;
    // The scale is 10 to the power of the field's decimals, and 1 for a field without decimals.
    for (int d = 0; d < field.Decimals; ++d) scale *= 10;
    const std::optional<int64_t> units = WholeUnits(value, scale);
    // Both bounds are dereferenced as whole numbers of their own field's units.
    return units && *units >= *WholeUnits(field.Min, scale) && *units <= *WholeUnits(field.Max, scale);
}

TEST(PLURecordFit, EveryFieldDecidesByItsUnitsInsideAtAndPastItsBounds) {
    // Ten fields are checked, each against its own limits entry.
    const TValueLimit fields[] = {limits::GoodsNumber,   limits::GoodsAddCode,    limits::GoodsPrice,
                                  limits::GoodsRebate,   limits::GoodsShelfTime,  limits::GoodsPackageWeight,
                                  limits::GoodsTare,     limits::GoodsPackedTare, limits::GoodsIcePercent,
                                  limits::GoodsTolerance};
    int disagreements = 0;
    for (const TValueLimit& field : fields) {
        int scale = 1;
        for (int d = 0; d < field.Decimals; ++d) scale *= 10;
        std::vector<double> values;
        // The values a client sets, as a division and as a product, across and past the range.
        for (int i = -3000; i <= 3000; ++i) {
            values.push_back(i / static_cast<double>(scale));
            values.push_back(i * (1.0 / scale));
            values.push_back(field.Max + i / static_cast<double>(scale));
            values.push_back(field.Max - i * (1.0 / scale) / 7);
            values.push_back(field.Min + i * (1.0 / scale) / 3);
        }
        // Products a little off a whole number, and each bound one step of a double away.
        std::vector<double> near;
        // Near-whole products up to 1e9 units, including the scaled bounds, are divided back into
        // field values.
        AddNearWholeNumbers(near, 1e9, {field.Min * scale, field.Max * scale}, true);
        for (const double n : near) values.push_back(n / scale);
        for (const double bound : {field.Min, field.Max}) {
            // Four neighbouring doubles on each side of each bound are tried. A double above Max
            // whose whole units still equal Max's fits by this rule.
            double below = bound, above = bound;
            for (int step = 0; step < 4; ++step) {
                below = std::nextafter(below, -1e300);
                above = std::nextafter(above, 1e300);
                values.push_back(below);
                values.push_back(above);
            }
        }
        for (const double odd : {0.0, -0.0, 1e-300, 5e-324, 1e15, 1e300, std::nan("")}) values.push_back(odd);
        for (const double value : values) {
            const bool fits = !ValueDoesNotFit(field, value).has_value();
            if (fits == FitsByUnits(field, value)) continue;
            if (++disagreements <= 10)
                ADD_FAILURE() << field.Name << " " << std::hexfloat << value << ": the check says "
                              << (fits ? "fits" : "does not fit");
        }
    }
    EXPECT_EQ(disagreements, 0);
}

// PLUFieldThatDoesNotFit returns one misfit message for the item, or nothing. A name message
// quotes a shortened form of the name ending in ... with its length.
TEST(PLURecordFit, ValuesThatTheirFieldCannotCarry) {
    struct Case {
        const char* what;
        void (*set)(MPLUData&);
        const char* misfit;  // nullptr: fits
    } cases[] = {
        {"defaults", [](MPLUData&) {}, nullptr},
        {"largest of each field",
         [](MPLUData& i) {
             i.Number = 999999;
             i.Dep = 99;
             i.Price = 999999.99;
             i.AddCode = 2147483647;
             i.PackageWeight = 999.999;
             i.Tare = 999.999;
         },
         nullptr},
        {"negative weights have no packed digits", [](MPLUData& i) { i.PackageWeight = i.Tare = -1; },
         "PackageWeight -1 is out of range (the field keeps 0..999.999 with at most 3 decimal(s))"},
        {"item number 2,000,005", [](MPLUData& i) { i.Number = 2000005; },
         "Number 2000005 is out of range (the field keeps 0..999999)"},
        {"negative item number", [](MPLUData& i) { i.Number = -1; },
         "Number -1 is out of range (the field keeps 0..999999)"},
        {"price 12,345,678.9", [](MPLUData& i) { i.Price = 12345678.9; },
         "Price 12345678.9 is out of range (the field keeps 0..999999.99 with at most 2 decimal(s))"},
        {"price 1,000,000", [](MPLUData& i) { i.Price = 1000000; },
         "Price 1000000 is out of range (the field keeps 0..999999.99 with at most 2 decimal(s))"},
        {"negative price", [](MPLUData& i) { i.Price = -0.5; },
         "Price -0.5 is out of range (the field keeps 0..999999.99 with at most 2 decimal(s))"},
        {"price that is no number", [](MPLUData& i) { i.Price = std::nan(""); },
         "Price nan is out of range (the field keeps 0..999999.99 with at most 2 decimal(s))"},
        {"department 100", [](MPLUData& i) { i.Dep = 100; },
         "Dep 100 is out of range (the field keeps 0..99)"},
        {"negative add code", [](MPLUData& i) { i.AddCode = -7; },
         "AddCode -7 is out of range (the field keeps 0..2147483647)"},
        {"package of 1000 kg", [](MPLUData& i) { i.PackageWeight = 1000; },
         "PackageWeight 1000 is out of range (the field keeps 0..999.999 with at most 3 decimal(s))"},
        {"price finer than hundredths", [](MPLUData& i) { i.Price = 12.345; },
         "Price 12.345 has a fraction finer than the field keeps (the field keeps 0..999999.99 with at most "
         "2 "
         "decimal(s))"},
        {"price of 12.34, whose double is not exact", [](MPLUData& i) { i.Price = 12.34; }, nullptr},
        {"shelf life of 40000 days", [](MPLUData& i) { i.ShlefTime = 40000; },
         "ShlefTime 40000 is out of range (the field keeps -32767..32767)"},
        {"tolerance of 70", [](MPLUData& i) { i.Tolerance = 70; },
         "Tolerance 70 is out of range (the field keeps 0..63)"},
        {"bar-code type 300", [](MPLUData& i) { i.BarCodeType = 300; },
         "BarCodeType 300 is out of range (the field keeps 0..255)"},
        {"rebate of 100 %", [](MPLUData& i) { i.Rebate = 100; },
         "Rebate 100 is out of range (the field keeps -127..99)"},
        {"name of 247 characters", [](MPLUData& i) { i.Name = std::string(247, 'n'); },
         "Name \"nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn...\" of 247 characters is longer than the 246 the "
         "field keeps"},
        {"tare of 1000 kg", [](MPLUData& i) { i.Tare = 1000; },
         "Tare 1000 is out of range (the field keeps 0..999.999 with at most 3 decimal(s))"},
    };
    for (const Case& c : cases) {
        MPLUData item = DefaultPLU(1);
        c.set(item);
        const std::optional<std::string> misfit = PLUFieldThatDoesNotFit(item);
        if (c.misfit == nullptr) {
            // The message after << is built only on failure, when misfit holds a value.
            EXPECT_FALSE(misfit.has_value()) << c.what << ": " << *misfit;
        } else {
            // value_or("fits") turns a missed misfit into a readable mismatch, where value() would
            // throw bad_optional_access.
            EXPECT_EQ(misfit.value_or("fits"), c.misfit) << c.what;
        }
    }
}

struct RoundTripCase {
    const char* what;
    PLURecordFormat format;
    std::string name;
    std::string nameBack;  // what the record (and its name block) gives back
};

void PrintTo(const RoundTripCase& c, std::ostream* os) {
    *os << c.what;
}

class PLURecordRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Every field takes a non-default value, so a field swapped or dropped on either side shows up.
TEST_P(PLURecordRoundTrip, ReaderGivesBackWhatTheWriterWrote) {
    const RoundTripCase& c = GetParam();
    MPLUData item = DefaultPLU(9);
    item.Name = c.name;
    item.Number = 4321;
    item.AddCode = 1234567890;
    item.BarCodeType = 9;
    item.Price = 123456.78;
    item.WeightUnit = 7;
    item.WeightUnitHigh = 3;
    item.Dep = 12;
    item.Tare = 0.125;
    // Ice is set only where the format carries it; elsewhere it is not written and reads back as
    // 0.
    item.IcePercent = c.format.IcePercent ? 12.5 : 0.0;
    item.ShlefTime = -30;
    item.Tolerance = 9;
    item.Message = 10998;
    item.Label = 3;
    item.Rebate = -7;
    item.PackageWeight = 1.25;
    item.PackageType = 1;

    PLURecordWriteResult result;
    // Block 2001 is offered to every case, and it appears in the record only when the name needs a
    // block.
    const Bytes rec = Write(item, c.format, 2001, &result);
    std::optional<PLUNameBlockRef> ref;
    MPLUData back = Read(rec, c.format, &ref);
    // A reference comes back exactly when the writer made a name block, and the block's text then
    // replaces the empty name the reader left.
    EXPECT_EQ(ref.has_value(), result.HasNameBlock);
    if (ref) {
        EXPECT_EQ(ref->Block, 2001);
        back.Name = ParseNameBlock(result.Block).value_or("?");
    }
    EXPECT_EQ(back.Name, c.nameBack);
    back.Name = item.Name;
    EXPECT_EQ(back.Number, item.Number);
    EXPECT_EQ(back.AddCode, item.AddCode);
    EXPECT_EQ(back.BarCodeType, item.BarCodeType);
    // Price 123456.78 and the weights must come back as the very same doubles, not merely close
    // ones.
    EXPECT_EQ(back.Price, item.Price);
    EXPECT_EQ(back.WeightUnit, item.WeightUnit);
    EXPECT_EQ(back.WeightUnitHigh, item.WeightUnitHigh);
    EXPECT_EQ(back.Dep, item.Dep);
    EXPECT_EQ(back.Tare, item.Tare);
    EXPECT_EQ(back.IcePercent, item.IcePercent);
    EXPECT_EQ(back.ShlefTime, item.ShlefTime);
    EXPECT_EQ(back.Tolerance, item.Tolerance);
    EXPECT_EQ(back.Message, item.Message);
    EXPECT_EQ(back.Label, item.Label);
    EXPECT_EQ(back.Rebate, item.Rebate);
    EXPECT_EQ(back.PackageWeight, item.PackageWeight);
    EXPECT_EQ(back.PackageType, item.PackageType);
}

// The name has 271 characters: 36 a's fill the area, then 35 distinct characters, then 200 z's, so
// each cut length shows exactly which characters survived.
const std::string kLong =
    std::string(36, 'a') + "bcdefghijklmnopqrstuvwxyz0123456789" + std::string(200, 'z');

// The expected names are 246 characters in a name block, 36 with long texts off, 36 + 28 = 64 for
// Large(28), and 36 + 64 = 100 for Large(64).
INSTANTIATE_TEST_SUITE_P(
    Table, PLURecordRoundTrip,
    ::testing::Values(RoundTripCase{"short name, standard, old firmware", Standard(), "Cheese", "Cheese"},
                      RoundTripCase{"short name, standard, new firmware", NewFirmware(), "Cheese", "Cheese"},
                      RoundTripCase{"long name in a name block", NewFirmware(), kLong, kLong.substr(0, 246)},
                      RoundTripCase{"long name, long texts off",
                                    [] {
                                        PLURecordFormat f = Standard();
                                        f.EnableLongText = false;
                                        return f;
                                    }(),
                                    kLong, kLong.substr(0, 36)},
                      RoundTripCase{"short name, large record", Large(28), "Cheese", "Cheese"},
                      RoundTripCase{"long name, large record", Large(28), kLong, kLong.substr(0, 64)},
                      RoundTripCase{"long name, large record, new firmware",
                                    [] {
                                        PLURecordFormat f = Large(64);
                                        f.IcePercent = true;
                                        f.ProductionDate = true;
                                        return f;
                                    }(),
                                    kLong, kLong.substr(0, 100)}),
    CaseName<RoundTripCase>);

}  // namespace
