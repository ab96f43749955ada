// Jobs as a worker runs them: the dispatch loads a data file and sends it
// through the real driver (registered in a scratch hive) to a simulated
// scale, and what the scale then holds is read back with a second object.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "common/goods_limits.h"
#include "common/value_limits.h"
#include "platform/com/hresult.h"
#include "platform/text/text.h"
#include "service/jobs/job_data.h"
#include "service/jobs/job_kinds.h"
#include "service/jobs/job_senders.h"
#include "service/service_driver.h"
#include "sim/scale_simulator.h"
#include "tests/driver/automation/driver_fixture.h"
#include "tests/support/goods_job_layout.h"

using com::Variant;

namespace {

class Jobs : public DriverFixture {
  protected:
    void SetUp() override {
        DriverFixture::SetUp();
        setenv("ZEMTA_TEST_TIMEOUT_PERCENT", "20", 1);
        RegisterDriver();
        scale_ = sim::ScaleSimulator::StartUdp();
        ASSERT_NE(scale_, nullptr);
        driver_ = Connect();
        job_.Driver = &driver_;
        testutil::SemicolonGoodsLayout(job_.Settings, true);
        job_.Log = [this](int level, const std::string& t) { log_.push_back({level, t}); };
        job_.SetScaleState = [this](int state) { states_.push_back(state); };
    }
    void TearDown() override {
        scale_.reset();
        DriverFixture::TearDown();
    }
    com::OleObject Connect() {
        com::OleObject d = CreateServiceDriver();
        d.Put("IPAddress", Variant::FromUtf8(scale_->Address()));
        return d;
    }
    void WriteData(const std::string& bytes, const std::string& name = "job.dat") {
        job_.DataFileName = (dir_ / name).string();
        std::ofstream(job_.DataFileName, std::ios::binary) << bytes;
    }
    std::vector<std::string> Lines(const std::string& part) const {
        std::vector<std::string> out;
        for (const auto& [level, t] : log_)
            if (t.find(part) != std::string::npos) out.push_back(t);
        return out;
    }
    std::string Ip() const { return "<" + scale_->Address(); }
    static std::string GoodsFile(int count, int withMessages = 0) {
        std::string file;
        for (int n = 1; n <= count; ++n) {
            file += std::to_string(n) + ";Item " + std::to_string(n) + ";" + std::to_string(n) + ".25";
            if (n <= withMessages) file += ";Text " + std::to_string(n);
            file += "\r\n";
        }
        return file;
    }

    // Goods and messages written straight through a driver of their own, as another
    // program would have left them: goods (number, name, message number), then messages
    // (number, first line).
    void Prepare(const std::vector<std::tuple<int, std::string, int>>& goods,
                 const std::vector<std::pair<int, std::string>>& messages) {
        com::OleObject d = Connect();
        d.Call("ClearAllPLUAndMessages");
        ASSERT_EQ(d.Get("LastError").ToInt(), 0);
        d.Call("InitBufferPLU");
        for (const auto& [number, name, message] : goods) {
            d.Call("AddPLUToBuffer");
            d.Put("PLU_Number", Variant(number));
            d.Put("PLU_Name", Variant::FromUtf8(name));
            d.Put("PLU_Price", Variant(1.5));
            d.Put("PLU_Message", Variant(message));
        }
        d.Call("SetAllPLU");
        ASSERT_EQ(d.Get("LastError").ToInt(), 0) << d.Get("LastErrorMessage").ToUtf8();
        d.Call("InitBufferMessages");
        for (const auto& [number, line] : messages) {
            d.Put("Message_CurrentNo", Variant(number));
            d.Put("Message_Line1", Variant::FromUtf8(line));
        }
        d.Call("SetAllMessages");
        ASSERT_EQ(d.Get("LastError").ToInt(), 0) << d.Get("LastErrorMessage").ToUtf8();
    }
    // The name of one goods item as a driver of its own reads it back.
    std::string NameOf(int number) {
        com::OleObject d = Connect();
        d.Call("GetAllPLU");
        EXPECT_EQ(d.Get("LastError").ToInt(), 0) << d.Get("LastErrorMessage").ToUtf8();
        for (int n = 1, count = d.Get("PLUCount").ToInt(); n <= count; ++n) {
            d.Put("PLU_CurrentNo", Variant(n));
            if (d.Get("PLU_Number").ToInt() == number) return d.Get("PLU_Name").ToUtf8();
        }
        return "(no goods " + std::to_string(number) + ")";
    }
    // What the scale holds: goods number -> (message number, the first line of that
    // message's text), read back through a driver of its own.
    std::map<int, std::pair<int, std::string>> Held() {
        com::OleObject d = Connect();
        d.Call("GetAllPLU");
        EXPECT_EQ(d.Get("LastError").ToInt(), 0) << d.Get("LastErrorMessage").ToUtf8();
        std::map<int, int> messageOf;
        for (int n = 1, count = d.Get("PLUCount").ToInt(); n <= count; ++n) {
            d.Put("PLU_CurrentNo", Variant(n));
            messageOf[d.Get("PLU_Number").ToInt()] = d.Get("PLU_Message").ToInt();
        }
        d.Call("GetAllMessages");
        EXPECT_EQ(d.Get("LastError").ToInt(), 0) << d.Get("LastErrorMessage").ToUtf8();
        std::map<int, std::pair<int, std::string>> held;
        for (const auto& [number, message] : messageOf) {
            std::string text;
            if (message > 0) {
                d.Put("Message_CurrentNo", Variant(message));
                text = d.Get("Message_Line1").ToUtf8();
            }
            held[number] = {message, text};
        }
        return held;
    }
    // Each column of an item as a driver of its own reads it back, by layout key; the
    // message by its first line. Empty when the scale holds no such item.
    std::map<std::string, std::string> Record(int number) {
        com::OleObject d = Connect();
        d.Call("GetAllPLU");
        EXPECT_EQ(d.Get("LastError").ToInt(), 0) << d.Get("LastErrorMessage").ToUtf8();
        std::map<std::string, std::string> columns;
        int message = 0;
        for (int n = 1, count = d.Get("PLUCount").ToInt(); n <= count; ++n) {
            d.Put("PLU_CurrentNo", Variant(n));
            if (d.Get("PLU_Number").ToInt() != number) continue;
            for (const TGoodsField& field : GoodsFields()) {
                const Variant value = d.Get(field.Field->Member);
                std::string& shown = columns[field.Field->Key];
                if (field.Field->Kind == TGoodsValueKind::MessageNo)
                    message = value.ToInt();
                else if (field.Field->Kind == TGoodsValueKind::Date)
                    shown = value.ToDate() == 0 ? "" : text::FormatDateTimeDMYHNS(value.ToDate());
                else if (field.Field->Kind == TGoodsValueKind::Text)
                    shown = value.ToUtf8();
                else
                    shown = std::to_string(value.ToDouble());
            }
        }
        if (columns.empty()) return columns;
        d.Call("GetAllMessages");
        d.Put("Message_CurrentNo", Variant(message));
        columns["Message"] = message == 0 ? "" : d.Get("Message_Line1").ToUtf8();
        return columns;
    }
    // A layout of every column in the goods fields' order: delimited, or in fixed columns
    // of `width` characters each.
    void EveryColumnInTurn(bool fixed, int width) {
        job_.Settings.ImportFileFixField = fixed;
        for (int k = 0; k < kGoodsFieldCount; ++k) {
            MFieldConfig& entry = job_.Settings.FieldConfig[k];
            entry.Pos = k + 1;
            entry.PosHome = fixed ? k * width + 1 : 0;
            entry.PosEnd = fixed ? (k + 1) * width : 0;
        }
    }
    // A fresh attempt of a job of that command: no refusal, log, states or journal yet.
    void NewAttempt(int commandNo) {
        job_.CommandNo = commandNo;
        job_.Refused = false;
        job_.RefusalReason.clear();
        log_.clear();
        states_.clear();
        scale_->ClearJournal();
    }
    // Nothing was written: no goods, message or erase command reached the scale.
    void ExpectNothingWritten() const {
        for (const sim::JournalEntry& entry : scale_->Journal())
            EXPECT_TRUE(entry.request.size() < 3 || (entry.request[0] != 11 && entry.request[0] != 123 &&
                                                     entry.request[0] != 98 && entry.request[0] != 115))
                << "command " << int(entry.request[0]);
    }
    std::unique_ptr<sim::ScaleSimulator> scale_;
    com::OleObject driver_;
    TJobContext job_;
    std::vector<std::pair<int, std::string>> log_;
    std::vector<int> states_;
};

TEST_F(Jobs, GoodsGoInBatchesOfAHundredAndReadBackAsTheFileHasThem) {
    for (int count : {0, 99, 100, 250}) {
        SCOPED_TRACE(count);
        log_.clear();
        states_.clear();
        job_.CommandNo = 1;
        if (count == 0) {
            // A file without goods is never sent (state 4: not acceptable); the sender
            // alone clears the scale.
            WriteData("");
            EXPECT_FALSE(LoadCommandData(job_));
            EXPECT_EQ(states_, std::vector<int>{4});
            job_.Data = std::make_shared<TJobData>();
            states_.clear();
        } else {
            WriteData(GoodsFile(count));
            ASSERT_TRUE(LoadCommandData(job_));
            EXPECT_EQ(states_, (std::vector<int>{0, 6}));
            states_.clear();
        }
        ASSERT_TRUE(SendCommandData(job_));
        EXPECT_EQ(states_, std::vector<int>{0});

        std::vector<std::string> expected;
        for (int b = 0; b < count / 100; ++b)
            expected.push_back(Ip() + "> Send PLUs (" + std::to_string(b) + "/" +
                               std::to_string(count / 100) + ").");
        if (count % 100) expected.push_back(Ip() + "> Send PLUs (%" + std::to_string(count % 100) + ").");
        EXPECT_EQ(Lines("> Send PLUs"), expected);
        EXPECT_EQ(Lines("> Clear data in scale.").size(), 1u);
        EXPECT_EQ(Lines("> Error state: <0>. Text: ").size(), expected.size() + 1);
        EXPECT_TRUE(Lines("Send Messages").empty());
        if (count == 0) continue;

        com::OleObject reader = Connect();
        reader.Call("GetAllPLU");
        ASSERT_EQ(reader.Get("LastError").ToInt(), 0) << reader.Get("LastErrorMessage").ToUtf8();
        ASSERT_EQ(reader.Get("PLUCount").ToInt(), count);
        for (int n = 1; n <= count; ++n) {
            reader.Put("PLU_CurrentNo", Variant(n));
            ASSERT_EQ(reader.Get("PLU_Number").ToInt(), n);
            ASSERT_EQ(reader.Get("PLU_Name").ToUtf8(), "Item " + std::to_string(n));
            ASSERT_DOUBLE_EQ(reader.Get("PLU_Price").ToDouble(), n + 0.25);
            ASSERT_EQ(reader.Get("PLU_Message").ToInt(), 0);  // no text: no message
        }
    }
}

TEST_F(Jobs, MessagesGoInTheirOwnBatchesAndItemsPointAtThem) {
    job_.CommandNo = 1;
    WriteData(text::Utf8ToCp1251(GoodsFile(200, 150)));
    ASSERT_TRUE(LoadCommandData(job_));
    ASSERT_TRUE(SendCommandData(job_));
    EXPECT_EQ(Lines("> Send Messages"),
              (std::vector<std::string>{Ip() + "> Send Messages (0/1).", Ip() + "> Send Messages (%50)."}));
    EXPECT_EQ(Lines("Prepare message1: ").size(), 150u);

    com::OleObject reader = Connect();
    reader.Call("GetAllPLU");
    ASSERT_EQ(reader.Get("LastError").ToInt(), 0);
    reader.Put("PLU_CurrentNo", Variant(150));
    EXPECT_EQ(reader.Get("PLU_Message").ToInt(), 150);
    reader.Put("PLU_CurrentNo", Variant(151));
    EXPECT_EQ(reader.Get("PLU_Message").ToInt(), 0);
    reader.Call("GetAllMessages");
    ASSERT_EQ(reader.Get("LastError").ToInt(), 0);
    for (int k : {1, 100, 150}) {
        reader.Put("Message_CurrentNo", Variant(k));
        EXPECT_EQ(reader.Get("Message_Line1").ToUtf8(), "Text " + std::to_string(k));
    }
}

TEST_F(Jobs, AnUpdateDoesNotClearAndABatchErrorStopsTheTransfer) {
    job_.CommandNo = 2;
    WriteData(GoodsFile(3));
    ASSERT_TRUE(LoadCommandData(job_));
    ASSERT_TRUE(SendCommandData(job_));
    EXPECT_TRUE(Lines("Clear data").empty());

    // The first packet of the second batch is refused.
    log_.clear();
    states_.clear();
    job_.CommandNo = 1;
    WriteData(GoodsFile(250));
    ASSERT_TRUE(LoadCommandData(job_));
    states_.clear();
    scale_->AddFault({11, 0, 2, sim::FaultKind::ErrorReply});
    EXPECT_FALSE(SendCommandData(job_));
    EXPECT_EQ(states_, std::vector<int>{2});
    EXPECT_EQ(Lines("> Send PLUs").size(), 2u);  // the third batch never goes
    ASSERT_FALSE(Lines("> Error state: <").empty());
    EXPECT_EQ(Lines("> Error state: <0>").size(), 2u);  // the clearing and the first batch

    // A stop request is honoured after the clearing, without a state.
    scale_->ClearFaults();
    log_.clear();
    states_.clear();
    job_.Terminated = [] { return true; };
    EXPECT_FALSE(SendCommandData(job_));
    EXPECT_TRUE(states_.empty());
    EXPECT_TRUE(Lines("> Send PLUs").empty());
}

// The file is held against the scale's own capacities before anything is cleared
// or written: a file that cannot fit is refused whole (state 4, no retry can mend
// it), and the scale keeps what it had.
TEST_F(Jobs, AFileBeyondTheScalesCapacityIsRefusedBeforeAnythingIsCleared) {
    struct Case {
        const char* what;
        int commandNo;
        bool largeRecords;  // a scale of 6,000 goods
        std::string file;
        std::string reason;
    };
    std::string manyUpdates;
    for (int n = 100; n < 1100; ++n)
        manyUpdates += std::to_string(n) + ";New " + std::to_string(n) + ";1;Text\r\n";
    const Case cases[] = {
        {"1,200 goods with a message each for a scale of 1,000 messages", 1, false, GoodsFile(1200, 1200),
         "1200 messages, but the scale holds at most 1000; nothing was sent"},
        {"6,001 goods for a scale of 6,000", 1, true, GoodsFile(6001),
         "6001 goods, but the scale holds at most 6000; nothing was sent"},
        {"an update whose new messages find no free number", 2, false, manyUpdates,
         "1000 messages need a number no goods item uses, but only 998 of the scale's 1000 are free; nothing "
         "was sent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::IdentityConfig identity = scale_->Identity();
        identity.recordSizeCode = c.largeRecords ? 128 : 64;
        scale_->SetIdentity(identity);
        Prepare({{1, "Kept one", 1}, {2, "Kept two", 2}}, {{1, "First text"}, {2, "Second text"}});
        const auto before = Held();
        ASSERT_EQ(before.at(1), (std::pair<int, std::string>{1, "First text"}));
        log_.clear();
        states_.clear();
        job_.CommandNo = c.commandNo;
        job_.Refused = false;
        job_.RefusalReason.clear();
        WriteData(c.file);
        ASSERT_TRUE(LoadCommandData(job_));
        states_.clear();
        scale_->ClearJournal();
        EXPECT_FALSE(SendCommandData(job_));
        EXPECT_TRUE(job_.Refused);
        EXPECT_EQ(job_.RefusalReason, c.reason);
        EXPECT_EQ(states_, std::vector<int>{4});
        EXPECT_TRUE(Lines("Clear data").empty());
        EXPECT_TRUE(Lines("> Send ").empty());
        ExpectNothingWritten();
        EXPECT_EQ(Held(), before);
    }
}

// A scale that keeps the tare with the ice percentage carries 16.383 kg at most: a
// file with a heavier tare is refused before the scale is cleared, not by the driver
// when that item's batch comes; a scale of the wide field takes the same file.
TEST_F(Jobs, ATareTheScalesPackedFieldCannotCarryIsRefusedBeforeAnythingIsCleared) {
    job_.Settings.FieldConfig[7].Pos = 5;  // Tare
    std::string file;
    for (int n = 1; n <= 150; ++n)
        file += std::to_string(n) + ";Item " + std::to_string(n) + ";1.25;;0.5\r\n";
    file += "151;Heavy tray;1.25;;20\r\n";
    for (const bool packed : {true, false}) {
        SCOPED_TRACE(packed ? "packed tare" : "wide tare");
        sim::IdentityConfig identity = scale_->Identity();
        identity.version = packed ? "00002666" : "00002616";  // the packed field came with 2.617
        scale_->SetIdentity(identity);
        Prepare({{1, "Kept one", 1}}, {{1, "First text"}});
        const auto before = Held();
        job_.CommandNo = 1;
        job_.Refused = false;
        job_.RefusalReason.clear();
        WriteData(file);
        ASSERT_TRUE(LoadCommandData(job_));
        scale_->ClearJournal();
        if (packed) {
            EXPECT_FALSE(SendCommandData(job_));
            EXPECT_TRUE(job_.Refused);
            EXPECT_NE(job_.RefusalReason.find("goods 151: "), std::string::npos) << job_.RefusalReason;
            EXPECT_NE(job_.RefusalReason.find("Tare"), std::string::npos) << job_.RefusalReason;
            EXPECT_EQ(Held(), before);
        } else {
            EXPECT_TRUE(SendCommandData(job_)) << job_.RefusalReason;
            EXPECT_FALSE(job_.Refused);
            const auto held = Held();
            EXPECT_EQ(held.size(), 151u);
            EXPECT_EQ(held.count(151), 1u);
        }
    }
}

// What only the scale's kind decides, checked after its link test and before the
// clear: a production date beside package fields that share its bytes, a date on a
// scale that keeps none, one number given twice, a long name with long texts off or
// longer than a large record's room. Each would otherwise be refused by the driver when
// its batch came, after the scale had been emptied for the file.
TEST_F(Jobs, WhatTheScalesRecordCannotCarryIsRefusedBeforeAnythingIsCleared) {
    job_.Settings.FieldConfig[10].Pos = 5;  // ProductionDate
    job_.Settings.FieldConfig[14].Pos = 6;  // PackageWeight
    std::string goods;
    for (int n = 1; n <= 150; ++n) goods += std::to_string(n) + ";Item " + std::to_string(n) + ";1.25;;;\r\n";
    const std::string longName(40, 'N');
    // A large record keeping 20 name bytes past the 36: room for 56.
    const std::string atRoom = "Large " + std::string(49, 'L') + "!", pastRoom = atRoom + "?";
    struct Case {
        const char* what;
        std::string version;  // 2.666 and later keep production dates
        std::string file;
        bool longTexts;
        std::string refusal;    // empty: the file loads
        uint8_t extraName = 0;  // a large record's name bytes past 36; 0: standard records
        std::string name151;    // what goods 151 reads back as after a load
    } cases[] = {
        {"a dated line with a package weight", "00002666", goods + "151;Dated;1.25;;01.02.2026;0.5\r\n", true,
         "goods 151: ProductionDate 01.02.2026 00:00:00 together with PackageWeight 0.5"},
        {"a dated line on a scale without dates", "00002616", goods + "151;Dated;1.25;;01.02.2026;\r\n", true,
         "goods 151: ProductionDate 01.02.2026 00:00:00: the scale keeps no production dates"},
        {"one number twice", "00002666", goods + "7;Again;2.50;;;\r\n", true,
         "goods 7 is in the file more than once"},
        {"a long name with long texts off", "00002666", goods + "151;" + longName + ";1.25;;;\r\n", false,
         "goods 151: Name of 40 bytes, but the scale keeps 36 with EnableLongText off"},
        {"a name past a large record's room", "00002666", goods + "151;" + pastRoom + ";1.25;;;\r\n", true,
         "goods 151: Name of 57 bytes, but the scale keeps 56 in its goods record", 20},
        {"a dated line alone on a dated scale", "00002666", goods + "151;Dated;1.25;;10:00 01.02.2026;\r\n",
         true, "", 0, "Dated"},
        {"a long name with long texts on", "00002666", goods + "151;" + longName + ";1.25;;;\r\n", true, "",
         0, longName},
        {"a name at a large record's room", "00002666", goods + "151;" + atRoom + ";1.25;;;\r\n", true, "",
         20, atRoom},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::IdentityConfig identity = scale_->Identity();
        identity.version = c.version;
        identity.recordSizeCode = c.extraName > 0 ? 128 : 64;
        identity.extraNameLength = c.extraName;
        scale_->SetIdentity(identity);
        Prepare({{1, "Kept one", 1}}, {{1, "First text"}});
        const auto before = Held();
        driver_.Put("EnableLongText", Variant(c.longTexts));
        job_.CommandNo = 1;
        job_.Refused = false;
        job_.RefusalReason.clear();
        WriteData(c.file);
        ASSERT_TRUE(LoadCommandData(job_));
        if (!c.refusal.empty()) {
            EXPECT_FALSE(SendCommandData(job_));
            EXPECT_TRUE(job_.Refused);
            EXPECT_NE(job_.RefusalReason.find(c.refusal), std::string::npos) << job_.RefusalReason;
            EXPECT_NE(job_.RefusalReason.find("nothing was sent"), std::string::npos) << job_.RefusalReason;
            EXPECT_EQ(Held(), before);
            EXPECT_EQ(NameOf(1), "Kept one");
        } else {
            EXPECT_TRUE(SendCommandData(job_)) << job_.RefusalReason;
            EXPECT_FALSE(job_.Refused);
            const auto held = Held();
            EXPECT_EQ(held.size(), 151u);
            EXPECT_EQ(held.count(151), 1u);
            EXPECT_EQ(NameOf(151), c.name151);
        }
    }
    driver_.Put("EnableLongText", Variant(true));
}

// Everything a scale holds, read back through a driver of its own: per goods item its
// name, price, message number and production date, and the 16 lines of every message
// an item points at.
std::string Everything(const com::OleObject& d) {
    std::string out;
    d.Call("GetAllPLU");
    EXPECT_EQ(d.Get("LastError").ToInt(), 0) << d.Get("LastErrorMessage").ToUtf8();
    std::map<int, std::string> goods;
    std::set<int> messages;
    for (int n = 1, count = d.Get("PLUCount").ToInt(); n <= count; ++n) {
        d.Put("PLU_CurrentNo", Variant(n));
        const int message = d.Get("PLU_Message").ToInt();
        if (message > 0) messages.insert(message);
        const double date = d.Get("PLU_ProductionDate").ToDate();
        goods[d.Get("PLU_Number").ToInt()] =
            d.Get("PLU_Name").ToUtf8() + "|" + std::to_string(d.Get("PLU_Price").ToDouble()) + "|" +
            std::to_string(message) + "|" + (date == 0 ? "" : text::FormatDateTimeDMYHNS(date));
    }
    for (const auto& [number, item] : goods) out += std::to_string(number) + "|" + item + "\n";
    d.Call("GetAllMessages");
    EXPECT_EQ(d.Get("LastError").ToInt(), 0) << d.Get("LastErrorMessage").ToUtf8();
    for (int message : messages) {
        d.Put("Message_CurrentNo", Variant(message));
        out += "message " + std::to_string(message) + ":";
        for (int line = 1; line <= 16; ++line)
            out += " [" + d.Get("Message_Line" + std::to_string(line)).ToUtf8() + "]";
        out += "\n";
    }
    return out;
}

// A line that names a goods item but cannot go (a date cell that holds no date, a value
// or a text the scale's record cannot carry) refuses its whole file before anything is
// cleared or written: left out, a full load would erase that item from the scale and an
// update would keep its old values, and either would count as done. Lines producers
// leave out on purpose (number 0, no name, price 0) and a line too long to be a goods
// line are still only skipped, and the rest of such a file loads whole.
TEST_F(Jobs, ALineNamingAnItemThatCannotGoRefusesItsFileBeforeAnythingIsCleared) {
    job_.Settings.FieldConfig[10].Pos = 5;  // ProductionDate
    // Every item in the scale before: its name, price, message of 16 lines and date.
    auto fillScale = [&](int goodsCount, int messageCount) {
        com::OleObject d = Connect();
        d.Call("ClearAllPLUAndMessages");
        ASSERT_EQ(d.Get("LastError").ToInt(), 0);
        for (int first = 1; first <= goodsCount; first += 1000) {
            d.Call("InitBufferPLU");
            for (int n = first; n <= std::min(goodsCount, first + 999); ++n) {
                d.Call("AddPLUToBuffer");
                d.Put("PLU_Number", Variant(n));
                d.Put("PLU_Name", Variant::FromUtf8("Kept " + std::to_string(n)));
                d.Put("PLU_Price", Variant(n + 0.5));
                d.Put("PLU_Message", Variant(n <= messageCount ? n : 0));
                d.Put("PLU_ProductionDate",
                      Variant::FromDate(text::EncodeDateTime(2026, 12, 1, n % 24, 0, 0, 0)));
            }
            d.Call("SetAllPLU");
            ASSERT_EQ(d.Get("LastError").ToInt(), 0) << d.Get("LastErrorMessage").ToUtf8();
        }
        d.Call("InitBufferMessages");
        for (int m = 1; m <= messageCount; ++m) {
            d.Call("AddMessageToBuffer");
            d.Put("Message_CurrentNo", Variant(m));
            for (int line = 1; line <= 16; ++line)
                d.Put("Message_Line" + std::to_string(line),
                      Variant::FromUtf8("Kept " + std::to_string(m) + "." + std::to_string(line)));
        }
        d.Call("SetAllMessages");
        ASSERT_EQ(d.Get("LastError").ToInt(), 0) << d.Get("LastErrorMessage").ToUtf8();
    };
    // Lines with new names, prices, texts and dates for goods 1..count but `skip`.
    auto goodLines = [](int count, int skip = 0) {
        std::vector<std::string> lines;
        for (int n = 1; n <= count; ++n)
            if (n != skip)
                lines.push_back(std::to_string(n) + ";New " + std::to_string(n) + ";" + std::to_string(n) +
                                ".25;New text " + std::to_string(n) + ";" + std::to_string(n % 24) +
                                ":00 15.12.2026\r\n");
        return lines;
    };
    const std::string longText(kMaxGoodsMessageText + 1, 'T');
    struct Case {
        const char* what;
        std::string line;    // the bad line, numbered goods 2
        std::string reason;  // what the refusal says of it
    } bad[] = {
        {"a day the month has not", "2;Two;2.25;Text;31.02.2026\r\n",
         "ProductionDate \"31.02.2026\" is no date"},
        {"minute 60", "2;Two;2.25;Text;14:60 15.12.2026\r\n",
         "ProductionDate \"14:60 15.12.2026\" is no date"},
        {"the hour after the date", "2;Two;2.25;Text;15.12.2026 14:00\r\n",
         "ProductionDate \"15.12.2026 14:00\" is no date"},
        {"a price of nine digits", "2;Two;123456789.99;Text;\r\n", "Price"},
        {"a name longer than any record",
         "2;" + std::string(kMaxGoodsNameLength + 1, 'N') + ";2.25;Text;\r\n", "Name"},
        {"a message text longer than a scale keeps", "2;Two;2.25;" + longText + ";\r\n", "Message text"},
    };
    sim::IdentityConfig identity = scale_->Identity();
    identity.version = "00002666";  // keeps production dates
    scale_->SetIdentity(identity);
    for (const int commandNo : {1, 2}) {
        for (const Case& c : bad) {
            SCOPED_TRACE(std::string(commandNo == 1 ? "full load, " : "update, ") + c.what);
            fillScale(3, 3);
            const std::string before = Everything(Connect());
            ASSERT_NE(before.find("3|Kept 3|3.500000|3|01.12.2026 03:00:00"), std::string::npos) << before;
            std::vector<std::string> lines = goodLines(3, 2);
            lines.insert(lines.begin() + 1, c.line);  // line 2 of the file
            std::string file;
            for (const std::string& line : lines) file += line;
            log_.clear();
            states_.clear();
            job_.CommandNo = commandNo;
            job_.Refused = false;
            job_.RefusalReason.clear();
            WriteData(file);
            scale_->ClearJournal();
            // Refused as it is read, before the scale is asked anything.
            EXPECT_FALSE(LoadCommandData(job_));
            EXPECT_TRUE(job_.Refused);
            EXPECT_EQ(job_.RefusalReason.rfind("line 2, goods 2: " + c.reason, 0), 0u) << job_.RefusalReason;
            EXPECT_NE(job_.RefusalReason.find("; nothing was sent"), std::string::npos) << job_.RefusalReason;
            ASSERT_FALSE(states_.empty());
            EXPECT_EQ(states_.back(), 4);
            EXPECT_TRUE(Lines("Clear data").empty());
            EXPECT_TRUE(Lines("> Send ").empty());
            ExpectNothingWritten();
            EXPECT_EQ(Everything(Connect()), before);
        }
    }

    // A file of nothing but such a line is refused with the same why, not as a file
    // without goods.
    fillScale(3, 3);
    const std::string three = Everything(Connect());
    job_.CommandNo = 1;
    job_.Refused = false;
    states_.clear();
    WriteData("0;Left out;1.25;;\r\n2;Two;2.25;Text;31.02.2026\r\n");
    EXPECT_FALSE(LoadCommandData(job_));
    EXPECT_TRUE(job_.Refused);
    EXPECT_EQ(job_.RefusalReason.rfind("line 2, goods 2: ProductionDate \"31.02.2026\" is no date", 0), 0u)
        << job_.RefusalReason;
    EXPECT_EQ(states_.back(), 4);
    EXPECT_EQ(Everything(Connect()), three);

    // The most a scale of large records holds, 6,000 goods with 1,000 messages of 16 lines,
    // against a full load of as many items whose last line's date is none.
    identity.recordSizeCode = 128;
    scale_->SetIdentity(identity);
    fillScale(6000, 1000);
    const std::string before = Everything(Connect());
    ASSERT_NE(before.find("6000|Kept 6000|6000.500000|0|"), std::string::npos);
    ASSERT_NE(before.find("message 1000: [Kept 1000.1]"), std::string::npos);
    std::string file;
    for (const std::string& line : goodLines(5999)) file += line;
    file += "6000;Six thousand;1.25;Text;25:00 15.12.2026\r\n";
    job_.CommandNo = 1;
    job_.Refused = false;
    states_.clear();
    WriteData(file);
    EXPECT_FALSE(LoadCommandData(job_));
    EXPECT_TRUE(job_.Refused);
    EXPECT_EQ(
        job_.RefusalReason.rfind("line 6000, goods 6000: ProductionDate \"25:00 15.12.2026\" is no date", 0),
        0u)
        << job_.RefusalReason;
    EXPECT_EQ(states_.back(), 4);
    EXPECT_EQ(Everything(Connect()), before);

    // Without such a line the file loads whole, around the lines producers leave out and
    // one too long to be a goods line; the first such item keeps its record.
    identity.recordSizeCode = 64;
    scale_->SetIdentity(identity);
    for (const int commandNo : {1, 2}) {
        SCOPED_TRACE(commandNo == 1 ? "full load" : "update");
        fillScale(4, 4);
        std::string whole;
        for (const std::string& line : goodLines(3)) whole += line;
        whole += "0;No number;1.25;Text;\r\n5;;1.25;Text;\r\n6;No price;0;Text;\r\n" +
                 std::string(TGoodsFileReader::kMaxLineBytes + 10, '7') + ";Long;1.25;;\r\n";
        job_.CommandNo = commandNo;
        job_.Refused = false;
        job_.RefusalReason.clear();
        WriteData(whole);
        ASSERT_TRUE(LoadCommandData(job_));
        EXPECT_TRUE(SendCommandData(job_)) << job_.RefusalReason;
        EXPECT_FALSE(job_.Refused);
        const std::string held = Everything(Connect());
        for (int n = 1; n <= 3; ++n)
            EXPECT_NE(held.find(std::to_string(n) + "|New " + std::to_string(n) + "|" + std::to_string(n) +
                                ".250000|"),
                      std::string::npos)
                << held;
        EXPECT_NE(held.find("[New text 3]"), std::string::npos) << held;
        EXPECT_NE(held.find("03:00:00\n"), std::string::npos) << held;
        // A full load clears item 4; an update keeps it as the scale had it.
        EXPECT_EQ(held.find("4|Kept 4|4.500000|4|01.12.2026 04:00:00") != std::string::npos, commandNo == 2)
            << held;
        EXPECT_EQ(held.find("No number"), std::string::npos);
        EXPECT_EQ(held.find("No price"), std::string::npos);
        EXPECT_EQ(held.find("\n5|"), std::string::npos) << held;
    }
}

// A cell that holds no value of its column (letters, a typo inside a number, a sign where
// the field takes none, an exponent, more decimals than the field keeps) makes its line one
// that cannot go: loaded with its default, the item would reach the scale wrong (or, with
// no number or price, be erased by a full load), and an update would overwrite what the
// scale holds with it, each counted as done. The file is refused naming the line, the
// column and the cell before anything is cleared or written, and the scale keeps what it
// had. Every value column of the layout, delimited and in fixed columns, full load and
// update alike.
TEST_F(Jobs, ACellThatIsNoValueOfItsColumnRefusesItsFileAndTheScaleKeepsWhatItHad) {
    // Item 2's line: a value in every column of the layout, in layout order; the columns
    // after the first message line are empty.
    const std::vector<std::string> good = {"2", "Two", "200002", "7", "2.25", "4", "5", "0.1",   "1.5",
                                           "7", "",    "0",      "0", "0",    "0", "5", "Text 2"};
    struct Case {
        TGoodsFieldId column;
        std::vector<std::string> cells;
    };
    // The name and the sixteen message columns are texts: any cell is a value of theirs, so
    // none of the five kinds applies. Shelf life and rebate take a sign (negative shelf
    // lives are hours, negative rebates the schedule modes), so they have no case of a sign
    // where none may be. A date has no decimals to have too many of.
    const Case cases[] = {
        {gfNumber, {"abc", "2O", "-2", "2e0", "2.5"}},
        {gfAddCode, {"abc", "2OOOO2", "-200002", "2e5", "200002.5"}},
        {gfBarCodeType, {"abc", "1O", "-7", "7e0", "7.5"}},
        {gfPrice, {"abc", "1O.50", "-2.25", "1e3", "2.255"}},
        {gfWeightUnit, {"abc", "1O", "-4", "4e0", "4.5"}},
        {gfDep, {"abc", "5O", "-5", "5e0", "5.5"}},
        {gfTare, {"abc", "0.1O", "-0.1", "1e-1", "0.1005"}},
        {gfIcePercent, {"abc", "1.O", "-1.5", "15e-1", "1.55"}},
        {gfShlefTime, {"x", "3O", "7e0", "7.5"}},
        {gfProductionDate, {"abc", "15.1O.2026", "-15.12.2026", "1e3"}},
        {gfLabel, {"abc", "O", "-1", "0e0", "0.5"}},
        {gfRebate, {"abc", "1O", "1e1", "0.5"}},
        {gfPackageType, {"abc", "O", "-1", "0e0", "1.5"}},
        {gfPackageWeight, {"abc", "0.5O", "-0.5", "5e-1", "0.5005"}},
        {gfTolerance, {"abc", "5O", "-5", "5e0", "5.5"}},
    };
    Prepare({{1, "Kept 1", 1}, {2, "Kept 2", 2}, {3, "Kept 3", 0}}, {{1, "Text one"}, {2, "Text two"}});
    const std::string before = Everything(Connect());
    ASSERT_NE(before.find("2|Kept 2|1.500000|2|"), std::string::npos) << before;
    constexpr int kWidth = 12;
    for (const bool fixed : {false, true}) {
        EveryColumnInTurn(fixed, kWidth);
        auto line = [&](std::vector<std::string> cells) {
            std::string text;
            for (std::string& cell : cells) {
                if (fixed) cell.resize(kWidth, ' ');
                text += cell + (fixed ? "" : ";");
            }
            return text + "\r\n";
        };
        std::vector<std::string> one = good, three = good;
        one[0] = "1", three[0] = "3";
        for (const int commandNo : {1, 2}) {
            for (const Case& c : cases) {
                const TGoodsFieldRow& row = GoodsField(c.column);
                for (const std::string& cell : c.cells) {
                    SCOPED_TRACE(std::string(fixed ? "fixed, " : "delimited, ") +
                                 (commandNo == 1 ? "full load, " : "update, ") + row.Key + " " + cell);
                    std::vector<std::string> two = good;
                    two[static_cast<size_t>(row.FilePosition)] = cell;
                    WriteData(line(one) + line(two) + line(three));
                    NewAttempt(commandNo);
                    // Refused as it is read, before the scale is asked anything.
                    EXPECT_FALSE(LoadCommandData(job_));
                    EXPECT_TRUE(job_.Refused);
                    const std::string goods = c.column == gfNumber ? cell : "2";
                    const std::string& why = job_.RefusalReason;
                    EXPECT_EQ(why.rfind("line 2, goods " + goods + ": " + row.Key + " ", 0), 0u) << why;
                    EXPECT_NE(why.find(cell), std::string::npos) << why;
                    EXPECT_NE(why.find("; nothing was sent"), std::string::npos) << why;
                    ASSERT_FALSE(states_.empty());
                    EXPECT_EQ(states_.back(), 4);
                    ExpectNothingWritten();
                    EXPECT_EQ(Everything(Connect()), before);
                }
            }
        }
    }
}

// A line cut short is no line left out. In a full load only a price the line holds
// leaves an item out: a line that ends before a column an item needs (the name, the
// price: a layout default aside, the driver's would make up an item) refuses its file
// before the scale is cleared, and a line of the goods number alone refuses it in a full
// load and an update alike. Every other column has a default that is an item's own (the
// code, the bar-code type and the rest of the values, no date, no message): a line that
// ends before it loads with that default. In fixed columns a line that ends inside a
// number or date column may have cut it ("77.77" as "77", a year as two digits): it
// cannot go, in an update either; a text column (the name, each message line) gives what
// it has, as a producer that trims its lines leaves it. Every one of the 32 columns.
TEST_F(Jobs, ALineCutShortRefusesItsFileWhereAColumnItNeedsHasNoDefault) {
    // Item 2 with a value in every one of the 32 columns, in layout order.
    std::vector<std::string> good = {"2",   "Two", "200002",     "7", "2.25", "4", "5", "0.1",
                                     "1.5", "7",   "01.12.2026", "0", "0",    "0", "0", "5"};
    for (int line = 1; line <= kMessageLineCount; ++line) good.push_back("T2." + std::to_string(line));
    ASSERT_EQ(good.size(), static_cast<size_t>(kGoodsFieldCount));
    sim::IdentityConfig identity = scale_->Identity();
    identity.version = "00002666";  // keeps production dates
    scale_->SetIdentity(identity);
    constexpr int kWidth = 12;
    for (const bool fixed : {false, true}) {
        EveryColumnInTurn(fixed, kWidth);
        // The first `columns` cells whole; then, where `inside`, the start of the next
        // cell as a line that ends inside its column has it.
        auto line = [&](std::vector<std::string> cells, size_t columns, std::string inside = "") {
            std::string text;
            for (size_t k = 0; k < columns; ++k) {
                if (fixed) cells[k].resize(kWidth, ' ');
                text += cells[k] + (fixed || k + 1 == columns ? "" : ";");
            }
            return text + inside + "\r\n";
        };
        std::vector<std::string> one = good, three = good;
        one[0] = "1", three[0] = "3";
        auto run = [&](int commandNo, const std::string& two) {
            WriteData(line(one, one.size()) + two + line(three, three.size()));
            job_.CommandNo = commandNo;
            job_.Refused = false;
            job_.RefusalReason.clear();
            states_.clear();
            scale_->ClearJournal();
            return LoadCommandData(job_) && SendCommandData(job_);
        };
        // Item 2 as it reads back loaded whole, and with its first five columns only.
        ASSERT_TRUE(run(1, line(good, good.size()))) << job_.RefusalReason;
        const auto whole = Record(2);
        ASSERT_EQ(whole.at("ProductionDate"), "01.12.2026 00:00:00");
        ASSERT_EQ(whole.at("Message"), "T2.1");
        ASSERT_TRUE(run(1, line(good, 5))) << job_.RefusalReason;
        const auto shortest = Record(2);
        ASSERT_NE(shortest.at("Dep"), whole.at("Dep"));
        ASSERT_EQ(shortest.at("Message"), "");

        bool changed = true;
        std::string before;
        for (const bool inside : {false, true}) {
            if (inside && !fixed) continue;  // a delimited line has no inside of a column
            for (int k = 0; k < kGoodsFieldCount; ++k) {
                const bool text =
                    k >= kGoodsFileValueFields || GoodsField(TGoodsFieldId(k)).Kind == TGoodsValueKind::Text;
                const std::string key = k < kGoodsFileValueFields ? GoodsField(TGoodsFieldId(k)).Key
                                                                  : "MessageString" + std::to_string(k - 15);
                // Inside a number or date: the start of its value; inside a text: all of
                // it, the column's trailing blanks trimmed.
                const std::string& cell = good[static_cast<size_t>(k)];
                const std::string kept = text ? cell : cell.substr(0, std::max<size_t>(1, cell.size() / 2));
                if (!inside && k == 0) continue;  // a line before its first column is empty
                for (const int commandNo : {1, 2}) {
                    // An update keeps what the scale holds where its line ends (a test of its
                    // own); a cut number goes in neither.
                    if (commandNo == 2 && (!inside || text)) continue;
                    SCOPED_TRACE(std::string(fixed ? "fixed, " : "delimited, ") +
                                 (inside ? "ends inside " : "ends before ") + key +
                                 (commandNo == 1 ? ", full load" : ", update"));
                    if (changed) {
                        Prepare({{1, "Kept 1", 1}, {2, "Kept 2", 2}, {3, "Kept 3", 0}},
                                {{1, "Text one"}, {2, "Text two"}});
                        before = Everything(Connect());
                        changed = false;
                    }
                    const std::string where = fixed ? "characters " + std::to_string(k * kWidth + 1) + "-" +
                                                          std::to_string((k + 1) * kWidth)
                                                    : "column " + std::to_string(k + 1);
                    // The first column the line does not reach at all.
                    const int after = k + (inside ? 1 : 0);
                    std::string why;
                    if (inside && !text)
                        why = key + " \"" + kept + "\" may be cut: the line ends inside its " + where;
                    else if (after == 1)
                        why = "the line holds the goods number only";
                    else if (after <= gfPrice)
                        why = "the line ends before Price (" +
                              (fixed ? std::string("characters 49-60") : std::string("column 5")) +
                              "), which has no default";
                    const bool sent = run(commandNo, line(good, static_cast<size_t>(k), inside ? kept : ""));
                    if (!why.empty()) {
                        EXPECT_FALSE(sent);
                        EXPECT_TRUE(job_.Refused);
                        EXPECT_EQ(job_.RefusalReason, "line 2, goods 2: " + why + "; nothing was sent");
                        ASSERT_FALSE(states_.empty());
                        EXPECT_EQ(states_.back(), 4);
                        ExpectNothingWritten();
                        EXPECT_EQ(Everything(Connect()), before);
                        continue;
                    }
                    changed = true;
                    ASSERT_TRUE(sent) << job_.RefusalReason;
                    // The whole file: items 1 and 3 whole, item 2 with what its line holds and
                    // the defaults after it.
                    EXPECT_EQ(Record(1).at("Message"), "T2.1");
                    EXPECT_EQ(Record(3).at("ProductionDate"), "01.12.2026 00:00:00");
                    const auto two = Record(2);
                    ASSERT_FALSE(two.empty());
                    for (const TGoodsField& field : GoodsFields()) {
                        const int position = field.Field->FilePosition >= 0 ? field.Field->FilePosition
                                                                            : kGoodsFileValueFields;
                        const bool reached = position < k + (inside ? 1 : 0);
                        EXPECT_EQ(two.at(field.Field->Key), (reached ? whole : shortest).at(field.Field->Key))
                            << field.Field->Key;
                    }
                }
            }
        }
    }

    // A default of the layout's stands in for a column the line does not reach.
    job_.Settings.ImportFileFixField = false;
    job_.Settings.FieldConfig[gfPrice].DefVal = u"9.99";
    WriteData("1;One;100001;7;1.25\r\n2;Two\r\n");
    job_.CommandNo = 1;
    job_.Refused = false;
    ASSERT_TRUE(LoadCommandData(job_));
    ASSERT_TRUE(SendCommandData(job_)) << job_.RefusalReason;
    const std::string held = Everything(Connect());
    EXPECT_NE(held.find("1|One|1.250000|"), std::string::npos) << held;
    EXPECT_NE(held.find("2|Two|9.990000|"), std::string::npos) << held;
}

// Whole files the daemon once took for something they were not, read back from the scale:
// a first line with a typo in its goods number taken for a heading (and its item erased),
// a text file whose last line is cut with no line end, a line of the number alone, and
// UTF-8 without a byte-order mark read as Windows-1251. Each is refused before anything
// is cleared, naming its line and column, or loads whole as the file has it; a real
// heading is still passed over.
TEST_F(Jobs, AFileIsRefusedOrLoadsWholeNeverTakenForWhatItIsNot) {
    constexpr int kWidth = 40;
    constexpr int kCount = 50;
    // The longest name a goods record of the default size carries, in Cyrillic.
    auto name = [](int n) {
        std::string text = "Молоко " + std::to_string(n) + " ";
        while (text::Utf8ToCp1251(text).size() < 36) text += "ё";
        return text;
    };
    // Lines in Windows-1251: number, name, code, bar-code type, price (the first five
    // columns of every column in turn), delimited or in fixed columns.
    auto goodsLine = [&](bool fixed, const std::string& number, const std::string& itemName,
                         const std::string& code, const std::string& price) {
        std::vector<std::string> cells = {number, text::Utf8ToCp1251(itemName), code, "7", price};
        std::string out;
        for (size_t k = 0; k < cells.size(); ++k) {
            if (fixed) cells[k].resize(kWidth, ' ');
            out += cells[k] + (fixed || k + 1 == cells.size() ? "" : ";");
        }
        return out + "\r\n";
    };
    auto goods = [&](bool fixed, int first, int count) {
        std::string out;
        for (int n = first; n < first + count; ++n)
            out += goodsLine(fixed, std::to_string(n), name(n), "2000" + std::to_string(n), "1.25");
        return out;
    };
    struct Case {
        const char* what;
        bool fixed;
        int commandNo;
        std::string file;
        std::string refused;  // why the file is refused; empty: it loads whole
    };
    std::vector<Case> cases;
    for (const bool fixed : {false, true}) {
        const std::string column1 = fixed ? "characters 1-40" : "column 1";
        cases.push_back({"a typo in the first line's number", fixed, 1,
                         goodsLine(fixed, "O", "Item 1", "20001", "1.25") + goods(fixed, 2, kCount - 1),
                         "line 1, goods O: Number \"O\" is no whole number (" + column1 +
                             (fixed ? " take" : " takes") + " digits only)"});
        std::string heading = goodsLine(fixed, "Number", "Name", "Code", "Price");
        cases.push_back({"a heading", fixed, 1, heading + goods(fixed, 1, kCount), ""});
        cases.push_back({"UTF-8 without a mark", fixed, 1, text::Cp1251ToUtf8(goods(fixed, 1, kCount)), ""});
        cases.push_back(
            {"an update in UTF-8 without a mark", fixed, 2, text::Cp1251ToUtf8(goods(fixed, 1, kCount)), ""});
        cases.push_back({"Windows-1251", fixed, 1, goods(fixed, 1, kCount), ""});
        for (const int commandNo : {1, 2})
            for (const std::string& numberOnly :
                 fixed ? std::vector<std::string>{"4" + std::string(kWidth - 1, ' ')}
                       : std::vector<std::string>{"4", "4;"})
                cases.push_back({"the number alone", fixed, commandNo,
                                 goods(fixed, 1, 3) + numberOnly + "\r\n" + goods(fixed, 5, kCount - 4),
                                 "line 4, goods 4: the line holds the goods number only"});
    }
    // A text file whose last line is cut with no line end.
    std::string cut = goods(false, 1, kCount - 1) + "50;Item 50;2000";
    cases.push_back({"a last line cut", false, 1, cut,
                     "line 50, goods 50: the line ends before Price (column 5), which has no default"});

    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fixed ? "fixed, " : "delimited, ") + c.what +
                     (c.commandNo == 1 ? ", full load" : ", update"));
        EveryColumnInTurn(c.fixed, kWidth);
        Prepare({{1, "Kept 1", 1}, {2, "Kept 2", 2}, {3, "Kept 3", 0}}, {{1, "Text one"}, {2, "Text two"}});
        const std::string before = Everything(Connect());
        WriteData(c.file);
        NewAttempt(c.commandNo);
        const bool sent = LoadCommandData(job_) && SendCommandData(job_);
        if (!c.refused.empty()) {
            EXPECT_FALSE(sent);
            EXPECT_TRUE(job_.Refused);
            EXPECT_EQ(job_.RefusalReason, c.refused + "; nothing was sent");
            EXPECT_EQ(states_.empty() ? -1 : states_.back(), 4);
            ExpectNothingWritten();
            EXPECT_EQ(Everything(Connect()), before);
            continue;
        }
        // Every row runs, whatever one before it found.
        if (!sent) {
            ADD_FAILURE() << job_.RefusalReason;
            continue;
        }
        EXPECT_EQ(Lines("the file is read as UTF-8").size(),
                  std::string(c.what).find("UTF-8") != std::string::npos ? 1u : 0u);
        com::OleObject d = Connect();
        d.Call("GetAllPLU");
        EXPECT_EQ(d.Get("PLUCount").ToInt(), kCount);
        for (int n = 1; n <= kCount; ++n) {
            const auto item = Record(n);
            if (n > 3 && n != kCount) continue;  // the first, the last: the rest read the same
            if (item.empty()) {
                ADD_FAILURE() << "no goods " << n;
                continue;
            }
            EXPECT_EQ(item.at("Name"), name(n));
            EXPECT_EQ(item.at("Price"), std::to_string(1.25));
            EXPECT_EQ(item.at("Code"), std::to_string(2000.0 * std::pow(10, std::to_string(n).size()) + n));
        }
    }
}

// A message column of blanks is an empty one: in an update it detaches the item's message
// as an empty cell does, in a full load it gives no text. Each of the 16 message columns.
// A message cell of blanks alone (blanks and tabs, a tab, a quoted "", nothing) is no
// message, in a full load as in an update, in any message column, delimited or in fixed
// columns (whose message columns are padded with blanks): the item goes with message 0 and
// no blank text reaches the scale.
TEST_F(Jobs, AMessageCellOfBlanksIsNoMessageInEveryKind) {
    constexpr int kWidth = 10;
    for (const bool fixed : {false, true}) {
        EveryColumnInTurn(fixed, kWidth);
        const std::vector<std::string> forms =
            fixed ? std::vector<std::string>{" "} : std::vector<std::string>{" \t ", "\t", "\"\"", ""};
        for (const int j : {1, 7, kMessageLineCount}) {
            for (const std::string& form : forms) {
                // An empty last cell closes the line: it reaches no message column at all, and
                // an update keeps the scale's message (AnUpdateLineThatLeavesColumnsOut...).
                if (form.empty() && j == 1) continue;
                for (const int commandNo : {1, 2}) {
                    SCOPED_TRACE(std::string(fixed ? "fixed" : "delimited") + ", message line " +
                                 std::to_string(j) + ", cell [" + form + "], " +
                                 (commandNo == 1 ? "full load" : "update"));
                    Prepare({{3, "Kept 3", 1}, {4, "Kept 4", 2}}, {{1, "Text one"}, {2, "Text two"}});
                    std::vector<std::string> cells = {"3", "Three", "200003", "7", "9.5", "4", "5", "0",
                                                      "0", "7",     "",       "0", "0",   "0", "0", "5"};
                    for (int k = 1; k <= j; ++k) cells.push_back(k == j ? form : "");
                    std::string line;
                    for (size_t k = 0; k < cells.size(); ++k) {
                        std::string cell = cells[k];
                        if (fixed) cell.resize(kWidth, ' ');
                        line += (k == 0 || fixed ? "" : ";") + cell;
                    }
                    // Item 4 keeps a message of its own, numbered after 3's none.
                    WriteData(line + "\r\n4;Four;200004;7;9.5;4;5;0;0;7;;0;0;0;0;5;Four text\r\n");
                    if (fixed) WriteData(line + "\r\n");
                    job_.CommandNo = commandNo;
                    job_.Refused = false;
                    ASSERT_TRUE(LoadCommandData(job_));
                    ASSERT_TRUE(SendCommandData(job_)) << job_.RefusalReason;
                    const auto held = Held();
                    ASSERT_EQ(held.count(3), 1u);
                    EXPECT_EQ(held.at(3).first, 0);
                    if (!fixed) {
                        EXPECT_EQ(held.at(4).second, "Four text");
                        EXPECT_EQ(held.at(4).first, commandNo == 1 ? 1 : 2);
                    }
                    com::OleObject d = Connect();
                    d.Call("GetAllMessages");
                    bool blank = false;
                    for (int m = 1; m <= 3; ++m) {
                        d.Put("Message_CurrentNo", Variant(m));
                        for (int n = 1; n <= kMessageLineCount; ++n) {
                            const std::string text = d.Get("Message_Line" + std::to_string(n)).ToUtf8();
                            blank |= !text.empty() && text.find_first_not_of(" \t") == std::string::npos;
                        }
                    }
                    EXPECT_FALSE(blank);
                    EXPECT_EQ(Record(3).at("Message"), "");
                }
            }
        }
    }
}

// An update changes what its lines give and nothing else: a line that leaves columns out
// (a daily price update of the first five) keeps what the scale holds in every column it
// does not reach, the message attached to the item included; a column it reaches takes the
// line's value. In fixed columns a line that ends before a column's first character does
// not reach it, one that ends inside a text column gives what it has (inside a number
// column it cannot go, a test of its own). A full load of the same line
// gives the defaults, as always. An update line that leaves out the name or the price of
// an item the scale does not hold is refused before anything is written.
TEST_F(Jobs, AnUpdateLineThatLeavesColumnsOutKeepsWhatTheScaleHolds) {
    // Item 3 with a production date, item 4 with the package fields a date would take, each
    // column of both other than the driver's default; then the values an update gives.
    const std::vector<std::string> held3 = {"3", "Item3", "200003", "21", "12.34",           "9",
                                            "5", "0.1",   "2.5",    "7",  "01.12.2026",      "0",
                                            "3", "0",     "0",      "5",  "Ingredients of 3"};
    const std::vector<std::string> held4 = {
        "4", "Item4", "200004", "22", "23.45",           "10", "6", "0.2", "1.5", "8", "", "1",
        "2", "2",     "0.5",    "7",  "Ingredients of 4"};
    const std::vector<std::string> new3 = {"3",  "New3", "300003", "31", "88.88",      "3",
                                           "15", "0.3",  "3.5",    "9",  "02.12.2026", "2",
                                           "13", "0",    "0",      "5",  "New text 3"};
    const std::vector<std::string> new4 = {"4",  "New4", "300004", "32", "99.99",     "4",
                                           "16", "0.4",  "4.5",    "10", "",          "3",
                                           "14", "1",    "0.75",   "9",  "New text 4"};
    constexpr int kWidth = 20;
    auto record = [&](int number) { return Record(number); };
    for (const bool fixed : {false, true}) {
        EveryColumnInTurn(fixed, kWidth);
        // The first `columns` cells of a line; in fixed columns the numbers right-aligned
        // and without the blanks after the last text, as a producer that trims its lines
        // writes it.
        auto line = [&](const std::vector<std::string>& cells, size_t columns) {
            std::string text;
            for (size_t k = 0; k < columns; ++k) {
                std::string cell = cells[k];
                const bool number = k < static_cast<size_t>(kGoodsFileValueFields) &&
                                    GoodsField(TGoodsFieldId(k)).Kind != TGoodsValueKind::Text;
                if (fixed && number)
                    cell.insert(0, kWidth - cell.size(), ' ');
                else if (fixed && k + 1 < columns)
                    cell.resize(kWidth, ' ');
                text += cell + (fixed || k + 1 == columns ? "" : ";");
            }
            return text + "\r\n";
        };
        auto run = [&](int commandNo, const std::string& file) {
            WriteData(file);
            job_.CommandNo = commandNo;
            job_.Refused = false;
            job_.RefusalReason.clear();
            EXPECT_TRUE(LoadCommandData(job_));
            return SendCommandData(job_);
        };
        // What each item reads back as when loaded whole with either set of values.
        ASSERT_TRUE(run(1, line(new3, new3.size()) + line(new4, new4.size())));
        const auto set3 = record(3), set4 = record(4);
        ASSERT_TRUE(run(1, line(held3, held3.size()) + line(held4, held4.size())));
        const auto before3 = record(3), before4 = record(4);
        ASSERT_EQ(before3.at("ProductionDate"), "01.12.2026 00:00:00");
        ASSERT_EQ(before3.at("Message"), "Ingredients of 3");
        ASSERT_EQ(before4.at("PackageWeight"), std::to_string(0.5));
        for (const auto& [key, value] : before3)
            if (key != "Number" && key != "PackageType" && key != "PackageWeight" && key != "Tolerance") {
                EXPECT_NE(set3.at(key), value) << key;
            }
        for (const auto& [key, value] : before4)
            if (key != "Number" && key != "ProductionDate") {
                EXPECT_NE(set4.at(key), value) << key;
            }

        for (size_t columns = 2; columns <= new3.size(); ++columns) {
            SCOPED_TRACE(std::string(fixed ? "fixed, " : "delimited, ") + std::to_string(columns) +
                         " columns");
            ASSERT_TRUE(run(1, line(held3, held3.size()) + line(held4, held4.size())));
            log_.clear();
            ASSERT_TRUE(run(2, line(new3, columns) + line(new4, columns))) << job_.RefusalReason;
            for (const auto& [number, set, before] :
                 {std::tuple{3, &set3, &before3}, std::tuple{4, &set4, &before4}}) {
                const auto after = record(number);
                for (const TGoodsField& field : GoodsFields()) {
                    const std::string key = field.Field->Key;
                    const int position =
                        field.Field->FilePosition >= 0 ? field.Field->FilePosition : kGoodsFileValueFields;
                    const bool reached = static_cast<size_t>(position) < columns;
                    EXPECT_EQ(after.at(key), (reached ? *set : *before).at(key))
                        << "goods " << number << ", " << key << (reached ? " set" : " kept");
                }
            }
        }
        // A full load of a short line gives the defaults where the line ends.
        ASSERT_TRUE(run(1, line(new3, 5)));
        EXPECT_EQ(record(3).at("Dep"), std::to_string(0.0));
        EXPECT_EQ(record(3).at("Message"), "");
    }

    // An item the scale does not hold, its price left out: nothing to keep it from.
    job_.Settings.ImportFileFixField = false;
    const std::string held = Everything(Connect());
    WriteData("3;Three;9\r\n9;Nine\r\n");
    job_.CommandNo = 2;
    job_.Refused = false;
    states_.clear();
    scale_->ClearJournal();
    ASSERT_TRUE(LoadCommandData(job_));
    EXPECT_FALSE(SendCommandData(job_));
    EXPECT_TRUE(job_.Refused);
    EXPECT_EQ(
        job_.RefusalReason,
        "line 2, goods 9: the line has no Price column, and the scale holds no goods 9 to keep one from; "
        "nothing was sent");
    EXPECT_EQ(states_.back(), 4);
    ExpectNothingWritten();
    EXPECT_EQ(Everything(Connect()), held);
}

// An update gives its messages numbers no goods outside the file use: another
// product's ingredients are never overwritten, and no item ends up printing
// another item's text. A full load, which clears, numbers from 1.
TEST_F(Jobs, AnUpdateNeverRewritesAMessageThatOtherGoodsPrint) {
    Prepare({{3, "Cheese", 1}, {7, "Seven", 2}, {8, "Eight", 4}, {9, "Nine", 4}, {10, "Ten", 5}},
            {{1, "Состав: молоко, соль"}, {2, "Old seven"}, {4, "Shared text"}, {5, "Old ten"}});
    job_.CommandNo = 2;
    // 5051 is new; 7 keeps its own number; 8 shares 4 with 9 and so takes a new one;
    // 10's message column is there and empty, so it no longer has a message.
    WriteData(
        text::Utf8ToCp1251("5051;Новый товар;2;Новый состав\r\n7;Seven;2;Seven new\r\n"
                           "8;Eight;2;Eight new\r\n10;Ten;2;;\r\n"));
    ASSERT_TRUE(LoadCommandData(job_));
    ASSERT_TRUE(SendCommandData(job_)) << driver_.Get("LastErrorMessage").ToUtf8();
    const auto held = Held();
    EXPECT_EQ(held.at(3), (std::pair<int, std::string>{1, "Состав: молоко, соль"}));
    EXPECT_EQ(held.at(7), (std::pair<int, std::string>{2, "Seven new"}));
    EXPECT_EQ(held.at(9), (std::pair<int, std::string>{4, "Shared text"}));
    EXPECT_EQ(held.at(8).second, "Eight new");
    EXPECT_EQ(held.at(5051).second, "Новый состав");
    EXPECT_EQ(held.at(10).first, 0);
    // The new numbers are ones no item used, and no two items share one.
    for (int taken : {1, 2, 4, 5}) {
        EXPECT_NE(held.at(8).first, taken);
        EXPECT_NE(held.at(5051).first, taken);
    }
    EXPECT_NE(held.at(8).first, held.at(5051).first);

    // The same file as a full load clears the scale and numbers its messages from 1.
    job_.CommandNo = 1;
    ASSERT_TRUE(LoadCommandData(job_));
    ASSERT_TRUE(SendCommandData(job_));
    const auto loaded = Held();
    EXPECT_EQ(loaded.size(), 4u);
    EXPECT_EQ(loaded.at(5051), (std::pair<int, std::string>{1, "Новый состав"}));
    EXPECT_EQ(loaded.at(7), (std::pair<int, std::string>{2, "Seven new"}));
    EXPECT_EQ(loaded.at(8), (std::pair<int, std::string>{3, "Eight new"}));
    // 10's empty message column gives it no message in a full load either.
    EXPECT_EQ(loaded.at(10), (std::pair<int, std::string>{0, ""}));
}

// A driver error is retried only when the data did not get through; one about the
// data itself (a message number past the scale's count, a value that does not fit,
// a file of the wrong size) sends the job to Bad at once.
TEST(DriverErrors, OnlyTransferFailuresAreRetried) {
    const std::pair<int, bool> codes[] = {{401, true},  {405, true},  {406, true},  {408, true}, {409, true},
                                          {421, true},  {436, true},  {437, true},  {438, true}, {410, false},
                                          {411, false}, {412, false}, {416, false}, {447, false}};
    for (const auto& [code, retried] : codes) {
        SCOPED_TRACE(code);
        TJobContext job;
        std::vector<int> states;
        job.SetScaleState = [&](int state) { states.push_back(state); };
        EXPECT_EQ(IsTransferFailure(code - 400), retried);
        NoteDriverError(job, code - 400, "Message adding error. ");
        EXPECT_EQ(states, std::vector<int>{2});
        EXPECT_EQ(job.Refused, !retried);
        if (!retried) {
            EXPECT_EQ(job.RefusalReason, "error " + std::to_string(code) + " (Message adding error.)");
        }
    }
}

// ---- Settings, hot keys, label, font, logo ----

std::string SettingsFile(const std::string& body) {
    return "[ScaleSettings]\r\n" + body;
}

TEST_F(Jobs, SettingsVersionDecidesWhetherTheFileIsUsed) {
    const std::pair<std::string, bool> cases[] = {
        {"Version=1\r\n", true},    {"Version=0\r\n", true}, {"version=-3\r\n", true},
        {"Version=1.0\r\n", false}, {"Version=\r\n", false}, {"Version=2\r\n", false},
        {"PaperType=1\r\n", false},
    };
    job_.CommandNo = 0;
    for (const auto& [body, accepted] : cases) {
        SCOPED_TRACE(body);
        log_.clear();
        states_.clear();
        WriteData(SettingsFile(body), "10.0.0.1.ini");
        EXPECT_EQ(LoadCommandData(job_), accepted);
        EXPECT_EQ(states_, std::vector<int>{accepted ? 0 : 4});
        ASSERT_FALSE(log_.empty());
        EXPECT_EQ(log_.back().second, accepted ? "File 10.0.0.1.ini loaded." : "Wrong settings version.");
    }
    job_.CommandNo = 4;
    states_.clear();
    WriteData("[HotKeys]\r\nVersion=7\r\n", "10.0.0.1.key");
    EXPECT_FALSE(LoadCommandData(job_));
    EXPECT_EQ(states_, std::vector<int>{4});
    EXPECT_EQ(log_.back().second, "Wrong hotkeys version.");
}

const char* const kSettingProperties[] = {
    "Settings_PaperType",
    "Settings_LabelType",
    "Settings_BarcodeType",
    "Settings_DateFormat",
    "Settings_YearFormat",
    "Settings_PackageTolerance",
    "Settings_DecimalPosition",
    "Settings_TotalPricePrecision",
    "Settings_Rounding",
    "Settings_Message",
    "Settings_18Barcode",
    "Settings_AccountType",
    "Settings_PrintBackground",
    "Settings_PrintWeightUnitOfUnitPrice",
    "Settings_PrintTime",
    "Settings_PrintDiscountMark",
    "Settings_PrintWeightUnitOfWeight",
    "Settings_UseOriginalPriceOnBarcode",
    "Settings_UpdateTimeFromPCOnConnect",
    "Settings_AntiWind",
    "Settings_TotalPriceDiscount",
    "Settings_RebateTo23Dep",
    "Settings_NoGapLabel",
    "Settings_UseExtShelfTime",
    "Settings_AllowPrintZeroWeight",
    "Settings_PrintDirection",
    "Settings_DisplayBrightness",
    "Settings_LockSystemFunction",
    "Settings_LockAccountFunction",
    "Settings_LockPLUFunction",
    "Settings_LockDiscountFunction",
    "Settings_LockPriceFunction",
    "Settings_LockTareFunction",
    "Settings_OnlyPLUKey",
    "Settings_SystemPassword",
    "Settings_AccountPassword",
    "Settings_PLUPassword",
    "Settings_DiscountPassword",
    "Settings_PricePassword",
    "Settings_TarePassword",
    "Settings_En_50g",
    "Settings_En_g",
    "Settings_En_10g",
    "Settings_En_100g",
    "Settings_En_Kg",
    "Settings_En_Oz",
    "Settings_En_Lb",
    "Settings_En_500g",
    "Settings_En_600g",
    "Settings_En_PCS_g",
    "Settings_En_PCS_Kg",
    "Settings_En_PCS_Oz",
    "Settings_En_PCS_Lb",
    "Settings_UserBarCode",
    "Settings_AlignPLUName",
    "Settings_PrintTestLabel",
};

// Settings the file does not hold keep the scale's own values, never the
// driver's defaults: the editor's per-scale file of one scale, sent through the
// daemon to a second, changes what it holds and nothing else.
TEST_F(Jobs, ASettingsFileSendsWhatItHoldsAndTheScaleKeepsTheRest) {
    const char* const others[] = {"Settings_PaperAlign",      "Settings_CheckPrintCover",
                                  "Settings_DisplayContrast", "Settings_PrintDensity",
                                  "Settings_PrintSpeed",      "Settings_HorOffset",
                                  "Settings_ServerIP"};
    auto readAll = [&] {
        com::OleObject reader = Connect();
        reader.Call("GetSettings");
        EXPECT_EQ(reader.Get("LastError").ToInt(), 0) << reader.Get("LastErrorMessage").ToUtf8();
        std::map<std::string, std::string> values;
        for (const char* property : kSettingProperties) values[property] = reader.Get(property).ToUtf8();
        for (const char* property : others) values[property] = reader.Get(property).ToUtf8();
        return values;
    };
    // A blank scale (its settings page erased) holds no passwords: those the file does not
    // hold go as the driver's defaults, and the job goes. The driver reads a password never
    // written as its default itself, so the job replaces none.
    {
        job_.CommandNo = 0;
        WriteData(SettingsFile("Version=1\r\nPaperType=1\r\nTarePassword=1357\r\n"), "blank.ini");
        ASSERT_TRUE(LoadCommandData(job_));
        ASSERT_TRUE(SendCommandData(job_)) << log_.back().second;
        com::OleObject defaults = Connect();
        defaults.Call("InitBufferSettings");
        com::OleObject reader = Connect();
        reader.Call("GetSettings");
        ASSERT_EQ(reader.Get("LastError").ToInt(), 0);
        EXPECT_EQ(reader.Get("Settings_PaperType").ToInt(), 1);
        EXPECT_EQ(reader.Get("Settings_TarePassword").ToUtf8(), "1357");
        EXPECT_EQ(reader.Get("Settings_SystemPassword").ToUtf8(),
                  defaults.Get("Settings_SystemPassword").ToUtf8());
        EXPECT_TRUE(Lines("The scale's SystemPassword is no value its settings carry").empty());
    }
    {
        // The second scale's own settings, none of them the driver's default.
        com::OleObject d = Connect();
        d.Call("InitBufferSettings");
        const std::pair<const char*, Variant> own[] = {
            {"Settings_PaperType", Variant(2)},
            {"Settings_LabelType", Variant(3)},
            {"Settings_PaperAlign", Variant(12)},
            {"Settings_CheckPrintCover", Variant(1)},
            {"Settings_DisplayContrast", Variant(3)},
            {"Settings_PackageTolerance", Variant(11)},
            {"Settings_Message", Variant(17)},
            {"Settings_PrintDensity", Variant(5)},
            {"Settings_HorOffset", Variant(4)},
            {"Settings_PrintTime", Variant(0)},
            {"Settings_En_Oz", Variant(0)},
            {"Settings_AlignPLUName", Variant(2)},
            {"Settings_SystemPassword", Variant::FromUtf8("2468")},
            {"Settings_UserBarCode", Variant::FromUtf8("355400000000")},
        };
        for (const auto& [property, value] : own) d.Put(property, value);
        d.Call("SetSettings");
        ASSERT_EQ(d.Get("LastError").ToInt(), 0) << d.Get("LastErrorMessage").ToUtf8();
    }
    const std::map<std::string, std::string> before = readAll();
    ASSERT_EQ(before.at("Settings_PaperAlign"), "12");
    ASSERT_EQ(before.at("Settings_UserBarCode"), "355400000000");

    // The editor's file, as it writes it for another scale, with settings left out:
    // keys of its own that are no setting, list items (label alignment item 4 is
    // code 5), and no user bar code at all.
    job_.CommandNo = 0;
    WriteData(SettingsFile("Version=1\r\nAutoSendHotKeys=True\r\nPaperType=1\r\nAlignPaper=4\r\n"
                           "CheckPrintCover=False\r\nDisplayContrast=9\r\nSystemPassword=4321\r\n"
                           "LabelFileA=/opt/labels/a.scr\r\nTextMessages_Top=Welcome\r\n"),
              "10.0.0.7.ini");
    ASSERT_TRUE(LoadCommandData(job_));
    ASSERT_TRUE(SendCommandData(job_)) << log_.back().second;
    EXPECT_EQ(log_.back().second, "File 10.0.0.7.ini sended.");
    std::map<std::string, std::string> expected = before;
    expected["Settings_PaperType"] = "1";
    expected["Settings_PaperAlign"] = "5";
    expected["Settings_DisplayContrast"] = "9";
    expected["Settings_SystemPassword"] = "4321";
    const std::map<std::string, std::string> after = readAll();
    for (const auto& [property, value] : expected) {
        if (property != "Settings_CheckPrintCover") {
            EXPECT_EQ(after.at(property), value) << property;
        }
    }
    EXPECT_NE(after.at("Settings_CheckPrintCover"), before.at("Settings_CheckPrintCover"));
    {
        com::OleObject reader = Connect();
        reader.Call("GetSettings");
        EXPECT_FALSE(reader.Get("Settings_CheckPrintCover").ToBool());
    }

    // A file holding only its version changes nothing.
    WriteData(SettingsFile("Version=1\r\n"), "10.0.0.7.ini");
    ASSERT_TRUE(LoadCommandData(job_));
    ASSERT_TRUE(SendCommandData(job_)) << log_.back().second;
    EXPECT_EQ(readAll(), after);

    // A scale that does not answer is a failed transfer, retried; nothing is written.
    for (int command = 0; command < 256; ++command)
        scale_->AddFault({command, -1, 0, sim::FaultKind::Silent});
    states_.clear();
    job_.Refused = false;
    EXPECT_FALSE(SendCommandData(job_));
    EXPECT_FALSE(job_.Refused);
    EXPECT_EQ(states_, std::vector<int>{2});
}

// Every setting the job sends, against a scale holding its own value for each (none
// the driver's default, none the file's): a file holding every setting but one leaves
// that one as the scale has it and sets the rest, read back over the whole block.
TEST_F(Jobs, EverySettingTheFileLacksIsTheScalesOwn) {
    enum Kind { Flag, Number, Password, Item };
    struct Row {
        const char* key;
        const char* property;
        Kind kind;
        // Item rows: the file's item, the code it is sent as, and the scale's own code.
        int item = 0, code = 0, own = 0;
    };
    const Row rows[] = {
        {"PaperType", "Settings_PaperType", Number},
        {"LabelType", "Settings_LabelType", Number},
        {"BarCodeType", "Settings_BarcodeType", Item, 39, 50, 7},
        {"DateFormat", "Settings_DateFormat", Number},
        {"YearFormat", "Settings_YearFormat", Number},
        {"PackageTolerance", "Settings_PackageTolerance", Number},
        {"DecimalPosition", "Settings_DecimalPosition", Number},
        {"TotalPricePrecision", "Settings_TotalPricePrecision", Item, 2, 3, 1},
        {"Rounding", "Settings_Rounding", Item, 6, 11, 5},
        {"Message", "Settings_Message", Number},
        {"18BarCode", "Settings_18Barcode", Number},
        {"AccountType", "Settings_AccountType", Number},
        {"PrintBackground", "Settings_PrintBackground", Flag},
        {"CheckPrintCover", "Settings_CheckPrintCover", Flag},
        {"PrintWeightUnitOfUnitPrice", "Settings_PrintWeightUnitOfUnitPrice", Flag},
        {"PrintTime", "Settings_PrintTime", Flag},
        {"PrintDiscountMark", "Settings_PrintDiscountMark", Flag},
        {"PrintWeightUnitOfWeight", "Settings_PrintWeightUnitOfWeight", Flag},
        {"UseOriginalPriceOnBarcode", "Settings_UseOriginalPriceOnBarcode", Flag},
        {"UpdateTimeFromPCOnConnect", "Settings_UpdateTimeFromPCOnConnect", Flag},
        {"AntiWind", "Settings_AntiWind", Flag},
        {"TotalPriceDiscount", "Settings_TotalPriceDiscount", Flag},
        {"RebateTo23Dep", "Settings_RebateTo23Dep", Flag},
        {"NoGapLabel", "Settings_NoGapLabel", Flag},
        {"UseExtShelfTime", "Settings_UseExtShelfTime", Flag},
        {"AllowPrintZeroWeight", "Settings_AllowPrintZeroWeight", Flag},
        {"AlignPaper", "Settings_PaperAlign", Item, 4, 5, 12},
        {"PrintDirection", "Settings_PrintDirection", Number},
        {"DisplayBrightness", "Settings_DisplayBrightness", Number},
        {"DisplayContrast", "Settings_DisplayContrast", Number},
        {"LockSystemFunction", "Settings_LockSystemFunction", Flag},
        {"LockAccountFunction", "Settings_LockAccountFunction", Flag},
        {"LockPLUFunction", "Settings_LockPLUFunction", Flag},
        {"LockDiscountFunction", "Settings_LockDiscountFunction", Flag},
        {"LockPriceFunction", "Settings_LockPriceFunction", Flag},
        {"LockTareFunction", "Settings_LockTareFunction", Flag},
        {"OnlyPLUKey", "Settings_OnlyPLUKey", Flag},
        {"SystemPassword", "Settings_SystemPassword", Password},
        {"AccountPassword", "Settings_AccountPassword", Password},
        {"PLUPassword", "Settings_PLUPassword", Password},
        {"DiscountPassword", "Settings_DiscountPassword", Password},
        {"PricePassword", "Settings_PricePassword", Password},
        {"TarePassword", "Settings_TarePassword", Password},
        {"En_50g", "Settings_En_50g", Flag},
        {"En_g", "Settings_En_g", Flag},
        {"En_10g", "Settings_En_10g", Flag},
        {"En_100g", "Settings_En_100g", Flag},
        {"En_Kg", "Settings_En_Kg", Flag},
        {"En_Oz", "Settings_En_Oz", Flag},
        {"En_Lb", "Settings_En_Lb", Flag},
        {"En_500g", "Settings_En_500g", Flag},
        {"En_600g", "Settings_En_600g", Flag},
        {"En_PCS_g", "Settings_En_PCS_g", Flag},
        {"En_PCS_Kg", "Settings_En_PCS_Kg", Flag},
        {"En_PCS_Oz", "Settings_En_PCS_Oz", Flag},
        {"En_PCS_Lb", "Settings_En_PCS_Lb", Flag},
        {"AlignPLUName", "Settings_AlignPLUName", Number},
        {"PrintTestLabel", "Settings_PrintTestLabel", Flag},
    };
    // Row i's file text and the value it reaches the scale as, and the scale's own value:
    // numbers and passwords differ from row to row, flags alternate.
    auto fileText = [&](size_t i) -> std::string {
        const Row& r = rows[i];
        switch (r.kind) {
            case Flag:
                return i % 2 ? "True" : "False";
            case Number:
                return std::to_string(10 + i);
            case Password:
                return std::to_string(1000 + 11 * i);
            case Item:
                return std::to_string(r.item);
        }
        return {};
    };
    auto fileValue = [&](size_t i) {
        const Row& r = rows[i];
        switch (r.kind) {
            case Flag:
                return Variant(i % 2 ? 1 : 0);
            case Number:
                return Variant(static_cast<int>(10 + i));
            case Password:
                return Variant::FromUtf8(fileText(i));
            case Item:
                return Variant(r.code);
        }
        return Variant();
    };
    auto ownValue = [&](size_t i) {
        const Row& r = rows[i];
        switch (r.kind) {
            case Flag:
                return Variant(i % 2 ? 0 : 1);
            case Number:
                return Variant(static_cast<int>(100 + i));
            case Password:
                return Variant::FromUtf8(std::to_string(2000 + 13 * i));
            case Item:
                return Variant(r.own);
        }
        return Variant();
    };
    auto hold = [&](const std::function<Variant(size_t)>& value) {
        com::OleObject d = Connect();
        d.Call("InitBufferSettings");
        for (size_t i = 0; i < std::size(rows); ++i) d.Put(rows[i].property, value(i));
        d.Call("SetSettings");
        ASSERT_EQ(d.Get("LastError").ToInt(), 0) << d.Get("LastErrorMessage").ToUtf8();
    };
    auto readAll = [&] {
        com::OleObject reader = Connect();
        reader.Call("GetSettings");
        EXPECT_EQ(reader.Get("LastError").ToInt(), 0) << reader.Get("LastErrorMessage").ToUtf8();
        std::vector<std::string> values;
        for (const Row& r : rows) values.push_back(reader.Get(r.property).ToUtf8());
        return values;
    };
    // What the scale holds with every row as the file says, and with its own.
    hold(fileValue);
    const std::vector<std::string> byFile = readAll();
    hold(ownValue);
    const std::vector<std::string> own = readAll();
    for (size_t i = 0; i < std::size(rows); ++i) ASSERT_NE(byFile[i], own[i]) << rows[i].key;

    job_.CommandNo = 0;
    for (size_t left = 0; left <= std::size(rows) + 1; ++left) {
        // left: the row the file lacks; one past the rows: none; two past: all.
        const bool none = left == std::size(rows), all = left == std::size(rows) + 1;
        std::string body = "Version=1\r\n";
        for (size_t i = 0; i < std::size(rows) && !all; ++i)
            if (i != left) body += std::string(rows[i].key) + "=" + fileText(i) + "\r\n";
        SCOPED_TRACE(all ? "no setting" : none ? "every setting" : rows[left].key);
        hold(ownValue);
        WriteData(SettingsFile(body), "10.0.0.1.ini");
        ASSERT_TRUE(LoadCommandData(job_));
        ASSERT_TRUE(SendCommandData(job_)) << log_.back().second;
        const std::vector<std::string> after = readAll();
        for (size_t i = 0; i < std::size(rows); ++i)
            EXPECT_EQ(after[i], all || i == left ? own[i] : byFile[i]) << rows[i].key;
    }
}

TEST_F(Jobs, SettingsValuesBooleansPasswordsAndTheUserBarCodeReachTheScale) {
    job_.CommandNo = 0;
    WriteData(SettingsFile("Version=1\r\nPrintTime=True\r\nAntiWind=False\r\nPackageTolerance=7\r\n"
                           "DisplayBrightness=3\r\nSystemPassword=1234\r\nBarCodeType=3\r\n"
                           "UserBarCodeField1=1\r\nUserBarCodeFieldLength1=5\r\nUserBarCodeFieldShift1=2\r\n"
                           "UserBarCodeField2=3\r\nUserBarCodeFieldLength2=4\r\n"
                           "UserBarCodeField3=2\r\nUserBarCodeFieldLength3=0\r\n"),
              "s.ini");
    ASSERT_TRUE(LoadCommandData(job_));
    ASSERT_TRUE(SendCommandData(job_)) << log_.back().second;
    com::OleObject reader = Connect();
    reader.Call("GetSettings");
    ASSERT_EQ(reader.Get("LastError").ToInt(), 0);
    EXPECT_TRUE(reader.Get("Settings_PrintTime").ToBool());
    EXPECT_FALSE(reader.Get("Settings_AntiWind").ToBool());
    EXPECT_EQ(reader.Get("Settings_PackageTolerance").ToInt(), 7);
    EXPECT_EQ(reader.Get("Settings_DisplayBrightness").ToInt(), 3);
    EXPECT_EQ(reader.Get("Settings_SystemPassword").ToUtf8(), "1234");
    EXPECT_EQ(reader.Get("Settings_BarcodeType").ToInt(), 3);
    // Field 1 (own code 1): shift + 1 over the length; field 3 (code 5): the code.
    EXPECT_EQ(reader.Get("Settings_UserBarCode").ToUtf8(), "355400000000");

    // A value that is not a number is refused as the file is read, naming its line, key
    // and value: nothing is sent (see AValueOfAnyImportKindThatDoesNotReadRefusesItsFile).
    states_.clear();
    WriteData(SettingsFile("Version=1\r\nPaperType=wide\r\n"), "s.ini");
    EXPECT_FALSE(LoadCommandData(job_));
    EXPECT_EQ(states_, (std::vector<int>{4}));
    EXPECT_EQ(job_.RefusalReason, "s.ini, line 3: PaperType \"wide\": no number (digits, or True or False)");
}

// The file keeps the editor's item indexes; the scale gets the item's code.
TEST_F(Jobs, ListItemsAndTheUserBarCodeFieldsReachTheScaleAsCodes) {
    struct Case {
        std::string body;
        const char* property;
        std::string expected;
    };
    const std::string allEmpty = [] {
        std::string b;
        for (int i = 1; i <= 6; ++i)
            for (const char* key : {"UserBarCodeField", "UserBarCodeFieldLength", "UserBarCodeFieldShift"})
                b += key + std::to_string(i) + "=-1\r\n";
        return b;
    }();
    const Case cases[] = {
        {"BarCodeType=39\r\n", "Settings_BarcodeType", "50"},
        {"BarCodeType=42\r\n", "Settings_BarcodeType", "99"},
        {"TotalPricePrecision=1\r\n", "Settings_TotalPricePrecision", "2"},
        {"TotalPricePrecision=2\r\n", "Settings_TotalPricePrecision", "3"},
        {"Rounding=6\r\n", "Settings_Rounding", "11"},
        {"Rounding=0\r\n", "Settings_Rounding", "1"},
        {"Rounding=-1\r\n", "Settings_Rounding", "4"},
        {allEmpty, "Settings_UserBarCode", "000000000000"},
        // Field 2 is empty: its place stays 00 and field 3 (store code, 4 digits) keeps
        // byte 2, as the editor sends the same file.
        {"UserBarCodeField1=1\r\nUserBarCodeFieldLength1=5\r\nUserBarCodeFieldShift1=0\r\n"
         "UserBarCodeField2=-1\r\nUserBarCodeFieldLength2=-1\r\n"
         "UserBarCodeField3=3\r\nUserBarCodeFieldLength3=4\r\n"
         "UserBarCodeField4=6\r\nUserBarCodeFieldLength4=10\r\n",
         "Settings_UserBarCode", "1500548A0000"},
        // Field 1 of type 2 with the longest length its list has; field 2 (type 7) packs
        // into byte 1 (the file holds every field). A length past a type's list refuses the
        // file (AValueOfAnyImportKindThatDoesNotReadRefusesItsFile).
        {"UserBarCodeField1=2\r\nUserBarCodeFieldLength1=2\r\nUserBarCodeField2=7\r\n"
         "UserBarCodeFieldLength2=1\r\n" +
             allEmpty.substr(allEmpty.find("UserBarCodeField3=")),
         "Settings_UserBarCode", "429100000000"},
    };
    job_.CommandNo = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        WriteData(SettingsFile("Version=1\r\n" + c.body), "s.ini");
        ASSERT_TRUE(LoadCommandData(job_));
        ASSERT_TRUE(SendCommandData(job_)) << log_.back().second;
        com::OleObject reader = Connect();
        reader.Call("GetSettings");
        ASSERT_EQ(reader.Get("LastError").ToInt(), 0);
        EXPECT_EQ(reader.Get(c.property).ToUtf8(), c.expected);
    }
}

TEST_F(Jobs, AUserBarCodeOfMoreThanEighteenDigitsIsABadJob) {
    // Store code 10 + PLU number 6 + CRC 1 + department 2: 19 digits.
    const std::string fields =
        "UserBarCodeField1=3\r\nUserBarCodeFieldLength1=10\r\nUserBarCodeField2=8\r\n"
        "UserBarCodeFieldLength2=6\r\nUserBarCodeField3=7\r\nUserBarCodeFieldLength3=1\r\n"
        "UserBarCodeField4=2\r\nUserBarCodeFieldLength4=";
    job_.CommandNo = 0;
    WriteData(SettingsFile("Version=1\r\n" + fields + "2\r\n"), "s.ini");
    EXPECT_FALSE(LoadCommandData(job_));
    EXPECT_EQ(states_, std::vector<int>{4});
    EXPECT_EQ(log_.back().second, "User barcode of 19 digits, more than 18.");

    // Eighteen digits go.
    states_.clear();
    WriteData(SettingsFile("Version=1\r\n" + fields + "1\r\n"), "s.ini");
    ASSERT_TRUE(LoadCommandData(job_));
    ASSERT_TRUE(SendCommandData(job_)) << log_.back().second;
    com::OleObject reader = Connect();
    reader.Call("GetSettings");
    ASSERT_EQ(reader.Get("LastError").ToInt(), 0);
    EXPECT_EQ(reader.Get("Settings_UserBarCode").ToUtf8(), "5AA691410000");
}

// The user bar code held in part: the scale's own structure (six fields, every part
// unlike the file's) against the file's eighteen keys with one left out at a time,
// the fields 4 to 6 left out (as an older editor wrote), none, and all. A key the
// file lacks is that part of the scale's own field; a decimals choice only counts for
// a weight. Read back through a driver of its own after each load.
TEST_F(Jobs, AUserBarCodePartTheFileLacksIsTheScalesOwn) {
    // Scale: prefix 2 | store code 3 | weight 1 decimal, 4 | store code 2 | code 6, 2 | code 11, 2.
    const std::string scales = "8253145262B2";
    // File: store code 4 | prefix 4 | weight 3 decimals, 5 | weight 2 decimals, 3 | code 10, 1 | code 0, 1.
    const std::map<std::string, std::string> file = {
        {"UserBarCodeField1", "3"}, {"UserBarCodeFieldLength1", "4"}, {"UserBarCodeFieldShift1", "-1"},
        {"UserBarCodeField2", "6"}, {"UserBarCodeFieldLength2", "4"}, {"UserBarCodeFieldShift2", "-1"},
        {"UserBarCodeField3", "1"}, {"UserBarCodeFieldLength3", "5"}, {"UserBarCodeFieldShift3", "2"},
        {"UserBarCodeField4", "1"}, {"UserBarCodeFieldLength4", "3"}, {"UserBarCodeFieldShift4", "1"},
        {"UserBarCodeField5", "8"}, {"UserBarCodeFieldLength5", "1"}, {"UserBarCodeFieldShift5", "-1"},
        {"UserBarCodeField6", "0"}, {"UserBarCodeFieldLength6", "1"}, {"UserBarCodeFieldShift6", "-1"},
    };
    const std::string whole = "54843523A101";
    auto hold = [&](const std::string& hex) {
        com::OleObject d = Connect();
        d.Call("InitBufferSettings");
        d.Put("Settings_UserBarCode", Variant::FromUtf8(hex));
        d.Call("SetSettings");
        ASSERT_EQ(d.Get("LastError").ToInt(), 0) << d.Get("LastErrorMessage").ToUtf8();
    };
    auto heldNow = [&] {
        com::OleObject reader = Connect();
        reader.Call("GetSettings");
        EXPECT_EQ(reader.Get("LastError").ToInt(), 0) << reader.Get("LastErrorMessage").ToUtf8();
        return reader.Get("Settings_UserBarCode").ToUtf8();
    };
    auto without = [&](const std::set<std::string>& left) {
        std::string b = "Version=1\r\nPaperType=1\r\n";
        for (const auto& [key, value] : file)
            if (!left.contains(key)) b += key + "=" + value + "\r\n";
        return b;
    };
    struct Case {
        std::set<std::string> left;  // the keys the file lacks
        std::string expected;        // what the scale holds after the load
    };
    std::set<std::string> allKeys, fourToSix;
    for (const auto& [key, value] : file) {
        allKeys.insert(key);
        if (key.back() >= '4') fourToSix.insert(key);
    }
    const Case cases[] = {
        {{}, whole},
        {allKeys, scales},
        {fourToSix, "5484355262B2"},
        {{"UserBarCodeField1"}, "84843523A101"},
        {{"UserBarCodeFieldLength1"}, "52843523A101"},
        {{"UserBarCodeFieldShift1"}, whole},  // no weight: no decimals to keep
        {{"UserBarCodeField2"}, "54543523A101"},
        {{"UserBarCodeFieldLength2"}, "54833523A101"},
        {{"UserBarCodeFieldShift2"}, whole},
        {{"UserBarCodeField3"}, whole},  // the scale's field 3 is a weight too
        {{"UserBarCodeFieldLength3"}, "54843423A101"},
        {{"UserBarCodeFieldShift3"}, "54841523A101"},
        {{"UserBarCodeField4"}, "54843553A101"},
        {{"UserBarCodeFieldLength4"}, "54843522A101"},
        {{"UserBarCodeFieldShift4"}, "54843533A101"},  // the scale's is no weight: the default 2 decimals
        {{"UserBarCodeField5"}, "548435236101"},
        {{"UserBarCodeFieldLength5"}, "54843523A201"},
        {{"UserBarCodeFieldShift5"}, whole},
        {{"UserBarCodeField6"}, "54843523A1B1"},
        {{"UserBarCodeFieldLength6"}, "54843523A102"},
        {{"UserBarCodeFieldShift6"}, whole},
    };
    job_.CommandNo = 0;
    for (const Case& c : cases) {
        const std::string body = without(c.left);
        SCOPED_TRACE(body);
        hold(scales);
        ASSERT_EQ(heldNow(), scales);
        WriteData(SettingsFile(body), "10.0.0.1.ini");
        ASSERT_TRUE(LoadCommandData(job_));
        ASSERT_TRUE(SendCommandData(job_)) << log_.back().second;
        EXPECT_EQ(heldNow(), c.expected);
    }

    // A field of the scale's that is no field its settings carry (a blank scale's FF, a
    // code no list knows) gives the driver's default for the parts the file lacks there,
    // no field (an empty place, the others at theirs), and says so.
    hold("D253145262B2");
    log_.clear();
    WriteData(SettingsFile(without({"UserBarCodeFieldLength1"})), "10.0.0.1.ini");
    ASSERT_TRUE(LoadCommandData(job_));
    ASSERT_TRUE(SendCommandData(job_)) << log_.back().second;
    EXPECT_EQ(heldNow(), "00843523A101");
    EXPECT_EQ(Lines("The scale's user barcode (D253145262B2) has no field its settings carry at field(s) 1;")
                  .size(),
              1u);

    // With the scale's own 10-digit store code the bar code would have 22 digits: the
    // job is refused before anything is sent, saying why, and the scale keeps all it had.
    hold("5A53145262B2");
    scale_->ClearJournal();
    WriteData(SettingsFile(without({"UserBarCodeFieldLength1"})), "10.0.0.1.ini");
    ASSERT_TRUE(LoadCommandData(job_));
    states_.clear();
    job_.Refused = false;
    EXPECT_FALSE(SendCommandData(job_));
    EXPECT_TRUE(job_.Refused);
    EXPECT_EQ(job_.RefusalReason,
              "with the scale's own parts the file lacks, the user barcode has 22 digits, more than 18");
    EXPECT_EQ(states_, std::vector<int>{4});
    for (const sim::JournalEntry& entry : scale_->Journal())
        EXPECT_NE(entry.request[0], 2) << "a page was written";
    EXPECT_EQ(heldNow(), "5A53145262B2");
    com::OleObject reader = Connect();
    reader.Call("GetSettings");
    EXPECT_NE(reader.Get("Settings_PaperType").ToInt(), 1);
}

// A settings or hot-key file holding a value the scale cannot keep as it is goes to Bad
// before anything is sent, naming the value; the scale keeps what it had.
TEST_F(Jobs, SettingsAndHotKeysTheScaleCannotKeepAreRefusedBeforeSending) {
    struct Case {
        int commandNo;
        std::string body;
        const char* named;
    };
    const Case cases[] = {
        {0, SettingsFile("Version=1\r\nMessage=300\r\n"),
         "line 3: Message \"300\": Message 300 is out of range"},
        {0, SettingsFile("Version=1\r\nDisplayBrightness=2.6\r\n"),
         "line 3: DisplayBrightness \"2.6\": DisplayBrightness 2.6 has a fraction finer than the field "
         "keeps"},
        {0, SettingsFile("Version=1\r\nPrintDirection=-1\r\n"),
         "line 3: PrintDirection \"-1\": PrintDirection -1 is out of range"},
        {0, SettingsFile("Version=1\r\nTarePassword=12345\r\n"),
         "line 3: TarePassword: the password must be 1 to 4 digits without a leading 0"},
        // The editor's rule: the scale would keep 7, not the password the file names.
        {0, SettingsFile("Version=1\r\nSystemPassword=0007\r\n"),
         "line 3: SystemPassword: the password must be 1 to 4 digits without a leading 0"},
        {0, SettingsFile("Version=1\r\nPLUPassword=\r\n"), "line 3: PLUPassword: the password is empty"},
        {4, "[HotKeys]\r\nVersion=1\r\nKey169=5\r\n",
         "line 3: Key169 \"5\": the key is past the 168 keys a scale keeps"},
        {4, "[HotKeys]\r\nVersion=1\r\nKey3=1000000\r\n",
         "line 3: Key3 \"1000000\": HotKeyPLU 1000000 is out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        job_.CommandNo = c.commandNo;
        states_.clear();
        log_.clear();
        WriteData(c.body, c.commandNo == 0 ? "s.ini" : "k.key");
        EXPECT_FALSE(LoadCommandData(job_));
        EXPECT_EQ(states_, std::vector<int>{4});
        bool named = false;
        for (const auto& [level, line] : log_)
            named = named || (level == 5 && line.find(c.named) != std::string::npos);
        EXPECT_TRUE(named) << (log_.empty() ? std::string() : log_.back().second);
        for (const char* password : {"12345", "0007"})
            EXPECT_EQ(log_.back().second.find(password), std::string::npos);  // a password is never shown
    }
}

TEST_F(Jobs, HotKeysReachTheScale) {
    job_.CommandNo = 4;
    WriteData("[HotKeys]\r\nVersion=1\r\nKey5=120\r\nKey7=0\r\n", "k.key");
    ASSERT_TRUE(LoadCommandData(job_));
    ASSERT_TRUE(SendCommandData(job_)) << log_.back().second;
    EXPECT_EQ(states_.back(), 0);
    com::OleObject reader = Connect();
    reader.Call("GetHotKeys");
    ASSERT_EQ(reader.Get("LastError").ToInt(), 0);
    for (int key = 1; key <= kHotKeyCount; ++key)
        EXPECT_EQ(reader.Call("GetHotKeyValue", {Variant(key)}).ToInt(), key == 5 ? 120 : 0) << key;
}

// The scale's own hot keys (keys 1..168 hold 501..668) against files naming some, all
// but one, or all of them: a key the file does not name is left as the scale has it,
// a named key is as the file says (0 is no goods), read back over the
// whole table. A file naming every key goes as it always did, packet for packet.
TEST_F(Jobs, HotKeysTheFileDoesNotNameStayAsTheScaleHasThem) {
    const int kept = static_cast<int>(limits::HotKeyNumber.Max);
    auto own = [](int key) { return 500 + key; };
    auto hold = [&](const std::function<int(int)>& value) {
        com::OleObject d = Connect();
        d.Call("InitBufferHotKey");
        for (int key = 1; key <= kept; ++key) d.Call("SetHotKeyValue", {Variant(key), Variant(value(key))});
        d.Call("SetHotKeys");
        ASSERT_EQ(d.Get("LastError").ToInt(), 0) << d.Get("LastErrorMessage").ToUtf8();
    };
    auto readAll = [&] {
        com::OleObject reader = Connect();
        reader.Call("GetHotKeys");
        EXPECT_EQ(reader.Get("LastError").ToInt(), 0) << reader.Get("LastErrorMessage").ToUtf8();
        std::vector<int> values;
        for (int key = 1; key <= kHotKeyCount; ++key)
            values.push_back(reader.Call("GetHotKeyValue", {Variant(key)}).ToInt());
        return values;
    };
    auto every = [&](const std::function<std::string(int)>& value, int except = 0) {
        std::string b;
        for (int key = 1; key <= kept; ++key)
            if (key != except) b += "Key" + std::to_string(key) + "=" + value(key) + "\r\n";
        return b;
    };
    auto byFile = [](int key) { return std::to_string(key == 168 ? 999999 : 1000 + key); };
    struct Case {
        const char* name;
        std::string body;
        std::map<int, int> named;  // key -> what the scale holds after; every other key its own
    };
    std::map<int, int> allNamed, allButOne;
    for (int key = 1; key <= kept; ++key) allNamed[key] = std::stoi(byFile(key));
    allButOne = allNamed;
    allButOne.erase(84);
    const Case cases[] = {
        {"version alone", "", {}},
        {"some keys",
         "Key1=7\r\nKey5=0\r\nkey7= 70 \r\nKey168=999999\r\nKey200=0\r\n",
         {{1, 7}, {5, 0}, {7, 70}, {168, 999999}}},
        {"all but key 84", every(byFile, 84), allButOne},
        {"every key", every(byFile), allNamed},
    };
    job_.CommandNo = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hold(own);
        scale_->ClearJournal();
        WriteData("[HotKeys]\r\nVersion=1\r\n" + c.body, "10.0.0.1.key");
        ASSERT_TRUE(LoadCommandData(job_));
        ASSERT_TRUE(SendCommandData(job_)) << log_.back().second;
        EXPECT_EQ(log_.back().second, "File 10.0.0.1.key sended.");
        // The requests as the scale heard them, the clock the session's opening carries
        // (date and time, bytes 7 to 12) left out: two runs a second apart send the same.
        auto requests = [&] {
            std::vector<std::vector<uint8_t>> all;
            for (const sim::JournalEntry& entry : scale_->Journal()) {
                all.push_back(entry.request);
                if (all.back().size() > 12 && all.back()[0] == 14 && all.back()[1] == 1)
                    std::fill(all.back().begin() + 7, all.back().begin() + 13, uint8_t(0));
            }
            return all;
        };
        const std::vector<std::vector<uint8_t>> sent = requests();
        const std::vector<int> after = readAll();
        for (int key = 1; key <= kHotKeyCount; ++key) {
            const auto named = c.named.find(key);
            const int expected = named != c.named.end() ? named->second : key <= kept ? own(key) : 0;
            EXPECT_EQ(after[key - 1], expected) << "Key" << key;
        }
        if (c.named.size() == static_cast<size_t>(kept)) {
            // What the daemon always sent for such a file, driven straight.
            hold(own);
            scale_->ClearJournal();
            com::OleObject d = Connect();
            d.Call("InitBufferHotKey");
            for (int key = 1; key <= kHotKeyCount; ++key)
                d.Call("SetHotKeyValue", {Variant(key), Variant(key <= kept ? std::stoi(byFile(key)) : 0)});
            d.Call("SetHotKeys");
            ASSERT_EQ(d.Get("LastError").ToInt(), 0);
            EXPECT_EQ(sent, requests());
        }
    }

    // The scale's table cannot be read: nothing is sent, the job fails as a transfer
    // does (retried), and the log says why; the scale keeps every key.
    hold(own);
    scale_->ClearJournal();
    scale_->AddFault({14, 3, 0, sim::FaultKind::Silent});
    WriteData("[HotKeys]\r\nVersion=1\r\nKey1=7\r\n", "10.0.0.1.key");
    ASSERT_TRUE(LoadCommandData(job_));
    states_.clear();
    log_.clear();
    job_.Refused = false;
    EXPECT_FALSE(SendCommandData(job_));
    EXPECT_FALSE(job_.Refused);
    EXPECT_EQ(states_, std::vector<int>{2});
    EXPECT_EQ(Lines("The scale's hot keys could not be read, so none was sent").size(), 1u);
    for (const sim::JournalEntry& entry : scale_->Journal())
        EXPECT_NE(entry.request[0], 2) << "a page was written";
    scale_->ClearFaults();
    const std::vector<int> after = readAll();
    for (int key = 1; key <= kHotKeyCount; ++key)
        EXPECT_EQ(after[key - 1], key <= kept ? own(key) : 0) << key;
}

// A value of a hot-key or settings file that does not read as a value of its key (no
// number, a typo of one, a fraction, hexadecimal, an empty value, an item past its list), a
// key that is none of the file's, a key or a section named twice: the file is refused as it
// is read, naming the file, the line, the key and the value (a password never shown), and
// the scale is asked nothing and keeps every hot key and setting, read back whole. Every key
// of both kinds.
TEST_F(Jobs, AValueOfAnyImportKindThatDoesNotReadRefusesItsFile) {
    {
        com::OleObject d = Connect();
        d.Call("InitBufferHotKey");
        for (int key = 1; key <= static_cast<int>(limits::HotKeyNumber.Max); ++key)
            d.Call("SetHotKeyValue", {Variant(key), Variant(500 + key)});
        d.Call("SetHotKeys");
        ASSERT_EQ(d.Get("LastError").ToInt(), 0) << d.Get("LastErrorMessage").ToUtf8();
    }
    auto scaleHolds = [&] {
        com::OleObject d = Connect();
        std::string out;
        d.Call("GetHotKeys");
        EXPECT_EQ(d.Get("LastError").ToInt(), 0);
        for (int key = 1; key <= kHotKeyCount; ++key)
            out += std::to_string(d.Call("GetHotKeyValue", {Variant(key)}).ToInt()) + ",";
        d.Call("GetSettings");
        EXPECT_EQ(d.Get("LastError").ToInt(), 0);
        for (const auto& [key, property] : SettingsFileKeys())
            out += "\n" + property + "=" + d.Get(property).ToUtf8();
        return out;
    };
    const std::string before = scaleHolds();
    ASSERT_NE(before.find("501,502,"), std::string::npos);

    struct Case {
        int commandNo;
        std::string body;
        std::string refused;  // how the refusal begins: the file, the line, the key, the value
    };
    std::vector<Case> cases;
    const std::string keys = "[HotKeys]\r\nVersion=1\r\n";
    const char* const notNumbers[] = {"abc", "1O5", "12a", "5.5", "", "0x10", "1e1", "+-3", "3 4"};
    for (int key = 1; key <= kHotKeyCount; ++key) {
        const std::string name = "Key" + std::to_string(key);
        for (const char* bad : notNumbers)
            cases.push_back({4, keys + name + "=" + bad + "\r\n",
                             "k.key, line 3: " + name + " \"" + bad + "\": no whole number"});
        for (const char* bad : {"-1", "1000000"})
            cases.push_back({4, keys + name + "=" + bad + "\r\n",
                             "k.key, line 3: " + name + " \"" + bad + "\": HotKeyPLU"});
        if (key > static_cast<int>(limits::HotKeyNumber.Max))
            cases.push_back(
                {4, keys + name + "=5\r\n", "k.key, line 3: " + name + " \"5\": the key is past the 168"});
        cases.push_back({4, keys + name + "=5\r\n" + text::LowerCase(name) + "=6\r\n",
                         "k.key, line 4: " + text::LowerCase(name) +
                             ": the key is named a second time (first at line 3)"});
    }
    for (const char* name : {"Key0", "Key225", "Key03", "Key", "Kee3", "Key3a", "Key1000"})
        cases.push_back({4, keys + name + "=5\r\n",
                         std::string("k.key, line 3: ") + name + " \"5\": no key of a hot-key file"});
    cases.push_back({4, keys + "Key3=5\r\n[HotKeys]\r\nKey4=6\r\n",
                     "k.key, line 4: a second section [HotKeys] (the first at line 1)"});

    const std::string settings = "[ScaleSettings]\r\nVersion=1\r\n";
    for (const auto& [key, property] : SettingsFileKeys()) {
        const bool password = key.find("Password") != std::string::npos;
        for (const char* bad : {"abc", "1O", "", "0x10", "1e1", "12a", "True1"})
            cases.push_back({0, settings + key + "=" + bad + "\r\n",
                             "s.ini, line 3: " + key +
                                 (password ? std::string(": ") : " \"" + std::string(bad) + "\": ")});
        if (property == "Settings_UserBarCode")
            for (const char* bad : {"99", "-2", "11", "2.5"})
                cases.push_back({0, settings + key + "=" + bad + "\r\n",
                                 "s.ini, line 3: " + key + " \"" + bad + "\": no "});
        cases.push_back({0, settings + key + "=1\r\n" + text::UpperCase(key) + "=1\r\n",
                         "s.ini, line 4: " + text::UpperCase(key) +
                             ": the key is named a second time (first at line 3)"});
    }
    // A length past its type's list (type 2 takes 1 or 2 digits).
    cases.push_back(
        {0, settings + "UserBarCodeField1=2\r\nUserBarCodeFieldLength1=3\r\n",
         "s.ini, line 4: UserBarCodeFieldLength1 \"3\": no item of the composer's list (-1 to 2)"});
    cases.push_back({0, settings + "Message=3\r\n[ScaleSettings]\r\nMessage=4\r\n",
                     "s.ini, line 4: a second section [ScaleSettings] (the first at line 1)"});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        job_.CommandNo = c.commandNo;
        job_.RefusalReason.clear();
        states_.clear();
        log_.clear();
        scale_->ClearJournal();
        WriteData(c.body, c.commandNo == 0 ? "s.ini" : "k.key");
        EXPECT_FALSE(LoadCommandData(job_));
        EXPECT_EQ(states_, std::vector<int>{4});
        EXPECT_EQ(job_.RefusalReason.rfind(c.refused, 0), 0u) << job_.RefusalReason;
        ASSERT_FALSE(log_.empty());
        EXPECT_EQ(log_.back().first, 5);
        EXPECT_NE(log_.back().second.find(job_.RefusalReason), std::string::npos);
        EXPECT_TRUE(scale_->Journal().empty());
    }
    EXPECT_EQ(scaleHolds(), before);

    // What reads loads: blanks around a number, a sign, leading zeros, True and False.
    job_.CommandNo = 4;
    WriteData(keys + "Key3= +007 \r\nKey169=0\r\n", "k.key");
    ASSERT_TRUE(LoadCommandData(job_)) << job_.RefusalReason;
    ASSERT_TRUE(SendCommandData(job_));
    job_.CommandNo = 0;
    WriteData(settings + "PrintTime= True \r\nAntiWind=false\r\nMessage=+012\r\nUserBarCodeField1=-1\r\n",
              "s.ini");
    ASSERT_TRUE(LoadCommandData(job_)) << job_.RefusalReason;
    ASSERT_TRUE(SendCommandData(job_));
    com::OleObject d = Connect();
    d.Call("GetHotKeys");
    EXPECT_EQ(d.Call("GetHotKeyValue", {Variant(3)}).ToInt(), 7);
    EXPECT_EQ(d.Call("GetHotKeyValue", {Variant(4)}).ToInt(), 504);
    d.Call("GetSettings");
    EXPECT_TRUE(d.Get("Settings_PrintTime").ToBool());
    EXPECT_FALSE(d.Get("Settings_AntiWind").ToBool());
    EXPECT_EQ(d.Get("Settings_Message").ToInt(), 12);
}

// Goods files of every kind against what the scale holds: a last line cut by the file's end
// and a line of more cells than the layout (a separator in a cell that is not quoted)
// refuse the file, naming the line; a character with no Windows-1251 form, from a DOS 866
// file or a UTF-8 one, refuses its line, the refusal naming the character; the scale keeps
// what it had, read back whole. A last line without a line break that is whole loads.
TEST_F(Jobs, AGoodsFileCutOrShiftedIsRefusedNamingTheLine) {
    constexpr int kWidth = 12;
    constexpr int kCount = 20;
    constexpr int kCells = 17;  // up to the first message line
    // Item n's cells, every column in turn up to its message.
    auto cells = [](int n) {
        return std::vector<std::string>{std::to_string(n),
                                        "Item " + std::to_string(n),
                                        "20000" + std::to_string(n),
                                        "7",
                                        "1.25",
                                        "4",
                                        "5",
                                        "0.1",
                                        "1.5",
                                        "7",
                                        "",
                                        "0",
                                        "0",
                                        "0",
                                        "0",
                                        "5",
                                        "Text " + std::to_string(n)};
    };
    auto line = [&](bool fixed, std::vector<std::string> c, bool end = true) {
        std::string text;
        for (size_t k = 0; k < c.size(); ++k) {
            if (fixed) c[k].resize(kWidth, ' ');
            text += c[k] + (fixed || k + 1 == c.size() ? "" : ";");
        }
        return text + (end ? "\r\n" : "");
    };
    auto goods = [&](bool fixed, int first, int last) {
        std::string out;
        for (int n = first; n <= last; ++n) out += line(fixed, cells(n));
        return out;
    };
    struct Case {
        const char* what;
        bool fixed;
        bool dos;  // DOS 866 setting
        std::string file;
        std::string refused;  // how the refusal begins; empty: loads whole
        std::string refusedUpdate = refused;
    };
    std::vector<Case> cases;
    for (const bool fixed : {false, true}) {
        std::vector<std::string> last = cells(kCount);
        const std::string cutLast =
            "line 20, goods 20: the file's last line has no line break, as every other line "
            "has, and ends after ";
        // Cut inside or after its price: 1.2 of 1.25, or the price whole and nothing after.
        for (const size_t keep : {size_t(5), size_t(2), size_t(9)}) {
            std::vector<std::string> cut(last.begin(), last.begin() + static_cast<std::ptrdiff_t>(keep));
            std::string text = line(fixed, cut, false);
            if (keep == 5) text = text.substr(0, text.find_last_not_of(' ') + 1 - 1);  // "1.2"
            const std::string reach =
                fixed ? std::to_string(text.size()) + " characters" : std::to_string(keep) + " cells";
            // An update needs no name or price of a line: only its cut tells.
            const std::string refused =
                fixed && keep == 5 ? "line 20, goods 20: Price \"1.2\" may be cut: the line ends inside its "
                                     "characters 49-60"
                : keep == 2
                    ? "line 20, goods 20: the line ends before Price (" +
                          std::string(fixed ? "characters 49-60" : "column 5") + "), which has no default"
                    : cutLast + reach + ", fewer than the ";
            cases.push_back({"the last line cut", fixed, false, goods(fixed, 1, kCount - 1) + text, refused,
                             keep == 2 ? cutLast + reach + ", fewer than the " : refused});
        }
        cases.push_back({"a whole last line without a line break", fixed, false,
                         goods(fixed, 1, kCount - 1) + line(fixed, last, false), ""});
        // Windows-1251 "Молоко" with a DOS 866 box-drawing character in it.
        std::vector<std::string> dos = cells(3);
        dos[1] = "\xAC\xAE\xAB\xAE\xAA\xAE \xB0";
        cases.push_back({"DOS 866 without a Windows-1251 form", fixed, true,
                         goods(fixed, 1, 2) + line(fixed, dos) + goods(fixed, 4, kCount),
                         text::Utf8ToCp1251("line 3, goods 3: Name \"молоко ") + "<U+2591>"});
        // In fixed columns the snowman (three bytes of UTF-8) takes one character's place.
        std::vector<std::string> snow = cells(3);
        snow[1] = text::Utf8ToCp1251("Снег ") + "\x01";
        std::string snowLine = text::Cp1251ToUtf8(line(fixed, snow));
        snowLine.replace(snowLine.find('\x01'), 1, "\xE2\x98\x83");
        cases.push_back(
            {"UTF-8 without a Windows-1251 form", fixed, false,
             text::Cp1251ToUtf8(goods(fixed, 1, 2)) + snowLine + text::Cp1251ToUtf8(goods(fixed, 4, kCount)),
             text::Utf8ToCp1251("line 3, goods 3: Name \"Снег ") + "<U+2603>"});
    }
    std::vector<std::string> shifted = cells(2);
    shifted[1] = "Cheese; big";
    cases.push_back({"a separator in a cell that is not quoted", false, false,
                     goods(false, 1, 1) + line(false, shifted) + goods(false, 3, kCount),
                     "line 2, goods 2: the line has 18 cells, more than the 17 the layout places"});

    Prepare({{1, "Kept 1", 1}, {2, "Kept 2", 2}, {3, "Kept 3", 0}}, {{1, "Text one"}, {2, "Text two"}});
    const std::string before = Everything(Connect());
    for (const Case& c : cases) {
        for (const int commandNo : {1, 2}) {
            SCOPED_TRACE(std::string(c.fixed ? "fixed, " : "delimited, ") + c.what +
                         (commandNo == 1 ? ", full load" : ", update"));
            EveryColumnInTurn(c.fixed, kWidth);
            for (int k = kCells; k < kGoodsFieldCount; ++k) job_.Settings.FieldConfig[k] = MFieldConfig{};
            job_.Settings.ImportEncodingWindows = !c.dos;
            WriteData(c.file);
            NewAttempt(commandNo);
            const bool sent = LoadCommandData(job_) && SendCommandData(job_);
            if (!(commandNo == 1 ? c.refused : c.refusedUpdate).empty()) {
                EXPECT_FALSE(sent);
                EXPECT_TRUE(job_.Refused);
                const std::string& refused = commandNo == 1 ? c.refused : c.refusedUpdate;
                EXPECT_EQ(job_.RefusalReason.rfind(refused, 0), 0u) << job_.RefusalReason;
                EXPECT_EQ(job_.RefusalReason.find('\x98'), std::string::npos);
                EXPECT_EQ(states_.empty() ? -1 : states_.back(), 4);
                ExpectNothingWritten();
                EXPECT_EQ(Everything(Connect()), before);
                continue;
            }
            ASSERT_TRUE(sent) << job_.RefusalReason;
            const auto item = Record(kCount);
            ASSERT_FALSE(item.empty());
            EXPECT_EQ(item.at("Price"), std::to_string(1.25));
            EXPECT_EQ(item.at("Tolerance"), std::to_string(5.0));
            EXPECT_EQ(item.at("Message"), "Text " + std::to_string(kCount));
            Prepare({{1, "Kept 1", 1}, {2, "Kept 2", 2}, {3, "Kept 3", 0}},
                    {{1, "Text one"}, {2, "Text two"}});
        }
    }
    job_.Settings.ImportEncodingWindows = true;
}

TEST_F(Jobs, LabelFontAndLogoFilesAreCheckedBeforeTheyGo) {
    const std::pair<size_t, bool> sizes[] = {{0, false}, {200000, true}, {200001, false}};
    job_.CommandNo = 3;
    for (const auto& [size, accepted] : sizes) {
        SCOPED_TRACE(size);
        states_.clear();
        log_.clear();
        WriteData(std::string(size, '\x5A'), "l.scr");
        EXPECT_EQ(LoadCommandData(job_), accepted);
        EXPECT_EQ(states_, std::vector<int>{accepted ? 0 : 4});
        if (!accepted) {
            EXPECT_EQ(log_.back().second, "Wrong size bin file.");
        }
        if (accepted) {
            EXPECT_EQ(job_.Data->LabelBytes.size(), size);
        }
    }
    states_.clear();
    job_.DataFileName = (dir_ / "missing.scr").string();
    EXPECT_FALSE(LoadCommandData(job_));
    EXPECT_EQ(states_, std::vector<int>{3});

    job_.CommandNo = 5;
    job_.FontNumber = -1;
    log_.clear();
    states_.clear();
    WriteData("font", "f.fnt");
    EXPECT_FALSE(LoadCommandData(job_));
    EXPECT_TRUE(log_.empty() && states_.empty());
    job_.FontNumber = 3;
    EXPECT_TRUE(LoadCommandData(job_));
    job_.CommandNo = 6;
    EXPECT_TRUE(LoadCommandData(job_));
    job_.CommandNo = 7;
    EXPECT_FALSE(LoadCommandData(job_));
    EXPECT_FALSE(SendCommandData(job_));

    // A font of type 3 ("12x24.fnt") goes through the driver's font member: the scale
    // receives the file's bytes and the job ends in state 0.
    std::string font(300, '\0');
    for (size_t i = 0; i < font.size(); ++i) font[i] = static_cast<char>(i * 7 + 1);
    job_.CommandNo = 5;
    job_.FontNumber = 3;
    WriteData(font, "font.fnt");
    ASSERT_TRUE(LoadCommandData(job_));
    scale_->ClearJournal();
    states_.clear();
    ASSERT_TRUE(SendCommandData(job_)) << driver_.Get("LastErrorMessage").ToUtf8();
    ASSERT_FALSE(states_.empty());
    EXPECT_EQ(states_.back(), 0);
    std::string received;
    for (const sim::JournalEntry& entry : scale_->Journal())
        if (entry.request.size() == 259) received.append(entry.request.begin() + 3, entry.request.end());
    EXPECT_NE(received.find(font), std::string::npos);
}

}  // namespace
