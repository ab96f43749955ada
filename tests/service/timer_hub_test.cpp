// The service's timer hub: the rules of its timers on a clock the test steps,
// and switching from other threads while the owner dispatches.

#include "service/timer_hub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

TEST(TimerHub, PeriodsOnASteppedClock) {
    int64_t now = 0;
    TTimerHub hub([&] { return now; });
    int a = 0, zero = 0, off = 0;
    auto ta = hub.Add(100, [&] { ++a; });
    hub.Add(0, [&] { ++zero; });  // interval 0 never fires
    auto toff = hub.Add(50, [&] { ++off; }, false);

    now = 99;
    EXPECT_EQ(hub.Dispatch(), 0);
    now = 100;
    EXPECT_EQ(hub.Dispatch(), 1);
    EXPECT_EQ(hub.Dispatch(), 0);  // once per period
    now = 250;                     // a late dispatch fires once, not for every missed period
    hub.Dispatch();
    EXPECT_EQ(a, 2);
    now = 349;
    hub.Dispatch();
    EXPECT_EQ(a, 2);  // the next period began at 250
    now = 350;
    hub.Dispatch();
    EXPECT_EQ(a, 3);

    // Setting the interval starts the period afresh.
    now = 400;
    hub.SetInterval(ta, 100);
    now = 449;
    hub.Dispatch();
    EXPECT_EQ(a, 3);
    now = 500;
    hub.Dispatch();
    EXPECT_EQ(a, 4);

    // Switching on starts the period now; switching on again changes nothing.
    EXPECT_FALSE(hub.Enabled(toff));
    now = 1000;
    hub.SetEnabled(toff, true);
    now = 1030;
    hub.SetEnabled(toff, true);
    now = 1050;
    hub.Dispatch();
    EXPECT_EQ(off, 1);
    hub.SetEnabled(toff, false);
    now = 5000;
    hub.Dispatch();
    EXPECT_EQ(off, 1);
    EXPECT_EQ(zero, 0);
    EXPECT_EQ(hub.Interval(toff), 50u);
}

TEST(TimerHub, AnEventSwitchingItsOwnTimerOffFiresOnce) {
    int64_t now = 0;
    TTimerHub hub([&] { return now; });
    int fired = 0;
    TTimerHub::TimerId id = 0;
    id = hub.Add(10, [&] {
        ++fired;
        hub.SetEnabled(id, false);
    });
    for (int i = 1; i <= 10; ++i) {
        now = i * 10;
        hub.Dispatch();
    }
    EXPECT_EQ(fired, 1);
    hub.SetEnabled(id, true);
    now += 10;
    hub.Dispatch();
    EXPECT_EQ(fired, 2);
}

TEST(TimerHub, SwitchedFromOtherThreadsWhileTheOwnerDispatches) {
    TTimerHub hub;
    std::atomic<int> fired{0};
    std::atomic<bool> stop{false};
    std::thread owner([&] {
        while (!stop) hub.WaitAndDispatch(20);
    });
    TTimerHub::TimerId id = hub.Add(5, [&] { ++fired; }, false);
    std::thread other([&] { hub.SetEnabled(id, true); });
    other.join();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (fired < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(fired.load(), 3);
    hub.Remove(id);  // waits for a running event; none runs after it returns
    int after = fired;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(fired.load(), after);
    stop = true;
    owner.join();
}

}  // namespace
