// The scale's worker without a window: answers come back on the asking
// thread, in order; a close drops what has not started, lets a job posted to
// run at the close run, and never waits for a job still inside the driver;
// and the back-off of a silent scale's polls.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "centre/editor/core/scale_worker.h"
#include "tests/centre/shell/centre_fakes.h"
#include "tests/centre/shell/outside_standins.h"

using editor::TPollBackOff;
using editor::TScaleWorker;

namespace {

TEST(ScaleWorker, AnswersComeBackOnTheAskingThreadInOrder) {
    centretest::App();
    centretest::StandInHandle driver;
    std::vector<int> answers;
    std::vector<bool> onThisThread;
    QString failure;
    {
        TScaleWorker worker(driver.Object());
        for (int i = 0; i < 5; ++i)
            worker.Post<int>([i](const com::OleObject&) { return i * i; },
                             [&](int value) {
                                 answers.push_back(value);
                                 onThisThread.push_back(QThread::currentThread() == qApp->thread());
                             });
        worker.PostRaw([](const com::OleObject&) { throw std::runtime_error("the driver raised"); }, {},
                       [&](const QString& message) { failure = message; }, TScaleWorker::AtClose::Drop);
        EXPECT_EQ(worker.Outstanding(), 6);
        ASSERT_TRUE(centretest::WaitUntil([&] { return worker.Outstanding() == 0; }));
    }
    EXPECT_EQ(answers, (std::vector<int>{0, 1, 4, 9, 16}));
    EXPECT_EQ(onThisThread, std::vector<bool>(5, true));
    EXPECT_EQ(failure, "the driver raised");
}

TEST(ScaleWorker, AClosePassesOverAJobInsideTheDriverAndRunsOnlyWhatMustRunAtTheClose) {
    centretest::App();
    centretest::StandInHandle driver;
    auto inside = std::make_shared<std::atomic<bool>>(false);
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto ran = std::make_shared<std::vector<std::string>>();
    auto ranLock = std::make_shared<std::mutex>();
    auto note = [ran, ranLock](const std::string& what) {
        std::lock_guard lock(*ranLock);
        ran->push_back(what);
    };
    bool answered = false;
    QElapsedTimer closing;
    {
        auto worker = std::make_unique<TScaleWorker>(driver.Object());
        // A call on a silent scale: it stays inside the driver until released.
        worker->PostRaw(
            [inside, release, note](const com::OleObject&) {
                *inside = true;
                while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                note("slow");
            },
            [&] { answered = true; }, {}, TScaleWorker::AtClose::Drop);
        worker->PostRaw([note](const com::OleObject&) { note("poll"); }, [&] { answered = true; }, {},
                        TScaleWorker::AtClose::Drop);
        worker->PostRaw([note](const com::OleObject& d) { note(d ? "unlock" : "unlock without driver"); },
                        [&] { answered = true; }, {}, TScaleWorker::AtClose::Run);
        ASSERT_TRUE(centretest::WaitUntil([&] { return inside->load(); }));
        closing.start();
        worker.reset();
        EXPECT_LT(closing.elapsed(), 50);
    }
    *release = true;
    ASSERT_TRUE(TScaleWorker::WaitClosedWorkers(5000));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    std::lock_guard lock(*ranLock);
    EXPECT_EQ(*ran, (std::vector<std::string>{"slow", "unlock"}));
    EXPECT_FALSE(answered);  // nobody is left to answer
}

TEST(PollBackOff, DoublesWhileSilentUpToItsCapAndIsBackAtTheFirstAnswer) {
    struct Case {
        bool answered;
        int interval;
        bool silent;
    } cases[] = {
        {false, 600, true},  {false, 1200, true}, {false, 2400, true},
        {false, 4800, true}, {false, 5000, true}, {false, 5000, true},
        {true, 300, false},  {true, 300, false},  {false, 600, true},
    };
    TPollBackOff backOff(300, 5000);
    EXPECT_EQ(backOff.Current(), 300);
    EXPECT_FALSE(backOff.Silent());
    for (const Case& c : cases) {
        EXPECT_EQ(backOff.Next(c.answered), c.interval);
        EXPECT_EQ(backOff.Current(), c.interval);
        EXPECT_EQ(backOff.Silent(), c.silent);
    }
}

}  // namespace
