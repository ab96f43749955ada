// The driver fixture's private folder is gone once the test process ends, also when a
// member of the test's own fixture holds a driver object: that object is released
// after TearDown and writes its last log lines then.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/com/ole_object.h"
#include "tests/support/driver_fixture.h"
#include "tests/support/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

// A fixture as several driver tests have it: the driver object is its member.
class HoldsADriver : public DriverFixture {
  protected:
    com::OleObject driver_;
};

// Run only by the test below, in a process of its own: it writes where its folder is.
TEST_F(HoldsADriver, DISABLED_WritesItsFolderAndKeepsTheDriverInAMember) {
    SetSetting("EnableLogFile", 1);
    SetSetting("LogMaxEvent", 1);  // the lines of its release are of level 1
    RegisterDriver();
    driver_ = CreateDriver();
    // With its log on, the object writes into it on release too.
    driver_.Put("IPAddress", com::Variant(u"127.0.0.1"));
    ASSERT_TRUE(fs::exists(dir_ / "ZemtaDriver.log"));
    std::ofstream(std::getenv("ZEMTA_FIXTURE_FOLDER_FILE")) << dir_.string();
}

TEST(DriverFixtureCleanUp, LeavesNoFolderWhenItsOwnMemberHoldsADriver) {
    const fs::path scratch = testutil::MakeScratchFolder("zemta-fixture-cleanup");
    const fs::path told = scratch / "folder.txt";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("ZEMTA_FIXTURE_FOLDER_FILE", told.c_str(), 1);
        execl("/proc/self/exe", "driver_fixture_test", "--gtest_also_run_disabled_tests",
              "--gtest_filter=HoldsADriver.DISABLED_WritesItsFolderAndKeepsTheDriverInAMember",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the test in the child failed";
    const std::string folder = testutil::ReadFile(told);
    fs::remove_all(scratch);
    ASSERT_FALSE(folder.empty());
    EXPECT_FALSE(fs::exists(folder)) << folder << " was left behind";
}

}  // namespace
