// The load-state thread against a scripted load-state port and simulated
// scales (through the real driver): what it asks, what it makes of the
// answers, the daemon down, and how quickly it stops.

#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "centre/remote/work_stat_thread.h"
#include "centre/shell/store/scale_list.h"
#include "platform/text/text.h"
#include "sim/scale_simulator.h"
#include "tests/centre/remote/remote_test_support.h"
#include "tests/driver/automation/driver_fixture.h"
#include "tests/support/shop_scales.h"
#include "tests/support/silent_peers.h"

using namespace std::chrono_literals;
using remote::TServerWorkStatThread;
using remotetest::LinePeer;
using remotetest::PeerLink;

namespace {

constexpr double kNow = 40605.5;  // 2011-03-03 12:00
double FixedNow() {
    return kNow;
}

// The daemon's answers by address; an address it lacks gets its refusal.
LinePeer::Handler LoadStatePort(std::map<std::string, std::string> answers) {
    return [answers](PeerLink& link, int) {
        link.Send("200 Hi, this Zemta service!\r\n");
        std::string line;
        while (link.ReadLine(line)) {
            if (line == "quit") {
                link.Send("\r\n\r\n\r\n200 Ok\r\n");
                return;
            }
            auto it = answers.find(line.substr(std::string("ScaleLastSend ").size()));
            link.Send(it == answers.end() ? "\r\n\r\n\r\n203 Scale not found\r\n"
                                          : it->second + "200 Ok\r\n");
        }
    };
}

class WorkStat : public DriverFixture {
  protected:
    void SetUp() override {
        DriverFixture::SetUp();
        text::SetNowForTests(FixedNow);
        RegisterDriverWithShortTimeouts();
    }
    void TearDown() override {
        text::SetNowForTests(nullptr);
        DriverFixture::TearDown();
    }
    TServerWorkStatThread::TOptions Options(uint16_t port) {
        TServerWorkStatThread::TOptions o;
        o.Port = port;
        return o;
    }
    static bool WaitCycles(TServerWorkStatThread& t, int n) {
        auto deadline = std::chrono::steady_clock::now() + 30s;
        while (t.Cycles() < n && std::chrono::steady_clock::now() < deadline) {
            // The window's timer reads while the thread writes.
            for (const MScaleState& s : t.States()) {
                t.GetScaleState(s.IP);
                t.GetScaleSerialNumber(s.IP);
            }
            std::this_thread::sleep_for(10ms);
        }
        return t.Cycles() >= n;
    }
    // Scales that are switched off: a link test of them fails.
    testutil::SilentUdpPeer off_[3];
    std::string Off(int i) const { return off_[i].Address(); }
    std::string SerialOf(const std::string& address) {
        com::OleObject d = com::CreateOleObject("ZemtaDriver.ZemtaOLEDriver");
        d.Put("IPAddress", com::Variant::FromUtf8(address));
        d.Call("TestLink");
        return d.Get("SerialNumber").ToUtf8();
    }
};

TEST_F(WorkStat, OneCycleAsksEachDeviceThenTestsItsLink) {
    auto a = testutil::StartShopScale(), b = testutil::StartShopScale(), c = testutil::StartShopScale(),
         d = testutil::StartShopScale();
    ASSERT_TRUE(a && b && c && d);
    LinePeer peer(LoadStatePort({
        {a->Address(), "0\r\n7\r\n40600.5\r\n"},
        {b->Address(), "2\r\n3\r\n40601,25\r\n"},  // the other decimal separator
        {d->Address(), "6\r\n9\r\n12:00\r\n"},     // no number: the time of the poll
    }));
    const TServerWorkStatThread::TOptions options = Options(peer.Port());
    TServerWorkStatThread thread({a->Address() + ";scale;0;", b->Address() + ";scale;0;",
                                  c->Address() + ";scale;0;", d->Address() + ";terminal;5001;"},
                                 "127.0.0.1", options);
    thread.QueryServer = true;
    thread.Start();
    ASSERT_TRUE(WaitCycles(thread, 1));
    // Stopped in its pause: one pause step at most. A stop that waited for the pause to
    // end would take the rest of it, about the whole pause: the bound is a quarter of it,
    // which a busy machine's delay of a step never reaches.
    const auto start = std::chrono::steady_clock::now();
    thread.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, options.PauseStep * options.PauseSteps / 4);

    EXPECT_EQ(peer.Received(), "ScaleLastSend " + a->Address() + "\r\nScaleLastSend " + b->Address() +
                                   "\r\nScaleLastSend " + c->Address() + "\r\nScaleLastSend " + d->Address() +
                                   "\r\nquit\r\n");
    const struct {
        std::string address;
        int state, commandNo;
        double time;
        std::string text;
    } expected[] = {
        {a->Address(), 0, 7, 40600.5, "OK - [12:00:00 26.02.2011]"},
        {b->Address(), 2, 3, 40601.25, "Error send [2] [06:00:00 27.02.2011]"},
        {c->Address(), -4, -1, kNow, "Unknown error [-4] [12:00:00 03.03.2011]"},
        {d->Address(), 6, 9, kNow, "Data in file error [6] [12:00:00 03.03.2011]"},
    };
    std::vector<MScaleState> states = thread.States();
    for (size_t i = 0; i < 4; ++i) {
        const auto& e = expected[i];
        SCOPED_TRACE(e.address);
        EXPECT_EQ(states[i].State, e.state);
        EXPECT_EQ(states[i].CommandNo, e.commandNo);
        EXPECT_DOUBLE_EQ(thread.GetScaleStateTime(e.address), e.time);
        EXPECT_EQ(remote::LoadStateText(thread.GetScaleState(e.address), thread.GetScaleStateTime(e.address)),
                  e.text);
        EXPECT_TRUE(thread.GetScaleLinkOk(e.address));
        EXPECT_EQ(thread.GetScaleSerialNumber(e.address), SerialOf(e.address));
        EXPECT_FALSE(thread.GetScaleSerialNumber(e.address).empty());
    }
    EXPECT_TRUE(states[0].IsScale);
    EXPECT_FALSE(states[3].IsScale);
    EXPECT_EQ(states[3].Port, 5001);
    // An address not in the thread's list.
    EXPECT_EQ(thread.GetScaleState("10.9.9.9"), -1);
    EXPECT_FALSE(thread.GetScaleLinkOk("10.9.9.9"));
    EXPECT_EQ(thread.GetScaleStateTime("10.9.9.9"), 0.0);
    EXPECT_EQ(thread.GetScaleSerialNumber("10.9.9.9"), "");
}

TEST_F(WorkStat, DaemonDownBrokenLinkAndNoQuestions) {
    auto a = sim::ScaleSimulator::StartUdp();
    ASSERT_TRUE(a);
    uint16_t closedPort = 0;
    {
        LinePeer gone([](PeerLink&, int) {});
        closedPort = gone.Port();
    }
    {
        // Nobody listens: every device "No server" with its earlier time; the
        // link tests still run.
        TServerWorkStatThread thread({a->Address() + ";scale;0;", Off(0) + ";scale;0;"}, "127.0.0.1",
                                     Options(closedPort));
        thread.QueryServer = true;
        thread.Start();
        ASSERT_TRUE(WaitCycles(thread, 1));
        thread.Stop();
        EXPECT_EQ(thread.GetScaleState(a->Address()), remote::kStateNoServer);
        EXPECT_EQ(
            remote::LoadStateText(thread.GetScaleState(a->Address()), thread.GetScaleStateTime(a->Address())),
            "No server - [12:00:00 03.03.2011]");
        EXPECT_TRUE(thread.GetScaleLinkOk(a->Address()));
        EXPECT_FALSE(thread.GetScaleLinkOk(Off(0)));
        EXPECT_EQ(thread.GetScaleSerialNumber(Off(0)), "");
    }
    {
        // The daemon answers the first device, then the connection breaks:
        // the second says the daemon gave no valid answer.
        LinePeer peer([](PeerLink& link, int) {
            link.Send("200 Hi\r\n");
            std::string line;
            link.ReadLine(line);
            link.Send("3\r\n1\r\n40000\r\n200 Ok\r\n");
            link.ReadLine(line);
        });
        TServerWorkStatThread thread({Off(1) + ";scale;0;", Off(2) + ";scale;0;"}, "127.0.0.1",
                                     Options(peer.Port()));
        thread.QueryServer = true;
        thread.Start();
        ASSERT_TRUE(WaitCycles(thread, 1));
        thread.Stop();
        EXPECT_EQ(thread.GetScaleState(Off(1)), 3);
        EXPECT_EQ(thread.GetScaleState(Off(2)), remote::kStateNoAnswer);
    }
    // A daemon that cuts its answer off right after the state, says nothing,
    // or sends lines that are no answer: no load result (no false "OK"), and
    // not "Was not" either, which means nothing was sent; the display says so.
    const std::pair<const char*, LinePeer::Handler> wrongPeers[] = {
        {"cut off",
         [](PeerLink& link, int) {
             link.Send("200 Hi\r\n");
             std::string line;
             link.ReadLine(line);
             link.Send("0\r\n");
         }},
        {"silent", remotetest::BadPeerScript(remotetest::BadPeer::Silent, 3s)},
        {"garbage", remotetest::BadPeerScript(remotetest::BadPeer::Garbage, 3s)},
    };
    for (const auto& [what, script] : wrongPeers) {
        SCOPED_TRACE(what);
        LinePeer peer(script);
        TServerWorkStatThread thread({Off(1) + ";scale;0;"}, "127.0.0.1", Options(peer.Port()));
        thread.QueryServer = true;
        thread.Start();
        ASSERT_TRUE(WaitCycles(thread, 1));
        thread.Stop();
        EXPECT_EQ(remote::LoadStateText(thread.GetScaleState(Off(1)), thread.GetScaleStateTime(Off(1))),
                  "No valid answer from server - [12:00:00 03.03.2011]");
    }
    {
        // Not asked: the port is never contacted.
        LinePeer peer(LoadStatePort({}));
        TServerWorkStatThread thread({a->Address() + ";scale;0;"}, "127.0.0.1", Options(peer.Port()));
        thread.Start();
        ASSERT_TRUE(WaitCycles(thread, 1));
        thread.Stop();
        EXPECT_EQ(peer.Connections(), 0);
        EXPECT_EQ(thread.GetScaleState(a->Address()), -1);
        EXPECT_TRUE(thread.GetScaleLinkOk(a->Address()));
    }
}

TEST_F(WorkStat, NoDriverNoListAndAStopDuringTheExchange) {
    // Without a driver the thread ends at once and the first values stay.
    TServerWorkStatThread::TOptions o = Options(1);
    o.CreateDriver = []() -> com::OleObject { throw com::OleError(com::E_FAIL, "no driver"); };
    TServerWorkStatThread none({"10.0.0.1;scale;0;"}, "127.0.0.1", o);
    none.QueryServer = true;
    none.Start();
    none.Stop();
    EXPECT_EQ(none.Cycles(), 0);
    EXPECT_EQ(remote::LoadStateText(none.GetScaleState("10.0.0.1"), none.GetScaleStateTime("10.0.0.1")),
              "Was not - [12:00:00 03.03.2011]");

    try {
        TServerWorkStatThread empty({}, "127.0.0.1");
        ADD_FAILURE() << "an empty list was taken";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "No list equipments");
    }

    // A daemon that never answers: a stop while the thread waits for its reply
    // does not wait for the read. The read time-out is long, so the stop lands
    // in the read however slowly the machine runs (with a short one it could
    // land in the link tests that follow, which wait for the driver).
    LinePeer silent([](PeerLink& link, int) {
        link.Send("200 Hi\r\n");
        std::string line;
        while (link.ReadLine(line)) {
        }
    });
    TServerWorkStatThread::TOptions waiting = Options(silent.Port());
    waiting.ReadTimeout = 10s;
    TServerWorkStatThread thread({Off(0) + ";scale;0;", Off(1) + ";scale;0;"}, "127.0.0.1", waiting);
    thread.QueryServer = true;
    thread.Start();
    std::this_thread::sleep_for(700ms);
    // A stop that waited for the read would take the rest of its time-out: 9.3 s.
    const auto start = std::chrono::steady_clock::now();
    thread.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, waiting.ReadTimeout / 4);
    EXPECT_EQ(thread.Cycles(), 0);

    // Peers that keep the greeting from ever completing, with a long read
    // time-out: the stop request is seen while reading, not after it.
    for (remotetest::BadPeer kind :
         {remotetest::BadPeer::Garbage, remotetest::BadPeer::Trickle, remotetest::BadPeer::Silent}) {
        SCOPED_TRACE(remotetest::BadPeerName(kind));
        LinePeer bad(remotetest::BadPeerScript(kind, 6s));
        TServerWorkStatThread::TOptions slow = Options(bad.Port());
        slow.ReadTimeout = 10s;
        TServerWorkStatThread stuck({Off(0) + ";scale;0;"}, "127.0.0.1", slow);
        stuck.QueryServer = true;
        stuck.Start();
        for (int i = 0; i < 200 && bad.Connections() == 0; ++i) std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(300ms);
        // A stop seen only after the read would wait for the peer's 6 s or the time-out.
        const auto stopStart = std::chrono::steady_clock::now();
        stuck.Stop();
        EXPECT_LT(std::chrono::steady_clock::now() - stopStart, slow.ReadTimeout / 8);
    }
}

TEST(WorkStatText, DeviceLinesStateTimesAndTexts) {
    std::vector<centre::ScaleRow> rows(4);
    rows[0].SetCell(centre::kColIPAddress, "10.0.0.1");
    rows[1].SetCell(centre::kColIPAddress, "10.0.0.2");
    rows[1].SetCell(centre::kColType, "1");
    rows[1].SetCell(centre::kColIPPort, "15001");
    rows[2].SetCell(centre::kColIPAddress, "10.0.0.3");
    rows[2].SetCell(centre::kColType, "q");
    rows[3].SetCell(centre::kColType, "2");
    EXPECT_EQ(remote::WorkStatDeviceLines(rows),
              (std::vector<std::string>{"10.0.0.1;scale;;", "10.0.0.2;terminal;15001;", "10.0.0.3;scale;;",
                                        ";terminal;;"}));
    // The row with no address: its first word is the type word.
    TServerWorkStatThread t(remote::WorkStatDeviceLines(rows), "127.0.0.1");
    std::vector<MScaleState> s = t.States();
    EXPECT_EQ(s[1].Port, 15001);
    EXPECT_FALSE(s[1].IsScale);
    EXPECT_EQ(s[0].Port, 0);
    EXPECT_EQ(s[3].IP, "terminal");

    const struct {
        const char* text;
        bool ok;
        double value;
    } times[] = {{"40606.5", true, 40606.5}, {"40606,5", true, 40606.5}, {" 40606 ", true, 40606},
                 {"-1.25", true, -1.25},     {"12:00", false, 0},        {"", false, 0},
                 {"1e300", false, 0},        {"nan", false, 0},          {"40606.5.1", false, 0}};
    for (const auto& c : times) {
        double v = 0;
        EXPECT_EQ(remote::ParseStateTime(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
    }

    const double t1 = text::EncodeDateTime(2011, 3, 3, 14, 5, 9, 0);
    const struct {
        int state;
        const char* text;
    } states[] = {{-5, "No data"},
                  {-3, "No server - [14:05:09 03.03.2011]"},
                  {-1, "Was not - [14:05:09 03.03.2011]"},
                  {-6, "No valid answer from server - [14:05:09 03.03.2011]"},
                  {0, "OK - [14:05:09 03.03.2011]"},
                  {1, "Error link [1] [14:05:09 03.03.2011]"},
                  {2, "Error send [2] [14:05:09 03.03.2011]"},
                  {3, "File read error [3] [14:05:09 03.03.2011]"},
                  {4, "Wrong file version [4] [14:05:09 03.03.2011]"},
                  {5, "Driver internal error [5] [14:05:09 03.03.2011]"},
                  {6, "Data in file error [6] [14:05:09 03.03.2011]"},
                  {-4, "Unknown error [-4] [14:05:09 03.03.2011]"},
                  {7, "Unknown error [7] [14:05:09 03.03.2011]"}};
    for (const auto& c : states) EXPECT_EQ(remote::LoadStateText(c.state, t1), c.text);
    EXPECT_EQ(remote::LoadStateText(-1, 0), "Was not - [00:00:00 30.12.1899]");
}

}  // namespace
