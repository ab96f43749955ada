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

#include "centre/shell/scale_worker.h"
#include "tests/centre/shell/centre_fakes.h"
#include "tests/centre/shell/outside_standins.h"

using centre::PollBackOff;
using centre::ScaleWorker;
using Reply = centre::ScaleWorker::Reply;
using std::chrono::milliseconds;

namespace {

TEST(ScaleWorker, AnswersComeBackOnTheAskingThreadInOrder) {
    centretest::App();
    centretest::StandInHandle driver;
    std::vector<int> answers;
    std::vector<bool> onThisThread;
    QString failure;
    {
        ScaleWorker worker(ScaleWorker::Given(driver.Object()));
        for (int i = 0; i < 5; ++i)
            worker.Post(qApp, [&, i](const com::OleObject&) -> Reply {
                return [&, value = i * i] {
                    answers.push_back(value);
                    onThisThread.push_back(QThread::currentThread() == qApp->thread());
                };
            });
        worker.Post(
            qApp, [](const com::OleObject&) -> Reply { throw std::runtime_error("the driver raised"); },
            [&](const QString& message) { failure = message; });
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
        auto worker = std::make_unique<ScaleWorker>(ScaleWorker::Given(driver.Object()));
        // A call on a silent scale: it stays inside the driver until released.
        worker->Post(qApp, [inside, release, note, &answered](const com::OleObject&) -> Reply {
            *inside = true;
            while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            note("slow");
            return [&answered] { answered = true; };
        });
        worker->Post(qApp, [note, &answered](const com::OleObject&) -> Reply {
            note("poll");
            return [&answered] { answered = true; };
        });
        worker->Post(
            qApp,
            [note, &answered](const com::OleObject& d) -> Reply {
                note(d ? "unlock" : "unlock without driver");
                return [&answered] { answered = true; };
            },
            {}, ScaleWorker::AtClose::Run);
        ASSERT_TRUE(centretest::WaitUntil([&] { return inside->load(); }));
        closing.start();
        worker.reset();
        EXPECT_LT(closing.elapsed(), 50);
    }
    *release = true;
    ASSERT_TRUE(ScaleWorker::WaitClosedEnded(std::chrono::seconds(5)));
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
    } const cases[] = {
        {false, 600, true},  {false, 1200, true}, {false, 2400, true},
        {false, 4800, true}, {false, 5000, true}, {false, 5000, true},
        {true, 300, false},  {true, 300, false},  {false, 600, true},
    };
    PollBackOff backOff(milliseconds(300), milliseconds(5000));
    EXPECT_EQ(backOff.Wait(), milliseconds(300));
    EXPECT_FALSE(backOff.Silent());
    bool wasSilent = false;
    for (const Case& c : cases) {
        // The silence is told once: at the first miss after an answer.
        EXPECT_EQ(backOff.Answered(c.answered), c.silent && !wasSilent);
        EXPECT_EQ(backOff.Wait(), milliseconds(c.interval));
        EXPECT_EQ(backOff.Silent(), c.silent);
        wasSilent = c.silent;
    }
}

}  // namespace
