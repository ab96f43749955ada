// The command port 6524: one table of commands, each a row of name and handler.

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/service_records.h"
#include "common/service_utils.h"
#include "common/system_utils.h"
#include "platform/ini/ini_file.h"
#include "platform/io/whole_file.h"
#include "platform/text/text.h"
#include "service/ports/line_server.h"
#include "service/ports/port_host.h"
#include "service/ports/port_sessions.h"

namespace fs = std::filesystem;

namespace {

// Larger uploads are refused.
constexpr size_t kMaxUploadBytes = 64u * 1024u * 1024u;

struct TCommandContext {
    TCommandContext(ICommandPortHost& s, TLineConnection& c, std::string p)
        : service(s), connection(c), param(std::move(p)) {}
    ICommandPortHost& service;
    TLineConnection& connection;
    std::string param;
    int code = 200;
    std::vector<std::string> text;
    bool replySent = false;  // the handler sent its last reply itself
    bool quit = false;
    // The handler reads a block (a list or an upload) and has not yet read its
    // end line: when it ends now, refused or failed, the lines the client still
    // sends up to that end line are read and dropped, not taken as commands.
    bool inBlock = false;

    MServiceSettings& Settings() { return service.Settings(); }
    void Log(const std::string& line, int level) { service.WriteLog(line, level); }
    // A refusal a peer can make come again and again: the first of a minute per
    // peer and kind is written, the others counted, so a flood of refusals never
    // rotates the log's history away.
    void Refused(const std::string& kind, const std::string& line, int level = 5) {
        service.WriteRepeatedLog("ServiceCmd refused " + kind + " " + connection.Peer(), line, level);
    }
    void Reply(int replyCode, std::string replyText = {}) {
        code = replyCode;
        text.clear();
        if (!replyText.empty()) text.push_back(std::move(replyText));
    }
    void Line(const std::string& line) { connection.WriteLine(line); }
};

using THandler = void (*)(TCommandContext&);
struct TCommandRow {
    const char* name;
    THandler handler;
};

void SendBlock(TCommandContext& c, const char* title, const std::vector<std::string>& lines) {
    std::string block;
    for (const std::string& line : BlockFrameLines(title, lines)) block += ToAscii7(line) + "\r\n";
    c.connection.WriteRawLine(block.substr(0, block.size() - 2));
}

void Quit(TCommandContext& c) {
    c.quit = true;
}

void ReloadSettings(TCommandContext& c) {
    LoadGlobalSettings(c.Settings());
    LoadServiceScaleList(c.Settings());
    LoadFieldsConfig(c.Settings());
    c.service.RequestReloadSettings();
    c.Line("Settings reloaded.");
}

// A control character (a lone CR among them) in a setting would be written
// into the settings file as it stands, where it can end a line or cut a value.
bool HasControlCharacter(const std::string& text) {
    return std::any_of(text.begin(), text.end(),
                       [](char ch) { return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F; });
}

std::string WithoutControlCharacters(std::string text) {
    for (char& ch : text)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = '?';
    return text;
}

// A value a peer sent, as a log line or a reply shows it: its first characters
// only, and no control character, so a refusal costs the log one short line
// whatever the peer sent.
std::string ShownValue(const std::string& value) {
    constexpr size_t kShown = 64;
    if (value.size() <= kShown) return WithoutControlCharacters(value);
    return WithoutControlCharacters(value.substr(0, kShown)) + "... (" + std::to_string(value.size()) +
           " characters)";
}

// A folder that arrives over the port must lie inside one of the work folder
// roots, exist, and be writable only by the service's user and group: the scan
// takes and deletes every file of the import folder and uploads land there, so
// a peer that could name any folder could read and delete files anywhere the
// service may, or plant one where another program runs it. The folder is kept
// as the file system reaches it now. The settings file, which only the
// administrator edits, may name any folder but the forbidden ones.
// False (with value set to the folder to keep) when it may be taken.
// The value the list holds already (the control centre sends every setting
// back when it saves) is no new folder and passes as it is.
bool RefuseWorkFolder(TCommandContext& c, const std::string& name, std::string& value) {
    if (!IsWorkFolderKey(name) || value.empty()) return false;
    std::string home, iniFile;
    std::vector<std::string> roots;
    // The other work folders: those in use, and those the list holds for the next reload.
    std::vector<std::pair<std::string, std::string>> others;
    {
        using namespace ServiceSetting;
        const MServiceSettings& s = c.Settings();
        std::shared_lock lock(s.Lock);
        for (const std::string& line : s.GlobalSettingsList)
            if (ini::SameText(ini::LineName(line), name) && ini::LineValue(line) == value) return false;
        home = s.HomeFolder;
        iniFile = s.IniFileName;
        roots = s.Limits.WorkFolderRoots;
        const struct {
            const char* key;
            const char* what;
            const std::string& inUse;
        } folders[] = {
            {ImportPath.Key, "the import folder", s.ImportPath},
            {QueryPath.Key, "the job folder (with its Bad and Archive folders)", s.QueryPath},
            {JournalsPath.Key, "the journal and log folder", s.JournalsPath},
        };
        for (const auto& folder : folders) {
            if (ini::SameText(name, folder.key)) continue;
            const std::string what = std::string(folder.what) + " " + folder.key;
            others.emplace_back(what, folder.inUse);
            for (const std::string& line : s.GlobalSettingsList)
                if (ini::SameText(ini::LineName(line), folder.key) && ini::LineValue(line).starts_with("/"))
                    others.emplace_back(what, text::Cp1251ToUtf8(ini::LineValue(line)));
        }
    }
    std::string resolved;
    std::string why = CommandWorkFolderRule(home, iniFile, roots, text::Cp1251ToUtf8(value), resolved);
    if (why.empty()) why = WorkFolderOverlap(home, resolved, others);
    if (why.empty()) {
        value = text::Utf8ToCp1251(resolved);
        return false;
    }
    c.Refused("folder", "ServiceCmd: Setting " + ShownValue(name) + "=" + ShownValue(value) +
                            " refused: " + text::Utf8ToCp1251(why) + ".");
    c.Reply(500, "Folder not allowed. (" + name + "..." + value + "): " + text::Utf8ToCp1251(why) + ".");
    return true;
}

// The log's file name over the port: a plain file name (the log stays in the
// journal folder) and none of the files the service keeps there. Pointed at a
// day's journal, the log would write its lines into it, text a peer sent among
// them, and its rotation would rename the journal away.
bool RefuseLogFileName(TCommandContext& c, const std::string& name, const std::string& value) {
    if (!ini::SameText(name, ServiceSetting::LogFileName.Key) || value.empty()) return false;
    std::string iniFile, current;
    {
        std::shared_lock lock(c.Settings().Lock);
        iniFile = c.Settings().IniFileName;
        current = c.Settings().LogFileName;
    }
    std::string why;
    if (value.find_first_of("/\\") != std::string::npos)
        why = "it holds a folder; the log is kept in the journal folder";
    else if (value == "." || value == "..")
        why = "it names a folder";
    else
        why = LogFileNameRule(value, iniFile, current);
    if (why.empty()) return false;
    c.Refused("log name",
              "ServiceCmd: Setting " + ShownValue(name) + "=" + ShownValue(value) + " refused: " + why + ".");
    c.Reply(500, "File name not allowed. (" + name + "..." + value + "): " + why + ".");
    return true;
}

void SetSettings(TCommandContext& c) {
    size_t eq = c.param.find('=');
    std::string name = eq == std::string::npos ? "" : c.param.substr(0, eq);
    std::string value = eq == std::string::npos ? c.param : c.param.substr(eq + 1);
    MServiceSettings& s = c.Settings();
    if (HasControlCharacter(c.param)) {
        const std::string shown = ShownValue(name);
        c.Refused("control character",
                  "ServiceCmd: Setting " + shown + " refused: its text holds a control character.");
        return c.Reply(500, "Control character in the setting. (" + shown + "): nothing changed.");
    }
    if (RefuseWorkFolder(c, name, value) || RefuseLogFileName(c, name, value)) return;
    {
        std::unique_lock lock(s.Lock);
        auto it = std::find_if(
            s.GlobalSettingsList.begin(), s.GlobalSettingsList.end(), [&](const std::string& line) {
                return line.find('=') != std::string::npos && ini::SameText(ini::LineName(line), name);
            });
        if (it == s.GlobalSettingsList.end()) {
            c.Reply(201, "Value not found. (" + name + "..." + value + ")");
            return;
        }
        c.Log("ServiceCmd: Change setting " + name + "=" + value, 0);
        // The name as the client sent it; an empty value removes the line.
        if (value.empty())
            s.GlobalSettingsList.erase(it);
        else
            *it = name + "=" + value;
    }
    SaveGlobalSettings(s);
    c.Line("Settings saved.");
}

void GetAllSettings(TCommandContext& c) {
    std::vector<std::string> lines;
    {
        std::shared_lock lock(c.Settings().Lock);
        lines.push_back("Count=" + std::to_string(c.Settings().GlobalSettingsList.size()));
        lines.push_back("");
        lines.insert(lines.end(), c.Settings().GlobalSettingsList.begin(),
                     c.Settings().GlobalSettingsList.end());
    }
    SendBlock(c, "Zemta Service Configuration", lines);
    c.Log("ServiceCmd: Setting sended.", 0);
}

void Nothing(TCommandContext&) {}

void Version(TCommandContext& c) {
    c.Line(GetFileVersionStr(GetExeName()) + " (R)");
}

void GetScaleList(TCommandContext& c) {
    std::vector<std::string> lines;
    std::vector<MScaleState> states = c.Settings().ScaleStatesCopy();
    for (size_t i = 0; i < states.size(); ++i)
        lines.push_back("Scale" + std::to_string(i + 1) + "=" + states[i].IP);
    SendBlock(c, "Zemta Service Scale List", lines);
}

// One line of a block. A line outside 7-bit ASCII is noted in refused and
// skipped (false), so the block is still read to its end and the client's next
// command is not taken from the middle of it. The end line closes the block.
bool ReadBlockLine(TCommandContext& c, std::string& line, bool& refused) {
    try {
        line = c.connection.ReadLine();
    } catch (const NonAsciiLineError&) {
        refused = true;
        return false;
    }
    if (IsListEndLine(line)) c.inBlock = false;
    return true;
}

// A block refused before its end line: the reply names the block, and the rest
// of it is read and dropped as it comes (the session does that), so none of its
// lines is taken for a command.
void RefuseBlockRest(TCommandContext& c, const char* block, const std::string& logged,
                     const std::string& reply, const std::string& detail = {}) {
    c.Refused(block, "ServiceCmd: Error receive " + logged);
    c.Reply(500, reply + " (" + block + "): " + (detail.empty() ? "" : detail + "; ") + "nothing changed.");
}

void RefuseBlock(TCommandContext& c, const std::string& what) {
    c.Refused(what, "ServiceCmd: Error receive " + what + ". Text outside 7-bit ASCII; nothing changed.");
    c.Reply(500, NonAsciiLineError().what());
}

// A list line "name=value"; without "=" it is all name.
std::pair<std::string, std::string> SplitListLine(const std::string& line) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) return {line, ""};
    return {line.substr(0, eq), line.substr(eq + 1)};
}

// A block's line with a control character: the first such key is kept, the
// block is still read to its end, and it is refused whole after it.
bool NoteControlCharacter(const std::string& line, std::string& controlKey) {
    if (!HasControlCharacter(line)) return false;
    if (controlKey.empty()) controlKey = ShownValue(SplitListLine(line).first);
    if (controlKey.empty()) controlKey = "?";
    return true;
}

void RefuseControlCharacter(TCommandContext& c, const std::string& what, const std::string& key) {
    c.Refused(what, "ServiceCmd: Error receive " + what + ". " + key +
                        ": its text holds a control character; nothing changed.");
    c.Reply(500, "Control character in the setting. (" + key + "): nothing changed.");
}

// A scale is one device: a broadcast or multicast address would send every job
// to whatever answers on the network, and take any of the answers for the scale's.
bool IsGroupAddress(const std::string& address) {
    const uint32_t ip = IPStrToInt(address);
    if (ip == 0xFFFFFFFFu || (ip >> 28) == 0xEu) return true;
    // The broadcast address of a network of this machine.
    bool broadcast = false;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    for (ifaddrs* at = list; at && !broadcast; at = at->ifa_next)
        if (at->ifa_broadaddr && (at->ifa_flags & IFF_BROADCAST) && at->ifa_broadaddr->sa_family == AF_INET)
            broadcast = ntohl(reinterpret_cast<const sockaddr_in*>(at->ifa_broadaddr)->sin_addr.s_addr) == ip;
    freeifaddrs(list);
    return broadcast;
}

void SetScaleList(TCommandContext& c) {
    // Only addresses are written, each checked and trimmed: no control character
    // reaches the settings file from this block.
    std::vector<std::string> addresses;
    bool refused = false;
    c.inBlock = true;
    for (;;) {
        std::string line;
        if (!ReadBlockLine(c, line, refused)) continue;
        if (line.empty())
            return RefuseBlockRest(c, "SetScaleList", "list scales. Uninspected end.",
                                   "Error set scale list.");
        if (IsListEndLine(line)) break;
        auto [name, value] = SplitListLine(line);
        if (name.empty() || value.empty())
            return RefuseBlockRest(c, "SetScaleList", "list scales. Bad parameters.", "Bad set command.");
        if (IPStrToInt(value) == 0)
            return RefuseBlockRest(c, "SetScaleList", "list scales. Wrong IP.", "Bad scale IP.");
        if (IsGroupAddress(text::Trim(value)))
            return RefuseBlockRest(
                c, "SetScaleList", "list scales. Broadcast or multicast address (" + ShownValue(value) + ").",
                "Bad scale IP.", text::Trim(value) + " is a broadcast or multicast address");
        // As a restart reads it from the file: blanks and control characters
        // around an address are no part of it.
        addresses.push_back(text::Trim(value));
    }
    if (refused) return RefuseBlock(c, "list scales");
    std::vector<MScaleState> states;
    double now = text::Now();
    for (const std::string& address : addresses) {
        MScaleState state;
        state.IP = address;
        state.StateTime = now;
        states.push_back(state);
    }
    {
        std::lock_guard lock(c.Settings().ScaleStatesLock);
        c.Settings().ScaleStates = std::move(states);
    }
    SaveServiceScaleList(c.Settings());
    c.Line("Scale list saved.");
}

void Shutdown(TCommandContext& c) {
    c.service.RequestShutdown();
}
void DeleteSendQueries(TCommandContext& c) {
    c.service.RequestDeleteSendQueries();
}
void RestartQueryThreads(TCommandContext& c) {
    c.service.RequestRestartQueryThreads();
}
void RestartTCPServers(TCommandContext& c) {
    c.service.RequestRestartTCPServers();
}

void GetFieldsConfig(TCommandContext& c) {
    TFieldConfigTable table = c.Settings().Copy().FieldConfig;
    std::vector<std::string> lines;
    for (int i = 0; i < kGoodsFieldCount; ++i) {
        const MFieldConfig& f = table[static_cast<size_t>(i)];
        lines.push_back(FieldConfigKey(i, "_DefVal") + "=" + text::Utf16ToCp1251(f.DefVal));
        lines.push_back(FieldConfigKey(i, "_Pos") + "=" + std::to_string(f.Pos));
        lines.push_back(FieldConfigKey(i, "_PosHome") + "=" + std::to_string(f.PosHome));
        lines.push_back(FieldConfigKey(i, "_PosEnd") + "=" + std::to_string(f.PosEnd));
    }
    SendBlock(c, "Zemta Service Fields Config", lines);
}

// One "Field<key>_<attribute>=value" line into the working table; false when
// the line names no field or no attribute that applies.
bool ApplyFieldLine(TFieldConfigTable& table, const std::string& name, const std::string& value) {
    if (name.size() < 5 || !ini::SameText(name.substr(0, 5), "Field")) return false;
    size_t underscore = name.find('_');
    if (underscore == std::string::npos || underscore < 5) return false;
    std::string key = name.substr(5, underscore - 5);
    std::string attribute = name.substr(underscore + 1);
    for (int i = 0; i < kGoodsFieldCount; ++i) {
        if (GoodsFieldKey(i) != key) continue;
        MFieldConfig& f = table[static_cast<size_t>(i)];
        if (attribute == "DefVal") {
            f.DefVal = text::Cp1251ToUtf16(value);
            return true;
        }
        int32_t* position = attribute == "Pos"       ? &f.Pos
                            : attribute == "PosHome" ? &f.PosHome
                            : attribute == "PosEnd"  ? &f.PosEnd
                                                     : nullptr;
        if (!position || value.empty()) return false;
        *position = text::StrToIntDef(value, 0);
        return true;
    }
    return false;
}

void SetFieldsConfig(TCommandContext& c) {
    TFieldConfigTable table{};
    bool refused = false;
    std::string controlKey;
    c.inBlock = true;
    for (;;) {
        std::string line;
        if (!ReadBlockLine(c, line, refused)) continue;
        c.Log("FieldConfigRcv: " + ShownValue(line), 0);
        if (line.empty())
            return RefuseBlockRest(c, "SetFieldsConfig", "fields config. Uninspected end.",
                                   "Error set fields config.");
        if (IsListEndLine(line)) break;
        // Written into the settings file as it stands, a CR would end the line there and
        // what follows it would read as a line, a section even, of its own.
        if (NoteControlCharacter(line, controlKey)) continue;
        auto [name, value] = SplitListLine(line);
        if (name.empty())
            return RefuseBlockRest(c, "SetFieldsConfig", "fields config. Bad parameters.",
                                   "Bad set command.");
        if (!ApplyFieldLine(table, name, value))
            return RefuseBlockRest(c, "SetFieldsConfig", "fields config. Wrong param.", "Wrong param.");
    }
    if (refused) return RefuseBlock(c, "fields config");
    if (!controlKey.empty()) return RefuseControlCharacter(c, "fields config", controlKey);
    {
        std::unique_lock lock(c.Settings().Lock);
        c.Settings().FieldConfig = table;
    }
    SaveFieldsConfig(c.Settings());
    c.Line("Fields config saved.");
}

int HexDigit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// Why a name the client gives is not a plain file name of the import folder
// (one that reaches another folder); empty when it is one.
std::string NotPlainFileName(const std::string& name) {
    if (name == "." || name == "..") return "it names a folder, not a file";
    if (name.find_first_of("/\\") != std::string::npos)
        return "it holds a folder (\"/\" or \"\\\"); only a plain file name is written into the import "
               "folder";
    return {};
}

// The upload written whole into the import folder as the data lines arrive,
// so an upload never waits whole in memory: under the whole-file writer's
// temporary name, which the import scan does not take, and put in place only
// at the end.
// Where an upload is written before it is renamed whole into the import folder:
// the job folder's Upload, so that its opens, writes and closes are no events of
// the import folder (whose scan follows them, and a flood of which loses them).
// Empty, for a temporary file beside its target, when that folder is not the
// daemon's alone or lies on another file system than the import folder.
std::string UploadFolder(const std::string& importPath, const std::string& queryPath) {
    const std::string folder = (fs::path(queryPath) / "Upload").string();
    if (queryPath.empty() || !CreateOwnerOnlyFolders(folder)) return {};
    struct stat staging {
    }, import{};
    if (lstat(folder.c_str(), &staging) != 0 || !S_ISDIR(staging.st_mode) || staging.st_uid != geteuid() ||
        (staging.st_mode & 077) != 0 || stat(importPath.c_str(), &import) != 0 ||
        staging.st_dev != import.st_dev)
        return {};
    // What a run that ended mid-upload left there: the temporary files named
    // with another process's number, never one of this run's.
    std::error_code error;
    const std::string self = std::to_string(getpid());
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (io::TargetOfTemporary(name).empty()) continue;
        size_t last = name.rfind('.'), counter = name.rfind('.', last - 1),
               pid = name.rfind('.', counter - 1);
        if (name.substr(pid + 1, counter - pid - 1) != self) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
    return folder;
}

class TUploadFile {
  public:
    TUploadFile(const std::string& target, const std::string& temporaryFolder) {
        try {
            // Owner-only: a per-scale settings file carries the scale's passwords.
            file_.emplace(target, io::WholeFileMode{.mode = 0600, .temporaryFolder = temporaryFolder});
        } catch (const std::system_error& e) {
            error_ = e.what();
        }
    }

    void Append(const std::string& bytes) {
        try {
            if (file_) file_->Write(bytes);
        } catch (const std::system_error& e) {
            error_ = e.what();
            file_.reset();
        }
    }
    // Flushed and put in place; false when any of it failed (Error() says why).
    bool Keep() {
        try {
            if (!file_) return false;
            file_->Commit();
            return true;
        } catch (const std::system_error& e) {
            error_ = e.what();
            return false;
        }
    }
    const std::string& Error() const { return error_; }

  private:
    std::optional<io::WholeFileWriter> file_;
    std::string error_;
};

// An upload refused before its end line: the rest of its block is dropped as
// it comes.
void RefuseUploadRest(TCommandContext& c, const std::string& why, const std::string& reply) {
    c.Refused("upload", "ServiceCmd: Error receive file. " + why);
    c.Reply(500, reply);
}

// What the import scan takes: a name with any other extension would stay in the
// import folder for good, and a peer could fill the disk with such uploads.
bool IsImportedName(const std::string& name) {
    const std::string extension = fs::path(name).extension().string();
    return !extension.empty() && JobKindFactsOfExtension(text::LowerCase(extension)) != nullptr;
}

void ReceiveHexFile(TCommandContext& c) {
    // The name line is no end line, whatever it holds: the block ends with the
    // first data line that is.
    c.inBlock = true;
    std::string name = c.connection.ReadLine();
    if (name.empty()) return RefuseUploadRest(c, "Uninspected filename.", "Error receive file.");
    // The journal and the log name the file: a control character in it would
    // break their lines.
    if (HasControlCharacter(name))
        return RefuseUploadRest(c, "File name " + ShownValue(name) + " holds a control character.",
                                "Error receive file. (SetHexFile): the file name holds a control character; "
                                "nothing saved.");
    if (!IsImportedName(name)) {
        std::string known;
        for (const std::string& e : ImportExtensions()) known += (known.empty() ? "" : " ") + e;
        return RefuseUploadRest(
            c, "File name " + ShownValue(name) + " has no extension the import scan takes.",
            "Error receive file. (SetHexFile): the import scan takes only names ending in " + known +
                "; nothing saved.");
    }
    c.connection.WriteReply(200, "OK");

    std::string importPath = c.Settings().Copy().ImportPath;
    std::error_code error;
    if (fs::create_directories(importPath, error) && !error)
        fs::permissions(importPath, fs::perms::owner_all, fs::perm_options::replace, error);
    if (error) c.Log("Error create import path (" + error.message() + ").", 5);
    // A name that would reach another folder gets no file; its data is still
    // read to its end, so the reply comes where the client expects it.
    const std::string notPlain = NotPlainFileName(name);
    std::optional<TUploadFile> file;
    if (notPlain.empty())
        file.emplace(importPath + "/" + name, UploadFolder(importPath, c.Settings().Copy().QueryPath));
    // Its room within what the daemon keeps, claimed as the data arrives.
    TKeptData::TClaim room(c.service.KeptData());
    size_t size = 0;
    std::string data;
    for (size_t lineNo = 1;; ++lineNo) {
        std::string line = c.connection.ReadLine();
        if (line.empty()) return RefuseUploadRest(c, "Uninspected end.", "Error receive file.");
        if (IsListEndLine(line)) break;
        // Pairs of digits. Anything else is no data of the file: saved as some
        // byte, or with a half byte dropped, it would be a file other than the one sent.
        data.clear();
        for (size_t k = 0; k + 1 < line.size(); k += 2) {
            int high = HexDigit(line[k]), low = HexDigit(line[k + 1]);
            if (high < 0 || low < 0) break;
            data += static_cast<char>(high * 16 + low);
        }
        if (data.size() != line.size() / 2 || (line.size() % 2 == 1 && HexDigit(line.back()) < 0))
            return RefuseUploadRest(c, "Data line " + std::to_string(lineNo) + " is not hexadecimal.",
                                    "Error receive file. (SetHexFile): data line " + std::to_string(lineNo) +
                                        " is not hexadecimal; nothing saved.");
        if (line.size() % 2 == 1)
            return RefuseUploadRest(
                c,
                "Data line " + std::to_string(lineNo) +
                    " has an odd number of hexadecimal digits (half a byte).",
                "Error receive file. (SetHexFile): data line " + std::to_string(lineNo) +
                    " has an odd number of hexadecimal digits (half a byte); nothing saved.");
        const size_t written = size;
        size += data.size();
        if (size > kMaxUploadBytes)
            return RefuseUploadRest(c, "File larger than " + std::to_string(kMaxUploadBytes) + " bytes.",
                                    "Error receive file.");
        std::string full;
        if (file && !room.Grow(written, size, full))
            return RefuseUploadRest(c, "File " + ShownValue(name) + ": " + full + ".",
                                    "Error receive file. (SetHexFile): " + full + "; nothing saved.");
        if (file) file->Append(data);
        c.connection.WriteReply(200, "OK");
    }
    c.inBlock = false;
    c.connection.WriteReply(200, "OK");

    if (!file || !file->Keep()) {
        // The name and the cause, so that whoever sent it knows what to change.
        const std::string why = file ? file->Error() : notPlain;
        c.Refused("upload", "ServiceCmd: Error write received file. File name \"" + ShownValue(name) +
                                "\": " + why + ".");
        return c.Reply(500, "Error write received file. (SetHexFile): file name \"" + ShownValue(name) +
                                "\": " + why + "; nothing saved.");
    }
    c.Log("ServiceCmd: File \"" + name + "\" received.", 0);
    c.Line("File saved.");
    c.Reply(200, "OK");
}

void SetHexFile(TCommandContext& c) {
    try {
        ReceiveHexFile(c);
    } catch (const NonAsciiLineError& e) {
        RefuseUploadRest(c, "Text outside 7-bit ASCII; nothing written.", e.what());
    }
}

// In the order of their handler numbers.
const TCommandRow kCommands[] = {
    {"Quit", Quit},
    {"ReloadSettings", ReloadSettings},
    {"SetSettings", SetSettings},
    {"GetAllSettings", GetAllSettings},
    {"SendAll", Nothing},
    {"SendPLUs", Nothing},
    {"SendMessages", Nothing},
    {"SendScaleSettings", Nothing},
    {"Version", Version},
    {"GetScaleList", GetScaleList},
    {"SetScaleList", SetScaleList},
    {"Shutdown", Shutdown},
    {"DeleteSendQueries", DeleteSendQueries},
    {"RestartQueryThreads", RestartQueryThreads},
    {"GetFieldsConfig", GetFieldsConfig},
    {"SetFieldsConfig", SetFieldsConfig},
    {"RestartTCPServers", RestartTCPServers},
    {"SetHexFile", SetHexFile},
};

}  // namespace

void CommandSession(ICommandPortHost& service, TLineConnection& connection) {
    // Counted before the greeting, so a client that has it is in the count.
    TClientCount counted(service.ClientCounts().Config);
    service.WriteLog("ServiceCmd: Client connected.", 0);
    auto greet = [&] {
        connection.WriteReply(200, kGreeting);
        // The port speaks 7-bit text: a path, a default or a file name with other
        // bytes would be stored with '?' in their place while the client is told
        // it succeeded.
        connection.RefuseNonAscii();
    };
    // The rest of a refused block, whatever refused it: every line up to and
    // with its end line is dropped, one that reads like a command too. A block
    // is data (addresses, layout lines, hexadecimal); a command among them is
    // no command of the client's, and running it would let a broken block
    // change the settings. A client that stopped at the refusal ends the block
    // with the end line, or connects afresh.
    bool skippingBlock = false;
    auto read = [&](TLineConnection& link, std::string& line) {
        if (!skippingBlock) return ReadCommandLine(link, line);
        try {
            line = link.ReadLine();
        } catch (const LineTooLongError&) {
            return false;
        } catch (const NonAsciiLineError&) {
            return false;
        }
        skippingBlock = !IsListEndLine(line);
        return false;
    };
    RunSession(
        connection, greet, read,
        [&](const std::string& line) {
            size_t blank = line.find(' ');
            const TCommandRow* row = FindCommandRow(kCommands, line.substr(0, blank));
            if (!row) {
                connection.WriteReply(400, std::vector<std::string>{"Unknown Command", line});
                return true;
            }
            service.WriteLog(std::string("ServiceCmd: Receive command - ") + row->name + ".", 0);
            TCommandContext context(service, connection,
                                    blank == std::string::npos ? "" : line.substr(blank + 1));
            try {
                row->handler(context);
            } catch (const ConnectionClosedError&) {
                throw;
            } catch (const std::exception& e) {
                // A line too long in a block, for one, which a peer can send again and again.
                service.WriteRepeatedLog("ServiceCmd failed " + connection.Peer(),
                                         std::string("ServiceCmdReload: ") + e.what(), 5);
                context.Reply(500, e.what());
            }
            if (!context.replySent) connection.WriteReply(context.code, context.text);
            skippingBlock = context.inBlock;
            return !context.quit;
        },
        [&](const std::exception& e) {
            // A peer going away is no error of the port.
            if (PeerEndLevel(e) == 5) service.WriteLog(std::string("CmdTCPServerException: ") + e.what(), 5);
        });
    service.WriteLog("ServiceCmd: Client disconnected.", 0);
}
