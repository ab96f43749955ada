// zemta-regsvr as a calling program sees it: exit codes, its one line, the hive.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/registry/registry.h"
#include "tests/support/command_run.h"
#include "tests/support/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

using Outcome = testutil::CommandOutcome;

class Regsvr : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = testutil::MakeScratchFolder("zemta-regsvr");
        hive_ = dir_ / "registry.reg";
        // The third argument 1 overwrites any value left in the environment, such as the blocker
        // or locked hive paths that a test sets at 169 and 227, so each test starts with the hive
        // in its own scratch folder.
        setenv("ZEMTA_REGISTRY", hive_.c_str(), 1);
        tool_ = REGSVR_TOOL;
        // An ASSERT in SetUp ends the test before any command runs, so a missing build of the tool
        // shows up as this one failure and not as a run of exit codes from a shell that found
        // nothing.
        ASSERT_TRUE(fs::exists(tool_)) << tool_;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Start wraps the tool path in single quotes so that a path with blanks stays one shell word.
    // The arguments go in unquoted, so each caller quotes the file paths it passes. StartCommand
    // lets a prefix such as setpriv at 228 go before the tool.
    Outcome Start(const std::string& args) { return StartCommand("'" + tool_.string() + "' " + args); }
    Outcome StartCommand(const std::string& toolAndArgs) { return testutil::RunCommand(toolAndArgs, dir_); }
    // This reads the same hive through the library, so the test checks what the tool left in the
    // file and not only what it printed. The key is present after DllRegisterServer and gone after
    // DllUnregisterServer.
    static bool ClassRegistered() {
        registry::TRegistry reg(registry::Root::ClassesRoot);
        return reg.KeyExists("ZemtaTest.Counter\\CLSID");
    }

    fs::path dir_, hive_, tool_;
    const std::string server_ = COM_TEST_SERVER;
};

TEST_F(Regsvr, RegistersAndUnregistersWithOneLineEach) {
    Outcome reg = Start("'" + server_ + "'");
    EXPECT_EQ(reg.exitCode, 0);
    EXPECT_EQ(reg.out,
              "DllRegisterServer in " + server_ + " succeeded (registry hive " + hive_.string() + ").\n");
    EXPECT_EQ(reg.err, "");
    EXPECT_TRUE(ClassRegistered());

    // The upper-case /U here and the lower-case /u at 140 are both given to the tool, so the tool
    // has to accept the switch in either case.
    Outcome unreg = Start("/U '" + server_ + "'");
    EXPECT_EQ(unreg.exitCode, 0);
    EXPECT_EQ(unreg.out,
              "DllUnregisterServer in " + server_ + " succeeded (registry hive " + hive_.string() + ").\n");
    EXPECT_FALSE(ClassRegistered());
}

TEST_F(Regsvr, SilentModeOnlySetsTheExitCode) {
    Outcome ok = Start("/s '" + server_ + "'");
    EXPECT_EQ(ok.exitCode, 0);
    EXPECT_TRUE(ClassRegistered());
    // Even with /u and a file that does not exist, silent mode reports the load failure only
    // through exit code 2. That is the same code that the non-silent case at 156 gives.
    Outcome missing = Start("/s /u '" + (dir_ / "none.so").string() + "'");
    EXPECT_EQ(missing.exitCode, 2);
    for (const Outcome& run : {ok, missing}) EXPECT_EQ(run.out + run.err, "");
}

TEST_F(Regsvr, FailuresSayWhatWentWrong) {
    struct Case {
        std::string args;
        int exitCode;
        std::string errStart;
    };
    const std::string none = (dir_ / "none.so").string();
    // Usage errors exit with 1 and a failed load with 2. A lone "/s /u" with no file and two file
    // names both count as usage errors. For the failed load only the start of stderr is fixed,
    // because the loader's reason follows "Cannot load X: ".
    const Case cases[] = {
        {"", 1, "usage: zemta-regsvr [/s] [/u] FILE"},
        {"/s /u", 1, "usage: zemta-regsvr"},
        {"'" + server_ + "' '" + server_ + "'", 1, "usage: zemta-regsvr"},
        {"'" + none + "'", 2, "Cannot load " + none + ": "},
    };
    for (const Case& c : cases) {
        Outcome run = Start(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args;
        // rfind with a start position of 0 only matches at offset 0, so this is a starts-with test
        // on stderr.
        EXPECT_EQ(run.err.rfind(c.errStart, 0), 0u) << c.args << " -> " << run.err;
        EXPECT_EQ(run.out, "") << c.args;
    }
}

TEST_F(Regsvr, ReportsARegistrationTheLibraryCouldNotWrite) {
    // A hive whose folder is a plain file cannot be written.
    std::ofstream(dir_ / "blocker") << "x";
    // The hive's folder path runs through a plain file, so the registration can never be saved.
    // The expected message names the hive, then the ancestor that is not a folder, and carries the
    // code 0x80040201 with exit status 4.
    setenv("ZEMTA_REGISTRY", (dir_ / "blocker" / "registry.reg").c_str(), 1);
    Outcome run = Start("'" + server_ + "'");
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_EQ(run.err, "DllRegisterServer in " + server_ + " failed (0x80040201): The registry hive " +
                           (dir_ / "blocker" / "registry.reg").string() +
                           " cannot be written: " + (dir_ / "blocker").string() + " is not a folder.\n");
}

TEST_F(Regsvr, HelpGoesToStandardOutputAndLoadsNothing) {
    // The "/?" is quoted so that the shell does not expand it as a glob against the root folder.
    // "/s --help" shows that help is printed even with silent mode, and still goes to stdout.
    for (const std::string args : {"--help", "-h", "'/?'", "/s --help"}) {
        Outcome run = Start(args);
        EXPECT_EQ(run.exitCode, 0) << args;
        EXPECT_EQ(run.err, "") << args;
        EXPECT_EQ(run.out.rfind("usage: zemta-regsvr [/s] [/u] FILE\n", 0), 0u) << args << ": " << run.out;
        for (const char* word : {"/s ", "/u ", "--help", "ZEMTA_REGISTRY", "/var/lib/zemta/registry.reg",
                                 hive_.c_str(), "Exit codes", "  4  "})
            EXPECT_NE(run.out.find(word), std::string::npos) << args << " lacks " << word;
    }
    // None of the help runs created the hive file, so help loads and writes nothing.
    EXPECT_FALSE(fs::exists(hive_));

    // An unknown option stops the run before the server is loaded, which ClassRegistered confirms.
    Outcome unknown = Start("--verbose '" + server_ + "'");
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_EQ(unknown.err, "zemta-regsvr: unknown option --verbose\nusage: zemta-regsvr [/s] [/u] FILE\n");
    EXPECT_FALSE(ClassRegistered());
}

TEST_F(Regsvr, AHiveThatCannotBeParsedIsNamedWithTheParsersReason) {
    std::ofstream(hive_) << "[HKEY_LOCAL_MACHINE\\Software]\n\"Broken\n";
    for (const std::string option : {"", "/u "}) {
        Outcome run = Start(option + "'" + server_ + "'");
        EXPECT_EQ(run.exitCode, 4) << option;
        EXPECT_NE(run.err.find("failed (0x80040201): The registry hive " + hive_.string() +
                               " cannot be read: line 2: "),
                  std::string::npos)
            << run.err;
    }
    // The hive is left as it was for a person to mend.
    EXPECT_EQ(testutil::ReadFile(hive_), "[HKEY_LOCAL_MACHINE\\Software]\n\"Broken\n");
}

TEST_F(Regsvr, AFolderTheUserMayNotWriteIsNamed) {
    // Root may write anywhere, so the tool then runs as nobody.
    std::string prefix;
    // Root ignores the missing write bit, so the test runs the tool as user 65534 through setpriv.
    // To let that user reach the files, dir_ gets read and execute for group and others, and the
    // server copy gets read and execute for others.
    if (geteuid() == 0) {
        if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "no setpriv to run the tool as another user";
        prefix = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups ";
        fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        fs::copy_file(server_, dir_ / "server.so");
        fs::permissions(dir_ / "server.so",
                        fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    } else {
        // The copy is made in both branches so that the command at 228 names the same server path
        // either way.
        fs::copy_file(server_, dir_ / "server.so");
    }
    fs::path locked = dir_ / "locked";
    fs::create_directory(locked);
    // No write bit is set for anyone, so only root could create registry.reg in locked.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                fs::perms::others_exec | fs::perms::group_read | fs::perms::group_exec);
    setenv("ZEMTA_REGISTRY", (locked / "registry.reg").c_str(), 1);
    Outcome run = StartCommand(prefix + "'" + tool_.string() + "' '" + (dir_ / "server.so").string() + "'");
    EXPECT_EQ(run.exitCode, 4) << run.err;
    EXPECT_NE(run.err.find("The registry hive " + (locked / "registry.reg").string() +
                           " cannot be written: no write access to its folder " + locked.string() +
                           " (Permission denied)"),
              std::string::npos)
        << run.err;
}

}  // namespace
