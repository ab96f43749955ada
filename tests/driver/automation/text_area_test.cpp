// Long goods names and long message texts share the scale's extended-text area. Every
// driver object on the machine places its texts by one record per scale of the blocks in
// use, kept in the driver's state folder: these tests load one simulated scale through
// several objects created by ProgID, the way the loading service's workers do, and read
// it back.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/scale_simulator.h"
#include "tests/support/driver_fixture.h"

using com::Variant;

namespace {

constexpr int kGoods = 10000;
constexpr int kMessages = 1000;
constexpr int kBatch = 100;

std::u16string U16(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// Every twentieth name is long: 37 to 236 bytes, in a name block of its own.
std::u16string GoodsName(int n, const std::string& mark = "Goods") {
    std::string name = mark + " " + std::to_string(n);
    if (n % 20 == 0)
        name += " " + std::string(static_cast<size_t>(30 + n % 200), static_cast<char>('a' + n % 26));
    return U16(name);
}

// Every tenth message is an extended text: 300 bytes, or over 924 bytes for every
// thirtieth, with the longest a message may have (1001 bytes) for every ninetieth.
std::vector<std::u16string> MessageLines(int m, const std::string& mark = "Message") {
    const auto fill = static_cast<char>('A' + m % 26);
    if (m % 90 == 0) return {U16(std::string(1000, fill)), U16("!")};
    if (m % 30 == 0) return {U16(mark + std::string(900, fill)), {}, U16(std::string(40, 'z'))};
    if (m % 10 == 0) return {U16(mark + " " + std::to_string(m) + std::string(300, fill))};
    return {U16(mark + " " + std::to_string(m)), U16("second line")};
}

class TextArea : public DriverWithScaleFixture {
  protected:
    void SetUp() override {
        DriverFixture::SetUp();
        // The real time-outs: nothing here waits for silence, and under a loaded machine a
        // reply late for a shortened time-out would be taken for the next request's.
        RegisterDriver();
        StartScale();
    }
    std::string Log() const {
        return testutil::ReadFile(dir_ / ("ZemtaDriver." + scale_->Address() + ".log"));
    }

    static void SendGoods(const com::OleObject& d, int first, int count, const std::string& mark = "Goods") {
        d.Call("InitBufferPLU");
        for (int n = first; n < first + count; ++n) {
            d.Call("AddPLUToBuffer");
            d.Put("PLU_Number", Variant(n));
            d.Put("PLU_Name", Variant(GoodsName(n, mark)));
            d.Put("PLU_Price", Variant(n / 100.0));
        }
        d.Call("SetAllPLU");
        ASSERT_EQ(d.Get("LastError").ToInt(), 0) << d.Get("LastErrorMessage").ToUtf8();
    }
    static void SendMessages(const com::OleObject& d, int first, int count,
                             const std::string& mark = "Message") {
        d.Call("InitBufferMessages");
        for (int m = first; m < first + count; ++m) {
            d.Put("Message_CurrentNo", Variant(m));
            const std::vector<std::u16string> lines = MessageLines(m, mark);
            for (size_t k = 0; k < lines.size(); ++k)
                d.Put("Message_Line" + std::to_string(k + 1), Variant(lines[k]));
        }
        d.Call("UpdateAllMessages");
        ASSERT_EQ(d.Get("LastError").ToInt(), 0) << d.Get("LastErrorMessage").ToUtf8();
    }

    // Every goods name by number, and every message's lines by number, as a fresh object
    // reads them from the scale.
    std::map<int, std::u16string> ReadGoods() {
        com::OleObject d = Connect();
        d.Call("GetAllPLU");
        EXPECT_EQ(d.Get("LastError").ToInt(), 0) << d.Get("LastErrorMessage").ToUtf8();
        std::map<int, std::u16string> names;
        const int count = d.Get("PLUCount").ToInt();
        for (int i = 1; i <= count; ++i) {
            d.Put("PLU_CurrentNo", Variant(i));
            names[d.Get("PLU_Number").ToInt()] = d.Get("PLU_Name").ToText();
        }
        return names;
    }
    std::map<int, std::vector<std::u16string>> ReadMessages() {
        com::OleObject d = Connect();
        d.Call("GetAllMessages");
        EXPECT_EQ(d.Get("LastError").ToInt(), 0) << d.Get("LastErrorMessage").ToUtf8();
        std::map<int, std::vector<std::u16string>> messages;
        for (int m = 1; m <= kMessages; ++m) {
            d.Put("Message_CurrentNo", Variant(m));
            std::vector<std::u16string> lines;
            for (int k = 1; k <= 16; ++k) lines.push_back(d.Get("Message_Line" + std::to_string(k)).ToText());
            while (!lines.empty() && lines.back().empty()) lines.pop_back();
            if (!lines.empty()) messages[m] = lines;
        }
        return messages;
    }
};

// A whole load in batches of 100 by two objects in turn, then an update of 100 goods and
// ten messages by a third object without a clear: nothing lies over anything.
TEST_F(TextArea, ObjectsTakingTurnsNeverLayTextsOverEachOther) {
    com::OleObject first = Connect(), second = Connect();
    first.Call("ClearAllPLUAndMessages");
    ASSERT_EQ(first.Get("LastError").ToInt(), 0);
    for (int batch = 0; batch < kGoods / kBatch; ++batch)
        SendGoods(batch % 2 ? second : first, batch * kBatch + 1, kBatch);
    for (int batch = 0; batch < kMessages / kBatch; ++batch)
        SendMessages(batch % 2 ? second : first, batch * kBatch + 1, kBatch);

    std::map<int, std::u16string> goods = ReadGoods();
    ASSERT_EQ(goods.size(), static_cast<size_t>(kGoods));
    for (const auto& [n, name] : goods) ASSERT_EQ(name, GoodsName(n)) << "goods " << n;
    std::map<int, std::vector<std::u16string>> messages = ReadMessages();
    ASSERT_EQ(messages.size(), static_cast<size_t>(kMessages));
    for (const auto& [m, lines] : messages) ASSERT_EQ(lines, MessageLines(m)) << "message " << m;

    // A new object, as another worker or program would be, changes goods 4001-4100 and
    // messages 501-510 (one of them long) without a clear.
    com::OleObject third = Connect();
    SendGoods(third, 4001, kBatch, "Changed");
    SendMessages(third, 501, 10, "Changed");

    goods = ReadGoods();
    ASSERT_EQ(goods.size(), static_cast<size_t>(kGoods));
    for (const auto& [n, name] : goods)
        ASSERT_EQ(name, GoodsName(n, n > 4000 && n <= 4100 ? "Changed" : "Goods")) << "goods " << n;
    messages = ReadMessages();
    ASSERT_EQ(messages.size(), static_cast<size_t>(kMessages));
    for (const auto& [m, lines] : messages)
        ASSERT_EQ(lines, MessageLines(m, m > 500 && m <= 510 ? "Changed" : "Message")) << "message " << m;
}

// A load that needs more blocks than the area has left is refused before its first
// packet, and one level-5 line says how many names found no room: a name the scale
// would show cut is not the name the client gave.
TEST_F(TextArea, LoadNeedingMoreBlocksThanTheAreaHasIsRefusedUnsent) {
    // An area that begins at block 65500: 34 name blocks below the two that keep the turn mark of
    // computers and the stamp.
    sim::IdentityConfig identity = scale_->Identity();
    identity.extendedTextBlock = 65500;
    scale_->SetIdentity(identity);
    SetSetting("EnableLogFile", 1);
    com::OleObject d = Connect();
    d.Call("InitBufferPLU");
    for (int n = 1; n <= kBatch; ++n) {
        d.Call("AddPLUToBuffer");
        d.Put("PLU_Number", Variant(n));
        d.Put("PLU_Name", Variant(U16("Long name " + std::to_string(n) + " " + std::string(200, 'x'))));
    }
    d.Call("SetAllPLU");
    EXPECT_EQ(d.Get("LastError").ToInt(), 11) << d.Get("LastErrorMessage").ToUtf8();
    EXPECT_FALSE(d.Get("LastCmdOk").ToBool());
    const std::string log = Log();
    const std::string line =
        "UDPModule: No room left in the extended-text area: 66 of 100 long goods name(s) find none (100 "
        "block(s) needed, 34 free); nothing was sent, the write ends with code 411.\r\n";
    ASSERT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line), log.rfind(line));
    // Only the turn's mark, written free again.
    EXPECT_LE(scale_->Memory().TextBlocks().size(), 1u);
    EXPECT_EQ(scale_->Memory().TextBlocks().count(65535), 0u);
    EXPECT_TRUE(scale_->Memory().GoodsRecords(64).empty());

    // What fits goes whole, into the last blocks a parameter names below the stamp's.
    d.Call("InitBufferPLU");
    for (int n = 1; n <= 34; ++n) {
        d.Call("AddPLUToBuffer");
        d.Put("PLU_Number", Variant(n));
        d.Put("PLU_Name", Variant(U16("Long name " + std::to_string(n) + " " + std::string(200, 'x'))));
    }
    d.Call("SetAllPLU");
    EXPECT_EQ(d.Get("LastError").ToInt(), 0) << d.Get("LastErrorMessage").ToUtf8();
    const std::map<int, std::u16string> goods = ReadGoods();
    ASSERT_EQ(goods.size(), 34u);
    for (const auto& [n, name] : goods)
        EXPECT_EQ(name, U16("Long name " + std::to_string(n) + " " + std::string(200, 'x'))) << "goods " << n;
    const std::map<int, sim::Page> blocks = scale_->Memory().TextBlocks();
    ASSERT_EQ(blocks.size(), 36u);
    EXPECT_EQ(blocks.begin()->first, 65500);
    EXPECT_EQ(std::prev(blocks.end(), 3)->first, 65533);
    EXPECT_EQ(std::prev(blocks.end(), 2)->first, 65534);  // the turn mark
    EXPECT_EQ(blocks.rbegin()->first, 65535);             // the stamp
}

// Another program loaded the scale: a driver on another computer, whose record of the
// area this machine does not share, or the maker's software, which lays texts from the
// area's first block on. This machine's record then lists none of its texts; each write
// of ours must find them on the scale before it takes a block. Every text of both reads
// back whole, and the scale is read only once for it, not at every write.
TEST_F(TextArea, TextsAnotherProgramWroteStayWholeUnderOurWrites) {
    const auto longName = [](int n, const std::string& mark) {
        return U16(mark + " " + std::to_string(n) + " " +
                   std::string(static_cast<size_t>(40 + n % 60), static_cast<char>('a' + n % 26)));
    };
    const auto longMessage = [](int m, const std::string& mark) {
        return std::vector<std::u16string>{
            U16(mark + " " + std::to_string(m) + " " +
                std::string(static_cast<size_t>(250 + m * 37 % 500), static_cast<char>('A' + m % 26))),
            U16("line 2 of " + std::to_string(m))};
    };
    // Long names for goods first..last and long messages for first..last, all marked.
    const auto load = [&](const com::OleObject& d, int first, int last, const std::string& mark) {
        d.Call("InitBufferPLU");
        for (int n = first; n <= last; ++n) {
            d.Call("AddPLUToBuffer");
            d.Put("PLU_Number", Variant(n));
            d.Put("PLU_Name", Variant(longName(n, mark)));
        }
        d.Call("SetAllPLU");
        ASSERT_EQ(d.Get("LastError").ToInt(), 0) << mark << ": " << d.Get("LastErrorMessage").ToUtf8();
        d.Call("InitBufferMessages");
        for (int m = first; m <= last; ++m) {
            d.Put("Message_CurrentNo", Variant(m));
            const std::vector<std::u16string> lines = longMessage(m, mark);
            for (size_t k = 0; k < lines.size(); ++k)
                d.Put("Message_Line" + std::to_string(k + 1), Variant(lines[k]));
        }
        d.Call("UpdateAllMessages");
        ASSERT_EQ(d.Get("LastError").ToInt(), 0) << mark << ": " << d.Get("LastErrorMessage").ToUtf8();
    };
    const std::string serial = scale_->Network().serialNumber;
    SetSetting("EnableLogFile", 1);
    SetSetting("LogMaxEvent", 1);
    struct Case {
        const char* what;
        bool ourClearFirst;   // we cleared the scale (our record vouches) before the other program
        bool otherMakersWay;  // the other program lays its texts from the area's first block on
        int oursBefore;       // texts of ours loaded before the other program's (1..oursBefore)
        bool oursAgain;       // the same texts of ours written again after the other program's
    } cases[] = {
        {"a program with a record of its own loaded the scale; this machine has none", false, false, 0,
         false},
        {"the maker's way after our clear", true, true, 0, false},
        {"ours, then a program with a record of its own, then ours", true, false, 20, false},
        // The maker's software lays its texts over ours; ours, written again unchanged,
        // must not go back onto blocks its texts now use.
        {"ours, then the maker's way over them, then ours again", true, true, 20, true},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++round;
        const std::filesystem::path ourFolder = dir_ / ("ours-" + std::to_string(round)),
                                    otherFolder = dir_ / ("other-" + std::to_string(round));
        std::filesystem::create_directories(ourFolder);
        std::filesystem::create_directories(otherFolder);
        // The maker's software takes the area as empty: a record that lists nothing.
        if (c.otherMakersWay) std::ofstream(otherFolder / serial) << "0\n";
        SetSettingText("StateFolder", ourFolder.string());
        com::OleObject ours = Connect();
        SetSettingText("StateFolder", otherFolder.string());
        com::OleObject other = Connect();
        SetSettingText("StateFolder", "");
        {
            // The scale starts empty in every round.
            com::OleObject cleaner = Connect();
            cleaner.Call("ClearAllPLUAndMessages");
            ASSERT_EQ(cleaner.Get("LastError").ToInt(), 0);
        }
        if (c.ourClearFirst) {
            ours.Call("ClearAllPLUAndMessages");
            ASSERT_EQ(ours.Get("LastError").ToInt(), 0);
        }
        if (c.oursBefore > 0) load(ours, 1, c.oursBefore, "Ours");
        load(other, 101, 140, "Other");
        const std::string logBefore = Log();
        if (c.oursAgain) load(ours, 1, c.oursBefore, "Ours");
        load(ours, 201, 240, "Ours");
        // Changed texts once more: the scale was read once, for the first of these writes.
        load(ours, 221, 240, "Changed");

        std::map<int, std::u16string> expectedNames;
        std::map<int, std::vector<std::u16string>> expectedMessages;
        for (int n = 1; n <= c.oursBefore; ++n) expectedNames[n] = longName(n, "Ours");
        for (int n = 101; n <= 140; ++n) expectedNames[n] = longName(n, "Other");
        for (int n = 201; n <= 240; ++n) expectedNames[n] = longName(n, n > 220 ? "Changed" : "Ours");
        for (const auto& [n, name] : expectedNames)
            expectedMessages[n] = longMessage(n, n > 100 && n <= 140 ? "Other"
                                                 : n > 220           ? "Changed"
                                                                     : "Ours");
        EXPECT_EQ(ReadGoods(), expectedNames);
        EXPECT_EQ(ReadMessages(), expectedMessages);
        const std::string logAfter = Log().substr(logBefore.size());
        size_t readings = 0;
        const std::string reading = "the scale's message and goods records are read first";
        for (size_t at = logAfter.find(reading); at != std::string::npos; at = logAfter.find(reading, at + 1))
            ++readings;
        EXPECT_EQ(readings, 1u) << logAfter;
    }
}

}  // namespace
