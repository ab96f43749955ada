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
#include "sim/scale_simulator.h"
#include "tests/support/command_run.h"
#include "tests/support/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

using Outcome = testutil::CommandOutcome;

// Each test runs the tool with the scratch folder as its working folder. Run puts an optional
// prefix, such as timeout at 369, before the quoted tool path.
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
    // "--model X --help" shows that help still wins after an option that was given a value. The
    // list then checks that every option and the exit-code table appear in the text.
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
                                 "--sales",
                                 "--display",
                                 "--error-states",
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
    // Each case is expected to exit with 2, print nothing on stdout, give the exact first line,
    // and then give the usage text. "--bogus 7" shows that a trailing value does not change the
    // report. "2ms" and "-1" fail the whole-number check, and 60001 fails the upper limit of
    // 60000.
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
        {"--error-states 9",
         "zemta-scale-sim: bad value for --error-states: 9 (a whole number from 0 to 8)\n"},
        {"--sales 100001",
         "zemta-scale-sim: bad value for --sales: 100001 (a whole number from 0 to 100000)\n"},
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
    // taken stays alive to the end of the test, so its address on port 5001 stays bound while the
    // tool tries it.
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
    // The probe is stopped and released so that the tool can bind the free address the probe
    // found.
    probe->Stop();
    probe.reset();
    // timeout sends SIGINT after 1 s. --preserve-status makes the exit code the tool's own, so 0
    // means the tool caught the signal, printed "stopped" and ended normally.
    Outcome run = Run("--address " + address, "timeout --preserve-status -s INT 1 ");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "scale on " + address + ":5001\nstopped\n");
}

// A request of command and parameter sent to address from a socket of its own
// (no answer to an earlier try is taken); the reply when one came.
std::vector<uint8_t> Exchange(const std::string& address, uint8_t command, uint8_t parameter, int timeoutMs) {
    // The request is always 259 bytes, all zero except the command, the parameter and bytes 3 and
    // 4.
    std::vector<uint8_t> request(259, 0);
    request[0] = command;
    request[1] = parameter;
    request[3] = 0xFF;
    request[4] = 0x0F;
    io::UdpSocket client;
    std::vector<uint8_t> reply;
    std::string ip;
    uint16_t port = 0;
    client.SendTo(address, sim::kScalePort, request.data(), request.size());
    // A reply counts only if it is 259 bytes long and echoes the command in byte 0. Anything else,
    // or silence until timeoutMs, returns an empty vector, which callers treat as no answer.
    if (!client.ReceiveFrom(reply, ip, port, timeoutMs) || reply.size() != 259 || reply[0] != command)
        return {};
    return reply;
}

// The tool on a free loopback address, started in the background with its process
// number in a file, so the test stops it with SIGINT once done rather than after a
// fixed time a slow machine might not keep (timeout forwards the signal; its own 30 s
// only bound a test that failed early).
class BackgroundTool {
  public:
    BackgroundTool(const fs::path& dir, const std::string& args) : pidFile_(dir / "pid") {
        auto probe = sim::ScaleSimulator::StartUdp();
        EXPECT_TRUE(probe);
        address = probe->Address();
        probe->Stop();
        probe.reset();
        // The thread blocks in RunCommand until the shell's "wait $!" sees timeout end. $! is
        // timeout's process number, and that is what Stop signals. run is written on this thread,
        // so it is only read after Stop joins.
        thread_ = std::thread([=, this] {
            run = testutil::RunCommand("{ timeout --preserve-status -s INT 30 '" +
                                           std::string(SCALE_SIM_TOOL) + "' --address " + address + " " +
                                           args + " & echo $! >'" + pidFile_.string() + "'; wait $!; }",
                                       dir);
        });
    }
    // Waits until the tool answers the identity request.
    bool Listening() const {
        // At most 40 identity requests of 500 ms each, so the tool has about 20 s to start
        // listening.
        for (int attempt = 0; attempt < 40; ++attempt)
            if (!Exchange(address, 14, 3, 500).empty()) return true;
        return false;
    }
    void Stop() {
        pid_t pid = 0;
        // If the shell has not written the pid file yet, pid stays 0, the EXPECT fails and no
        // signal is sent. The join then waits out timeout's 30 s.
        std::ifstream(pidFile_) >> pid;
        EXPECT_GT(pid, 0);
        if (pid > 0) kill(pid, SIGINT);
        thread_.join();
    }
    std::string address;
    Outcome run;

  private:
    fs::path pidFile_;
    std::thread thread_;
};

TEST_F(ScaleSimTool, AnswersEachRequestAfterItsReplyDelay) {
    BackgroundTool tool(dir_, "--reply-delay-ms 200");
    EXPECT_TRUE(tool.Listening()) << "the tool never answered";
    // The clock starts after Listening, so the measured time is this one request's reply delay and
    // not the tool's start-up.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Exchange(tool.address, 14, 3, 2000).empty());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    tool.Stop();

    EXPECT_EQ(tool.run.exitCode, 0) << tool.run.err;
    // The first line announces the 200 ms delay. Each request is then logged with its command,
    // parameter and size, and the last line reads "stopped".
    const std::string first = "scale on " + tool.address + ":5001, answering 200 ms after each request\n";
    EXPECT_EQ(tool.run.out.rfind(first, 0), 0u) << tool.run.out;
    EXPECT_NE(tool.run.out.find("command 14 parameter 3 (259 bytes) -> data"), std::string::npos)
        << tool.run.out;
    EXPECT_TRUE(tool.run.out.ends_with("stopped\n")) << tool.run.out;
}

TEST_F(ScaleSimTool, KeepsTheSalesRecordsItIsGiven) {
    BackgroundTool tool(dir_, "--sales 9");
    EXPECT_TRUE(tool.Listening()) << "the tool never answered";
    // The account information: the count in payload bytes 4-7.
    const std::vector<uint8_t> info = Exchange(tool.address, 14, 128, 2000);
    ASSERT_FALSE(info.empty());
    // The payload starts at reply byte 3, so payload bytes 4 to 7 are reply bytes 7 to 10. The
    // count 9 is expected with its high byte first: 0, 0, 0, 9.
    EXPECT_EQ((std::vector<uint8_t>(info.begin() + 7, info.begin() + 11)),
              (std::vector<uint8_t>{0, 0, 0, 9}));
    // Block 1 holds the ninth record (goods 9, unit 8) and seven empty slots.
    const std::vector<uint8_t> block = Exchange(tool.address, 131, 1, 2000);
    ASSERT_FALSE(block.empty());
    EXPECT_EQ(block[3 + 5], 0x09);   // goods number, last BCD byte
    EXPECT_EQ(block[3 + 15], 8);     // weight unit
    // 0xFF at the start of a slot marks it as empty, and the second slot starts at payload byte
    // 32.
    EXPECT_EQ(block[3 + 32], 0xFF);  // the second slot is empty
    tool.Stop();
    EXPECT_EQ(tool.run.exitCode, 0) << tool.run.err;
    EXPECT_NE(tool.run.out.find("9 sales records kept\n"), std::string::npos) << tool.run.out;
}

TEST_F(ScaleSimTool, ShowsADisplayAndKeepsErrorStatesForAPersonToSee) {
    BackgroundTool tool(dir_, "--display Apples --error-states 3");
    EXPECT_TRUE(tool.Listening()) << "the tool never answered";
    // The information block: the text at payload byte 32, the goods number at 64.
    const std::vector<uint8_t> info = Exchange(tool.address, 103, 0, 2000);
    ASSERT_FALSE(info.empty());
    // The six bytes 32 to 37 hold "Apples" from --display. The goods number is expected as the two
    // characters "17" at bytes 64 and 65.
    EXPECT_EQ(std::string(info.begin() + 3 + 32, info.begin() + 3 + 38), "Apples");
    EXPECT_EQ(std::string(info.begin() + 3 + 64, info.begin() + 3 + 66), "17");
    // Three error states of eight bytes: codes 1 (on), 2 (off), 3 (on), then nothing.
    const std::vector<uint8_t> states = Exchange(tool.address, 135, 0, 2000);
    ASSERT_FALSE(states.empty());
    EXPECT_EQ((std::vector<uint8_t>{states[3 + 6], states[3 + 7]}), (std::vector<uint8_t>{0x80, 1}));
    EXPECT_EQ((std::vector<uint8_t>{states[3 + 14], states[3 + 15]}), (std::vector<uint8_t>{0x00, 2}));
    EXPECT_EQ((std::vector<uint8_t>{states[3 + 22], states[3 + 23]}), (std::vector<uint8_t>{0x80, 3}));
    EXPECT_EQ(states[3 + 24 + 1], 0);  // the fourth slot is empty (no month)
    tool.Stop();
    // The exit code and the "3 error states kept" line are only read after Stop has joined the
    // thread that filled tool.run.
    EXPECT_EQ(tool.run.exitCode, 0) << tool.run.err;
    EXPECT_NE(tool.run.out.find("3 error states kept\n"), std::string::npos) << tool.run.out;
}

}  // namespace
