// The scale's worker without a window: answers come back on the asking
// thread, in order; a close drops what has not started, lets a job posted to
// run at the close run, and never waits for a job still inside the driver;
// and the back-off of a silent scale's polls.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "centre/editor/core/scale_link.h"
#include "centre/shell/scale_queue.h"
#include "centre/shell/scale_worker.h"
#include "tests/centre/shell/centre_fakes.h"
#include "tests/centre/shell/outside_standins.h"
#include "tests/support/window_stall.h"

using centre::PollBackOff;
using centre::ScaleQueue;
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
    testutil::WindowStallMeter closing;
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
        // The close's own time, the machine's delay left out: a close that waited for the
        // job would wait until the release below, which never comes first.
        closing.Start();
        worker.reset();
        closing.Stop();
        EXPECT_LT(closing.LongestStall(), 50.0);
    }
    *release = true;
    ASSERT_TRUE(ScaleWorker::WaitClosedEnded(std::chrono::seconds(5)));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    std::lock_guard lock(*ranLock);
    EXPECT_EQ(*ran, (std::vector<std::string>{"slow", "unlock"}));
    EXPECT_FALSE(answered);  // nobody is left to answer
}

// Counts the driver calls under way per scale: a stand-in driver's "Slow"
// stays inside for a moment and notes how many calls of its scale (and of
// all scales) were inside at once.
struct CallCounter {
    std::mutex lock;
    std::map<std::string, int> inside;
    std::map<std::string, int> most;
    int insideAll = 0, mostAll = 0;
    std::vector<std::string> order;  // "poster:i" of each call of the shared scale, as they began
    void Enter(const std::string& scale, const std::string& who) {
        std::lock_guard guard(lock);
        most[scale] = std::max(most[scale], ++inside[scale]);
        mostAll = std::max(mostAll, ++insideAll);
        if (scale == "127.0.0.9") order.push_back(who);
    }
    void Leave(const std::string& scale) {
        std::lock_guard guard(lock);
        --inside[scale];
        --insideAll;
    }
};

com::OleObject CountingDriver(const std::shared_ptr<CallCounter>& counter, const std::string& scale) {
    centretest::StandInHandle driver;
    driver->Method("Slow", [counter, scale](const std::vector<com::Variant>& args) {
        counter->Enter(scale, args.empty() ? std::string() : args[0].ToUtf8());
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        counter->Leave(scale);
        return com::Variant();
    });
    driver->Value("LastError", com::Variant(int32_t{0}));
    driver->Value("LastErrorMessage", com::Variant(u""));
    driver->Value("ExtendedTextBlock", com::Variant(int32_t{0}));
    return driver.Object();
}

// Every window of one scale (two editor windows, a row of the equipment
// list) posts to the program's one queue of that scale: their driver calls
// never overlap, each window's own run in the order posted, and a scale of
// its own runs beside them (so the counter does see calls side by side).
TEST(ScaleQueue, TheWindowsOfOneScaleNeverCallItsDriverAtOnce) {
    centretest::App();
    auto counter = std::make_shared<CallCounter>();
    const QString shared = "127.0.0.9";
    editor::TScaleLink first(CountingDriver(counter, "127.0.0.9"), nullptr, shared);
    editor::TScaleLink second(CountingDriver(counter, "127.0.0.9"), nullptr, " 127.0.0.9 ");
    ScaleWorker row(ScaleWorker::Given(CountingDriver(counter, "127.0.0.9")), shared);
    ScaleWorker other(ScaleWorker::Given(CountingDriver(counter, "127.0.0.10")), "127.0.0.10");
    auto slow = [](const com::OleObject& d, const std::string& who) {
        d.Call("Slow", {com::Variant(std::u16string(who.begin(), who.end()))});
    };
    bool commandDone = false;
    ASSERT_TRUE(first.Command(
        [slow](const com::OleObject& d, const editor::TScaleLink::Progress&) -> std::function<void()> {
            for (int i = 0; i < 3; ++i) slow(d, "send:" + std::to_string(i));
            return {};
        },
        [&](const editor::CommandResult& result) { commandDone = result.Ok(); }, "Send goods database"));
    int answers = 0;
    for (int i = 0; i < 3; ++i) {
        second.Post([slow, i](const com::OleObject& d) -> Reply {
            slow(d, "get:" + std::to_string(i));
            return {};
        });
        row.Post(qApp, [slow, i](const com::OleObject& d) -> Reply {
            slow(d, "test:" + std::to_string(i));
            return [] {};
        });
    }
    for (int i = 0; i < 6; ++i)
        other.Post(qApp, [slow, &answers](const com::OleObject& d) -> Reply {
            slow(d, "other");
            return [&answers] { ++answers; };
        });
    ASSERT_TRUE(centretest::WaitUntil(
        [&] { return commandDone && second.Outstanding() == 0 && !row.Busy() && answers == 6; }));
    std::lock_guard guard(counter->lock);
    EXPECT_EQ(counter->most["127.0.0.9"], 1);
    EXPECT_GE(counter->mostAll, 2);  // the other scale was not held up by this one
    ASSERT_EQ(counter->order.size(), 9u);
    // Each window's calls in the order it posted them.
    for (const char* who : {"send:", "get:", "test:"}) {
        int next = 0;
        for (const std::string& call : counter->order) {
            if (call.starts_with(who)) {
                EXPECT_EQ(call, who + std::to_string(next++));
            }
        }
    }
}

// A request that has to wait for another window's transfer says what it waits
// for; when its window closes meanwhile it gives up without touching the
// scale, while an unlock posted to run at the close waits and runs.
TEST(ScaleQueue, AWaitingRequestSaysWhatItWaitsForAndGivesUpWhenItsWindowCloses) {
    centretest::App();
    auto counter = std::make_shared<CallCounter>();
    const QString address = "127.0.0.11";
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto inside = std::make_shared<std::atomic<bool>>(false);
    auto ran = std::make_shared<std::vector<std::string>>();
    auto ranLock = std::make_shared<std::mutex>();
    auto note = [ran, ranLock](const std::string& what) {
        std::lock_guard lock(*ranLock);
        ran->push_back(what);
    };
    ScaleWorker sending(ScaleWorker::Given(CountingDriver(counter, "a")), address);
    sending.Post(
        qApp,
        [release, inside, note](const com::OleObject&) -> Reply {
            *inside = true;
            while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            note("send");
            return [] {};
        },
        {}, ScaleWorker::AtClose::Drop, "Send goods database");
    ASSERT_TRUE(centretest::WaitUntil([&] { return inside->load(); }));

    std::vector<std::pair<bool, QString>> told;
    auto getting = std::make_unique<ScaleWorker>(ScaleWorker::Given(CountingDriver(counter, "b")), address);
    getting->SetWaitNotice(qApp, [&told](bool waiting, const QString& busyWith) {
        told.push_back({waiting, busyWith});
    });
    getting->Post(qApp, [note](const com::OleObject&) -> Reply {
        note("get");
        return [] {};
    });
    getting->Post(
        qApp,
        [note](const com::OleObject&) -> Reply {
            note("unlock");
            return [] {};
        },
        {}, ScaleWorker::AtClose::Run);
    ASSERT_TRUE(centretest::WaitUntil([&] { return !told.empty(); }));
    EXPECT_EQ(told[0], std::make_pair(true, QString("Send goods database")));
    EXPECT_TRUE(getting->WaitingForTurn());
    EXPECT_EQ(ScaleQueue::BusyWith(address), "Send goods database");
    EXPECT_EQ(ScaleQueue::Waiting(address), 1);

    // The window closes: its get gives up at once, its unlock waits on.
    getting.reset();
    *release = true;
    ASSERT_TRUE(ScaleWorker::WaitClosedEnded(std::chrono::seconds(5)));
    ASSERT_TRUE(centretest::WaitUntil([&] { return !sending.Busy(); }));
    std::lock_guard lock(*ranLock);
    EXPECT_EQ(*ran, (std::vector<std::string>{"send", "unlock"}));
    EXPECT_EQ(ScaleQueue::Waiting(address), 0);
    EXPECT_EQ(ScaleQueue::BusyWith(address), "");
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
