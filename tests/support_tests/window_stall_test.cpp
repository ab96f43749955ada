// The freeze measure of the window tests must see a block of the window thread the bound
// is there to catch, and must not call a short one a freeze; otherwise every window test
// that leans on it proves nothing.

#include "tests/support/window_stall.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <thread>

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
