#pragma once
// The loading service's workers. Each worker thread takes one job at a time
// from the job folder, locks it with a ".lck" file, makes sure no other worker
// talks to the same scale, has the job's data loaded once and sent through its
// own driver object, sends it again on its retry timer until it gets through,
// moves a job whose data cannot be loaded to "Bad", archives finished jobs when
// asked, and writes a journal line per attempt and the scale's load state.
//
// TScaleWorkThread is the part every worker shares: the driver object, the log
// relay, the journals and the load state. TWorkQueryFilesThread is the job
// loop. The service thread owns the timer hub whose events set the workers'
// request flags; the workers switch their timers from their own threads.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/ole_object.h"
#include "service/jobs/job_context.h"
#include "service/jobs/job_kinds.h"
#include "service/service_settings.h"
#include "service/timer_hub.h"

// A worker thread as the service loop manages it.
class IQueryWorker {
  public:
    virtual ~IQueryWorker() = default;
    virtual void Terminate() = 0;  // ask it to end
    virtual void Join() = 0;       // wait until it has ended
    virtual bool RetryPending() const = 0;
    virtual unsigned long Handle() const = 0;
};

// A job whose transfer failed, waiting for its retry without holding a worker.
// Its files and lock stay in the job folder, and nothing read from them is
// kept: whichever worker finds it due reads its file again and sends it.
struct TParkedJob {
    std::chrono::steady_clock::time_point Due;
    unsigned long Owner = 0;  // the worker that parked it, for RetryPending
    // The short retries it had in a row because another program held its scale.
    int HeldRetries = 0;
};

// What all workers of one service share.
struct TQueryShared {
    std::mutex CriticalFind;                 // the search for a free job and the taking of its lock; Parked
    std::mutex WorkIPList;                   // every use of BlockedIPList
    std::vector<std::string> BlockedIPList;  // scales some worker talks to now; names without case
    // Jobs waiting for their retry, by command file (UTF-8 path).
    std::map<std::string, TParkedJob> Parked;
    // The scale each command file names, by file name: a command file never
    // changes, so each is read once however often the folder is searched.
    std::map<std::string, std::string> ScaleOf;
    // Jobs waiting for their retry (the statistics port's "RetryQuery").
    int ParkedCount();
};

// The worker's periods in ms (before the hub's test scaling). The jitter is
// JitterStepMs times the last three digits of the thread's number, so the
// workers' scans spread over up to ten seconds.
struct TWorkerTimings {
    uint32_t ScanMs = 20000;
    uint32_t RetryMs = 600000;
    uint32_t PassMs = 500;
    uint32_t JitterStepMs = 10;
    // A job whose scale another program held (a read in the control centre, another
    // program's short write) is tried again this soon, HeldRetries times at most in a row,
    // then on RetryMs as any failed transfer: a short hold does not put a load off by the
    // whole retry period, and a long one is not asked for every few seconds. Last, so that
    // a list of the four values above still fills them.
    uint32_t HeldRetryMs = 10000;
    int HeldRetries = 12;
};

struct TWorkerEnv {
    MServiceSettings* Settings = nullptr;
    TTimerHub* Timers = nullptr;
    std::shared_ptr<TQueryShared> Shared;
    // The owner's log sink (Windows-1251 text); called from the worker and the
    // timer thread, one line at a time.
    std::function<void(const std::string& text, int level)> OnLog;
    // The worker's own driver object; CreateServiceDriver when empty.
    std::function<com::OleObject()> CreateDriver;
    // The job kinds' two steps; LoadCommandData and SendCommandData when empty.
    std::function<bool(TJobContext&)> Load, Send;
    TWorkerTimings Timings;
};

// One journal line without its line end. timeDate is an OLE date. heldBy (an attempt given
// back because another program held the scale) names that program in the daily line, as
// " Held=" and the holder before " File="; the CSV line keeps its five columns.
std::string JournalLine(double timeDate, bool csv, const std::string& address, int commandNo, int state,
                        const std::string& originalFileName, const std::string& heldBy = {});

class TScaleWorkThread : public IQueryWorker {
  public:
    ~TScaleWorkThread() override;

    void Terminate() override;
    void Join() override;
    // True while a job this worker parked waits for its retry.
    bool RetryPending() const override;
    unsigned long Handle() const override { return handle_; }

    // Relays one line with the prefix "ThreadWork (<number>): ".
    void Log(const std::string& text, int level);
    // One journal line for the current job; appended whole, never rewritten.
    void WriteJournal();
    // Records a load state for the scale the driver is set to.
    void SetScaleState(int value);
    int State() const { return state_; }

  protected:
    explicit TScaleWorkThread(TWorkerEnv env);
    // Lets the thread run Execute; called once the object is complete.
    void Resume();
    virtual void Execute() = 0;

    bool Terminated() const { return terminated_; }
    // Sleeps ms, or less when the thread is asked to end.
    void Sleep(uint32_t ms);
    std::string DriverAddress() const;

    TWorkerEnv env_;
    com::OleObject driver_;
    std::atomic<bool> retryRequested_{false}, workReady_{false}, retryPending_{false};
    std::atomic<int> state_{-1};
    int32_t commandNo_ = -1;
    std::string dataFileName_;      // UTF-8 path
    std::string originalFileName_;  // Windows-1251, from the command file
    std::string heldBy_;            // the journal line's holder, when the attempt gave way to one

  private:
    void Body();

    std::thread thread_;
    std::atomic<unsigned long> handle_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool resumed_ = false;
    std::atomic<bool> terminated_{false};
};

class TWorkQueryFilesThread final : public TScaleWorkThread {
  public:
    // A running worker.
    static std::unique_ptr<TWorkQueryFilesThread> Create(TWorkerEnv env);
    ~TWorkQueryFilesThread() override;

    // The jitter, scan, retry and short delay this worker runs with (ms).
    uint32_t ScanInterval() const;
    uint32_t RetryInterval() const;
    uint32_t ShortDelay() const;

  private:
    explicit TWorkQueryFilesThread(TWorkerEnv env);
    void Execute() override;

    enum class Outcome { Next, Restart, Leave };
    // The held job's scale, kept for this worker alone in BlockedIPList while
    // the guard lives: taken when no other worker has it, given back on every
    // way out of the step.
    class TScaleBlock {
      public:
        TScaleBlock(TWorkQueryFilesThread& worker, std::string ip);
        ~TScaleBlock();
        TScaleBlock(const TScaleBlock&) = delete;
        TScaleBlock& operator=(const TScaleBlock&) = delete;
        // False: another worker talks to the scale now.
        bool Held() const { return held_; }

      private:
        TWorkQueryFilesThread& worker_;
        std::string ip_;
        bool held_ = false;
    };
    void StepScan();
    Outcome StepWork();
    void StepFinish();
    // Leaves the held job waiting for its retry, its files and lock in place,
    // and lets the worker look for other jobs at once; soon when its scale was held by
    // another program (and not too often in a row), else on the retry period.
    void Park(bool scaleHeld = false);
    // The address is one of the scale list's.
    bool InScaleList(const std::string& ip) const;
    bool IsBlocked(const std::string& ip) const;
    void Block(const std::string& ip);
    void Unblock(const std::string& ip);
    void LogBlockedList();
    void CopyToFolder(const char* folder);
    void OnTimerScan();
    void OnTimerRetry();
    void OnTimerRetryWork();

    TTimerHub::TimerId timerScan_ = 0, timerRetry_ = 0, timerRetryWork_ = 0;
    std::atomic<bool> scanRequested_{false};
    bool jobFinished_ = false;
    bool jobTaken_ = false;
    std::string commandFileName_;  // UTF-8 path
    std::string ip_;               // the held job's scale, Windows-1251 as the command file gives it
    TJobContext job_;
    bool retryTaken_ = false;  // the held job is a parked one, due for its retry
    int heldRetries_ = 0;      // the short retries the held job has had in a row
};

// Puts a job's command and data files into folder (Bad, Archive) under the name
// of the file the job was made from and its scale, "goods.plu@192.168.1.5" with
// ".cmd" and ".dat", or, when that is taken, with "-N" added; an existing file
// is never replaced. The data file gets a second name where the file system
// allows it (a job for several scales keeps one copy), the command file a copy.
// Returns the base name given, empty when the job could not be put there.
std::string KeepJobInFolder(const std::string& commandFile, const std::string& dataFile,
                            const std::string& folder, const std::string& originalName,
                            const std::string& scale);
