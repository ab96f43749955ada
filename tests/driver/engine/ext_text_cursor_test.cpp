// The next free extended-text block of a scale, shared through the registry hive by
// every driver object and every program on the machine.

#include "driver/engine/ext_text_cursor.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "tests/support/scratch_folder.h"

namespace {

constexpr int kAreaStart = 3000;

class ExtTextCursorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = testutil::MakeScratchFolder("zemta-ext-text");
        setenv("ZEMTA_REGISTRY", (dir_ / "registry.reg").c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    static int Stored(const std::string& serial) {
        registry::TRegistry reg;
        if (!reg.OpenKeyReadOnly(ExtTextCursor::RegistryKey() + "\\" + serial) || !reg.ValueExists("NextBlock"))
            return -1;
        return reg.ReadInteger("NextBlock");
    }

    std::filesystem::path dir_;
    std::vector<std::string> log_;
    ExtTextCursor::LogFn Log() {
        return [this](const std::string& line, int level) { log_.push_back(std::to_string(level) + " " + line); };
    }
};

// Writers in separate processes, all at once: no block is handed out twice and none is
// lost, because reading, planning and storing the count is one step under the lock.
TEST_F(ExtTextCursorTest, ProcessesReservingAtOnceNeverShareABlock) {
    constexpr int kProcesses = 4, kReservations = 25, kBlocks = 2;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ExtTextCursor cursor(nullptr);
            std::ofstream out(dir_ / ("firsts." + std::to_string(p)));
            for (int r = 0; r < kReservations; ++r)
                out << cursor.Reserve("00123456", kAreaStart, [](int) { return kBlocks; }) << "\n";
            out.close();
            _exit(out ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::vector<int> firsts;
    for (int p = 0; p < kProcesses; ++p) {
        std::ifstream in(dir_ / ("firsts." + std::to_string(p)));
        for (int block; in >> block;) firsts.push_back(block);
    }
    ASSERT_EQ(firsts.size(), static_cast<size_t>(kProcesses * kReservations));
    std::sort(firsts.begin(), firsts.end());
    for (size_t i = 0; i < firsts.size(); ++i) EXPECT_EQ(firsts[i], kAreaStart + static_cast<int>(i) * kBlocks);
    EXPECT_EQ(Stored("00123456"), kAreaStart + kProcesses * kReservations * kBlocks);
}

TEST_F(ExtTextCursorTest, EachScaleHasItsOwnCountAndARestartBeginsTheAreaAgain) {
    ExtTextCursor first(Log()), second(Log());
    EXPECT_EQ(first.Reserve("00000001", kAreaStart, [](int) { return 5; }), kAreaStart);
    EXPECT_EQ(second.Reserve("00000001", kAreaStart, [](int) { return 1; }), kAreaStart + 5);
    EXPECT_EQ(second.Reserve("00000002", 2000, [](int) { return 1; }), 2000);
    // What the plan is told is what it gets; a plan that takes nothing moves nothing.
    int told = 0;
    EXPECT_EQ(first.Reserve("00000001", kAreaStart, [&](int free) { return told = free, 0; }), kAreaStart + 6);
    EXPECT_EQ(told, kAreaStart + 6);
    EXPECT_EQ(Stored("00000001"), kAreaStart + 6);

    // Another object erased the scale: this one starts at the area's beginning too.
    second.Restart("00000001");
    EXPECT_EQ(Stored("00000001"), 0);
    EXPECT_EQ(first.Reserve("00000001", kAreaStart, [](int) { return 2; }), kAreaStart);
    EXPECT_EQ(Stored("00000002"), 2001);
    EXPECT_TRUE(log_.empty());
}

TEST_F(ExtTextCursorTest, WithoutTheHiveTheObjectCountsAloneAndSaysSoOnce) {
    setenv("ZEMTA_REGISTRY", "/proc/zemta-no-such-folder/registry.reg", 1);
    ExtTextCursor cursor(Log());
    EXPECT_EQ(cursor.Reserve("00000001", kAreaStart, [](int) { return 3; }), kAreaStart);
    EXPECT_EQ(cursor.Reserve("00000001", kAreaStart, [](int) { return 3; }), kAreaStart + 3);
    EXPECT_EQ(cursor.Reserve("00000002", kAreaStart, [](int) { return 1; }), kAreaStart);
    cursor.Restart("00000001");
    EXPECT_EQ(cursor.Reserve("00000001", kAreaStart, [](int) { return 1; }), kAreaStart);
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0].rfind("5 UDPModule: The extended-text blocks in use cannot be shared through the registry "
                            "hive /proc/zemta-no-such-folder/registry.reg (",
                            0),
              0u)
        << log_[0];

    // A serial number that is no plain word never becomes a key path.
    setenv("ZEMTA_REGISTRY", (dir_ / "registry.reg").c_str(), 1);
    ExtTextCursor other(Log());
    EXPECT_EQ(other.Reserve("..\\Settings", kAreaStart, [](int) { return 1; }), kAreaStart);
    EXPECT_FALSE(registry::TRegistry().KeyExists("Software\\ZEMTA\\ZemtaDriver\\Settings"));
    EXPECT_EQ(log_.size(), 2u);
}

}  // namespace
