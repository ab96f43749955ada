// The serial link on a pseudo-terminal: framing, the baud-rate scan of the session
// open, damaged frames and the port's life.

#include "tests/driver/engine/engine_fixture.h"

namespace engine_test {
namespace {

const bool kShortTimeouts = UseShortTimeouts();

using SerialTest = EngineTest;

// The line rate of every frame the scale saw, in order.
std::vector<int> Rates(const sim::ScaleSimulator& scale) {
    std::vector<int> rates;
    for (const sim::JournalEntry& entry : scale.Journal()) rates.push_back(entry.baud);
    return rates;
}

TEST_F(SerialTest, LinkTestSucceeds) {
    StartSerialScale(9600);
    ASSERT_TRUE(engine_->CheckLink()) << LogText();
    EXPECT_EQ(data_.ResultCode, 400);
    EXPECT_EQ(data_.ScaleVersion, "2.666");
    EXPECT_EQ(data_.SerialNumber, "00123456");

    const std::vector<sim::JournalEntry> journal = scale_->Journal();
    ASSERT_EQ(journal.size(), 12u);
    for (const sim::JournalEntry& entry : journal) {
        EXPECT_EQ(entry.baud, 9600);
        EXPECT_EQ(entry.note, "");
    }
    EXPECT_EQ(journal[0].request[13], 0);  // "9600" asks for rate code 0

    // The port was closed with the session: the next link test opens it again.
    ASSERT_TRUE(engine_->CheckLink());
}

TEST_F(SerialTest, BaudScanFindsAScaleAt38400AndMovesToTheAskedRate) {
    StartSerialScale(38400);
    data_.COMBaudRate = "115200";

    ASSERT_TRUE(engine_->CheckLink()) << LogText();
    const std::vector<sim::JournalEntry> journal = scale_->Journal();
    ASSERT_GE(journal.size(), 5u);
    const std::vector<int> rates = Rates(*scale_);
    EXPECT_EQ(std::vector<int>(rates.begin(), rates.begin() + 4),
              (std::vector<int>{9600, 115200, 19200, 38400}));
    EXPECT_EQ(journal[3].note, "");
    EXPECT_EQ(journal[3].request[0], 14);
    EXPECT_EQ(journal[3].request[13], 4);  // the session open asks for 115200
    for (size_t i = 4; i < journal.size(); ++i) EXPECT_EQ(journal[i].baud, 115200) << "request " << i;
}

// The session open can ask the scale only for the five rates it has codes for; any other
// rate is asked for as 9600, and then the line must stay at 9600 too.
TEST_F(SerialTest, RateTheSessionCannotAskForIsTakenAs9600OnBothSides) {
    for (const char* rate : {"1200", "2400", "4800", "14400", "fast"}) {
        SCOPED_TRACE(rate);
        StartSerialScale(9600);
        data_.COMBaudRate = rate;
        ASSERT_TRUE(engine_->CheckLink()) << data_.ResultCode;
        EXPECT_EQ(data_.ResultCode, 400);
        const std::vector<sim::JournalEntry> journal = scale_->Journal();
        ASSERT_EQ(journal.size(), 12u);
        EXPECT_EQ(journal[0].request[13], 0);
        EXPECT_EQ(Rates(*scale_), std::vector<int>(12, 9600));
        // A later operation opens the port at the same rate.
        scale_->ClearJournal();
        ASSERT_TRUE(engine_->CheckLink()) << data_.ResultCode;
        scale_.reset();
    }
}

TEST_F(SerialTest, SilentLineIsScannedAtEveryRateThenResent) {
    StartSerialScale(4800);  // a rate the driver never tries

    EXPECT_FALSE(engine_->CheckLink());
    EXPECT_EQ(data_.ResultCode, 401);
    EXPECT_EQ(Rates(*scale_), (std::vector<int>{9600, 115200, 19200, 38400, 57600, 57600, 57600, 57600}));
    EXPECT_NE(LogText().find(text::Utf8ToCp1251("UDPModule: Ошибка соединения.")), std::string::npos);
}

TEST_F(SerialTest, DamagedDataFrameFailsAtOnce) {
    StartSerialScale(9600);
    const sim::Fault faults[] = {
        {14, 3, 1, sim::FaultKind::Garble},
        {14, 3, 1, sim::FaultKind::Cut, {}, 0, 150},
        // The scale's error reply comes unframed, so the data exchange cannot read it.
        {14, 3, 1, sim::FaultKind::ErrorReply, {0x04, 0x00, 0x02, 0x00}},
    };
    for (const sim::Fault& fault : faults) {
        SCOPED_TRACE(static_cast<int>(fault.kind));
        scale_->ClearFaults();
        scale_->ClearJournal();
        scale_->AddFault(fault);

        EXPECT_FALSE(engine_->CheckLink());
        EXPECT_EQ(data_.ResultCode, 406);
        EXPECT_EQ(Commands(*scale_), (std::vector<std::pair<int, int>>{{14, 1}, {14, 3}}));

        // The failed exchange closed the port: the next operation starts afresh.
        scale_->ClearFaults();
        EXPECT_TRUE(engine_->CheckLink());
    }
}

TEST_F(SerialTest, ErrorReplyToAnAcknowledgedCommand) {
    StartSerialScale(9600);
    scale_->AddFault({14, 2, 0, sim::FaultKind::ErrorReply, {0x04, 0x00, 0x02, 0x00}});
    engine_->ClearSendBuffer();
    EXPECT_FALSE(engine_->SendData(14, 2));
    EXPECT_EQ(data_.ResultCode, 422);
    EXPECT_EQ(scale_->Journal().size(), 1u);
}

TEST_F(SerialTest, PortThatCannotBeOpened) {
    StartSerialScale(9600);
    data_.COMPort = dir_ + "/no-such-tty";

    engine_->ClearSendBuffer();
    EXPECT_FALSE(engine_->SendData(14, 2));
    EXPECT_EQ(data_.ResultCode, 437);
    EXPECT_NE(LogText().find("UDPModule.SendData: COM port open error(437)\r\n"), std::string::npos);

    // The session open reports the failure as its own.
    EXPECT_FALSE(engine_->CheckLink());
    EXPECT_EQ(data_.ResultCode, 401);
    EXPECT_TRUE(scale_->Journal().empty());
}

TEST_F(SerialTest, InvalidAddressStopsASerialSessionToo) {
    StartSerialScale(9600);
    data_.IPAddress = "192.168.1.0";
    EXPECT_FALSE(engine_->CheckLink());
    EXPECT_EQ(data_.ResultCode, 402);
    EXPECT_FALSE(scale_->WaitForJournal(1, 300));
}

TEST_F(SerialTest, DisplayInfoNeedsAnOpenPort) {
    StartSerialScale(9600);
    ASSERT_TRUE(engine_->CheckLink());
    ASSERT_TRUE(data_.HasDisplayInfo);
    scale_->ClearJournal();

    // The link test closed the port and reading the display never opens it.
    EXPECT_FALSE(engine_->GetDisplayInfo());
    EXPECT_EQ(data_.ResultCode, 406);
    EXPECT_FALSE(engine_->IsBusy());
    EXPECT_TRUE(scale_->Journal().empty());
}

}  // namespace
}  // namespace engine_test
