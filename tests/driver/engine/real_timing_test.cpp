// The exchanges with the time-outs a real scale gets (no test scaling in this program).

#include <algorithm>
#include <chrono>

#include "driver/engine/plu_buffer.h"
#include "tests/driver/engine/engine_fixture.h"

namespace engine_test {
namespace {

using RealTimingTest = EngineTest;
using std::chrono::milliseconds;

// Milliseconds between consecutive requests the scale received.
std::vector<long long> Gaps(const sim::ScaleSimulator& scale) {
    const std::vector<sim::JournalEntry> journal = scale.Journal();
    std::vector<long long> gaps;
    for (size_t i = 1; i < journal.size(); ++i)
        gaps.push_back(
            std::chrono::duration_cast<milliseconds>(journal[i].time - journal[i - 1].time).count());
    return gaps;
}

TEST_F(RealTimingTest, SilentScaleGetsFourSessionOpensASecondApart) {
    StartUdpScale();
    scale_->AddFault({14, 1, 0, sim::FaultKind::Silent});

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(engine_->CheckLink());
    const auto elapsed =
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start).count();

    EXPECT_EQ(data_.ResultCode, 401);
    EXPECT_EQ(scale_->Journal().size(), 4u);
    for (long long gap : Gaps(*scale_)) {
        EXPECT_GE(gap, 950);
        EXPECT_LE(gap, 1500);
    }
    EXPECT_GE(elapsed, 3900);
    EXPECT_LE(elapsed, 6000);
    const std::string log = LogText();
    EXPECT_NE(log.find("UDPModule.SendData: Data communication to the channel error(405)"),
              std::string::npos);
    EXPECT_NE(log.find(text::Utf8ToCp1251("UDPModule: Ошибка соединения.")), std::string::npos);
}

TEST_F(RealTimingTest, SilentDataRequestWaitsASecondPerAttempt) {
    StartUdpScale();
    scale_->AddFault({14, 3, 0, sim::FaultKind::Silent});
    engine_->ClearSendBuffer();
    EXPECT_FALSE(engine_->RequestData(14, 3));
    EXPECT_EQ(data_.ResultCode, 406);
    EXPECT_EQ(scale_->Journal().size(), 4u);
    for (long long gap : Gaps(*scale_)) {
        EXPECT_GE(gap, 950);
        EXPECT_LE(gap, 1500);
    }
}

// A reply cut short, or an answer of the wrong kind, was the answer to its request: after
// the resend is answered, no late answer is due, and the next request goes at once instead
// of a reply time (a second) later.
TEST_F(RealTimingTest, AfterACutOrRefusedReplyTheNextRequestDoesNotWaitForALateAnswer) {
    StartUdpScale();
    InitBufferPLU(data_);
    for (int number = 1; number <= 8; ++number) {
        AddPLUToBuffer(data_);
        data_.PLUBuffer.back().Number = number;
        data_.PLUBuffer.back().Name = "Goods " + std::to_string(number);
    }
    const struct {
        const char* what;
        sim::Fault fault;
        bool write;
    } cases[] = {
        {"the first goods packet answered with data", {11, -1, 1, sim::FaultKind::WrongKind}, true},
        {"the first goods page cut short", {14, 3, 3, sim::FaultKind::Cut}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scale_->ClearFaults();
        scale_->AddFault(c.fault);
        scale_->ClearJournal();
        const std::vector<MPLUData> goods = data_.PLUBuffer;
        EXPECT_TRUE(c.write ? engine_->SetAllPLU(0xFFFF) : engine_->GetAllPLU(0xFFFF)) << data_.ResultCode;
        data_.PLUBuffer = goods;
        long long longest = 0;
        for (long long gap : Gaps(*scale_)) longest = std::max(longest, gap);
        EXPECT_LT(longest, 500) << "a request waited for an answer that was not due";
    }
}

TEST_F(RealTimingTest, CallTypesWaitTheirOwnTime) {
    struct Case {
        int callType;
        size_t sends;
        long long gap;  // between sends, or until the failure for a single send
    };
    StartUdpScale();
    scale_->AddFault({14, 2, 0, sim::FaultKind::Silent});
    for (const Case& c : {Case{TUDPModule::CallOnce, 1, 500}, Case{TUDPModule::CallSlow, 4, 2000}}) {
        SCOPED_TRACE(c.callType);
        scale_->ClearJournal();
        const auto start = std::chrono::steady_clock::now();
        engine_->ClearSendBuffer();
        EXPECT_FALSE(engine_->SendData(14, 2, c.callType));
        const auto elapsed =
            std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(data_.ResultCode, 405);
        EXPECT_EQ(scale_->Journal().size(), c.sends);
        EXPECT_GE(elapsed, c.gap * static_cast<long long>(c.sends) - 50);
        EXPECT_LE(elapsed, c.gap * static_cast<long long>(c.sends) + 1000);
        for (long long gap : Gaps(*scale_)) EXPECT_GE(gap, c.gap - 50);
    }
}

TEST_F(RealTimingTest, LinkTestOverUdp) {
    StartUdpScale();
    EXPECT_TRUE(engine_->CheckLink());
    EXPECT_EQ(data_.ResultCode, 400);
    EXPECT_TRUE(engine_->GetDisplayInfo());
}

TEST_F(RealTimingTest, LinkTestOverSerialAfterAScan) {
    StartSerialScale(19200);
    data_.COMBaudRate = "57600";
    EXPECT_TRUE(engine_->CheckLink());
    EXPECT_EQ(data_.ResultCode, 400);
    // Three rates without an answer, each waited for twice: first byte, then the rest.
    const std::vector<long long> gaps = Gaps(*scale_);
    ASSERT_GE(gaps.size(), 3u);
    for (size_t i = 0; i < 2; ++i) EXPECT_GE(gaps[i], 1950);
}

TEST_F(RealTimingTest, GarbledSerialFrameFailsWithoutWaiting) {
    StartSerialScale(9600);
    scale_->AddFault({14, 3, 1, sim::FaultKind::Garble});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(engine_->CheckLink());
    const auto elapsed =
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(data_.ResultCode, 406);
    // Against the same link test answered cleanly, timed now: a wait for the garbled
    // frame's answer would add the reply time-out of a second, this bound half of it.
    const auto cleanStart = std::chrono::steady_clock::now();
    EXPECT_TRUE(engine_->CheckLink());
    const auto clean =
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - cleanStart).count();
    EXPECT_LT(elapsed, clean + 500) << "a clean link test took " << clean << " ms";
}

}  // namespace
}  // namespace engine_test
