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

#include "centre/shell/scale_queue.h"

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
    std::call_once(registered,
                   [] { std::atexit([] { ScaleWorker::WaitThreadsEnded(ScaleWorker::kExitWait); }); });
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
        QString what;
        QString address;
        Withdraw withdraw;
    };
    Create create;
    QPointer<QObject> noticeContext;
    WaitNotice notice;
    // Read by a job waiting for its turn, outside the lock.
    std::atomic<bool> gone{false};
    std::atomic<bool> waitingForTurn{false};
    std::mutex lock;
    std::condition_variable wake;
    std::deque<Entry> queue;
    bool abandoned = false;
    bool started = false;
    // Touched on the window's thread only.
    int outstanding = 0;
};

namespace {

// Destroys a job that will not run on the window's thread, after what is
// queued there already.
void Dispose(ScaleWorker::State::Entry entry) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    auto held = std::make_shared<ScaleWorker::State::Entry>(std::move(entry));
    QMetaObject::invokeMethod(
        app, [held = std::move(held)] {}, Qt::QueuedConnection);
}

// Hands a reply to the context's thread; it runs there unless the context is
// gone or the worker was abandoned meanwhile.
void Deliver(const std::shared_ptr<ScaleWorker::State>& state, const QPointer<QObject>& context,
             std::function<void()> reply);

}  // namespace

ScaleWorker::ScaleWorker(Create create, QString address)
    : state_(std::make_shared<State>()), address_(std::move(address)) {
    state_->create = std::move(create);
}

void ScaleWorker::SetWaitNotice(QObject* context, WaitNotice notice) {
    std::lock_guard guard(state_->lock);
    state_->noticeContext = context;
    state_->notice = std::move(notice);
}

bool ScaleWorker::WaitingForTurn() const {
    return state_->waitingForTurn;
}

ScaleWorker::Create ScaleWorker::Given(com::OleObject driver) {
    return [driver = std::move(driver)] { return driver; };
}

ScaleWorker::~ScaleWorker() {
    {
        std::lock_guard guard(state_->lock);
        if (state_->started) {
            std::lock_guard count(aliveLock);
            ++closedAlive;
        }
        state_->abandoned = true;
        state_->gone = true;
        std::erase_if(state_->queue,
                      [](const State::Entry& entry) { return entry.atClose == AtClose::Drop; });
        state_->wake.notify_all();
    }
    // A job waiting for its scale's turn gives up now, not when the turn comes.
    ScaleQueue::Wake();
}

int ScaleWorker::Outstanding() const {
    return state_->outstanding;
}

void ScaleWorker::Post(QObject* context, Job job, Raised raised, AtClose atClose, QString what,
                       Withdraw withdraw) {
    ++state_->outstanding;
    std::lock_guard guard(state_->lock);
    state_->queue.push_back({QPointer<QObject>(context), std::move(job), std::move(raised), atClose,
                             std::move(what), address_, std::move(withdraw)});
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
            // The scale's turn, for this job: taken before the driver is made
            // or used, so a job that gives up has touched nothing.
            bool waited = false;
            auto tell = [&state, &waited](bool waiting, const QString& busyWith) {
                waited = waited || waiting;
                std::lock_guard guard(state->lock);
                if (!state->notice) return;
                QCoreApplication* app = QCoreApplication::instance();
                if (state->abandoned || !app) return;
                QMetaObject::invokeMethod(
                    app,
                    [state, context = state->noticeContext, notice = state->notice, waiting, busyWith] {
                        {
                            std::lock_guard again(state->lock);
                            if (state->abandoned) return;
                        }
                        if (context) notice(waiting, busyWith);
                    },
                    Qt::QueuedConnection);
            };
            state->waitingForTurn = true;
            const AtClose atClose = entry.atClose;
            const Withdraw& withdraw = entry.withdraw;
            ScaleQueue::Turn turn = ScaleQueue::Take(
                entry.address, entry.what, [&tell](const QString& busyWith) { tell(true, busyWith); },
                [&state, atClose, &withdraw] {
                    return (atClose == AtClose::Drop && state->gone) || (withdraw && withdraw());
                });
            state->waitingForTurn = false;
            if (turn.GaveUp()) {
                if (waited) tell(false, {});
                // Its reply never comes: the count of what is outstanding goes down on the
                // window's thread, where it is kept.
                if (QCoreApplication* app = QCoreApplication::instance())
                    QMetaObject::invokeMethod(
                        app, [state] { --state->outstanding; }, Qt::QueuedConnection);
                // What the job holds (a window's callbacks among it) goes on
                // the window's thread: the window may be in the middle of
                // its own destruction right now.
                Dispose(std::move(entry));
                continue;
            }
            if (waited) tell(false, {});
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
            // The next waiter may go while the answer travels to the window.
            turn.Release();
            if (!error.isEmpty()) {
                Deliver(state, entry.context, [raised = std::move(entry.raised), error] {
                    if (raised) raised(error);
                });
            } else {
                Deliver(state, entry.context, std::move(reply));
            }
            // The job's captures likewise go on the window's thread, after the reply.
            Dispose(std::move(entry));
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
    // context is looked at on the window's thread, where it is deleted. Also
    // once the owner has let go: the reply then runs not, but what it holds
    // (a window's callbacks) is destroyed on that thread, never on this one.
    std::lock_guard guard(state->lock);
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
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
