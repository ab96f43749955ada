#include "tests/support/window_stall.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

namespace testutil {

WindowStallMeter::WindowStallMeter(QObject* parent) : QObject(parent) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(kTickMs);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
}

void WindowStallMeter::Start() {
    longestNs_ = 0;
    clock_.start();
    lastTickNs_ = 0;
    timer_.start();
}

void WindowStallMeter::Stop() {
    if (!timer_.isActive()) return;
    Tick();
    timer_.stop();
}

double WindowStallMeter::LongestStall() const {
    return static_cast<double>(longestNs_) / 1e6;
}

void WindowStallMeter::Tick() {
    const qint64 now = clock_.nsecsElapsed();
    longestNs_ = std::max(longestNs_, now - lastTickNs_);
    lastTickNs_ = now;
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
    if (raised) std::rethrow_exception(raised);
    return static_cast<double>(tookNs.load()) / 1e6;
}

}  // namespace testutil
