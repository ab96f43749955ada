// .ci/run as a newcomer meets it, in a copy of the tree whose steps are stand-ins
// that only note they ran: --help runs nothing, a build folder that another build
// or test run holds is refused by .ci/run, scripts/build and scripts/test alike;
// and, with the real scripts/test over a stand-in ctest, the suite's temporary folder
// must be left empty, goes whatever was left in it, and the skipped tests are listed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/command_run.h"
#include "tests/support/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

class CiRun : public ::testing::Test {
  protected:
    void SetUp() override {
        tree_ = testutil::MakeScratchFolder("ci-run");
        const fs::path source = ZEMTA_SOURCE_DIR;
        fs::create_directories(tree_ / ".ci");
        fs::create_directories(tree_ / "scripts");
        fs::create_directories(tree_ / "stand-ins");
        fs::create_directories(tree_ / "build" / "bin");
        for (const char* real : {".ci/run", "scripts/build-lock.sh", "scripts/build", "scripts/test"})
            fs::copy_file(source / real, tree_ / real);
        // Every other step notes its name and arguments, and succeeds.
        const std::string note = "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> '" + Log().string() + "'\n";
        for (const char* step : {"scripts/install-deps", "scripts/check-loopback", "scripts/check-includes",
                                 "scripts/loopback-only", "scripts/fuzz", "stand-ins/cmake"})
            Script(step, note);
        // The trap runs once the short sleep in the foreground has ended, so nothing of
        // the stand-in outlives it.
        Script("scripts/run", note +
                                  "echo 'Ctrl+C stops everything'\n"
                                  "trap 'echo \"everything it started has stopped\"; exit 0' TERM\n"
                                  "while :; do sleep 0.1; done\n");
    }
    void TearDown() override { fs::remove_all(tree_); }
    fs::path Log() const { return tree_ / "steps.log"; }
    void Script(const std::string& name, const std::string& text) {
        std::ofstream(tree_ / name, std::ios::binary) << text;
        fs::permissions(tree_ / name, fs::perms::owner_all);
    }
    // scripts/build and scripts/test stand in for the real ones in a run of .ci/run; the
    // stand-in of scripts/test notes the temporary folder it was given, then does what
    // leave says there.
    void StandInsForBuildAndTest(const std::string& leave = "") {
        const std::string note = "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> '" + Log().string() + "'\n";
        Script("scripts/build", note);
        Script("scripts/test", note + "echo \"TMPDIR $TMPDIR\" >> '" + Log().string() + "'\n" + leave);
    }
    testutil::CommandOutcome Run(const std::string& command) {
        return testutil::RunCommand("cd '" + tree_.string() + "' && PATH='" + (tree_ / "stand-ins").string() +
                                        ":'\"$PATH\" " + command + " < /dev/null",
                                    tree_);
    }
    std::string Steps() const { return testutil::ReadFile(Log()); }

    fs::path tree_;
};

TEST_F(CiRun, HelpPrintsWhatItDoesAndRunsNothing) {
    for (const char* ask : {"--help", "-h"}) {
        SCOPED_TRACE(ask);
        const testutil::CommandOutcome outcome = Run(std::string(".ci/run ") + ask);
        EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
        EXPECT_EQ(outcome.out.rfind("The checks every landing passes", 0), 0u) << outcome.out;
        EXPECT_NE(outcome.out.find(".ci/run --help"), std::string::npos);
        EXPECT_EQ(Steps(), "");
        EXPECT_FALSE(fs::exists(tree_ / "build" / ".zemta-in-use"));
    }
    const testutil::CommandOutcome unknown = Run(".ci/run --fast");
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_NE(unknown.err.find("unknown argument --fast"), std::string::npos) << unknown.err;
    EXPECT_EQ(Steps(), "");
}

TEST_F(CiRun, ABuildFolderInUseIsRefusedBeforeAnythingRuns) {
    // Another build holds build/ as the scripts do: a lock on its marker file.
    const int held =
        ::open((tree_ / "build" / ".zemta-in-use").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    for (const char* command : {".ci/run", "scripts/build", "scripts/test"}) {
        SCOPED_TRACE(command);
        const testutil::CommandOutcome outcome = Run(command);
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_NE(outcome.err.find("build is in use by another build or test run"), std::string::npos)
            << outcome.err;
        EXPECT_EQ(Steps(), "");
    }
    ::close(held);

    // Once it ended, the run goes through every step, its own scripts/build and
    // scripts/test sharing its hold on the folder.
    StandInsForBuildAndTest();
    const testutil::CommandOutcome outcome = Run(".ci/run");
    EXPECT_EQ(outcome.exitCode, 0) << outcome.out << outcome.err;
    const std::string steps = Steps();
    size_t at = 0;
    for (const char* step : {"install-deps", "cmake -S . -B build", "build", "run", "test", "TMPDIR",
                             "check-loopback build/tests/centre_remote_dialogs_test",
                             "check-loopback build/tests/engine_hostile_network_test", "check-includes",
                             "loopback-only build/bin/zemta-bench --quick", "fuzz 20"}) {
        at = steps.find(std::string(step), at);
        ASSERT_NE(at, std::string::npos) << step << " missing or out of order in\n" << steps;
    }
}

TEST_F(CiRun, WhatTheSuiteLeavesInItsTemporaryFolderFailsTheRunAndGoes) {
    // The real scripts/test, with stand-ins for what it starts: the namespace runs its
    // command as it is, and ctest leaves a folder in its TMPDIR (as a test killed at its
    // time-out does), skips a test and writes its log as ctest does.
    Script("scripts/build", "#!/bin/sh\n");
    Script("scripts/loopback-only",
           "#!/bin/bash\nwhile [ \"$1\" = --writable ]; do shift 2; done\n[ \"$1\" = --probe ] && exit 0\n"
           "exec \"$@\"\n");
    const fs::path given = tree_ / "given";
    fs::create_directories(given);
    Script(
        "stand-ins/ctest",
        "#!/bin/bash\necho \"ctest TMPDIR $TMPDIR\" >> '" + Log().string() +
            "'\n"
            "mkdir \"$TMPDIR/zemta-driver-left\"\n"
            "while [ $# -gt 0 ] && [ \"$1\" != --output-junit ]; do shift; done\n"
            "printf '%s\\n' '<?xml version=\"1.0\" encoding=\"UTF-8\"?>' '<testsuite name=\"(empty)\"' '\t>' "
            "$'\\t<testcase name=\"Lock.NeedsRoot\" classname=\"Lock.NeedsRoot\" status=\"notrun\">' "
            "$'\\t\\t<skipped message=\"SKIP_REGULAR_EXPRESSION_MATCHED\"/>' "
            "$'\\t\\t<system-out>[ RUN      ] Lock.NeedsRoot' '/s/lock_test.cpp:9: Skipped' "
            "'needs root to act as a second user &amp; a &lt;hive&gt;' '[  SKIPPED ] Lock.NeedsRoot (0 ms)' "
            "'</system-out>' $'\\t</testcase>' "
            "$'\\t<testcase name=\"Other.Passes\" classname=\"Other.Passes\" status=\"run\">' "
            "$'\\t\\t<system-out>a last line</system-out>' $'\\t</testcase>' '</testsuite>' > \"$2\"\n"
            "echo '100% tests passed, 0 tests failed out of 2'\n");
    const testutil::CommandOutcome outcome = Run("TMPDIR='" + given.string() + "' .ci/run");
    EXPECT_EQ(outcome.exitCode, 1) << outcome.out << outcome.err;
    EXPECT_NE(outcome.err.find("the suite left these in its temporary folder"), std::string::npos)
        << outcome.err;
    EXPECT_NE(outcome.err.find("zemta-driver-left"), std::string::npos) << outcome.err;
    EXPECT_EQ(Steps().find("check-includes"), std::string::npos) << "the run went on";
    EXPECT_NE(outcome.out.find("skipped for this user"), std::string::npos) << outcome.out;
    EXPECT_EQ(testutil::ReadFile(tree_ / "build" / "skipped-tests.txt"),
              "  Lock.NeedsRoot: needs root to act as a second user & a <hive>\n");
    // The suite's temporary folder was a fresh one in the caller's, and it is gone.
    const std::string steps = Steps();
    const size_t at = steps.find("ctest TMPDIR ");
    ASSERT_NE(at, std::string::npos) << steps;
    const std::string suite = steps.substr(at + 13, steps.find('\n', at) - at - 13);
    EXPECT_EQ(fs::path(suite).parent_path(), given) << suite;
    EXPECT_NE(suite.find("zemta-suite-"), std::string::npos) << suite;
    EXPECT_FALSE(fs::exists(suite));
    EXPECT_TRUE(fs::is_empty(given));
}

}  // namespace
