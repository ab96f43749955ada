// The next free extended-text block of a scale, shared through one small record per
// scale in the driver's state folder by every driver object and every program on the
// machine.

#include "driver/engine/ext_text_cursor.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "common/driver_state_folder.h"
#include "platform/registry/registry.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
constexpr int kAreaStart = 3000;

class ExtTextCursorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = testutil::MakeScratchFolder("zemta-ext-text");
        setenv("ZEMTA_REGISTRY", (dir_ / "registry.reg").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The record as it lies in the default folder beside the hive; -1 when there is none.
    int Stored(const std::string& serial) const {
        const std::string record = testutil::ReadFile(dir_ / "text-areas" / serial);
        return record.empty() ? -1 : std::stoi(record);
    }

    fs::path dir_;
    std::vector<std::string> log_;
    ExtTextCursor::LogFn Log() {
        return [this](const std::string& line, int level) {
            log_.push_back(std::to_string(level) + " " + line);
        };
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
                out << cursor.Reserve("00123456", kAreaStart, [](int) { return kBlocks; }).value_or(-1)
                    << "\n";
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
    for (size_t i = 0; i < firsts.size(); ++i)
        EXPECT_EQ(firsts[i], kAreaStart + static_cast<int>(i) * kBlocks);
    EXPECT_EQ(Stored("00123456"), kAreaStart + kProcesses * kReservations * kBlocks);
}

TEST_F(ExtTextCursorTest, EachScaleHasItsOwnCountAndARestartBeginsTheAreaAgain) {
    ExtTextCursor first(Log()), second(Log());
    EXPECT_EQ(first.Reserve("00000001", kAreaStart, [](int) { return 5; }), kAreaStart);
    EXPECT_EQ(second.Reserve("00000001", kAreaStart, [](int) { return 1; }), kAreaStart + 5);
    EXPECT_EQ(second.Reserve("00000002", 2000, [](int) { return 1; }), 2000);
    // What the plan is told is what it gets; a plan that takes nothing moves nothing.
    int told = 0;
    EXPECT_EQ(first.Reserve("00000001", kAreaStart, [&](int free) { return told = free, 0; }),
              kAreaStart + 6);
    EXPECT_EQ(told, kAreaStart + 6);
    EXPECT_EQ(testutil::ReadFile(dir_ / "text-areas" / "00000001"), "3006\n");

    // Another object erased the scale: this one starts at the area's beginning too.
    EXPECT_TRUE(second.Restart("00000001"));
    EXPECT_EQ(Stored("00000001"), 0);
    EXPECT_EQ(first.Reserve("00000001", kAreaStart, [](int) { return 2; }), kAreaStart);
    EXPECT_EQ(Stored("00000002"), 2001);
    EXPECT_TRUE(log_.empty()) << log_.front();
}

// The daemon (umask 0077) and the control centre's users share the records through the
// folder's group: a record is made readable and writable by the group whoever makes it.
TEST_F(ExtTextCursorTest, RecordsAreTheGroupsWhateverTheMakersUmask) {
    const fs::path folder = dir_ / "state" / "text-areas";
    ExtTextCursor cursor(Log(), [&] { return folder.string(); });
    const mode_t old = umask(077);
    const std::optional<int> first = cursor.Reserve("00000007", kAreaStart, [](int) { return 3; });
    umask(old);
    EXPECT_EQ(first, kAreaStart);
    EXPECT_EQ(cursor.RecordPath("00000007"), (folder / "00000007").string());
    struct stat info {};
    ASSERT_EQ(stat((folder / "00000007").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0660u);
    EXPECT_EQ(testutil::ReadFile(folder / "00000007"), "3003\n");
    EXPECT_FALSE(fs::exists(dir_ / "text-areas"));
}

// A folder the driver makes itself is made as the daemon's install step makes it: the
// daemon's group's to write (2770, whatever the maker's umask), so that a second user of
// the group can add the record of another scale.
TEST_F(ExtTextCursorTest, AFolderTheDriverMakesIsTheDaemonsGroupsToWrite) {
    const fs::path folder = dir_ / "text-areas";
    // As root the folder can be given to any group: that of a user other than the maker.
    const passwd* other = geteuid() == 0 ? getpwnam("daemon") : nullptr;
    const gid_t expectedGroup = other != nullptr ? other->pw_gid : getegid();
    if (other != nullptr) setenv("ZEMTA_SERVICE_USER", "daemon", 1);
    ExtTextCursor cursor(Log(), [&] { return folder.string(); });
    const mode_t old = umask(022);
    const std::optional<int> first = cursor.Reserve("00000009", kAreaStart, [](int) { return 1; });
    umask(old);
    unsetenv("ZEMTA_SERVICE_USER");
    EXPECT_EQ(first, kAreaStart);
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 02770u);
    EXPECT_EQ(info.st_gid, expectedGroup);
    ASSERT_EQ(stat((folder / "00000009").c_str(), &info), 0);
    EXPECT_EQ(info.st_gid, expectedGroup);  // the record takes the folder's group
}

// A record that cannot be read or written fails the reservation with a level-5 line,
// and nothing is written anywhere else in its place.
TEST_F(ExtTextCursorTest, ARecordThatCannotBeKeptFailsTheReservation) {
    const fs::path folder = dir_ / "text-areas";
    fs::create_directories(folder);
    std::ofstream(dir_ / "outside") << "17\n";
    struct Case {
        const char* what;
        std::string serial;
        std::function<void()> prepare;
        std::string folder = "";
        std::string reason;
    };
    const Case cases[] = {
        {"a folder that cannot be made", "00000001", [] {}, "/proc/zemta-no-such-folder/text-areas",
         "cannot create the folder /proc/zemta-no-such-folder/text-areas"},
        {"a record that is a folder", "00000002", [&] { fs::create_directory(folder / "00000002"); }, "",
         "cannot open"},
        {"a record that holds no number", "00000003",
         [&] { std::ofstream(folder / "00000003") << "three thousand\n"; }, "", "holds no block number"},
        {"a record that is cut off", "00000004", [&] { std::ofstream(folder / "00000004") << "3004"; }, "",
         "holds no block number"},
        {"a record that is a link", "00000005",
         [&] { fs::create_symlink(dir_ / "outside", folder / "00000005"); }, "", "cannot open"},
        {"a serial number that is a path", "../outside", [] {}, "", "no usable serial number"},
        {"a serial number with a separator", "..\\Settings", [] {}, "", "no usable serial number"},
        {"no serial number", "", [] {}, "", "no usable serial number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        log_.clear();
        ExtTextCursor cursor(Log(), [&] { return c.folder; });
        EXPECT_EQ(cursor.Reserve(c.serial, kAreaStart, [](int) { return 2; }), std::nullopt);
        ASSERT_EQ(log_.size(), 1u);
        EXPECT_EQ(log_[0].rfind("5 UDPModule: The record of the extended-text blocks in use on the scale", 0),
                  0u)
            << log_[0];
        EXPECT_NE(log_[0].find(c.reason), std::string::npos) << log_[0];
        EXPECT_NE(log_[0].find("no long text is written that could lie over another."), std::string::npos);
        EXPECT_EQ(testutil::ReadFile(dir_ / "outside"), "17\n");
    }
    EXPECT_FALSE(registry::TRegistry().KeyExists("Software\\ZEMTA\\ZemtaDriver\\Settings"));
    // A clear rewrites a damaged record whole.
    ExtTextCursor cursor(Log());
    EXPECT_TRUE(cursor.Restart("00000003"));
    EXPECT_EQ(cursor.Reserve("00000003", kAreaStart, [](int) { return 1; }), kAreaStart);
}

// Earlier versions kept the count in the registry hive: a scale without a record starts
// after it, and the record, once there, alone counts (a clear included).
TEST_F(ExtTextCursorTest, ACountLeftInTheHiveByAnEarlierVersionIsHonoured) {
    {
        registry::TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(ExtTextCursor::LegacyRegistryKey() + "\\00000009", true));
        reg.WriteInteger("NextBlock", 3500);
    }
    ExtTextCursor cursor(Log());
    EXPECT_EQ(cursor.Reserve("00000009", kAreaStart, [](int) { return 4; }), 3500);
    EXPECT_EQ(cursor.Reserve("00000009", kAreaStart, [](int) { return 1; }), 3504);
    EXPECT_TRUE(cursor.Restart("00000009"));
    EXPECT_EQ(cursor.Reserve("00000009", kAreaStart, [](int) { return 1; }), kAreaStart);
    EXPECT_EQ(cursor.Reserve("00000010", kAreaStart, [](int) { return 1; }), kAreaStart);
    EXPECT_TRUE(log_.empty());
}

TEST(DriverStateFolder, BesideTheHiveUnlessTheSettingNamesAnAbsoluteFolder) {
    const fs::path dir = testutil::MakeScratchFolder("zemta-state-folder");
    setenv("ZEMTA_REGISTRY", (dir / "registry.reg").c_str(), 1);
    EXPECT_EQ(DriverStateFolder(), (dir / "text-areas").string());
    struct Case {
        std::string value;
        std::string folder;
    };
    const Case cases[] = {
        {"/srv/zemta/state", "/srv/zemta/state"},
        {"/srv/zemta/state/", "/srv/zemta/state"},
        {"relative/state", (dir / "text-areas").string()},
        {"", (dir / "text-areas").string()},
    };
    for (const Case& c : cases) {
        registry::TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(kDriverSettingsKey, true));
        reg.WriteString(kStateFolderValue, c.value);
        EXPECT_EQ(DriverStateFolder(), c.folder) << c.value;
    }
    {
        registry::TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(kDriverSettingsKey, true));
        reg.WriteInteger(kStateFolderValue, 1);
    }
    EXPECT_EQ(DriverStateFolder(), (dir / "text-areas").string());
    setenv("ZEMTA_REGISTRY", "/var/lib/zemta/registry.reg", 1);
    EXPECT_EQ(DefaultDriverStateFolder(), "/var/lib/zemta/text-areas");
    unsetenv("ZEMTA_REGISTRY");
    EXPECT_EQ(DefaultDriverStateFolder(), "/var/lib/zemta/text-areas");
    fs::remove_all(dir);
}

}  // namespace
