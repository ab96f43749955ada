/*
 * Start zeroes both maxima, restarts the clock and reads the thread's processor wait as a
 * baseline. Each timer tick then takes the gap since the previous tick, takes out how much that
 * wait grew, and keeps the largest result and the largest raw gap. Stop ticks once more, so the
 * last interval counts too. SpinUntil and TimeOnOwnThread keep the calling thread's event loop
 * turning in 5 ms slices with 1 ms sleeps, so the meter's timer can fire while they wait on a
 * condition or on a worker thread.
 */
#include "tests/support/window_stall.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <thread>

namespace testutil {

namespace {

// The calling thread's time ready to run but waiting for a processor, in nanoseconds since
// it started (the second figure of its schedstat); -1 where the kernel does not count it.
qint64 MachineDelayNs() {
    // The file holds one line of three numbers. The second of them is what sscanf takes as
    // waiting. A missing file, an empty read or an unparsable line all give -1.
    const int fd = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[128];
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) return -1;
    text[got] = '\0';
    unsigned long long running = 0, waiting = 0;
    if (std::sscanf(text, "%llu %llu", &running, &waiting) != 2) return -1;
    return static_cast<qint64>(waiting);
}

}  // namespace

WindowStallMeter::WindowStallMeter(QObject* parent) : QObject(parent) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(kTickMs);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
}

void WindowStallMeter::Start() {
    longestNs_ = 0;
    longestWallNs_ = 0;
    clock_.start();
    lastTickNs_ = 0;
    // A baseline of -1 tells the first Tick to take nothing out of its gap.
    lastDelayNs_ = MachineDelayNs();
    timer_.start();
}

void WindowStallMeter::Stop() {
    if (!timer_.isActive()) return;
    // Ticking here counts the time since the last tick as a gap. The early return makes a second
    // Stop, or a Stop without Start, add nothing.
    Tick();
    timer_.stop();
}

double WindowStallMeter::LongestStall() const {
    return static_cast<double>(longestNs_) / 1e6;
}

double WindowStallMeter::LongestWallStall() const {
    return static_cast<double>(longestWallNs_) / 1e6;
}

bool WindowStallMeter::SeesTheMachinesDelay() {
    return MachineDelayNs() >= 0;
}

void WindowStallMeter::Tick() {
    const qint64 now = clock_.nsecsElapsed();
    const qint64 delay = MachineDelayNs();
    const qint64 gap = now - lastTickNs_;
    // Suppose the gap is 40 ms and the wait grew 25 ms: 25 ms is taken out and the stall is 15 ms.
    // If the wait grew 60 ms, it is clamped to 40 and the stall is 0. If either reading is -1,
    // nothing is taken out.
    const qint64 machines =
        delay >= 0 && lastDelayNs_ >= 0 ? std::clamp(delay - lastDelayNs_, qint64{0}, gap) : 0;
    longestWallNs_ = std::max(longestWallNs_, gap);
    longestNs_ = std::max(longestNs_, gap - machines);
    lastTickNs_ = now;
    lastDelayNs_ = delay;
}

double WindowStallMeter::Measure(const std::function<void()>& action, const std::function<bool()>& done,
                                 int timeoutMs, bool* satisfied) {
    Start();
    if (action) action();
    const bool held = SpinUntil(
        done ? done : [] { return false; }, timeoutMs);
    Stop();
    if (satisfied) *satisfied = held;
    return LongestStall();
}

bool SpinUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() >= timeoutMs) return false;
        // Running events here is what lets the meter's timer and any queued window work fire
        // during the wait.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

double TimeOnOwnThread(const std::function<void()>& call) {
    std::atomic<bool> done = false;
    QElapsedTimer clock;
    clock.start();
    std::atomic<qint64> tookNs = 0;
    std::exception_ptr raised;
    // The worker writes tookNs and raised before it sets done. The loop below reads them only
    // after done is set and the thread is joined, so both are complete by then.
    std::thread thread([&] {
        try {
            call();
        } catch (...) {
            raised = std::current_exception();
        }
        tookNs = clock.nsecsElapsed();
        done = true;
    });
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    thread.join();
    // An exception from call is rethrown on the caller's thread only after the worker has been
    // joined.
    if (raised) std::rethrow_exception(raised);
    return static_cast<double>(tookNs.load()) / 1e6;
}

}  // namespace testutil
