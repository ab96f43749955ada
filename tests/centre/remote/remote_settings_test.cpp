// The remote settings exchanges against the real loading daemon on its own
// loopback address: what the centre sends byte for byte, what the daemon
// keeps of it, and how the client meets time-outs, odd replies and lines
// that would split.

#include <gtest/gtest.h>

#include <asio.hpp>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "centre/remote/remote_settings.h"
#include "platform/ini/ini_file.h"
#include "platform/text/text.h"
#include "service/main_service.h"
#include "tests/centre/remote/remote_test_support.h"
#include "tests/driver/automation/driver_fixture.h"
#include "tests/service/port_client.h"
#include "tests/support/loopback_resolver.h"
#include "tests/support/silent_peers.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

namespace {

// A daemon of our own on 127.x.y.z.
class RemoteDaemon : public remotetest::DaemonFixture {
  protected:
    void SetUp() override {
        remotetest::DaemonFixture::SetUp();
        ASSERT_TRUE(StartDaemon());
        client_.Host = address_;
    }
    Lines Ask(const std::string& line) {
        testutil::TPortClient c(address_, kCommandPort);
        c.ReadLine();
        c.SendLine(line);
        return c.ReadReply();
    }
    std::string Setting(const Lines& all, const std::string& key) {
        for (const std::string& line : all)
            if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
        return "<missing>";
    }

    remote::TLineClient client_;
};

TEST_F(RemoteDaemon, VersionQueryAndAForcedDisconnectLeaveNoConnection) {
    std::string version = remote::QueryServerVersion(client_);
    EXPECT_NE(version.find(" (R)"), std::string::npos) << version;
    EXPECT_FALSE(client_.Connected());
    // A client left with unread lines is closed all the same.
    client_.Connect();
    client_.WriteLine("GetAllSettings");
    std::this_thread::sleep_for(100ms);
    remote::ForceDisconnect(client_);
    EXPECT_FALSE(client_.Connected());
    remote::ForceDisconnect(client_);  // twice is harmless
    EXPECT_EQ(remote::QueryServerVersion(client_), version);
}

TEST_F(RemoteDaemon, LoadAfterTheDaemonSavedFillsAllFifteen) {
    // Any save makes the daemon keep its keys sorted, which puts
    // SendThreadsCount after the 22nd line of the block.
    EXPECT_EQ(Ask("SetSettings SendThreadsCount=7"), (Lines{"Settings saved.", "200"}));
    // A folder set over the port must exist inside the daemon's home.
    const std::string queries = home_ + "/srv/q";
    std::filesystem::create_directories(queries);
    EXPECT_EQ(Ask("SetSettings QueryPath=" + queries), (Lines{"Settings saved.", "200"}));
    EXPECT_EQ(Ask("SetSettings MaxLogLevelEvent=3"), (Lines{"Settings saved.", "200"}));
    EXPECT_EQ(Ask("SetSettings ImportFileFixField=True"), (Lines{"Settings saved.", "200"}));
    EXPECT_EQ(Ask("SetSettings ImportExtraFormat=2"), (Lines{"Settings saved.", "200"}));
    remote::TRemoteSettings s;
    s.SendThreadsCount = 99;  // must be overwritten
    Lines lines;
    std::vector<std::pair<int, int>> progress;
    remote::LoadRemoteSettings(client_, s, lines, [&](int p, int m) { progress.emplace_back(p, m); });
    EXPECT_FALSE(client_.Connected());
    EXPECT_EQ(lines.size(), 4u + 19u);  // title, empty, "Count=19", empty, the keys
    EXPECT_EQ(s.SendThreadsCount, 7);
    EXPECT_EQ(s.QueryPath, queries);
    EXPECT_EQ(s.MaxLogLevelEvent, 3);
    EXPECT_TRUE(s.ImportFileFixField);
    EXPECT_EQ(s.ImportExtraFormat, 2);
    EXPECT_EQ(s.JournalsPath, home_ + "/Log");
    EXPECT_EQ(s.FileMask_DividerIP, "#");
    EXPECT_EQ(s.ImportInterval, std::stoi(Setting(lines, "ImportInterval")));
    EXPECT_EQ(s.ImportPath, Setting(lines, "ImportPath"));
    EXPECT_EQ(s.ImportSimpleSeparator, Setting(lines, "ImportSimpleSeparator"));
    EXPECT_EQ(progress.back(), std::make_pair(4, 4));
}

TEST_F(RemoteDaemon, SaveTranscriptIsExactAndTheDaemonKeepsIt) {
    // A stand-in port in front of the daemon would change what it sees; so
    // the transcript is checked against the daemon's own log of the field
    // lines and its settings, and the exact lines against SettingsToSend.
    // Folders set over the port must exist inside the daemon's home.
    const std::string srv = home_ + "/srv";
    for (const char* folder : {"/query", "/journals", "/import"})
        std::filesystem::create_directories(srv + folder);
    remote::TRemoteSettings s;
    s.QueryPath = srv + "/query";
    s.EnableLogFile = true;
    s.JournalsPath = srv + "/journals";
    s.MaxLogLevelEvent = 4;
    s.SendThreadsCount = 12;
    s.ImportPath = srv + "/import";
    s.ImportInterval = 33;
    s.ImportExtraFormat = 0;
    s.ImportSimpleSeparator = ",";
    remote::TFieldsConfig fields{};
    for (int i = 0; i < centre::kGoodsFieldCount; ++i) fields[i] = {u"", i + 1, 0, 0};
    fields[1].DefVal = u"Weekend.";
    fields[0].PosHome = 14;
    fields[0].PosEnd = 28;
    EXPECT_EQ(remote::SettingsToSend(s),
              (Lines{"FileMask_DividerIP=#", "SendThreadsCount=12", "EnableQueryArchive=False",
                     "EnableLogFile=True", "QueryPath=" + srv + "/query", "JournalsPath=" + srv + "/journals",
                     "EnableJournals=False", "ImportExtraFormat=0", "ImportPath=" + srv + "/import",
                     "ImportInterval=33", "MaxLogLevelEvent=4", "ImportEncodingWindows=True",
                     "ImportSimpleText=True", "ImportSimpleSeparator=,", "ImportFileFixField=False"}));
    Lines field = remote::FieldLines(fields);
    ASSERT_EQ(field.size(), 128u);
    EXPECT_EQ(field[0], "FieldNumber_DefVal=");
    EXPECT_EQ(field[2], "FieldNumber_PosHome=14");
    EXPECT_EQ(field[3], "FieldNumber_PosEnd=28");
    EXPECT_EQ(field[4], "FieldName_DefVal=Weekend.");
    EXPECT_EQ(field[127], "FieldMessageString16_PosEnd=0");

    // Every event into the daemon's log, so that it shows each field line it read.
    EXPECT_EQ(Ask("SetSettings MaxLogLevelEvent=0"), (Lines{"Settings saved.", "200"}));
    EXPECT_EQ(Ask("ReloadSettings"), (Lines{"Settings reloaded.", "200"}));
    Lines replies;
    std::vector<int> steps;
    remote::SaveRemoteSettings(client_, s, fields, replies, [&](int p, int m) {
        EXPECT_EQ(m, 50);
        steps.push_back(p);
    });
    EXPECT_FALSE(client_.Connected());
    EXPECT_EQ(replies, Lines(15, "Settings saved."));
    ASSERT_EQ(steps.size(), 49u);
    EXPECT_EQ(steps.back(), 49);

    Lines all = Ask("GetAllSettings");
    EXPECT_EQ(Setting(all, "SendThreadsCount"), "12");
    EXPECT_EQ(Setting(all, "QueryPath"), srv + "/query");
    EXPECT_EQ(Setting(all, "EnableLogFile"), "True");
    EXPECT_EQ(Setting(all, "ImportInterval"), "33");
    EXPECT_EQ(Setting(all, "ImportSimpleSeparator"), ",");
    EXPECT_EQ(Setting(all, "ImportFileFixField"), "False");
    Lines layout = Ask("GetFieldsConfig");
    EXPECT_NE(std::find(layout.begin(), layout.end(), "FieldName_DefVal=Weekend."), layout.end());
    EXPECT_NE(std::find(layout.begin(), layout.end(), "FieldNumber_PosEnd=28"), layout.end());
    EXPECT_NE(std::find(layout.begin(), layout.end(), "FieldMessageString16_Pos=32"), layout.end());
    // The daemon logs each field line as it reads it: all 128, in order, ended by "End.".
    std::string log;
    {
        std::ifstream in(home_ + "/Log/ZemtaService.log", std::ios::binary);
        log.assign(std::istreambuf_iterator<char>(in), {});
    }
    size_t at = 0;
    for (const std::string& line : field) {
        std::string wanted = "FieldConfigRcv: " + line;
        at = log.find(wanted, at);
        ASSERT_NE(at, std::string::npos) << line;
        at += wanted.size();
        ASSERT_TRUE(log[at] == '\r' || log[at] == '\n') << line;
    }
    EXPECT_NE(log.find("FieldConfigRcv: End.", at), std::string::npos);
}

TEST_F(RemoteDaemon, AnEmptyTextIsSentAsKeyAndEqualsAndTheDaemonRestoresItsDefault) {
    remote::TRemoteSettings s;
    remote::TFieldsConfig fields{};
    Lines lines;
    remote::LoadRemoteSettings(client_, s, lines);
    s.ImportSimpleSeparator.clear();
    EXPECT_EQ(remote::SettingsToSend(s)[13], "ImportSimpleSeparator=");
    remote::SaveRemoteSettings(client_, s, fields, lines);
    remote::TRemoteSettings back;
    remote::LoadRemoteSettings(client_, back, lines);
    EXPECT_EQ(back.ImportSimpleSeparator, ",");  // the daemon's default after the reload
}

TEST_F(RemoteDaemon, LineBreaksAreRefusedBeforeAnythingIsSent) {
    remote::TRemoteSettings s;
    remote::TFieldsConfig fields{};
    Lines lines;
    remote::LoadRemoteSettings(client_, s, lines);
    std::string before = Setting(Ask("GetAllSettings"), "QueryPath");
    // A line break would make a command of the rest; text outside ASCII
    // would reach the 7-bit port as question marks.
    struct Case {
        const char* what;
        std::function<void(remote::TRemoteSettings&, remote::TFieldsConfig&)> spoil;
        bool lineBreak;
    } cases[] = {
        {"LF in a path", [](auto& r, auto&) { r.ImportPath = "/a\nShutdown"; }, true},
        {"CR in the separator", [](auto& r, auto&) { r.ImportSimpleSeparator = ";\r"; }, true},
        {"LF in a default value", [](auto&, auto& f) { f[31].DefVal = u"x\nEnd."; }, true},
        {"Cyrillic in a path",
         [](auto& r, auto&) {
             r.QueryPath = "/srv/\xd0\x9e\xd1\x87\xd0\xb5\xd1\x80\xd0\xb5\xd0\xb4\xd1\x8c";
         },
         false},
        {"Cyrillic in a default value",
         [](auto&, auto& f) { f[1].DefVal = u"\u0422\u043e\u0432\u0430\u0440"; }, false},
    };
    for (const Case& k : cases) {
        remote::TRemoteSettings r = s;
        r.QueryPath = "/changed";
        remote::TFieldsConfig f = fields;
        k.spoil(r, f);
        if (k.lineBreak)
            EXPECT_THROW(remote::SaveRemoteSettings(client_, r, f, lines), remote::LineBreakError) << k.what;
        else
            EXPECT_THROW(remote::SaveRemoteSettings(client_, r, f, lines), remote::NonAsciiError) << k.what;
        EXPECT_FALSE(client_.Connected());
    }
    EXPECT_EQ(Setting(Ask("GetAllSettings"), "QueryPath"), before);
    client_.Connect();
    EXPECT_THROW(client_.WriteLine("Version\r\nShutdown"), remote::LineBreakError);
}

TEST_F(RemoteDaemon, ConnectFailuresAreConnectErrors) {
    remote::TLineClient c;
    c.Host = address_;
    c.Port = 1;  // nothing listens there
    EXPECT_THROW(c.Connect(), remote::ConnectError);
    // A name the resolver does not know (the test programs' own step knows none).
    c.Host = "no-such-host.invalid";
    c.Port = kCommandPort;
    try {
        c.Connect();
        ADD_FAILURE() << "connected to an unknown host";
    } catch (const remote::ConnectError& e) {
        EXPECT_STREQ(e.what(), "Host no-such-host.invalid not found.");
    }
    c.Host.clear();
    EXPECT_THROW(c.Connect(), remote::ConnectError);
}

// The resolver step decides where a host's connection goes, names and addresses
// alike: here a shop's daemon name and address stand for the test's daemon.
TEST_F(RemoteDaemon, AHostGoesWhereTheResolverSendsIt) {
    testutil::HostsForTest hosts({{"shop-server", address_}, {"192.168.1.10", address_}});
    for (const char* host : {"shop-server", "192.168.1.10"}) {
        SCOPED_TRACE(host);
        remote::TLineClient c;
        c.Host = host;
        c.Connect();
        EXPECT_EQ(c.GetResponse(200).Code, 200);
    }
}

// A scripted peer for the replies the daemon does not give on its own.
class ScriptedPeer {
  public:
    explicit ScriptedPeer(std::function<void(asio::ip::tcp::socket&)> script)
        : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        thread_ = std::thread([this, script] {
            asio::ip::tcp::socket s(io_);
            acceptor_.accept(s);
            script(s);
        });
    }
    ~ScriptedPeer() { thread_.join(); }
    uint16_t Port() const { return acceptor_.local_endpoint().port(); }

  private:
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    std::thread thread_;
};

void Send(asio::ip::tcp::socket& s, const std::string& bytes) {
    asio::write(s, asio::buffer(bytes));
}

// A client for the peer on this machine's loopback.
void Aim(remote::TLineClient& c, uint16_t port, std::chrono::milliseconds readTimeout) {
    c.Host = "127.0.0.1";
    c.Port = port;
    c.ReadTimeout = readTimeout;
}

TEST(LineClient, ReplyReaderRulesAndTimeOuts) {
    struct Case {
        const char* what;
        std::string sent;
        int expected;
        int code;  // 0: a ReplyError is expected
        Lines lines;
    } cases[] = {
        {"code alone", "200\r\n", 200, 200, {"200"}},
        {"block then code, blanks skipped",
         "  *****\r\n\r\nkey=v\r\n200 OK\r\n",
         200,
         200,
         {"*****", "key=v", "200 OK"}},
        {"continuation lines",
         "400-Unknown Command\r\n400 Frob\r\n",
         400,
         400,
         {"400-Unknown Command", "400 Frob"}},
        {"LF alone ends a line", "200 fine\n", 200, 200, {"200 fine"}},
        {"another code", "201 Value not found. (X...1)\r\n", 200, 0, {}},
        {"no reply line", "Settings saved.\r\n", 200, 0, {}},
        {"a half line", "200", 200, 0, {}},
    };
    for (const Case& k : cases) {
        ScriptedPeer peer([&](asio::ip::tcp::socket& s) {
            Send(s, k.sent);
            std::this_thread::sleep_for(600ms);
        });
        remote::TLineClient c;
        Aim(c, peer.Port(), 300ms);
        c.Connect();
        if (k.code) {
            remote::TReply r = c.GetResponse(k.expected);
            EXPECT_EQ(r.Code, k.code) << k.what;
            EXPECT_EQ(r.Lines, k.lines) << k.what;
        } else {
            auto start = std::chrono::steady_clock::now();
            try {
                c.GetResponse(k.expected);
                ADD_FAILURE() << k.what;
            } catch (const remote::ReplyError& e) {
                if (k.sent.rfind("201", 0) == 0) {
                    EXPECT_EQ(e.Code, 201);
                    EXPECT_STREQ(e.what(), "Value not found. (X...1)");
                } else {
                    EXPECT_EQ(e.Code, 0) << k.what;
                    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms) << k.what;
                }
            }
        }
        remote::ForceDisconnect(c);
    }
}

// Peers that never give a proper reply: every exchange ends within its one
// deadline (lines that keep coming do not extend it), and the connection is
// closed. Each peer gives up after 4 s, so a client without a deadline
// still ends, too late.
TEST(LineClient, MisbehavingPeersEndWithinTheDeadline) {
    using remotetest::BadPeer;
    constexpr auto kPeerHold = 4s;
    for (BadPeer kind :
         {BadPeer::Silent, BadPeer::Trickle, BadPeer::Garbage, BadPeer::Flood, BadPeer::CutAfterCode}) {
        SCOPED_TRACE(remotetest::BadPeerName(kind));
        remotetest::LinePeer peer(remotetest::BadPeerScript(kind, kPeerHold));
        remote::TLineClient c;
        Aim(c, peer.Port(), 500ms);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(remote::QueryServerVersion(c), std::exception);
        // Greeting, version and "quit": at most three replies' deadlines (1.5 s), and a
        // single one for the peers that never send a code; a client whose deadline the
        // peer's lines extended, or that had none, ends only with the peer.
        EXPECT_LT(std::chrono::steady_clock::now() - start, kPeerHold / 2);
        EXPECT_FALSE(c.Connected());
    }
}

TEST(LineClient, TheLongestLineIsReadAndALongerOneDropsTheConnection) {
    const std::string longest(remote::kMaxLineBytes, 'a');
    ScriptedPeer peer([&](asio::ip::tcp::socket& s) {
        Send(s, longest + "\r\n" + std::string(remote::kMaxLineBytes + 1, 'b') + "\r\n200 OK\r\n");
        std::this_thread::sleep_for(500ms);
    });
    remote::TLineClient c;
    Aim(c, peer.Port(), 300ms);
    c.Connect();
    EXPECT_EQ(c.ReadLn(), longest);
    EXPECT_THROW(c.ReadLn(), remote::LineTooLongError);
    EXPECT_FALSE(c.Connected());
}

// Each wait is long (10 s, and a peer that goes on for 5 s): a wait that did not look at
// the stop request would end with them, the bounds are a small part of them.
TEST(LineClient, AStopRequestEndsAnyWaitAtOnce) {
    constexpr auto kPeerHold = 5s;
    remotetest::LinePeer peer(remotetest::BadPeerScript(remotetest::BadPeer::Garbage, kPeerHold));
    std::atomic<bool> stop{false};
    remote::TLineClient c;
    Aim(c, peer.Port(), 10s);
    c.StopRequested = [&] { return stop.load(); };
    c.Connect();
    std::thread stopper([&] {
        std::this_thread::sleep_for(200ms);
        stop = true;
    });
    const auto start = std::chrono::steady_clock::now();
    try {
        c.GetResponse(200);
        ADD_FAILURE() << "no error";
    } catch (const remote::ReplyError& e) {
        EXPECT_STREQ(e.what(), "Stopped.");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, kPeerHold / 4);
    stopper.join();
    // Connecting looks at it too.
    testutil::SilentTcpPeer nobody(kCommandPort);
    remote::TLineClient d;
    d.Host = nobody.Address();
    d.ConnectTimeout = 10s;
    d.StopRequested = [] { return true; };
    const auto connectStart = std::chrono::steady_clock::now();
    EXPECT_THROW(d.Connect(), remote::ConnectError);
    EXPECT_LT(std::chrono::steady_clock::now() - connectStart, d.ConnectTimeout / 8);
}

TEST(LineClient, TakeAvailableTakesABoundedShareOfAFlood) {
    constexpr auto kFlood = 5s;
    remotetest::LinePeer peer(remotetest::BadPeerScript(remotetest::BadPeer::Flood, kFlood));
    remote::TLineClient c;
    c.Host = "127.0.0.1";
    c.Port = peer.Port();
    c.Connect();
    std::this_thread::sleep_for(200ms);
    const auto start = std::chrono::steady_clock::now();
    const std::string taken = c.TakeAvailable();
    // The flood lasts 5 s: a reader that waited for its end, or took all of it,
    // would take seconds. Copying the bounded share takes far less even on a
    // machine whose every processor is busy.
    EXPECT_LT(std::chrono::steady_clock::now() - start, kFlood / 4);
    EXPECT_GT(taken.size(), 0u);
    EXPECT_LT(taken.size(), remote::kMaxTakeBytes + 65536);
}

TEST(LineClient, ReadLnGivesAnEmptyLineOnTimeOutAndDropsTheCr) {
    ScriptedPeer peer([](asio::ip::tcp::socket& s) {
        Send(s, "first\r\nsecond\n\r\nhalf");
        std::this_thread::sleep_for(500ms);
    });
    remote::TLineClient c;
    Aim(c, peer.Port(), 200ms);
    c.Connect();
    EXPECT_EQ(c.ReadLn(), "first");
    EXPECT_EQ(c.ReadLn(), "second");
    std::string line = "x";
    EXPECT_TRUE(c.TryReadLn(line));
    EXPECT_EQ(line, "");
    EXPECT_FALSE(c.TryReadLn(line));  // "half" never ends
    EXPECT_EQ(c.ReadLn(), "");
}

TEST(LineClient, A201ToASettingEndsTheSaveAtOnce) {
    // The daemon answers a key it does not know with its reply line alone;
    // the save must not wait a read time-out past it.
    ScriptedPeer peer([](asio::ip::tcp::socket& s) {
        Send(s, "200 Hi, this Zemta service!\r\n");
        asio::streambuf buf;
        asio::read_until(s, buf, "\r\n");
        Send(s, "201 Value not found. (FileMask_DividerIP...#)\r\n");
        std::this_thread::sleep_for(300ms);
    });
    remote::TLineClient c;
    Aim(c, peer.Port(), 5000ms);
    remote::TRemoteSettings s;
    remote::TFieldsConfig fields{};
    Lines lines;
    auto start = std::chrono::steady_clock::now();
    try {
        remote::SaveRemoteSettings(c, s, fields, lines);
        ADD_FAILURE() << "no error";
    } catch (const remote::ReplyError& e) {
        EXPECT_EQ(e.Code, 201);
    }
    // A save that waited past the reply would take a read time-out more.
    EXPECT_LT(std::chrono::steady_clock::now() - start, c.ReadTimeout / 2);
    EXPECT_FALSE(c.Connected());
}

TEST(RemoteSettings, ValuesFromTheBlock) {
    struct Case {
        Lines block;
        std::function<bool(const remote::TRemoteSettings&)> check;
        std::vector<std::string> unreadable;  // keys that could not be read
    } cases[] = {
        {{"enablelogfile=1", "EnableJournals=0", "EnableQueryArchive=True"},
         [](auto& s) { return s.EnableLogFile && !s.EnableJournals && s.EnableQueryArchive; },
         {}},
        // Outside its range a count is shown as the 5 the daemon runs with.
        {{"SendThreadsCount=1000"}, [](auto& s) { return s.SendThreadsCount == 5; }, {}},
        {{"SendThreadsCount=0"}, [](auto& s) { return s.SendThreadsCount == 5; }, {}},
        {{"SendThreadsCount=255"}, [](auto& s) { return s.SendThreadsCount == 255; }, {}},
        {{"ImportInterval=0"}, [](auto& s) { return s.ImportInterval == 20; }, {}},
        {{"ImportInterval=60001"}, [](auto& s) { return s.ImportInterval == 20; }, {}},
        {{"ImportInterval=60000"}, [](auto& s) { return s.ImportInterval == 60000; }, {}},
        {{"FileMask_DividerIP=#!"}, [](auto& s) { return s.FileMask_DividerIP == "#"; }, {}},
        {{"QueryPath=a=b"}, [](auto& s) { return s.QueryPath == "a=b"; }, {}},
        {{}, [](auto& s) { return s == remote::TRemoteSettings{}; }, {}},
        // An unreadable value: its control at the default, the others read.
        {{"EnableLogFile=yes", "EnableJournals=True", "QueryPath=/q"},
         [](auto& s) { return !s.EnableLogFile && s.EnableJournals && s.QueryPath == "/q"; },
         {"EnableLogFile"}},
        {{"ImportInterval=twenty", "SendThreadsCount=", "ImportEncodingWindows=DOS"},
         [](auto& s) { return s.ImportInterval == 20 && s.SendThreadsCount == 5 && s.ImportEncodingWindows; },
         {"SendThreadsCount", "ImportInterval", "ImportEncodingWindows"}},
    };
    for (const Case& k : cases) {
        remote::TRemoteSettings s;
        std::vector<std::string> keys;
        for (const remote::TUnreadableSetting& u : remote::ApplySettingsLines(k.block, s))
            keys.push_back(u.Key);
        EXPECT_EQ(keys, k.unreadable) << (k.block.empty() ? "" : k.block[0]);
        EXPECT_TRUE(k.check(s)) << (k.block.empty() ? "" : k.block[0]);
    }
    // What the controls showed before does not stay behind an unreadable
    // value: the default is shown, and saving writes it.
    remote::TRemoteSettings shown;
    shown.EnableLogFile = true;
    const auto unreadable = remote::ApplySettingsLines({"EnableLogFile=yes"}, shown);
    EXPECT_FALSE(shown.EnableLogFile);
    ASSERT_EQ(unreadable.size(), 1u);
    EXPECT_EQ(unreadable[0].Value, "yes");
    EXPECT_EQ(unreadable[0].Why, "'yes' is not a valid boolean value");
}

TEST(RemoteSettings, Presets) {
    remote::TRemoteSettings s;
    s.ImportEncodingWindows = false;
    s.ImportSimpleSeparator = "|";
    remote::TFieldsConfig f{};
    for (auto& e : f) e = {u"x", 5, 9, 9};
    remote::ApplyImportPreset(1, s, f);
    EXPECT_TRUE(s.ImportFileFixField);
    EXPECT_TRUE(s.ImportEncodingWindows);
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(f[i].Pos, i + 1);
        EXPECT_TRUE(f[i].DefVal == (i == 3 ? u"7" : u"")) << i;
    }
    EXPECT_EQ(f[0].PosHome, 14);
    EXPECT_EQ(f[1].PosEnd, 133);
    EXPECT_EQ(f[5].PosHome, 0);
    remote::ApplyImportPreset(2, s, f);
    EXPECT_FALSE(s.ImportFileFixField);
    EXPECT_EQ(s.ImportSimpleSeparator, ";");
    int listed = 0;
    for (auto& e : f) listed += e.Pos != 0;
    EXPECT_EQ(listed, 8);
    EXPECT_EQ(f[2].Pos, 3);   // Code shares column 3 with Dep
    EXPECT_EQ(f[1].Pos, 8);   // Name shares column 8 with BarCodeType
    EXPECT_EQ(f[16].Pos, 1);  // MessageString1
    remote::TFieldsConfig kept = f;
    remote::ApplyImportPreset(0, s, f);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(f[i].Pos, kept[i].Pos);
}

}  // namespace

namespace {

TEST(LineClient, SaveTranscriptByteForByte) {
    // A peer that answers as the daemon does and keeps every byte it got.
    std::string received;
    ScriptedPeer peer([&](asio::ip::tcp::socket& s) {
        Send(s, "200 Hi, this Zemta service!\r\n");
        asio::streambuf buf;
        bool inFields = false;
        for (;;) {
            asio::error_code ec;
            asio::read_until(s, buf, "\r\n", ec);
            if (ec) return;
            std::istream in(&buf);
            std::string line;
            std::getline(in, line);
            received += line + "\n";
            line.pop_back();  // the CR
            if (inFields) {
                if (line == "End.") {
                    inFields = false;
                    Send(s, "Fields config saved.\r\n200\r\n");
                }
            } else if (line.rfind("SetSettings ", 0) == 0) {
                Send(s, "Settings saved.\r\n200\r\n");
            } else if (line == "SetFieldsConfig") {
                inFields = true;
            } else if (line == "ReloadSettings") {
                Send(s, "Settings reloaded.\r\n200\r\n");
            } else if (line == "quit") {
                Send(s, "200\r\n");
                return;
            }
        }
    });
    remote::TLineClient c;
    c.Host = "127.0.0.1";
    c.Port = peer.Port();
    remote::TRemoteSettings s;
    s.QueryPath = "/q";
    s.MaxLogLevelEvent = 5;
    s.ImportExtraFormat = 0;
    s.EnableJournals = true;
    remote::TFieldsConfig fields{};
    for (int i = 0; i < 32; ++i) fields[i] = {u"", i + 1, 0, 0};
    fields[3].DefVal = u"7";
    Lines lines;
    remote::SaveRemoteSettings(c, s, fields, lines);
    std::string expected =
        "SetSettings FileMask_DividerIP=#\r\nSetSettings SendThreadsCount=5\r\n"
        "SetSettings EnableQueryArchive=False\r\nSetSettings EnableLogFile=False\r\nSetSettings "
        "QueryPath=/q\r\n"
        "SetSettings JournalsPath=\r\nSetSettings EnableJournals=True\r\nSetSettings ImportExtraFormat=0\r\n"
        "SetSettings ImportPath=\r\nSetSettings ImportInterval=20\r\nSetSettings MaxLogLevelEvent=5\r\n"
        "SetSettings ImportEncodingWindows=True\r\nSetSettings ImportSimpleText=True\r\n"
        "SetSettings ImportSimpleSeparator=;\r\nSetSettings ImportFileFixField=False\r\nSetFieldsConfig\r\n";
    for (int i = 0; i < 32; ++i)
        expected += "Field" + GoodsFieldKey(i) + "_DefVal=" + text::Utf16ToUtf8(fields[i].DefVal) +
                    "\r\nField" + GoodsFieldKey(i) + "_Pos=" + std::to_string(i + 1) + "\r\nField" +
                    GoodsFieldKey(i) + "_PosHome=0\r\nField" + GoodsFieldKey(i) + "_PosEnd=0\r\n";
    expected += "End.\r\nReloadSettings\r\nquit\r\n";
    EXPECT_EQ(received, expected);
    EXPECT_EQ(lines, Lines(15, "Settings saved."));
}

}  // namespace
