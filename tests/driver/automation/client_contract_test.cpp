// Promises a client relies on without ever seeing them fail, through the real library
// by name: the scale's fixed port, the log that follows the address, and the one-item
// goods methods that move the whole buffer.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/scale_simulator.h"
#include "tests/support/driver_fixture.h"

namespace fs = std::filesystem;
using com::Variant;

namespace {

class ClientContract : public DriverFixture {
  protected:
    void SetUp() override {
        DriverFixture::SetUp();
        RegisterDriver();
    }
    std::vector<std::string> LogFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_))
            if (entry.path().extension() == ".log") names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

TEST_F(ClientContract, IPPortIsKeptButEveryExchangeGoesToPort5001) {
    auto scale = sim::ScaleSimulator::StartUdp();
    ASSERT_NE(scale, nullptr);
    // A second listener on the same address, on the port the client asks for.
    auto other = sim::ScaleSimulator::StartUdp(scale->Address(), 6000);
    ASSERT_NE(other, nullptr);

    com::OleObject driver = CreateDriver();
    driver.Put("IPAddress", Variant::FromUtf8(scale->Address()));
    driver.Put("IPPort", Variant(6000));
    driver.Call("TestLink");
    EXPECT_EQ(driver.Get("LastError").ToInt(), 0) << driver.Get("LastErrorMessage").ToUtf8();
    EXPECT_EQ(driver.Get("IPPort").ToInt(), 6000);
    EXPECT_FALSE(scale->Journal().empty());
    EXPECT_TRUE(other->Journal().empty()) << other->Journal().size() << " requests reached port 6000";
}

TEST_F(ClientContract, AnObjectMovedAcrossTwoAddressesWritesOneLineIntoEachNewLog) {
    SetSetting("EnableLogFile", 1);
    SetSetting("LogMaxEvent", 1);
    {
        com::OleObject driver = CreateDriver();
        driver.Put("IPAddress", Variant(u"10.0.0.7"));
        ASSERT_EQ(LogFiles(), std::vector<std::string>{"ZemtaDriver.10.0.0.7.log"});
        std::string first = testutil::ReadFile(dir_ / "ZemtaDriver.10.0.0.7.log");
        EXPECT_EQ(Count(first, "Driver: Change IP address. New IP = "), 1u) << first;
        EXPECT_EQ(Count(first, "New IP = 10.0.0.7\r\n"), 1u) << first;

        // The next address gets a log of its own (another object may be writing the
        // first one), and the change is written once, into the new log only.
        driver.Put("IPAddress", Variant(u"10.0.0.8"));
        ASSERT_EQ(LogFiles(),
                  (std::vector<std::string>{"ZemtaDriver.10.0.0.7.log", "ZemtaDriver.10.0.0.8.log"}));
        EXPECT_EQ(testutil::ReadFile(dir_ / "ZemtaDriver.10.0.0.7.log"), first);
        std::string second = testutil::ReadFile(dir_ / "ZemtaDriver.10.0.0.8.log");
        EXPECT_EQ(Count(second, "Driver: Change IP address. New IP = "), 1u) << second;
        EXPECT_EQ(Count(second, "New IP = 10.0.0.8\r\n"), 1u) << second;

        // The same address again changes nothing but writes its line.
        driver.Put("IPAddress", Variant(u" 10.0.0.8 "));
        EXPECT_EQ(LogFiles(),
                  (std::vector<std::string>{"ZemtaDriver.10.0.0.7.log", "ZemtaDriver.10.0.0.8.log"}));
        EXPECT_EQ(Count(testutil::ReadFile(dir_ / "ZemtaDriver.10.0.0.8.log"), "New IP = 10.0.0.8\r\n"), 2u);
    }
    std::string last = testutil::ReadFile(dir_ / "ZemtaDriver.10.0.0.8.log");
    EXPECT_EQ(Count(last, "Driver: [10.0.0.8] GOODBYE...\r\n"), 1u) << last;
    EXPECT_EQ(Count(testutil::ReadFile(dir_ / "ZemtaDriver.10.0.0.7.log"), "GOODBYE"), 0u);
}

TEST_F(ClientContract, SetOnePLUAndGetOnePLUMoveTheWholeBufferByName) {
    auto scale = sim::ScaleSimulator::StartUdp();
    ASSERT_NE(scale, nullptr);
    com::OleObject writer = CreateDriver();
    writer.Put("IPAddress", Variant::FromUtf8(scale->Address()));
    struct Item {
        int number;
        std::u16string name;
        double price;
    };
    // The third name is longer than a goods record holds and travels as an extended text.
    const std::vector<Item> items = {
        {1, u"Молоко 3,2%", 89.9},
        {2, u"Bread", 45.5},
        {40, u"Колбаса докторская высшего сорта, весовая, охлаждённая", 699.99},
    };
    writer.Call("InitBufferPLU");
    for (const Item& item : items) {
        writer.Call("AddPLUToBuffer");
        writer.Put("PLU_Number", Variant(item.number));
        writer.Put("PLU_Name", Variant(item.name));
        writer.Put("PLU_Price", Variant(item.price));
    }
    // The number only names the call in the log; every buffered item goes.
    writer.Put("PLU_OneNo", Variant(2));
    writer.Call("SetOnePLU");
    ASSERT_EQ(writer.Get("LastError").ToInt(), 0) << writer.Get("LastErrorMessage").ToUtf8();
    EXPECT_TRUE(writer.Get("LastCmdOk").ToBool());

    com::OleObject reader = CreateDriver();
    reader.Put("IPAddress", Variant::FromUtf8(scale->Address()));
    reader.Put("PLU_OneNo", Variant(40));
    reader.Call("GetOnePLU");
    ASSERT_EQ(reader.Get("LastError").ToInt(), 0) << reader.Get("LastErrorMessage").ToUtf8();
    ASSERT_EQ(reader.Get("PLUCount").ToInt(), 3);
    for (int n = 1; n <= 3; ++n) {
        reader.Put("PLU_CurrentNo", Variant(n));
        const Item& item = items[n - 1];
        EXPECT_EQ(reader.Get("PLU_Number").ToInt(), item.number);
        EXPECT_EQ(reader.Get("PLU_Name").ToText(), item.name) << n;
        EXPECT_DOUBLE_EQ(reader.Get("PLU_Price").ToDouble(), item.price);
    }
}

}  // namespace
