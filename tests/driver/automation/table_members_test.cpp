// The settings, hot-key, rebate, account, display and error-state members as a client meets
// them: ZemtaDriver.so created by ProgID, values set and read by member name, and the
// tables moved through the simulated scale and back.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/sales_commands.h"
#include "sim/scale_simulator.h"
#include "tests/support/driver_fixture.h"

using com::Variant;

namespace {

class TableMembers : public DriverWithScaleFixture {
  protected:
    // Calls DriverFixture::SetUp directly rather than DriverWithScaleFixture's, so no scale runs
    // until Start; a test can store settings first, as SettingsByNameThroughTheScale does with
    // FunctionPassword before Start.
    void SetUp() override { DriverFixture::SetUp(); }

    // Registers the driver, starts the simulated scale, gives the scale the firmware version
    // string passed in, and then points the driver at the scale's address. Each test calls this
    // once, before any member is used.
    void Start(const std::string& version = "00002666") {
        driver_ = RegisterDriverWithShortTimeouts();
        StartScale();
        sim::IdentityConfig identity;
        identity.version = version;
        scale_->SetIdentity(identity);
        driver_.Put("IPAddress", Variant::FromUtf8(scale_->Address()));
    }

    // LastError is read after every Put or Call, because refused values set a code instead of
    // throwing; 16 is the code these tests expect for a value out of range.
    int LastError() const { return driver_.Get("LastError").ToInt(); }
    int Int(const std::string& name) const { return driver_.Get(name).ToInt(); }
    std::u16string Text(const std::string& name) const { return driver_.Get(name).ToText(); }
    // Calls a driver method with positional arguments and returns its result as an int, for the
    // Get...Value style members that take indices.
    int CallInt(const std::string& name, std::vector<Variant> args) const {
        return driver_.Call(name, std::move(args)).ToInt();
    }

    com::OleObject driver_;
};

TEST_F(TableMembers, SettingsByNameThroughTheScale) {
    SetSetting("FunctionPassword", 2468);  // a site whose scales left the factory otherwise
    Start();
    // InitBufferSettings fills the buffer with defaults without talking to the scale (the journal
    // stays empty). The tare password comes from the FunctionPassword setting stored before Start.
    driver_.Call("InitBufferSettings");
    EXPECT_TRUE(scale_->Journal().empty());
    EXPECT_EQ(Int("Settings_LabelType"), 6);
    EXPECT_EQ(Int("Settings_AD"), 16000);
    EXPECT_EQ(Int("Settings_AdjustedAD"), 129);
    EXPECT_EQ(Text("Settings_ServerIP"), u"192.168.0.1");
    EXPECT_EQ(Text("Settings_UserBarCode"), u"000000000000");
    EXPECT_EQ(Text("Settings_TarePassword"), u"2468");
    EXPECT_EQ(driver_.Get("Settings_PrintBackground").RawBool(), 1);
    EXPECT_EQ(driver_.Get("Settings_En_PCS_Lb").RawBool(), 1);

    // The properties store as given; names are found whatever their case.
    driver_.Put("Settings_PrintSpeed", Variant(255));
    EXPECT_EQ(Int("Settings_PrintSpeed"), 255);
    driver_.Put("Settings_BarCodeType", Variant(3));
    // Written as BarCodeType and read as BarcodeType: the same member.
    EXPECT_EQ(Int("Settings_BarcodeType"), 3);
    driver_.Put("Settings_18BarCode", Variant(2));
    driver_.Put("Settings_NoGapLabel", Variant(5));
    // A stored 5 reads back through RawBool as 1.
    EXPECT_EQ(driver_.Get("Settings_NoGapLabel").RawBool(), 1);
    driver_.Put("Settings_PLUPassword", Variant(u"0042"));
    // A raw true of -1 is accepted here and reads back as 1 after the round trip.
    driver_.Put("Settings_AntiWind", Variant::FromRawBool(-1));
    driver_.Put("Settings_En_Oz", Variant::FromRawBool(0));
    driver_.Put("Settings_AdjustedAD", Variant(300));
    driver_.Put("Settings_ServerIP", Variant(u"10.1.2.3"));
    driver_.Put("Settings_UserBarCode", Variant(u"abcdef123456"));
    driver_.Put("Settings_DisplayContrast", Variant(12));
    driver_.Put("Settings_SecurityID", Variant(u"местный"));
    driver_.Call("SetSettings");
    ASSERT_EQ(LastError(), 0) << driver_.Get("LastErrorMessage").ToUtf8();
    EXPECT_EQ(driver_.Get("LastCmdOk").RawBool(), 1);

    // Clearing the buffer first proves the values below come from the scale: BarcodeType drops to
    // 0 until GetSettings refills it.
    driver_.Call("InitBufferSettings");
    EXPECT_EQ(Int("Settings_BarcodeType"), 0);
    driver_.Call("GetSettings");
    ASSERT_EQ(LastError(), 0);
    EXPECT_EQ(Int("Settings_PrintSpeed"), 255);
    EXPECT_EQ(Int("Settings_BarcodeType"), 3);
    EXPECT_EQ(Int("Settings_18Barcode"), 2);
    EXPECT_EQ(driver_.Get("Settings_NoGapLabel").RawBool(), 1);
    // Reads the 2468 that was stored as the FunctionPassword setting, not a value put through the
    // driver.
    EXPECT_EQ(Text("Settings_SystemPassword"), u"2468");
    // "0042" went out and comes back as "42": the leading zeros are not kept.
    EXPECT_EQ(Text("Settings_PLUPassword"), u"42");
    EXPECT_EQ(driver_.Get("Settings_AntiWind").RawBool(), 1);
    EXPECT_EQ(driver_.Get("Settings_En_Oz").RawBool(), 0);
    EXPECT_EQ(driver_.Get("Settings_En_Lb").RawBool(), 1);
    EXPECT_EQ(Int("Settings_AdjustedAD"), 300);
    EXPECT_EQ(Text("Settings_ServerIP"), u"10.1.2.3");
    // The lower-case letters put in come back upper-case.
    EXPECT_EQ(Text("Settings_UserBarCode"), u"ABCDEF123456");
    EXPECT_EQ(Int("Settings_DisplayContrast"), 12);
    EXPECT_EQ(Text("Settings_SecurityID"), u"местный");
}

TEST_F(TableMembers, HotKeysByName) {
    Start();
    driver_.Call("InitBufferHotKey");
    // Keys 1..168 get key*1000+7, so key 168 holds 168007.
    for (int key = 1; key <= 168; ++key)
        driver_.Call("SetHotKeyValue", {Variant(key), Variant(key * 1000 + 7)});
    // Key 225 lies past the table: it stores nothing and reads 0, as key 0 does.
    driver_.Call("SetHotKeyValue", {Variant(225), Variant(1)});
    EXPECT_EQ(CallInt("GetHotKeyValue", {Variant(0)}), 0);
    EXPECT_EQ(CallInt("GetHotKeyValue", {Variant(225)}), 0);
    EXPECT_EQ(CallInt("GetHotKeyValue", {Variant(168)}), 168007);

    driver_.Put("HotKey_KeyNo", Variant(5));
    driver_.Put("HotKey_KeyNo", Variant(300));  // refused, and no key is selected any more
    EXPECT_EQ(LastError(), 16);
    EXPECT_EQ(Int("HotKey_KeyNo"), 0);
    driver_.Put("HotKey_PLUNumber", Variant(1));  // so this lands on no key
    EXPECT_EQ(LastError(), 16);
    EXPECT_EQ(CallInt("GetHotKeyValue", {Variant(5)}), 5007);
    driver_.Put("HotKey_KeyNo", Variant(5));
    driver_.Put("HotKey_PLUNumber", Variant(1234567));  // seven digits: refused, key 5 keeps its goods
    EXPECT_EQ(LastError(), 16);
    EXPECT_EQ(CallInt("GetHotKeyValue", {Variant(5)}), 5007);
    // With key 5 selected again, this six-digit number replaces its 5007.
    driver_.Put("HotKey_PLUNumber", Variant(234567));

    driver_.Call("SetHotKeys");
    ASSERT_EQ(LastError(), 0);
    driver_.Call("InitBufferHotKey");
    // After the buffer is cleared the selected key's goods number reads 0 until GetHotKeys fills
    // the table again.
    EXPECT_EQ(Int("HotKey_PLUNumber"), 0);
    driver_.Call("GetHotKeys");
    ASSERT_EQ(LastError(), 0);
    for (int key = 1; key <= 224; ++key) {
        // Keys 169..224 were never set and come back 0; key 5 holds the number put through
        // HotKey_PLUNumber.
        const int expected = key == 5 ? 234567 : key <= 168 ? key * 1000 + 7 : 0;
        EXPECT_EQ(CallInt("GetHotKeyValue", {Variant(key)}), expected) << key;
    }
    // The property now shows the value of key 5, the key selected last.
    EXPECT_EQ(Int("HotKey_PLUNumber"), 234567);
}

TEST_F(TableMembers, RebateSchedulesByName) {
    Start();
    driver_.Call("InitRebateSchedules");
    EXPECT_TRUE(scale_->Journal().empty());
    // An hour of 300 is refused with code 16 and the cell stays 0.
    driver_.Call("SetRebateScheduleHour", {Variant(3), Variant(2), Variant(300)});  // refused
    EXPECT_EQ(LastError(), 16);
    EXPECT_EQ(CallInt("GetRebateScheduleHour", {Variant(3), Variant(2)}), 0);
    // Mode 0, like mode 11 and section 6 below, lies outside the 10 by 5 table: the set is not
    // checked for an error here, and the reads give 0.
    driver_.Call("SetRebateScheduleMin", {Variant(0), Variant(1), Variant(30)});
    EXPECT_EQ(CallInt("GetRebateScheduleRebate", {Variant(11), Variant(1)}), 0);
    EXPECT_EQ(CallInt("GetRebateScheduleMin", {Variant(1), Variant(6)}), 0);

    for (int mode = 1; mode <= 10; ++mode) {
        for (int section = 1; section <= 5; ++section) {
            const std::vector<Variant> at = {Variant(mode), Variant(section)};
            // The cell for mode 10, section 5 gets hour 15, minute 50 and rebate 55, so every cell
            // holds a different set.
            driver_.Call("SetRebateScheduleHour", {at[0], at[1], Variant(mode + section)});
            driver_.Call("SetRebateScheduleMin", {at[0], at[1], Variant(section * 10)});
            driver_.Call("SetRebateScheduleRebate", {at[0], at[1], Variant(mode * 5 + section)});
        }
    }
    driver_.Call("SetRebateSchedules");
    ASSERT_EQ(LastError(), 0);
    driver_.Call("InitRebateSchedules");
    // InitRebateSchedules empties the table, so the values read afterwards must come from the
    // scale.
    EXPECT_EQ(CallInt("GetRebateScheduleRebate", {Variant(10), Variant(5)}), 0);
    driver_.Call("GetRebateSchedules");
    ASSERT_EQ(LastError(), 0);
    for (int mode = 1; mode <= 10; ++mode) {
        for (int section = 1; section <= 5; ++section) {
            SCOPED_TRACE(std::to_string(mode) + "/" + std::to_string(section));
            EXPECT_EQ(CallInt("GetRebateScheduleHour", {Variant(mode), Variant(section)}), mode + section);
            EXPECT_EQ(CallInt("GetRebateScheduleMin", {Variant(mode), Variant(section)}), section * 10);
            EXPECT_EQ(CallInt("GetRebateScheduleRebate", {Variant(mode), Variant(section)}),
                      mode * 5 + section);
        }
    }
}

TEST_F(TableMembers, AccountsByName) {
    Start();
    // Clearing after upload is on unless turned off.
    EXPECT_EQ(driver_.Get("ClearAccountAfterUpload").RawBool(), 1);
    std::vector<sim::SalesRecordBytes> records;
    for (int i = 1; i <= 9; ++i) {
        sim::SalesRecord r;
        r.userId = i;
        r.pluNumber = 100 + i;
        // Prices are stored in hundredths: 12345 reads back as 123.45 and 2469 as 24.69.
        r.unitPrice = 12345;
        r.totalPrice = 2469;
        r.weightUnit = 4;
        // Weight 200 reads back as 0.2.
        r.weight = 200;
        r.saleMonth = 1, r.saleDay = 1, r.saleHour = 0, r.saleMinute = 0, r.saleSecond = 1;
        // A stored rebate of 90 reads back as 10 at the Account_Rebate check below.
        r.rebate = 90;
        r.quantity = i;
        r.clerk = 7;
        r.mark = 'M';
        records.push_back(sim::EncodeSalesRecord(r));
    }
    sim::StoreSalesRecords(scale_->Memory(), records);
    // Turned off, so GetAccount leaves the nine records in the scale's memory.
    driver_.Put("ClearAccountAfterUpload", Variant::FromRawBool(0));
    driver_.Call("GetAccount");
    ASSERT_EQ(LastError(), 0);
    EXPECT_EQ(sim::SalesCount(scale_->Memory()), 9u);  // not cleared
    EXPECT_EQ(Int("AccountCount"), 9);
    driver_.Put("Account_CurrentNo", Variant(9));
    EXPECT_EQ(Int("Account_CurrentNo"), 9);
    EXPECT_EQ(Int("Account_UserID"), 9);
    EXPECT_EQ(Int("Account_PLUNumber"), 109);
    EXPECT_DOUBLE_EQ(driver_.Get("Account_UnitPrice").ToDouble(), 123.45);
    EXPECT_DOUBLE_EQ(driver_.Get("Account_TotalPrice").ToDouble(), 24.69);
    EXPECT_EQ(Int("Account_WeightUnit"), 4);
    EXPECT_DOUBLE_EQ(driver_.Get("Account_Weight").ToDouble(), 0.2);
    EXPECT_GT(driver_.Get("Account_SaleTime").ToDate(), 0.0);  // 1 January of this year
    EXPECT_GT(driver_.Get("Account_OnLineTime").ToDate(), 0.0);
    EXPECT_EQ(Int("Account_Rebate"), 10);
    EXPECT_EQ(Int("Account_Quantity"), 9);
    EXPECT_EQ(Int("Account_Clerk"), 7);
    EXPECT_EQ(Text("Account_MarkD"), u"M");

    driver_.Put("Account_CurrentNo", Variant(10));  // one past the buffer selects nothing
    EXPECT_EQ(Int("Account_CurrentNo"), 0);
    for (const char* name : {"Account_UserID", "Account_PLUNumber", "Account_Rebate", "Account_Clerk"})
        EXPECT_EQ(Int(name), 0) << name;
    EXPECT_EQ(driver_.Get("Account_Weight").ToDouble(), 0.0);
    EXPECT_EQ(driver_.Get("Account_SaleTime").ToDate(), 0.0);
    EXPECT_EQ(Text("Account_MarkD"), u"");

    // ClearAccount empties the scale's sales records; afterwards GetAccount with clearing on again
    // succeeds with a count of 0.
    driver_.Call("ClearAccount");
    ASSERT_EQ(LastError(), 0);
    EXPECT_EQ(sim::SalesCount(scale_->Memory()), 0u);
    driver_.Put("ClearAccountAfterUpload", Variant::FromRawBool(-1));
    driver_.Call("GetAccount");
    EXPECT_EQ(LastError(), 0);
    EXPECT_EQ(Int("AccountCount"), 0);
}

TEST_F(TableMembers, DisplayAndErrorStatesByName) {
    Start();
    sim::InfoBlockConfig info;
    info.status = "3210";
    info.text = "Hello";
    info.pluNumber = "123";
    info.weight = "1.25";
    info.price = "10.00";
    info.total = "12.50";
    // A negative integer weight, -1250, must come back with its sign.
    info.intWeight = -1250;
    info.weightStable = true;
    info.intTareWeight = 40;
    info.autoPrint = true;
    scale_->SetInfoBlock(info);
    scale_->SetErrorStates({{2013, 5, 20, 14, 30, 0, 211, true}, {2013, 5, 21, 8, 0, 0, 5, false}});

    driver_.Call("TestLink");  // tells the driver what the scale's firmware supplies
    ASSERT_EQ(LastError(), 0);
    driver_.Call("GetDisplayInfo");
    ASSERT_EQ(LastError(), 0);
    // Only the first four characters of the status are compared.
    EXPECT_EQ(Text("DisplayInfo_Status").substr(0, 4), u"3210");
    EXPECT_EQ(Text("DisplayInfo_Text"), u"Hello");
    EXPECT_EQ(Text("DisplayInfo_PLUNumber"), u"123");
    // The weight comes back as a single-precision float (R4), so it is compared as a float.
    EXPECT_EQ(driver_.Get("DisplayInfo_Weight").Type(), com::VarType::R4);
    EXPECT_FLOAT_EQ(static_cast<float>(driver_.Get("DisplayInfo_Weight").ToDouble()), 1.25f);
    EXPECT_EQ(Text("DisplayInfo_Price"), u"10.00");
    EXPECT_EQ(Text("DisplayInfo_Total"), u"12.50");
    EXPECT_EQ(Int("DisplayInfo_IntWeight"), -1250);
    EXPECT_EQ(Int("DisplayInfo_IntTareWeight"), 40);
    EXPECT_EQ(driver_.Get("DisplayInfo_WeightStable").RawBool(), 1);
    EXPECT_EQ(driver_.Get("DisplayInfo_AutoPrint").RawBool(), 1);

    EXPECT_EQ(Int("ErrorStatesCount"), 2);
    EXPECT_EQ(Text("ErrorState_ErrorText"), u"");  // nothing selected yet
    driver_.Put("ErrorState_CurrentNo", Variant(1));
    EXPECT_EQ(Int("ErrorState_Error"), 211);
    EXPECT_EQ(Text("ErrorState_ErrorText"), u"Out off paper");
    EXPECT_EQ(driver_.Get("ErrorState_Fired").RawBool(), 1);
    // The OLE Automation date: day 41414 plus 870/1440 of a day for 14:30, which is about 0.604.
    EXPECT_DOUBLE_EQ(driver_.Get("ErrorState_DateTime").ToDate(),
                     41414.0 + (14 * 60 + 30) / 1440.0);  // 20 May 2013 14:30
    driver_.Put("ErrorState_CurrentNo", Variant(2));
    EXPECT_EQ(Text("ErrorState_ErrorText"), u"");  // code 5 has no text
    EXPECT_EQ(driver_.Get("ErrorState_Fired").RawBool(), 0);
    // Three is one past the two states: nothing is selected, and every field reads as zero or
    // empty.
    driver_.Put("ErrorState_CurrentNo", Variant(3));
    EXPECT_EQ(Int("ErrorState_CurrentNo"), 0);
    EXPECT_EQ(Int("ErrorState_Error"), 0);
    EXPECT_EQ(driver_.Get("ErrorState_DateTime").ToDate(), 0.0);
}

}  // namespace
