// Values the scale's records cannot carry, as a client meets them: ZemtaDriver.so created
// by ProgID against a simulated scale. Each field's largest value that fits is written and
// read back exactly; one past it, a fraction finer than the field keeps and a character
// with no Windows-1251 form are refused with the driver's code, LastCmdOk 0 and a level-5
// line naming item, field and value, before anything is sent, the scale unchanged.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/value_limits.h"
#include "platform/text/text.h"
#include "sim/file_commands.h"
#include "sim/scale_simulator.h"
#include "tests/support/driver_fixture.h"
#include "tests/support/scratch_folder.h"

using com::Variant;

namespace {

// What the scale holds, to show that a refused write changed nothing.
struct ScaleContent {
    std::map<std::pair<int, int>, sim::Page> pages;
    std::map<int, std::vector<uint8_t>> goods;
    std::map<int, sim::Page> textBlocks;
    std::map<int, std::vector<uint8_t>> messages;
    // Defaulted equality compares all four maps, so any page, goods record, text block or message
    // that a refused write adds, drops or changes makes the two snapshots differ.
    bool operator==(const ScaleContent&) const = default;
};

// The session's opening steps: open, the identity and network pages, the information
// block and error states. None of them writes.
bool IsOpeningStep(const sim::JournalEntry& entry) {
    // The first request byte is the command, and bytes 1 and 2 form a 16-bit parameter, low byte
    // first: a request starting 14, 3, 0 is command 14 with parameter 3, which counts as an
    // opening step, while 14, 2, 0 does not.
    const int command = entry.request[0], parameter = entry.request[1] | entry.request[2] << 8;
    return (command == 14 && (parameter == 1 || parameter == 3)) || command == 103 || command == 135;
}

class ValueLimits : public DriverWithScaleFixture {
  protected:
    // Logging is switched on for every driver object these tests connect, since each refusal check
    // counts the lines the driver writes to the log files in dir_. Each test starts its scale
    // itself, through Start or the start lambda.
    void SetUp() override {
        DriverFixture::SetUp();
        SetSetting("EnableLogFile", 1);
        SetSetting("LogMaxEvent", 1);
        RegisterDriverWithShortTimeouts();
    }

    // version 2.500: standard records with the wide tare; 2.666: the tare packed with the
    // ice percentage.
    void Start(const std::string& version) {
        sim::IdentityConfig identity;
        identity.version = version;
        identity.maxMessages = 1000;
        StartScale(identity);
        driver_ = Connect();
    }

    // The snapshot is read from the simulator's memory, not through the driver, so it shows what
    // the scale really holds, whatever the driver believes it sent.
    ScaleContent Content() {
        return {scale_->Memory().Pages(), scale_->Memory().GoodsRecords(64), scale_->Memory().TextBlocks(),
                scale_->Memory().Messages()};
    }

    // The search restarts one past each hit, so overlapping hits count too. An empty text gives 0.
    static size_t Count(const std::string& text, const std::string& part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }

    // Every .log file in dir_ is joined. The order directory_iterator yields is unspecified, but
    // the result is only searched and counted, so the order does not matter.
    std::string Log() const {
        std::string all;
        for (const auto& entry : std::filesystem::directory_iterator(dir_))
            if (entry.path().extension() == ".log") all += testutil::ReadFile(entry.path());
        return all;
    }

    // The write ran by command was refused for the value: nothing sent, nothing changed.
    void ExpectRefused(const std::function<void()>& command, int code, const std::string& named,
                       bool identityFirst = false) {
        // The snapshot and the count are taken before the command, and the journal is cleared, so
        // the checks below judge this one command alone. The log keeps lines from earlier cases,
        // hence the comparison with namedBefore plus one.
        const ScaleContent before = Content();
        const size_t namedBefore = Count(Log(), named);
        scale_->ClearJournal();
        command();
        // LastError holds the code without its 400: a refusal given as 416 must leave 16, 412
        // leaves 12, and 402 leaves 2.
        EXPECT_EQ(driver_.Get("LastError").ToInt(), code - 400) << driver_.Get("LastErrorMessage").ToUtf8();
        EXPECT_EQ(driver_.Get("LastCmdOk").RawBool(), 0);
        EXPECT_FALSE(driver_.Get("LastErrorMessage").ToText().empty());
        if (identityFirst) {
            // What only the scale's own record format limits is known once its identity is
            // read; still nothing is written.
            for (const sim::JournalEntry& entry : scale_->Journal())
                EXPECT_TRUE(IsOpeningStep(entry)) << sim::DescribeEntry(entry);
        } else {
            // Without identityFirst the refusal must come before any session: not even the opening
            // steps may reach the scale.
            EXPECT_TRUE(scale_->Journal().empty()) << scale_->Journal().size() << " requests sent";
        }
        EXPECT_TRUE(Content() == before) << "the scale changed";
        const std::string log = Log();
        // Exactly one new line naming the value is required. None means the refusal went unlogged;
        // two means it was logged twice.
        EXPECT_EQ(Count(log, named), namedBefore + 1) << "no new line naming \"" << named << "\" in:\n"
                                                      << log;
    }

    void ExpectOk() {
        // Both the code and the flag must show success, and a failure prints the driver's own
        // LastErrorMessage.
        ASSERT_EQ(driver_.Get("LastError").ToInt(), 0) << driver_.Get("LastErrorMessage").ToUtf8();
        ASSERT_EQ(driver_.Get("LastCmdOk").RawBool(), 1);
    }

    // One goods item that fits, with field set to value.
    void OneItem(const char* field, const Variant& value) {
        // The defaults make one item every scale here accepts. The field under test is put last,
        // so it overrides a default of the same name, as PLU_Number 999999 or a long PLU_Name
        // does.
        driver_.Call("InitBufferPLU");
        driver_.Call("AddPLUToBuffer");
        driver_.Put("PLU_Number", Variant(1));
        driver_.Put("PLU_Name", Variant(u"Молоко"));
        driver_.Put("PLU_Price", Variant(1.5));
        driver_.Put(field, value);
    }

    // This object is replaced by every Start and every restart in the start lambda, so each check
    // acts on the object connected to the latest scale.
    com::OleObject driver_;
};

// Each row covers one goods field. largest and smallest must be written and read back as the same
// double. Each refused value must be turned away with 416 and a log line reading "(buffer item 1):
// " followed by named and the value.
struct GoodsCase {
    const char* field;
    double largest;   // the largest value the field keeps: written and read back exactly
    double smallest;  // and the smallest
    std::vector<double> refused;
    const char* named;  // how the log line names the field
};

// Standard records and the wide tare.
const GoodsCase kGoodsCases[] = {
    {"PLU_Number", 999999, 1, {1000000, -1}, "Number"},
    {"PLU_Price", 999999.99, 0.01, {1000000, -0.01, 12.345, 1.005, 0.001, 99999.999}, "Price"},
    {"PLU_Code", 2147483647, 0, {-1}, "AddCode"},
    {"PLU_Dep", 99, 0, {100, -1}, "Dep"},
    {"PLU_BarCodeType", 255, 0, {256, 300, -1}, "BarCodeType"},
    {"PLU_WeightUnit", 15, 0, {16, -1}, "WeightUnit"},
    {"PLU_Label", 7, 0, {8, 32, -1}, "Label"},
    {"PLU_Rebate", 99, -127, {100, 150, -128}, "Rebate"},
    {"PLU_ShlefTime", 32767, -32767, {32768, 40000, -32768}, "ShlefTime"},
    {"PLU_Message", 10999, 0, {11000, -1, 65536}, "Message"},
    {"PLU_Tolerance", 63, 0, {64, 70, -1}, "Tolerance"},
    {"PLU_PackageType", 3, 0, {4, -1}, "PackageType"},
    {"PLU_PackageWeight", 999.999, 0.001, {1000, 0.0005, 1.0005}, "PackageWeight"},
    {"PLU_Tare", 999.999, 0.001, {1000, 0.0005, 12.3456}, "Tare"},
};

// The tare packed with the ice percentage.
const GoodsCase kPackedCases[] = {
    {"PLU_Tare", 16.383, 0.001, {16.384, 20, 999, 0.0005}, "Tare"},
    {"PLU_IcePercent", 102.3, 0.1, {102.4, 0.05, -0.1}, "IcePercent"},
};

void ExpectReadBack(const com::OleObject& driver, const char* field, double value) {
    driver.Call("InitBufferPLU");
    driver.Call("GetAllPLU");
    ASSERT_EQ(driver.Get("LastError").ToInt(), 0) << driver.Get("LastErrorMessage").ToUtf8();
    ASSERT_EQ(driver.Get("PLUCount").ToInt(), 1);
    driver.Put("PLU_CurrentNo", Variant(1));
    EXPECT_EQ(driver.Get(field).ToDouble(), value) << field;
}

TEST_F(ValueLimits, GoodsFieldsFitExactlyOrAreRefusedBeforeAnythingIsSent) {
    for (const bool packed : {false, true}) {
        // The two version strings select the standard and the packed record layouts, and each pass
        // runs on a fresh scale.
        Start(packed ? "00002666" : "00002500");
        for (const GoodsCase& c :
             packed ? std::vector<GoodsCase>(std::begin(kPackedCases), std::end(kPackedCases))
                    : std::vector<GoodsCase>(std::begin(kGoodsCases), std::end(kGoodsCases))) {
            SCOPED_TRACE(c.field);
            for (const double fits : {c.largest, c.smallest}) {
                SCOPED_TRACE(fits);
                OneItem(c.field, Variant(fits));
                // The clear runs with the item already in the buffer. The read-back then demands a
                // PLU count of 1, so the test relies on the buffer outliving the clear and on the
                // scale holding nothing else.
                driver_.Call("ClearAllPLUAndMessages");
                driver_.Call("SetAllPLU");
                ExpectOk();
                ExpectReadBack(driver_, c.field, fits);
            }
            for (const double value : c.refused) {
                SCOPED_TRACE(value);
                // Refused values are tried without a clear, over the item the last fitting write
                // left behind. Content() inside ExpectRefused shows that item stays as it was.
                OneItem(c.field, Variant(value));
                char shown[64];
                // %.15g prints the value as the log line shows it, with no trailing zeros: 12.345
                // prints as "12.345", 1000000 as "1000000" and -0.01 as "-0.01".
                std::snprintf(shown, sizeof shown, "%.15g", value);
                // On the packed layout the driver may first read the scale's identity before
                // refusing, so packed is passed as identityFirst. On the standard layout nothing
                // at all may be sent.
                ExpectRefused([&] { driver_.Call("SetAllPLU"); }, 416,
                              std::string("(buffer item 1): ") + c.named + " " + shown, packed);
            }
        }
    }
    // 12.34, whose double is not exactly 12.34, is no finer than hundredths.
    OneItem("PLU_Price", Variant(12.34));
    driver_.Call("SetAllPLU");
    ExpectOk();
    ExpectReadBack(driver_, "PLU_Price", 12.34);
}

TEST_F(ValueLimits, ProductionDatesFitTheirHoursOrAreRefused) {
    Start("00002666");  // keeps production dates
    // The first and the last hour of the field: written and read back exactly.
    for (const double date : {36526.0, 386051.0 + 7.0 / 24.0}) {
        SCOPED_TRACE(date);
        OneItem("PLU_ProductionDate", Variant::FromDate(date));
        driver_.Call("ClearAllPLUAndMessages");
        driver_.Call("SetAllPLU");
        ExpectOk();
        ExpectReadBack(driver_, "PLU_ProductionDate", date);
    }
    // Before 2000 or past the field's last hour the date would go as no date at all.
    for (const auto& [date, shown] : {std::pair{36525.99, "31.12.1999 23:45:36"},
                                      {386051.0 + 8.0 / 24.0, "19.12.2956 08:00:00"},
                                      {-1.0, "29.12.1899 00:00:00"}}) {
        // The shown strings are the driver's rendering in its log line. 36525.99 is 0.99 of a day
        // past day 36525, which is 23.76 hours and shows as 23:45:36; -1.0 lies one day before day
        // 0.
        SCOPED_TRACE(shown);
        OneItem("PLU_ProductionDate", Variant::FromDate(date));
        // Whether a date fits depends on the scale's record layout, which the driver learns only
        // from the opening steps, so identityFirst is true here.
        ExpectRefused([&] { driver_.Call("SetAllPLU"); }, 416,
                      std::string("(buffer item 1): ProductionDate ") + shown + " is out of range", true);
    }
}

// The scales the cases below run against.
enum class Scale {
    Dated,       // keeps production dates (and packs the tare with the ice percentage)
    Plain,       // keeps no dates, the wide tare
    ShortNames,  // Plain, with EnableLongText 0
    LargeNames,  // large records with a 20-character name continuation
};

// Each row is a write the scale would accept but would read back as something else. code and named
// describe the refusal expected in its place.
struct RecordCase {
    const char* what;
    Scale scale;
    std::vector<std::pair<const char*, Variant>> fields;  // of goods item 1 (number 1)
    int code;
    std::string named;  // in the level-5 line
    bool identityFirst;  // refused once the scale's record is known, before any write
};

// The date is encoded once and shared, so every case that writes it expects the same rendering in
// its log text.
const double kDate = text::EncodeDateTime(2026, 2, 1, 12, 0, 0, 0);

// Values set with success once and read back as others (or cut, or dropped).
const RecordCase kRecordCases[] = {
    {"800 kg reads back as a date", Scale::Dated, {{"PLU_PackageWeight", Variant(800.0)}}, 416,
     "(buffer item 1): PackageWeight 800 is out of range (the field keeps 0..799.999", true},
    {"999.999 kg reads back as a date in 2191", Scale::Dated, {{"PLU_PackageWeight", Variant(999.999)}},
     416, "(buffer item 1): PackageWeight 999.999 is out of range", true},
    {"a date with a package weight", Scale::Dated,
     {{"PLU_ProductionDate", Variant::FromDate(kDate)}, {"PLU_PackageWeight", Variant(0.5)}}, 416,
     "(buffer item 1): ProductionDate 01.02.2026 12:00:00 together with PackageWeight 0.5:", true},
    {"a date with a package type and tolerance", Scale::Dated,
     {{"PLU_ProductionDate", Variant::FromDate(kDate)},
      {"PLU_PackageType", Variant(2)},
      {"PLU_Tolerance", Variant(10)}},
     416, "ProductionDate 01.02.2026 12:00:00 together with PackageType 2, Tolerance 10:", true},
    {"a date with a tolerance", Scale::Dated,
     {{"PLU_ProductionDate", Variant::FromDate(kDate)}, {"PLU_Tolerance", Variant(63)}}, 416,
     "ProductionDate 01.02.2026 12:00:00 together with Tolerance 63:", true},
    {"a date on a scale without dates", Scale::Plain, {{"PLU_ProductionDate", Variant::FromDate(kDate)}},
     416, "(buffer item 1): ProductionDate 01.02.2026 12:00:00: the scale keeps no production dates", true},
    {"a negative tare", Scale::Plain, {{"PLU_Tare", Variant(-1.0)}}, 416,
     "(buffer item 1): Tare -1 is out of range", false},
    {"a negative packed tare", Scale::Dated, {{"PLU_Tare", Variant(-0.001)}}, 416,
     "(buffer item 1): Tare -0.001 is out of range", false},
    {"a negative package weight", Scale::Plain, {{"PLU_PackageWeight", Variant(-1.0)}}, 416,
     "(buffer item 1): PackageWeight -1 is out of range", false},
    {"37 characters without long texts", Scale::ShortNames,
     {{"PLU_Name", Variant(std::u16string(37, u'Я'))}}, 416,
     "(buffer item 1): Name \"" + std::string(37, '\xDF') +
         "\" of 37 characters is longer than the 36 the field keeps with EnableLongText off",
     true},
    {"past a large record's name continuation", Scale::LargeNames,
     {{"PLU_Name", Variant(std::u16string(57, u'Я'))}}, 416,
     "(buffer item 1): Name \"" + std::string(40, '\xDF') +
         "...\" of 57 characters is longer than the 56 the field keeps on this scale",
     true},
};

// The values at those edges that the records do carry: written and read back exactly.
struct KeptCase {
    const char* what;
    Scale scale;
    std::vector<std::pair<const char*, Variant>> fields;
    std::vector<std::pair<const char*, Variant>> readBack;
};

const KeptCase kKeptCases[] = {
    {"799.999 kg", Scale::Dated, {{"PLU_PackageWeight", Variant(799.999)}},
     {{"PLU_PackageWeight", Variant(799.999)}, {"PLU_ProductionDate", Variant::FromDate(0)}}},
    // What a daemon's or the editor's item holds: tolerance 0 with its date.
    {"a date with tolerance 0", Scale::Dated,
     {{"PLU_ProductionDate", Variant::FromDate(kDate)}, {"PLU_Tolerance", Variant(0)}},
     {{"PLU_ProductionDate", Variant::FromDate(kDate)},
      {"PLU_PackageWeight", Variant(0.0)},
      {"PLU_PackageType", Variant(0)},
      {"PLU_Tolerance", Variant(5)}}},
    {"a date with the item's own tolerance", Scale::Dated, {{"PLU_ProductionDate", Variant::FromDate(kDate)}},
     {{"PLU_ProductionDate", Variant::FromDate(kDate)}, {"PLU_Tolerance", Variant(5)}}},
    {"999.999 kg without dates", Scale::Plain,
     {{"PLU_PackageWeight", Variant(999.999)}, {"PLU_PackageType", Variant(3)}, {"PLU_Tolerance", Variant(63)}},
     {{"PLU_PackageWeight", Variant(999.999)}, {"PLU_PackageType", Variant(3)}, {"PLU_Tolerance", Variant(63)}}},
    {"36 characters without long texts", Scale::ShortNames, {{"PLU_Name", Variant(std::u16string(36, u'Я'))}},
     {{"PLU_Name", Variant(std::u16string(36, u'Я'))}}},
    {"a large record's whole name", Scale::LargeNames, {{"PLU_Name", Variant(std::u16string(56, u'Я'))}},
     {{"PLU_Name", Variant(std::u16string(56, u'Я'))}}},
};

TEST_F(ValueLimits, ValuesTheRecordCannotCarryAreRefusedAndItsEdgesReadBack) {
    std::optional<Scale> started;
    // The scale is restarted and reconnected only when the kind changes. An empty optional equals
    // no Scale, so the first call always starts one. The case tables keep rows of one kind
    // together, which keeps restarts few.
    auto start = [&](Scale scale) {
        if (started == scale) return;
        started = scale;
        // The setting is written before StartScale and Connect, so the object created a few lines
        // below is the one connected with it in place.
        SetSetting("EnableLongText", scale == Scale::ShortNames ? 0 : 1);
        sim::IdentityConfig identity;
        identity.maxMessages = 1000;
        identity.version = scale == Scale::Dated || scale == Scale::LargeNames ? "00002666" : "00002500";
        // A 20-character name continuation on top of the 36 characters the plain field keeps gives
        // the 56 that LargeNames accepts, so 57 is refused.
        if (scale == Scale::LargeNames) {
            identity.recordSizeCode = 128;
            identity.extraNameLength = 20;
        }
        StartScale(identity);
        driver_ = Connect();
    };
    auto fill = [&](const std::vector<std::pair<const char*, Variant>>& fields) {
        OneItem("PLU_Number", Variant(1));
        // The fields are put after OneItem, so they override its defaults for item 1.
        for (const auto& [field, value] : fields) driver_.Put(field, value);
    };
    // The refusal rows run first and must leave the scale as they found it. Each runs over
    // whatever the previous rows left, which Content() compares.
    for (const RecordCase& c : kRecordCases) {
        SCOPED_TRACE(c.what);
        start(c.scale);
        fill(c.fields);
        ExpectRefused([&] { driver_.Call("SetAllPLU"); }, c.code, c.named, c.identityFirst);
    }
    for (const KeptCase& c : kKeptCases) {
        SCOPED_TRACE(c.what);
        start(c.scale);
        fill(c.fields);
        // As in the goods test, the clear comes after the buffer is filled, so the read-back finds
        // exactly one item.
        driver_.Call("ClearAllPLUAndMessages");
        driver_.Call("SetAllPLU");
        ExpectOk();
        driver_.Call("InitBufferPLU");
        driver_.Call("GetAllPLU");
        ExpectOk();
        ASSERT_EQ(driver_.Get("PLUCount").ToInt(), 1);
        driver_.Put("PLU_CurrentNo", Variant(1));
        // Values are compared as UTF-8 text, so date, double and integer Variants compare by what
        // they show. readBack may list fields that were never written, and may expect other values
        // than those written: tolerance 0 with a date reads back as 5.
        for (const auto& [field, value] : c.readBack)
            EXPECT_EQ(driver_.Get(field).ToUtf8(), value.ToUtf8()) << field;
    }

    // Two items with one number: the scale would keep one of them.
    start(Scale::Plain);
    driver_.Call("InitBufferPLU");
    // The two items numbered 7 are not adjacent, so the duplicate check must look past
    // neighbouring items. identityFirst is false, so the refusal must come before anything is
    // sent.
    for (const int number : {7, 8, 7}) {
        driver_.Call("AddPLUToBuffer");
        driver_.Put("PLU_Number", Variant(number));
        driver_.Put("PLU_Name", Variant(u"Товар"));
    }
    ExpectRefused([&] { driver_.Call("SetAllPLU"); }, 416, "PLU 7 is in the buffer more than once");

    // A hot key the scale does not keep, whichever setter names it.
    driver_.Call("InitBufferHotKey");
    // Key 5 holding goods 55 is the state that every pass of the loop below checks is left
    // untouched.
    driver_.Put("HotKey_KeyNo", Variant(5));
    driver_.Put("HotKey_PLUNumber", Variant(55));
    for (const int key : {0, 169, 300, -1}) {
        SCOPED_TRACE(key);
        // The Put itself is the refused command: ExpectRefused clears the journal and calls only
        // the setter, so the refusal happens at once and nothing is sent.
        ExpectRefused([&] { driver_.Put("HotKey_KeyNo", Variant(key)); }, 416,
                      "HotKey_KeyNo: hot key " + std::to_string(key) + " is outside the keys 1 to 168");
        // The key chosen before stays as it was.
        ExpectRefused([&] { driver_.Put("HotKey_PLUNumber", Variant(66)); }, 416,
                      "HotKey_PLUNumber: hot key 0 is outside the keys 1 to 168");
        // The refused setters left key 5 with goods 55.
        EXPECT_EQ(driver_.Call("GetHotKeyValue", {Variant(5)}).ToInt(), 55);
        ExpectRefused([&] { driver_.Call("SetHotKeyValue", {Variant(key), Variant(66)}); }, 416,
                      "SetHotKeyValue: hot key " + std::to_string(key) + " is outside the keys 1 to 168");
    }
    // 168 is the last key accepted. It is written, sent and, after GetHotKeys, read back together
    // with key 5.
    driver_.Put("HotKey_KeyNo", Variant(168));
    driver_.Put("HotKey_PLUNumber", Variant(77));
    driver_.Call("SetHotKeys");
    ExpectOk();
    driver_.Call("GetHotKeys");
    ExpectOk();
    EXPECT_EQ(driver_.Call("GetHotKeyValue", {Variant(5)}).ToInt(), 55);
    EXPECT_EQ(driver_.Call("GetHotKeyValue", {Variant(168)}).ToInt(), 77);
}

TEST_F(ValueLimits, NamesFitTheLongestAScaleKeepsInWindows1251) {
    Start("00002500");
    // Each 'Я' is one Windows-1251 byte, so this name is 246 bytes long and is accepted, while 247
    // and 248 below are refused.
    const std::u16string longest(246, u'Я');
    OneItem("PLU_Name", Variant(longest));
    driver_.Call("SetAllPLU");
    ExpectOk();
    driver_.Call("InitBufferPLU");
    driver_.Call("GetAllPLU");
    ExpectOk();
    driver_.Put("PLU_CurrentNo", Variant(1));
    EXPECT_EQ(driver_.Get("PLU_Name").ToText(), longest);

    for (const size_t length : {247, 248}) {
        OneItem("PLU_Name", Variant(std::u16string(length, u'Я')));
        // The log line shows the first 40 bytes of the name followed by "...", then the length in
        // characters.
        ExpectRefused(
            [&] { driver_.Call("SetAllPLU"); }, 416,
            "Name \"" + std::string(40, '\xDF') + "...\" of " + std::to_string(length) + " characters");
    }
    // é, è and û have no Windows-1251 byte, so each of these names is refused although it is
    // short.
    for (const std::u16string name : {u"Café", u"crème brûlée"}) {
        OneItem("PLU_Name", Variant(name));
        ExpectRefused([&] { driver_.Call("SetAllPLU"); }, 416, "with no Windows-1251 form");
    }
}

TEST_F(ValueLimits, MessagesPastTheScaleOrWithForeignCharactersAreRefused) {
    Start("00002500");
    auto single = [&](int number, const std::u16string& line) {
        driver_.Put("Message_CurrentNo", Variant(0));  // the single message
        driver_.Put("Message_OneNo", Variant(number));
        driver_.Put("Message_Line1", Variant(line));
    };
    // The scale holds 1,000 messages: the 1,000th is written, the 1,001st refused with 412.
    single(1000, u"Состав: молоко");
    driver_.Call("SetOneMessage");
    ExpectOk();
    // The limit of 1000 comes from the scale's identity set in Start, which the driver knows only
    // after the opening steps, so identityFirst is true.
    single(1001, u"Состав: молоко");
    ExpectRefused([&] { driver_.Call("SetOneMessage"); }, 412, "message 1001 is past the 1000 messages",
                  true);
    // Besides the log line, the client also sees this fixed message text.
    EXPECT_EQ(driver_.Get("LastErrorMessage").ToText(),
              u"Message adding error. Maximum number of messages exceeded");
    single(5, u"Crème fraîche");
    ExpectRefused([&] { driver_.Call("SetOneMessage"); }, 416, "with no Windows-1251 form");

    // A whole buffer whose last text lies past the scale's count: none of it is written.
    driver_.Call("InitBufferMessages");
    // Message 1 fits and comes first, yet the whole call is refused. Content() shows that message
    // 1 was not written either.
    for (const int number : {1, 1001}) {
        driver_.Put("Message_CurrentNo", Variant(number));
        driver_.Put("Message_Line1", Variant(u"Текст"));
    }
    ExpectRefused([&] { driver_.Call("SetAllMessages"); }, 412, "message 1001 is past the 1000 messages",
                  true);
}

// A NUL inside a text would go to the scale as the text's end, and what follows it would be
// lost: every member whose text goes to the scale refuses it at once, as a message line
// refuses a line break, stores nothing and sends nothing; the write then sends the text the
// member held, and the scale gives it back.
TEST_F(ValueLimits, EveryTextForTheScaleRefusesANulAtItsSetter) {
    Start("00002500");
    // Each Member gives a member name, a text the member accepts, the call that writes it, the
    // call that reads it back, and a step that selects the buffer entry the member refers to. An
    // empty select means the member needs none.
    struct Member {
        std::string name;
        std::u16string kept;  // a text the member takes
        const char* write;
        const char* read;  // nullptr: the scale's table is never read
        std::function<void()> select;
    };
    // The buffer is rebuilt with one item, which is then selected, so PLU_Name refers to item 1.
    const auto goods = [&] {
        driver_.Call("InitBufferPLU");
        driver_.Call("AddPLUToBuffer");
        driver_.Put("PLU_Number", Variant(1));
        driver_.Put("PLU_Price", Variant(1.5));
        driver_.Put("PLU_CurrentNo", Variant(1));
    };
    const auto message = [&] {
        driver_.Put("Message_CurrentNo", Variant(1));
        driver_.Put("LabelText_CurrentNo", Variant(1));
    };
    const auto settings = [&] { driver_.Call("InitBufferSettings"); };
    std::vector<Member> members = {
        {"PLU_Name", u"Молоко 3,2%", "SetAllPLU", "GetAllPLU", goods},
        {"LabelText_Message1", u"Состав: молоко\r\nХранить при +4", "SetAllLabelTexts", "GetAllLabelTexts",
         message},
        {"LabelText_Message2", u"Молоко", "SetAllLabelTexts", "GetAllLabelTexts", message},
        {"ExtraMessage_Display", u"Скидки", "SetExtraMessages", "GetExtraMessages", {}},
        {"ExtraMessage_DisplayAndPrint", u"Акция", "SetExtraMessages", "GetExtraMessages", {}},
        {"ExtraMessage_PrintLine1", u"Спасибо", "SetExtraMessages", "GetExtraMessages", {}},
        {"ExtraMessage_PrintLine2", u"за покупку", "SetExtraMessages", "GetExtraMessages", {}},
        {"ServiceMessage", u"Сервис", "SetServiceMessage", "GetServiceMessage", {}},
        {"Settings_ServerIP", u"10.1.2.3", "SetSettings", "GetSettings", settings},
        {"Settings_UserBarCode", u"0000000012AB", "SetSettings", "GetSettings", settings},
    };
    for (int line = 1; line <= 16; ++line)
        members.push_back({"Message_Line" + std::to_string(line),
                           u"Строка " + text::Utf8ToUtf16(std::to_string(line)), "SetAllMessages",
                           "GetAllMessages", message});
    for (const char* password : {"System", "Account", "PLU", "Discount", "Price", "Tare"})
        members.push_back({std::string("Settings_") + password + "Password", u"4321", "SetSettings",
                           "GetSettings", settings});
    // The 25 weight-unit members are written but never read back, so their read is nullptr and the
    // loop moves on right after the write.
    for (size_t i = 0; i < 25; ++i)
        members.push_back({WeightUnitMemberName(i), u"кг", "SetWeightUnit", nullptr, {}});

    driver_.Call("InitBufferMessages");  // a buffer entry for the message members to select
    for (const Member& m : members) {
        SCOPED_TRACE(m.name);
        if (m.select) m.select();
        driver_.Put(m.name, Variant(m.kept));
        // The accepted text is set and checked first, so the later comparisons with kept show that
        // each refused Put left it as it was.
        ASSERT_EQ(driver_.Get(m.name).ToText(), m.kept);
        // In the middle and at the end.
        for (const std::u16string& withNul :
             {m.kept.substr(0, 2) + std::u16string(1, u'\0') + m.kept.substr(2),
              m.kept + std::u16string(1, u'\0')}) {
            // Every kept text has at least two characters, so the NUL goes after the second one.
            // For "кг" the middle and end forms are the same text, so that text is simply checked
            // twice.
            ExpectRefused([&] { driver_.Put(m.name, Variant(withNul)); }, 416, m.name + ": a NUL character");
            EXPECT_EQ(driver_.Get(m.name).ToText(), m.kept);
        }
        // The write sends the text the member still holds, and its success shows the refused Puts
        // left nothing behind.
        driver_.Call(m.write);
        ExpectOk();
        if (m.read == nullptr) continue;
        if (m.select) m.select();
        // The member is blanked first, so the value seen after the read can only come from the
        // scale.
        driver_.Put(m.name, Variant(u""));
        // The buffer is reset before the read, and message() and PLU_CurrentNo select the entries
        // again afterwards, because the read refills the buffers.
        driver_.Call("InitBufferMessages");
        driver_.Call(m.read);
        ExpectOk();
        message();
        driver_.Put("PLU_CurrentNo", Variant(1));
        EXPECT_EQ(driver_.Get(m.name).ToText(), m.kept);
    }
}

TEST_F(ValueLimits, HotKeysPastTheScaleAreRefusedAtOnce) {
    Start("00002500");
    driver_.Call("InitBufferHotKey");
    // 999999 is the largest goods number a key takes, and 168 is the last key.
    driver_.Call("SetHotKeyValue", {Variant(168), Variant(999999)});
    driver_.Call("SetHotKeyValue", {Variant(1), Variant(1)});
    driver_.Call("SetHotKeys");
    ExpectOk();
    driver_.Call("InitBufferHotKey");
    driver_.Call("GetHotKeys");
    ExpectOk();
    EXPECT_EQ(driver_.Call("GetHotKeyValue", {Variant(168)}).ToInt(), 999999);

    // The setter refuses at once and stores nothing; a key past 168 without goods is no loss.
    ExpectRefused(
        [&] {
            driver_.Call("SetHotKeyValue", {Variant(169), Variant(5)});
        },
        416, "hot key 169 is outside the keys 1 to 168");
    // A key whose setter was refused gives 0, as any key with nothing stored does.
    EXPECT_EQ(driver_.Call("GetHotKeyValue", {Variant(169)}).ToInt(), 0);
    ExpectRefused(
        [&] {
            // 1000000 is one past the largest goods number.
            driver_.Call("SetHotKeyValue", {Variant(3), Variant(1000000)});
        },
        416, "hot key 3: HotKeyPLU 1000000 is out of range");
    EXPECT_EQ(driver_.Call("GetHotKeyValue", {Variant(3)}).ToInt(), 0);
    // Putting goods 0 on a key past 168 stores no goods and is not refused, so no log line names
    // the key.
    driver_.Call("SetHotKeyValue", {Variant(224), Variant(0)});
    EXPECT_EQ(Log().find("hot key 224"), std::string::npos);
}

TEST_F(ValueLimits, RebateSchedulesAndSettingsOutOfTheirFieldsAreRefused) {
    Start("00002500");
    driver_.Call("InitRebateSchedules");
    // The arguments are mode, section and value, as the log's "mode 2 section 3" shows. 23, 50 and
    // 99 are the highest values accepted.
    driver_.Call("SetRebateScheduleHour", {Variant(10), Variant(5), Variant(23)});
    driver_.Call("SetRebateScheduleMin", {Variant(10), Variant(5), Variant(50)});
    driver_.Call("SetRebateScheduleRebate", {Variant(10), Variant(5), Variant(99)});
    driver_.Call("SetRebateSchedules");
    ExpectOk();
    driver_.Call("InitRebateSchedules");
    driver_.Call("GetRebateSchedules");
    ExpectOk();
    EXPECT_EQ(driver_.Call("GetRebateScheduleHour", {Variant(10), Variant(5)}).ToInt(), 23);
    EXPECT_EQ(driver_.Call("GetRebateScheduleMin", {Variant(10), Variant(5)}).ToInt(), 50);
    EXPECT_EQ(driver_.Call("GetRebateScheduleRebate", {Variant(10), Variant(5)}).ToInt(), 99);

    struct Setter {
        const char* member;
        int value;
        const char* named;
    };
    for (const Setter& s : {Setter{"SetRebateScheduleRebate", 100, "Rebate 100 is out of range"},
                            Setter{"SetRebateScheduleRebate", 150, "Rebate 150 is out of range"},
                            Setter{"SetRebateScheduleHour", 24, "Hour 24 is out of range"},
                            Setter{"SetRebateScheduleMin", 60, "Min 60 is out of range"}}) {
        SCOPED_TRACE(s.member);
        ExpectRefused(
            [&] {
                // Each value lies one past or further beyond its accepted edge, and the refusal
                // comes from the setter itself.
                driver_.Call(s.member, {Variant(2), Variant(3), Variant(s.value)});
            },
            416, std::string("mode 2 section 3: ") + s.named);
    }
    // The refused setters stored nothing for mode 2 section 3.
    EXPECT_EQ(driver_.Call("GetRebateScheduleRebate", {Variant(2), Variant(3)}).ToInt(), 0);

    driver_.Call("InitBufferSettings");
    // These are accepted edges; 300, 65536 and 128 are refused below.
    driver_.Put("Settings_Message", Variant(255));
    driver_.Put("Settings_AD", Variant(65535));
    driver_.Put("Settings_AdjustedAD", Variant(384));
    driver_.Put("Settings_PLUPassword", Variant(u"9999"));
    driver_.Call("SetSettings");
    ExpectOk();
    driver_.Call("InitBufferSettings");
    driver_.Call("GetSettings");
    ExpectOk();
    EXPECT_EQ(driver_.Get("Settings_Message").ToInt(), 255);
    EXPECT_EQ(driver_.Get("Settings_AD").ToInt(), 65535);
    EXPECT_EQ(driver_.Get("Settings_AdjustedAD").ToInt(), 384);
    EXPECT_EQ(driver_.Get("Settings_PLUPassword").ToText(), u"9999");

    struct Setting {
        const char* member;
        Variant value;
        const char* named;
    };
    for (const Setting& s :
         {Setting{"Settings_Message", Variant(300), "Settings_Message 300 is out of range"},
          Setting{"Settings_PrintSpeed", Variant(-1), "Settings_PrintSpeed -1 is out of range"},
          Setting{"Settings_AD", Variant(65536), "Settings_AD 65536 is out of range"},
          Setting{"Settings_AdjustedAD", Variant(128), "Settings_AdjustedAD 128 is out of range"},
          Setting{"Settings_SystemPassword", Variant(u"12345"),
                  "Settings_SystemPassword is no whole number from 0 to 9999"}}) {
        SCOPED_TRACE(s.member);
        // The buffer is reset before each bad value, so that value is the only one that differs.
        driver_.Call("InitBufferSettings");
        driver_.Put(s.member, s.value);
        ExpectRefused([&] { driver_.Call("SetSettings"); }, 416, s.named);
    }
    // The password itself never reaches the log.
    EXPECT_EQ(Log().find("12345"), std::string::npos);
}

TEST_F(ValueLimits, TextPagesAreWrittenWholeOrRefused) {
    Start("00002500");
    // The longest of each, in Cyrillic (one Windows-1251 byte a character): written and
    // read back exactly where the scale gives them back, found whole in the packet where
    // it does not.
    const std::u16string display(249, u'Д'), line1(125, u'П'), line2(122, u'В');
    driver_.Put("ExtraMessage_Display", Variant(display));
    driver_.Put("ExtraMessage_PrintLine1", Variant(line1));
    driver_.Put("ExtraMessage_PrintLine2", Variant(line2));
    driver_.Call("SetExtraMessages");
    ExpectOk();
    driver_.Put("ServiceMessage", Variant(u"Сервис 8"));
    driver_.Call("SetServiceMessage");
    ExpectOk();
    // The first nine units get 14 characters and the other 16 get 8, so 9 * 14 + 16 * 8 = 254
    // characters are sent in all.
    for (size_t i = 0; i < 25; ++i)
        driver_.Put(std::string(WeightUnitMemberName(i)), Variant(std::u16string(i < 9 ? 14 : 8, u'ф')));
    driver_.Call("SetWeightUnit");
    ExpectOk();
    for (const char* member : {"ExtraMessage_Display", "ExtraMessage_PrintLine1", "ExtraMessage_PrintLine2"})
        driver_.Put(member, Variant(u""));
    driver_.Put("ServiceMessage", Variant(u""));
    driver_.Call("GetExtraMessages");
    ExpectOk();
    driver_.Call("GetServiceMessage");
    ExpectOk();
    EXPECT_EQ(driver_.Get("ExtraMessage_Display").ToText(), display);
    EXPECT_EQ(driver_.Get("ExtraMessage_PrintLine1").ToText(), line1);
    EXPECT_EQ(driver_.Get("ExtraMessage_PrintLine2").ToText(), line2);
    EXPECT_EQ(driver_.Get("ServiceMessage").ToText(), u"Сервис 8");
    const sim::Page units = scale_->Memory().ReadPage(sim::kWeightUnitArea, 248);
    // Weight units are never read through the driver, so the scale's memory is counted instead.
    // 254 copies of the byte each 'ф' is written as show that every unit arrived whole.
    EXPECT_EQ(std::count(units.begin(), units.end(), uint8_t{0xF4}), 9 * 14 + 16 * 8);

    struct Text {
        const char* member;
        std::u16string value;
        const char* write;
        int code;
        std::string named;
    };
    // Each row lies one past a length limit or holds a character with no Windows-1251 form. The
    // weight-unit rows at 15 and 9 characters sit one past the 14 and 8 written above.
    const Text texts[] = {
        {"ExtraMessage_Display", std::u16string(250, u'Д'), "SetExtraMessages", 412,
         "ExtraMessage_Display \"" + std::string(40, '\xC4') + "...\" of 250 characters"},
        {"ExtraMessage_DisplayAndPrint", u"Crème brûlée", "SetExtraMessages", 416,
         "ExtraMessage_Display \"Cr"},
        {"ExtraMessage_PrintLine1", std::u16string(126, u'П'), "SetExtraMessages", 412,
         "ExtraMessage_PrintLine1 \""},
        {"ExtraMessage_PrintLine2", std::u16string(123, u'В'), "SetExtraMessages", 412,
         "ExtraMessage_PrintLine1 and ExtraMessage_PrintLine2"},
        {"ExtraMessage_PrintLine2", u"Café", "SetExtraMessages", 416, "ExtraMessage_PrintLine2 \"Caf"},
        {"ServiceMessage", u"Сервис 9!", "SetServiceMessage", 416,
         "ServiceMessage \"\xD1\xE5\xF0\xE2\xE8\xF1 9!\" of 9 characters"},
        {"ServiceMessage", u"Fermé", "SetServiceMessage", 416, "ServiceMessage \"Ferm"},
        {"WeightUnit_600g", std::u16string(15, u'ф'), "SetWeightUnit", 416, "WeightUnit_600g \""},
        {"WeightUnit_PCS1", std::u16string(9, u'ф'), "SetWeightUnit", 416, "WeightUnit_PCS1 \""},
        {"WeightUnit_Currency", u"£", "SetWeightUnit", 416, "WeightUnit_Currency \"\x98\" holds a character"},
    };
    for (const Text& t : texts) {
        SCOPED_TRACE(std::string(t.member) + " for " + t.write);
        const Variant kept = driver_.Get(t.member);
        driver_.Put(t.member, Variant(t.value));
        ExpectRefused([&] { driver_.Call(t.write); }, t.code, t.named);
        driver_.Put(t.member, kept);
    }

    // The settings block's server address and user bar code.
    driver_.Call("InitBufferSettings");
    // These are accepted edges: four parts of at most 255 each, and 12 characters of bar code.
    driver_.Put("Settings_ServerIP", Variant(u"255.254.253.254"));
    driver_.Put("Settings_UserBarCode", Variant(u"FFFFFFFFFFFF"));
    driver_.Call("SetSettings");
    ExpectOk();
    driver_.Call("InitBufferSettings");
    driver_.Call("GetSettings");
    ExpectOk();
    EXPECT_EQ(driver_.Get("Settings_ServerIP").ToText(), u"255.254.253.254");
    EXPECT_EQ(driver_.Get("Settings_UserBarCode").ToText(), u"FFFFFFFFFFFF");
    // Refused are a part of 256, a first part of 0, letters, 13 characters and a space.
    for (const auto& [member, value] :
         {std::pair<const char*, std::u16string>{"Settings_ServerIP", u"192.168.1.256"},
          {"Settings_ServerIP", u"0.168.1.2"},
          {"Settings_ServerIP", u"сервер"},
          {"Settings_UserBarCode", u"1000000000000"},
          {"Settings_UserBarCode", u"12 34"}}) {
        SCOPED_TRACE(member);
        driver_.Call("InitBufferSettings");
        driver_.Put(member, Variant(value));
        ExpectRefused([&] { driver_.Call("SetSettings"); }, 416, std::string(member) + " \"");
    }

    // A new address for the scale that no packet can carry: refused before the session.
    for (const std::u16string address : {u"192.0.2.0", u"0.0.2.20", u"192.0.2", u"192.0.2.256"}) {
        // Code 402 leaves LastError 2. The addresses end in 0, start with 0, have three parts, or
        // hold 256. Without identityFirst, not even the opening steps may be sent.
        ExpectRefused([&] { driver_.Call("SetScaleIPAddress", {Variant(address)}); }, 402,
                      "SetScaleIPAddress: new address \"" + text::Utf16ToUtf8(address));
        EXPECT_EQ(driver_.Get("LastErrorMessage").ToText(), u"IP address unset or wrong");
    }
}

}  // namespace
