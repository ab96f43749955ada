// What the turn of computers (scale_turn.h) costs the operations that erase, counted from the
// scale's journal, and how a hold for writing ends when its scale falls silent: soon, with the
// true code, and with the mark left to lapse only where nothing answers.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/goods_limits.h"
#include "driver/engine/scale_turn.h"
#include "tests/driver/engine/engine_fixture.h"

using namespace engine_test;

namespace {

const bool kShortTimeouts = UseShortTimeouts();

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

long long MsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<milliseconds>(to - from).count();
}

// The turn's exchanges of a journal: the mark laid (held) or written free, read, and the
// settles (a mark laid, then read back with nothing between, a settle's time later).
struct TurnExchanges {
    size_t held = 0, freed = 0, reads = 0, settles = 0;
    bool operator==(const TurnExchanges&) const = default;
};
std::ostream& operator<<(std::ostream& out, const TurnExchanges& t) {
    return out << "{held " << t.held << ", freed " << t.freed << ", reads " << t.reads << ", settles "
               << t.settles << "}";
}

TurnExchanges CountTurn(const std::vector<sim::JournalEntry>& journal) {
    TurnExchanges count;
    const sim::JournalEntry* laid = nullptr;
    for (const sim::JournalEntry& entry : journal) {
        if (!TurnRequest(entry.request)) {
            laid = nullptr;
            continue;
        }
        if (entry.request[0] == 121) {
            const scale_turn::Mark mark = scale_turn::Decode(entry.request.data() + kPayloadAt, 256);
            (mark.Held() ? count.held : count.freed)++;
            laid = mark.Held() ? &entry : nullptr;
            continue;
        }
        ++count.reads;
        if (laid != nullptr && MsBetween(laid->time, entry.time) >= scale_turn::kTurnSettleMs)
            ++count.settles;
        laid = nullptr;
    }
    return count;
}

class TurnCostTest : public EngineTest {
  protected:
    scale_turn::Mark MarkNow() {
        const sim::Page page = scale_->Memory().ReadTextBlock(scale_turn::kTurnBlock);
        return scale_turn::Decode(page.data(), page.size());
    }
    std::map<int, std::string> LongestNames(int first, int count, char fill) const {
        std::map<int, std::string> names;
        for (int n = first; n < first + count; ++n) {
            std::string name = "Goods " + std::to_string(n) + " ";
            names[n] = name + std::string(kMaxGoodsNameLength - name.size(), fill);
        }
        return names;
    }
    // Every scale command answered by nothing, or everything answered again.
    void Silence() {
        for (int command = 0; command < 256; ++command)
            scale_->AddFault({command, -1, 0, sim::FaultKind::Silent});
    }
    std::string ownId() const { return scale_turn::ComputerId(engine_->ExtTextArea().Folder()); }
};

// Every operation that erases, alone and inside a hold for writing (as its first write, and
// after a write took the hold's turn): one taking at most, one settle for it, and the erase
// of the text area (which wipes the mark) as the turn's end, or, inside a hold, one laying
// again of the mark. The scale reads back erased, the mark free once the operation or the
// hold ends.
TEST_F(TurnCostTest, EveryEraseTakesTheTurnOnceAndLeavesTheScaleErasedWithTheMarkFree) {
    enum class Op { Clear, Reset };
    enum class Hold { None, FirstWrite, AfterWrite };
    struct Case {
        const char* what;
        Op op;
        uint8_t structure;
        Hold hold;
        TurnExchanges expected;
    };
    // Alone: a taking (read, laid, settle, read back); the erase frees the mark. Inside a
    // hold: the mark laid again after the erase and read back after the settle, the taking
    // only where the hold had none.
    const TurnExchanges alone{1, 0, 2, 1}, holdFirst{2, 0, 3, 2}, holdAfter{1, 0, 1, 1};
    const Case cases[] = {
        {"clear, old structure", Op::Clear, 0, Hold::None, alone},
        {"clear, new structure", Op::Clear, 1, Hold::None, alone},
        {"full reset", Op::Reset, 0, Hold::None, alone},
        {"clear, old structure, the hold's first write", Op::Clear, 0, Hold::FirstWrite, holdFirst},
        {"clear, new structure, the hold's first write", Op::Clear, 1, Hold::FirstWrite, holdFirst},
        {"full reset, the hold's first write", Op::Reset, 0, Hold::FirstWrite, holdFirst},
        {"clear, old structure, after a write of the hold", Op::Clear, 0, Hold::AfterWrite, holdAfter},
        {"clear, new structure, after a write of the hold", Op::Clear, 1, Hold::AfterWrite, holdAfter},
        {"full reset, after a write of the hold", Op::Reset, 0, Hold::AfterWrite, holdAfter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartUdpScale();
        sim::IdentityConfig identity = scale_->Identity();
        identity.structure = c.structure;
        scale_->SetIdentity(identity);
        ASSERT_TRUE(WriteGoodsNames(LongestNames(1, 12, 'a'))) << data_.ResultCode;
        scale_->Memory().WriteMessage(3, std::vector<uint8_t>(256, 0x41));
        ASSERT_FALSE(TextBlocksWithoutTurn(*scale_).empty());
        if (c.hold != Hold::None) {
            ASSERT_TRUE(engine_->HoldScaleAcross(true, false, {}, {})) << data_.ResultCode;
        }
        if (c.hold == Hold::AfterWrite) {
            ASSERT_TRUE(WriteGoodsNames(LongestNames(20, 2, 'b'))) << data_.ResultCode;
        }
        scale_->ClearJournal();

        ASSERT_TRUE(c.op == Op::Clear ? engine_->ClearAllPLUAndMessages() : engine_->FullResetScale())
            << data_.ResultCode << LogText();
        EXPECT_EQ(CountTurn(scale_->Journal()), c.expected);
        if (c.hold == Hold::None) {
            EXPECT_EQ(MarkNow().state, scale_turn::Mark::State::Free);
            EXPECT_FALSE(engine_->HoldsScaleTurn());
        } else {
            // The hold keeps its turn to its release, which writes the mark free.
            EXPECT_EQ(MarkNow().state, scale_turn::Mark::State::Held);
            EXPECT_EQ(MarkNow().computerId, ownId());
            scale_->ClearJournal();
            engine_->ReleaseScaleHold();
            EXPECT_EQ(CountTurn(scale_->Journal()), (TurnExchanges{0, 1, 1, 0}));
            EXPECT_EQ(MarkNow().state, scale_turn::Mark::State::Free);
        }
        // Read back through the driver: nothing left of the goods, their names, the messages.
        EXPECT_TRUE(ReadGoodsNames().empty());
        EXPECT_TRUE(ReadMessageLines().empty());
        std::map<int, sim::Page> blocks = TextBlocksWithoutTurn(*scale_);
        if (c.op == Op::Reset) {
            // The reset's blank text block 0, below the area.
            ASSERT_EQ(blocks.count(0), 1u);
            EXPECT_EQ(blocks[0], sim::Page{});
            blocks.erase(0);
        }
        EXPECT_TRUE(blocks.empty());
        // A write goes at once after it.
        EXPECT_TRUE(WriteGoodsNames(LongestNames(30, 2, 'c'))) << data_.ResultCode;
        EXPECT_EQ(ReadGoodsNames(), LongestNames(30, 2, 'c'));
    }
}

// An erase of the text area that went unanswered inside a hold for writing may have wiped the
// mark: the hold's next exchange reads it first. Gone, the turn is taken again (a settle) and
// the write goes whole; another computer's mark there (it took the erased mark meanwhile)
// ends the write 449 naming it, with none of its packets sent.
TEST_F(TurnCostTest, AHoldWhoseEraseWentUnansweredReadsTheMarkBeforeItWritesAgain) {
    for (const bool anotherTookIt : {false, true}) {
        SCOPED_TRACE(anotherTookIt ? "another computer took the erased mark" : "the mark erased");
        StartUdpScale();
        ASSERT_TRUE(engine_->CheckLink()) << data_.ResultCode;
        ASSERT_TRUE(engine_->HoldScaleAcross(true, false, {}, {})) << data_.ResultCode;
        // The text area's erase is carried out, its answer lost every time.
        scale_->SetHandler(14, 4, [](sim::ScaleSimulator& scale, const sim::Request& request) {
            if (request.PayloadWordLE(0) == 1024) {
                scale.Memory().EraseTextBlocks();
                return sim::Reply::Silence();
            }
            return sim::Reply::Ack();
        });
        EXPECT_FALSE(engine_->ClearAllPLUAndMessages());
        EXPECT_EQ(MarkNow().state, scale_turn::Mark::State::Free);
        if (anotherTookIt) {
            PutTurnMark(scale_->Memory(), AnotherComputersMark());
        }
        scale_->ClearJournal();
        const bool wrote = WriteGoodsNames(LongestNames(1, 3, 'w'));
        const std::vector<sim::JournalEntry> journal = scale_->Journal();
        // Nothing of the write went before the mark was read.
        const auto firstTurn = std::find_if(journal.begin(), journal.end(),
                                            [](const auto& e) { return TurnRequest(e.request); });
        ASSERT_NE(firstTurn, journal.end());
        for (auto e = journal.begin(); e != firstTurn; ++e)
            EXPECT_TRUE(e->request[0] == 14 && (e->request[1] == 1 || e->request[1] == 3))
                << sim::DescribeEntry(*e);
        if (anotherTookIt) {
            EXPECT_FALSE(wrote);
            EXPECT_EQ(data_.ResultCode, kResultScaleHeld);
            EXPECT_NE(engine_->ResultNote().find("computer counter-2"), std::string::npos)
                << engine_->ResultNote();
            EXPECT_EQ(CountTurn(journal), (TurnExchanges{0, 0, 1, 0}));
            for (const sim::JournalEntry& e : journal) EXPECT_NE(e.request[0], 11) << "a goods packet went";
            engine_->ReleaseScaleHold();
            EXPECT_EQ(MarkNow().computer, "counter-2");
        } else {
            EXPECT_TRUE(wrote) << data_.ResultCode << LogText();
            // Read, found erased; taken again: read, laid, settle, read back.
            EXPECT_EQ(CountTurn(journal), (TurnExchanges{1, 0, 3, 1}));
            engine_->ReleaseScaleHold();
            EXPECT_EQ(MarkNow().state, scale_turn::Mark::State::Free);
            EXPECT_EQ(ReadGoodsNames(), LongestNames(1, 3, 'w'));
        }
    }
}

// A hold for writing whose scale falls silent part-way through a write: the write ends with
// the silence's code after its own resends, and the hold's end tries the free mark once,
// briefly, instead of a session's resends. Timed against one exchange's time-outs measured in
// the same run (a link test of the silent scale: its session open and resends). Then:
//  - the scale answers again before the hold ends: the mark is written free;
//  - it answers only afterwards: the hold's mark stays, this computer's next write takes it
//    at once, another computer's only after the lease.
TEST_F(TurnCostTest, AHoldWhoseScaleFallsSilentEndsSoonAndLeavesNoLiveMarkWhereTheScaleAnswers) {
    enum class Then { AnswersBeforeTheEnd, ThisComputerWrites, AnotherComputerWrites };
    for (const Then then :
         {Then::AnswersBeforeTheEnd, Then::ThisComputerWrites, Then::AnotherComputerWrites}) {
        SCOPED_TRACE(then == Then::AnswersBeforeTheEnd  ? "the scale answers again before the hold's end"
                     : then == Then::ThisComputerWrites ? "this computer writes next"
                                                        : "another computer writes next");
        StartUdpScale();
        ASSERT_TRUE(engine_->CheckLink()) << data_.ResultCode;
        ASSERT_TRUE(engine_->HoldScaleAcross(true, false, {}, {})) << data_.ResultCode;
        ASSERT_TRUE(WriteGoodsNames(LongestNames(1, 5, 'f'))) << data_.ResultCode;
        const uint64_t holdToken = MarkNow().token;

        // Silent once the second write has sent 20 packets.
        scale_->ClearJournal();
        std::atomic<bool> silent{false};
        Clock::time_point silentSince;
        std::thread silencer([&] {
            if (!scale_->WaitForJournal(20, 10000)) return;
            Silence();
            silentSince = Clock::now();
            silent = true;
        });
        const bool wrote = WriteGoodsNames(LongestNames(10, 40, 's'));
        const Clock::time_point writeEnded = Clock::now();
        silencer.join();
        ASSERT_TRUE(silent);
        EXPECT_FALSE(wrote);
        const int code = data_.ResultCode;
        EXPECT_TRUE(code == 405 || code == 406) << code;

        if (then == Then::AnswersBeforeTheEnd) scale_->ClearFaults();
        const Clock::time_point releaseStarted = Clock::now();
        engine_->ReleaseScaleHold();
        const Clock::time_point holdEnded = Clock::now();
        EXPECT_EQ(data_.ResultCode, code);
        if (then == Then::AnswersBeforeTheEnd) {
            EXPECT_EQ(MarkNow().state, scale_turn::Mark::State::Free);
            continue;
        }
        // One exchange's time-outs, on the same silent scale now.
        const Clock::time_point linkTest = Clock::now();
        EXPECT_FALSE(engine_->CheckLink());
        const long long exchangeMs = MsBetween(linkTest, Clock::now());
        const long long releaseMs = MsBetween(releaseStarted, holdEnded);
        const long long silenceToEndMs = MsBetween(silentSince, holdEnded);
        RecordProperty("exchange_timeouts_ms", std::to_string(exchangeMs));
        RecordProperty("release_ms", std::to_string(releaseMs));
        RecordProperty("silence_to_hold_end_ms", std::to_string(silenceToEndMs));
        // The brief try is one send of half a reply time; a session's resends are four.
        EXPECT_LE(releaseMs * 2, exchangeMs) << "release " << releaseMs << " ms";
        EXPECT_LE(silenceToEndMs * 2, exchangeMs * 3)
            << "silence to the hold's end " << silenceToEndMs << " ms, write ended after "
            << MsBetween(silentSince, writeEnded) << " ms";
        // Nothing could reach the scale: the hold's mark is still there, to lapse.
        EXPECT_EQ(MarkNow().state, scale_turn::Mark::State::Held);
        EXPECT_EQ(MarkNow().token, holdToken);
        EXPECT_NE(LogText().find("did not answer at the end of the hold"), std::string::npos);

        scale_->ClearFaults();
        const Clock::time_point writeStarted = Clock::now();
        if (then == Then::ThisComputerWrites) {
            const size_t logBefore = LogText().size();
            ASSERT_TRUE(WriteGoodsNames(LongestNames(60, 3, 't'))) << data_.ResultCode;
            EXPECT_LT(MsBetween(writeStarted, Clock::now()), scale_turn::kTurnLeaseMs / 2);
            EXPECT_EQ(LogText().find("waits until it is done", logBefore), std::string::npos);
        } else {
            MScaleData other;
            TSystemLog otherLog(0);
            otherLog.SetLevel(0);
            otherLog.SetFileName(dir_ + "/other.log");
            other.SystemLog = &otherLog;
            other.StateFolder = dir_ + "/another-computer";
            other.IPAddress = scale_->Address();
            other.ScaleLockWait = 600;
            TUDPModule otherEngine(&other);
            other.Engine = &otherEngine;
            InitBufferPLU(other);
            for (const auto& [n, name] : LongestNames(60, 3, 't')) {
                AddPLUToBuffer(other);
                other.PLUBuffer.back().Number = n;
                other.PLUBuffer.back().Name = name;
            }
            ASSERT_TRUE(otherEngine.SetAllPLU(0xFFFF)) << other.ResultCode;
            EXPECT_GE(MsBetween(writeStarted, Clock::now()), scale_turn::kTurnLeaseMs);
            EXPECT_NE(ReadFile(dir_ + "/other.log").find("has not changed for its lease"), std::string::npos);
        }
        EXPECT_EQ(MarkNow().state, scale_turn::Mark::State::Free);
        std::map<int, std::string> names = LongestNames(1, 5, 'f');
        for (const auto& [n, name] : LongestNames(60, 3, 't')) names[n] = name;
        // What the silent write sent may or may not have landed: only its goods are left out.
        std::map<int, std::string> read = ReadGoodsNames();
        std::erase_if(read, [](const auto& item) { return item.first >= 10 && item.first < 50; });
        EXPECT_EQ(read, names);
    }
}

}  // namespace
