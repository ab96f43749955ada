// The transport on a hostile network: replies that come just past the time-out (after
// the answer to the resend), that come twice, and requests that get lost, all through a
// relay between the engine and the simulated scale. No such reply may be taken for the
// answer to another request.

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "driver/engine/message_buffer.h"
#include "driver/engine/plu_buffer.h"
#include "tests/driver/engine/arrival_stamps.h"
#include "tests/driver/engine/engine_fixture.h"
#include "tests/support/udp_relay.h"

namespace engine_test {
namespace {

const bool kShortTimeouts = UseShortTimeouts();

// With the time-outs at a fifth, every reply time-out here is 200 ms.
constexpr int kJustPastTheTimeout = 260;
constexpr int kSlowButInTime = 100;
constexpr int kDoubledAfter = 50;

using sim::RelayAction;
using sim::RelayRule;
using sim::RequestIs;

// While it lives, a thread started between its construction and ThreadStarted runs on
// one processor and this thread on another; the old affinity comes back at the end.
class ProcessorsApart {
  public:
    ProcessorsApart() {
        if (pthread_getaffinity_np(pthread_self(), sizeof saved_, &saved_) != 0) return;
        for (int cpu = 0, found = 0; cpu < CPU_SETSIZE && found < 2; ++cpu)
            if (CPU_ISSET(cpu, &saved_)) (found++ == 0 ? mine_ : theirs_) = cpu;
        ok_ = theirs_ >= 0 && PinTo(theirs_);
    }
    ~ProcessorsApart() { pthread_setaffinity_np(pthread_self(), sizeof saved_, &saved_); }
    bool Ok() const { return ok_; }
    [[nodiscard]] bool ThreadStarted() { return ok_ = ok_ && PinTo(mine_); }

  private:
    static bool PinTo(int cpu) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        return pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
    }
    cpu_set_t saved_{};
    int mine_ = -1, theirs_ = -1;
    bool ok_ = false;
};

struct HostileCase {
    const char* what;
    std::vector<RelayRule> rules;
};

class HostileNetworkTest : public EngineTest {
  protected:
    // Everything from now on goes through a new relay with these rules.
    void Through(const std::vector<RelayRule>& rules) {
        relay_.reset();
        relay_ = sim::UdpRelay::Start(scale_->Address(), scale_->Port());
        ASSERT_NE(relay_, nullptr);
        for (const RelayRule& rule : rules) relay_->AddRule(rule);
        data_.IPAddress = relay_->Address();
    }
    void Direct() {
        relay_.reset();
        data_.IPAddress = scale_->Address();
    }
    // Writes goods 1..count through the relay, whose rules must all have acted (acted
    // times), and reads them back straight from the scale: every one the write reported
    // is there.
    void WriteGoodsAndReadThemBack(int count, int acted);
    void TearDown() override {
        relay_.reset();
        EngineTest::TearDown();
    }
    std::unique_ptr<sim::UdpRelay> relay_;
};

TEST_F(HostileNetworkTest, TheLinkTestTakesNoIdentityPageForTheSerialNumber) {
    StartUdpScale();
    ASSERT_TRUE(engine_->CheckLink());
    const std::string serial = data_.SerialNumber, version = data_.ScaleVersion;
    ASSERT_FALSE(serial.empty());

    const RelayRule slowNetworkPage{RequestIs(14, 3, 1023), 1, RelayAction::DelayReply, kSlowButInTime};
    const HostileCase cases[] = {
        {"identity page late",
         {{RequestIs(14, 3, 4095), 1, RelayAction::DelayReply, kJustPastTheTimeout}, slowNetworkPage}},
        {"identity page doubled",
         {{RequestIs(14, 3, 4095), 1, RelayAction::DoubleReply, kDoubledAfter}, slowNetworkPage}},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.what);
        Through(c.rules);
        data_.SerialNumber.clear();
        EXPECT_TRUE(engine_->CheckLink()) << data_.ResultCode;
        EXPECT_EQ(data_.SerialNumber, serial);
        EXPECT_EQ(data_.ScaleVersion, version);
        EXPECT_EQ(relay_->Acted(), 2);
    }
}

MMessage Message(int number) {
    MMessage message;
    SetMessageLine(message, 1, "Message " + std::to_string(number));
    SetMessageLine(message, 2, std::string(static_cast<size_t>(number), 'x'));
    return message;
}

TEST_F(HostileNetworkTest, ReadMessagesDoNotShift) {
    StartUdpScale();
    constexpr int kMessages = 8;
    engine_->InitBufferMessages();
    for (int number = 1; number <= kMessages; ++number) data_.MessageBuffer[number - 1] = Message(number);
    ASSERT_TRUE(engine_->SetAllMessages(0xFFFF, false)) << data_.ResultCode;

    // The fourth read waits a while, so whatever comes meanwhile is taken for its answer.
    const RelayRule slowFourth{RequestIs(114), 4, RelayAction::DelayReply, kSlowButInTime};
    const HostileCase cases[] = {
        {"third message late",
         {{RequestIs(114), 3, RelayAction::DelayReply, kJustPastTheTimeout}, slowFourth}},
        {"third message doubled", {{RequestIs(114), 3, RelayAction::DoubleReply, kDoubledAfter}, slowFourth}},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.what);
        Through(c.rules);
        engine_->InitBufferMessages();
        ASSERT_TRUE(engine_->GetAllMessages(0xFFFF)) << data_.ResultCode;
        EXPECT_EQ(relay_->Acted(), 2);
        for (int number = 1; number <= kMessages; ++number) {
            const MMessage& read = data_.MessageBuffer[static_cast<size_t>(number - 1)];
            EXPECT_EQ(MessageLine(read, 1), "Message " + std::to_string(number));
            EXPECT_EQ(MessageLine(read, 2), std::string(static_cast<size_t>(number), 'x'));
        }
        EXPECT_TRUE(MessageLine(data_.MessageBuffer[kMessages], 1).empty());
    }
}

void FillGoods(MScaleData& data, int count) {
    data.PLUBuffer.clear();
    for (int number = 1; number <= count; ++number) {
        AddPLUToBuffer(data);
        data.PLUBuffer.back().Number = number;
        data.PLUBuffer.back().Name = "Goods " + std::to_string(number);
    }
}

std::vector<int> GoodsNumbers(const MScaleData& data) {
    std::vector<int> numbers;
    for (const MPLUData& item : data.PLUBuffer) numbers.push_back(item.Number);
    return numbers;
}

std::vector<int> OneTo(int count) {
    std::vector<int> numbers;
    for (int number = 1; number <= count; ++number) numbers.push_back(number);
    return numbers;
}

void HostileNetworkTest::WriteGoodsAndReadThemBack(int count, int acted) {
    FillGoods(data_, count);
    ASSERT_TRUE(engine_->SetAllPLU(0xFFFF)) << data_.ResultCode;
    EXPECT_EQ(relay_->Acted(), acted);

    Direct();
    data_.PLUBuffer.clear();
    ASSERT_TRUE(engine_->GetAllPLU(0xFFFF)) << data_.ResultCode;
    EXPECT_EQ(GoodsNumbers(data_), OneTo(count));
}

TEST_F(HostileNetworkTest, ReadGoodsAreNeverDoubled) {
    StartUdpScale();
    constexpr int kGoods = 16;  // four pages of four records
    FillGoods(data_, kGoods);
    ASSERT_TRUE(engine_->SetAllPLU(0xFFFF)) << data_.ResultCode;

    const RelayRule slowPage2{RequestIs(14, 3, 2), 1, RelayAction::DelayReply, kSlowButInTime};
    const HostileCase cases[] = {
        {"page 1 late", {{RequestIs(14, 3, 1), 1, RelayAction::DelayReply, kJustPastTheTimeout}, slowPage2}},
        {"page 1 doubled", {{RequestIs(14, 3, 1), 1, RelayAction::DoubleReply, kDoubledAfter}, slowPage2}},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.what);
        Through(c.rules);
        data_.PLUBuffer.clear();
        ASSERT_TRUE(engine_->GetAllPLU(0xFFFF)) << data_.ResultCode;
        EXPECT_EQ(relay_->Acted(), 2);
        EXPECT_EQ(GoodsNumbers(data_), OneTo(kGoods));
    }
}

TEST_F(HostileNetworkTest, AWriteSkipsNoPacketWhileReportingSuccess) {
    StartUdpScale();
    constexpr int kGoods = 12;  // three goods packets
    // The first goods packet is acknowledged just past the time-out, after the answer to
    // its resend; the packet after it is lost on the way. The late acknowledgement must
    // not pass for that packet's.
    Through({{RequestIs(11), 1, RelayAction::DelayReply, kJustPastTheTimeout},
             {RequestIs(11), 3, RelayAction::DropRequest, 0}});
    WriteGoodsAndReadThemBack(kGoods, 2);
}

// An acknowledgement that comes a second time while the driver sits between commands is
// still waiting when the next command goes out: it must not pass for that command's
// answer, here an error reply.
TEST_F(HostileNetworkTest, ADoubledAcknowledgementWaitingAfterAPauseIsNotTaken) {
    StartUdpScale();
    Through({{RequestIs(14, 1), 1, RelayAction::DoubleReply, kDoubledAfter}});
    engine_->ClearSendBuffer();
    engine_->PutSessionCode();
    ASSERT_TRUE(engine_->SendData(14, 1)) << data_.ResultCode;
    std::this_thread::sleep_for(std::chrono::milliseconds(kDoubledAfter * 3));  // the copy is in by now
    EXPECT_EQ(relay_->Acted(), 1);

    scale_->AddFault({14, 2, 1, sim::FaultKind::ErrorReply});
    engine_->ClearSendBuffer();
    engine_->PutSessionCode();
    EXPECT_FALSE(engine_->SendData(14, 2));
    EXPECT_EQ(data_.ResultCode, 421);
}

// In a run of packets each acknowledged at once (no drain before the sends), the network
// doubles one acknowledgement, and the packet after it is lost. The copy has waited on
// the socket since before that packet went out, so it cannot be its answer: the driver
// must wait, send the packet again, and every goods record it reported written must be
// in the scale. Taking the copy would report the lost packet acknowledged.
TEST_F(HostileNetworkTest, ADoubledAcknowledgementIsNotTakenForTheNextPacketsWhichIsLost) {
    const ArrivalStampsOn stamps;
    ASSERT_TRUE(stamps.On());
    StartUdpScale();
    constexpr int kGoods = 40;  // ten goods packets
    // The relay sends an answer and its copy in one system call; on a processor of its
    // own it is not preempted by the driver it wakes, so the copy is in before the
    // driver can send again.
    ProcessorsApart apart;
    if (!apart.Ok()) GTEST_SKIP() << "the copy can only be made to come first with two processors";
    Through({{RequestIs(11), 2, RelayAction::DoubleReply, 0}, {RequestIs(11), 3, RelayAction::DropRequest, 0}});
    ASSERT_TRUE(apart.ThreadStarted());
    WriteGoodsAndReadThemBack(kGoods, 2);
}

// A scale that fills bytes 0-2 of its replies otherwise is served as before: nothing is
// compared until its replies have echoed a request.
TEST_F(HostileNetworkTest, AScaleThatDoesNotEchoStillWorks) {
    StartUdpScale();
    scale_->SetReplyHeaderForTests({0, 0, 0});
    constexpr int kGoods = 8;
    FillGoods(data_, kGoods);
    ASSERT_TRUE(engine_->SetAllPLU(0xFFFF)) << data_.ResultCode;
    data_.PLUBuffer.clear();
    ASSERT_TRUE(engine_->GetAllPLU(0xFFFF)) << data_.ResultCode;
    EXPECT_EQ(GoodsNumbers(data_), OneTo(kGoods));
    EXPECT_TRUE(engine_->CheckLink());
    EXPECT_FALSE(data_.SerialNumber.empty());
}

}  // namespace
}  // namespace engine_test
