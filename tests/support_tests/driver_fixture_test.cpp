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

// A fixture as several driver tests have it: the driver object is its member, with
// its log on, so that its release writes lines beside the library.
class HoldsADriver : public DriverFixture {
  public:
    fs::path Run() {
        SetUp();
        SetSetting("EnableLogFile", 1);
        SetSetting("LogMaxEvent", 1);  // the lines of its release are of level 1
        RegisterDriver();
        driver_ = CreateDriver();
        driver_.Put("IPAddress", com::Variant(u"127.0.0.1"));
        TearDown();
        return dir_;
    }
    void TestBody() override {}

  private:
    com::OleObject driver_;
};

TEST(DriverFixtureCleanUp, LeavesNoFolderWhenItsOwnMemberHoldsADriver) {
    const fs::path scratch = testutil::MakeScratchFolder("zemta-fixture-cleanup");
    const fs::path told = scratch / "folder.txt";
    // A test process of its own, ended as a test process ends.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        fs::path dir;
        {
            HoldsADriver fixture;
            dir = fixture.Run();
        }
        std::ofstream(told) << dir.string();
        std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string folder = testutil::ReadFile(told);
    fs::remove_all(scratch);
    ASSERT_FALSE(folder.empty());
    EXPECT_FALSE(fs::exists(folder)) << folder << " was left behind";
}

}  // namespace
