#pragma once
// One scale's worker: a thread with a driver object of its own that makes
// every driver call the windows ask of that scale. A window posts a job and
// gets its answer back on its own thread, as a queued call; it never waits
// for one. Polls are posted only while nothing is outstanding, and a scale
// that did not answer is polled less often until it answers again.
//
// Closing never waits either: the worker's destructor drops the jobs not yet
// started, lets the ones posted to run at the close (a keyboard unlock) run,
// and leaves the thread to end on its own. What the thread uses (the driver
// object, the queue) is held by a shared_ptr it keeps, so a call still inside
// the driver touches nothing freed; its answer is dropped.

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "platform/com/ole_object.h"

namespace editor {

class TScaleWorker : public QObject {
    Q_OBJECT
  public:
    // driver is used on the worker's thread only from now on.
    explicit TScaleWorker(com::OleObject driver, QObject* parent = nullptr);
    ~TScaleWorker() override;
    TScaleWorker(const TScaleWorker&) = delete;
    TScaleWorker& operator=(const TScaleWorker&) = delete;

    enum class AtClose {
        Drop,  // dropped when the worker is closed before it started
        Run,   // runs even after the close (its answer is then dropped)
    };
    // Runs job on the worker's thread; answer, when given, runs on this
    // object's thread afterwards, unless the worker is gone by then. A job
    // that raises gives its message to failed instead (on this object's
    // thread); the message is what the exception said.
    template <class Result>
    void Post(std::function<Result(const com::OleObject&)> job, std::function<void(Result)> answer,
              std::function<void(const QString&)> failed = {}, AtClose atClose = AtClose::Drop) {
        auto result = std::make_shared<Result>();
        PostRaw([job = std::move(job), result](const com::OleObject& d) { *result = job(d); },
                answer ? std::function<void()>([answer = std::move(answer), result] { answer(*result); })
                       : std::function<void()>(),
                std::move(failed), atClose);
    }
    void PostRaw(std::function<void(const com::OleObject&)> job, std::function<void()> answer,
                 std::function<void(const QString&)> failed, AtClose atClose);

    // Jobs posted whose answer has not been delivered yet.
    int Outstanding() const { return outstanding_; }

    // Waits (up to timeoutMs) until every worker closed so far has finished
    // the jobs it had to run at its close; true when all did. For the
    // program's end and for tests: a window never calls it.
    static bool WaitClosedWorkers(int timeoutMs);
    // How long the program's end waits for them.
    static constexpr int kExitWaitMs = 300;

  signals:
    // Each answer (or failure) delivered; Outstanding() already counts it off.
    void Answered();

  private:
    struct State;
    std::shared_ptr<State> state_;
    int outstanding_ = 0;
};

// The back-off of a poll: the interval after an answer, given whether the
// scale answered. Doubles from the base while the scale stays silent, up to
// the cap, and is the base again at the first answer.
class TPollBackOff {
  public:
    TPollBackOff(int baseMs, int capMs) : base_(baseMs), cap_(capMs), current_(baseMs) {}
    int Next(bool answered);
    int Current() const { return current_; }
    bool Silent() const { return silent_; }

  private:
    int base_, cap_, current_;
    bool silent_ = false;
};

}  // namespace editor
