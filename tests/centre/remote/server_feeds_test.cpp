// The live log's lines and marks, and the statistics answers: read in order
// from the real daemon, and a silent statistics port that must not hold the
// window.

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "centre/remote/server_feeds.h"
#include "tests/centre/remote/remote_test_support.h"
#include "tests/driver/automation/driver_fixture.h"
#include "tests/service/port_client.h"

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {

TEST(ServerLog, MarksAndShownText) {
    const struct {
        const char* line;
        bool marked;
    } cases[] = {
        {"{5} [10:00:00.000] Error send", true},
        {"{4} [10:00:00.000] Warning", true},
        {"{4}", true},
        {"{3} [10:00:00.000] Info", false},
        {" {5} blank first", false},
        {"{45} not a level", false},
        {"[5] other brackets", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(remote::LogLineMarked(c.line), c.marked) << c.line;
    EXPECT_EQ(remote::LogLineShown("a/r/nb/r/n"), "a b ");
    EXPECT_EQ(remote::LogLineShown("/r/"), "/r/");
}

TEST(ServerLog, LinesSplitAcrossReadsStayWhole) {
    remote::TLogLineSplitter splitter;
    const struct {
        const char* text;
        Lines lines;
        const char* pending;
    } steps[] = {
        {"{5} first\r\n{4} sec", {"{5} first"}, "{4} sec"},
        {"ond\r\n", {"{4} second"}, ""},
        {"\r\n\r\n", {}, ""},  // only line ends: nothing
        {"a\r\n\r\nb\r\n", {"a", "", "b"}, ""},
        // A CR ends its line at once; an LF that follows in the next read
        // is the rest of that line end, not an empty line.
        {"cr alone\rlf alone\nhalf\r", {"cr alone", "lf alone", "half"}, ""},
        {"\nnext\r\n", {"next"}, ""},
        {"", {}, ""},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(splitter.Feed(s.text), s.lines) << s.text;
        EXPECT_EQ(splitter.Pending(), s.pending) << s.text;
    }
}

TEST(ServerStat, ASilentPortIsAFailureNotAnEndlessWait) {
    remotetest::LinePeer peer([](remotetest::PeerLink& link, int) {
        std::string line;
        while (link.ReadLine(line)) {
        }
    });
    remote::TLineClient client;
    client.Host = "127.0.0.1";
    client.Port = peer.Port();
    client.ReadTimeout = std::chrono::milliseconds(300);
    client.Connect();
    const auto start = std::chrono::steady_clock::now();
    try {
        remote::QueryServerStatValue(client, "TimeWork");
        ADD_FAILURE() << "no error";
    } catch (const remote::ReplyError& e) {
        EXPECT_EQ(std::string(e.what()), "Read timed out.");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    client.Disconnect();
}

class StatFromDaemon : public remotetest::DaemonFixture {};

TEST_F(StatFromDaemon, TheSevenValuesComeInStep) {
    ASSERT_TRUE(StartDaemon());
    {
        MScaleState a, b;
        a.IP = "10.0.0.1";
        b.IP = "10.0.0.2";
        std::lock_guard lock(daemon_.Settings.ScaleStatesLock);
        daemon_.Settings.ScaleStates = {a, b};
    }
    std::vector<std::string> requests;
    for (const remote::TStatRow& row : remote::StatRows()) requests.push_back(row.Request);
    EXPECT_EQ(requests, (Lines{"TimeWork", "Scales", "LogClient", "StatClient", "ConfigClient", "RetryQuery",
                               "CmdStatClient"}));
    remote::TLineClient client;
    client.Host = address_;
    client.Port = remote::kStatPort;
    client.ReadTimeout = std::chrono::milliseconds(2000);
    client.Connect();
    // Twice over: the empty line after the operating time must not shift
    // the answers of the second round.
    for (int round = 0; round < 2; ++round) {
        Lines values;
        for (const std::string& r : requests) values.push_back(remote::QueryServerStatValue(client, r));
        EXPECT_TRUE(std::regex_match(values[0], std::regex("[0-2][0-9]:[0-5][0-9]:[0-5][0-9]"))) << values[0];
        EXPECT_EQ(Lines(values.begin() + 1, values.end()), (Lines{"2", "0", "1", "0", "0", "0"}));
    }
    client.Disconnect();
}

}  // namespace
