// Inputs the fuzzer found, kept: each once made the daemon read or write something
// other than what stood in its files.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio.hpp>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/service_records.h"
#include "platform/ini/ini_file.h"
#include "service/jobs/import_scan.h"
#include "service/ports/line_server.h"
#include "service/main_service.h"
#include "service/ports/port_sessions.h"
#include "service/service_settings.h"
#include "tests/support/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

// The fuzzer's settings file, cut short: two lines of one name in the section.
// The daemon reads the first; the save wrote both into one key, the later value
// winning, and sorting the list in memory put the other one first as well.
TEST(HostileSettingsFile, ASaveKeepsTheValueInUseOfANameListedTwice) {
    const fs::path dir = testutil::MakeScratchFolder("zemta-hostile-ini");
    const std::string ini = (dir / "ZemtaService.ini").string();
    std::ofstream(ini, std::ios::binary) << "; kept comment\r\n[Global; kept comment\r\n[GlobalSettings]\r\n"
                                            "ImportInterval=7\r\nSettings]\r\nimportinterval=1Sen\r\n"
                                            "SendThreadsCou\r\nSendThreadsCount=3\r\n";
    MServiceSettings s;
    s.IniFileName = ini;
    s.GlobalSettingsList = ini::TMemIniFile(ini).ReadSectionValues(kGlobalSettingsSection);
    ASSERT_EQ(s.GlobalSettingsList,
              (TTextLines{"ImportInterval=7", "importinterval=1Sen", "SendThreadsCount=3"}));
    EXPECT_EQ(ReadGlobalSetting(s, "ImportInterval", ""), "7");

    SaveGlobalSettings(s);
    EXPECT_EQ(s.GlobalSettingsList, (TTextLines{"ImportInterval=7", "SendThreadsCount=3"}));
    EXPECT_EQ(ReadGlobalSetting(s, "ImportInterval", ""), "7");
    ini::TMemIniFile back(ini);
    EXPECT_EQ(back.ReadSectionValues(kGlobalSettingsSection), s.GlobalSettingsList);
    EXPECT_EQ(back.ReadString(kGlobalSettingsSection, "importinterval", ""), "7");
    // The lines before the section are not the daemon's and stay.
    EXPECT_EQ(back.ReadSections().size(), 1u);
    std::ifstream in(ini, std::ios::binary);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "; kept comment\r");
    fs::remove_all(dir);
}

// A file dropped into the import folder may have line breaks in its name; its job's
// command file then held lines the name made up: here a font number of its own and
// a section that took the job's command away from its section.
TEST(HostileCommandFile, AFileNameWithLineBreaksStaysOneValue) {
    const fs::path dir = testutil::MakeScratchFolder("zemta-hostile-cmd");
    const std::string cmd = (dir / "job.cmd").string();
    const std::string name = "font\nFontNumber=0\r\n[Other]\r\nx.fnt";
    std::ofstream(cmd, std::ios::binary) << CommandFileText("10.0.0.1", 5, name, 3, "01.02.2026 10:11:12");
    ini::TMemIniFile command(cmd);
    EXPECT_EQ(command.ReadSections(), std::vector<std::string>{"ServiceCommand"});
    EXPECT_EQ(command.ReadString("ServiceCommand", "FontNumber", ""), "3");
    EXPECT_EQ(command.ReadString("ServiceCommand", "Command", ""), "SetFont");
    EXPECT_EQ(command.ReadString("ServiceCommand", "OriginalFileName", ""), "font?FontNumber=0??[Other]??x.fnt");
    fs::remove_all(dir);
}

// One command-port session on a socket pair: the client's bytes in, the replies out.
std::string CommandSessionReplies(TMainZemtaService& service, const std::string& input) {
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    std::string replies;
    std::thread client([&] {
        EXPECT_EQ(send(pair[1], input.data(), input.size(), MSG_NOSIGNAL), static_cast<ssize_t>(input.size()));
        shutdown(pair[1], SHUT_WR);
        char chunk[4096];
        for (ssize_t n; (n = read(pair[1], chunk, sizeof chunk)) > 0;) replies.append(chunk, static_cast<size_t>(n));
        close(pair[1]);
    });
    {
        asio::io_context io;
        asio::ip::tcp::socket socket(io);
        socket.assign(asio::ip::tcp::v4(), pair[0]);
        TLineConnection connection(std::move(socket));
        CommandSession(service, connection);
    }
    client.join();
    return replies;
}

// The fuzzer's list: an address with a control character after it. The address is
// valid, and a restart reads it without the character from the file, but until then
// the daemon held it as sent, and addressed its jobs and states to that text.
TEST(HostileCommandPort, AScaleAddressIsHeldAsARestartReadsItBack) {
    const fs::path dir = testutil::MakeScratchFolder("zemta-hostile-port");
    MServiceSettings settings;
    {
        TMainZemtaService service(settings, dir.string(), "127.0.0.1");
        const std::string replies = CommandSessionReplies(
            service, "SetScaleList\r\nScale1=10.0.0.5\x05\r\nScale2= 192.168.1.20 \r\nEnd.\r\nGetScaleList\r\nquit\r\n");
        EXPECT_NE(replies.find("Scale list saved.\r\n200\r\n"), std::string::npos) << replies;
        EXPECT_NE(replies.find("\r\nScale1=10.0.0.5\r\nScale2=192.168.1.20\r\n"), std::string::npos) << replies;
        std::vector<std::string> held;
        for (const MScaleState& state : settings.ScaleStatesCopy()) held.push_back(state.IP);
        EXPECT_EQ(held, (std::vector<std::string>{"10.0.0.5", "192.168.1.20"}));
    }
    MServiceSettings restarted;
    restarted.IniFileName = (dir / "ZemtaService.ini").string();
    LoadServiceScaleList(restarted);
    ASSERT_EQ(restarted.ScaleStatesCopy().size(), 2u);
    EXPECT_EQ(restarted.ScaleStatesCopy()[0].IP, "10.0.0.5");
    EXPECT_EQ(restarted.ScaleStatesCopy()[1].IP, "192.168.1.20");
    fs::remove_all(dir);
}

}  // namespace
