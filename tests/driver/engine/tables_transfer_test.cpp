// Hot keys and rebate schedules against the simulated scale: what travels, what is cut,
// what comes back, and a scale that falls silent between the two hot-key pages.

#include <string>

#include "driver/engine/scale_tables.h"
#include "tests/driver/engine/engine_fixture.h"

namespace {

using namespace engine_test;

const bool kShortTimeouts = UseShortTimeouts();

class TablesTransfer : public EngineTest {};

TEST_F(TablesTransfer, HotKeysTravelAsTheirLastSixDigits) {
    StartUdpScale();
    struct Key {
        int number;  // 1-224
        int value;
        int back;
    };
    // What a key cannot keep as it is (seven digits would go as their last six, a negative
    // number as 0, goods on a key past 168 nowhere) is refused before any packet.
    const Key refused[] = {{2, 1234567, 0}, {4, 123456789, 0}, {5, -1, 0}, {169, 55, 0}, {224, 66, 0}};
    for (const Key& k : refused) {
        SCOPED_TRACE(k.number);
        engine_->InitBufferHotKey();
        data_.HotKeyTable[k.number - 1] = k.value;
        scale_->ClearJournal();
        EXPECT_FALSE(engine_->SetHotKeys());
        EXPECT_EQ(data_.ResultCode, 416);
        EXPECT_FALSE(data_.LastCmdOk);
        EXPECT_TRUE(scale_->Journal().empty());
        EXPECT_NE(LogText().find("{5} UDPModule: SetHotKeys: hot key " + std::to_string(k.number)),
                  std::string::npos);
    }

    const Key keys[] = {
        {1, 123456, 123456},  {2, 234567, 234567}, {3, 345678, 345678},   {6, 0, 0},
        {84, 999999, 999999}, {85, 7, 7},          {168, 100000, 100000},
    };
    engine_->InitBufferHotKey();
    for (const Key& k : keys) data_.HotKeyTable[k.number - 1] = k.value;
    ASSERT_TRUE(engine_->SetHotKeys()) << data_.ResultCode;
    EXPECT_EQ(data_.HotKeyTable[167], 100000);  // a write leaves the table alone

    for (int page : {1016, 1017}) {
        const sim::Page stored = scale_->Memory().ReadPage(0, page);
        for (int i = 252; i < 256; ++i) EXPECT_EQ(stored[i], 0) << page << " byte " << i;
    }
    EXPECT_EQ(scale_->Memory().ReadPage(0, 1016)[3], 0x23);  // key 2: 23 45 67
    EXPECT_EQ(scale_->Memory().ReadPage(0, 1017)[0], 0x00);  // key 85: 00 00 07
    EXPECT_EQ(scale_->Memory().ReadPage(0, 1017)[2], 0x07);

    data_.HotKeyTable.fill(42);
    ASSERT_TRUE(engine_->GetHotKeys()) << data_.ResultCode;
    EXPECT_TRUE(data_.LastCmdOk);
    for (const Key& k : keys) EXPECT_EQ(data_.HotKeyTable[k.number - 1], k.back) << "key " << k.number;
    for (int i = 6; i < 83; ++i) EXPECT_EQ(data_.HotKeyTable[i], 0) << i;
}

TEST_F(TablesTransfer, SilentSecondHotKeyPageKeepsTheFirst) {
    StartUdpScale();
    std::array<int, 224> table{};
    for (int i = 0; i < 168; ++i) table[i] = 1000 + i;
    data_.HotKeyTable = table;
    ASSERT_TRUE(engine_->SetHotKeys()) << data_.ResultCode;
    scale_->SetHandler(14, 3, [](sim::ScaleSimulator& scale, const sim::Request& request) {
        const int page = request.PayloadWordLE(0);
        if (page == 1017) return sim::Reply::Silence();
        if (page == 4095) return sim::Reply::Data(request, scale.IdentityPage());
        if (page == 1023) return sim::Reply::Data(request, scale.NetworkPage());
        return sim::Reply::Data(request, scale.Memory().ReadPage(0, page));
    });
    EXPECT_FALSE(engine_->GetHotKeys());
    EXPECT_EQ(data_.ResultCode, 406);
    EXPECT_FALSE(data_.LastCmdOk);
    for (int i = 0; i < 84; ++i) EXPECT_EQ(data_.HotKeyTable[i], 1000 + i) << i;
    for (int i = 84; i < 224; ++i) EXPECT_EQ(data_.HotKeyTable[i], 0) << i;
}

TEST_F(TablesTransfer, RebateSectionsAtTheirEdges) {
    StartUdpScale();
    struct Section {
        int mode, section;  // 0-based
        MRebateEntry set;   // Min, Hour, Rebate
        uint8_t time, rebateByte;
        MRebateEntry back;
    };
    // A rebate of 100 % would travel as "none", an hour of 24 or more and a minute of 60
    // or more as another time: refused before any packet.
    const MRebateEntry refused[] = {{45, 13, 100}, {0, 24, 50}, {30, 50, 150}, {255, 42, 255}, {60, 1, 1}};
    for (const MRebateEntry& e : refused) {
        data_.RebateTable = {};
        data_.RebateTable[3][2] = e;
        scale_->ClearJournal();
        EXPECT_FALSE(engine_->SetRebateSchedules());
        EXPECT_EQ(data_.ResultCode, 416);
        EXPECT_TRUE(scale_->Journal().empty());
    }
    EXPECT_NE(
        LogText().find("{5} UDPModule: SetRebateSchedules: rebate schedule mode 4 section 3: Rebate 100 is "
                       "out of range"),
        std::string::npos);

    const Section sections[] = {
        {0, 0, {45, 13, 99}, 82, 1, {40, 13, 99}},  // 13:45 travels as its ten-minute step
        {0, 1, {0, 0, 0}, 0, 0, {0, 0, 0}},
        {0, 4, {59, 23, 1}, 143, 99, {50, 23, 1}},
        {2, 1, {0, 0, 50}, 0, 50, {0, 0, 50}},
    };
    data_.RebateTable = {};
    for (const Section& s : sections) data_.RebateTable[s.mode][s.section] = s.set;
    const auto table = data_.RebateTable;
    ASSERT_TRUE(engine_->SetRebateSchedules()) << data_.ResultCode;
    EXPECT_EQ(Commands(*scale_).at(5), std::make_pair(14, 9));

    const sim::Page page = scale_->Memory().ReadPage(130, 254);
    for (int i = 0; i < 156; ++i) ASSERT_EQ(page[i], 0) << i;
    for (const Section& s : sections) {
        const int e = 5 * s.mode + s.section;
        EXPECT_EQ(page[156 + 2 * e], s.time) << e;
        EXPECT_EQ(page[157 + 2 * e], s.rebateByte) << e;
    }
    EXPECT_EQ(data_.RebateTable[0][0].Min, table[0][0].Min);

    data_.RebateTable[1][1] = {10, 10, 10};
    ASSERT_TRUE(engine_->GetRebateSchedules()) << data_.ResultCode;
    for (const Section& s : sections) {
        const MRebateEntry& got = data_.RebateTable[s.mode][s.section];
        EXPECT_EQ(got.Min, s.back.Min) << s.mode << "/" << s.section;
        EXPECT_EQ(got.Hour, s.back.Hour) << s.mode << "/" << s.section;
        EXPECT_EQ(got.Rebate, s.back.Rebate) << s.mode << "/" << s.section;
    }
    EXPECT_EQ(data_.RebateTable[1][1].Hour, 0);

    // The page of a reset scale: every section at 00:00 without rebate.
    scale_->Memory().WritePage(130, 254, sim::Page{});
    ASSERT_TRUE(engine_->GetRebateSchedules()) << data_.ResultCode;
    for (const auto& mode : data_.RebateTable)
        for (const MRebateEntry& e : mode) EXPECT_TRUE(e.Min == 0 && e.Hour == 0 && e.Rebate == 0);

    // A page the scale refuses (the third page read, after identity and network) leaves
    // the table as it was.
    data_.RebateTable[0][0].Rebate = 33;
    scale_->ClearJournal();
    scale_->AddFault({.command = 14, .parameter = 3, .occurrence = 3, .kind = sim::FaultKind::ErrorReply});
    EXPECT_FALSE(engine_->GetRebateSchedules());
    EXPECT_EQ(data_.ResultCode, 421);
    EXPECT_EQ(data_.RebateTable[0][0].Rebate, 33);
    EXPECT_EQ(scale_->Journal().back().request[3], 254);  // it was the rebate page that failed
}

}  // namespace
