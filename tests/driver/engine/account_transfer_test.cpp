// Sales records against the simulated scale: counts around the block size, empty slots,
// the field rules (weight divisors, dates, rebates), the clear after the read, and counts
// the block numbers cannot reach.

#include <string>
#include <vector>

#include "driver/engine/scale_tables.h"
#include "sim/sales_commands.h"
#include "tests/driver/engine/engine_fixture.h"

namespace {

using namespace engine_test;

// Tests that the engine's GetAccount reads sales records from the simulated UDP scale and turns
// them into MAccountData entries, and that ClearAccount clears the scale. Each test stores raw
// records in the scale memory, sometimes with an injected fault, then calls the engine. It checks
// the account buffer, the result code and the command journal. The helper Requests counts journal
// entries for command 131, which reads one block of eight records per parameter, and for command
// 132 with parameter 0, which clears the records after a read.
const bool kShortTimeouts = UseShortTimeouts();

// The test clock is read through TestNow, so each test or case sets gNow to fix "now" for the date
// rules.
double gNow = 0.0;
double TestNow() {
    return gNow;
}

class AccountTransfer : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        // Noon on 15 June 2026 gives the year that FieldsOfARecord expects for sale and on-line
        // dates without month or year rollover.
        gNow = text::EncodeDateTime(2026, 6, 15, 12, 0, 0, 0);
        text::SetNowForTests(TestNow);
        StartUdpScale();
    }

    // Records numbered by user number 1..count.
    static std::vector<sim::SalesRecordBytes> Records(int count) {
        std::vector<sim::SalesRecordBytes> records;
        for (int i = 1; i <= count; ++i) {
            sim::SalesRecord r;
            r.userId = i;
            records.push_back(sim::EncodeSalesRecord(r));
        }
        return records;
    }

    // A negative parameter matches any parameter, so Requests(132) counts every clear while
    // Requests(132, 0) counts only that form.
    int Requests(int command, int parameter = -1) const {
        int n = 0;
        for (const auto& [c, p] : Commands(*scale_))
            if (c == command && (parameter < 0 || p == parameter)) ++n;
        return n;
    }
};

TEST_F(AccountTransfer, CountsAroundABlock) {
    // Each count is one block below, at or above a block edge: 8 fills one block and 9 needs a
    // second.
    for (int count : {0, 1, 8, 9, 16, 17}) {
        SCOPED_TRACE(count);
        sim::StoreSalesRecords(scale_->Memory(), Records(count));
        // The journal is cleared each round, so the request counts below cover only this round's
        // GetAccount.
        scale_->ClearJournal();
        // The buffer is pre-filled with three entries, so count 0 ending with size 0 shows that
        // GetAccount replaces the buffer rather than appending.
        data_.AccountBuffer.assign(3, MAccountData{});
        ASSERT_TRUE(engine_->GetAccount()) << data_.ResultCode;
        EXPECT_TRUE(data_.LastCmdOk);
        EXPECT_EQ(data_.ResultCode, 400);
        ASSERT_EQ(data_.AccountBuffer.size(), static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) EXPECT_EQ(data_.AccountBuffer[i].UserID, i + 1);
        // Rounding up to whole blocks: 17 records give (17+7)/8 = 3 block reads, and 0 records
        // give none.
        EXPECT_EQ(Requests(131), (count + 7) / 8);
        // Read, then cleared: the scale holds nothing more.
        EXPECT_EQ(Requests(132, 0), 1);
        // The clear is sent even for count 0, once per read.
        EXPECT_EQ(sim::SalesCount(scale_->Memory()), 0u);
    }
}

TEST_F(AccountTransfer, EmptySlotsAreLeftOutAndSlotsPastTheCountUnread) {
    auto records = Records(11);
    // Slots 2 and 10 are empty: slot 2 lies inside the count and slot 10 is the last one within
    // it.
    records[1] = sim::EmptySalesSlot();
    records[9] = sim::EmptySalesSlot();
    sim::StoreSalesRecords(scale_->Memory(), records);
    sim::SetSalesCount(scale_->Memory(), 10);  // record 11 lies in the block, past the count
    // Turning the clear off keeps the count, so the final check shows the scale still reports 10.
    data_.ClearAccountAfterUpload = false;
    ASSERT_TRUE(engine_->GetAccount()) << data_.ResultCode;
    std::vector<int> users;
    for (const MAccountData& a : data_.AccountBuffer) users.push_back(a.UserID);
    EXPECT_EQ(users, (std::vector<int>{1, 3, 4, 5, 6, 7, 8, 9}));
    // Without the switch nothing is cleared.
    EXPECT_EQ(Requests(132), 0);
    EXPECT_EQ(sim::SalesCount(scale_->Memory()), 10u);
}

TEST_F(AccountTransfer, FieldsOfARecord) {
    sim::SalesRecord r;
    r.userId = 654321;
    r.pluNumber = 999999;
    // Prices arrive in hundredths, so 1234 reads as 12.34 and the ten-digit total reads as
    // 99999999.99.
    r.unitPrice = 1234;           // 12.34
    r.totalPrice = 9999999999LL;  // ten digits
    r.saleMonth = 6, r.saleDay = 14, r.saleHour = 23, r.saleMinute = 59, r.saleSecond = 58;
    r.onLineMonth = 2, r.onLineDay = 28, r.onLineHour = 7, r.onLineMinute = 5, r.onLineSecond = 1;
    r.rebate = 0;  // 100 - 0
    r.quantity = 99;
    r.clerk = 255;
    r.mark = 'Z';
    sim::SalesRecord second = r;
    second.rebate = 100;
    second.mark = 0xC0;  // a Cyrillic letter in 1251
    sim::StoreSalesRecords(scale_->Memory(), {sim::EncodeSalesRecord(r), sim::EncodeSalesRecord(second)});
    ASSERT_TRUE(engine_->GetAccount()) << data_.ResultCode;
    ASSERT_EQ(data_.AccountBuffer.size(), 2u);
    const MAccountData& a = data_.AccountBuffer[0];
    EXPECT_EQ(a.UserID, 654321);
    EXPECT_EQ(a.PLUNumber, 999999);
    EXPECT_EQ(a.UnitPrice, 12.34);
    EXPECT_EQ(a.TotalPrice, 99999999.99);
    EXPECT_EQ(a.SaleTime, text::EncodeDateTime(2026, 6, 14, 23, 59, 58, 0));
    EXPECT_EQ(a.OnLineTime, text::EncodeDateTime(2026, 2, 28, 7, 5, 1, 0));
    // The stored rebate is taken from 100, so 0 becomes 100 here and 100 becomes 0 for the second
    // record.
    EXPECT_EQ(a.Rebate, 100);
    EXPECT_EQ(a.Quantity, 99);
    EXPECT_EQ(a.Clerk, 255);
    EXPECT_EQ(a.MarkD, "Z");
    EXPECT_EQ(data_.AccountBuffer[1].Rebate, 0);
    // The mark byte passes through as one unconverted byte.
    EXPECT_EQ(data_.AccountBuffer[1].MarkD, "\xC0");
}

TEST_F(AccountTransfer, WeightByUnit) {
    // These are the expected weights for units 0 to 12 from a raw -500: unit 4 and unit 6 divide
    // by 1000, unit 5 divides by 10, and the rest keep the raw value.
    const double expected[] = {-500, -500, -500, -500, -0.5, -50, -0.5, -500, -500, -500, -500, -500, -500};
    std::vector<sim::SalesRecordBytes> records;
    for (int unit = 0; unit <= 14; ++unit) {
        sim::SalesRecord r;
        r.weightUnit = static_cast<uint8_t>(unit);
        r.weight = -500;
        records.push_back(sim::EncodeSalesRecord(r));
    }
    sim::SalesRecord big;
    big.weightUnit = 5;
    // 32767 is the largest positive 16-bit raw weight, and unit 5 divides it by 10, giving 3276.7
    // with no sign overflow.
    big.weight = 32767;
    records.push_back(sim::EncodeSalesRecord(big));
    sim::StoreSalesRecords(scale_->Memory(), records);
    ASSERT_TRUE(engine_->GetAccount()) << data_.ResultCode;
    // Fifteen records for units 0 to 14, plus the large one, make 16.
    ASSERT_EQ(data_.AccountBuffer.size(), 16u);
    for (int unit = 0; unit <= 12; ++unit) {
        EXPECT_EQ(data_.AccountBuffer[unit].WeightUnit, unit);
        EXPECT_DOUBLE_EQ(data_.AccountBuffer[unit].Weight, expected[unit]) << unit;
    }
    for (int unit : {13, 14}) {  // an unknown unit counts as kilograms
        // Units 13 and 14 are reported as unit 4 and scaled like it.
        EXPECT_EQ(data_.AccountBuffer[unit].WeightUnit, 4);
        EXPECT_DOUBLE_EQ(data_.AccountBuffer[unit].Weight, -0.5);
    }
    EXPECT_DOUBLE_EQ(data_.AccountBuffer[15].Weight, 3276.7);
}

TEST_F(AccountTransfer, SaleDatesTakeTheYearBeforeWhenTheyWouldLieAhead) {
    struct Case {
        double now;
        int month, day, hour;
        double expected;  // 0: no date
    };
    const double newYear = text::EncodeDateTime(2027, 1, 1, 10, 0, 0, 0);
    const Case cases[] = {
        {newYear, 12, 31, 18, text::EncodeDateTime(2026, 12, 31, 18, 0, 0, 0)},
        {newYear, 1, 2, 9, text::EncodeDateTime(2027, 1, 2, 9, 0, 0, 0)},  // within a day of the clock
        {newYear, 1, 2, 11, text::EncodeDateTime(2026, 1, 2, 11, 0, 0, 0)},
        {newYear, 2, 29, 0, 0.0},  // neither 2027 nor 2026 has it
        {text::EncodeDateTime(2025, 3, 1, 0, 0, 0, 0), 2, 29, 8,
         text::EncodeDateTime(2024, 2, 29, 8, 0, 0, 0)},
        {newYear, 0, 10, 0, 0.0},
        {newYear, 4, 31, 0, 0.0},
        {newYear, 13, 1, 0, 0.0},
        {newYear, 5, 1, 24, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.month) + "/" + std::to_string(c.day) + " " + std::to_string(c.hour));
        // Changing gNow moves the engine's clock for this case only.
        gNow = c.now;
        sim::SalesRecord r;
        // Sale and on-line times are set alike to show both fields follow the same rules.
        r.saleMonth = r.onLineMonth = c.month;
        r.saleDay = r.onLineDay = c.day;
        r.saleHour = r.onLineHour = c.hour;
        sim::StoreSalesRecords(scale_->Memory(), {sim::EncodeSalesRecord(r)});
        ASSERT_TRUE(engine_->GetAccount()) << data_.ResultCode;
        ASSERT_EQ(data_.AccountBuffer.size(), 1u);
        EXPECT_EQ(data_.AccountBuffer[0].SaleTime, c.expected);
        EXPECT_EQ(data_.AccountBuffer[0].OnLineTime, c.expected);
    }
}

TEST_F(AccountTransfer, RefusedClearKeepsRecordsOnBothSides) {
    sim::StoreSalesRecords(scale_->Memory(), Records(5));
    // The clear is refused by an error reply. Records already read stay in the buffer even though
    // the call fails with 423.
    scale_->AddFault({.command = 132, .kind = sim::FaultKind::ErrorReply, .errorBytes = {0x04, 0x00, 0x03}});
    EXPECT_FALSE(engine_->GetAccount());
    EXPECT_EQ(data_.ResultCode, 423);
    EXPECT_FALSE(data_.LastCmdOk);
    EXPECT_EQ(data_.AccountBuffer.size(), 5u);
    EXPECT_EQ(sim::SalesCount(scale_->Memory()), 5u);
}

TEST_F(AccountTransfer, MissingBlockKeepsTheBlocksBefore) {
    sim::StoreSalesRecords(scale_->Memory(), Records(20));
    // Parameter 2 is the third block, records 17 to 24. The silent scale gives 406 after the first
    // two blocks, 16 records, were kept.
    scale_->AddFault({.command = 131, .parameter = 2, .kind = sim::FaultKind::Silent});
    EXPECT_FALSE(engine_->GetAccount());
    EXPECT_EQ(data_.ResultCode, 406);
    EXPECT_EQ(data_.AccountBuffer.size(), 16u);
    EXPECT_EQ(Requests(132), 0);
    EXPECT_EQ(sim::SalesCount(scale_->Memory()), 20u);
}

TEST_F(AccountTransfer, CancelAfterABlockKeepsItAndClearsNothing) {
    sim::StoreSalesRecords(scale_->Memory(), Records(12));
    data_.EnableShowProgress = true;  // no window system here: the silent window still takes the cancel
    // The cancel flag is set before the call. It is seen after the first block, giving 408 with 8
    // records, and the engine resets the flag.
    data_.TerminateOperation = true;
    EXPECT_FALSE(engine_->GetAccount());
    EXPECT_EQ(data_.ResultCode, 408);
    EXPECT_FALSE(data_.TerminateOperation);
    EXPECT_EQ(data_.AccountBuffer.size(), 8u);
    EXPECT_EQ(Requests(131), 1);
    EXPECT_EQ(Requests(132), 0);
    EXPECT_EQ(sim::SalesCount(scale_->Memory()), 12u);
}

TEST_F(AccountTransfer, CountBeyondTheBlockNumbersReadsAndClearsNothing) {
    sim::StoreSalesRecords(scale_->Memory(), Records(3));
    // The largest count the blocks reach is served as it is.
    sim::SetSalesCount(scale_->Memory(), kMaxAccountRecords + 1);
    // Two stale entries show that the failed call still empties the buffer.
    data_.AccountBuffer.assign(2, MAccountData{});
    scale_->ClearJournal();
    EXPECT_FALSE(engine_->GetAccount());
    EXPECT_EQ(data_.ResultCode, 416);
    EXPECT_TRUE(data_.AccountBuffer.empty());
    EXPECT_EQ(Requests(131), 0);
    EXPECT_EQ(Requests(132), 0);
    EXPECT_EQ(Requests(14, 2), 0);  // no session close after the failure
    // The largest 32-bit count is refused the same way, with 416.
    sim::SetSalesCount(scale_->Memory(), 0xFFFFFFFFu);
    EXPECT_FALSE(engine_->GetAccount());
    EXPECT_EQ(data_.ResultCode, 416);
}

TEST_F(AccountTransfer, ClearAccountSendsItsCommandOnly) {
    sim::StoreSalesRecords(scale_->Memory(), Records(4));
    scale_->ClearJournal();
    ASSERT_TRUE(engine_->ClearAccount()) << data_.ResultCode;
    EXPECT_TRUE(data_.LastCmdOk);
    EXPECT_EQ(Commands(*scale_),
              (std::vector<std::pair<int, int>>{{14, 1}, {14, 3}, {14, 3}, {14, 7}, {14, 2}}));
    EXPECT_EQ(sim::SalesCount(scale_->Memory()), 0u);

    // An error reply to (14, 7) makes ClearAccount fail with 421.
    scale_->AddFault({.command = 14, .parameter = 7, .kind = sim::FaultKind::ErrorReply});
    EXPECT_FALSE(engine_->ClearAccount());
    EXPECT_EQ(data_.ResultCode, 421);
}

}  // namespace
