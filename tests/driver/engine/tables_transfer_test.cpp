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
    const Key keys[] = {
        {1, 123456, 123456},  {2, 1234567, 234567}, {3, 12345678, 345678},
        {4, 123456789, 0},    {5, -1, 0},           {6, -500000, 0},
        {84, 999999, 999999}, {85, 7, 7},           {168, 100000, 100000},
        {169, 55, 0},         {224, 66, 0},
    };
    engine_->InitBufferHotKey();
    for (const Key& k : keys) data_.HotKeyTable[k.number - 1] = k.value;
    ASSERT_TRUE(engine_->SetHotKeys()) << data_.ResultCode;
    EXPECT_EQ(data_.HotKeyTable[223], 66);  // a write leaves the table alone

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
    for (int i = 0; i < 224; ++i) table[i] = 1000 + i;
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
    const Section sections[] = {
        {0, 0, {45, 13, 100}, 82, 0, {40, 13, 0}},  // 13:45, rebate 100 travels as 0
        {0, 1, {0, 0, 0}, 0, 0, {0, 0, 0}},
        {0, 4, {59, 23, 1}, 143, 99, {50, 23, 1}},
        {2, 1, {0, 24, 50}, 144, 50, {0, 24, 50}},      // 24:00 comes back as hour 24
        {5, 3, {30, 50, 150}, 47, 206, {50, 7, 150}},   // hour 50: (300 + 3) mod 256
        {9, 4, {255, 42, 255}, 21, 101, {30, 3, 255}},  // 42 * 6 + 25 = 277 -> 21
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
    EXPECT_EQ(data_.RebateTable[5][3].Hour, table[5][3].Hour);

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
