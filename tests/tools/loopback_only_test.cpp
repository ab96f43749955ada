// scripts/loopback-only keeps the source tree in view wherever the clone lives: its
// --writable mode lays a /tmp of its own over the machine's, and a clone under /tmp
// would vanish from the tests' view with it (their examples, pictures, golden files
// and scripts), but for the folders named. The real script runs here from a copy of
// the tree made under /tmp.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/command_run.h"
#include "tests/support/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

const fs::path kSource = ZEMTA_SOURCE_DIR;

// This very run reads the tree it was built from, wherever that lies.
TEST(LoopbackOnly, TheSuiteSeesItsOwnSourceTree) {
    for (const char* file : {"README.md", "examples/goods.plu", "scripts/loopback-only"})
        EXPECT_TRUE(fs::is_regular_file(kSource / file))
            << kSource / file << " is out of this test's view: the suite's namespace hides the source tree";
}

class LoopbackOnlyClone : public ::testing::Test {
  protected:
    void SetUp() override {
        // In /tmp itself, whatever TMPDIR says: that is where a clone went out of view.
        std::string name = "/tmp/zemta-clone-XXXXXX";
        ASSERT_NE(::mkdtemp(name.data()), nullptr) << "cannot make a folder in /tmp";
        clone_ = fs::canonical(name);
        fs::create_directories(clone_ / "scripts");
        fs::create_directories(clone_ / "examples");
        fs::create_directories(clone_ / "build");
        fs::copy_file(kSource / "scripts/loopback-only", clone_ / "scripts/loopback-only");
        std::ofstream(clone_ / "examples/goods.plu") << "PLU 1\n";
        // A second writable folder beside the clone, as the suite's temporary folder is.
        other_ = testutil::MakeScratchFolder("loopback-only-other");
        const testutil::CommandOutcome probe = Run("--probe");
        if (probe.exitCode != 0) GTEST_SKIP() << "no namespace can be made here: " << probe.out << probe.err;
    }
    void TearDown() override {
        if (!clone_.empty()) fs::remove_all(clone_);
        if (!other_.empty()) fs::remove_all(other_);
    }
    testutil::CommandOutcome Run(const std::string& command) {
        return testutil::RunCommand("'" + (clone_ / "scripts/loopback-only").string() + "' --writable '" +
                                        (clone_ / "build").string() + "' --writable '" + other_.string() +
                                        "' " + command + " < /dev/null",
                                    other_);
    }

    fs::path clone_, other_;
};

TEST_F(LoopbackOnlyClone, ATreeUnderTmpIsSeenReadOnlyAndItsBuildFolderWritable) {
    const std::string c = "'" + clone_.string() + "'";
    const testutil::CommandOutcome outcome =
        Run("bash -c \"ls " + c + "; cat " + c + "/examples/goods.plu; echo > " + c +
            "/examples/new.plu; touch " + c + "/build/made '" + other_.string() + "/made'\"");
    EXPECT_NE(outcome.out.find("examples\nscripts\n"), std::string::npos)
        << "the clone under /tmp is not seen whole:\n"
        << outcome.out << outcome.err;
    EXPECT_NE(outcome.out.find("PLU 1\n"), std::string::npos) << outcome.out << outcome.err;
    EXPECT_NE(outcome.err.find("new.plu: Read-only file system"), std::string::npos) << outcome.err;
    EXPECT_FALSE(fs::exists(clone_ / "examples/new.plu"));
    EXPECT_TRUE(fs::exists(clone_ / "build/made")) << outcome.err;
    EXPECT_TRUE(fs::exists(other_ / "made")) << outcome.err;
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;  // the touch went through, nothing left in /tmp
}

}  // namespace
