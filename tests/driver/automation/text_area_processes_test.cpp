// Driver users in separate processes share each scale's extended-text record through
// the driver's state folder, also one that may only read the registry hive, as the
// loading daemon does: long goods names and long messages written in turns by two
// programs all read back whole.

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/driver_state_folder.h"
#include "sim/scale_simulator.h"
#include "tests/driver/automation/text_area_texts.h"
#include "tests/support/driver_fixture.h"

using com::Variant;
namespace fs = std::filesystem;

namespace {

// Together some 870 blocks: all of it fits the area (blocks 3000 to 4002) of the scale.
constexpr int kGoodsBatch = 100;
constexpr int kMessageBatch = 25;
constexpr int kTurns = 4;

struct Outcome {
    int exitCode = -1;
    std::string output;
};

// Runs the writer and waits for it; its output goes to a file of the test's folder.
Outcome RunWriter(const fs::path& dir, const std::vector<std::string>& args) {
    const fs::path out = dir / "writer.out";
    const pid_t pid = fork();
    if (pid == 0) {
        if (!freopen(out.c_str(), "w", stdout) || dup2(fileno(stdout), 2) < 0) _exit(126);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(TEXT_AREA_WRITER));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(TEXT_AREA_WRITER, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, testutil::ReadFile(out)};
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
    void Write(bool second, const std::string& kind, int first, int count, const std::string& mark) {
        std::vector<std::string> args = {second ? readOnlyHive_.string() : (dir_ / "registry.reg").string(),
                                         scale_->Address(),
                                         kind,
                                         std::to_string(first),
                                         std::to_string(count),
                                         mark};
        if (second) args.push_back("--unprivileged");
        const Outcome outcome = RunWriter(dir_, args);
        ASSERT_EQ(outcome.exitCode, 0) << kind << " " << first << ": " << outcome.output;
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
    EXPECT_GT(std::stoi(testutil::ReadFile(record)), 0);
    EXPECT_EQ(testutil::ReadFile(readOnlyHive_), hiveBefore_);
    EXPECT_FALSE(fs::exists(dir_ / "text-areas"));
    EXPECT_FALSE(fs::exists(dir_ / "closed" / "text-areas"));
}

// Where the record cannot be kept, a write that needs blocks sends nothing that could
// lie over another's texts and says why; one that needs none goes on as before.
TEST_F(TextAreaProcesses, AWriteWhoseBlocksCannotBeRecordedFailsWithoutSendingThem) {
    SetSettingText(kStateFolderValue, "/proc/zemta-no-such-folder/text-areas");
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
    EXPECT_EQ(d.Get("LastErrorMessage").ToUtf8(), "Record data to file error");
    EXPECT_FALSE(d.Get("LastCmdOk").ToBool());
    for (const sim::JournalEntry& entry : scale_->Journal()) {
        ASSERT_FALSE(entry.request.empty());
        EXPECT_NE(entry.request[0], 121) << "no name block may be written";
    }
    EXPECT_TRUE(scale_->Memory().TextBlocks().empty());
    const std::string log = testutil::ReadFile(dir_ / ("ZemtaDriver." + scale_->Address() + ".log"));
    EXPECT_NE(log.find("UDPModule: The record of the extended-text blocks in use on the scale " +
                       scale_->Network().serialNumber +
                       " cannot be kept in /proc/zemta-no-such-folder/text-areas (cannot create the folder"),
              std::string::npos)
        << log;

    load(u"Short name");
    EXPECT_EQ(d.Get("LastError").ToInt(), 0) << d.Get("LastErrorMessage").ToUtf8();
}

}  // namespace
