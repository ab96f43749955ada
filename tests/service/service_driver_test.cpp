// The driver from the service's side: the real ZemtaDriver.so registered in a
// scratch hive, created by ProgID on one thread and driven by name on another
// against the simulated scale, as a worker does.

#include "service/service_driver.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "platform/com/hresult.h"
#include "sim/scale_simulator.h"
#include "tests/driver/automation/driver_fixture.h"
#include "tests/support/shop_scales.h"

using com::Variant;

namespace {

// Only the time-out percent is added to the base fixture's setup. It is set before RegisterDriver,
// so every driver these tests create sees it, and the final argument 1 replaces any value already
// in the environment.
class ServiceDriver : public DriverFixture {
  protected:
    void SetUp() override {
        DriverFixture::SetUp();
        setenv("ZEMTA_TEST_TIMEOUT_PERCENT", "20", 1);
        RegisterDriver();
    }
};

TEST_F(ServiceDriver, CreatedOnOneThreadAndDrivenByNameOnAnother) {
    auto scale = sim::ScaleSimulator::StartUdp();
    ASSERT_NE(scale, nullptr);
    // The object is made on the test thread and then reached from the worker thread through the
    // lambda's by-reference capture.
    com::OleObject driver = CreateServiceDriver();  // the service thread makes the worker's object
    EXPECT_FALSE(driver.Get("EnableShowProgress").ToBool());

    // Each result starts at a value unlike the one expected, such as -1 for the errors and true
    // for antiWind, so a step the worker never reached fails its check.
    int linkError = -1, missingError = -1, goodsNumber = 0, barCodeType = 0, settingsError = -1;
    bool printTime = false, antiWind = true;
    double price = 0;
    std::string linkMessage, unknownName;
    bool unknownRaised = false;
    // The worker only writes these locals, and the test thread reads them after join, so the join
    // orders every write before the checks and no lock is needed.
    std::thread worker([&] {
        // Member names in whatever case a loader spells them.
        driver.Put("ipaddress", Variant::FromUtf8(scale->Address()));
        linkError = RunDriverCommand(driver, "TESTLINK");
        linkMessage = DriverErrorMessage(driver);
        // Late-bound conversions: numbers and flags arrive as text.
        driver.Call("InitBufferPLU");
        driver.Call("addplutobuffer");
        driver.Put("PLU_NUMBER", Variant(u"17"));
        driver.Put("plu_price", Variant(u"12.5"));
        driver.Put("EnableShowProgress", Variant(u"False"));
        // The number was put as the text "17" and is read back as an int, under a spelling that
        // differs from the Put's.
        goodsNumber = driver.Get("Plu_Number").ToInt();
        // The settings loader's spellings reach the driver's members.
        driver.Call("InitBufferSettings");
        driver.Put("Settings_BarCodeType", Variant(u"13"));
        driver.Put("Settings_18BarCode", Variant(u"1"));
        driver.Put("Settings_PrintTime", Variant(u"True"));
        driver.Put("Settings_AntiWind", Variant(u"false"));
        barCodeType = driver.Get("settings_barcodetype").ToInt();
        printTime = driver.Get("SETTINGS_PRINTTIME").ToBool();
        antiWind = driver.Get("Settings_AntiWind").ToBool();
        settingsError = RunDriverCommand(driver, "SetSettings");
        price = driver.Get("PLU_Price").ToDouble();
        // The catch checks both the code (DISP_E_UNKNOWNNAME) and the message. A different
        // OleError code leaves unknownRaised false, which fails the check below.
        try {
            driver.Call("NoSuchCommand");
        } catch (const com::OleError& e) {
            unknownRaised = e.Code() == com::DISP_E_UNKNOWNNAME;
            unknownName = e.what();
        }
        // LastError follows every command: an address the driver refuses.
        driver.Put("IPAddress", Variant(u"10.0.0.0"));
        missingError = RunDriverCommand(driver, "TestLink");
    });
    worker.join();

    EXPECT_EQ(linkError, 0);
    EXPECT_EQ(linkMessage, "No errors");
    EXPECT_EQ(goodsNumber, 17);
    EXPECT_EQ(barCodeType, 13);
    EXPECT_TRUE(printTime);
    EXPECT_FALSE(antiWind);
    EXPECT_EQ(settingsError, 0);
    EXPECT_DOUBLE_EQ(price, 12.5);
    EXPECT_TRUE(unknownRaised);
    EXPECT_NE(unknownName.find("NoSuchCommand"), std::string::npos) << unknownName;
    EXPECT_NE(missingError, 0);
    EXPECT_EQ(driver.Get("LastError").ToInt(), missingError);
}

TEST_F(ServiceDriver, EachWorkerOwnsAnObject) {
    auto first = testutil::StartShopScale();
    auto second = testutil::StartShopScale();
    ASSERT_TRUE(first && second);
    const std::string addresses[] = {first->Address(), second->Address()};
    int errors[2] = {-1, -1};
    std::string used[2];
    std::thread workers[2];
    for (int i = 0; i < 2; ++i)
        workers[i] = std::thread([&, i] {
            com::OleObject driver = CreateServiceDriver();
            driver.Put("IPAddress", Variant::FromUtf8(addresses[i]));
            errors[i] = RunDriverCommand(driver, "TestLink");
            // Reading the address back on the same thread checks that neither object took the
            // other's address.
            used[i] = driver.Get("IPAddress").ToUtf8();
        });
    for (std::thread& t : workers) t.join();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(errors[i], 0) << i;
        EXPECT_EQ(used[i], addresses[i]);
    }
}

// A plain TEST without the fixture, so nothing is registered. ZEMTA_REGISTRY points at a file in a
// fresh scratch folder, and creation must raise an OleError whose message names the ProgID.
TEST(ServiceDriverMissing, AnUnregisteredDriverRaisesAClearError) {
    auto dir = testutil::MakeScratchFolder("zemta-noreg");
    setenv("ZEMTA_REGISTRY", (dir / "registry.reg").c_str(), 1);
    try {
        CreateServiceDriver();
        ADD_FAILURE() << "created without a registration";
    } catch (const com::OleError& e) {
        EXPECT_NE(std::string(e.what()).find("ZemtaDriver.ZemtaOLEDriver"), std::string::npos) << e.what();
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
