// zemta-scale-sim as a person starts it: its help, its usage errors and why it
// could not start.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/command_run.h"
#include "tests/support/scale_simulator.h"
#include "tests/support/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

using Outcome = testutil::CommandOutcome;

class ScaleSimTool : public testing::Test {
  protected:
    void SetUp() override { dir_ = testutil::MakeScratchFolder("zemta-scale-sim"); }
    void TearDown() override { fs::remove_all(dir_); }

    Outcome Run(const std::string& args, const std::string& prefix = "") {
        return testutil::RunCommand(prefix + "'" + std::string(SCALE_SIM_TOOL) + "' " + args, dir_);
    }

    fs::path dir_;
};

TEST_F(ScaleSimTool, HelpNamesEveryOptionOnStandardOutput) {
    for (const char* args : {"--help", "-h", "--model X --help"}) {
        Outcome run = Run(args);
        EXPECT_EQ(run.exitCode, 0) << args;
        EXPECT_EQ(run.err, "") << args;
        EXPECT_EQ(run.out.rfind("usage: zemta-scale-sim", 0), 0u) << run.out;
        for (const char* word : {"--address", "--port", "--pty", "--baud", "--model", "--scale-type",
                                 "--version", "--max-messages", "--extended-text-block", "--record-size",
                                 "--extra-name-length", "--structure", "--serial-number", "--session-code",
                                 "--help", "Environment", "ZEMTA_REGISTRY", "Exit codes", "  2  "})
            EXPECT_NE(run.out.find(word), std::string::npos) << "help lacks " << word;
    }
}

TEST_F(ScaleSimTool, UsageErrorsSayWhatIsWrong) {
    struct Case {
        const char* args;
        const char* firstLine;
    };
    const Case cases[] = {
        {"--bogus", "zemta-scale-sim: unknown option --bogus\n"},
        {"--bogus 7", "zemta-scale-sim: unknown option --bogus\n"},
        {"--address", "zemta-scale-sim: --address needs a value\n"},
        {"--address localhost",
         "zemta-scale-sim: bad value for --address: localhost (an IPv4 address such as "
         "127.0.0.2)\n"},
        {"--port 70000", "zemta-scale-sim: bad value for --port: 70000 (a whole number from 1 to 65535)\n"},
        {"--pty --baud 1000",
         "zemta-scale-sim: bad value for --baud: 1000 (1200, 2400, 4800, 9600, 19200, 38400, "
         "57600 or 115200)\n"},
        {"--pty --address 127.0.0.2", "zemta-scale-sim: --address and --pty exclude each other\n"},
    };
    for (const Case& c : cases) {
        Outcome run = Run(c.args);
        EXPECT_EQ(run.exitCode, 2) << c.args;
        EXPECT_EQ(run.out, "") << c.args;
        EXPECT_EQ(run.err.rfind(c.firstLine, 0), 0u) << c.args << " -> " << run.err;
        EXPECT_NE(run.err.find("usage: zemta-scale-sim"), std::string::npos) << c.args;
    }
}

TEST_F(ScaleSimTool, AFailedStartSaysWhy) {
    // An address another scale holds.
    auto taken = sim::ScaleSimulator::StartUdp();
    ASSERT_TRUE(taken);
    Outcome inUse = Run("--address " + taken->Address());
    EXPECT_EQ(inUse.exitCode, 1);
    EXPECT_EQ(inUse.err, "zemta-scale-sim: cannot start the scale: " + taken->Address() +
                             ":5001 is in use (another simulated scale or program listens there; choose "
                             "another 127.x.y.z with --address)\n");

    // An address of the documentation network, which no machine of ours holds.
    Outcome foreign = Run("--address 192.0.2.1");
    EXPECT_EQ(foreign.exitCode, 1);
    EXPECT_EQ(foreign.err,
              "zemta-scale-sim: cannot start the scale: 192.0.2.1 is not an address of this machine "
              "(a simulated scale listens on a loopback address such as 127.0.0.2)\n");
}

TEST_F(ScaleSimTool, StartsOnTheAddressItIsGivenAndStopsOnASignal) {
    auto probe = sim::ScaleSimulator::StartUdp();  // finds a free loopback address
    ASSERT_TRUE(probe);
    const std::string address = probe->Address();
    probe->Stop();
    probe.reset();
    Outcome run = Run("--address " + address, "timeout --preserve-status -s INT 1 ");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "scale on " + address + ":5001\nstopped\n");
}

}  // namespace
