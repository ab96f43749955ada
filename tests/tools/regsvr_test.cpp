// zemta-regsvr as a calling program sees it: exit codes, its one line, the hive.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "platform/registry/registry.h"
#include "tests/support/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
    int exitCode = -1;
    std::string out, err;
};

class Regsvr : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = testutil::MakeScratchFolder("zemta-regsvr");
        hive_ = dir_ / "registry.reg";
        setenv("ZEMTA_REGISTRY", hive_.c_str(), 1);
        tool_ = REGSVR_TOOL;
        ASSERT_TRUE(fs::exists(tool_)) << tool_;
    }
    void TearDown() override { fs::remove_all(dir_); }

    Outcome Start(const std::string& args) {
        std::string command = "'" + tool_.string() + "' " + args + " >'" + (dir_ / "out").string() + "' 2>'" +
                              (dir_ / "err").string() + "'";
        int status = std::system(command.c_str());
        Outcome run;
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = testutil::ReadFile(dir_ / "out");
        run.err = testutil::ReadFile(dir_ / "err");
        return run;
    }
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
    EXPECT_EQ(reg.out, "DllRegisterServer in " + server_ + " succeeded.\n");
    EXPECT_EQ(reg.err, "");
    EXPECT_TRUE(ClassRegistered());

    Outcome unreg = Start("/U '" + server_ + "'");
    EXPECT_EQ(unreg.exitCode, 0);
    EXPECT_EQ(unreg.out, "DllUnregisterServer in " + server_ + " succeeded.\n");
    EXPECT_FALSE(ClassRegistered());
}

TEST_F(Regsvr, SilentModeOnlySetsTheExitCode) {
    Outcome ok = Start("/s '" + server_ + "'");
    EXPECT_EQ(ok.exitCode, 0);
    EXPECT_TRUE(ClassRegistered());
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
    const Case cases[] = {
        {"", 1, "usage: zemta-regsvr [/s] [/u] FILE"},
        {"/s /u", 1, "usage: zemta-regsvr"},
        {"'" + server_ + "' '" + server_ + "'", 1, "usage: zemta-regsvr"},
        {"'" + none + "'", 2, "Cannot load " + none + ": "},
    };
    for (const Case& c : cases) {
        Outcome run = Start(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args;
        EXPECT_EQ(run.err.rfind(c.errStart, 0), 0u) << c.args << " -> " << run.err;
        EXPECT_EQ(run.out, "") << c.args;
    }
}

TEST_F(Regsvr, ReportsARegistrationTheLibraryCouldNotWrite) {
    // A hive whose folder is a plain file cannot be written.
    std::ofstream(dir_ / "blocker") << "x";
    setenv("ZEMTA_REGISTRY", (dir_ / "blocker" / "registry.reg").c_str(), 1);
    Outcome run = Start("'" + server_ + "'");
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_EQ(run.err, "DllRegisterServer in " + server_ + " failed (0x80040201).\n");
}

}  // namespace
