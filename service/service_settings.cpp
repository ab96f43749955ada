/*
 * Reads and writes the service's settings file into the one shared MServiceSettings object: the
 * global section, the limits section, the scale list and the goods field positions.
 * InitServiceSettings must run first, since it sets the home folder, the settings file's name, the
 * log and the defaults that later loads fall back on. LoadGlobalSettings reads the global section,
 * checks each work folder, creates it, points the service log at the journals folder and then
 * loads the limits under the same lock. Lock guards the values and ScaleStatesLock the scale list.
 * The rule functions return a reason text, empty when a value is allowed.
 */
#include "service/service_settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <type_traits>

#include "common/service_protocol.h"
#include "common/service_utils.h"
#include "common/system_utils.h"
#include "platform/ini/ini_file.h"
#include "platform/text/text.h"

namespace fs = std::filesystem;

namespace {

// Silent until InitServiceSettings has attached a log.
void Log(const MServiceSettings& settings, const std::string& text, int level) {
    if (settings.ServiceLog) settings.ServiceLog->WriteEvent(text, level);
}

// Declared ahead because LoadLimits is defined after LoadGlobalSettings, which calls it.
void LoadLimits(MServiceSettings& s);

// A home of "/srv/home" and "Log" give "/srv/home/Log".
std::string DefaultFolder(const MServiceSettings& settings, const char* name) {
    return settings.HomeFolder + "/" + name;
}

// A folder value from the file (Windows-1251) as the folder to use (UTF-8).
// An empty, relative or root folder would make the scan and the job search
// work, and delete files, in a place nobody chose: the default stands instead.
std::string CheckedFolder(const MServiceSettings& settings, const char* key, const std::string& value,
                          const std::string& defaultFolder) {
    // The conversion comes first so the path checks work on UTF-8, while the messages quote the
    // raw Windows-1251 value as the log expects.
    std::string folder = text::Cp1251ToUtf8(value);
    // Normalising catches a value such as "/tmp/../", which becomes "/" once the trailing slash is
    // trimmed, and is then refused as the root.
    fs::path path = fs::path(folder).lexically_normal();
    std::string normal = path.string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    if (folder.empty() || !path.is_absolute() || normal == "/") {
        Log(settings,
            "Service: Setting " + std::string(key) + " (" + value + ") is no absolute folder, the folder " +
                text::Utf8ToCp1251(defaultFolder) + " is used.",
            5);
        return defaultFolder;
    }
    // Passing the lexical check is not enough: links are resolved so that a folder that leads to
    // the home, the root or the settings file's folder is also refused. The accepted value is the
    // lexical form, not the resolved one.
    std::string why = ForbiddenWorkFolder(settings.HomeFolder, settings.IniFileName, normal);
    if (why.empty()) return normal;
    Log(settings,
        "Service: Setting " + std::string(key) + " (" + value + ") names " + why + ", the folder " +
            text::Utf8ToCp1251(defaultFolder) + " is used.",
        5);
    return defaultFolder;
}

// The folder as the file system reaches it: links and ".." resolved as far as
// the folder exists, no trailing "/".
std::string ResolvedFolder(const std::string& folder) {
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(fs::path(folder), error);
    // When the resolution fails, the lexical form is still compared, so the check never lets a
    // value through merely because it could not be resolved.
    std::string text = (error ? fs::path(folder).lexically_normal() : resolved.lexically_normal()).string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// Some callers ignore the result; a folder that cannot be made shows up later, when it is used.
bool CreateFolder(const std::string& folder, std::string* error = nullptr) {
    // A folder the service makes is its own: job files in it may hold passwords.
    return CreateOwnerOnlyFolders(folder, error);
}

}  // namespace

// Slices off the locks and everything outside MServiceValues, so a reader gets a consistent
// snapshot and does not keep the shared lock while using it.
MServiceValues MServiceSettings::Copy() const {
    std::shared_lock lock(Lock);
    return static_cast<const MServiceValues&>(*this);
}

// The scale list has its own mutex, so copying it does not wait for a settings load.
std::vector<MScaleState> MServiceSettings::ScaleStatesCopy() const {
    std::lock_guard lock(ScaleStatesLock);
    return ScaleStates;
}

// A set ZEMTA_SERVICE_HOME wins and is made absolute against the current folder; otherwise the
// home is the executable's folder. Trailing slashes are trimmed so string comparisons with
// resolved folders match.
std::string ServiceHomeFolder() {
    const char* home = std::getenv("ZEMTA_SERVICE_HOME");
    std::string folder = home && *home ? fs::absolute(home).lexically_normal().string()
                                       : fs::path(GetExeName()).parent_path().string();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// A function-local static: one object per process, created on the first call.
MServiceSettings& ServiceSettings() {
    static MServiceSettings settings;
    return settings;
}

// Resets every value to its default under the exclusive lock. It is the place where both locks are
// held together, Lock first and ScaleStatesLock inside it.
void InitServiceSettings(MServiceSettings& settings, const std::string& homeFolder, TSystemLog* log) {
    std::unique_lock lock(settings.Lock);
    settings.HomeFolder = homeFolder;
    settings.ServiceLog = log;
    settings.IniFileName = homeFolder + "/" + kServiceProgramName + ".ini";
    settings.FieldsConfigError = false;
    settings.EnableLogFile = true;
    settings.ReWriteLog = false;
    settings.MaxLogLevelEvent = 5;
    settings.JournalsPath = DefaultFolder(settings, "Log");
    settings.QueryPath = DefaultFolder(settings, "Query");
    settings.ImportPath = DefaultFolder(settings, "Import");
    settings.GlobalSettingsList.clear();
    std::lock_guard states(settings.ScaleStatesLock);
    settings.ScaleStates.clear();
}

// Compared case-insensitively, as INI keys are.
bool IsWorkFolderKey(std::string_view name) {
    using namespace ServiceSetting;
    for (const char* key : {ImportPath.Key, QueryPath.Key, JournalsPath.Key})
        if (ini::SameText(name, key)) return true;
    return false;
}

// Returns why the folder may not be used, or empty. An empty folder is passed here; callers that
// need a folder check emptiness themselves. Each side is resolved, so a link to the home is
// caught.
std::string ForbiddenWorkFolder(const std::string& homeFolder, const std::string& iniFileName,
                                const std::string& folder) {
    if (folder.empty()) return {};
    const std::string resolved = ResolvedFolder(folder);
    if (resolved == "/") return "the root folder";
    if (!homeFolder.empty() && resolved == ResolvedFolder(homeFolder)) return "the service's home folder";
    if (!iniFileName.empty() && resolved == ResolvedFolder(fs::path(iniFileName).parent_path().string()))
        return "the folder of the settings file";
    return {};
}

// The stricter check for a folder named by a command: it must already exist and be a folder, and
// resolved is filled only once those checks pass. With no roots configured, the home is the one
// root.
std::string CommandWorkFolderRule(const std::string& homeFolder, const std::string& iniFileName,
                                  const std::vector<std::string>& roots, const std::string& folder,
                                  std::string& resolved) {
    if (folder.empty() || folder.front() != '/') return "it is no absolute folder";
    std::error_code error;
    fs::path real = fs::canonical(folder, error);
    if (error) return "it does not exist";
    if (!fs::is_directory(real, error)) return "it is no folder";
    resolved = real.string();
    std::string why = ForbiddenWorkFolder(homeFolder, iniFileName, resolved);
    if (!why.empty()) return "it names " + why;

    std::string root, list;
    for (const std::string& entry : roots.empty() ? std::vector<std::string>{homeFolder} : roots) {
        list += (list.empty() ? "" : ":") + entry;
        // A root that cannot be resolved is skipped, but it still appears in the refusal message's
        // list.
        fs::path base = fs::canonical(entry, error);
        if (error) continue;
        const std::string text = base.string();
        // The "/" after the prefix keeps root "/srv/a" from matching "/srv/ab"; root "/" needs its
        // own case because the character after it is not "/".
        if (resolved == text || (resolved.size() > text.size() && resolved.starts_with(text) &&
                                 (text == "/" || resolved[text.size()] == '/'))) {
            root = text;
            break;
        }
    }
    if (root.empty()) return "it lies outside the work folder roots (WorkFolderRoots=" + list + ")";

    // The root itself is the administrator's choice (and so are the folders above
    // it); what lies below it is checked.
    for (fs::path at = real; at.string() != root; at = at.parent_path()) {
        // Each folder from the chosen one up to the root, the root itself excluded, must not be
        // writable by everyone, by an owner other than the effective user, or by a group other
        // than the effective group. A 0775 folder owned by another group is refused.
        struct stat st {};
        if (stat(at.c_str(), &st) != 0) return "it cannot be examined";
        const bool others = (st.st_mode & S_IWOTH) != 0;
        const bool otherOwner = (st.st_mode & S_IWUSR) != 0 && st.st_uid != geteuid();
        const bool otherGroup = (st.st_mode & S_IWGRP) != 0 && st.st_gid != getegid();
        if (others || otherOwner || otherGroup)
            return (at == real ? std::string("it") : at.string()) +
                   " may be written by others than the service's user and group";
        // The parent of "/" is "/", so the walk ends at the file system's root even if the root
        // string is never met.
        if (at == at.parent_path()) break;
    }
    return {};
}

// others pairs a description with a folder; empty folders are skipped. For the home, only being it
// or containing it is refused, so a folder inside the home, like the defaults, passes.
std::string WorkFolderOverlap(const std::string& homeFolder, const std::string& folder,
                              const std::vector<std::pair<std::string, std::string>>& others) {
    const fs::path mine = ResolvedFolder(folder);
    // a inside b: b's parts begin a's.
    auto inside = [](const fs::path& a, const fs::path& b) {
        // Compares whole path elements. a=/h/Log/x, b=/h/Log gives true; a=/h/Logs, b=/h/Log gives
        // false, since "Logs" and "Log" differ. Equal paths give false because a has no element
        // left over.
        auto [end, at] = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
        return end == b.end() && at != a.end();
    };
    const std::string rule = ": no work folder may be, contain or lie inside another";
    if (!homeFolder.empty()) {
        const fs::path home = ResolvedFolder(homeFolder);
        if (mine == home) return "it is the service's home folder" + rule;
        if (inside(home, mine)) return "it contains the service's home folder (" + home.string() + ")" + rule;
    }
    for (const auto& [what, other] : others) {
        if (other.empty()) continue;
        const fs::path theirs = ResolvedFolder(other);
        if (mine == theirs) return "it is " + what + " (" + theirs.string() + ")" + rule;
        if (inside(mine, theirs)) return "it lies inside " + what + " (" + theirs.string() + ")" + rule;
        if (inside(theirs, mine)) return "it contains " + what + " (" + theirs.string() + ")" + rule;
    }
    return {};
}

// Keeps what follows the last "/" or "\": "dir\x.log" gives "x.log", and "dir/" gives an empty
// name.
std::string FileNamePart(std::string_view value) {
    size_t cut = value.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? value : value.substr(cut + 1));
}

// A ".log" is added only when the name holds no dot at all: "srv" becomes "srv.log", while
// "srv.txt" stays as it is.
std::string LogFileOf(std::string_view name) {
    std::string file(name);
    if (file.find('.') == std::string::npos) file += ".log";
    return file;
}

// Refuses a log name that would fall on another file in the journals folder: a day's journal, the
// CSV journal, the settings file, or a numbered file the log rotation keeps.
std::string LogFileNameRule(std::string_view name, const std::string& iniFileName,
                            const std::string& currentLog) {
    const std::string file = LogFileOf(name);
    auto digits = [](std::string_view text) {
        return !text.empty() &&
               std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // dd-mm-yyyy.log, as the workers name a day's journal.
    if (file.size() == 14 && digits(file.substr(0, 2)) && file[2] == '-' && digits(file.substr(3, 2)) &&
        file[5] == '-' && digits(file.substr(6, 4)) && ini::SameText(file.substr(10), ".log"))
        return "it names a day's journal";
    // Compared case-insensitively, like the day's journal check above.
    if (ini::SameText(file, kCsvJournalFileName)) return "it names the CSV journal";
    if (!iniFileName.empty() && ini::SameText(file, fs::path(iniFileName).filename().string()))
        return "it names the settings file";
    // With a current log "srv", the name "srv.log.2" is cut at its last dot into "srv.log" and
    // "2". The tail is all digits and the head equals LogFileOf("srv"), so the name is refused.
    const size_t dot = file.rfind('.');
    if (!currentLog.empty() && dot != std::string::npos && digits(file.substr(dot + 1)) &&
        file.substr(0, dot) == LogFileOf(currentLog))
        return "it names an old log the rotation keeps";
    return {};
}

// Holds the exclusive lock for the whole load, LoadLimits included, so readers never see half a
// load. The journals folder is settled before the log's name because the log file lives in it.
void LoadGlobalSettings(MServiceSettings& s) {
    std::unique_lock lock(s.Lock);
    std::string key;  // the key being read, for the message of a failure
    try {
        ini::TMemIniFile file(s.IniFileName);
        // The list is replaced with the file's section, and every read below takes its value from
        // that list, not from the file.
        s.GlobalSettingsList = file.ReadSectionValues(kGlobalSettingsSection);
        TTextLines& list = s.GlobalSettingsList;
        using namespace ServiceSetting;
        auto textOf = [&](const TTextSetting& setting, const std::string& def) {
            key = setting.Key;
            return ReadListValue(list, setting.Key, def);
        };
        auto flagOf = [&](const TFlagSetting& setting, bool def) {
            key = setting.Key;
            return ReadListFlag(list, setting.Key, def);
        };
        // Out of its range a number is taken as its default; the list and the
        // file keep what was written.
        auto intOf = [&](const TIntSetting& setting, int def) {
            key = setting.Key;
            return ReadListInt(list, setting.Key, def);
        };

        // The default goes in as Windows-1251 because the list holds the file's encoding;
        // CheckedFolder converts it back.
        std::string defaultJournals = DefaultFolder(s, "Log");
        s.JournalsPath = CheckedFolder(
            s, JournalsPath.Key, textOf(JournalsPath, text::Utf8ToCp1251(defaultJournals)), defaultJournals);
        CreateFolder(s.JournalsPath);

        const std::string defaultLogName = std::string(kServiceProgramName) + ".log";
        // Stripping any folder part keeps the log inside the journals folder.
        std::string logName = FileNamePart(textOf(LogFileName, defaultLogName));
        // A value that names a folder only still gives the log a file.
        if (logName.empty() || logName == "." || logName == "..") logName = defaultLogName;
        // The rotation check compares against the log name in use, or the default on the first
        // load.
        const std::string logWhy =
            LogFileNameRule(logName, s.IniFileName, s.LogFileName.empty() ? defaultLogName : s.LogFileName);
        if (!logWhy.empty()) {
            Log(s,
                "Service: Setting LogFileName (" + logName + ") is refused: " + logWhy + "; " +
                    defaultLogName + " is used.",
                5);
            logName = defaultLogName;
        }
        s.LogFileName = logName;
        if (s.ServiceLog) {
            // The log follows the journals folder; its folder is created even when the name did
            // not change.
            std::string logFile = s.JournalsPath + "/" + text::Cp1251ToUtf8(logName);
            if (s.ServiceLog->GetFileName() != logFile) s.ServiceLog->SetFileName(logFile);
            CreateFolder(fs::path(s.ServiceLog->GetFileName()).parent_path().string());
        }

        s.EnableLogFile = flagOf(EnableLogFile, s.EnableLogFile);
        // The default is the value already in effect, so a bad number keeps the current level
        // rather than the initial one.
        s.MaxLogLevelEvent = MaxLogLevelEvent.Used(intOf(MaxLogLevelEvent, s.MaxLogLevelEvent));
        if (s.ServiceLog) s.ServiceLog->SetLevel(s.MaxLogLevelEvent);

        s.EnableQueryArchive = flagOf(EnableQueryArchive, EnableQueryArchive.Default);
        s.ReWriteLog = flagOf(ReWriteLog, ReWriteLog.Default);
        if (s.ServiceLog) {
            // Only the rewrite bit is cleared and set again; every other option bit stays as it
            // was.
            uint8_t options = s.ServiceLog->GetOptions() & ~TSystemLog::loRewrite;
            s.ServiceLog->SetOptions(options | (s.ReWriteLog ? TSystemLog::loRewrite : 0));
        }

        std::string defaultQuery = DefaultFolder(s, "Query");
        s.QueryPath = CheckedFolder(s, QueryPath.Key, textOf(QueryPath, text::Utf8ToCp1251(defaultQuery)),
                                    defaultQuery);
        CreateFolder(s.QueryPath);

        std::string defaultImport = DefaultFolder(s, "Import");
        std::string importValue = textOf(ImportPath, text::Utf8ToCp1251(defaultImport));
        // Logged at level 0 with the raw value, before CheckedFolder can replace it.
        Log(s, "Create import path (" + importValue + ").", 0);
        s.ImportPath = CheckedFolder(s, ImportPath.Key, importValue, defaultImport);
        std::string error;
        if (!CreateFolder(s.ImportPath, &error)) Log(s, "Error create import path (" + error + ").", 5);

        s.SendThreadsCount = SendThreadsCount.Used(intOf(SendThreadsCount, SendThreadsCount.Default));
        // Any interval is taken: 0 or less means no import ticks.
        s.ImportInterval = intOf(ImportInterval, ImportInterval.Default);
        s.EnableJournals = flagOf(EnableJournals, EnableJournals.Default);
        s.ImportExtraFormat = intOf(ImportExtraFormat, ImportExtraFormat.Default);
        s.ImportEncodingWindows = flagOf(ImportEncodingWindows, ImportEncodingWindows.Default);
        s.ImportSimpleText = flagOf(ImportSimpleText, ImportSimpleText.Default);
        s.ImportSimpleSeparator = textOf(ImportSimpleSeparator, ImportSimpleSeparator.Default);
        s.ImportFileFixField = flagOf(ImportFileFixField, ImportFileFixField.Default);
        s.ClearDataBeforeDownload = flagOf(ClearDataBeforeDownload, ClearDataBeforeDownload.Default);
        s.DigiCSVShelfLifeInDays = flagOf(DigiCSVShelfLifeInDays, DigiCSVShelfLifeInDays.Default);
        s.FileMask_DividerIP = textOf(FileMask_DividerIP, FileMask_DividerIP.Default);
    } catch (const std::exception& e) {
        // The keys after this one keep their values and stay out of the list.
        Log(s, "Service: Error load settings at " + key + " (" + e.what() + ").", 5);
    }
    // Called after the try block, so limits load even when the global section failed, and still
    // under the lock LoadLimits expects.
    LoadLimits(s);
}

namespace {

// Section Limits into s.Limits; the lock is held by the caller.
void LoadLimits(MServiceSettings& s) {
    // Starts from a fresh MServiceLimits, so a key missing from the file falls back to the type's
    // default, not to the value loaded before.
    MServiceLimits limits;
    try {
        ini::TMemIniFile file(s.IniFileName);
        auto read = [&](const char* key, auto& field, uint64_t most) {
            std::string value = text::Trim(file.ReadString(kLimitsSection, key, ""));
            if (value.empty()) return;
            uint64_t number = 0;
            // At most 19 digits keeps std::stoull below 2^64, which has 20 digits. "-5", "abc" and
            // "0" are all refused, and the field keeps its default.
            bool ok = value.size() <= 19;
            for (char c : value) ok = ok && c >= '0' && c <= '9';
            if (ok) number = std::stoull(value);
            if (!ok || number == 0 || number > most) {
                Log(s,
                    "Service: Setting " + std::string(key) + " (" + value + ") of section " + kLimitsSection +
                        " is no whole number from 1 to " + std::to_string(most) + "; " +
                        std::to_string(field) + " is used.",
                    5);
                return;
            }
            field = static_cast<std::remove_reference_t<decltype(field)>>(number);
        };
        // Each bound is the largest value accepted; 1 through the bound is taken, anything else is
        // logged and ignored.
        read("MaxLogFileSize", limits.MaxLogFileSize, uint64_t(1) << 40);
        read("LogFilesKept", limits.LogFilesKept, 100);
        read("MaxImportFileSize", limits.MaxImportFileSize, uint64_t(1) << 40);
        read("MaxLogQueueSize", limits.MaxLogQueueSize, uint64_t(1) << 32);
        read("IdleTimeout", limits.IdleTimeout, 86400);
        read("MaxConnectionsPerPeer", limits.MaxConnectionsPerPeer, 1000);
        read("MaxLogQueuesTotal", limits.MaxLogQueuesTotal, uint64_t(1) << 36);
        read("MaxKeptDataSize", limits.MaxKeptDataSize, uint64_t(1) << 44);
        // Folders separated by ":", as in PATH.
        const std::string roots = file.ReadString(kLimitsSection, "WorkFolderRoots", "");
        // "<=" lets a trailing empty piece be seen. For "/a::/b:" the pieces are "/a", "", "/b"
        // and "", so two roots are kept.
        for (size_t at = 0; at <= roots.size();) {
            size_t end = std::min(roots.find(':', at), roots.size());
            std::string entry = text::Trim(roots.substr(at, end - at));
            at = end + 1;
            if (entry.empty()) continue;
            if (entry.front() != '/') {
                Log(s,
                    "Service: Setting WorkFolderRoots of section " + std::string(kLimitsSection) + " names " +
                        entry + ", which is no absolute folder; it is left out.",
                    5);
                continue;
            }
            // The check for "/" runs on the raw text and the conversion to UTF-8 afterwards; in
            // both encodings "/" is the same byte.
            limits.WorkFolderRoots.push_back(text::Cp1251ToUtf8(entry));
        }
    } catch (const std::exception& e) {
        Log(s, std::string("Service: Error load limits (") + e.what() + ").", 5);
    }
    // Assigned even after an exception, so the keys read before the failure take effect.
    s.Limits = limits;
    if (s.ServiceLog) s.ServiceLog->SetRotation(limits.MaxLogFileSize, limits.LogFilesKept);
}

}  // namespace

// Logs before taking the lock.
void SaveGlobalSettings(MServiceSettings& s) {
    Log(s, "Service: Save settings.", 1);
    std::unique_lock lock(s.Lock);  // the save sorts the list
    if (!WriteIniSection(s.IniFileName, kGlobalSettingsSection, s.GlobalSettingsList, kSettingsFileMode))
        Log(s, "Service: Error save settings (" + text::Utf8ToCp1251(s.IniFileName) + ").", 5);
}

// Reads only the scale section and takes no settings lock. If the read fails, the list becomes
// empty and still replaces the current states.
void LoadServiceScaleList(MServiceSettings& s) {
    std::vector<MScaleState> states;
    TTextLines lines;
    try {
        lines = ini::TMemIniFile(s.IniFileName).ReadSectionValues(kListScalesSection);
    } catch (const std::exception& e) {
        Log(s, std::string("Service: Error load list scales (") + e.what() + ").", 5);
    }
    double now = text::Now();
    for (const std::string& line : lines) {
        std::string address = ini::LineValue(line);
        // Only the values count; the keys are ignored and every kept scale gets the same
        // StateTime.
        if (IPStrToInt(address) == 0) continue;  // names are not looked at, bad addresses skipped
        MScaleState state;
        state.IP = address;
        state.StateTime = now;
        states.push_back(state);
    }
    std::lock_guard lock(s.ScaleStatesLock);
    s.ScaleStates = std::move(states);
}

// The lines are built under the scale lock and written after it is released. The keys are
// renumbered Scale1, Scale2 and so on, whatever keys the file had before.
void SaveServiceScaleList(MServiceSettings& s) {
    Log(s, "Service: Save list scales.", 1);
    TTextLines lines;
    {
        std::lock_guard lock(s.ScaleStatesLock);
        for (size_t i = 0; i < s.ScaleStates.size(); ++i)
            lines.push_back("Scale" + std::to_string(i + 1) + "=" + s.ScaleStates[i].IP);
    }
    if (!WriteIniSection(s.IniFileName, kListScalesSection, lines, kSettingsFileMode))
        Log(s, "Service: Error save list scales (" + text::Utf8ToCp1251(s.IniFileName) + ").", 5);
}

// The table starts value-initialised; a missing position or one that is not a number reads as 0.
// FieldsConfigError depends on ImportFileFixField, so the global settings must be loaded first. On
// an exception, the previous table and error flag stay.
void LoadFieldsConfig(MServiceSettings& s) {
    std::unique_lock lock(s.Lock);
    try {
        ini::TMemIniFile file(s.IniFileName);
        TFieldConfigTable table{};
        for (int i = 0; i < kGoodsFieldCount; ++i) {
            MFieldConfig& field = table[static_cast<size_t>(i)];
            field.DefVal =
                text::Cp1251ToUtf16(file.ReadString(kFieldsConfigSection, FieldConfigKey(i, "_DefVal"), ""));
            auto position = [&](const char* suffix) {
                int value = 0;
                return TryTextToInt(file.ReadString(kFieldsConfigSection, FieldConfigKey(i, suffix), ""),
                                    value)
                           ? value
                           : 0;
            };
            field.Pos = position("_Pos");
            field.PosHome = position("_PosHome");
            field.PosEnd = position("_PosEnd");
        }
        s.FieldConfig = table;
        // The goods parser cannot do without the number and the name.
        if (s.ImportFileFixField)
            s.FieldsConfigError = table[0].PosHome == 0 || table[0].PosEnd == 0 || table[1].PosHome == 0 ||
                                  table[1].PosEnd == 0;
        else
            s.FieldsConfigError = table[0].Pos == 0 || table[1].Pos == 0;
    } catch (const std::exception& e) {
        Log(s, std::string("Service: Error load field config (") + e.what() + ").", 5);
    }
}

// Takes the lock shared because it only reads s. Erasing the section first drops keys the table no
// longer has. The settings folder is created owner-only in case it is missing.
void SaveFieldsConfig(MServiceSettings& s) {
    Log(s, "Service: Save field config.", 1);
    std::shared_lock lock(s.Lock);
    try {
        CreateOwnerOnlyFolders(fs::path(s.IniFileName).parent_path().string());
        ini::TMemIniFile file(s.IniFileName);
        file.EraseSection(kFieldsConfigSection);
        for (int i = 0; i < kGoodsFieldCount; ++i) {
            const MFieldConfig& field = s.FieldConfig[static_cast<size_t>(i)];
            file.WriteString(kFieldsConfigSection, FieldConfigKey(i, "_DefVal"),
                             text::Utf16ToCp1251(field.DefVal));
            file.WriteString(kFieldsConfigSection, FieldConfigKey(i, "_Pos"), std::to_string(field.Pos));
            file.WriteString(kFieldsConfigSection, FieldConfigKey(i, "_PosHome"),
                             std::to_string(field.PosHome));
            file.WriteString(kFieldsConfigSection, FieldConfigKey(i, "_PosEnd"),
                             std::to_string(field.PosEnd));
        }
        file.UpdateFile(kSettingsFileMode);
    } catch (const std::exception& e) {
        Log(s, std::string("Service: Error save field config (") + e.what() + ").", 5);
    }
}

// Reads from the list the last LoadGlobalSettings filled, not from the file, under the exclusive
// lock that writers also take.
std::string ReadGlobalSetting(MServiceSettings& s, std::string_view name, std::string_view def) {
    std::unique_lock lock(s.Lock);
    return ReadListValue(s.GlobalSettingsList, name, def);
}
