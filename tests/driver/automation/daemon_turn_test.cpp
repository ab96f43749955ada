// The loading daemon's load of one file (a clear, goods in batches of 100, messages in batches
// of 100, each its own driver call) is one turn on the scale between computers: another
// computer that tries to write between two of its batches waits for the whole load (or ends
// 449 naming the daemon), and the load takes the turn once, renews it by the clock and writes
// it free once. The daemon's job runs in this process, as its worker runs it; the other
// computer is a driver user of its own process with a state folder of its own.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/driver_state_folder.h"
#include "driver/engine/command_codes.h"
#include "driver/engine/scale_turn.h"
#include "platform/text/text.h"
#include "service/jobs/job_data.h"
#include "service/jobs/job_kinds.h"
#include "sim/scale_simulator.h"
#include "tests/driver/automation/text_area_texts.h"
#include "tests/driver/automation/text_area_writer_run.h"
#include "tests/support/driver_fixture.h"
#include "tests/support/goods_job_layout.h"

using com::Variant;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kGoods = 500, kMessages = 150;

bool TurnBlock(const std::vector<uint8_t>& request) {
    return request.size() >= 3 && (request[1] | request[2] << 8) == scale_turn::kTurnBlock;
}

// A mark written on the scale, where the journal shows it.
struct MarkWritten {
    size_t at;  // its entry in the journal
    scale_turn::Mark mark;
};

std::vector<MarkWritten> MarksWritten(const std::vector<sim::JournalEntry>& journal) {
    std::vector<MarkWritten> marks;
    for (size_t k = 0; k < journal.size(); ++k) {
        const std::vector<uint8_t>& request = journal[k].request;
        if (request.size() >= kPayloadAt + 256 && request[0] == 121 && TurnBlock(request))
            marks.push_back({k, scale_turn::Decode(request.data() + kPayloadAt, 256)});
    }
    return marks;
}

// The daemon's goods name and message text of a line: long ones, as a shop's are.
std::string Name(int n) {
    return "Daemon " + std::to_string(n) + " " + std::string(90, static_cast<char>('a' + n % 26));
}
std::string MessageText(int n) {
    return "Daemon text " + std::to_string(n) + " " + std::string(280, static_cast<char>('A' + n % 26));
}

class DaemonTurn : public DriverWithScaleFixture {
  protected:
    void SetUp() override {
        DriverFixture::SetUp();
        fs::permissions(dir_, fs::perms(0755));
        RegisterDriver();
        state_ = dir_ / "state";
        fs::create_directory(state_);
        fs::permissions(state_, fs::perms(02770));
        SetSettingText(kStateFolderValue, state_.string());
        // Computer B: a hive of its own naming another state folder.
        hiveB_ = MakeSecondComputer(dir_, state_);
        ASSERT_FALSE(hiveB_.empty());
        StartScale();
    }

    // The daemon's goods job of the file: goods 1..goods with long names, the first
    // `messages` of them with a long message each.
    bool RunDaemonJob(int goods, int messages, const std::function<void(const std::string&)>& logged) {
        std::string file;
        for (int n = 1; n <= goods; ++n) {
            file += std::to_string(n) + ";" + Name(n) + ";" + std::to_string(n) + ".25";
            if (n <= messages) file += ";" + MessageText(n);
            file += "\r\n";
        }
        const std::string path = (dir_ / "job.dat").string();
        std::ofstream(path, std::ios::binary) << file;
        com::OleObject d = Connect();
        TJobContext job;
        job.Driver = &d;
        job.CommandNo = commandNo_;
        job.DataFileName = path;
        testutil::SemicolonGoodsLayout(job.Settings, true);
        job.Log = [&](int, const std::string& line) {
            jobLog_ += line + "\n";
            if (logged) logged(line);
        };
        job.SetScaleState = [](int) {};
        return LoadCommandData(job) && SendCommandData(job);
    }

    // Goods number -> name, and message number -> first line, as a driver of its own reads them.
    std::map<int, std::string> Goods() {
        com::OleObject d = Connect();
        d.Call("GetAllPLU");
        EXPECT_EQ(d.Get("LastError").ToInt(), 0) << d.Get("LastErrorMessage").ToUtf8();
        std::map<int, std::string> goods;
        for (int i = 1; i <= d.Get("PLUCount").ToInt(); ++i) {
            d.Put("PLU_CurrentNo", Variant(i));
            goods[d.Get("PLU_Number").ToInt()] = d.Get("PLU_Name").ToUtf8();
        }
        return goods;
    }
    std::map<int, std::string> Messages(int count) {
        com::OleObject d = Connect();
        d.Call("GetAllMessages");
        EXPECT_EQ(d.Get("LastError").ToInt(), 0) << d.Get("LastErrorMessage").ToUtf8();
        std::map<int, std::string> messages;
        for (int m = 1; m <= count; ++m) {
            d.Put("Message_CurrentNo", Variant(m));
            const std::string line = d.Get("Message_Line1").ToUtf8();
            if (!line.empty()) messages[m] = line;
        }
        return messages;
    }

    fs::path state_, hiveB_;
    std::string jobLog_;
    int commandNo_ = 1;  // a full load
};

// Computer B starts its write of 200 goods with long names at a point between two calls of the
// daemon's load (the load stands still there until B has looked at the turn mark and had time
// to take it): B's mark never lands between the daemon's first mark and its mark written free,
// nor any of B's writes; B ends 0 after the load or 449 naming the daemon's process; and the
// scale reads back whole, the daemon's goods and messages and B's goods.
TEST_F(DaemonTurn, AnotherComputerNeverWritesBetweenTheBatchesOfOneFile) {
    const std::string points[] = {
        "> Send PLUs (0/",     // after the clear, before the first goods batch
        "> Send PLUs (2/",     // between goods batches
        "> Send Messages (%",  // before the last batch, of messages
    };
    const std::string daemonProcess = "process " + std::to_string(getpid());
    for (const std::string& point : points) {
        SCOPED_TRACE(point);
        jobLog_.clear();
        scale_->ClearJournal();
        pid_t b = -1;
        std::string bFrom;
        const fs::path out = dir_ / "b.out";
        const bool sent = RunDaemonJob(kGoods, kMessages, [&](const std::string& line) {
            if (b >= 0 || line.find(point) == std::string::npos) return;
            const size_t before = scale_->Journal().size();
            b = StartWriter(out, {hiveB_.string(), scale_->Address(), "goods", "1001", "200", "B"});
            // The daemon stands still until B has read the turn mark, and 600 ms more (B's
            // reach and settle), or until B wrote a mark of its own.
            const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
            Clock::time_point sawRead{};
            while (Clock::now() < deadline) {
                const std::vector<sim::JournalEntry> journal = scale_->Journal();
                bool read = false, wrote = false;
                for (size_t k = before; k < journal.size(); ++k) {
                    if (bFrom.empty()) bFrom = journal[k].from;
                    read |= journal[k].request.size() >= 3 && journal[k].request[0] == 122 &&
                            TurnBlock(journal[k].request);
                    wrote |= journal[k].request.size() >= 3 && journal[k].request[0] == 121 &&
                             TurnBlock(journal[k].request);
                }
                if (wrote) break;
                if (read && sawRead == Clock::time_point{}) sawRead = Clock::now();
                if (sawRead != Clock::time_point{} && Clock::now() - sawRead > std::chrono::milliseconds(600))
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        ASSERT_GE(b, 0) << "the load never came to the point:\n" << jobLog_;
        const Outcome outcomeB = FinishWriter(b, out);
        EXPECT_TRUE(sent) << jobLog_;
        ASSERT_NE(outcomeB.exitCode, 2) << outcomeB.output;
        const bool bWrote = outcomeB.exitCode == 0;
        if (!bWrote) {
            EXPECT_EQ(outcomeB.output.rfind("49 ", 0), 0u) << outcomeB.output;
            EXPECT_NE(outcomeB.output.find(daemonProcess), std::string::npos) << outcomeB.output;
        }

        // The turn's marks in the order the scale took them: the daemon's from its first to its
        // mark written free, B's only after.
        const std::vector<sim::JournalEntry> journal = scale_->Journal();
        const std::vector<MarkWritten> marks = MarksWritten(journal);
        size_t daemonFirst = journal.size(), daemonFree = 0, bFirstWrite = journal.size();
        for (const MarkWritten& m : marks) {
            if (m.mark.program.find(daemonProcess) == std::string::npos) continue;
            daemonFirst = std::min(daemonFirst, m.at);
            if (m.mark.state == scale_turn::Mark::State::Free) daemonFree = std::max(daemonFree, m.at);
        }
        ASSERT_LT(daemonFirst, daemonFree);
        for (const MarkWritten& m : marks) {
            if (m.mark.program.find(daemonProcess) != std::string::npos) continue;
            EXPECT_FALSE(m.at > daemonFirst && m.at < daemonFree)
                << "computer B laid its mark (" << m.mark.Holder() << ") inside the daemon's load";
        }
        // Every write of B (goods records, name blocks, its mark) after the daemon's load.
        for (size_t k = 0; k < journal.size(); ++k) {
            const std::vector<uint8_t>& request = journal[k].request;
            if (journal[k].from != bFrom || request.empty()) continue;
            if (request[0] == 11 || request[0] == 123 || request[0] == 121)
                bFirstWrite = std::min(bFirstWrite, k);
        }
        if (bWrote) {
            EXPECT_GT(bFirstWrite, daemonFree) << outcomeB.output;
        } else {
            EXPECT_EQ(bFirstWrite, journal.size());
        }

        // The scale whole: the daemon's goods and messages, and B's goods where it ended 0.
        const std::map<int, std::string> goods = Goods();
        ASSERT_EQ(goods.size(), static_cast<size_t>(kGoods + (bWrote ? 200 : 0)));
        for (int n = 1; n <= kGoods; ++n) ASSERT_EQ(goods.at(n), Name(n)) << "goods " << n;
        if (bWrote) {
            for (int n = 1001; n <= 1200; ++n)
                ASSERT_EQ(goods.at(n), text::Utf16ToUtf8(text_area::GoodsName(n, "B"))) << "goods " << n;
        }
        const std::map<int, std::string> messages = Messages(kMessages + 10);
        ASSERT_EQ(messages.size(), static_cast<size_t>(kMessages));
        for (int m = 1; m <= kMessages; ++m) ASSERT_EQ(messages.at(m), MessageText(m)) << "message " << m;
    }
}

// A load of 1,000 goods with long names and 300 long messages (ten goods batches, three of
// messages), a full one (after a clear) or an update (after a read of the scale's goods),
// takes the turn once: one token, one mark written free (its last), the mark laid again after
// the clear's erase of the text area (the last of its erases), and renewals no more often than
// a quarter of the lease over the time the load took. An update takes it before it reads the
// goods its writes are planned on.
TEST_F(DaemonTurn, ALoadOfOneFileTakesTheTurnOnce) {
    struct Case {
        const char* what;
        int commandNo;
        size_t erases;
    };
    for (const Case& c : {Case{"a full load", 1, 1}, Case{"an update", 2, 0}}) {
        SCOPED_TRACE(c.what);
        commandNo_ = c.commandNo;
        scale_->SetReplyDelay(1);
        scale_->ClearJournal();
        const Clock::time_point start = Clock::now();
        ASSERT_TRUE(RunDaemonJob(1000, 300, {})) << jobLog_;
        const long long tookMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        const std::vector<sim::JournalEntry> journal = scale_->Journal();
        const std::vector<MarkWritten> marks = MarksWritten(journal);
        std::set<uint64_t> tokens;
        size_t free = 0, held = 0, turnReads = 0, goodsReadAt = journal.size();
        for (const MarkWritten& m : marks) {
            tokens.insert(m.mark.token);
            free += m.mark.state == scale_turn::Mark::State::Free;
            held += m.mark.state == scale_turn::Mark::State::Held;
        }
        for (size_t k = 0; k < journal.size(); ++k) {
            const std::vector<uint8_t>& request = journal[k].request;
            turnReads += request.size() >= 3 && request[0] == 122 && TurnBlock(request);
            if (request.size() >= 3 && request[0] == kPageCommand &&
                (request[1] | request[2] << 8) == kGoodsReadPreparation)
                goodsReadAt = std::min(goodsReadAt, k);
        }
        RecordProperty(std::string(c.what) + ": ms", static_cast<int>(tookMs));
        RecordProperty(std::string(c.what) + ": turn marks written", static_cast<int>(marks.size()));
        RecordProperty(std::string(c.what) + ": turn mark reads", static_cast<int>(turnReads));
        ASSERT_FALSE(marks.empty());
        EXPECT_EQ(tokens.size(), 1u);
        EXPECT_EQ(free, 1u);
        EXPECT_EQ(marks.back().mark.state, scale_turn::Mark::State::Free);
        ASSERT_GE(held, 1 + c.erases);
        const size_t renewals = held - 1 - c.erases;  // the taking, and the marks laid after erases
        EXPECT_LE(renewals, static_cast<size_t>(tookMs / scale_turn::kTurnRenewMs + 1)) << tookMs << " ms";
        // Reads: the taking's two, the erases' read-backs, one per renewal, the release's.
        EXPECT_EQ(turnReads, 2 + c.erases + renewals + 1);
        if (c.commandNo == 2) {
            ASSERT_LT(goodsReadAt, journal.size());
            EXPECT_LT(marks.front().at, goodsReadAt);
        }
        // Goods and messages whole.
        const std::map<int, std::string> goods = Goods();
        ASSERT_EQ(goods.size(), 1000u);
        for (int n = 1; n <= 1000; n += 37) EXPECT_EQ(goods.at(n), Name(n));
        const std::map<int, std::string> messages = Messages(300);
        ASSERT_EQ(messages.size(), 300u);
        for (int m = 1; m <= 300; m += 13) EXPECT_EQ(messages.at(m), MessageText(m));
    }
}

}  // namespace
