#pragma once
// The service's timers. One hub belongs to the service thread, which runs the
// timer events in its loop (Dispatch); any thread may switch a timer on or off
// or change its interval. The rules are those of the window-message timers the
// workers were written against: a timer fires once per period while it is on,
// an interval of 0 never fires, switching a timer on or setting its interval
// starts the period afresh.
//
// Intervals follow the test scaling of the driver's reply time-outs: with
// ZEMTA_TEST_TIMEOUT_PERCENT set (for example 10), every period runs at that
// share of its value, so a daemon under test keeps its timing ratios. The
// clock can be replaced (milliseconds from any origin) so tests step time.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

class TTimerHub {
  public:
    using Clock = std::function<int64_t()>;  // milliseconds, never going back
    using TimerId = int;

    explicit TTimerHub(Clock clock = {});
    ~TTimerHub();
    TTimerHub(const TTimerHub&) = delete;
    TTimerHub& operator=(const TTimerHub&) = delete;

    // A timer with its interval in ms and its event, on or off.
    TimerId Add(uint32_t intervalMs, std::function<void()> event, bool enabled = true);
    // Removes the timer; when its event runs on another thread at this moment,
    // waits until it has returned, so the event's object can go afterwards.
    void Remove(TimerId id);

    // Switching on a timer that is off starts its period now; switching on a
    // timer that is on changes nothing.
    void SetEnabled(TimerId id, bool enabled);
    // Starts the period afresh with the new interval (on or off alike).
    void SetInterval(TimerId id, uint32_t intervalMs);
    bool Enabled(TimerId id) const;
    uint32_t Interval(TimerId id) const;  // as set, before the test scaling

    // On the owning thread: runs the event of every timer whose period has
    // ended (each at most once per call) and returns how many ran.
    int Dispatch();
    // Dispatch, after waiting at most maxWaitMs (real time) for the first
    // period to end or a timer to change.
    int WaitAndDispatch(int maxWaitMs);

    // The period in ms a value of intervalMs runs at under the test scaling.
    static uint32_t Scaled(uint32_t intervalMs);

  private:
    struct Timer {
        uint32_t interval = 0;
        int64_t due = 0;
        bool enabled = false;
        std::function<void()> event;
    };
    void Arm(Timer& timer);

    Clock clock_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<TimerId, Timer> timers_;
    TimerId nextId_ = 1;
    TimerId running_ = 0;  // the timer whose event runs now
    std::thread::id runningThread_;
};
