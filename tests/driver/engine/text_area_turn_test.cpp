// Computers take turns on a scale (scale_turn.h): a write of goods with long names, crossed
// with what the turn mark on the scale holds when it starts or comes to hold meanwhile: the
// write goes when the turn is free, a dead holder's or this computer's own leftover mark, and
// waits for a live holder of another computer, ending 449 naming it when the wait passes
// ScaleLockWait, with nothing of its own sent.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "driver/engine/scale_turn.h"
#include "tests/driver/engine/engine_fixture.h"
#include "tests/driver/engine/seam_link.h"

using namespace engine_test;

namespace {

const bool kShortTimeouts = UseShortTimeouts();

scale_turn::Mark Other(scale_turn::Mark::State state, int leaseMs = scale_turn::kTurnLeaseMs) {
    return AnotherComputersMark(state, leaseMs);
}

sim::Page PageOf(const std::vector<uint8_t>& bytes) {
    sim::Page page{};
    std::copy(bytes.begin(), bytes.end(), page.begin());
    return page;
}

class TextAreaTurnTest : public EngineTest {
  protected:
    void PutMark(const scale_turn::Mark& mark) {
        scale_->Memory().WriteTextBlock(scale_turn::kTurnBlock, PageOf(scale_turn::Encode(mark)));
    }
    scale_turn::Mark MarkNow() {
        const sim::Page page = scale_->Memory().ReadTextBlock(scale_turn::kTurnBlock);
        return scale_turn::Decode(page.data(), page.size());
    }
    // Another computer holding the turn: it renews its mark every 100 ms until stopped.
    struct LiveHolder {
        TextAreaTurnTest& test;
        std::atomic<bool> stop{false};
        std::thread thread;
        explicit LiveHolder(TextAreaTurnTest& t) : test(t) {
            test.PutMark(Other(scale_turn::Mark::State::Held));
            thread = std::thread([this] {
                scale_turn::Mark mark = Other(scale_turn::Mark::State::Held);
                while (!stop) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    ++mark.count;
                    test.PutMark(mark);
                }
            });
        }
        // Ends its turn: its mark written free.
        void End() {
            stop = true;
            if (thread.joinable()) thread.join();
            test.PutMark(Other(scale_turn::Mark::State::Free));
            ended = std::chrono::steady_clock::now();
        }
        std::chrono::steady_clock::time_point ended;
        ~LiveHolder() {
            stop = true;
            if (thread.joinable()) thread.join();
        }
    };
    std::map<int, std::string> Names(const std::string& mark) const {
        std::map<int, std::string> names;
        for (int n = 1; n <= 20; ++n)
            names[n] = mark + " goods " + std::to_string(n) + " " + std::string(60, 'n');
        return names;
    }
    size_t GoodsPackets() const {
        size_t count = 0;
        for (const auto& [command, parameter] : Commands(*scale_)) count += command == 11 || command == 123;
        return count;
    }
};

// One row per state of the mark, and what the write is to do.
TEST_F(TextAreaTurnTest, AWriteTakesTheTurnOnlyWhereNoOtherComputerHoldsIt) {
    enum class Ends { Zero, Held };
    struct Case {
        const char* what;
        std::function<void()> before;  // the mark as the write finds it
        int lockWaitSeconds;
        Ends ends;
        bool waits;  // it waited for the mark (a log line says whom)
    };
    const std::string ownId = [&] {
        StartUdpScale();
        return scale_turn::ComputerId(engine_->ExtTextArea().Folder());
    }();
    const Case cases[] = {
        {"a blank scale", [] {}, 60, Ends::Zero, false},
        {"another computer's mark written free", [this] { PutMark(Other(scale_turn::Mark::State::Free)); },
         60, Ends::Zero, false},
        {"a block that holds no mark",
         [this] {
             scale_->Memory().WriteTextBlock(scale_turn::kTurnBlock, PageOf(std::vector<uint8_t>(256, 'x')));
         },
         60, Ends::Zero, false},
        {"this computer's mark, left by a write killed here",
         [&] {
             scale_turn::Mark mine = Other(scale_turn::Mark::State::Held);
             mine.computerId = ownId;
             PutMark(mine);
         },
         60, Ends::Zero, false},
        {"another computer's mark unchanged for its lease (its holder died)",
         [this] { PutMark(Other(scale_turn::Mark::State::Held, 1000)); }, 60, Ends::Zero, true},
        {"another computer's live mark, past ScaleLockWait", nullptr, 1, Ends::Held, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartUdpScale();
        data_.ScaleLockWait = c.lockWaitSeconds;
        ASSERT_TRUE(engine_->ClearAllPLUAndMessages()) << data_.ResultCode;
        ASSERT_TRUE(WriteGoodsNames(Names("Before"))) << data_.ResultCode;
        std::unique_ptr<LiveHolder> holder;
        if (c.before) c.before();
        if (!c.before) holder = std::make_unique<LiveHolder>(*this);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        scale_->ClearJournal();
        const size_t logBefore = LogText().size();
        const bool wrote = WriteGoodsNames(Names("After"));
        const std::string log = LogText().substr(logBefore);
        holder.reset();
        if (c.ends == Ends::Zero) {
            EXPECT_TRUE(wrote) << data_.ResultCode << log;
            EXPECT_EQ(ReadGoodsNames(), Names("After"));
            // Its turn ended with the write: the mark is this computer's, written free.
            EXPECT_EQ(MarkNow().state, scale_turn::Mark::State::Free);
            EXPECT_EQ(MarkNow().computerId, ownId);
        } else {
            EXPECT_FALSE(wrote);
            EXPECT_EQ(data_.ResultCode, kResultScaleHeld);
            EXPECT_NE(engine_->ResultNote().find("computer counter-2, program loader, process 77"),
                      std::string::npos)
                << engine_->ResultNote();
            EXPECT_EQ(GoodsPackets(), 0u);
            EXPECT_EQ(ReadGoodsNames(), Names("Before"));
        }
        EXPECT_EQ(log.find("(another computer's turn); this operation waits") != std::string::npos ||
                      log.find("has not changed for its lease") != std::string::npos,
                  c.waits)
            << log;
    }
}

// Another computer writes its mark while this one settles (it read the block free too, and
// its write came later): this write waits for that computer's turn, and goes once it ends.
TEST_F(TextAreaTurnTest, TwoTakersAtOnceGoOneAfterTheOther) {
    StartUdpScale();
    ASSERT_TRUE(engine_->ClearAllPLUAndMessages()) << data_.ResultCode;
    std::unique_ptr<LiveHolder> holder;
    std::thread ender;
    // The read-back of this write's own mark is its second read of the block.
    SeamLink link(kReadTextBlock, scale_turn::kTurnBlock, 2, [&] {
        holder = std::make_unique<LiveHolder>(*this);
        ender = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
            holder->End();
        });
    });
    engine_->UseLinkForTesting(&link);
    const bool wrote = WriteGoodsNames(Names("After"));
    engine_->UseLinkForTesting(nullptr);
    if (ender.joinable()) ender.join();
    ASSERT_TRUE(link.Acted());
    EXPECT_TRUE(wrote) << data_.ResultCode;
    EXPECT_NE(
        LogText().find("is held by computer counter-2, program loader, process 77 (another computer's turn)"),
        std::string::npos)
        << LogText();
    EXPECT_EQ(ReadGoodsNames(), Names("After"));
    // Its turn was taken after the other's ended: no goods packet went before.
    const std::vector<sim::JournalEntry> journal = scale_->Journal();
    const auto firstGoods = std::find_if(journal.begin(), journal.end(), [](const sim::JournalEntry& e) {
        return !e.request.empty() && e.request[0] == 11;
    });
    ASSERT_NE(firstGoods, journal.end());
    EXPECT_GT(firstGoods->time, holder->ended);
}

// The marks this computer and others wrote on the scale, in order (the journal's writes of the
// mark's block).
std::vector<scale_turn::Mark> MarksWritten(const sim::ScaleSimulator& scale) {
    std::vector<scale_turn::Mark> marks;
    for (const sim::JournalEntry& entry : scale.Journal()) {
        if (entry.request.size() < kPayloadAt + 256 || entry.request[0] != 121 || !TurnRequest(entry.request))
            continue;
        marks.push_back(scale_turn::Decode(entry.request.data() + kPayloadAt, 256));
    }
    return marks;
}

// A hold across operations for writing: the first write takes the turn and every later one
// keeps it, with no settle (no read-back) and no mark written free in between, renewed when a
// quarter of the lease has passed since its last mark, taken again (as a taker) when half the
// lease has, and ending 449 naming the computer that took the lapsed mark meanwhile (every
// later write of the hold too, with nothing sent). The hold's release writes the mark free
// where it is still its own.
TEST_F(TextAreaTurnTest, AHoldForWritingKeepsOneTurnFromItsFirstWriteToItsRelease) {
    using std::chrono::milliseconds;
    enum class Meanwhile { Nothing, OtherMark, Erased };
    struct Case {
        const char* what;
        milliseconds pause;   // how long the hold waits between its writes, as the turn sees it
        Meanwhile meanwhile;  // another computer's mark laid over this one's, or the mark erased
        bool secondWriteGoes;
        size_t tokens;               // takings of the turn, by their tokens
        size_t heldMarksAfterFirst;  // marks laid by the later writes
        int turnReads;               // reads of the mark by the later write (-1: not counted)
    };
    const milliseconds third(scale_turn::kTurnLeaseMs / 3);
    const Case cases[] = {
        {"writes one after the other", milliseconds(0), Meanwhile::Nothing, true, 1, 0, 0},
        {"a pause of a third of the lease", third, Meanwhile::Nothing, true, 1, 1, 1},
        {"a pause past half the lease, the mark still its own",
         milliseconds(scale_turn::kTurnLeaseMs * 11 / 20), Meanwhile::Nothing, true, 2, 1, 3},
        {"a pause past the lease, another computer took the mark",
         milliseconds(scale_turn::kTurnLeaseMs + 1000), Meanwhile::OtherMark, false, 1, 0, 0},
        // The renewal finds another's mark over its own: a late taker, or one that took the
        // turn after a clear wiped this mark; it cannot tell which, so it lays nothing over it.
        {"a pause of a third of the lease, another computer's mark over this one's", third,
         Meanwhile::OtherMark, false, 1, 0, 0},
        // The renewal finds its mark wiped (a clear by a writer that takes no turns): it takes
        // the turn again as a taker, with the settle, since another taker may have found it so.
        {"a pause of a third of the lease, the mark erased meanwhile", third, Meanwhile::Erased, true, 2, 1,
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartUdpScale();
        ASSERT_TRUE(engine_->CheckLink()) << data_.ResultCode;
        ASSERT_TRUE(engine_->HoldScaleAcross(true, false, {}, {})) << data_.ResultCode;
        scale_->ClearJournal();
        ASSERT_TRUE(engine_->ClearAllPLUAndMessages()) << data_.ResultCode;
        ASSERT_TRUE(WriteGoodsNames(Names("First"))) << data_.ResultCode;
        // Held between the operations: the mark is still this hold's.
        ASSERT_EQ(MarkNow().state, scale_turn::Mark::State::Held);
        const uint64_t firstToken = MarkNow().token;
        const size_t marksBefore = MarksWritten(*scale_).size();
        size_t readsBefore = 0;
        for (const auto& [command, parameter] : Commands(*scale_, true))
            readsBefore += command == 122 && parameter == scale_turn::kTurnBlock;

        engine_->AgeScaleTurnForTesting(c.pause);
        if (c.meanwhile == Meanwhile::OtherMark) PutMark(Other(scale_turn::Mark::State::Held));
        if (c.meanwhile == Meanwhile::Erased) {
            sim::Page erased{};
            erased.fill(0xFF);
            scale_->Memory().WriteTextBlock(scale_turn::kTurnBlock, erased);
        }
        std::map<int, std::string> second;
        for (int n = 21; n <= 30; ++n) second[n] = "Second goods " + std::to_string(n) + std::string(60, 's');
        const size_t goodsBefore = GoodsPackets();
        const bool wrote = WriteGoodsNames(second);
        std::vector<scale_turn::Mark> marks = MarksWritten(*scale_);
        const std::vector<scale_turn::Mark> later(marks.begin() + static_cast<long>(marksBefore),
                                                  marks.end());
        size_t reads = 0;
        for (const auto& [command, parameter] : Commands(*scale_, true))
            reads += command == 122 && parameter == scale_turn::kTurnBlock;
        EXPECT_EQ(wrote, c.secondWriteGoes) << data_.ResultCode << LogText();
        if (c.secondWriteGoes) {
            EXPECT_EQ(later.size(), c.heldMarksAfterFirst);
            for (const scale_turn::Mark& mark : later) EXPECT_EQ(mark.state, scale_turn::Mark::State::Held);
            // A renewal reads the mark before it writes it; a taking again reads it as the
            // renewal found it lapsed, as a taker, and back after the settle.
            if (c.turnReads >= 0) {
                EXPECT_EQ(reads - readsBefore, static_cast<size_t>(c.turnReads));
            }
        } else {
            EXPECT_EQ(data_.ResultCode, kResultScaleHeld);
            EXPECT_NE(engine_->ResultNote().find("computer counter-2, program loader, process 77"),
                      std::string::npos)
                << engine_->ResultNote();
            EXPECT_TRUE(later.empty());
            EXPECT_EQ(GoodsPackets(), goodsBefore);
            // Every later write of the hold ends the same, and sends nothing.
            EXPECT_FALSE(WriteGoodsNames(second));
            EXPECT_EQ(data_.ResultCode, kResultScaleHeld);
            EXPECT_NE(engine_->ResultNote().find("computer counter-2"), std::string::npos)
                << engine_->ResultNote();
            EXPECT_EQ(GoodsPackets(), goodsBefore);
        }
        engine_->ReleaseScaleHold();
        marks = MarksWritten(*scale_);
        std::set<uint64_t> tokens;
        for (const scale_turn::Mark& mark : marks)
            if (mark.computer != "counter-2") tokens.insert(mark.token);
        EXPECT_EQ(tokens.size(), c.tokens);
        EXPECT_TRUE(tokens.count(firstToken));
        if (c.meanwhile == Meanwhile::OtherMark) {
            // Another computer's mark is never written free by this one.
            EXPECT_EQ(MarkNow().state, scale_turn::Mark::State::Held);
            EXPECT_EQ(MarkNow().computer, "counter-2");
        } else {
            ASSERT_FALSE(marks.empty());
            EXPECT_EQ(marks.back().state, scale_turn::Mark::State::Free);
            EXPECT_EQ(MarkNow().state, scale_turn::Mark::State::Free);
            // Free only at the release: none written in between.
            for (size_t k = 0; k + 1 < marks.size(); ++k)
                EXPECT_NE(marks[k].state, scale_turn::Mark::State::Free);
            std::map<int, std::string> all = Names("First");
            all.insert(second.begin(), second.end());
            EXPECT_EQ(ReadGoodsNames(), all);
        }
    }
}

// A read of goods or messages inside a hold for writing takes the turn (the hold's writes are
// planned on what it reads); outside one, or in a hold for reading, a read takes none.
TEST_F(TextAreaTurnTest, AReadTakesTheTurnOnlyInsideAHoldForWriting) {
    for (const bool holdForWriting : {false, true}) {
        for (const bool goods : {true, false}) {
            SCOPED_TRACE(std::string(holdForWriting ? "a hold for writing" : "a hold for reading") +
                         (goods ? ", goods" : ", messages"));
            StartUdpScale();
            ASSERT_TRUE(engine_->CheckLink()) << data_.ResultCode;
            ASSERT_TRUE(engine_->HoldScaleAcross(holdForWriting, false, {}, {})) << data_.ResultCode;
            scale_->ClearJournal();
            ASSERT_TRUE(goods ? engine_->GetAllPLU(0xFFFF) : engine_->GetAllMessages(0xFFFF))
                << data_.ResultCode;
            EXPECT_EQ(MarksWritten(*scale_).size(), holdForWriting ? 1u : 0u);
            EXPECT_EQ(engine_->HoldsScaleTurn(), holdForWriting);
            engine_->ReleaseScaleHold();
            EXPECT_FALSE(engine_->HoldsScaleTurn());
            if (holdForWriting) {
                EXPECT_EQ(MarkNow().state, scale_turn::Mark::State::Free);
            }
        }
    }
}

// What a taking late at the scale costs. A mark whose write was acknowledged past the reach
// of the read that found it free may lie over a third taker's live mark: the taker waits on
// it as on another's until it has stood unchanged for the lease, and only then takes the
// turn (a lease lost, never two holders). The reach counts from the read's answer: a read
// answered late, written on at once, loses no lease. Each write is timed against a write with
// nothing late, in the same run.
TEST_F(TextAreaTurnTest, ATakingLateAtTheScaleWaitsOutItsOwnMarkAndALateReadCostsNoLease) {
    using std::chrono::milliseconds;
    using std::chrono::steady_clock;
    struct Case {
        const char* what;
        int command;  // the exchange of the mark's block made late, its first
        bool losesLease;
    };
    const Case cases[] = {
        {"the mark's write acknowledged past the reach", kWriteTextBlock, true},
        {"the read that finds the mark free answered late", kReadTextBlock, false},
    };
    // Late past the reach, short of the reply time-out (a fifth of a second here).
    constexpr int kLateMs = scale_turn::kTurnReachMs + 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartUdpScale();
        ASSERT_TRUE(engine_->ClearAllPLUAndMessages()) << data_.ResultCode;
        auto timed = [&](const std::string& mark, bool& wrote) {
            const auto start = steady_clock::now();
            wrote = WriteGoodsNames(Names(mark));
            return std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
        };
        bool wrote = false;
        const milliseconds plain = timed("Plain", wrote);
        ASSERT_TRUE(wrote) << data_.ResultCode;
        scale_->AddFault({c.command, scale_turn::kTurnBlock, 1, sim::FaultKind::Late, {}, kLateMs});
        const size_t logBefore = LogText().size();
        const milliseconds late = timed("Late", wrote);
        const std::string log = LogText().substr(logBefore);
        scale_->ClearFaults();
        EXPECT_TRUE(wrote) << data_.ResultCode << log;
        EXPECT_EQ(ReadGoodsNames(), Names("Late"));
        EXPECT_EQ(MarkNow().state, scale_turn::Mark::State::Free);
        EXPECT_EQ(log.find("ms after the read that found it free") != std::string::npos, c.losesLease) << log;
        std::cout << c.what << ": " << late.count() << " ms, a write with nothing late " << plain.count()
                  << " ms" << std::endl;
        if (c.losesLease) {
            EXPECT_GE(late, milliseconds(scale_turn::kTurnLeaseMs));
            EXPECT_LT(late, milliseconds(scale_turn::kTurnLeaseMs) + plain * 3 + milliseconds(kLateMs * 4));
        } else {
            EXPECT_LT(late, plain * 3 + milliseconds(kLateMs * 4));
        }
    }
}

// The engine's link, where the answer to one read of the mark comes and then lies unread for a
// while, as when this process is descheduled: the scale read the mark when it answered, earlier
// than the engine can see, and anything another computer wrote meanwhile is not in it.
class UnreadAnswerLink : public ForwardingLink {
  public:
    using Clock = std::chrono::steady_clock;
    // due(asked, firstAnswered): whether this read (sent at asked) is the one; firstAnswered is
    // when the first read of the mark was answered. act runs once the answer has come.
    UnreadAnswerLink(std::function<bool(Clock::time_point, Clock::time_point)> due, std::function<void()> act)
        : due_(std::move(due)), act_(std::move(act)) {}
    void SendPacket(const uint8_t* packet, size_t length) override {
        const bool markRead = length > 2 && packet[0] == kReadTextBlock &&
                              (packet[1] | packet[2] << 8) == scale_turn::kTurnBlock;
        if (markRead && !markRead_) askedAt_ = Clock::now();
        markRead_ = markRead;
        ForwardingLink::SendPacket(packet, length);
    }
    bool ReceiveData(std::vector<uint8_t>& reply, LinkClock::time_point deadline) override {
        const bool ok = ForwardingLink::ReceiveData(reply, deadline);
        if (!ok || !markRead_ || reply.size() != TUDPModule::PacketLength) return ok;
        markRead_ = false;
        if (firstAnswered_ == Clock::time_point{}) firstAnswered_ = Clock::now();
        if (!acted_ && due_(askedAt_, firstAnswered_)) {
            acted_ = true;
            actedAsked_ = askedAt_;
            act_();
        }
        return ok;
    }
    bool Acted() const { return acted_; }
    Clock::time_point ActedAsked() const { return actedAsked_; }
    Clock::time_point FirstAnswered() const { return firstAnswered_; }

  private:
    std::function<bool(Clock::time_point, Clock::time_point)> due_;
    std::function<void()> act_;
    bool markRead_ = false;
    bool acted_ = false;
    Clock::time_point askedAt_, firstAnswered_, actedAsked_;
};

// A read's answer that lay unread while another computer wrote its mark: the taker counts its
// reach and a mark's lease from when it asked, not from when it got round to the answer, and
// never lays its mark over the other's while that one holds the turn. Rows: the read that finds
// the mark free, another computer taking the turn meanwhile; the read that would find a dead
// holder's mark unchanged for its lease, the holder renewing meanwhile.
TEST_F(TextAreaTurnTest, AnAnswerLeftUnreadNeverLetsATakerWriteOverAMarkLaidMeanwhile) {
    using std::chrono::milliseconds;
    using Clock = std::chrono::steady_clock;
    constexpr int kDeadLeaseMs = 3000;
    struct Case {
        const char* what;
        bool deadHolderFirst;  // the scale holds a mark unchanged (its holder dead) at the start
        int unreadMs;          // how long the answer lies unread
        int heldMs;            // how long the other computer holds its turn after its write
    };
    const Case cases[] = {
        {"the read that finds the mark free", false, 300, 800},
        {"the read that would find a dead holder's mark unchanged for its lease", true, 1500, 2500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The renewing row needs its read asked inside the lease, with the answer read past it:
        // where the machine was too slow to ask in time, the row runs again.
        bool ran = false;
        for (int attempt = 0; attempt < 3 && !ran; ++attempt) {
            StartUdpScale();
            ASSERT_TRUE(engine_->ClearAllPLUAndMessages()) << data_.ResultCode;
            scale_turn::Mark other =
                Other(scale_turn::Mark::State::Held, c.deadHolderFirst ? kDeadLeaseMs : 20000);
            if (c.deadHolderFirst) PutMark(other);
            Clock::time_point laidAt, endedAt;
            std::thread ender;
            auto due = [&](Clock::time_point asked, Clock::time_point first) {
                return !c.deadHolderFirst || asked - first >= milliseconds(kDeadLeaseMs - 1000);
            };
            UnreadAnswerLink link(due, [&] {
                // Another computer writes its mark (a taking, or its holder's renewal) and holds
                // the turn for a while, then writes it free.
                ++other.count;
                PutMark(other);
                laidAt = Clock::now();
                ender = std::thread([&, heldMs = c.heldMs] {
                    std::this_thread::sleep_for(milliseconds(heldMs));
                    scale_turn::Mark free = other;
                    free.state = scale_turn::Mark::State::Free;
                    PutMark(free);
                    endedAt = Clock::now();
                });
                std::this_thread::sleep_for(milliseconds(c.unreadMs));
            });
            scale_->ClearJournal();
            engine_->UseLinkForTesting(&link);
            const bool wrote = WriteGoodsNames(Names("After"));
            engine_->UseLinkForTesting(nullptr);
            if (ender.joinable()) ender.join();
            ASSERT_TRUE(link.Acted());
            if (c.deadHolderFirst &&
                link.ActedAsked() - link.FirstAnswered() >= milliseconds(kDeadLeaseMs - 100))
                continue;
            ran = true;
            EXPECT_TRUE(wrote) << data_.ResultCode << LogText();
            EXPECT_EQ(ReadGoodsNames(), Names("After"));
            EXPECT_EQ(MarkNow().state, scale_turn::Mark::State::Free);
            // No mark of this computer reached the scale while the other's held the turn.
            for (const sim::JournalEntry& entry : scale_->Journal()) {
                if (entry.request.size() < kPayloadAt + 256 || entry.request[0] != kWriteTextBlock ||
                    !TurnRequest(entry.request))
                    continue;
                EXPECT_FALSE(entry.time >= laidAt && entry.time <= endedAt)
                    << "this computer's mark landed "
                    << std::chrono::duration_cast<milliseconds>(entry.time - laidAt).count()
                    << " ms after the other computer's, which held the turn for " << c.heldMs << " ms";
            }
        }
        EXPECT_TRUE(ran) << "the machine never asked the read in time for this row";
    }
}

// A scale that answers slowly: a taking needs its read and its write within the reach, so a
// link of up to about half of it an exchange takes the turn and writes, and a slower one ends
// 449 saying so (its own late mark, not another computer, is what it waited on), with nothing
// of the write sent.
TEST_F(TextAreaTurnTest, ASlowScaleTakesTheTurnUpToHalfTheReachAnExchangeAndEnds449SayingWhyPastIt) {
    struct Case {
        int replyDelayMs;
        bool takes;
    };
    const Case cases[] = {
        {0, true}, {scale_turn::kTurnReachMs / 4, true}, {scale_turn::kTurnReachMs * 3 / 5, false}};
    std::map<int, std::string> names;
    for (int n = 1; n <= 3; ++n) names[n] = "Slow goods " + std::to_string(n) + " " + std::string(60, 's');
    for (const Case& c : cases) {
        SCOPED_TRACE("answers after " + std::to_string(c.replyDelayMs) + " ms");
        StartUdpScale();
        ASSERT_TRUE(engine_->ClearAllPLUAndMessages()) << data_.ResultCode;
        // Time for a taking late by the machine's load to wait out its own mark, where one may.
        data_.ScaleLockWait = c.takes ? 60 : 1;
        scale_->SetReplyDelay(c.replyDelayMs);
        scale_->ClearJournal();
        const size_t logBefore = LogText().size();
        const bool wrote = WriteGoodsNames(names);
        const std::string log = LogText().substr(logBefore);
        scale_->SetReplyDelay(0);
        if (c.takes) {
            EXPECT_TRUE(wrote) << data_.ResultCode << log;
            EXPECT_EQ(ReadGoodsNames(), names);
            EXPECT_EQ(MarkNow().state, scale_turn::Mark::State::Free);
        } else {
            EXPECT_FALSE(wrote);
            EXPECT_EQ(data_.ResultCode, 449);
            EXPECT_NE(engine_->ResultNote().find("the scale answers too slowly to take the turn"),
                      std::string::npos)
                << engine_->ResultNote();
            EXPECT_EQ(log.find("(another computer's turn)"), std::string::npos) << log;
            EXPECT_EQ(GoodsPackets(), 0u);
        }
    }
}

// The mark's bytes read back as written, and anything else reads as no mark.
TEST(TurnMark, ReadsBackAsWrittenAndNothingElseIsAMark) {
    scale_turn::Mark mark = Other(scale_turn::Mark::State::Held, 7000);
    mark.count = 41;
    mark.computer = std::string(200, 'c');  // cut to fit
    const std::vector<uint8_t> block = scale_turn::Encode(mark);
    ASSERT_EQ(block.size(), 256u);
    const scale_turn::Mark back = scale_turn::Decode(block.data(), block.size());
    EXPECT_EQ(back.state, scale_turn::Mark::State::Held);
    EXPECT_EQ(back.token, mark.token);
    EXPECT_EQ(back.count, 41u);
    EXPECT_EQ(back.leaseMs, 7000);
    EXPECT_EQ(back.computerId, mark.computerId);
    EXPECT_EQ(back.computer, std::string(60, 'c'));
    std::vector<uint8_t> cut = block;
    std::fill(cut.begin() + 40, cut.end(), 0);  // its token gone
    EXPECT_EQ(scale_turn::Decode(cut.data(), cut.size()).state, scale_turn::Mark::State::NotAMark);
    const std::vector<uint8_t> erased(256, 0xFF);
    EXPECT_EQ(scale_turn::Decode(erased.data(), erased.size()).state, scale_turn::Mark::State::Free);
    EXPECT_EQ(scale_turn::LeaseOf(Other(scale_turn::Mark::State::Held, 5)), 1000);
}

}  // namespace
