/*
 * Keeps a map of timers, each with its interval, due time, on flag and event, under one mutex.
 * Add, SetEnabled and SetInterval set the due time from the clock and wake the waiting loop.
 * WaitAndDispatch sleeps until the earliest due time or a change, then Dispatch picks the due
 * timers, rechecks each, sets its next due time and runs its event outside the lock. The running
 * timer is recorded so that Remove on another thread waits for its event to return.
 */
#include "service/timer_hub.h"

#include <chrono>
#include <cstdlib>
#include <vector>

#include "platform/text/text.h"

namespace {

int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int TestPercent() {
    const char* value = std::getenv("ZEMTA_TEST_TIMEOUT_PERCENT");
    int percent = 0;
    // An unset, unparsable, zero or negative value gives 100, which means no scaling.
    if (value == nullptr || !text::TryStrToInt(value, percent) || percent <= 0) return 100;
    return percent;
}

}  // namespace

TTimerHub::TTimerHub(Clock clock) : clock_(clock ? std::move(clock) : Clock(SteadyMs)) {}

TTimerHub::~TTimerHub() = default;

uint32_t TTimerHub::Scaled(uint32_t intervalMs) {
    // Read once per process, so later changes to the environment have no effect.
    static const int percent = TestPercent();
    if (intervalMs == 0 || percent == 100) return intervalMs;
    // For example, 3000 ms at 10 percent gives 300, and 5 ms at 10 percent gives 0, which is
    // raised to 1 so a nonzero interval never turns into one that never fires.
    uint64_t scaled = uint64_t(intervalMs) * uint64_t(percent) / 100;
    return scaled == 0 ? 1 : uint32_t(std::min<uint64_t>(scaled, UINT32_MAX));
}

void TTimerHub::Arm(Timer& timer) {
    timer.due = clock_() + int64_t(Scaled(timer.interval));
}

TTimerHub::TimerId TTimerHub::Add(uint32_t intervalMs, std::function<void()> event, bool enabled) {
    std::lock_guard lock(mutex_);
    TimerId id = nextId_++;
    Timer& timer = timers_[id];
    timer.interval = intervalMs;
    timer.enabled = enabled;
    timer.event = std::move(event);
    Arm(timer);
    changed_.notify_all();
    return id;
}

void TTimerHub::Remove(TimerId id) {
    std::unique_lock lock(mutex_);
    // The owning thread may remove a timer from inside that timer's own event without waiting on
    // itself.
    changed_.wait(lock, [&] { return running_ != id || runningThread_ == std::this_thread::get_id(); });
    timers_.erase(id);
    changed_.notify_all();
}

void TTimerHub::SetEnabled(TimerId id, bool enabled) {
    std::lock_guard lock(mutex_);
    auto it = timers_.find(id);
    if (it == timers_.end() || it->second.enabled == enabled) return;
    it->second.enabled = enabled;
    if (enabled) Arm(it->second);
    changed_.notify_all();
}

void TTimerHub::SetInterval(TimerId id, uint32_t intervalMs) {
    std::lock_guard lock(mutex_);
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    it->second.interval = intervalMs;
    Arm(it->second);
    changed_.notify_all();
}

bool TTimerHub::Enabled(TimerId id) const {
    std::lock_guard lock(mutex_);
    auto it = timers_.find(id);
    return it != timers_.end() && it->second.enabled;
}

uint32_t TTimerHub::Interval(TimerId id) const {
    std::lock_guard lock(mutex_);
    auto it = timers_.find(id);
    return it == timers_.end() ? 0 : it->second.interval;
}

int TTimerHub::Dispatch() {
    std::vector<TimerId> due;
    {
        std::lock_guard lock(mutex_);
        int64_t now = clock_();
        // The ids are collected first, so events may add, remove or change timers without breaking
        // this loop.
        for (auto& [id, timer] : timers_)
            if (timer.enabled && timer.interval > 0 && timer.due <= now) due.push_back(id);
    }
    int ran = 0;
    for (TimerId id : due) {
        std::function<void()> event;
        {
            std::lock_guard lock(mutex_);
            auto it = timers_.find(id);
            // Switched off or changed by an earlier event of this round.
            if (it == timers_.end() || !it->second.enabled || it->second.interval == 0 ||
                it->second.due > clock_())
                continue;
            // The next due time counts from now, so a late round fires once instead of catching
            // up.
            Arm(it->second);  // the next period starts as this one ends
            // Copied so the event runs unlocked and may call the hub, whose mutex is not
            // recursive.
            event = it->second.event;
            running_ = id;
            runningThread_ = std::this_thread::get_id();
        }
        try {
            if (event) event();
        } catch (...) {
            // An event must not end the service loop; the events of this
            // service do not raise.
        }
        ++ran;
        std::lock_guard lock(mutex_);
        running_ = 0;
        // Wakes any Remove waiting for this event to end.
        changed_.notify_all();
    }
    return ran;
}

int TTimerHub::WaitAndDispatch(int maxWaitMs) {
    {
        std::unique_lock lock(mutex_);
        int64_t now = clock_();
        int64_t wait = maxWaitMs;
        for (auto& [id, timer] : timers_)
            if (timer.enabled && timer.interval > 0) wait = std::min(wait, timer.due - now);
        // A due time already passed makes wait zero or negative and skips the sleep.
        if (wait > 0) changed_.wait_for(lock, std::chrono::milliseconds(wait));
    }
    return Dispatch();
}
