// The automation object's own rules, checked inside the process where a client
// cannot reach: the settings reader, the command guard and the result texts.

#include <gtest/gtest.h>

#include <stdexcept>

#include "common/system_log.h"
#include "driver/automation/driver_members.h"
#include "driver/automation/driver_settings.h"
#include "driver/automation/zemta_ole_driver.h"
#include "driver/engine/result_codes.h"
#include "driver/engine/scale_data.h"
#include "driver/engine/transport_link.h"
#include "driver/engine/udp_module.h"
#include "platform/com/ole_object.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "tests/support/driver_fixture.h"

using com::Variant;

namespace {

using Settings = DriverFixture;

// The settings fields that LoadDriverSettings fills, gathered into one value so that each case
// needs a single EXPECT_EQ. The defaulted operator== compares the members one by one in
// declaration order.
struct SettingsRecord {
    bool showProgress, logFile, rewriteLog, debug;
    int logMaxEvent;
    bool longText;
    int barCodeType, sessionCode;
    bool operator==(const SettingsRecord&) const = default;
};

// Aggregate initialisation is positional, so this braced list must stay in the same order as the
// members of SettingsRecord. If two entries were swapped, the values would land in the wrong
// members.
SettingsRecord Read(const MScaleData& d) {
    return {d.EnableShowProgress, d.Driver_EnableLogFile, d.ReWriteLog,          d.Driver_EnableDebug,
            d.LogMaxEvent,        d.EnableLongText,       d.PLU_BarCodeType_Def, d.SessionCode};
}

// Google Test finds this overload through the record's namespace. The four flags print as 0 or 1
// with no gap between them, so a record holding true, false, true, true starts "1011 max ...".
void PrintTo(const SettingsRecord& r, std::ostream* out) {
    *out << r.showProgress << r.logFile << r.rewriteLog << r.debug << " max " << r.logMaxEvent << " long "
         << r.longText << " bar " << r.barCodeType << " code " << r.sessionCode;
}

// The cases show three rules. A missing value takes its default: false for the switches, true for
// EnableLongText and 7 for the bar code. The exception is LogMaxEvent, which keeps what the record
// held. A value of the wrong type stops the reading, and everything after it keeps the record's
// old contents. SessionCode is read even when an earlier value stopped the others.
TEST_F(Settings, ReadingStopsAtTheFirstValueOfTheWrongType) {
    // Every case starts from a record holding the opposite of the defaults, so both a
    // value that was read and one that was left alone are visible.
    const SettingsRecord start{true, true, true, true, 9, false, 99, kDefaultSessionCode};
    // `what` labels a failure, `setup` writes registry values through the fixture, and `expected`
    // is the record after LoadDriverSettings.
    struct Case {
        const char* what;
        std::function<void(Settings&)> setup;
        SettingsRecord expected;
    };
    const Case cases[] = {
        {"empty key: defaults, LogMaxEvent unchanged",
         [](Settings&) {},
         {false, false, false, false, 9, true, 7, kDefaultSessionCode}},
        {"every value set",
         [](Settings& s) {
             // EnableDebug is written as 2 but is expected as true, so any nonzero number turns
             // the switch on. BarCodeType is written under the DefaulValues subkey rather than
             // beside the other values.
             s.SetSetting("EnableShowProgress", 1);
             s.SetSetting("EnableLogFile", 1);
             s.SetSetting("ReWriteLog", 1);
             s.SetSetting("EnableDebug", 2);
             s.SetSetting("LogMaxEvent", 1);
             s.SetSetting("EnableLongText", 0);
             s.SetSetting("BarCodeType", 3, "DefaulValues");
             s.SetSetting("SessionCode", 12345678);
         },
         {true, true, true, true, 1, false, 3, 12345678}},
        {"first value is text: nothing read, the access code still is",
         [](Settings& s) {
             // EnableShowProgress is read first. As text, it leaves every later value at its start
             // contents, even the EnableLogFile 0 and LogMaxEvent 1 written here. Only SessionCode
             // picks up 12345678.
             s.SetSettingText("EnableShowProgress", "1");
             s.SetSetting("EnableLogFile", 0);
             s.SetSetting("LogMaxEvent", 1);
             s.SetSetting("SessionCode", 12345678);
         },
         {true, true, true, true, 9, false, 99, 12345678}},
        {"LogMaxEvent is text: the values before it are read",
         [](Settings& s) {
             // EnableLogFile comes before the text value, so it is read as 1, while the absent
             // switches before LogMaxEvent fall to false. EnableLongText comes after it, so it
             // keeps the start value false despite the 1 written here.
             s.SetSetting("EnableLogFile", 1);
             s.SetSettingText("LogMaxEvent", "1");
             s.SetSetting("EnableLongText", 1);
         },
         {false, true, false, false, 9, false, 99, kDefaultSessionCode}},
        {"BarCodeType is text",
         [](Settings& s) {
             // EnableLongText 0 is read. The text BarCodeType then stops the reading, so the bar
             // code keeps the start value 99 instead of the default 7.
             s.SetSetting("EnableLongText", 0);
             s.SetSettingText("BarCodeType", "3", "DefaulValues");
         },
         {false, false, false, false, 9, false, 99, kDefaultSessionCode}},
        {"SessionCode is text: the built-in code stays",
         [](Settings& s) {
             // Every value before SessionCode is read. EnableDebug becomes true, and the absent
             // ones take their defaults: EnableLongText true and bar code 7.
             s.SetSetting("EnableDebug", 1);
             s.SetSettingText("SessionCode", "12345678");
         },
         {false, false, false, true, 9, true, 7, kDefaultSessionCode}},
    };
    for (const Case& c : cases) {
        // Each case must start from an empty key; otherwise values written by the previous case's
        // setup would still be there and be read.
        registry::TRegistry(registry::Root::LocalMachine).DeleteKey("\\Software\\ZEMTA");
        c.setup(*this);
        // The start values are copied in by hand, so the expectations can tell a value that was
        // read from one that was left alone.
        MScaleData data;
        data.EnableShowProgress = start.showProgress;
        data.Driver_EnableLogFile = start.logFile;
        data.ReWriteLog = start.rewriteLog;
        data.Driver_EnableDebug = start.debug;
        data.LogMaxEvent = start.logMaxEvent;
        data.EnableLongText = start.longText;
        data.PLU_BarCodeType_Def = start.barCodeType;
        LoadDriverSettings(data);
        EXPECT_EQ(Read(data), c.expected) << c.what;
    }
    // The reader creates what it opens.
    registry::TRegistry(registry::Root::LocalMachine).DeleteKey("\\Software\\ZEMTA");
    // The key is deleted first, so the check below can only pass if LoadDriverSettings created the
    // DefaulValues key itself.
    MScaleData data;
    LoadDriverSettings(data);
    EXPECT_TRUE(registry::TRegistry(registry::Root::LocalMachine)
                    .KeyExists("Software\\ZEMTA\\ZemtaDriver\\Settings\\DefaulValues"));
}

// Creates the automation object inside this process rather than by ProgID. It casts the IDispatch
// it gets back to the implementation class so the tests can reach Data() and Engine() directly.
// The cast relies on the object handing out the implementation object as its IDispatch.
class InProcess : public DriverFixture {
  protected:
    void SetUp() override {
        DriverFixture::SetUp();
        object_ = CreateZemtaOLEDriver();
        // If the query fails, the ASSERT ends the test here, leaving driver_ null.
        ASSERT_EQ(object_->QueryInterface(com::IID_IDispatch, dispatch_.PutVoid()), com::S_OK);
        driver_ = static_cast<TZemtaOLEDriverImpl*>(dispatch_.Get());
    }
    // Both references are dropped before the base fixture's teardown runs.
    void TearDown() override {
        dispatch_.Reset();
        object_.Reset();
        DriverFixture::TearDown();
    }
    com::ComPtr<com::IUnknown> object_;
    com::ComPtr<com::IDispatch> dispatch_;
    // Not owned. It stays usable only while dispatch_ holds its reference.
    TZemtaOLEDriverImpl* driver_ = nullptr;
};

TEST_F(InProcess, ACommandThatThrowsStillSucceedsAndRecordsAFailure) {
    // The log goes to a file in the test folder, so the lines written by the guard can be read
    // back.
    TSystemLog& log = *driver_->Data().SystemLog;
    log.SetFileName((dir_ / "guard.log").string());
    // Clearing only the loOff bit turns logging on and keeps every other option as it was.
    log.SetOptions(log.GetOptions() & ~TSystemLog::loOff);

    // `name` is the member name the command is registered under. `raise` is what the command
    // throws. `code` is the ResultCode the guard must leave behind. `logLine` is the expected log
    // text.
    struct Case {
        const char16_t* name;
        std::function<void()> raise;
        int code;
        std::string logLine;  // Windows-1251
    };
    // A std::runtime_error maps to 442 and a LinkError to 405. A thrown non-exception value also
    // gives 442, logged as "unknown exception". A UTF-8 message is converted to Windows-1251
    // before it is logged.
    const Case cases[] = {
        {u"Broken", [] { throw std::runtime_error("Нет ответа"); }, 442,
         "Driver: [] Broken: " + text::Utf8ToCp1251("Нет ответа")},
        {u"Unplugged", [] { throw LinkError("UDP send failed"); }, 405,
         "Driver: [] Unplugged: UDP send failed"},
        {u"Odd", [] { throw 7; }, 442, "Driver: [] Odd: unknown exception"},
        // A message that is already in the log's code page goes in unchanged.
        {u"Legacy", [] { throw std::runtime_error(text::Utf8ToCp1251("Сбой")); }, 442,
         "Driver: [] Legacy: " + text::Utf8ToCp1251("Сбой")},
    };
    // A fresh table takes one command per case, each under its own DISPID starting at 1.
    DriverMemberTable table(u"ZemtaDriver.ZemtaOLEDriver");
    com::DISPID id = 1;
    for (const Case& c : cases) {
        // The command sets the engine busy before throwing, so the test can check that the guard
        // clears the flag again.
        AddCommand(table, c.name, id, {}, [raise = c.raise](TZemtaOLEDriverImpl& d, const auto&) {
            d.Engine().SetBusy(true);  // the operation was under way when it broke
            raise();
        });
        MScaleData& data = driver_->Data();
        // ResultCode starts at 400, which reads as LastError 0, and LastCmdOk starts true, so the
        // test can see the guard overwrite both.
        data.ResultCode = 400;
        data.LastCmdOk = true;
        // The result starts as 5, so IsEmpty below shows that the guard emptied it.
        Variant result(5);
        // The exception does not reach the caller as an HRESULT. Invoke reports S_OK, and the
        // failure shows only in ResultCode and LastCmdOk.
        EXPECT_EQ(table.Invoke(*driver_, id, com::DISPATCH_METHOD, {}, &result, nullptr, nullptr), com::S_OK);
        EXPECT_TRUE(result.IsEmpty());
        EXPECT_EQ(data.ResultCode, c.code);
        EXPECT_FALSE(data.LastCmdOk);
        EXPECT_FALSE(driver_->Engine().IsBusy()) << "the next operation would be refused with 409";
        // "{5} " is the level marker the failure line is written with.
        EXPECT_NE(testutil::ReadFile(dir_ / "guard.log").find("{5} "), std::string::npos);
        EXPECT_NE(testutil::ReadFile(dir_ / "guard.log").find(c.logLine + "\r\n"), std::string::npos)
            << c.logLine;
        ++id;
    }

    // A call that came in while another operation runs leaves that operation's flag set.
    driver_->Engine().SetBusy(true);
    // DISPID 1 is the "Broken" command. The flag was already set before the call, so after the
    // failure it must still be set. A null result pointer is accepted.
    EXPECT_EQ(table.Invoke(*driver_, 1, com::DISPATCH_METHOD, {}, nullptr, nullptr, nullptr), com::S_OK);
    EXPECT_TRUE(driver_->Engine().IsBusy());
    // Cleared by hand, because the guard leaves it set.
    driver_->Engine().SetBusy(false);
}

// Codes with no text give an empty string, and the stored texts keep their exact spelling and
// trailing spaces. LastError is always ResultCode minus 400, even outside the table: 0 reads as
// -400 and -5 as -405.
TEST_F(InProcess, LastErrorMessageLooksUpTheFullCode) {
    com::OleObject scale(dispatch_);
    struct Case {
        int code;
        const char16_t* text;
    };
    const Case cases[] = {
        {400, u"No errors"},
        {402, u"IP address unset or wrong"},
        {408, u"Command execution terminated "},
        {409, u"Data transfer in process\u2026"},
        {413, u"Message maximum length is exceeded. Max is 1024 characters. "},
        {423, u"Scale flash-memory overflow "},
        {427, u"Print error: remove the previews  label"},
        {442, u"Driver internal error #1!"},
        {447, u"Wrong file size"},
        {407, u""},
        {435, u""},
        {448, u"Scale lock cannot be taken"},
        {451, u""},
        {676, u""},  // an error reply 04 01 00
        {0, u""},
        {-5, u""},
    };
    for (const Case& c : cases) {
        // ResultCode is set directly, so no command runs; the members only look up what is stored.
        driver_->Data().ResultCode = c.code;
        EXPECT_EQ(scale.Get("LastErrorMessage").ToText(), c.text) << c.code;
        EXPECT_EQ(scale.Get("LastError").ToInt(), c.code - 400);
    }
    // The error-state texts share the table, keyed by 800 + the scale's number.
    EXPECT_EQ(ResultCodeText(956), u"Take of printed label");
    // 957 has no entry, so lookups between two listed error states give an empty text.
    EXPECT_EQ(ResultCodeText(957), u"");
    EXPECT_EQ(ResultCodeText(1011), u"Out off paper");
    EXPECT_EQ(ResultCodeText(1024), u"Price higher than \"999999,99\"");
    EXPECT_EQ(ResultCodeText(1035), u"Close the printer lid");
}

// Each No... member reads as the opposite of its Has... flag. IcePercent, ExtFonts and
// ProductionDate read their flags directly. ExtendedTextBlock stored as 5 reads back as 4.
TEST_F(InProcess, FeatureMembersFollowTheirFlags) {
    com::OleObject scale(dispatch_);
    MScaleData& data = driver_->Data();
    // All the Has... flags are set to true, so every No... member must read as raw 0.
    data.HasDisplayInfo = data.HasErrorStates = data.HasAlignPLUName = data.HasTareWeight = true;
    data.IcePercent = data.ExtFonts = data.ProductionDate = true;
    data.ExtendedTextBlock = 5;
    for (const char* member : {"NoDisplayInfo", "NoErrorStates", "NoAlignPLUName", "NoTareWeight"})
        EXPECT_EQ(scale.Get(member), Variant::FromRawBool(0)) << member;
    for (const char* member : {"IcePercent", "ExtFonts", "ProductionDate"})
        EXPECT_EQ(scale.Get(member), Variant::FromRawBool(1)) << member;
    EXPECT_EQ(scale.Get("ExtendedTextBlock").ToInt(), 4);
    // Changing one flag after creation changes what its member reads, so the members read the
    // record each time they are asked.
    data.HasTareWeight = false;
    EXPECT_EQ(scale.Get("NoTareWeight"), Variant::FromRawBool(1));
}

}  // namespace
