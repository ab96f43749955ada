/*
 * Runs a fixed set of threads that each take the next job from next_ under the shared mutex. On
 * its first job a thread makes its own driver object, then runs work_ on it and appends the result
 * to results_. The window's thread empties results_ through Take, usually from RunProbe's event
 * loop. Cancel stops new jobs from being taken, and the destructor cancels and then joins every
 * thread.
 */
#include "centre/shell/parallel_probe.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>

#include "centre/shell/scale_queue.h"

namespace centre {

ParallelProbe::ParallelProbe(Next next, Create create, Work work, std::function<void()> wake, int width)
    : next_(std::move(next)), create_(std::move(create)), work_(std::move(work)), wake_(std::move(wake)) {
    // The width is clamped to 1 to kProbeWidth, so 0 gives one thread and 200 gives 85. running_
    // is set before any thread starts, so Done cannot see 0 too early.
    width = std::clamp(width, 1, kProbeWidth);
    running_ = width;
    threads_.reserve(static_cast<size_t>(width));
    for (int i = 0; i < width; ++i) threads_.emplace_back([this] { Worker(); });
}

ParallelProbe::~ParallelProbe() {
    Cancel();
    for (std::thread& thread : threads_)
        if (thread.joinable()) thread.join();
}

void ParallelProbe::Cancel() {
    cancelled_ = true;
    // A probe waiting for its scale's turn gives up now.
    ScaleQueue::Wake();
}

void ParallelProbe::Worker() {
    com::OleObject driver;
    bool created = false;
    QString createError;
    for (;;) {
        ProbeResult result;
        {
            std::lock_guard lock(mutex_);
            // The first worker to find the source empty marks it, so the others stop without
            // calling next_ again.
            if (cancelled_ || sourceEmpty_) break;
            if (!next_(result.job)) {
                sourceEmpty_ = true;
                break;
            }
            lastStarted_ = result.job.address;
        }
        QElapsedTimer clock;
        clock.start();
        if (!created) {
            // Made with the first job, so a worker with nothing to do costs nothing.
            created = true;
            try {
                // A failed creation is not retried: each later job of this worker gets the same
                // message in raised, without work_, and still yields a result.
                driver = create_();
            } catch (const std::exception& e) {
                createError = QString::fromUtf8(e.what());
            }
        }
        if (!createError.isEmpty()) {
            result.raised = createError;
        } else {
            try {
                work_(driver, result);
            } catch (const std::exception& e) {
                // answered is reset because work_ may have set it before it threw.
                result.answered = false;
                result.raised = QString::fromUtf8(e.what());
            }
        }
        result.elapsedMs = clock.elapsed();
        {
            std::lock_guard lock(mutex_);
            results_.push_back(std::move(result));
            ++finished_;
        }
        // wake_ is called outside the lock, once per result.
        if (wake_) wake_();
    }
    // The object is released on the thread that used it.
    driver = {};
    {
        std::lock_guard lock(mutex_);
        // running_ drops only after the driver is released, so Done means every thread has let go
        // of its object.
        --running_;
    }
    if (wake_) wake_();
}

std::vector<ProbeResult> ParallelProbe::Take() {
    std::lock_guard lock(mutex_);
    std::vector<ProbeResult> taken = std::move(results_);
    results_.clear();
    return taken;
}

bool ParallelProbe::Done() const {
    std::lock_guard lock(mutex_);
    // Done also needs results_ to be empty, so the last results cannot be lost by stopping early.
    return running_ == 0 && results_.empty();
}

QString ParallelProbe::LastStarted() const {
    std::lock_guard lock(mutex_);
    return lastStarted_;
}

uint64_t ParallelProbe::Finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

void ProbeDevice(const com::OleObject& driver, ProbeResult& result, bool readIdentity) {
    driver.Put("IPAddress", com::Variant(result.job.address.toStdU16String()));
    if (result.job.terminal) {
        driver.Put("IPMode", com::Variant(true));
        driver.Put("IPPort", com::Variant(static_cast<int32_t>(result.job.port)));
    }
    driver.Call("TestLink");
    result.error = driver.Get("LastError").ToInt();
    result.answered = result.error == 0;
    if (!result.answered) {
        try {
            result.errorMessage = QString::fromStdU16String(driver.Get("LastErrorMessage").ToText());
        } catch (const std::exception&) {
            // The code alone says it.
        }
        return;
    }
    if (!readIdentity) return;
    try {
        result.version = QString::fromStdU16String(driver.Get("ScaleVersion").ToText());
        result.serial = QString::fromStdU16String(driver.Get("SerialNumber").ToText());
    } catch (const std::exception&) {
        // A device that answered but whose identity could not be read shows "-" as its version and
        // no serial.
        result.version = "-";
        result.serial.clear();
    }
}

void RunProbe(ParallelProbe& probe, const std::function<void(ProbeResult&)>& take) {
    // A loop of its own: the window keeps painting and answering (the stop
    // button, Esc, closing) while the workers probe; results are looked for
    // every few milliseconds, which is nothing next to a probe's time.
    QEventLoop loop;
    // The probe is polled every 10 ms. The first poll runs at once, so a probe that has already
    // finished returns without entering the loop. A last Take after the loop collects anything
    // still left.
    QTimer timer;
    bool done = false;
    auto poll = [&] {
        for (ProbeResult& result : probe.Take()) take(result);
        if (!done && probe.Done()) {
            done = true;
            loop.quit();
        }
    };
    QObject::connect(&timer, &QTimer::timeout, &loop, poll);
    timer.start(10);
    poll();
    if (!done) loop.exec();
    for (ProbeResult& result : probe.Take()) take(result);
}

}  // namespace centre
