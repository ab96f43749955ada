// The goods members as a client meets them: ZemtaDriver.so created by ProgID, goods
// filled and read by member name, sent to and read back from a simulated scale.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/goods_record_room.h"
#include "platform/com/com_ptr.h"
#include "sim/goods_commands.h"
#include "sim/scale_simulator.h"
#include "tests/support/driver_fixture.h"

using com::Variant;

namespace {

// Fixture for the goods tests. A test either uses CreateDriver for an object with no scale, or
// calls StartScale and then Connect when a simulated scale has to answer. scale_ is that
// simulator, and the tests read its journal and write its memory.
class GoodsMembers : public DriverWithScaleFixture {
  protected:
    // Runs DriverFixture's set-up and then registers the driver, so every test body starts with
    // the driver registered before it creates or connects an object.
    void SetUp() override {
        DriverFixture::SetUp();
        RegisterDriver();
    }
    // Turns the simulator's journal into one pair per request: the first byte, then the next two
    // bytes read low byte first as a 16-bit number. Request bytes 0x0E, 0x34, 0x12 give the pair
    // (14, 0x1234). Each request is taken to hold at least three bytes. Pairs keep journal order,
    // so two lists compare equal only when the same requests went out in the same order.
    std::vector<std::pair<int, int>> Commands() const {
        std::vector<std::pair<int, int>> out;
        for (const sim::JournalEntry& entry : scale_->Journal())
            out.emplace_back(entry.request[0], entry.request[1] | entry.request[2] << 8);
        return out;
    }
};

// Reads a member by name through late binding and converts the result to int. The tests use it for
// counts, current numbers and LastError.
int Int(const com::OleObject& o, const char* name) {
    return o.Get(name).ToInt();
}

// Walks PLU_CurrentNo through its cases. Number 0 is the single record. 1 to PLUCount are buffer
// items. A number written above the count falls back to 0, but a number left stranded by emptying
// the buffer stays as it is.
TEST_F(GoodsMembers, CurrentNumberSelectsTheBufferItemOrTheSingleRecord) {
    com::OleObject driver = CreateDriver();
    // A fresh object has an empty buffer and the single record current.
    EXPECT_EQ(Int(driver, "PLUCount"), 0);
    EXPECT_EQ(Int(driver, "PLU_CurrentNo"), 0);

    // Number 0 is the single record, which no transfer touches.
    driver.Put("PLU_Price", Variant(12.5));
    // The single record stores a written price while the buffer is empty.
    EXPECT_EQ(driver.Get("PLU_Price").ToDouble(), 12.5);
    // Adding an item makes it current, so the count and the current number both become 1.
    driver.Call("AddPLUToBuffer");
    EXPECT_EQ(Int(driver, "PLU_CurrentNo"), 1);
    // The new item starts from defaults, not from a copy of record 0's 12.5.
    EXPECT_EQ(driver.Get("PLU_Price").ToDouble(), 0.0);
    // The second item becomes current, so the name written next goes to item 2.
    driver.Call("AddPLUToBuffer");
    driver.Put("PLU_Name", Variant(u"Молоко"));

    // A number past the count selects the single record again.
    driver.Put("PLU_CurrentNo", Variant(3));
    // With two items, 3 is out of range, so the current number reads back as 0.
    EXPECT_EQ(Int(driver, "PLU_CurrentNo"), 0);
    // Record 0 still holds 12.5 after two adds.
    EXPECT_EQ(driver.Get("PLU_Price").ToDouble(), 12.5);
    driver.Put("PLU_CurrentNo", Variant(2));
    // The lower-case spelling finds PLU_Name too, so member names match without regard to case.
    EXPECT_EQ(driver.Get("plu_name").ToText(), u"Молоко");

    // Emptied under a current number: reads give nothing, writes store nothing.
    driver.Call("InitBufferPLU");
    EXPECT_EQ(Int(driver, "PLUCount"), 0);
    EXPECT_EQ(Int(driver, "PLU_CurrentNo"), 2);
    // With current number 2 and no items, the write of 5 is dropped. Reads give 0 and an empty
    // name.
    driver.Put("PLU_Number", Variant(5));
    EXPECT_EQ(Int(driver, "PLU_Number"), 0);
    EXPECT_EQ(driver.Get("PLU_Name").ToText(), u"");
    driver.Put("PLU_CurrentNo", Variant(0));
    // The dropped write did not reach record 0 either: its number is still 0, and its price of
    // 12.5 survived the emptying.
    EXPECT_EQ(Int(driver, "PLU_Number"), 0);
    EXPECT_EQ(driver.Get("PLU_Price").ToDouble(), 12.5);
}

TEST_F(GoodsMembers, NewItemsTakeTheDefaultsTheDefaultMembersReport) {
    // The setting is written before the object is created. Only BarCodeType is set here, so the
    // other non-zero values in the table (4, 364, 5, 6) come from the driver's own defaults.
    SetSetting("BarCodeType", 12, "DefaulValues\\");
    com::OleObject driver = CreateDriver();
    driver.Call("AddPLUToBuffer");
    // Each case gives a field, its _Def member (nullptr where the interface has none) and the
    // value both must report on a newly added item.
    struct Case {
        const char* field;
        const char* def;  // nullptr: no default member
        double value;
    };
    const Case cases[] = {
        {"PLU_Number", "PLU_Number_Def", 0},
        {"PLU_AddCode", "PLU_AddCode_Def", 0},
        {"PLU_Code", "PLU_Code_Def", 0},
        {"PLU_BarCodeType", "PLU_BarCodeType_Def", 12},
        {"PLU_Price", "PLU_Price_Def", 0},
        {"PLU_WeightUnit", "PLU_WeightUnit_Def", 4},
        {"PLU_Dep", "PLU_Dep_Def", 0},
        {"PLU_Tare", "PLU_Tare_Def", 0},
        {"PLU_IcePercent", "PLU_IcePercent_Def", 0},
        {"PLU_ShlefTime", "PLU_ShlefTime_Def", 364},
        {"PLU_Tolerance", "PLU_Tolerance_Def", 5},
        {"PLU_Message", "PLU_Message_Def", 0},
        {"PLU_Label", "PLU_Label_Def", 6},
        {"PLU_MultiLabel", nullptr, 6},
        {"PLU_Rebate", "PLU_Rebate_Def", 0},
        {"PLU_Account", nullptr, 0},
        {"PLU_PackageWeight", "PLU_PackageWeight_Def", 0},
        {"PLU_PackageType", "PLU_PackageType_Def", 0},
        {"PLU_ProductionDate", nullptr, 0},
    };
    // On the new item, the field and, where one exists, its default member must both equal the
    // case value. The name is streamed into the failure so a mismatch says which member it was.
    for (const Case& c : cases) {
        EXPECT_EQ(driver.Get(c.field).ToDouble(), c.value) << c.field;
        if (c.def) {
            EXPECT_EQ(driver.Get(c.def).ToDouble(), c.value) << c.def;
        }
    }
    // PLU_Name_Def is read as text, so it stays outside the numeric table.
    EXPECT_EQ(driver.Get("PLU_Name_Def").ToText(), u"");

    // Two names of one field each.
    driver.Put("PLU_MultiLabel", Variant(3));
    EXPECT_EQ(Int(driver, "PLU_Label"), 3);
    driver.Put("PLU_Code", Variant(77));
    EXPECT_EQ(Int(driver, "PLU_AddCode"), 77);
    // PLU_OneNo keeps a negative number as written: -5 reads back as -5.
    driver.Put("PLU_OneNo", Variant(-5));
    EXPECT_EQ(Int(driver, "PLU_OneNo"), -5);
}

// Fills the buffer to 20000 items and checks that the refused 20001st add leaves the count, the
// current number and the last item as they were.
TEST_F(GoodsMembers, FullBufferRefusesOneMore) {
    com::OleObject driver = CreateDriver();
    for (int i = 0; i < 20000; ++i) driver.Call("AddPLUToBuffer");
    // Marks the last item so the check after the refused add can show it is still current and
    // unchanged.
    driver.Put("PLU_Number", Variant(20000));
    EXPECT_EQ(Int(driver, "LastError"), 0);
    driver.Call("AddPLUToBuffer");
    EXPECT_EQ(Int(driver, "LastError"), 11);
    // The count stays 20000 and the current item still carries number 20000. So the refused add
    // created no item and did not move the current number.
    EXPECT_EQ(Int(driver, "PLUCount"), 20000);
    EXPECT_EQ(Int(driver, "PLU_CurrentNo"), 20000);
    EXPECT_EQ(Int(driver, "PLU_Number"), 20000);
}

// SetAllPLU on an empty buffer is refused with error 10 and its message, before any request
// reaches the simulated scale.
TEST_F(GoodsMembers, EmptyBufferIsRefusedWithoutTraffic) {
    StartScale(sim::IdentityConfig{});
    com::OleObject driver = Connect();
    driver.Call("SetAllPLU");
    EXPECT_EQ(Int(driver, "LastError"), 10);
    EXPECT_EQ(driver.Get("LastErrorMessage").ToText(), u"No PLUs for transfer");
    EXPECT_FALSE(driver.Get("LastCmdOk").ToBool());
    // An empty journal shows that not a single request was sent for the refused transfer.
    EXPECT_TRUE(scale_->Journal().empty());
}

TEST_F(GoodsMembers, ClearingByEitherNameSendsTheSameErase) {
    StartScale(sim::IdentityConfig{});
    com::OleObject driver = Connect();
    // Holds one command list per name, each collected from the journal right after that name's
    // call.
    std::vector<std::pair<int, int>> sent[2];
    const char* names[] = {"ClearAllPLUAndMessages", "ClearAllPLUAndLabelTexts"};
    // Both from a scale just cleared: what the turn's read of the mark meets there (an erased
    // block, as its first read of the scale found it) is the same for both names.
    driver.Call(names[0]);
    ASSERT_EQ(Int(driver, "LastError"), 0);
    for (int i = 0; i < 2; ++i) {
        // The journal is emptied before each call, so sent[i] holds only the requests of names[i].
        scale_->ClearJournal();
        driver.Call(names[i]);
        EXPECT_EQ(Int(driver, "LastError"), 0) << names[i];
        EXPECT_TRUE(driver.Get("LastCmdOk").ToBool());
        sent[i] = Commands();
    }
    // Both names must send the same requests in the same order.
    EXPECT_EQ(sent[0], sent[1]);
    // Among those requests the pair (14, 4) appears exactly three times.
    EXPECT_EQ(std::count(sent[0].begin(), sent[0].end(), std::make_pair(14, 4)), 3);
}

// ---- Ten thousand goods there and back --------------------------------------------------

struct Firmware {
    // Passed to SCOPED_TRACE so that failures name the case.
    const char* what;
    // Copied into the simulator identity as its version string.
    std::string version;
    uint8_t recordSizeCode;
    // Used as the modulus for long names when large is set, so large cases need it non-zero.
    uint8_t extraNameLength;
    uint8_t structure;
    // Number of goods filled, sent and read back for this case.
    int count;
    // ice says whether the scale keeps the ice percentage; Expected zeroes it otherwise.
    // productionDate says whether the scale keeps dates; MakeGoods gives dates only then. large
    // selects the long-name length rule.
    bool ice, productionDate, large;
};

// One item's values as the test writes and expects them. label is written as PLU_Label and read
// back as PLU_MultiLabel.
struct Goods {
    std::u16string name;
    int number, addCode, barCodeType, weightUnit, dep, shelfTime, tolerance, message, label, rebate,
        packageType;
    double price, tare, ice, productionDate, packageWeight;
};

// 2024-01-01 00:00 as an OLE date.
constexpr double kJanuary2024 = 45292.0;

// Builds count characters that alternate Latin and Cyrillic letters. Even indices take u'a' + i %
// 26, odd indices take u'а' + i % 32. Letters(4) gives 'a', 'б', 'c', 'г'.
std::u16string Letters(size_t count) {
    std::u16string out;
    for (size_t i = 0; i < count; ++i) out += static_cast<char16_t>(i % 2 ? u'а' + i % 32 : u'a' + i % 26);
    return out;
}

// Widens each byte to one UTF-16 unit, which is right only for ASCII. Here it only converts the
// decimal digits from to_string.
std::u16string ToU16(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// Every fifth item has a long name (as long as the scale's record carries), every third on
// a scale that keeps dates a production date instead of a package.
Goods MakeGoods(int n, const Firmware& f) {
    // Value-initialised, so fields not set below stay 0 (the date on undated items, the package
    // fields on dated ones).
    Goods g{};
    // Odd numbers get a Cyrillic prefix and even numbers a Latin one, each followed by the number
    // and a blank. n = 7 gives "Сыр 7 ".
    std::u16string name = (n % 2 ? u"Сыр " : u"Cheese ") + ToU16(std::to_string(n)) + u" ";
    // Target length in UTF-16 units. Every fifth item is long: 37 plus n modulo 200, or plus n
    // modulo extraNameLength on large records. The others are 8 to 35. For n = 10 on a standard
    // record the target is 37 + 10 = 47.
    const size_t length = n % 5 == 0 ? (f.large ? 37 + n % f.extraNameLength : 37 + n % 200) : 8 + n % 28;
    // At least one letter after the blank: a trailing blank is not kept by the scale.
    g.name = name + Letters(std::max<size_t>(1, length > name.size() ? length - name.size() : 0));
    g.number = n;
    // At n = 10000 this is 2000000017, which still fits in a 32-bit int.
    g.addCode = n * 200000 + 17;
    g.barCodeType = n % 256;
    // Always at most two decimals. n = 10000 gives 1010000 / 100 = 10100.00.
    g.price = (n * 101 % 100000000) / 100.0;
    g.weightUnit = n % 16;
    g.dep = n % 100;
    // Scales that keep ice get tares of at most 16.383. The others get tares of at most 999.998.
    g.tare = f.ice ? (n % 16384) / 1000.0 : (n * 37 % 999999) / 1000.0;
    g.ice = (n % 1024) / 10.0;
    // Odd numbers give positive shelf times and even numbers negative ones, so both signs make the
    // round trip.
    g.shelfTime = n % 2 ? n % 32768 : -(n % 32768);
    g.message = n % 3000;
    g.label = n % 8;
    // Spans -127 to 99.
    g.rebate = n % 227 - 127;
    if (n % 3 == 0 && f.productionDate) {
        // The date takes the package fields' bytes: they stay neutral, the tolerance 0 or
        // the 5 a dated record reads back with.
        const int hours = n % 5000;
        // Splits hours = n % 5000 into whole days and a fraction of a day. n = 30 adds 1 day plus
        // 6/24 = 0.25.
        g.productionDate = kJanuary2024 + hours / 24 + (hours % 24) / 24.0;
        g.tolerance = n % 2 ? 0 : 5;
    } else {
        // Only undated items get package values; dated items keep both package fields at 0.
        g.tolerance = n % 64;
        g.packageType = n % 4;
        // Below 800 kg where the record's first bit marks a date.
        g.packageWeight = (n % (f.productionDate ? 799999 : 999999) + 1) / 1000.0;
    }
    return g;
}

// What comes back: the fields each scale keeps, as it keeps them.
Goods Expected(const Goods& sent, const Firmware& f) {
    // Starts from what was sent and applies only the changes a given scale makes.
    Goods g = sent;
    // A scale without ice percentage gives back 0.
    if (!f.ice) g.ice = 0;
    // Every dated item reads back with tolerance 5. So n = 3, sent with tolerance 0, is expected
    // with 5.
    if (sent.productionDate != 0) g.tolerance = 5;
    return g;
}

// Adds a buffer item and writes every field of g to it. The add must come first, because writes go
// to the current item.
void Fill(const com::OleObject& d, const Goods& g) {
    d.Call("AddPLUToBuffer");
    d.Put("PLU_Name", Variant(g.name));
    d.Put("PLU_Number", Variant(g.number));
    d.Put("PLU_Code", Variant(g.addCode));
    d.Put("PLU_BarCodeType", Variant(g.barCodeType));
    d.Put("PLU_Price", Variant(g.price));
    d.Put("PLU_WeightUnit", Variant(g.weightUnit));
    d.Put("PLU_Dep", Variant(g.dep));
    d.Put("PLU_Tare", Variant(g.tare));
    d.Put("PLU_IcePercent", Variant(g.ice));
    d.Put("PLU_ShlefTime", Variant(g.shelfTime));
    // Undated items write an OLE date of 0.
    d.Put("PLU_ProductionDate", Variant::FromDate(g.productionDate));
    d.Put("PLU_Tolerance", Variant(g.tolerance));
    d.Put("PLU_Message", Variant(g.message));
    d.Put("PLU_Label", Variant(g.label));
    d.Put("PLU_Rebate", Variant(g.rebate));
    d.Put("PLU_PackageWeight", Variant(g.packageWeight));
    d.Put("PLU_PackageType", Variant(g.packageType));
    // The 9 written here is checked in Read, which requires 0 after the read-back.
    d.Put("PLU_Account", Variant(9));  // kept by the driver only
}

// Reads the current item. The label comes from PLU_MultiLabel, so the comparison also checks that
// it aliases the PLU_Label that Fill wrote.
Goods Read(const com::OleObject& d) {
    Goods g{};
    g.name = d.Get("PLU_Name").ToText();
    g.number = d.Get("PLU_Number").ToInt();
    g.addCode = d.Get("PLU_AddCode").ToInt();
    g.barCodeType = d.Get("PLU_BarCodeType").ToInt();
    g.price = d.Get("PLU_Price").ToDouble();
    g.weightUnit = d.Get("PLU_WeightUnit").ToInt();
    g.dep = d.Get("PLU_Dep").ToInt();
    g.tare = d.Get("PLU_Tare").ToDouble();
    g.ice = d.Get("PLU_IcePercent").ToDouble();
    g.shelfTime = d.Get("PLU_ShlefTime").ToInt();
    g.productionDate = d.Get("PLU_ProductionDate").ToDate();
    g.tolerance = d.Get("PLU_Tolerance").ToInt();
    g.message = d.Get("PLU_Message").ToInt();
    g.label = d.Get("PLU_MultiLabel").ToInt();
    g.rebate = d.Get("PLU_Rebate").ToInt();
    g.packageWeight = d.Get("PLU_PackageWeight").ToDouble();
    g.packageType = d.Get("PLU_PackageType").ToInt();
    // An item filled by GetAllPLU must hold 0 in PLU_Account, even though Fill wrote 9 before the
    // transfer.
    EXPECT_EQ(d.Get("PLU_Account").ToInt(), 0) << "goods " << g.number;
    return g;
}

// Stops at the first item that differs, naming its field.
::testing::AssertionResult Same(const Goods& a, const Goods& b) {
    // The message names the item by b's number, which is the expected side in the call below.
    auto fail = [&](const char* field) {
        return ::testing::AssertionFailure() << "goods " << b.number << ": " << field << " differs";
    };
    // The name, the integers and the price must match exactly. Tare, ice, date and package weight
    // allow a small tolerance.
    if (a.name != b.name) return fail("name");
    if (a.number != b.number) return fail("number");
    if (a.addCode != b.addCode) return fail("addCode");
    if (a.barCodeType != b.barCodeType) return fail("barCodeType");
    if (a.price != b.price) return fail("price");
    if (a.weightUnit != b.weightUnit) return fail("weightUnit");
    if (a.dep != b.dep) return fail("dep");
    if (std::abs(a.tare - b.tare) > 1e-9) return fail("tare");
    if (std::abs(a.ice - b.ice) > 1e-9) return fail("ice");
    if (a.shelfTime != b.shelfTime) return fail("shelfTime");
    if (std::abs(a.productionDate - b.productionDate) > 1e-6) return fail("productionDate");
    if (a.tolerance != b.tolerance) return fail("tolerance");
    if (a.message != b.message) return fail("message");
    if (a.label != b.label) return fail("label");
    if (a.rebate != b.rebate) return fail("rebate");
    if (std::abs(a.packageWeight - b.packageWeight) > 1e-9) return fail("packageWeight");
    if (a.packageType != b.packageType) return fail("packageType");
    return ::testing::AssertionSuccess();
}

TEST_F(GoodsMembers, TenThousandGoodsComeBackAsTheyWereSent) {
    const Firmware cases[] = {
        {"standard records, firmware 2.500", "00002500", 64, 0, 0, 10000, false, false, false},
        {"standard records, firmware 2.666", "00002666", 64, 0, 0, 10000, true, true, false},
        // A scale with large records holds 6000 goods.
        {"large records, new structure, firmware 2.666", "00002666", 128, 40, 1, 6000, true, true, true},
    };
    for (const Firmware& f : cases) {
        // Every failure inside this iteration carries the case label.
        SCOPED_TRACE(f.what);
        sim::IdentityConfig identity;
        identity.version = f.version;
        identity.recordSizeCode = f.recordSizeCode;
        identity.extraNameLength = f.extraNameLength;
        identity.structure = f.structure;
        identity.extendedTextBlock = 1000;  // room for the 2000 long names
        StartScale(identity);
        // Goods a former load left behind.
        std::vector<uint8_t> stale(128, 0x20);
        stale[36] = 0x99;
        sim::StoreGoodsRecord(scale_->Memory(), stale.data(), 128);

        {
            // The writer exists only inside this block. The reader below is a separate object
            // whose buffer only GetAllPLU can fill.
            com::OleObject writer = Connect();
            // Empties the buffer first, so the count equals f.count.
            writer.Call("InitBufferPLU");
            for (int n = 1; n <= f.count; ++n) Fill(writer, MakeGoods(n, f));
            ASSERT_EQ(Int(writer, "PLUCount"), f.count);
            // The scale is cleared before the transfer, and each step's error is reported with its
            // message.
            writer.Call("ClearAllPLUAndMessages");
            ASSERT_EQ(Int(writer, "LastError"), 0) << writer.Get("LastErrorMessage").ToUtf8();
            writer.Call("SetAllPLU");
            ASSERT_EQ(Int(writer, "LastError"), 0) << writer.Get("LastErrorMessage").ToUtf8();
            EXPECT_TRUE(writer.Get("LastCmdOk").ToBool());
        }

        com::OleObject reader = Connect();
        reader.Call("GetAllPLU");
        ASSERT_EQ(Int(reader, "LastError"), 0) << reader.Get("LastErrorMessage").ToUtf8();
        // Exactly f.count items, so the stale record did not come back with them.
        ASSERT_EQ(Int(reader, "PLUCount"), f.count);
        for (int n = 1; n <= f.count; ++n) {
            // Item n must equal the n-th item sent, after Expected's adjustments for this scale.
            reader.Put("PLU_CurrentNo", Variant(n));
            ASSERT_TRUE(Same(Read(reader), Expected(MakeGoods(n, f), f)));
        }
        // Drops the simulator before the next case starts its own.
        scale_.reset();
    }
}

// How much of a goods name the scale keeps is the loading daemon's to ask, through the
// object's goods-record face, before it clears a scale for a goods file: no member that a
// late-bound client meets, by name or by number.
TEST_F(GoodsMembers, TheNameRoomIsAskedThroughTheGoodsRecordFaceNotAMember) {
    struct Case {
        const char* what;
        uint8_t recordSizeCode;
        uint8_t extraNameLength;
        int extendedTextBlock;
        bool longText;
        int room;
    };
    // Bytes of name each identity must report. Turning long text off or having no extended-text
    // area both give 36. The large record with 20 extra bytes gives 36 + 20 = 56, while 200 extra
    // bytes stop at 100.
    const Case cases[] = {
        {"standard record, an extended-text area", 64, 0, 3000, true, 246},
        {"standard record, long texts off", 64, 0, 3000, false, 36},
        {"standard record, no extended-text area", 64, 0, 0, true, 36},
        {"large record, 20 more bytes", 128, 20, 3000, true, 56},
        {"large record, more than its continuation holds", 128, 200, 3000, true, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::IdentityConfig identity;
        identity.recordSizeCode = c.recordSizeCode;
        identity.extraNameLength = c.extraNameLength;
        identity.extendedTextBlock = c.extendedTextBlock;
        StartScale(identity);
        com::OleObject driver = Connect();
        // Long texts are switched on or off through the raw boolean form.
        driver.Put("EnableLongText", Variant::FromRawBool(c.longText ? 1 : 0));
        // The room is asked only after a successful TestLink against this identity.
        driver.Call("TestLink");
        ASSERT_EQ(Int(driver, "LastError"), 0);

        void* face = nullptr;
        // Querying the dispatch pointer for IID_IZemtaGoodsRecordRoom must succeed and yield a
        // non-null interface.
        ASSERT_EQ(driver.Dispatch()->QueryInterface(IID_IZemtaGoodsRecordRoom, &face), com::S_OK);
        ASSERT_NE(face, nullptr);
        // Wraps the returned pointer in a ComPtr for the rest of the iteration.
        auto room = com::ComPtr<IZemtaGoodsRecordRoom>::Attach(static_cast<IZemtaGoodsRecordRoom*>(face));
        int32_t bytes = -1;
        ASSERT_EQ(room->GetPLUNameRoom(&bytes), com::S_OK);
        EXPECT_EQ(bytes, c.room);
        // A null out-pointer is rejected with E_POINTER.
        EXPECT_EQ(room->GetPLUNameRoom(nullptr), com::E_POINTER);

        // The face and the dispatch interface are one object.
        void* dispatch = nullptr;
        // Asking the face for IDispatch must give the same pointer that driver.Dispatch() returns.
        ASSERT_EQ(room->QueryInterface(com::IID_IDispatch, &dispatch), com::S_OK);
        EXPECT_EQ(dispatch, static_cast<void*>(driver.Dispatch()));
        // Drops the reference that QueryInterface added.
        static_cast<com::IDispatch*>(dispatch)->Release();

        com::DISPID id = 0;
        // The room cannot be reached by name through GetIDsOfNames.
        EXPECT_EQ(driver.Dispatch()->GetIDsOfNames(u"Internal_PLUNameRoom", &id), com::DISP_E_UNKNOWNNAME);
        com::Variant result;
        com::ExcepInfo excep;
        uint32_t argErr = 0;
        // Nor can it be reached by invoking DISPID 0x10001 as a property get or a method.
        EXPECT_EQ(driver.Dispatch()->Invoke(0x10001, com::DISPATCH_PROPERTYGET | com::DISPATCH_METHOD, {},
                                            &result, &excep, &argErr),
                  com::DISP_E_MEMBERNOTFOUND);
    }
}

}  // namespace
