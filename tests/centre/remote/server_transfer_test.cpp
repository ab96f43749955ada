// The server page's command-port exchanges: the transfer's bytes against a
// scripted peer, the names files are uploaded under, the refusals, and the
// same transfer against the real daemon with the files read back from its
// import folder.

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "centre/remote/server_transfer.h"
#include "tests/centre/remote/remote_test_support.h"
#include "tests/driver/automation/driver_fixture.h"
#include "tests/service/port_client.h"

namespace fs = std::filesystem;
using centre::ScaleRow;
using remotetest::LinePeer;
using remotetest::PeerLink;

namespace {

// Builds a deterministic byte string of the given size. Because 131 is odd, every 256 consecutive
// bytes hold each byte value exactly once, offset by the seed: with seed 7, index 0 gives 7 and
// index 1 gives 138.
std::string Bytes(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (size_t k = 0; k < size; ++k) bytes[k] = static_cast<char>((k * 131 + seed) & 0xFF);
    return bytes;
}

// The hexadecimal lines the daemon must receive for these bytes.
std::string HexLines(const std::string& bytes) {
    std::string out;
    // Splits the input into 128-byte lines, so each full line is 256 upper-case hex characters
    // plus CRLF. An empty input yields an empty string, which is why an empty file is sent as its
    // name followed directly by "End.".
    for (size_t at = 0; at < bytes.size(); at += 128) {
        for (size_t k = at; k < std::min(bytes.size(), at + 128); ++k) {
            char pair[3];
            std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned char>(bytes[k]));
            out += pair;
        }
        out += "\r\n";
    }
    return out;
}

class Transfer : public testing::Test {
  protected:
    void SetUp() override {
        // The folder name carries the process id and the test name, so parallel runs and separate
        // tests never share files. Removing it first clears anything an aborted run left behind.
        dir_ = fs::temp_directory_path() / ("zemta-transfer-" + std::to_string(::getpid()) + "-" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Writes the bytes in binary mode so no newline translation alters them. Parent folders are
    // created, so names such as "a/s.ini" work, and the full path is returned for use as a cell
    // value.
    std::string File(const std::string& name, const std::string& bytes) {
        fs::path p = dir_ / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
    // The timeouts are short so that refusals and silent peers fail fast. One test lowers
    // ReadTimeout further, to force a wait to fail.
    static void Configure(remote::TLineClient& c, uint16_t port) {
        c.Host = "127.0.0.1";
        c.Port = port;
        c.ConnectTimeout = std::chrono::milliseconds(500);
        c.ReadTimeout = std::chrono::milliseconds(2000);
    }
    fs::path dir_;
};

// The upload name is the file's stem up to its last dot, then '#', the address's last octet padded
// to three digits, then the extension if there is one. The directory is dropped. Anything that is
// not a four-part address, including an empty one, gives "000".
TEST(UploadName, CarriesTheOctetAsThreeDigits) {
    const struct {
        const char *address, *path, *name;
    } cases[] = {
        {"192.168.0.120", "/srv/files/192.168.0.120.ini", "192.168.0.120#120.ini"},
        {"10.0.0.5", "settings/shop.key", "shop#005.key"},
        {"10.0.0.5", "/srv/logo", "logo#005"},
        {"10.0.0.255", "a.b.fnt", "a.b#255.fnt"},
        {"10.0.0", "/x/shop.ini", "shop#000.ini"},
        {"", "/x/shop.ini", "shop#000.ini"},
        {"scale", "/x/shop.ini", "shop#000.ini"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(remote::UploadName(c.address, c.path), c.name) << c.address << " " << c.path;
}

TEST_F(Transfer, FilesGoAsUpperCaseHexLinesByteForByte) {
    // Every byte value, a file of 200 bytes and one just over a block.
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    const std::string small = Bytes(200, 7), large = Bytes(65537, 3);
    // The expected stream groups files by kind rather than by row: both settings files come first,
    // then the hot keys, then the single label. The list is sent once, at the start.
    ScaleRow a, b;
    a.SetCell(centre::kColIPAddress, "10.0.0.5");
    a.SetCell(centre::kColSettingsFile, File("a/s.ini", all));
    a.SetCell(centre::kColHotKeysFile, File("a/k.key", small));
    b.SetCell(centre::kColIPAddress, "192.168.1.120");
    b.SetCell(centre::kColSettingsFile, File("b/s.ini", large));
    b.SetCell(centre::kColLogoFile, File("b/logo.bmp", "BM"));  // its kind is not chosen
    b.SetCell(centre::kColFirstLabel + 2, "true");              // only exactly "1" sends
    b.SetCell(centre::kColFirstLabel + 3, File("b/l1.lbl", "x"));
    b.SetCell(centre::kColFirstLabel + 14, "1");
    // A label or font is sent only when the column just before its path holds exactly "1". Of the
    // two label pairs set here, only this one qualifies.
    b.SetCell(centre::kColFirstLabel + 15, File("b/l7.lbl", std::string()));  // empty: name and "End."
    b.SetCell(centre::kColFirstFont + 8, "1");
    b.SetCell(centre::kColFirstFont + 9, (dir_ / "missing.fnt").string());  // skipped, nothing sent
    // A name with a line break, or outside ASCII, cannot travel: skipped too.
    b.SetCell(centre::kColFirstFont + 6, "1");
    b.SetCell(centre::kColFirstFont + 7, File("b/two\nlines.fnt", "F"));
    b.SetCell(centre::kColFirstFont + 4, "1");
    b.SetCell(centre::kColFirstFont + 5, File("b/\xd0\xa8\xd1\x80\xd0\xb8\xd1\x84\xd1\x82.fnt", "F"));

    std::vector<int> steps;
    std::vector<std::string> status;
    remote::TTransferResult result;
    {
        LinePeer peer(remotetest::CommandPortScript());
        remote::TLineClient client;
        Configure(client, peer.Port());
        remote::TTransferKinds kinds;
        kinds.Settings = kinds.HotKeys = kinds.Labels = kinds.Fonts = true;
        result = remote::TransferToServer(
            client, {a, b}, kinds, [&](int s) { steps.push_back(s); },
            [&](const std::string& t) { status.push_back(t); });
        // The client is left disconnected once the transfer has sent "quit".
        EXPECT_FALSE(client.Connected());
        const std::string expected =
            "SetScaleList\r\nScale1=10.0.0.5\r\nScale2=192.168.1.120\r\nEnd.\r\n"
            "SetHexFile\r\ns#005.ini\r\n" +
            HexLines(all) +
            "End.\r\n"
            "SetHexFile\r\ns#120.ini\r\n" +
            HexLines(large) +
            "End.\r\n"
            "SetHexFile\r\nk#005.key\r\n" +
            HexLines(small) +
            "End.\r\n"
            "SetHexFile\r\nl7#120.lbl\r\nEnd.\r\n"
            "quit\r\n";
        const std::string got = peer.Received();
        // The sizes are compared first and the contents through EXPECT_TRUE, so a mismatch does
        // not print the two long streams.
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected);
    }
    // The line lengths the daemon counts on.
    EXPECT_EQ(HexLines(large).size(), 512u * 258u + 4u);
    EXPECT_EQ(HexLines(small), HexLines(small.substr(0, 128)) + HexLines(small.substr(128)));
    // With four kinds chosen, the progress callback was called six times, counting up from 1.
    EXPECT_EQ(steps, (std::vector<int>{1, 2, 3, 4, 5, 6}));
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status.front(), "File is transmitted to the server.");
    // Three files were left out: no success is claimed, and each is named by
    // its row, in the order the transfer met them.
    EXPECT_EQ(std::count(status.begin(), status.end(), "Data communication to server was successful."), 0);
    // All three skips belong to row 2. They appear in column order, font pair +4/+5 first, then
    // +6/+7 and +8/+9, which shows the order in which the transfer met them.
    ASSERT_EQ(result.Skipped.size(), 3u);
    const struct {
        int row;
        const char *file, *reason;
    } skipped[] = {
        {2, "\xd0\xa8\xd1\x80\xd0\xb8\xd1\x84\xd1\x82.fnt", "its name holds characters outside ASCII"},
        {2, "two\nlines.fnt", "its name holds a line break"},
        {2, "missing.fnt", "the file does not exist"}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(result.Skipped[i].Row, skipped[i].row) << i;
        EXPECT_EQ(result.Skipped[i].Address, "192.168.1.120") << i;
        EXPECT_EQ(fs::path(result.Skipped[i].Path).filename().string(), skipped[i].file) << i;
        EXPECT_EQ(result.Skipped[i].Reason, skipped[i].reason) << i;
    }
    // With a limit of 1, only the first skip is spelled out; the rest are summed up as a count.
    EXPECT_EQ(remote::SkippedReport(result, 1),
              "Row 2 (192.168.1.120): " + result.Skipped[0].Path +
                  ": its name holds characters outside ASCII\n... and 2 more.\n");

    // Everything delivered: then, and only then, success.
    status.clear();
    LinePeer peer(remotetest::CommandPortScript());
    remote::TLineClient client;
    Configure(client, peer.Port());
    remote::TTransferKinds settingsOnly;
    settingsOnly.Settings = true;
    // An empty progress callback is accepted. Both settings files exist and have plain names, so
    // nothing is skipped and the final status reports success.
    EXPECT_TRUE(remote::TransferToServer(client, {a, b}, settingsOnly, {}, [&](const std::string& t) {
                    status.push_back(t);
                }).Skipped.empty());
    EXPECT_EQ(status.back(), "Data communication to server was successful.");
}

TEST_F(Transfer, AnEmptyListStillSendsTheListAndARefusedListStopsTheTransfer) {
    {
        LinePeer peer(remotetest::CommandPortScript());
        remote::TLineClient client;
        Configure(client, peer.Port());
        remote::TTransferKinds kinds;
        kinds.Settings = true;
        // Even with no rows, the list command and its "End." terminator go out, followed by
        // "quit".
        remote::TransferToServer(client, {}, kinds);
        client.Disconnect();
        EXPECT_EQ(peer.Received(), "SetScaleList\r\nEnd.\r\nquit\r\n");
    }
    // The daemon refuses a list with a bad address with its reply line
    // alone: taken at once, no file follows.
    LinePeer peer([](PeerLink& link, int) {
        link.Send("200 Hi\r\n");
        std::string line;
        while (link.ReadLine(line) && line != "End.") {
        }
        link.Send("500 Bad scale IP.\r\n");
        while (link.ReadLine(line)) {
        }
    });
    remote::TLineClient client;
    Configure(client, peer.Port());
    ScaleRow bad;
    bad.SetCell(centre::kColIPAddress, "10.0.0.x");
    bad.SetCell(centre::kColSettingsFile, File("s.ini", "x"));
    remote::TTransferKinds kinds;
    kinds.Settings = true;
    // The 1500 ms limit is below the 2000 ms ReadTimeout. Passing it shows the refusal line was
    // taken as the reply, not waited out.
    const auto start = std::chrono::steady_clock::now();
    try {
        remote::TransferToServer(client, {bad}, kinds);
        ADD_FAILURE() << "no error";
    } catch (const remote::ReplyError& e) {
        EXPECT_EQ(std::string(e.what()), "Bad scale IP.");
        EXPECT_EQ(e.Code, 500);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_FALSE(client.Connected());
    // Nothing follows the refused list: no file and no "quit".
    EXPECT_EQ(peer.Received(), "SetScaleList\r\nScale1=10.0.0.x\r\nEnd.\r\n");
}

TEST_F(Transfer, AFailedWaitInsideAnUploadReopensTheLink) {
    // The first connection stops answering in the middle of the first file;
    // the second file goes over a fresh connection.
    LinePeer peer([](PeerLink& link, int connection) {
        if (connection == 0) {
            link.Send("200 Hi\r\n");
            std::string line;
            link.ReadLine(line);  // SetHexFile
            link.ReadLine(line);  // the name
            link.Send("200 OK\r\n");
            link.ReadLine(line);  // the first data line: no answer
            while (link.ReadLine(line)) {
            }
            return;
        }
        remotetest::CommandPortScript()(link, connection);
    });
    remote::TLineClient client;
    Configure(client, peer.Port());
    // Lowered so that the unanswered data line fails its wait quickly.
    client.ReadTimeout = std::chrono::milliseconds(300);
    remote::OpenCommandLink(client);
    // The failed upload returns false rather than throwing, and the link is already reopened for
    // the next call.
    EXPECT_FALSE(remote::SendHexFile(client, "10.0.0.7", File("one.ini", "AB")));
    EXPECT_TRUE(client.Connected());
    EXPECT_TRUE(remote::SendHexFile(client, "10.0.0.7", File("two.ini", "C")));
    client.Disconnect();
    // The peer's received text spans both connections. The first file stops after its only data
    // line "4142", without "End.".
    EXPECT_EQ(peer.Connections(), 2);
    EXPECT_EQ(peer.Received(),
              "SetHexFile\r\none#007.ini\r\n4142\r\nSetHexFile\r\ntwo#007.ini\r\n43\r\nEnd.\r\n");
}

TEST_F(Transfer, CommandsRefusedOrDone) {
    {
        // The script refuses every command with code 500.
        LinePeer peer(remotetest::CommandPortScript(500));
        remote::TLineClient client;
        Configure(client, peer.Port());
        EXPECT_FALSE(remote::SendServerCommand(client, "DeleteSendQueries"));
        EXPECT_FALSE(client.Connected());
        // After a refusal the client disconnects without sending "quit".
        EXPECT_EQ(peer.Received(), "DeleteSendQueries\r\n");  // no "quit" after a refusal
    }
    LinePeer peer(remotetest::CommandPortScript(200));
    remote::TLineClient client;
    Configure(client, peer.Port());
    EXPECT_TRUE(remote::SendServerCommand(client, "RestartQueryThreads"));
    EXPECT_EQ(peer.Received(), "RestartQueryThreads\r\nquit\r\n");
    // Nobody listening: a connect error.
    remote::TLineClient nobody;
    // Port 1 is taken to have no listener, so connecting throws ConnectError instead of returning
    // false.
    Configure(nobody, 1);
    EXPECT_THROW(remote::SendServerCommand(nobody, "RestartTCPServers"), remote::ConnectError);
}

// Against the daemon itself: what it stores is what the files hold, at the
// largest size a block boundary can split.
class TransferToDaemon : public remotetest::DaemonFixture {};

TEST_F(TransferToDaemon, TheDaemonStoresTheFilesUnderTheirNamesAndKeepsTheList) {
    ASSERT_TRUE(StartDaemon());

    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    // Two full 65536-byte blocks plus one byte, so the last block holds a single byte.
    const std::string large = Bytes(65536 * 2 + 1, 11);
    // Unlike File, this writes straight into dir_ without creating subfolders.
    auto file = [&](const std::string& name, const std::string& bytes) {
        std::ofstream((dir_ / name).string(), std::ios::binary) << bytes;
        return (dir_ / name).string();
    };
    ScaleRow a, b;
    a.SetCell(centre::kColIPAddress, "10.1.2.5");
    a.SetCell(centre::kColSettingsFile, file("shop.ini", all));
    b.SetCell(centre::kColIPAddress, "10.1.2.120");
    b.SetCell(centre::kColLogoFile, file("logo.bmp", large));
    remote::TLineClient client;
    client.Host = address_;
    remote::TTransferKinds kinds;
    // Row a has no logo file and row b has no settings file, so each row contributes one file.
    kinds.Settings = kinds.Logo = true;
    remote::TransferToServer(client, {a, b}, kinds);

    // The daemon's import folder holds the uploads under the names UploadName produces, read back
    // byte for byte.
    const fs::path import = daemon_.Settings.Copy().ImportPath;
    EXPECT_EQ(testutil::ReadFile(import / "shop#005.ini"), all);
    EXPECT_EQ(testutil::ReadFile(import / "logo#120.bmp"), large);
    // The daemon's scale list keeps the rows in the order they were sent.
    std::vector<MScaleState> states = daemon_.Settings.ScaleStatesCopy();
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].IP, "10.1.2.5");
    EXPECT_EQ(states[1].IP, "10.1.2.120");
    // The three commands are taken.
    for (const char* command : {"DeleteSendQueries", "RestartTCPServers", "RestartQueryThreads"})
        EXPECT_TRUE(remote::SendServerCommand(client, command)) << command;
}

}  // namespace
