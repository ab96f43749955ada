#pragma once
// Probing many devices side by side: the scale search and "test all" ask each
// address in turn whether a device answers, and a silent address costs the
// driver's whole reply time. Here up to kProbeWidth threads each own a driver
// object of their own (one object serves one scale on one thread at a time)
// and take the next address as soon as they are free, so a /24 with a few
// answering scales takes a few reply times instead of 254 of them.
//
// The window's thread takes the results as they come (Take) and keeps
// running its events meanwhile (RunProbe); nothing here touches a widget.

#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/ole_object.h"

namespace centre {

// A silent address holds its probe for the driver's whole reply time (about
// 4.1 s), so a /24 (254 addresses) takes ceil(254 / width) reply times:
// 85 at once makes that three, about 12.5 s, even with no scale answering.
// Each probe holds one UDP socket while it asks (the driver opens nothing
// else), far inside the usual limit of 1024 descriptors.
inline constexpr int kProbeWidth = 85;

struct ProbeJob {
    uint64_t index = 0;  // place in the order the jobs were given
    QString address;
    bool terminal = false;  // a shop terminal: IPMode and its port
    int port = 0;
};

struct ProbeResult {
    ProbeJob job;
    bool answered = false;  // the test ran and LastError was 0
    int error = 0;          // LastError when it was not 0
    QString errorMessage;   // LastErrorMessage with it
    QString raised;         // the message of a driver call that raised, or of a failed creation
    QString version, serial;
    qint64 elapsedMs = 0;
    bool skipped = false;  // cancelled before the device was asked
};

class ParallelProbe {
  public:
    // next gives the following job (false: none left); it is called under
    // the probe's lock. create makes a driver object on the calling worker
    // thread; work runs one job on that object. wake is called on a worker
    // thread after each result and once at the end (it may be empty).
    using Next = std::function<bool(ProbeJob&)>;
    using Create = std::function<com::OleObject()>;
    using Work = std::function<void(const com::OleObject&, ProbeResult&)>;
    ParallelProbe(Next next, Create create, Work work, std::function<void()> wake, int width = kProbeWidth);
    // Cancels and waits for the workers (each finishes the probe it is in).
    ~ParallelProbe();
    ParallelProbe(const ParallelProbe&) = delete;
    ParallelProbe& operator=(const ParallelProbe&) = delete;

    // No job is started after this; the ones running finish.
    void Cancel();
    bool Cancelled() const { return cancelled_; }
    // The results finished since the last call, in the order they finished.
    std::vector<ProbeResult> Take();
    // Every worker has ended (all jobs done, or cancelled) and every result was taken.
    bool Done() const;
    // The address of the job started last, and how many jobs have finished.
    QString LastStarted() const;
    uint64_t Finished() const;

  private:
    void Worker();

    Next next_;
    Create create_;
    Work work_;
    std::function<void()> wake_;
    std::atomic<bool> cancelled_{false};
    mutable std::mutex mutex_;
    std::vector<ProbeResult> results_;
    QString lastStarted_;
    uint64_t finished_ = 0;
    int running_ = 0;
    bool sourceEmpty_ = false;
    std::vector<std::thread> threads_;
};

// The usual probe of one device: IPAddress (and for a terminal IPMode and
// IPPort), TestLink and LastError; with readIdentity, ScaleVersion and
// SerialNumber of a device that answered.
void ProbeDevice(const com::OleObject& driver, ProbeResult& result, bool readIdentity);

// Runs the window's events until the probe is done, handing each result to
// take on the window's thread as it comes.
void RunProbe(ParallelProbe& probe, const std::function<void(ProbeResult&)>& take);

}  // namespace centre
