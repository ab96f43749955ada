// Computers take turns on a scale (scale_turn.h): a write of goods with long names, crossed
// with what the turn mark on the scale holds when it starts or comes to hold meanwhile: the
// write goes when the turn is free, a dead holder's or this computer's own leftover mark, and
// waits for a live holder of another computer, ending 449 naming it when the wait passes
// ScaleLockWait, with nothing of its own sent.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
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
    scale_turn::Mark mark;
    mark.state = state;
    mark.computer = "counter-2";
    mark.program = "loader, process 77";
    mark.computerId = "00000000000000aa";
    mark.token = 0x1234;
    mark.leaseMs = leaseMs;
    return mark;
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
