// Driver users in separate processes share each scale's extended-text record through
// the driver's state folder, also one that may only read the registry hive, as the
// loading daemon does: long goods names and long messages written in turns by two
// programs all read back whole.

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/driver_state_folder.h"
#include "sim/scale_simulator.h"
#include "tests/driver/automation/text_area_texts.h"
#include "tests/driver/automation/text_area_writer_run.h"
#include "tests/support/driver_fixture.h"

using com::Variant;
namespace fs = std::filesystem;

namespace {

// Together some 870 blocks: all of it fits the area (blocks 3000 to 4002) of the scale.
constexpr int kGoodsBatch = 100;
constexpr int kMessageBatch = 25;
constexpr int kTurns = 4;

// Runs the writer and waits for it.
Outcome RunWriter(const fs::path& dir, const std::vector<std::string>& args) {
    const fs::path out = dir / "writer.out";
    return FinishWriter(StartWriter(out, args), out);
}

class TextAreaProcesses : public DriverWithScaleFixture {
  protected:
    void SetUp() override {
        DriverFixture::SetUp();
        // The writers reach the library and the hives here, one of them as nobody.
        fs::permissions(dir_, fs::perms(0755));
        RegisterDriver();
        state_ = dir_ / "state";
        fs::create_directory(state_);
        // The install step's folder: the group's, which files made in it take.
        if (geteuid() == 0) {
            ASSERT_EQ(chown(state_.c_str(), 0, 65534), 0);
        }
        fs::permissions(state_, fs::perms(02770));
        SetSettingText(kStateFolderValue, state_.string());

        // The second program's hive: the same registration and settings, closed to writes.
        const fs::path closed = dir_ / "closed";
        fs::create_directory(closed);
        readOnlyHive_ = closed / "registry.reg";
        fs::copy_file(dir_ / "registry.reg", readOnlyHive_);
        fs::permissions(readOnlyHive_, fs::perms(0444));
        fs::permissions(closed, fs::perms(0555));
        hiveBefore_ = testutil::ReadFile(readOnlyHive_);

        StartScale();
    }
    void TearDown() override {
        fs::permissions(dir_ / "closed", fs::perms(0755));
        DriverFixture::TearDown();
    }

    // One writer's turn: the first program with the test's own hive, the second with the
    // read-only one, unprivileged when the test runs as root.
    std::vector<std::string> WriterArgs(bool second, const std::string& kind, int first, int count,
                                        const std::string& mark) const {
        std::vector<std::string> args = {second ? readOnlyHive_.string() : (dir_ / "registry.reg").string(),
                                         scale_->Address(),
                                         kind,
                                         std::to_string(first),
                                         std::to_string(count),
                                         mark};
        if (second) args.push_back("--unprivileged");
        return args;
    }
    void Write(bool second, const std::string& kind, int first, int count, const std::string& mark) {
        const Outcome outcome = RunWriter(dir_, WriterArgs(second, kind, first, count, mark));
        ASSERT_EQ(outcome.exitCode, 0) << kind << " " << first << ": " << outcome.output;
    }

    // Every message 1..count as a fresh object reads them, against the marks expected.
    void ExpectMessages(int count, const std::function<std::string(int)>& mark,
                        const std::function<std::vector<std::u16string>(int, const std::string&)>& texts =
                            text_area::MessageLines) {
        com::OleObject d = Connect();
        d.Call("GetAllMessages");
        ASSERT_EQ(d.Get("LastError").ToInt(), 0) << d.Get("LastErrorMessage").ToUtf8();
        for (int m = 1; m <= count; ++m) {
            d.Put("Message_CurrentNo", Variant(m));
            std::vector<std::u16string> lines;
            for (int k = 1; k <= 16; ++k) lines.push_back(d.Get("Message_Line" + std::to_string(k)).ToText());
            while (!lines.empty() && lines.back().empty()) lines.pop_back();
            ASSERT_EQ(lines, texts(m, mark(m))) << "message " << m;
        }
    }

    fs::path state_, readOnlyHive_;
    std::string hiveBefore_;
};

TEST_F(TextAreaProcesses, TwoProgramsOneWithAReadOnlyHiveWriteLongTextsInTurnsAndAllReadBackWhole) {
    {
        com::OleObject d = Connect();
        d.Call("ClearAllPLUAndMessages");
        ASSERT_EQ(d.Get("LastError").ToInt(), 0) << d.Get("LastErrorMessage").ToUtf8();
    }
    // Goods and messages in turns, neither program clearing the scale.
    for (int turn = 0; turn < kTurns; ++turn) {
        const bool second = turn % 2 == 1;
        const std::string mark = second ? "Second" : "First";
        Write(second, "goods", turn * kGoodsBatch + 1, kGoodsBatch, mark);
        Write(!second, "messages", turn * kMessageBatch + 1, kMessageBatch, mark);
    }
    // The second program changes some goods and messages of the first again.
    Write(true, "goods", 101, 50, "Again");
    Write(true, "messages", 11, 5, "Again");

    auto goodsMark = [](int n) -> std::string {
        if (n > 100 && n <= 150) return "Again";
        return (n - 1) / kGoodsBatch % 2 == 1 ? "Second" : "First";
    };
    auto messageMark = [](int m) -> std::string {
        if (m > 10 && m <= 15) return "Again";
        return (m - 1) / kMessageBatch % 2 == 1 ? "Second" : "First";
    };

    com::OleObject d = Connect();
    d.Call("GetAllPLU");
    ASSERT_EQ(d.Get("LastError").ToInt(), 0) << d.Get("LastErrorMessage").ToUtf8();
    ASSERT_EQ(d.Get("PLUCount").ToInt(), kTurns * kGoodsBatch);
    for (int i = 1; i <= kTurns * kGoodsBatch; ++i) {
        d.Put("PLU_CurrentNo", Variant(i));
        const int n = d.Get("PLU_Number").ToInt();
        ASSERT_EQ(d.Get("PLU_Name").ToText(), text_area::GoodsName(n, goodsMark(n))) << "goods " << n;
    }
    d.Call("GetAllMessages");
    ASSERT_EQ(d.Get("LastError").ToInt(), 0) << d.Get("LastErrorMessage").ToUtf8();
    for (int m = 1; m <= kTurns * kMessageBatch; ++m) {
        d.Put("Message_CurrentNo", Variant(m));
        std::vector<std::u16string> lines;
        for (int k = 1; k <= 16; ++k) lines.push_back(d.Get("Message_Line" + std::to_string(k)).ToText());
        while (!lines.empty() && lines.back().empty()) lines.pop_back();
        ASSERT_EQ(lines, text_area::MessageLines(m, messageMark(m))) << "message " << m;
    }

    // The record lies in the named folder, open to the group; the read-only hive is as
    // it was, and nothing was kept beside either hive.
    const fs::path record = state_ / scale_->Network().serialNumber;
    struct stat info {};
    ASSERT_EQ(stat(record.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0660u);
    if (geteuid() == 0) {
        EXPECT_EQ(info.st_gid, 65534u);
    }
    EXPECT_EQ(testutil::ReadFile(record).rfind("text-blocks 1\n", 0), 0u);
    EXPECT_EQ(testutil::ReadFile(readOnlyHive_), hiveBefore_);
    EXPECT_FALSE(fs::exists(dir_ / "text-areas"));
    EXPECT_FALSE(fs::exists(dir_ / "closed" / "text-areas"));
}

// Two programs load the same 50 long messages by turns, each with texts of its own, far
// more often than the area could hold them all: each turn's texts take the blocks the
// texts before them free, and every turn reads back whole.
TEST_F(TextAreaProcesses, TwoProgramsRewritingTheSameMessagesByTurnsNeverRunOutOfRoom) {
    constexpr int kMessages = 50, kRounds = 12;
    for (int turn = 0; turn < kRounds; ++turn) {
        const bool second = turn % 2 == 1;
        const std::string mark = (second ? "Second " : "First ") + std::to_string(turn);
        Write(second, "messages", 1, kMessages, mark);
        ExpectMessages(kMessages, [&](int) { return mark; });
    }
}

// Two programs of one computer load the same 300 goods or messages, each with texts of its
// own, at the same moment, as the daemon's job and the control centre's Send may: one
// waits for the other's write, both succeed, and the scale holds the set of whichever came
// last, whole. A later write of 100 more then goes whole beside it, and every text of the
// scale reads back exactly. Changed messages that do not fit beside the old ones (600
// blocks each set, 1003 where chains may begin) go in rounds.
TEST_F(TextAreaProcesses, TwoProgramsWritingOneScaleAtTheSameMomentLeaveEveryTextWhole) {
    struct Case {
        const char* kind;
        std::function<std::vector<std::u16string>(int, const std::string&)> texts;
    };
    const Case cases[] = {
        {"goods", [](int n, const std::string& mark) { return std::vector{text_area::GoodsName(n, mark)}; }},
        {"short-messages", text_area::TwoBlockMessageLines},
    };
    constexpr int kAtOnce = 300, kMore = 100;
    scale_->SetReplyDelay(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const bool goods = std::string(c.kind) == "goods";
        {
            com::OleObject d = Connect();
            d.Call("ClearAllPLUAndMessages");
            ASSERT_EQ(d.Get("LastError").ToInt(), 0) << d.Get("LastErrorMessage").ToUtf8();
        }
        const pid_t first = StartWriter(dir_ / "first.out", WriterArgs(false, c.kind, 1, kAtOnce, "First"));
        const pid_t second =
            StartWriter(dir_ / "second.out", WriterArgs(false, c.kind, 1, kAtOnce, "Second"));
        ASSERT_GT(first, 0);
        ASSERT_GT(second, 0);
        for (const auto& [pid, out] : {std::pair{first, "first.out"}, std::pair{second, "second.out"}}) {
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << testutil::ReadFile(dir_ / out);
        }
        Write(false, c.kind, kAtOnce + 1, kMore, "More");

        // What the scale holds, by number.
        std::map<int, std::vector<std::u16string>> held;
        com::OleObject d = Connect();
        if (goods) {
            d.Call("GetAllPLU");
            ASSERT_EQ(d.Get("LastError").ToInt(), 0) << d.Get("LastErrorMessage").ToUtf8();
            for (int i = 1; i <= d.Get("PLUCount").ToInt(); ++i) {
                d.Put("PLU_CurrentNo", Variant(i));
                held[d.Get("PLU_Number").ToInt()] = {d.Get("PLU_Name").ToText()};
            }
        } else {
            d.Call("GetAllMessages");
            ASSERT_EQ(d.Get("LastError").ToInt(), 0) << d.Get("LastErrorMessage").ToUtf8();
            for (int m = 1; m <= kAtOnce + kMore; ++m) {
                d.Put("Message_CurrentNo", Variant(m));
                std::vector<std::u16string> lines;
                for (int k = 1; k <= 16; ++k)
                    lines.push_back(d.Get("Message_Line" + std::to_string(k)).ToText());
                while (!lines.empty() && lines.back().empty()) lines.pop_back();
                if (!lines.empty()) held[m] = lines;
            }
        }
        // The set of whichever write came last, whole, and the later write beside it.
        ASSERT_EQ(held.size(), static_cast<size_t>(kAtOnce + kMore));
        const std::string last = held[1] == c.texts(1, "First") ? "First" : "Second";
        for (int n = 1; n <= kAtOnce + kMore; ++n)
            ASSERT_EQ(held[n], c.texts(n, n <= kAtOnce ? last : "More")) << c.kind << " " << n;
    }
}

// Two computers (each with its state folder) write one scale at once, computer B started
// anywhere across computer A's whole write, in four shapes (a changed update of long messages
// that goes in rounds beside B's messages of other numbers; both writing the same messages; a
// load of goods with long names and long messages in batches, as the daemon sends a file,
// beside B's goods; goods with long names on both) and at reply times of 1 and 10 ms. They take
// turns on the scale: a write that ends 0 finds everything it wrote on the scale afterwards
// (of the same numbers, the later write's texts whole), every text reads, and neither write
// runs past twice the time the two take alone, timed at the same moment on a second scale. By default B
// starts at two points of A's write at 1 ms and at one at 10 ms, with smaller writes there (some three
// minutes); with ZEMTA_TURN_SWEEP=full every 50 ms of it, at the full sizes (hours). The full
// sweep is run in shards at once, each a process of this test with its own scale and folders:
// ZEMTA_TURN_SWEEP_SHARD=k/n takes every n-th start point of each case from the k-th (1..n),
// and ZEMTA_TURN_SWEEP_DELAY=1 or 10 only the cases of that reply time.
TEST_F(TextAreaProcesses, TwoComputersOverlappingAnywhereNeverLeaveAWriteWrongWithSuccess) {
    // Computer B: a hive of its own naming another state folder.
    const fs::path hiveB = MakeSecondComputer(dir_, state_);
    ASSERT_FALSE(hiveB.empty());
    const char* sweep = std::getenv("ZEMTA_TURN_SWEEP");
    const bool full = sweep != nullptr && std::string(sweep) == "full";
    int shard = 1, shards = 1, onlyDelay = 0;
    if (const char* given = std::getenv("ZEMTA_TURN_SWEEP_SHARD"); given != nullptr && *given != 0) {
        char rest = 0;
        ASSERT_EQ(std::sscanf(given, "%d/%d%c", &shard, &shards, &rest), 2)
            << "ZEMTA_TURN_SWEEP_SHARD=" << given;
        ASSERT_TRUE(shards >= 1 && shard >= 1 && shard <= shards) << "ZEMTA_TURN_SWEEP_SHARD=" << given;
    }
    if (const char* given = std::getenv("ZEMTA_TURN_SWEEP_DELAY"); given != nullptr && *given != 0) {
        onlyDelay = std::atoi(given);
        ASSERT_TRUE(onlyDelay == 1 || onlyDelay == 10) << "ZEMTA_TURN_SWEEP_DELAY=" << given;
    }

    enum class Shape { Rounds, Same, Load, Goods };
    struct Writes {
        std::string kind;
        int first, count;
    };
    struct Case {
        const char* what;
        Shape shape;
        int delayMs;
        Writes a, b;
    };
    // At 10 ms a reply the writes are smaller unless the sweep is full: the same shapes, in a
    // time the suite can spend.
    const int n10 = full ? 300 : 40;
    const Case cases[] = {
        {"messages in rounds", Shape::Rounds, 1, {"line-messages", 1, 300}, {"line-messages", 301, 60}},
        {"the same messages", Shape::Same, 1, {"line-messages", 1, 300}, {"line-messages", 1, 300}},
        {"a batched load beside goods", Shape::Load, 1, {"load", 1, 300}, {"goods", 401, 200}},
        {"goods with long names", Shape::Goods, 1, {"goods", 1, 300}, {"goods", 301, 300}},
        {"messages in rounds", Shape::Rounds, 10, {"line-messages", 1, n10}, {"line-messages", 301, 20}},
        {"the same messages", Shape::Same, 10, {"line-messages", 1, n10}, {"line-messages", 1, n10}},
        {"a batched load beside goods", Shape::Load, 10, {"load", 1, n10}, {"goods", 401, n10 / 3}},
        {"goods with long names", Shape::Goods, 10, {"goods", 1, n10}, {"goods", 301, n10 / 3}},
    };
    const auto argsOf = [&](const fs::path& hive, const Writes& w, const std::string& mark,
                            const sim::ScaleSimulator* scale = nullptr) {
        return std::vector<std::string>{hive.string(),
                                        (scale != nullptr ? scale : scale_.get())->Address(),
                                        w.kind,
                                        std::to_string(w.first),
                                        std::to_string(w.count),
                                        mark};
    };
    const auto goodsMessages = [](const Writes& w) { return w.kind == "load" ? w.count / 10 : 0; };
    // The scale as each run finds it: the messages a changed update replaces, or empty. The
    // writer's output goes to its own file of the test's folder (the measure below prepares a
    // scale of its own at the same moment).
    const auto prepareOn = [&](sim::ScaleSimulator& scale, const Case& c, const std::string& out) {
        scale.SetReplyDelay(0);
        com::OleObject d = CreateDriver();
        d.Put("IPAddress", Variant::FromUtf8(scale.Address()));
        d.Call("ClearAllPLUAndMessages");
        ASSERT_EQ(d.Get("LastError").ToInt(), 0) << d.Get("LastErrorMessage").ToUtf8();
        if (c.shape == Shape::Rounds || c.shape == Shape::Same) {
            const Outcome before = FinishWriter(
                StartWriter(dir_ / out,
                            argsOf(dir_ / "registry.reg", {"line-messages", 1, c.a.count}, "Before", &scale)),
                dir_ / out);
            ASSERT_EQ(before.exitCode, 0) << before.output;
        }
        scale.SetReplyDelay(c.delayMs);
    };
    const auto prepare = [&](const Case& c) { prepareOn(*scale_, c, "prepare.out"); };
    // The measure of the runs: a second scale of its own serial number (its own record and lock
    // on each computer), on which A's write alone and then B's, each on the scale as the runs
    // find it, are timed at the same moment as each run, so that both see one load.
    std::unique_ptr<sim::ScaleSimulator> beside = sim::ScaleSimulator::StartUdp();
    ASSERT_NE(beside, nullptr);
    {
        sim::NetworkConfig network = beside->Network();
        network.serialNumber = "00654321";
        beside->SetNetwork(network);
    }
    struct Alone {
        long long a = -1, b = -1;
    };
    const auto aloneBeside = [&](const Case& c, Alone& alone) {
        for (const bool second : {false, true}) {
            ASSERT_NO_FATAL_FAILURE(prepareOn(*beside, c, "beside-prepare.out"));
            const auto t0 = std::chrono::steady_clock::now();
            const Outcome outcome =
                FinishWriter(StartWriter(dir_ / "alone.out",
                                         second ? argsOf(hiveB, c.b, "B", beside.get())
                                                : argsOf(dir_ / "registry.reg", c.a, "A", beside.get())),
                             dir_ / "alone.out");
            const long long took =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                    .count();
            ASSERT_EQ(outcome.exitCode, 0) << (second ? "B" : "A") << " alone: " << outcome.output;
            (second ? alone.b : alone.a) = took;
        }
    };
    using Clock = std::chrono::steady_clock;
    const auto msSince = [](Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
    };
    // What the scale holds of each write: how many of its texts are not its own.
    struct Held {
        bool read = true;
        std::string error;
        std::map<int, std::u16string> goods;
        std::map<int, std::u16string> messages;  // line 1
    };
    const auto readScale = [&] {
        Held held;
        scale_->SetReplyDelay(0);
        com::OleObject d = Connect();
        d.Call("GetAllPLU");
        if (d.Get("LastError").ToInt() != 0) {
            held.read = false;
            held.error = d.Get("LastErrorMessage").ToUtf8();
            return held;
        }
        for (int i = 1; i <= d.Get("PLUCount").ToInt(); ++i) {
            d.Put("PLU_CurrentNo", Variant(i));
            held.goods[d.Get("PLU_Number").ToInt()] = d.Get("PLU_Name").ToText();
        }
        d.Call("GetAllMessages");
        if (d.Get("LastError").ToInt() != 0) {
            held.read = false;
            held.error = d.Get("LastErrorMessage").ToUtf8();
            return held;
        }
        for (int m = 1; m <= 400; ++m) {
            d.Put("Message_CurrentNo", Variant(m));
            const std::u16string line = d.Get("Message_Line1").ToText();
            if (!line.empty()) held.messages[m] = line;
        }
        return held;
    };
    // The texts of w not on the scale as w wrote them.
    const auto missing = [&](const Held& held, const Writes& w, const std::string& mark) {
        int count = 0;
        const bool goods = w.kind == "goods" || w.kind == "load";
        for (int n = w.first; n < w.first + w.count; ++n) {
            if (goods) {
                const auto at = held.goods.find(n);
                count += at == held.goods.end() || at->second != text_area::GoodsName(n, mark);
            } else {
                const auto at = held.messages.find(n);
                count += at == held.messages.end() || at->second != text_area::LineMessage(n, mark).front();
            }
        }
        for (int m = 1; m <= goodsMessages(w); ++m) {
            const auto at = held.messages.find(m);
            count += at == held.messages.end() || at->second != text_area::LineMessage(m, mark).front();
        }
        return count;
    };

    int runs = 0, bothZero = 0, wrong = 0;
    for (const Case& c : cases) {
        if (onlyDelay != 0 && c.delayMs != onlyDelay) continue;
        SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(c.delayMs) + " ms a reply");
        // A's write alone, on the scale as the runs find it: where B starts.
        ASSERT_NO_FATAL_FAILURE(prepare(c));
        const Clock::time_point t0 = Clock::now();
        const Outcome aloneA = RunWriter(dir_, argsOf(dir_ / "registry.reg", c.a, "A"));
        const long long timeA = msSince(t0);
        ASSERT_EQ(aloneA.exitCode, 0) << aloneA.output;

        std::vector<long long> starts;
        if (full) {
            for (long long at = 0, k = 0; at <= timeA; at += 50, ++k)
                if (k % shards == shard - 1) starts.push_back(at);
        } else {
            const std::vector<double> parts = c.delayMs == 1 ? std::vector{0.3, 0.8} : std::vector{0.5};
            for (size_t k = 0; k < parts.size(); ++k)
                if (static_cast<int>(k) % shards == shard - 1)
                    starts.push_back(static_cast<long long>(parts[k] * timeA));
        }
        for (const long long start : starts) {
            SCOPED_TRACE("B starts " + std::to_string(start) + " ms after A (A alone " +
                         std::to_string(timeA) + " ms at first)");
            Alone alone;
            std::thread measure([&] { aloneBeside(c, alone); });
            prepare(c);
            if (HasFatalFailure()) {
                measure.join();
                return;
            }
            const Clock::time_point startA = Clock::now();
            const pid_t a = StartWriter(dir_ / "a.out", argsOf(dir_ / "registry.reg", c.a, "A"));
            std::this_thread::sleep_for(std::chrono::milliseconds(start));
            const Clock::time_point startB = Clock::now();
            const pid_t b = StartWriter(dir_ / "b.out", argsOf(hiveB, c.b, "B"));
            // Each is timed to its own end (the measure's writers are its own to wait for).
            long long tookA = -1, tookB = -1;
            int statusA = 0, statusB = 0;
            for (int ended = 0; ended < 2;) {
                int status = 0;
                if (tookA < 0 && waitpid(a, &status, WNOHANG) == a)
                    tookA = msSince(startA), statusA = status, ++ended;
                if (tookB < 0 && waitpid(b, &status, WNOHANG) == b)
                    tookB = msSince(startB), statusB = status, ++ended;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            measure.join();
            ASSERT_FALSE(HasFatalFailure());
            const long long bound = 2 * (alone.a + alone.b);
            const auto exitOf = [](int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; };
            const Outcome outA{exitOf(statusA), testutil::ReadFile(dir_ / "a.out")};
            const Outcome outB{exitOf(statusB), testutil::ReadFile(dir_ / "b.out")};
            ASSERT_NE(outA.exitCode, 2) << outA.output;
            ASSERT_NE(outB.exitCode, 2) << outB.output;
            EXPECT_LE(tookA, bound) << "A: " << outA.output << " (alone beside it: A " << alone.a << " ms, B "
                                    << alone.b << " ms)";
            EXPECT_LE(tookB, bound) << "B: " << outB.output << " (alone beside it: A " << alone.a << " ms, B "
                                    << alone.b << " ms)";

            const Held held = readScale();
            const bool aZero = outA.exitCode == 0, bZero = outB.exitCode == 0;
            const int missingA = missing(held, c.a, "A"), missingB = missing(held, c.b, "B");
            ++runs;
            bothZero += aZero && bZero;
            if (aZero || bZero) {
                EXPECT_TRUE(held.read) << held.error;
            }
            if (c.shape == Shape::Same) {
                // Of the same numbers the later write's texts, whole.
                const bool wrongNow =
                    (aZero || bZero) && !((aZero && missingA == 0) || (bZero && missingB == 0));
                wrong += wrongNow;
                EXPECT_FALSE(wrongNow)
                    << missingA << " of A's and " << missingB
                    << " of B's messages are not on the scale: " << outA.output << " / " << outB.output;
            } else {
                wrong += (aZero && missingA > 0) + (bZero && missingB > 0);
                EXPECT_FALSE(aZero && missingA > 0) << missingA << " of A's texts are not on the scale";
                EXPECT_FALSE(bZero && missingB > 0) << missingB << " of B's texts are not on the scale";
            }
            // Nobody holds the scale longer than ScaleLockWait here: both take their turn.
            EXPECT_TRUE(aZero && bZero) << outA.output << " / " << outB.output;
            std::printf(
                "[ run      ] %s, %d ms: B at %lld ms; A %lld ms ends %d, %d not its own; B %lld ms ends %d, "
                "%d not its own; bound %lld ms (alone beside it: A %lld ms, B %lld ms)\n",
                c.what, c.delayMs, start, tookA, outA.exitCode, missingA, tookB, outB.exitCode, missingB,
                bound, alone.a, alone.b);
            std::fflush(stdout);  // before the next writer is forked
        }
    }
    std::printf("[ sweep    ] %d runs, %d both ended 0, %d wrong with success\n", runs, bothZero, wrong);
    std::fflush(stdout);
    RecordProperty("runs", runs);
    RecordProperty("both ended 0", bothZero);
    RecordProperty("wrong with success", wrong);
}

// A program killed in the middle of a write leaves the record of the area counting the
// blocks of both the texts the scale held and those it was writing: the next write of
// the same texts finds them where they are, a later one of other texts finds room, and
// everything reads back whole.
TEST_F(TextAreaProcesses, AWriteKilledHalfWayIsFollowedByWritesThatGoWhole) {
    constexpr int kMessages = 100;  // some 400 blocks of the 1003 where chains may begin
    Write(false, "messages", 1, kMessages, "Before");
    // The next write's 100th to 110th text blocks are answered late (within the time-out),
    // so that it is surely still writing when it is killed.
    for (int n = 100; n <= 110; ++n) {
        sim::Fault late;
        late.command = 121;
        late.occurrence = n;
        late.kind = sim::FaultKind::Late;
        late.delayMs = 300;
        scale_->AddFault(late);
    }
    const pid_t pid = StartWriter(dir_ / "killed.out", WriterArgs(false, "messages", 1, kMessages, "Killed"));
    ASSERT_GT(pid, 0);
    // Killed once some of its text blocks have gone out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        size_t blocks = 0;
        for (const sim::JournalEntry& entry : scale_->Journal())
            if (!entry.request.empty() && entry.request[0] == 121) ++blocks;
        if (blocks >= 500) break;  // the first write's 400 and a hundred of this one's
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << testutil::ReadFile(dir_ / "killed.out");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << testutil::ReadFile(dir_ / "killed.out");
    scale_->ClearFaults();

    Write(true, "messages", 1, kMessages, "Killed");
    ExpectMessages(kMessages, [](int) { return "Killed"; });
    Write(false, "messages", 1, kMessages, "After");
    ExpectMessages(kMessages, [](int) { return "After"; });
}

// A loading program killed at any point of a rounds write of 300 changed messages of 300
// characters (600 of the 1003 blocks where chains may begin, old and new never fitting side
// by side) leaves its record counting the blocks it had begun to fill beside the old texts,
// so that it shows no free block, and chains no record points at on the scale. The scale's
// own records still leave room: the next changed write, of one message and then of all 300
// (or of all 300 at once), goes and reads back whole, in at most twice the exchanges and twice
// the time of a changed write of all 300 on a scale nobody killed a write on. That clean write
// runs at the same moment on a second scale, so both are timed under one load.
TEST_F(TextAreaProcesses, AWriteKilledAtAnyPointLeavesTheNextChangedWriteRoom) {
    constexpr int kMessages = 300;
    struct Point {
        const char* what;
        int command;  // the request the writer is killed at
        // Its n-th of this write: the stamp block's reads and the write's own stamp count
        // among 122 and 121 (the stamp read, the write's stamp, its read-back, then the
        // blocks to be taken).
        int occurrence;
        bool oneFirst;  // a changed write of message 1 alone goes before the write of all 300
    };
    // Round 1 takes the 403 blocks the old texts leave free: 201 chains of two blocks, after
    // the write's stamp (121's first).
    constexpr int kRoundOneChainsEnd = 1 + 2 * 201;
    const Point points[] = {
        {"after the first block reads", 122, 3, true},
        {"after hundreds of block reads", 122, 300, true},
        {"at the 500th block read", 122, 500, false},
        {"at the 500th block read, one message first", 122, 500, true},
        {"after the first chain block", 121, 2, true},
        {"after hundreds of chain blocks", 121, 350, true},
        {"at the end of round 1's chains", 121, kRoundOneChainsEnd, false},
        {"at the end of round 1's chains, one message first", 121, kRoundOneChainsEnd, true},
        {"after the first message record", 115, 1, true},
        {"after many message records", 115, 150, false},
        {"in the second round's records", 115, 260, true},
    };
    // The measure: a second scale of its own serial number (its own record and lock), on
    // which a clean changed write of all 300 runs beside each timed write.
    std::unique_ptr<sim::ScaleSimulator> beside = sim::ScaleSimulator::StartUdp();
    ASSERT_NE(beside, nullptr);
    {
        sim::NetworkConfig network = beside->Network();
        network.serialNumber = "00654321";
        beside->SetNetwork(network);
    }
    const auto prepare = [&](sim::ScaleSimulator& scale) {
        scale.SetReplyDelay(0);
        com::OleObject d = CreateDriver();
        d.Put("IPAddress", Variant::FromUtf8(scale.Address()));
        d.Call("ClearAllPLUAndMessages");
        ASSERT_EQ(d.Get("LastError").ToInt(), 0) << d.Get("LastErrorMessage").ToUtf8();
        const Outcome before = RunWriter(dir_, {(dir_ / "registry.reg").string(), scale.Address(),
                                                "line-messages", "1", std::to_string(kMessages), "Before"});
        ASSERT_EQ(before.exitCode, 0) << before.output;
    };
    // How long a write took, and its exchanges as the scale's journal counts them.
    struct Timed {
        long long ms = -1;
        size_t exchanges = 0;
    };
    // The write of messages 1..count on this scale, with the clean write of all 300 on the
    // second one started at the same moment. The writes timed wait a millisecond for each
    // answer, as a scale on a network does at least: their time is then their exchanges'.
    // A writer still going after five minutes is killed, and the row fails.
    const auto writeBeside = [&](const std::string& mark, int count) {
        std::pair<Timed, Timed> timed;
        prepare(*beside);
        if (testing::Test::HasFatalFailure()) return timed;
        for (sim::ScaleSimulator* scale : {scale_.get(), beside.get()}) {
            scale->SetReplyDelay(1);
            scale->ClearJournal();
        }
        const auto start = std::chrono::steady_clock::now();
        struct Running {
            pid_t pid;
            fs::path out;
            Timed* timed;
            sim::ScaleSimulator* scale;
            std::string mark;
        };
        std::vector<Running> running = {
            {StartWriter(dir_ / "next.out", WriterArgs(false, "line-messages", 1, count, mark)),
             dir_ / "next.out", &timed.first, scale_.get(), mark},
            {StartWriter(dir_ / "clean.out", {(dir_ / "registry.reg").string(), beside->Address(),
                                              "line-messages", "1", std::to_string(kMessages), "Clean"}),
             dir_ / "clean.out", &timed.second, beside.get(), "Clean"},
        };
        while (!running.empty()) {
            for (auto r = running.begin(); r != running.end();) {
                int status = 0;
                if (waitpid(r->pid, &status, WNOHANG) != r->pid) {
                    ++r;
                    continue;
                }
                r->timed->ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count();
                r->timed->exchanges = r->scale->Journal().size();
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                    << r->mark << ": " << testutil::ReadFile(r->out);
                r = running.erase(r);
            }
            if (std::chrono::steady_clock::now() - start > std::chrono::minutes(5)) {
                for (const Running& r : running) {
                    kill(r.pid, SIGKILL);
                    waitpid(r.pid, nullptr, 0);
                    ADD_FAILURE() << "the write " << r.mark
                                  << " had not ended after five minutes: " << testutil::ReadFile(r.out);
                }
                running.clear();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        for (sim::ScaleSimulator* scale : {scale_.get(), beside.get()}) scale->SetReplyDelay(0);
        return timed;
    };
    // A timed write against the clean one beside it: twice its exchanges and twice its time at
    // most. The exchanges show the work (reading what a killed write left costs some); the time
    // shows waits (a lease or a settle waited out).
    const auto expectWithinClean = [&](const std::string& what, const std::pair<Timed, Timed>& timed) {
        const auto& [next, clean] = timed;
        std::printf("[ figures  ] %s: %lld ms, %zu exchanges; clean beside it %lld ms, %zu exchanges\n",
                    what.c_str(), next.ms, next.exchanges, clean.ms, clean.exchanges);
        std::fflush(stdout);  // before a writer is forked, or the child writes it again
        RecordProperty(what + ": ms / clean ms", std::to_string(next.ms) + " / " + std::to_string(clean.ms));
        RecordProperty(what + ": exchanges / clean exchanges",
                       std::to_string(next.exchanges) + " / " + std::to_string(clean.exchanges));
        ASSERT_GT(next.ms, 0);
        ASSERT_GT(clean.ms, 0);
        EXPECT_LE(next.exchanges, 2 * clean.exchanges) << what;
        EXPECT_LE(next.ms, 2 * clean.ms) << what;
    };
    const auto clearScale = [&] {
        com::OleObject d = Connect();
        d.Call("ClearAllPLUAndMessages");
        ASSERT_EQ(d.Get("LastError").ToInt(), 0) << d.Get("LastErrorMessage").ToUtf8();
    };

    for (const Point& point : points) {
        SCOPED_TRACE(point.what);
        scale_->SetReplyDelay(0);
        ASSERT_NO_FATAL_FAILURE(clearScale());
        ASSERT_NO_FATAL_FAILURE(Write(false, "line-messages", 1, kMessages, "Before"));
        // The writer's request is answered late enough to be killed while it waits for it.
        sim::Fault late;
        late.command = point.command;
        late.occurrence = point.occurrence;
        late.kind = sim::FaultKind::Late;
        late.delayMs = 2000;
        scale_->AddFault(late);
        scale_->ClearJournal();
        const pid_t pid =
            StartWriter(dir_ / "killed.out", WriterArgs(false, "line-messages", 1, kMessages, "Killed"));
        ASSERT_GT(pid, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        for (;;) {
            int seen = 0;
            for (const sim::JournalEntry& entry : scale_->Journal())
                if (!entry.request.empty() && entry.request[0] == point.command) ++seen;
            if (seen >= point.occurrence) break;
            if (std::chrono::steady_clock::now() > deadline || waitpid(pid, nullptr, WNOHANG) == pid) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                FAIL() << "the writer never reached the point: " << testutil::ReadFile(dir_ / "killed.out");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << testutil::ReadFile(dir_ / "killed.out");
        scale_->ClearFaults();

        // Killed part-way, every message holds its old text or the killed write's, whole.
        {
            com::OleObject d = Connect();
            d.Call("GetAllMessages");
            ASSERT_EQ(d.Get("LastError").ToInt(), 0) << d.Get("LastErrorMessage").ToUtf8();
            for (int m = 1; m <= kMessages; ++m) {
                d.Put("Message_CurrentNo", Variant(m));
                std::vector<std::u16string> lines;
                for (int k = 1; k <= 16; ++k)
                    lines.push_back(d.Get("Message_Line" + std::to_string(k)).ToText());
                while (!lines.empty() && lines.back().empty()) lines.pop_back();
                ASSERT_TRUE(lines == text_area::LineMessage(m, "Before") ||
                            lines == text_area::LineMessage(m, "Killed"))
                    << "message " << m;
            }
        }
        if (point.oneFirst) {
            ASSERT_NO_FATAL_FAILURE(
                expectWithinClean(std::string(point.what) + ": one", writeBeside("One", 1)));
            com::OleObject d = Connect();
            d.Call("GetAllMessages");
            ASSERT_EQ(d.Get("LastError").ToInt(), 0) << d.Get("LastErrorMessage").ToUtf8();
            d.Put("Message_CurrentNo", Variant(1));
            ASSERT_EQ(d.Get("Message_Line1").ToText(), text_area::LineMessage(1, "One").front());
        }
        ASSERT_NO_FATAL_FAILURE(expectWithinClean(std::string(point.what) + ": next write of 300",
                                                  writeBeside("After", kMessages)));
        ExpectMessages(
            kMessages, [](int) { return "After"; }, text_area::LineMessage);
        // The clean write beside it went whole too.
        com::OleObject d = CreateDriver();
        d.Put("IPAddress", Variant::FromUtf8(beside->Address()));
        d.Call("GetAllMessages");
        ASSERT_EQ(d.Get("LastError").ToInt(), 0) << d.Get("LastErrorMessage").ToUtf8();
        d.Put("Message_CurrentNo", Variant(kMessages));
        ASSERT_EQ(d.Get("Message_Line1").ToText(), text_area::LineMessage(kMessages, "Clean").front());
    }
}

// A record's name taken by what no record can be (a folder, a symbolic link that loops, a
// file the driver's user may not open) is set aside where the folder allows, and the write
// goes whole; where the folder keeps it, the write sends nothing, and its code's text names
// the file and why. The writer runs as nobody when the test runs as root, as a second user
// of the daemon's group would.
TEST_F(TextAreaProcesses, ARecordThatCannotBeOpenedIsSetAsideOrNamedInTheCode) {
    const fs::path record = state_ / scale_->Network().serialNumber;
    struct Case {
        const char* what;
        std::function<void()> make;
        bool folderKeepsIt = false;
    };
    const auto unreadable = [&] {
        fs::remove_all(record);
        std::ofstream(record) << "text-blocks 1\n";
        fs::permissions(record, geteuid() == 0 ? fs::perms(0600) : fs::perms::none);
    };
    const Case cases[] = {
        {"a folder",
         [&] {
             fs::remove_all(record);
             fs::create_directory(record);
             std::ofstream(record / "left") << "x";
         }},
        {"a symbolic link that loops",
         [&] {
             fs::remove_all(record);
             fs::create_symlink(record.filename(), record);
         }},
        {"a file the user may not open", unreadable},
        {"a file the user may not open, in a folder the user may not change", unreadable, true},
    };
    int turn = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string mark = "Turn" + std::to_string(++turn);
        // A write that goes first: the scale holds long names, and the record and the lock's
        // file are there as a loading program leaves them.
        {
            com::OleObject d = Connect();
            d.Call("ClearAllPLUAndMessages");
            ASSERT_EQ(d.Get("LastError").ToInt(), 0) << d.Get("LastErrorMessage").ToUtf8();
        }
        fs::remove_all(record.string() + ".damaged");
        ASSERT_NO_FATAL_FAILURE(Write(true, "goods", 1, 20, "Before"));
        c.make();
        if (c.folderKeepsIt) fs::permissions(state_, fs::perms(02550));
        scale_->ClearJournal();
        const Outcome outcome = RunWriter(dir_, WriterArgs(true, "goods", 11, 20, mark));
        fs::permissions(state_, fs::perms(02770));
        if (c.folderKeepsIt) {
            EXPECT_EQ(outcome.exitCode, 1) << outcome.output;
            EXPECT_NE(outcome.output.find("39 Record data to file error: " + record.string() +
                                          " cannot be opened by this user: Permission denied, and the "
                                          "folder does not let it be set aside (Permission denied)"),
                      std::string::npos)
                << outcome.output;
            for (const sim::JournalEntry& entry : scale_->Journal()) {
                ASSERT_FALSE(entry.request.empty());
                // The turn's mark (block 0xFFFE) apart: taken before the record is read.
                EXPECT_FALSE(entry.request[0] == 121 && (entry.request[1] | entry.request[2] << 8) != 0xFFFE)
                    << "no name block may be written";
            }
        } else {
            ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
            // What stood there is beside it, and the record is a record again.
            struct stat aside {};
            EXPECT_EQ(lstat((record.string() + ".damaged").c_str(), &aside), 0);
            EXPECT_EQ(testutil::ReadFile(record).rfind("text-blocks 1\n", 0), 0u);
        }
        // Every name reads back whole: the first write's, and the second's where it went.
        com::OleObject d = Connect();
        d.Call("GetAllPLU");
        ASSERT_EQ(d.Get("LastError").ToInt(), 0) << d.Get("LastErrorMessage").ToUtf8();
        ASSERT_EQ(d.Get("PLUCount").ToInt(), c.folderKeepsIt ? 20 : 30);
        for (int i = 1; i <= d.Get("PLUCount").ToInt(); ++i) {
            d.Put("PLU_CurrentNo", Variant(i));
            const int n = d.Get("PLU_Number").ToInt();
            ASSERT_EQ(d.Get("PLU_Name").ToText(),
                      text_area::GoodsName(n, n <= 10 || c.folderKeepsIt ? "Before" : mark))
                << "goods " << n;
        }
        fs::remove_all(record.string() + ".damaged");
        fs::remove_all(record);
    }
}

// Where the record cannot be kept (a folder in its place that cannot be set aside), a write
// that needs blocks sends nothing that could lie over another's texts and says why; one
// that needs none goes on as before.
TEST_F(TextAreaProcesses, AWriteWhoseBlocksCannotBeRecordedFailsWithoutSendingThem) {
    const fs::path blocked = dir_ / "blocked";
    testutil::BlockTextAreaRecord(blocked, scale_->Network().serialNumber);
    SetSettingText(kStateFolderValue, blocked.string());
    SetSetting("EnableLogFile", 1);
    com::OleObject d = Connect();
    auto load = [&](const std::u16string& name) {
        scale_->ClearJournal();
        d.Call("InitBufferPLU");
        for (int n = 1; n <= 8; ++n) {
            d.Call("AddPLUToBuffer");
            d.Put("PLU_Number", Variant(n));
            d.Put("PLU_Name", Variant(name));
        }
        d.Call("SetAllPLU");
    };
    load(text_area::GoodsName(3, "Long"));
    EXPECT_EQ(d.Get("LastError").ToInt(), 439 - 400);
    // The code's text says which folder and why.
    EXPECT_EQ(d.Get("LastErrorMessage").ToUtf8(),
              "Record data to file error: " + (blocked / scale_->Network().serialNumber).string() +
                  " is a folder, and the folder does not let it be set aside (Directory not empty)");
    EXPECT_FALSE(d.Get("LastCmdOk").ToBool());
    for (const sim::JournalEntry& entry : scale_->Journal()) {
        ASSERT_FALSE(entry.request.empty());
        // The turn's mark (block 0xFFFE) apart: taken before the record is read.
        EXPECT_FALSE(entry.request[0] == 121 && (entry.request[1] | entry.request[2] << 8) != 0xFFFE)
            << "no name block may be written";
    }
    EXPECT_LE(scale_->Memory().TextBlocks().size(), 1u);  // the turn's mark, written free
    EXPECT_EQ(scale_->Memory().TextBlocks().count(0xFFFE), scale_->Memory().TextBlocks().size());
    const std::string log = testutil::ReadFile(dir_ / ("ZemtaDriver." + scale_->Address() + ".log"));
    EXPECT_NE(log.find("UDPModule: The record of the extended-text blocks in use on the scale " +
                       scale_->Network().serialNumber + " cannot be kept in " + blocked.string() + " ("),
              std::string::npos)
        << log;

    load(u"Short name");
    EXPECT_EQ(d.Get("LastError").ToInt(), 0) << d.Get("LastErrorMessage").ToUtf8();
}

}  // namespace
