#pragma once
// The loading service object: its log with the fan-out to log clients, its
// four ports, the request flags the ports set and the service loop serves,
// and the life cycle start, loop, stop.
//
// One service thread runs Start(), Execute() and (on a stop request) the stop
// path; the ports' connection threads only set flags, read records under
// their locks and change the client counters.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/service_protocol.h"
#include "common/system_log.h"
#include "platform/com/ole_object.h"
#include "service/ports/line_server.h"
#include "service/ports/log_fanout.h"
#include "service/ports/peer_filter.h"
#include "service/ports/port_host.h"
#include "service/service_settings.h"
#include "service/timer_hub.h"

inline constexpr const char* kServiceName = "MainZemtaService";
inline constexpr const char* kServiceDisplayName = "Zemta Scale Server";
inline constexpr const char* kTooManyConnections = "300 Too many connections. Try again later.";

// The one line a failed listen on address:port gives: the cause and what to do.
std::string ListenFailure(const std::string& address, uint16_t port, const std::exception& e);

// A worker thread as the service loop manages it (the workers come with the
// job processing, service/jobs/query_worker.h).
class IQueryWorker;

// The ports' sessions see the service through their hosts' faces (port_host.h).
class TMainZemtaService final : public ICommandPortHost,
                                public ILogPortHost,
                                public IStatPortHost,
                                public ICmdStatPortHost {
  public:
    using WorkerFactory = std::function<std::unique_ptr<IQueryWorker>(TMainZemtaService&, int index)>;

    // homeFolder: where ZemtaService.ini and the default folders live;
    // listenAddress: one address for the four ports, empty for all.
    TMainZemtaService(MServiceSettings& settings, std::string homeFolder, std::string listenAddress);
    ~TMainZemtaService();  // the destroy path: servers stopped, workers joined
    TMainZemtaService(const TMainZemtaService&) = delete;
    TMainZemtaService& operator=(const TMainZemtaService&) = delete;

    // The start handler; false when the service must not run (driver missing).
    // A port that cannot be bound raises std::system_error.
    bool ServiceStart();
    // Why the last ServiceStart failed: one line naming the cause and what to do.
    const std::string& StartError() const { return startError_; }
    // The loop, every 300 ms, until NeedStop, a stop request or an error.
    void ServiceExecute();
    // Workers stopped and joined, the three sections saved.
    void ServiceStop();
    void ServiceShutdown();
    // From any thread (the signal thread): the loop takes the stop path at
    // its next pass.
    void RequestStop();

    // Every log line: to the file (level filtered) and to every log client.
    void WriteLog(const std::string& text, int level) override;
    void OnWorkerLog(const std::string& text, int level) { WriteLog(text, level); }
    // A line a peer or a file can make come again and again: the first of a
    // minute per cause is written, the others counted (see TRepeatedLines).
    // toClients false: to the file only, as the log port's own errors go.
    void WriteRepeatedLog(const std::string& cause, const std::string& text, int level,
                          bool toClients = true) override;

    void CreateQueryThreads();
    void DeleteQueryThreads();
    void DeleteQueryFiles(const std::string& extension);
    int RetryQueryCount() override;

    // Set by the job-processing step; without it no workers run.
    void SetWorkerFactory(WorkerFactory factory) { workerFactory_ = std::move(factory); }
    // The import scan; without it an import tick does nothing but the list check.
    void SetImportScan(std::function<void()> scan) { importScan_ = std::move(scan); }
    // Run once the start has read the settings, before the first import tick: the
    // import scan begins to follow the import folder's opens and closes.
    void SetImportFollow(std::function<void()> follow) { importFollow_ = std::move(follow); }
    // Run by the start once its checks (ports, driver) have passed, before the
    // service first writes into its home: takes the home for this process.
    // A text it gives back ends the start with that cause. A start that fails
    // before it creates nothing.
    void SetHomeClaim(std::function<std::string()> claim) { homeClaim_ = std::move(claim); }
    // How many jobs wait for a retry; without it, the workers with RetryPending.
    void SetRetryQueryCount(std::function<int()> count) { retryQueryCount_ = std::move(count); }

    MServiceSettings& Settings() override { return settings_; }
    // The service thread's timers; their events run in the loop.
    TTimerHub& Timers() { return timers_; }
    TSystemLog& Log() override { return *serviceLog_; }
    TLogFanOut& LogClients() override { return logClients_; }
    const TPeerFilter& Peers() const { return peers_; }
    double StartTime() const override { return startTime_; }
    // What the daemon does, in one line for its administrator: "Working.", or why
    // it loads nothing (Windows-1251).
    std::string StateText() const override;
    // Why a home without a goods layout loads nothing, and what to do.
    std::string NoGoodsLayoutText() const;
    // Why an empty scale list loads nothing, and what to do (Windows-1251).
    std::string EmptyScaleListText() const;
    // After a start: where its ports listen, its home and its log file, and how
    // many scales it loads, as lines for the terminal it was started on (UTF-8).
    std::string StartedText() const;
    const std::string& HomeFolder() const { return home_; }

    std::atomic<bool> NeedStop{false}, NeedReloadSettings{false}, NeedImport{false}, NeedShutdown{false},
        NeedDeleteSendQueries{false}, NeedRestartQueryThreads{false}, NeedRestartTCPServers{false};
    TPortClientCounts& ClientCounts() override { return clientCounts_; }

    // What the command port asks for: flags the loop serves at its next pass.
    TKeptData& KeptData() override { return keptData_; }
    void RequestReloadSettings() override { NeedReloadSettings = true; }
    void RequestShutdown() override { NeedShutdown = true; }
    void RequestDeleteSendQueries() override { NeedDeleteSendQueries = true; }
    void RequestRestartQueryThreads() override { NeedRestartQueryThreads = true; }
    void RequestRestartTCPServers() override { NeedRestartTCPServers = true; }

  private:
    void StartServers(std::initializer_list<TLineServer*> servers);
    void StopServers();
    void ReadPeerFilter();
    // The limits of the last settings load, to the ports and the log clients.
    void ApplyLimits();
    // The count lines of repeated lines whose minute is over.
    void WriteRepeatCounts();
    bool LoopPass();

    MServiceSettings& settings_;
    TTimerHub timers_;
    std::string home_;
    std::string listenAddress_;
    std::unique_ptr<TSystemLog> serviceLog_;
    TLogFanOut logClients_;
    TRepeatedLines repeats_;
    TPeerFilter peers_;
    TPortClientCounts clientCounts_;
    TKeptData keptData_{settings_, [this](const std::string& text, int level) { WriteLog(text, level); }};
    com::OleObject driver_;
    std::atomic<double> startTime_{0};
    std::atomic<bool> stopRequested_{false};
    bool stopped_ = false;
    double nextImport_ = 0;
    // The empty scale list has been told since it last held a scale: an import
    // tick comes every few seconds, and one line says all there is to say.
    bool emptyListTold_ = false;

    std::mutex workersMutex_;
    std::vector<std::unique_ptr<IQueryWorker>> queryThreads_;
    WorkerFactory workerFactory_;
    std::function<void()> importScan_;
    std::function<void()> importFollow_;
    std::function<int()> retryQueryCount_;
    std::function<std::string()> homeClaim_;
    std::string startError_;
    // Records why the start failed (log line included); false.
    bool FailStart(const std::string& why);

    std::unique_ptr<TLineServer> cmdServer_, logServer_, statServer_, cmdStatServer_;
};
