#pragma once
// A thread of its own for the exchanges the window must not wait on: driver
// calls to a scale that may not answer for seconds, or a line exchange with the
// daemon. The window posts a job; the job runs on the worker with the worker's
// own driver object and gives back a reply, which runs on the window's thread
// through its event loop. One object serves one scale on one thread at a time,
// so each worker creates its driver object on its own thread and keeps it.
//
// The worker is never joined: destroying it drops the jobs not yet begun and
// leaves a job still inside the driver to finish on its own; the thread then
// ends, releasing its driver object on its own thread. Everything the thread
// touches is its own (a shared state, the driver object, what the job holds by
// value), so nothing it does after its owner is gone reaches a freed object; a
// reply whose context object or worker is gone is not run. A job posted to run
// at the close (a keyboard unlock) is kept when the worker goes and runs all the
// same, answering nobody. Widget-free: the editor's core uses it as the shell
// does, one worker per open scale.
//
// A worker made for a scale's address takes that address's turn of the
// program-wide queue (scale_queue.h) around every job, so the jobs of all the
// workers of one scale run one after the other. A job that has to wait tells
// the worker's owner what it waits for; a job not begun when its worker goes
// stops waiting and is dropped (one posted to run at the close waits on).

#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

#include "platform/com/ole_object.h"

namespace centre {

// What every window says of a scale that did not answer.
inline constexpr const char* kScaleNoAnswerText =
    "The scale did not answer: check its address, power and cable.";
// The driver's LastError of a scale that did not answer ("Connection error").
inline constexpr int kScaleNoAnswerError = 1;

// Held by every thread of the centre that may be inside the driver or an
// exchange when its owner lets go of it (a scale worker, the load-state
// thread): the program's end asks whether any is still running
// (ScaleWorker::ThreadsAlive) instead of joining it.
class LiveThreadToken {
  public:
    LiveThreadToken();
    ~LiveThreadToken();
    LiveThreadToken(const LiveThreadToken&) = delete;
    LiveThreadToken& operator=(const LiveThreadToken&) = delete;
};

class ScaleWorker {
  public:
    // Runs on the window's thread with what the job found.
    using Reply = std::function<void()>;
    // Runs on the worker's thread; holds what it needs by value (or by shared
    // pointer), never a reference into a window.
    using Job = std::function<Reply(const com::OleObject& driver)>;
    // Makes the worker's driver object, on the worker's thread.
    using Create = std::function<com::OleObject()>;
    // Runs on the window's thread when the job (or the creation of the driver)
    // raised, with its message.
    using Raised = std::function<void(const QString& message)>;

    // What a job still queued when the worker goes does.
    enum class AtClose {
        Drop,  // dropped unless it has begun
        Run,   // runs all the same; its reply is dropped
    };

    // Without create, jobs get an empty driver object (line exchanges).
    // With an address, each job runs in that scale's turn.
    explicit ScaleWorker(Create create = {}, QString address = {});
    // A worker over a driver object made already (its address put); from now
    // on the object is used on the worker's thread only.
    static Create Given(com::OleObject driver);
    // The worker's scale (empty for none); a new one counts for the jobs
    // posted after it.
    const QString& Address() const { return address_; }
    void SetAddress(const QString& address) { address_ = address; }

    // What runs on context's thread when a job has to wait for the scale's
    // turn: busyWith names what the one ahead runs (empty: it is just ending);
    // once the turn came after a wait, it runs again with waiting false.
    using WaitNotice = std::function<void(bool waiting, const QString& busyWith)>;
    void SetWaitNotice(QObject* context, WaitNotice notice);
    // Drops the jobs not yet begun and never waits for the one under way.
    ~ScaleWorker();
    ScaleWorker(const ScaleWorker&) = delete;
    ScaleWorker& operator=(const ScaleWorker&) = delete;

    // Asked on the worker's thread while a job waits for its scale's turn: true gives the
    // place up, and the job is dropped unrun (its owner posts it again when it wants).
    using Withdraw = std::function<bool()>;
    // Queues a job; its reply (or raised) runs on context's thread, unless
    // context or this worker is gone by then. what names it for the other
    // windows that wait behind it ("Send goods database"). A withdraw given is asked
    // while the job waits for its turn (ScaleQueue::Wake asks it again at once).
    void Post(QObject* context, Job job, Raised raised = {}, AtClose atClose = AtClose::Drop,
              QString what = {}, Withdraw withdraw = {});
    // Whether the job under way is still waiting for the scale's turn (it
    // has not touched the scale yet).
    bool WaitingForTurn() const;
    // Jobs posted whose reply has not run yet (queued, under way or on their way back).
    int Outstanding() const;
    bool Busy() const { return Outstanding() > 0; }

    // Threads holding a LiveThreadToken (every worker among them) that have
    // not ended yet, abandoned ones included.
    static int ThreadsAlive();
    // Waits at most timeout for every such thread to end; whether they all did.
    // For the very end of the program, after the windows are gone.
    static bool WaitThreadsEnded(std::chrono::milliseconds timeout);
    // How long the program's end gives them: a moment for a job posted to run
    // at the close, never the wait of a silent scale. The same wait runs at
    // exit once a driver object was made, before the driver's own objects go.
    static constexpr std::chrono::milliseconds kExitWait{300};
    // Waits at most timeout for the threads of the workers destroyed so far
    // (the ones still open are not waited for); whether they all ended. For
    // tests, and for a window whose close posted a job that runs at the close.
    static bool WaitClosedEnded(std::chrono::milliseconds timeout);

    // What the worker's thread shares with its owner (scale_worker.cpp).
    struct State;

  private:
    std::shared_ptr<State> state_;
    QString address_;
};

// How the polls of a scale that does not answer thin out: each miss doubles
// the wait before the next poll, from first up to most; an answer brings it
// back to first. The window says once that the scale is silent (Silent turns
// true at the first miss and stays until an answer).
class PollBackOff {
  public:
    PollBackOff(std::chrono::milliseconds first, std::chrono::milliseconds most)
        : first_(first), most_(most), wait_(first) {}
    // The scale answered (true) or not; whether the silence is new (to be told once).
    bool Answered(bool answered);
    std::chrono::milliseconds Wait() const { return wait_; }
    bool Silent() const { return silent_; }

  private:
    std::chrono::milliseconds first_, most_, wait_;
    bool silent_ = false;
};

}  // namespace centre
