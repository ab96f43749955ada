// The freeze measure of the window tests must see a block of the window thread the bound
// is there to catch, and must not call a short one a freeze; otherwise every window test
// that leans on it proves nothing.

#include "tests/support/window_stall.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <ctime>
#include <thread>
#include <vector>

namespace {

QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "window_stall_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

// The longest stall while the window thread is blocked once for blockMs, 50 ms after the
// meter starts, with the events running for 400 ms in all.
double StallAroundBlock(int blockMs) {
    App();
    testutil::WindowStallMeter meter;
    bool blocked = false;
    QTimer::singleShot(50, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(blockMs));
        blocked = true;
    });
    const double stall = meter.Measure({}, {}, 400);
    EXPECT_TRUE(blocked) << "the block never ran inside the measure";
    return stall;
}

TEST(WindowStallMeter, SeesABlockOfTheWindowThread) {
    const double stall = StallAroundBlock(300);
    EXPECT_GE(stall, 300.0);
    EXPECT_LT(stall, 2000.0);
}

TEST(WindowStallMeter, AShortBlockStaysUnderTheBound) {
    const double stall = StallAroundBlock(20);
    EXPECT_GE(stall, 20.0) << "a gap between ticks holds the whole block";
    EXPECT_LT(stall, 200.0);
}

TEST(WindowStallMeter, ABlockJustBeforeStopCounts) {
    App();
    testutil::WindowStallMeter meter;
    meter.Start();
    testutil::SpinUntil([] { return false; }, 30);
    QThread::msleep(250);  // no event runs between this block and Stop()
    meter.Stop();
    EXPECT_GE(meter.LongestStall(), 250.0);
    EXPECT_FALSE(meter.Running());
}

TEST(WindowStallMeter, ALiveWindowThreadShowsNoStall) {
    App();
    testutil::WindowStallMeter meter;
    bool satisfied = true;
    const double stall = meter.Measure(
        {}, [] { return false; }, 300, &satisfied);
    EXPECT_FALSE(satisfied);
    EXPECT_LT(stall, 200.0);
    EXPECT_EQ(testutil::WindowStallMeter().LongestStall(), 0.0);
}

// The time the window thread's own work takes.
double ThreadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// A busy machine's delay is not the window's stall: the window thread shares one processor
// with three threads that never stop, and inside one gap works 100 ms of its own, waiting
// meanwhile for the processor about three times as long. Its own work is the stall; the
// wall-clock gap holds the wait as well.
TEST(WindowStallMeter, TheMachinesDelayIsNotTheWindowsStall) {
    if (!testutil::WindowStallMeter::SeesTheMachinesDelay())
        GTEST_SKIP() << "this kernel counts no thread's wait for a processor (/proc/thread-self/schedstat)";
    App();
    cpu_set_t before;
    ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof before, &before), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    if (pthread_setaffinity_np(pthread_self(), sizeof one, &one) != 0)
        GTEST_SKIP() << "this thread may not be kept to one processor";
    std::atomic<bool> stop = false;
    std::vector<std::thread> busy;
    for (int i = 0; i < 3; ++i)
        busy.emplace_back([&] {
            pthread_setaffinity_np(pthread_self(), sizeof one, &one);
            while (!stop) {
            }
        });
    testutil::WindowStallMeter meter;
    double worked = 0;
    QTimer::singleShot(50, [&] {
        const double start = ThreadCpuMs();
        while (ThreadCpuMs() - start < 100) {
        }
        worked = ThreadCpuMs() - start;
    });
    meter.Measure({}, {}, 400);
    stop = true;
    for (std::thread& thread : busy) thread.join();
    pthread_setaffinity_np(pthread_self(), sizeof before, &before);
    ASSERT_GE(worked, 100.0) << "the work never ran inside the measure";
    EXPECT_GE(meter.LongestStall(), 100.0) << "the window's own work is its stall";
    EXPECT_LT(meter.LongestStall(), 200.0) << "the machine's delay counted as the window's";
    EXPECT_GE(meter.LongestWallStall() - meter.LongestStall(), 100.0)
        << "the wall-clock gap holds the wait for the processor: " << meter.LongestWallStall() << " ms";
}

// The silent time-out is timed on a thread of its own: the window thread keeps ticking
// through it, and the time is the call's, not less.
TEST(WindowStallMeter, ACallTimedOnItsOwnThreadLeavesTheWindowThreadRunning) {
    App();
    testutil::WindowStallMeter meter;
    meter.Start();
    const double took =
        testutil::TimeOnOwnThread([] { std::this_thread::sleep_for(std::chrono::milliseconds(400)); });
    meter.Stop();
    EXPECT_GE(took, 400.0);
    EXPECT_LT(took, 4000.0);
    EXPECT_LT(meter.LongestStall(), testutil::StallBoundFor(took));
    EXPECT_THROW(testutil::TimeOnOwnThread([] { throw std::runtime_error("no answer"); }),
                 std::runtime_error);
}

}  // namespace
