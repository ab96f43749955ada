#pragma once

// How long the window thread stopped answering while an action ran: the measure every
// window test of "the window never waits on a scale" takes. A 10 ms timer ticks on the
// thread the meter lives on (the window thread); the longest gap between two ticks, or
// between the last tick and Stop(), is the longest time that thread ran no events.
//
// A gap is the thread's own: the time it ran or was blocked (on a driver call, a lock, a
// sleep). The time it was ready to run but waited for a processor the machine gave to
// other programs is the machine's delay, which the kernel counts for each thread
// (/proc/thread-self/schedstat); it is taken out of each gap, so that a test's bound tells
// a window that waits on a scale from a busy machine at any load. Where the kernel keeps
// no such count, a gap is its whole wall-clock time.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>

namespace testutil {

class WindowStallMeter : public QObject {
  public:
    // The tick, in milliseconds: a gap of one tick is no stall.
    static constexpr int kTickMs = 10;

    explicit WindowStallMeter(QObject* parent = nullptr);

    // Forgets what was measured and starts ticking. Call on the window thread.
    void Start();
    // Stops ticking; the time since the last tick counts as a gap, so a block that ends
    // just before Stop() is seen.
    void Stop();
    bool Running() const { return timer_.isActive(); }

    // The longest gap between two ticks so far, without the machine's delay in it, in
    // milliseconds (0 before Start()).
    double LongestStall() const;
    // The longest gap by the wall clock, the machine's delay in it.
    double LongestWallStall() const;
    // Whether the kernel counts the machine's delay here (else LongestStall() is wall time).
    static bool SeesTheMachinesDelay();

    // Starts, runs the action, keeps the window thread's events running until done()
    // holds or timeoutMs have passed, stops, and returns the longest stall. done() may be
    // empty: then the events run for the whole timeoutMs. Returns whether done() held
    // through *satisfied when given.
    double Measure(const std::function<void()>& action, const std::function<bool()>& done, int timeoutMs,
                   bool* satisfied = nullptr);

  private:
    void Tick();

    QTimer timer_;
    QElapsedTimer clock_;
    qint64 lastTickNs_ = 0;
    qint64 lastDelayNs_ = 0;  // the thread's delay by the machine so far, at the last tick
    qint64 longestNs_ = 0;
    qint64 longestWallNs_ = 0;
};

// Runs the window thread's events until done() holds or timeoutMs have passed; whether it held.
bool SpinUntil(const std::function<bool()>& done, int timeoutMs);

// How long call takes, run on a thread of its own while this thread keeps running its
// events, in milliseconds. For the silent time-out of a run: time one call that waits for
// an answer that never comes, under the same load as the window test that follows.
double TimeOnOwnThread(const std::function<void()>& call);

// The longest stall a window test allows while it asks a silent peer: three quarters of
// the silent time-out measured in the same run. A window that waited on the peer itself
// stalls, blocked, for the whole time-out at least; the machine's delay, which a busy
// machine makes as long as a time-out (1.1 s seen beside a 0.84 s one at a load of 30 on
// 8 cores), is not in the stall the meter gives, so the bound tells one from the other
// under any load.
inline double StallBoundFor(double silentTimeoutMs) {
    return silentTimeoutMs * 3 / 4;
}

}  // namespace testutil
