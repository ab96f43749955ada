// The information block and the error states: decoding, the firmware gates and the
// sessionless GetDisplayInfo.

#include "tests/driver/engine/engine_fixture.h"

namespace engine_test {
namespace {

const bool kShortTimeouts = UseShortTimeouts();

using InfoBlockTest = EngineTest;

TEST_F(InfoBlockTest, FieldsAreDecoded) {
    StartUdpScale();
    sim::InfoBlockConfig info;
    info.status = "3210" + std::string(120, '0') + "0123";
    info.text = "  Apples \x01";
    info.pluNumber = " 42 ";
    info.weight = " 1.250 ";
    info.price = "  12,50";
    info.total = "15,63  ";
    info.intWeight = -1250;
    info.weightStable = true;
    info.intTareWeight = 75;
    info.autoPrint = true;
    scale_->SetInfoBlock(info);

    ASSERT_TRUE(engine_->CheckLink());
    const MDisplayInfo& d = data_.DisplayInfo;
    EXPECT_EQ(d.Status, "3210" + std::string(120, '0') + "0123");
    EXPECT_EQ(d.Text, "Apples");
    EXPECT_EQ(d.PLUNumber, 42);
    EXPECT_DOUBLE_EQ(d.Weight, 1.25);
    EXPECT_EQ(d.Price, "12,50");
    EXPECT_EQ(d.Total, "15,63");
    EXPECT_EQ(d.IntWeight, -1250);
    EXPECT_TRUE(d.WeightStable);
    EXPECT_EQ(d.IntTareWeight, 75);
    EXPECT_TRUE(d.AutoPrint);
}

// Unparsable weight text decodes to 0.0 and does not stop the other fields being read, which is
// why each case also checks the text. With scaleType 18 the weight text counts as grams, so " 1250
// " becomes 1.25. With type 2 the number is taken as it stands.
TEST_F(InfoBlockTest, WeightText) {
    struct Case {
        uint8_t scaleType;
        const char* weight;
        double expected;
    };
    const Case cases[] = {
        {18, " 1250 ", 1.25},                     // type 1 reports grams
        {2, "1250", 1250.0},  {2, "1,250", 0.0},  // not a number with this process's decimal point
        {2, "abc", 0.0},      {2, "", 0.0},      {2, "-0.5", -0.5},
    };
    StartUdpScale();
    // One simulated scale serves every case. Each pass replaces both the identity and the info
    // block before the link check, so no case inherits the one before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.weight);
        sim::IdentityConfig identity;
        identity.scaleType = c.scaleType;
        scale_->SetIdentity(identity);
        sim::InfoBlockConfig info;
        info.weight = c.weight;
        info.text = "still read";
        scale_->SetInfoBlock(info);

        ASSERT_TRUE(engine_->CheckLink());
        EXPECT_DOUBLE_EQ(data_.DisplayInfo.Weight, c.expected);
        EXPECT_EQ(data_.DisplayInfo.Text, "still read");
    }
}

// Records are dropped one by one when their date cannot exist: month 13, 29 February 2021 and hour
// 24. The other three keep their order. Milliseconds are always 0, and a code as high as 0x7FFF
// survives decoding.
TEST_F(InfoBlockTest, ErrorStatesAreDecodedAndBadRecordsLeftOut) {
    StartUdpScale();
    scale_->SetErrorStates({
        {2013, 5, 20, 14, 30, 0, 21, true},
        {2020, 1, 31, 23, 59, 59, 156, false},
        {2020, 13, 1, 0, 0, 0, 211, true},    // month 13
        {2021, 2, 29, 10, 0, 0, 224, false},  // not a leap year
        {2021, 3, 1, 24, 0, 0, 225, false},   // hour 24
        {2021, 3, 1, 10, 0, 0, 0x7FFF, true},
    });

    ASSERT_TRUE(engine_->CheckLink());
    ASSERT_EQ(data_.ErrorStates.size(), 3u);
    EXPECT_DOUBLE_EQ(data_.ErrorStates[0].DateTime, text::EncodeDateTime(2013, 5, 20, 14, 30, 0, 0));
    EXPECT_EQ(data_.ErrorStates[0].Error, 21);
    EXPECT_TRUE(data_.ErrorStates[0].Fired);
    EXPECT_DOUBLE_EQ(data_.ErrorStates[1].DateTime, text::EncodeDateTime(2020, 1, 31, 23, 59, 59, 0));
    EXPECT_EQ(data_.ErrorStates[1].Error, 156);
    EXPECT_FALSE(data_.ErrorStates[1].Fired);
    EXPECT_EQ(data_.ErrorStates[2].Error, 0x7FFF);
    EXPECT_TRUE(data_.ErrorStates[2].Fired);
}

// A zero year in the first record empties the whole list, even though the second record is valid.
// The earlier one-record list is replaced, not kept.
TEST_F(InfoBlockTest, ErrorStatesWithAZeroFirstYearAreEmpty) {
    StartUdpScale();
    scale_->SetErrorStates({{2013, 5, 20, 14, 30, 0, 21, true}});
    ASSERT_TRUE(engine_->CheckLink());
    ASSERT_EQ(data_.ErrorStates.size(), 1u);

    // Year 2000 travels as 00: the reply holds no records.
    scale_->SetErrorStates({{2000, 5, 20, 14, 30, 0, 21, true}, {2013, 5, 20, 14, 30, 0, 22, true}});
    ASSERT_TRUE(engine_->CheckLink());
    EXPECT_TRUE(data_.ErrorStates.empty());
}

// With version "00001550" the engine never sends command 135 and leaves the earlier states in
// place. Clearing the journal limits the command check to the second link check.
TEST_F(InfoBlockTest, OlderFirmwareKeepsTheOldErrorStates) {
    StartUdpScale();
    scale_->SetErrorStates({{2013, 5, 20, 14, 30, 0, 21, true}});
    ASSERT_TRUE(engine_->CheckLink());
    ASSERT_EQ(data_.ErrorStates.size(), 1u);

    sim::IdentityConfig identity;
    identity.version = "00001550";
    scale_->SetIdentity(identity);
    scale_->SetErrorStates({});
    scale_->ClearJournal();
    ASSERT_TRUE(engine_->CheckLink());
    EXPECT_EQ(data_.ErrorStates.size(), 1u);
    for (const auto& [command, parameter] : Commands(*scale_)) EXPECT_NE(command, 135);
}

// Before any link check, GetDisplayInfo reports success with code 400 without sending a single
// packet.
TEST_F(InfoBlockTest, FreshObjectReadsNothing) {
    StartUdpScale();
    EXPECT_TRUE(engine_->GetDisplayInfo());
    EXPECT_EQ(data_.ResultCode, 400);
    EXPECT_TRUE(scale_->Journal().empty());
}

// After a link check, GetDisplayInfo sends only reads 103 and 135, each with parameter 0.
// LastCmdOk is preset to true to show that this call leaves it alone.
TEST_F(InfoBlockTest, DisplayInfoWithoutSession) {
    StartUdpScale();
    ASSERT_TRUE(engine_->CheckLink());
    sim::InfoBlockConfig info;
    info.pluNumber = "77";
    scale_->SetInfoBlock(info);
    scale_->ClearJournal();
    data_.LastCmdOk = true;

    EXPECT_TRUE(engine_->GetDisplayInfo());
    EXPECT_EQ(data_.DisplayInfo.PLUNumber, 77);
    EXPECT_EQ(Commands(*scale_), (std::vector<std::pair<int, int>>{{103, 0}, {135, 0}}));
    EXPECT_TRUE(data_.LastCmdOk);  // not an operation that keeps it
    EXPECT_TRUE(data_.TestLinkOk);
}

// A silent scale at either read makes the link check fail with 406 and clears TestLinkOk, while
// LastCmdOk keeps its preset value. ClearFaults runs each pass so that only one fault is active at
// a time.
TEST_F(InfoBlockTest, UnansweredReads) {
    StartUdpScale();
    struct Case {
        int command;
        int code;
    };
    for (const Case& c : {Case{103, 406}, Case{135, 406}}) {
        SCOPED_TRACE(c.command);
        scale_->ClearFaults();
        scale_->AddFault({c.command, 0, 0, sim::FaultKind::Silent});
        data_.LastCmdOk = true;
        EXPECT_FALSE(engine_->CheckLink());
        EXPECT_EQ(data_.ResultCode, c.code);
        EXPECT_FALSE(data_.TestLinkOk);
        EXPECT_TRUE(data_.LastCmdOk);
    }
}

}  // namespace
}  // namespace engine_test
