/*
 * Runs the loading service. The constructor makes the log and the four line servers. ServiceStart
 * checks the ports, the scale driver and the home before it reads any settings, then removes stale
 * job locks, makes the workers and opens the command ports. ServiceExecute loops until a stop:
 * each pass first serves the request flags that other threads set (shutdown, server restart,
 * settings reload, worker restart, queue deletion, import), then dispatches the workers' timer
 * events for about 300 ms. Workers come from workerFactory_ and live in queryThreads_ under
 * workersMutex_; every way out of the loop, and the destructor, ends them.
 */
#include "service/main_service.h"

#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <thread>

#include "common/service_utils.h"
#include "platform/ini/ini_file.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "service/jobs/query_worker.h"
#include "service/ports/port_sessions.h"
#include "service/service_driver.h"

namespace fs = std::filesystem;

namespace {

// Seconds on the monotonic clock; only differences between values are used, so the import schedule
// and the repeat throttle do not move when the wall clock is set.
double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

TMainZemtaService::TMainZemtaService(MServiceSettings& settings, std::string homeFolder,
                                     std::string listenAddress)
    : settings_(settings), home_(std::move(homeFolder)), listenAddress_(std::move(listenAddress)) {
    serviceLog_ = std::make_unique<TSystemLog>(0x1F);
    // Read on this machine with less and grep; its clients get the events as they are.
    serviceLog_->SetUtf8File(true);
    // Like everything the daemon makes, for its own user alone: the log names the
    // scales, the files and the peers.
    serviceLog_->SetFileModes(0600, 0700);
    // Blocks above 128 KiB (a log client's block, a reading's buffers) are mapped
    // apart and go back to the system when freed. Left to itself the allocator
    // raises the threshold after the first such block is freed, and later ones stay
    // in the arena of the thread that took them, resident after the clients left.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    // The settings get the log so they can report from now on, and this first line goes through
    // the newly made log.
    InitServiceSettings(settings_, home_, serviceLog_.get());
    WriteLog("ServiceConstructor: Log created.", 2);
    serviceLog_->SetLevel(5);

    auto log = [this](const std::string& line, int level) { WriteLog(line, level); };
    auto peers = [this](const asio::ip::address& address) { return peers_.Allowed(address); };
    // Only the two command ports send kTooManyConnections when they turn a connection away; the
    // log and statistics ports reply with nothing. The peer check reads peers_ at connection time,
    // so the filter that ReadPeerFilter sets later applies to all four servers.
    auto make = [&](const char* name, uint16_t port, bool busyReply, TLineServer::SessionFn session) {
        TLineServerOptions options{name, port, 50, busyReply ? kTooManyConnections : ""};
        return std::make_unique<TLineServer>(options, std::move(session), peers, log);
    };
    cmdServer_ =
        make("CmdTCPServer", kCommandPort, true, [this](TLineConnection& c) { CommandSession(*this, c); });
    logServer_ = make("TCPServer_Log", kLogPort, false, [this](TLineConnection& c) { LogSession(*this, c); });
    statServer_ =
        make("TCPServer_Stat", kStatPort, false, [this](TLineConnection& c) { StatSession(*this, c); });
    cmdStatServer_ = make("CmdTCPServer_Stat", kCmdStatPort, true,
                          [this](TLineConnection& c) { CmdStatSession(*this, c); });
    // All four servers send their repeating messages through the one repeats_ throttle, keyed by
    // cause.
    for (TLineServer* server : {cmdServer_.get(), logServer_.get(), statServer_.get(), cmdStatServer_.get()})
        server->SetRepeatedLog([this](const std::string& cause, const std::string& text, int level) {
            WriteRepeatedLog(cause, text, level);
        });
    WriteLog("ServiceConstructor: Object created.", 2);
}

// The servers stop first, so no session starts while the workers and the driver are torn down. The
// settings lose their log pointer last, under the write lock, because the log object itself goes
// only after this body when serviceLog_ is destroyed.
TMainZemtaService::~TMainZemtaService() {
    WriteLog("ServiceDestroy: Start destroing.", 3);
    StopServers();
    WriteLog("ServiceDestroy: Delete internal objects.", 1);
    // Workers end before anything they use goes, whatever way the loop ended.
    DeleteQueryThreads();
    driver_ = com::OleObject();
    std::unique_lock lock(settings_.Lock);
    settings_.ServiceLog = nullptr;
}

// Each line goes to the system log and then, as "{level} [hh:nn:ss.zzz] text", into every log
// client's queue. A failure in either step is written to the system log alone, so a failing
// publish cannot call back into itself.
void TMainZemtaService::WriteLog(const std::string& text, int level) {
    try {
        serviceLog_->WriteEvent(text, level);
        logClients_.Publish(LogClientLine(text, level, text::Now()));
    } catch (const std::exception& e) {
        serviceLog_->WriteEvent(std::string("LogWrite: ") + e.what(), 5);
    }
}

// repeats_.Pass returns an empty line when this cause's message is held back at this time.
// toClients false keeps the line off the log port and writes it to the system log only.
void TMainZemtaService::WriteRepeatedLog(const std::string& cause, const std::string& text, int level,
                                         bool toClients) {
    std::string line = repeats_.Pass(cause, text, level, SteadySeconds());
    if (line.empty()) return;
    if (toClients)
        WriteLog(line, level);
    else
        serviceLog_->WriteEvent(line, level);
}

// Runs at the start of every loop pass and logs whatever lines repeats_ reports as due now, to the
// file and to the clients.
void TMainZemtaService::WriteRepeatCounts() {
    for (const auto& [line, level] : repeats_.Due(SteadySeconds())) WriteLog(line, level);
}

// IdleTimeout is passed multiplied by 1000, so 30 becomes 30000. The same two limits apply to
// every port.
void TMainZemtaService::ApplyLimits() {
    MServiceLimits limits = settings_.Copy().Limits;
    for (TLineServer* server : {logServer_.get(), statServer_.get(), cmdServer_.get(), cmdStatServer_.get()})
        server->SetLimits(static_cast<size_t>(limits.MaxConnectionsPerPeer), limits.IdleTimeout * 1000);
    logClients_.SetLimits(static_cast<size_t>(limits.MaxLogQueueSize),
                          static_cast<size_t>(limits.MaxLogQueuesTotal));
}

// Bad entries are skipped and named in the log, and the rest still replace the filter. When no
// entry is valid the filter allows only loopback. If reading the file throws, peers_ keeps its
// earlier value.
void TMainZemtaService::ReadPeerFilter() {
    try {
        std::string list =
            ini::TMemIniFile(settings_.IniFileName).ReadString(kRemoteAccessSection, kAllowedPeersKey, "");
        std::string bad;
        TPeerFilter filter;
        if (!filter.Parse(list, &bad))
            WriteLog(
                "ServiceStart: Wrong entries in " + std::string(kAllowedPeersKey) + " skipped (" + bad + ").",
                5);
        if (filter.OnlyLoopback())
            WriteLog("ServiceStart: No valid entry in " + std::string(kAllowedPeersKey) +
                         "; the ports serve loopback only.",
                     5);
        peers_ = filter;
    } catch (const std::exception& e) {
        WriteLog(std::string("ServiceStart: ") + e.what(), 5);
    }
}

void TMainZemtaService::StartServers(std::initializer_list<TLineServer*> servers) {
    for (TLineServer* server : servers) server->Start(listenAddress_);
}

void TMainZemtaService::StopServers() {
    for (TLineServer* server : {logServer_.get(), statServer_.get(), cmdServer_.get(), cmdStatServer_.get()})
        server->Stop();
}

bool TMainZemtaService::ServiceStart() {
    WriteLog("ServiceStart: Service starting.", 1);
    startError_.clear();
    ReadPeerFilter();
    // What can keep the service from starting is found out before the settings
    // are read (which creates its folders and adds missing keys to its file):
    // a failed start changes nothing in the home but the log.
    const std::string where = listenAddress_.empty() ? "0.0.0.0" : listenAddress_;
    // Tracks the server being tried, so the message can name the port that failed.
    TLineServer* server = nullptr;
    try {
        // The log and statistics ports really start here. The command ports are only checked that
        // they can listen, and open at the end, once the workers exist.
        for (TLineServer* s : {logServer_.get(), statServer_.get()}) {
            server = s;
            s->Start(listenAddress_);
        }
        for (TLineServer* s : {cmdServer_.get(), cmdStatServer_.get()}) {
            server = s;
            s->CheckListen(listenAddress_);
        }
    } catch (const std::exception& e) {
        // Every server is stopped, including any that had already started, so a failed start
        // leaves no port open.
        StopServers();
        return FailStart(ListenFailure(where, server->Port(), e));
    }
    try {
        // The failure message tells how to register the driver in the hive it was looked up in.
        driver_ = com::CreateOleObject(kDriverProgId);
    } catch (const std::exception& e) {
        driver_ = com::OleObject();
        StopServers();
        WriteLog("ServiceStart: Zemta OLE-driver not found!.", 5);
        WriteLog(std::string("ServiceStart: ") + e.what(), 5);
        return FailStart("the scale driver \"" + std::string(kDriverProgId) +
                         "\" cannot be created from the hive " + registry::HivePath() + " (" + e.what() +
                         "); register it there: ZEMTA_REGISTRY=" + registry::HivePath() +
                         " zemta-regsvr /s <program folder>/ZemtaDriver.so.");
    }

    // homeClaim_ is optional: it returns an empty string when the home may be used, and otherwise
    // the reason it may not.
    if (homeClaim_) {
        const std::string why = homeClaim_();
        if (!why.empty()) {
            driver_ = com::OleObject();
            StopServers();
            return FailStart(why);
        }
    }

    WriteLog("Settings: Load settings.", 0);
    LoadGlobalSettings(settings_);
    // The limits can only be applied once the settings are loaded.
    ApplyLimits();
    {
        std::vector<std::string> lines;
        {
            // The list is copied under the shared lock and logged after it is released, so
            // WriteLog never runs while the settings lock is held.
            std::shared_lock lock(settings_.Lock);
            lines = settings_.GlobalSettingsList;
        }
        for (const std::string& line : lines) WriteLog(line, 0);
    }
    WriteLog("Settings: Load list scales.", 0);
    LoadServiceScaleList(settings_);
    std::vector<MScaleState> states = settings_.ScaleStatesCopy();
    WriteLog("Settings: Loaded " + std::to_string(states.size()) + " scales.", 1);
    for (const MScaleState& state : states) WriteLog(state.IP, 0);
    WriteLog("Settings: Load field config.", 0);
    LoadFieldsConfig(settings_);
    MServiceValues values = settings_.Copy();
    if (values.FieldsConfigError)
        WriteLog("Settings: Error in field config. " + NoGoodsLayoutText(), 5);
    else
        WriteLog("Settings: Loaded field config.", 1);

    // The log file is switched on or off by the loOff bit, and the other option bits are left as
    // they were.
    uint8_t options = serviceLog_->GetOptions();
    serviceLog_->SetOptions(values.EnableLogFile ? options & ~TSystemLog::loOff
                                                 : options | TSystemLog::loOff);

    // A driver that rejects these properties is only logged, and the start goes on.
    try {
        driver_.Put("Driver_EnableShowProgress", com::Variant(false));
        driver_.Put("ClearAccountAfterUpload", com::Variant(true));
    } catch (const std::exception& e) {
        WriteLog(std::string("ServiceStart: ") + e.what(), 5);
        WriteLog("ServiceStart: Error call driver function!", 5);
    }
    // Any ".lck" left in the job folder from an earlier run is removed before the new workers
    // search it, so jobs still locked by that run become free again.
    DeleteQueryFiles(".lck");
    CreateQueryThreads();
    if (importFollow_) importFollow_();
    StartServers({cmdServer_.get(), cmdStatServer_.get()});
    // The first timed import comes ImportInterval seconds after the start.
    nextImport_ = SteadySeconds() + values.ImportInterval;
    // At the level the log file keeps by default: after a clean start the file is
    // there, and says where the daemon listens and what it loads.
    const std::string home = text::Utf8ToCp1251(home_);
    WriteLog("ServiceStart: Service started. Home " + home + ", ports " + std::to_string(kCommandPort) + "-" +
                 std::to_string(kCmdStatPort) + " on " + where + ", " + std::to_string(states.size()) +
                 " scales, " +
                 (values.FieldsConfigError ? std::string("no workers (no goods layout)")
                                           : std::to_string(values.SendThreadsCount) + " workers") +
                 ".",
             5);
    return true;
}

std::string TMainZemtaService::NoGoodsLayoutText() const {
    return "No goods layout: the settings file " + text::Utf8ToCp1251(settings_.Copy().IniFileName) +
           " gives no position of the goods number or name in [" + kFieldsConfigSection +
           "], so no worker is made and no file is ever loaded. Copy examples/ZemtaService.ini there, or "
           "set the layout in the control centre (Fields config), then restart the service.";
}

std::string TMainZemtaService::EmptyScaleListText() const {
    const MServiceValues values = settings_.Copy();
    return "The scale list is empty, so nothing is loaded and dropped files wait in " +
           text::Utf8ToCp1251(values.ImportPath) +
           ". Send a list over the command port (the control centre's \"Server control\" page: \"Transfer "
           "scale list\"), or stop the service, add Scale1=<address> and so on to [ListScales] in " +
           text::Utf8ToCp1251(values.IniFileName) + " and start it again.";
}

// A missing goods layout is reported before an empty scale list, because without a layout no
// worker exists at all.
std::string TMainZemtaService::StateText() const {
    if (settings_.Copy().FieldsConfigError) return NoGoodsLayoutText();
    if (settings_.ScaleStatesCopy().empty()) return EmptyScaleListText();
    return "Working.";
}

std::string TMainZemtaService::StartedText() const {
    const std::string where = listenAddress_.empty() ? "all addresses" : listenAddress_;
    const size_t scales = settings_.ScaleStatesCopy().size();
    std::string logFile = serviceLog_->GetFileName();
    // The log file is reported as none when it has no name yet or when loOff is set.
    if (logFile.empty() || (serviceLog_->GetOptions() & TSystemLog::loOff) != 0)
        logFile = "none (EnableLogFile is off; port " + std::to_string(kLogPort) + " still sends it)";
    return "ZemtaService: listening on " + where + ": port " + std::to_string(kCommandPort) + " commands, " +
           std::to_string(kLogPort) + " log, " + std::to_string(kStatPort) + " statistics, " +
           std::to_string(kCmdStatPort) + " load states.\n" + "ZemtaService: home " + home_ + ", log " +
           logFile + ", " + std::to_string(scales) + (scales == 1 ? " scale" : " scales") +
           " in its list. SIGTERM or Ctrl+C stops it.\n";
}

// It always returns false, so each check can end with return FailStart(...).
bool TMainZemtaService::FailStart(const std::string& why) {
    startError_ = why;
    WriteLog("ServiceStart: The service cannot start: " + why, 5);
    // The log holds its lines until the settings name its file. A start that
    // ends before that creates nothing (the line on standard error says why),
    // but a home that has its log already gets the lines there too.
    if (serviceLog_->GetFileName().empty()) {
        // The log is attached to this file only when it is already a regular file there. The
        // error_code overload keeps a missing folder from throwing.
        const std::string file = settings_.Copy().JournalsPath + "/" + kServiceProgramName + ".log";
        std::error_code error;
        if (fs::is_regular_file(file, error)) serviceLog_->SetFileName(file);
    }
    return false;
}

std::string ListenFailure(const std::string& address, uint16_t port, const std::exception& e) {
    std::string hint;
    if (const auto* failure = dynamic_cast<const std::system_error*>(&e)) {
        // The socket library's codes are the system's errno values.
        const int code = failure->code().value();
        if (code == EADDRINUSE)
            hint =
                "another program listens there (a second ZemtaService?); stop it, or set "
                "ZEMTA_SERVICE_ADDRESS "
                "to another address of this machine";
        else if (code == EADDRNOTAVAIL)
            hint =
                "that is no address of this machine; set ZEMTA_SERVICE_ADDRESS to one of its addresses, or "
                "leave it unset to listen on all";
        else if (code == EINVAL)
            hint = "ZEMTA_SERVICE_ADDRESS must be an IP address of this machine";
        else if (code == EACCES)
            hint = "this user may not listen on that port";
    }
    return "cannot listen on " + address + " port " + std::to_string(port) + " (" + e.what() + ")" +
           (hint.empty() ? std::string(".") : "; " + hint + ".");
}

// This only sets the flag. The loop sees it after the next LoopPass and during each timer wait,
// within about 50 ms.
void TMainZemtaService::RequestStop() {
    stopRequested_ = true;
}

// The next LoopPass turns this into NeedStop, which ends the loop without ServiceStop, so this
// path does not save the settings.
void TMainZemtaService::ServiceShutdown() {
    WriteLog("ServiceShutdown: Service shutdown.", 0);
    NeedShutdown = true;
}

// The workers end before the settings, the scale list and the field layout are saved, so no worker
// is still running while they are written out.
void TMainZemtaService::ServiceStop() {
    WriteLog("ServiceStop: Service stop.", 3);
    DeleteQueryThreads();
    SaveGlobalSettings(settings_);
    SaveServiceScaleList(settings_);
    SaveFieldsConfig(settings_);
    stopped_ = true;
}

void TMainZemtaService::ServiceExecute() {
    startTime_ = text::Now();
    WriteLog("ServiceExecute: Execute begining.", 2);
    WriteLog(ServiceBanner(), 1);
    try {
        while (!NeedStop) {
            // LoopPass returns false only when an import found the scale list empty. The next pass
            // then begins at once, and because NeedImport was cleared it goes on to the timers.
            if (!LoopPass()) continue;
            // Where the service manager's requests were handled: a stop
            // request takes the stop path and ends the loop.
            if (stopRequested_) {
                ServiceStop();
                break;
            }
            // The rest of the pass serves the workers' timers, each when it is due: a
            // worker that has finished a job looks for the next one when its scan
            // interval ends, not on the next tick of a coarse clock. A stop request is
            // seen within 50 ms.
            const auto passEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
            while (!stopRequested_) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(passEnd - std::chrono::steady_clock::now())
                        .count();
                if (left <= 0) break;
                timers_.WaitAndDispatch(static_cast<int>(std::min<int64_t>(left, 50)));
            }
        }
    } catch (const std::exception& e) {
        WriteLog(std::string("ServiceExecute: ") + e.what(), 5);
    }
    // Whatever ended the loop, no worker outlives it.
    DeleteQueryThreads();
    WriteLog(ServiceBanner(), 1);
    WriteLog("ServiceExecute: Execute end.", 3);
}

// One pass of the loop; false when the next pass begins at once.
bool TMainZemtaService::LoopPass() {
    // Every step of this pass uses this one copy, taken at its start.
    MServiceValues values = settings_.Copy();
    WriteRepeatCounts();
    // An ImportInterval of zero or less turns off timed imports. The next due time counts from
    // now, not from the missed one: with an interval of 60 and a pass at 61.2, the next import is
    // due at 121.2, with no catch-up run.
    if (values.ImportInterval > 0 && SteadySeconds() >= nextImport_) {
        NeedImport = true;
        nextImport_ = SteadySeconds() + values.ImportInterval;
    }
    // NeedStop ends the loop only after the rest of this pass has run.
    if (NeedShutdown) {
        NeedShutdown = false;
        WriteLog("ServiceExecute: Shutdown command.", 0);
        NeedStop = true;
    }
    if (NeedRestartTCPServers) {
        // Its own guard: a port that cannot be bound again yet is tried again
        // in the next pass instead of ending the service.
        try {
            StopServers();
            StartServers({logServer_.get(), statServer_.get(), cmdServer_.get(), cmdStatServer_.get()});
            NeedRestartTCPServers = false;
            WriteLog("ServiceExecute: Restart TCP Servers.", 0);
        } catch (const std::exception& e) {
            WriteLog(std::string("ServiceExecute~RestartTCP: ") + e.what(), 5);
        }
    }
    // When the log file is turned off, the notice is written before loOff is set, so it still
    // reaches the file.
    if (NeedReloadSettings) {
        try {
            WriteLog("ServiceExecute: Reload settings.", 0);
            uint8_t options = serviceLog_->GetOptions();
            if (values.EnableLogFile) {
                serviceLog_->SetOptions(options & ~TSystemLog::loOff);
            } else {
                WriteLog("#LINE", 0);
                WriteLog("Service: Log-file disabled.", 1);
                WriteLog("#LINE", 0);
                serviceLog_->SetOptions(options | TSystemLog::loOff);
            }
            nextImport_ = SteadySeconds() + values.ImportInterval;
            ApplyLimits();
            // Set here so the worker step below restarts the workers in this same pass, with the
            // new settings.
            NeedRestartQueryThreads = true;
            NeedReloadSettings = false;
        } catch (const std::exception& e) {
            WriteLog(std::string("ServiceExecute~ReloadSettings: ") + e.what(), 5);
        }
    }
    // The workers end before their locks are deleted, so no lock is removed under a running
    // worker. The new workers then find every job free.
    if (NeedRestartQueryThreads) {
        try {
            WriteLog("ServiceExecute: Restart query threads.", 0);
            DeleteQueryThreads();
            DeleteQueryFiles(".lck");
            CreateQueryThreads();
            NeedRestartQueryThreads = false;
        } catch (const std::exception& e) {
            WriteLog(std::string("ServiceExecute~RestartQuery: ") + e.what(), 5);
        }
    }
    // With the workers stopped, every data, command and lock file in the job folder is removed,
    // which empties the whole queue before the new workers start.
    if (NeedDeleteSendQueries) {
        try {
            WriteLog("ServiceExecute: Delete send queries.", 0);
            DeleteQueryThreads();
            for (const char* extension : {".dat", ".cmd", ".lck"}) DeleteQueryFiles(extension);
            CreateQueryThreads();
            NeedDeleteSendQueries = false;
        } catch (const std::exception& e) {
            WriteLog(std::string("ServiceExecute~DeleteSend: ") + e.what(), 5);
        }
    }
    if (NeedImport) {
        NeedImport = false;
        // The empty list is reported once and not again until an import finds it non-empty.
        if (settings_.ScaleStatesCopy().empty()) {
            if (!emptyListTold_) WriteLog("ServiceExecute: Error in list scale. " + EmptyScaleListText(), 5);
            emptyListTold_ = true;
            return false;
        }
        emptyListTold_ = false;
        try {
            if (importScan_) importScan_();
        } catch (const std::exception& e) {
            WriteLog(std::string("ServiceExecuteImport: ") + e.what(), 5);
        }
    }
    return true;
}

// No workers are made when the field layout has errors or no factory was given. A factory that
// returns null for an index is skipped, so fewer than SendThreadsCount workers may run.
void TMainZemtaService::CreateQueryThreads() {
    MServiceValues values = settings_.Copy();
    if (values.FieldsConfigError) {
        WriteLog("IntFunction: Errors in config. Threads not created.", 5);
        return;
    }
    if (!workerFactory_) return;
    std::lock_guard lock(workersMutex_);
    for (int i = 0; i < values.SendThreadsCount; ++i) {
        std::unique_ptr<IQueryWorker> worker = workerFactory_(*this, i);
        if (!worker) continue;
        WriteLog("IntFunction: Create thread " + std::to_string(worker->Handle()), 0);
        queryThreads_.push_back(std::move(worker));
    }
}

// The list is swapped out under the lock, and the workers are terminated and joined outside it,
// one after another, so RetryQueryCount and CreateQueryThreads never wait for a join.
void TMainZemtaService::DeleteQueryThreads() {
    std::vector<std::unique_ptr<IQueryWorker>> workers;
    {
        std::lock_guard lock(workersMutex_);
        workers.swap(queryThreads_);
    }
    if (workers.empty()) return;
    WriteLog("IntFunction: Deleting threads.", 0);
    for (auto& worker : workers) {
        WriteLog("IntFunction: Delete thread " + std::to_string(worker->Handle()) + ".", 0);
        worker->Terminate();
        worker->Join();
    }
}

// A retryQueryCount_ hook, when set, gives the count. Otherwise each worker with a retry pending
// adds one.
int TMainZemtaService::RetryQueryCount() {
    if (retryQueryCount_) return retryQueryCount_();
    std::lock_guard lock(workersMutex_);
    int count = 0;
    for (auto& worker : queryThreads_) count += worker->RetryPending();
    return count;
}

// Matches are collected first and removed afterwards, so the folder is not changed while it is
// being listed. The extension is compared without case, so ".LCK" matches ".lck". An error while
// listing ends the listing quietly, and only what was found up to then is deleted.
void TMainZemtaService::DeleteQueryFiles(const std::string& extension) {
    std::string folder = settings_.Copy().QueryPath;
    std::error_code error;
    std::vector<fs::path> matches;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        if (name.size() >= extension.size() &&
            ini::SameText(std::string_view(name).substr(name.size() - extension.size()), extension))
            matches.push_back(it->path());
    }
    for (const fs::path& path : matches) {
        std::error_code removeError;
        std::string name = text::Utf8ToCp1251(path.filename().string());
        if (fs::remove(path, removeError))
            WriteLog("ServiceExecute: Delete file <" + name + ">.", 1);
        else
            WriteLog("ServiceExecute: Error delete file <" + name + ">.", 5);
    }
}
