// zemta-scale-sim as a person starts it: its help, its usage errors and why it
// could not start.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/io/udp_socket.h"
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
        for (const char* word : {"--address",
                                 "--port",
                                 "--pty",
                                 "--baud",
                                 "--model",
                                 "--scale-type",
                                 "--version",
                                 "--max-messages",
                                 "--extended-text-block",
                                 "--record-size",
                                 "--extra-name-length",
                                 "--structure",
                                 "--serial-number",
                                 "--session-code",
                                 "--reply-delay-ms",
                                 "--help",
                                 "Environment",
                                 "ZEMTA_REGISTRY",
                                 "Exit codes",
                                 "  2  "})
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
        {"--reply-delay-ms -1",
         "zemta-scale-sim: bad value for --reply-delay-ms: -1 (a whole number from 0 to 60000)\n"},
        {"--reply-delay-ms 60001",
         "zemta-scale-sim: bad value for --reply-delay-ms: 60001 (a whole number from 0 to 60000)\n"},
        {"--reply-delay-ms 2ms",
         "zemta-scale-sim: bad value for --reply-delay-ms: 2ms (a whole number from 0 to 60000)\n"},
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

TEST_F(ScaleSimTool, AnswersEachRequestAfterItsReplyDelay) {
    auto probe = sim::ScaleSimulator::StartUdp();
    ASSERT_TRUE(probe);
    const std::string address = probe->Address();
    probe->Stop();
    probe.reset();
    // Started in the background with its process number in a file, so the test stops it
    // with SIGINT once done rather than after a fixed time a slow machine might not keep
    // (timeout forwards the signal; its own 30 s only bound a test that failed early).
    const fs::path pidFile = dir_ / "pid";
    Outcome run;
    std::thread tool([&] {
        run = testutil::RunCommand("{ timeout --preserve-status -s INT 30 '" + std::string(SCALE_SIM_TOOL) +
                                       "' --address " + address + " --reply-delay-ms 200 & echo $! >'" +
                                       pidFile.string() + "'; wait $!; }",
                                   dir_);
    });

    // A request for the identity page; the answer echoes command 14.
    std::vector<uint8_t> request(259, 0);
    request[0] = 14;
    request[1] = 3;
    request[3] = 0xFF;
    request[4] = 0x0F;
    auto exchange = [&](int timeoutMs) {
        io::UdpSocket client;  // a socket of its own: no answer to an earlier try is taken
        std::vector<uint8_t> reply;
        std::string ip;
        uint16_t port = 0;
        client.SendTo(address, sim::kScalePort, request.data(), request.size());
        return client.ReceiveFrom(reply, ip, port, timeoutMs) && reply.size() == 259 && reply[0] == 14;
    };
    bool listening = false;
    for (int attempt = 0; attempt < 40 && !listening; ++attempt) listening = exchange(500);
    EXPECT_TRUE(listening) << "the tool never answered";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(exchange(2000));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));

    pid_t pid = 0;
    std::ifstream(pidFile) >> pid;
    EXPECT_GT(pid, 0);
    if (pid > 0) kill(pid, SIGINT);
    tool.join();

    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::string first = "scale on " + address + ":5001, answering 200 ms after each request\n";
    EXPECT_EQ(run.out.rfind(first, 0), 0u) << run.out;
    EXPECT_NE(run.out.find("command 14 parameter 3 (259 bytes) -> data"), std::string::npos) << run.out;
    EXPECT_TRUE(run.out.ends_with("stopped\n")) << run.out;
}

}  // namespace
