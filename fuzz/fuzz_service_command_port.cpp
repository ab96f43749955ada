// The daemon's command port as any client on the network may speak to it: the
// input is what the client sends, line after line, and the real session answers it
// on one end of a socket pair. The session ends when the client does; every reply
// byte is 7-bit text; an upload lands in the import folder and nowhere else; and
// what the daemon then holds (settings, scale list, field layout) is what it saved.
//
// ReloadSettings lines are left out: they would take folders from the input and
// make them anywhere on this machine (the suite tests the command itself).

#include <sys/socket.h>
#include <unistd.h>

#include <asio.hpp>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "common/service_records.h"
#include "common/system_utils.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_scratch.h"
#include "platform/ini/ini_file.h"
#include "platform/text/text.h"
#include "service/main_service.h"
#include "service/ports/line_server.h"
#include "service/ports/port_sessions.h"

namespace fs = std::filesystem;

namespace {

const std::string& Home() {
    static const std::string home = fuzz::ScratchFolder() + "/home";
    return home;
}

const std::string kIni =
    "[GlobalSettings]\r\nMaxLogLevelEvent=6\r\nImportInterval=20\r\nSendThreadsCount=2\r\n"
    "ImportSimpleSeparator=;\r\n[ListScales]\r\nScale1=10.0.0.1\r\nScale2=10.0.0.2\r\n"
    "[FieldsConfig]\r\nFieldNumber_Pos=1\r\nFieldName_Pos=2\r\nFieldName_DefVal=Item\r\n";

struct TDaemon {
    MServiceSettings settings;
    asio::io_context io;
    std::unique_ptr<TMainZemtaService> service;
    TDaemon() {
        fs::create_directories(Home());
        service = std::make_unique<TMainZemtaService>(settings, Home(), "127.0.0.1");
    }
    // Every input starts from the same files and the same record.
    void Reset() {
        std::ofstream(settings.IniFileName, std::ios::binary | std::ios::trunc) << kIni;
        std::error_code ignored;
        fs::remove_all(Home() + "/Import", ignored);
        LoadGlobalSettings(settings);
        SaveGlobalSettings(settings);  // the file then lists every key the record holds
        LoadServiceScaleList(settings);
        LoadFieldsConfig(settings);
    }
};

TDaemon& Daemon() {
    static TDaemon* daemon = new TDaemon;  // lives as long as the process
    return *daemon;
}

std::string Trimmed(std::string s) {
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.pop_back();
    size_t b = 0;
    while (b < s.size() && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    return s.substr(b);
}

// What the daemon holds is what a restart reads from its file.
void CheckSaved(MServiceSettings& held) {
    MServiceSettings file;
    file.IniFileName = held.IniFileName;
    LoadServiceScaleList(file);
    std::vector<std::string> heldIps, fileIps;
    for (const MScaleState& s : held.ScaleStatesCopy()) heldIps.push_back(s.IP);
    for (const MScaleState& s : file.ScaleStatesCopy()) fileIps.push_back(s.IP);
    FUZZ_CHECK(heldIps == fileIps);
    for (const std::string& ip : heldIps) FUZZ_CHECK(IPStrToInt(ip) != 0);

    LoadFieldsConfig(file);
    for (size_t i = 0; i < held.FieldConfig.size(); ++i) {
        const MFieldConfig& a = held.FieldConfig[i];
        const MFieldConfig& b = file.FieldConfig[i];
        // A settings file keeps no blanks around a value.
        FUZZ_CHECK(Trimmed(text::Utf16ToCp1251(a.DefVal)) == text::Utf16ToCp1251(b.DefVal));
        FUZZ_CHECK(a.Pos == b.Pos && a.PosHome == b.PosHome && a.PosEnd == b.PosEnd);
    }

    TTextLines fileList = ini::TMemIniFile(held.IniFileName).ReadSectionValues(kGlobalSettingsSection);
    TTextLines heldList = held.GlobalSettingsList;
    for (const std::string& line : heldList) {
        FUZZ_CHECK(line.find('=') != std::string::npos);
        const std::string name = ini::LineName(line);
        FUZZ_CHECK(ReadListValue(fileList, name, "") == ReadListValue(heldList, name, ""));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TDaemon& d = Daemon();
    d.Reset();

    std::string input;
    std::string_view rest = fuzz::Bytes(data, size);
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
        rest.remove_prefix(line.size());
        std::string word = ToAscii7(line.substr(0, line.find_first_of(" \r\n")));
        if (!ini::SameText(word, "ReloadSettings")) input.append(line);
    }

    int pair[2];
    FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0);
    std::string replies;
    std::thread client([&] {
        size_t sent = 0;
        while (sent < input.size()) {
            // A session that quits early closes its end: no SIGPIPE for the rest.
            ssize_t n = send(pair[1], input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        shutdown(pair[1], SHUT_WR);
        char chunk[65536];
        for (ssize_t n; (n = read(pair[1], chunk, sizeof chunk)) > 0;)
            replies.append(chunk, static_cast<size_t>(n));
        close(pair[1]);
    });
    {
        asio::ip::tcp::socket socket(d.io);
        socket.assign(asio::ip::tcp::v4(), pair[0]);
        TLineConnection connection(std::move(socket));
        CommandSession(*d.service, connection);
    }  // the connection closes its end: the client reads to the end
    client.join();

    FUZZ_CHECK(replies.rfind("200 Hi, this Zemta service!\r\n", 0) == 0);
    for (char c : replies) FUZZ_CHECK(static_cast<unsigned char>(c) < 0x80);
    FUZZ_CHECK(d.service->ClientCounts().Config == 0);

    // An upload is a plain file of the import folder; nothing else appeared.
    static const std::set<std::string> kHome{"ZemtaService.ini", "Log", "Query", "Import"};
    for (const auto& entry : fs::directory_iterator(Home()))
        FUZZ_CHECK(kHome.count(entry.path().filename().string()) == 1);
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(Home() + "/Import", ignored))
        FUZZ_CHECK(entry.is_regular_file());
    CheckSaved(d.settings);
    return 0;
}
