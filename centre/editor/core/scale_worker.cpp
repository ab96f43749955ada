#include "centre/editor/core/scale_worker.h"

#include <QMetaObject>
#include <QPointer>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace editor {

namespace {

// The workers closed while they still had jobs to run at the close.
struct ClosedWorkers {
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
};

ClosedWorkers& Closed() {
    // Never destroyed: a thread still finishing at the program's end may count itself off.
    static auto* closed = new ClosedWorkers;
    return *closed;
}

}  // namespace

struct TScaleWorker::State {
    struct Job {
        std::function<void(const com::OleObject&)> run;
        std::function<void()> answer;
        std::function<void(const QString&)> failed;
        AtClose atClose;
    };
    explicit State(com::OleObject d) : driver(std::move(d)) {}
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    bool closed = false;
    QObject* receiver = nullptr;  // cleared under the mutex when the worker goes
    com::OleObject driver;

    // Delivers done to the receiver's thread, when there still is one.
    void Deliver(std::function<void()> done) {
        std::lock_guard lock(mutex);
        if (receiver) QMetaObject::invokeMethod(receiver, std::move(done), Qt::QueuedConnection);
    }

    static void Loop(std::shared_ptr<State> self) {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(self->mutex);
                self->wake.wait(lock, [&] { return self->closed || !self->jobs.empty(); });
                if (self->jobs.empty()) break;
                job = std::move(self->jobs.front());
                self->jobs.pop_front();
            }
            QString failure;
            bool ok = true;
            try {
                job.run(self->driver);
            } catch (const std::exception& e) {
                ok = false;
                failure = QString::fromUtf8(e.what());
            } catch (...) {
                ok = false;
            }
            self->Deliver([answer = std::move(job.answer), failed = std::move(job.failed), ok, failure] {
                if (ok && answer) answer();
                if (!ok && failed) failed(failure);
            });
        }
        bool wasClosed;
        {
            std::lock_guard lock(self->mutex);
            wasClosed = self->closed;
        }
        // The driver object goes on this thread, the last one that used it.
        self->driver = com::OleObject();
        if (wasClosed) {
            ClosedWorkers& closed = Closed();
            std::lock_guard lock(closed.mutex);
            --closed.running;
            closed.changed.notify_all();
        }
    }
};

TScaleWorker::TScaleWorker(com::OleObject driver, QObject* parent)
    : QObject(parent), state_(std::make_shared<State>(std::move(driver))) {
    // At the program's end, a closed worker still finishing (a keyboard
    // unlock on its way) gets a moment, never more: the end does not wait on
    // a scale. Registered after the driver was loaded, so it runs before the
    // driver's own objects are destroyed.
    static std::once_flag atExit;
    std::call_once(atExit, [] { std::atexit([] { WaitClosedWorkers(kExitWaitMs); }); });
    state_->receiver = this;
    std::thread(State::Loop, state_).detach();
}

TScaleWorker::~TScaleWorker() {
    {
        ClosedWorkers& closed = Closed();
        std::lock_guard count(closed.mutex);
        ++closed.running;
    }
    std::lock_guard lock(state_->mutex);
    state_->receiver = nullptr;
    state_->closed = true;
    std::erase_if(state_->jobs, [](const State::Job& job) { return job.atClose == AtClose::Drop; });
    // What runs after the close answers nobody.
    for (State::Job& job : state_->jobs) job.answer = {}, job.failed = {};
    state_->wake.notify_all();
}

void TScaleWorker::PostRaw(std::function<void(const com::OleObject&)> job, std::function<void()> answer,
                           std::function<void(const QString&)> failed, AtClose atClose) {
    ++outstanding_;
    QPointer<TScaleWorker> self(this);
    auto counted = [self, answer = std::move(answer)] {
        if (!self) return;
        --self->outstanding_;
        if (answer) answer();
        if (self) emit self->Answered();
    };
    auto countedFailure = [self, failed = std::move(failed)](const QString& message) {
        if (!self) return;
        --self->outstanding_;
        if (failed) failed(message);
        if (self) emit self->Answered();
    };
    std::lock_guard lock(state_->mutex);
    state_->jobs.push_back({std::move(job), std::move(counted), std::move(countedFailure), atClose});
    state_->wake.notify_all();
}

bool TScaleWorker::WaitClosedWorkers(int timeoutMs) {
    ClosedWorkers& closed = Closed();
    std::unique_lock lock(closed.mutex);
    return closed.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [&] { return closed.running == 0; });
}

int TPollBackOff::Next(bool answered) {
    silent_ = !answered;
    current_ = answered ? base_ : std::min(cap_, current_ * 2);
    return current_;
}

}  // namespace editor
