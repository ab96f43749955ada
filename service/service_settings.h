#pragma once
// The loading service's settings: the file ZemtaService.ini in the service's
// home folder with its sections GlobalSettings, ListScales and FieldsConfig, and
// the one record that holds them while the service runs.
//
// The record is shared by the service thread, the command connections and the
// workers. Lock guards every field but ScaleStates: the loads and saves below
// take it themselves; a reader takes it shared, and a worker takes a Copy() of
// the values it needs for a job. ScaleStates has its own lock, which every
// reader and writer of the states takes.

#include <sys/types.h>

#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/service_records.h"
#include "common/system_log.h"

inline constexpr const char* kServiceProgramName = "ZemtaService";
// The journal the workers keep in the journal folder for the CSV goods layout;
// the other layouts keep one a day, named dd-mm-yyyy.log.
inline constexpr const char* kCsvJournalFileName = "sclogo.csv";
inline constexpr const char* kGlobalSettingsSection = "GlobalSettings";
inline constexpr const char* kListScalesSection = "ListScales";
inline constexpr const char* kFieldsConfigSection = "FieldsConfig";
inline constexpr int kGlobalSettingsCount = 19;
// The settings file is the daemon's alone, whatever the umask it was started
// with: it names the peers that may command it and the folders it works in.
inline constexpr mode_t kSettingsFileMode = 0600;

// Section Limits of the settings file: what one peer, producer or log client
// may take of the host. Sizes in bytes, the time-out in seconds; a key that is
// missing or not a positive whole number keeps its default. Read with the
// global settings (at start and on a reload); never written by the service.
inline constexpr const char* kLimitsSection = "Limits";
struct MServiceLimits {
    uint64_t MaxLogFileSize = 10u << 20;      // the log file rotates before it grows beyond
    int32_t LogFilesKept = 5;                 // rotated files kept beside it (.1 the newest)
    uint64_t MaxImportFileSize = 256u << 20;  // a larger import file is moved aside unread
    uint64_t MaxLogQueueSize = 8u << 20;      // bytes waiting for one log client
    int32_t IdleTimeout = 60;                 // seconds a connection may take to complete a line
    int32_t MaxConnectionsPerPeer = 8;        // connections of one address on one port
    uint64_t MaxLogQueuesTotal = 64u << 20;   // bytes waiting for all log clients together
    // What the import folder, the jobs, the refused jobs and the uploads on their
    // way hold together; at the bound the oldest refused jobs go, then uploads are refused.
    uint64_t MaxKeptDataSize = uint64_t(1) << 30;
    // Where a work folder set over the command port may lie (UTF-8, absolute);
    // empty: the service's home. The settings file itself may name any folder.
    std::vector<std::string> WorkFolderRoots;
};

// The typed values, as the last load left them. Folders and IniFileName are
// UTF-8 paths (what the file system takes); LogFileName, ImportSimpleSeparator
// and FileMask_DividerIP are the file's Windows-1251 text.
struct MServiceValues {
    bool FieldsConfigError = false;
    std::string IniFileName;
    std::string LogFileName;
    std::string QueryPath;
    bool EnableLogFile = true;
    int32_t MaxLogLevelEvent = 5;
    bool EnableQueryArchive = false;
    bool ReWriteLog = false;
    int32_t SendThreadsCount = 0;
    std::string JournalsPath;
    bool EnableJournals = false;
    int32_t ImportExtraFormat = 0;
    int32_t ImportInterval = 0;
    std::string ImportPath;
    bool ImportEncodingWindows = false;
    bool ImportSimpleText = false;
    std::string ImportSimpleSeparator;
    bool ImportFileFixField = false;
    bool ClearDataBeforeDownload = false;
    bool DigiCSVShelfLifeInDays = false;
    std::string FileMask_DividerIP;
    TFieldConfigTable FieldConfig{};
    MServiceLimits Limits;
};

struct MServiceSettings : MServiceValues {
    // Section GlobalSettings as loaded plus every missing key: what is saved
    // and listed. Windows-1251 lines "name=value".
    TTextLines GlobalSettingsList;
    std::vector<MScaleState> ScaleStates;  // under ScaleStatesLock
    TSystemLog* ServiceLog = nullptr;
    std::string HomeFolder;  // UTF-8, no trailing "/"

    mutable std::shared_mutex Lock;
    mutable std::mutex ScaleStatesLock;

    // The values under a shared lock: a worker's copy for one job.
    MServiceValues Copy() const;
    std::vector<MScaleState> ScaleStatesCopy() const;
};

// The service's home folder: $ZEMTA_SERVICE_HOME when set, else the program's
// folder; absolute, without a trailing "/".
std::string ServiceHomeFolder();

// The process's one record.
MServiceSettings& ServiceSettings();

// Prepares a record as the service object does when it is made: the settings
// file home/ZemtaService.ini, the log object, EnableLogFile on, ReWriteLog off,
// MaxLogLevelEvent 5, and the three folders at their defaults (home/Log,
// home/Query, home/Import), so no early failure leaves a folder empty.
void InitServiceSettings(MServiceSettings& settings, const std::string& homeFolder, TSystemLog* log);

// The six loads and saves. None raises; each logs what went wrong.
void LoadGlobalSettings(MServiceSettings& settings);
void SaveGlobalSettings(MServiceSettings& settings);
void LoadServiceScaleList(MServiceSettings& settings);
void SaveServiceScaleList(MServiceSettings& settings);
void LoadFieldsConfig(MServiceSettings& settings);
void SaveFieldsConfig(MServiceSettings& settings);

// The folder keys the service works and deletes in: ImportPath, QueryPath and
// JournalsPath.
bool IsWorkFolderKey(std::string_view name);

// Why folder (UTF-8) may not be the import, job or journal folder: the root,
// the service's home or the folder of its settings file, each also when reached
// through a link or "..". Empty when it may. The scan deletes what it imports,
// so any of these would let a dropped or uploaded name replace the settings
// file, or the settings file go as a job.
std::string ForbiddenWorkFolder(const std::string& homeFolder, const std::string& iniFileName,
                                const std::string& folder);

// Why a folder (UTF-8) that arrives over the command port may not become the
// import, job or journal folder: it must be absolute and exist; links and ".."
// resolved, it must lie inside one of roots (empty: the home), be none of the
// folders ForbiddenWorkFolder names, and neither it nor a folder between it
// and its root may be writable by anyone but this process's user and group
// (else another account could put files there, or swap the folder for a link).
// Empty when it may, with resolved set to the folder as the file system
// reaches it: that, not the text sent, is what is kept, so a link changed
// later moves nothing.
std::string CommandWorkFolderRule(const std::string& homeFolder, const std::string& iniFileName,
                                  const std::vector<std::string>& roots, const std::string& folder,
                                  std::string& resolved);

// Why a folder (UTF-8) that arrives over the command port may not become a
// work folder beside the others (a description and a folder each: the import
// folder, the job folder with its Bad and Archive folders, the journal and log
// folder): no work folder may be, contain or lie inside another, and none may
// be or contain the home. An upload lands in the import folder and the scan
// deletes what it finds there, so an import folder that were the job or log
// folder would let a peer plant a job or replace the log and the journals.
// Links and ".." are resolved as far as the folders exist. Empty when it may.
std::string WorkFolderOverlap(const std::string& homeFolder, const std::string& folder,
                              const std::vector<std::pair<std::string, std::string>>& others);

// ReadListValue on GlobalSettingsList, under the lock.
std::string ReadGlobalSetting(MServiceSettings& settings, std::string_view name, std::string_view def);

// The file-name part of a value that may hold a folder in either form
// ("C:\Logs\svc.log" and "/var/log/svc.log" both give "svc.log").
std::string FileNamePart(std::string_view value);

// The log's file name as the log writer takes name (a plain file name): ".log"
// added when it has no extension.
std::string LogFileOf(std::string_view name);

// Why name (a plain file name) may not be the log's file in the journal folder:
// the log is appended to and rotated (renamed away), so it may be no file the
// service keeps there: no day's journal (dd-mm-yyyy.log, any date), not the
// CSV journal, not the settings file, nor an old log the rotation of the
// current one (currentLog) keeps. Empty when it may.
std::string LogFileNameRule(std::string_view name, const std::string& iniFileName,
                            const std::string& currentLog);
