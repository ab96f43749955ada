#include "centre/shell/scale_worker.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace centre {

namespace {

// Every worker thread alive, for the program's end.
std::mutex aliveLock;
std::condition_variable aliveChanged;
int alive = 0;
// Of them, the threads of workers already destroyed.
int closedAlive = 0;

// At the program's end, a thread still finishing a job posted to run at the
// close gets a moment, never more. Registered once a driver object exists, so
// that it runs before the driver library's own objects are destroyed.
void WaitAtExit() {
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit([] { ScaleWorker::WaitThreadsEnded(ScaleWorker::kExitWait); }); });
}

}  // namespace

LiveThreadToken::LiveThreadToken() {
    std::lock_guard count(aliveLock);
    ++alive;
}

LiveThreadToken::~LiveThreadToken() {
    std::lock_guard count(aliveLock);
    --alive;
    aliveChanged.notify_all();
}

struct ScaleWorker::State {
    struct Entry {
        QPointer<QObject> context;
        Job job;
        Raised raised;
        AtClose atClose = AtClose::Drop;
    };
    Create create;
    std::mutex lock;
    std::condition_variable wake;
    std::deque<Entry> queue;
    bool abandoned = false;
    bool started = false;
    // Touched on the window's thread only.
    int outstanding = 0;
};

namespace {

// Hands a reply to the context's thread; it runs there unless the context is
// gone or the worker was abandoned meanwhile.
void Deliver(const std::shared_ptr<ScaleWorker::State>& state, const QPointer<QObject>& context,
             std::function<void()> reply);

}  // namespace

ScaleWorker::ScaleWorker(Create create) : state_(std::make_shared<State>()) {
    state_->create = std::move(create);
}

ScaleWorker::Create ScaleWorker::Given(com::OleObject driver) {
    return [driver = std::move(driver)] { return driver; };
}

ScaleWorker::~ScaleWorker() {
    std::lock_guard guard(state_->lock);
    if (state_->started) {
        std::lock_guard count(aliveLock);
        ++closedAlive;
    }
    state_->abandoned = true;
    std::erase_if(state_->queue, [](const State::Entry& entry) { return entry.atClose == AtClose::Drop; });
    state_->wake.notify_all();
}

int ScaleWorker::Outstanding() const {
    return state_->outstanding;
}

void ScaleWorker::Post(QObject* context, Job job, Raised raised, AtClose atClose) {
    ++state_->outstanding;
    std::lock_guard guard(state_->lock);
    state_->queue.push_back({QPointer<QObject>(context), std::move(job), std::move(raised), atClose});
    state_->wake.notify_all();
    if (state_->started) return;
    state_->started = true;
    // The thread holds the state: it outlives this object when abandoned.
    auto token = std::make_shared<LiveThreadToken>();
    std::thread([state = state_, token] {
        com::OleObject driver;
        QString createError;
        Create create;
        {
            std::lock_guard take(state->lock);
            create = std::move(state->create);
        }
        bool created = !create;
        for (;;) {
            State::Entry entry;
            {
                // Once abandoned, what is left is what runs at the close.
                std::unique_lock wait(state->lock);
                state->wake.wait(wait, [&] { return state->abandoned || !state->queue.empty(); });
                if (state->queue.empty()) break;
                entry = std::move(state->queue.front());
                state->queue.pop_front();
            }
            Reply reply;
            QString error;
            try {
                if (!created) {
                    created = true;
                    try {
                        driver = create();
                        create = {};
                        WaitAtExit();
                    } catch (const std::exception& e) {
                        createError = QString::fromUtf8(e.what());
                    }
                }
                if (!createError.isEmpty()) {
                    error = createError;
                } else {
                    reply = entry.job(driver);
                }
            } catch (const std::exception& e) {
                error = QString::fromUtf8(e.what());
                if (error.isEmpty()) error = "error";
            } catch (...) {
                error = "unknown error";
            }
            if (!error.isEmpty()) {
                Raised raised = std::move(entry.raised);
                Deliver(state, entry.context, [raised, error] {
                    if (raised) raised(error);
                });
            } else {
                Deliver(state, entry.context, std::move(reply));
            }
        }
        // The driver object goes on the thread that made it.
        driver = {};
        // The loop ends only once the worker is gone.
        std::lock_guard count(aliveLock);
        --closedAlive;
        aliveChanged.notify_all();
    }).detach();
}

namespace {

void Deliver(const std::shared_ptr<ScaleWorker::State>& state, const QPointer<QObject>& context,
             std::function<void()> reply) {
    // Posted to the application object, which outlives every window: the
    // context is looked at on the window's thread, where it is deleted. Under
    // the lock, so that nothing is posted once the owner has let go.
    std::lock_guard guard(state->lock);
    QCoreApplication* app = QCoreApplication::instance();
    if (state->abandoned || !app) return;
    QMetaObject::invokeMethod(
        app,
        [state, context, reply = std::move(reply)] {
            --state->outstanding;
            {
                std::lock_guard again(state->lock);
                if (state->abandoned) return;
            }
            if (context && reply) reply();
        },
        Qt::QueuedConnection);
}

}  // namespace

int ScaleWorker::ThreadsAlive() {
    std::lock_guard count(aliveLock);
    return alive;
}

bool ScaleWorker::WaitThreadsEnded(std::chrono::milliseconds timeout) {
    std::unique_lock count(aliveLock);
    return aliveChanged.wait_for(count, timeout, [] { return alive == 0; });
}

bool ScaleWorker::WaitClosedEnded(std::chrono::milliseconds timeout) {
    std::unique_lock count(aliveLock);
    return aliveChanged.wait_for(count, timeout, [] { return closedAlive == 0; });
}

bool PollBackOff::Answered(bool answered) {
    if (answered) {
        wait_ = first_;
        silent_ = false;
        return false;
    }
    wait_ = std::min(most_, wait_ * 2);
    return !std::exchange(silent_, true);
}

}  // namespace centre
