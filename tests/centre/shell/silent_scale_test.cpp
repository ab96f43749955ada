// The window never waits on a scale: every action of the equipment list that
// asks a scale runs its driver calls on a worker, so against an address
// nothing answers the window thread keeps answering (its longest stall stays
// under 0.2 s, a bound for blocking, not for speed), says once that the scale
// did not answer, and closes without waiting for the worker.

#include <gtest/gtest.h>

#include <QAction>
#include <QElapsedTimer>

#include "centre/shell/info_panel.h"
#include "centre/shell/main_window.h"
#include "tests/centre/shell/window_fixture.h"
#include "tests/support/window_stall.h"

using namespace centre;

namespace {

constexpr double kStallBoundMs = 200;
constexpr const char* kNobody = "127.0.0.254";  // nothing answers there
const QString kNoAnswer = "The scale did not answer: check its address, power and cable.";

class SilentScale : public centretest::WindowFixture {
  protected:
    void TearDown() override {
        WindowFixture::TearDown();
        // The workers let go of by the window end before the next test.
        EXPECT_TRUE(ScaleWorker::WaitThreadsEnded(std::chrono::seconds(15)));
    }
};

TEST_F(SilentScale, EveryActionOfARowAnswersAtOnceAndSaysTheScaleDidNotAnswer) {
    TMainControlSoftForm& w = Start({{"Nobody", kNobody}, {"Other", "127.0.0.253"}});
    // The window's first paint is not the actions' to answer for.
    testutil::SpinUntil([] { return false; }, 300);
    struct Case {
        const char* action;
        const char* status;  // the start of the status line once the driver gave up
    } cases[] = {
        {"ActionPopup_LockScaleKeyboard", "<B><FONT color=\"#FF0000\">Keyboard lock error. "},
        {"ActionPopup_UnLockScaleKeyboard", "<B><FONT color=\"#FF0000\">Keyboard unlock error. "},
        {"ActionPopup_TestLink", "<B><FONT color=\"#FF0000\">"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        w.SelectRow(0);
        testutil::WindowStallMeter meter;
        bool answered = false;
        const double stall = meter.Measure([&] { w.Action(c.action)->trigger(); },
                                           [&] { return !w.WorkerFor(kNobody).Busy(); }, 15000, &answered);
        ASSERT_TRUE(answered);
        EXPECT_LT(stall, kStallBoundMs);
        EXPECT_TRUE(w.StatusText().startsWith(c.status)) << w.StatusText().toStdString();
        EXPECT_TRUE(w.StatusText().contains(kNoAnswer.toHtmlEscaped())) << w.StatusText().toStdString();
        EXPECT_TRUE(prompter_.boxes.empty());
        std::printf("[ figure ] %s on a silent scale: window stall %.0f ms\n", c.action, stall);
    }
    EXPECT_EQ(w.model->Cell(0, kColLink), "Error");
    centretest::Screenshot(w, "main-window-silent-scale");

    // The device information: its panel says the scale did not answer.
    w.SelectRow(0, kColIPAddress);
    testutil::WindowStallMeter meter;
    bool answered = false;
    const double stall = meter.Measure([&] { w.ActionPopup_GetInfoExecute(QPoint(60, 60)); },
                                       [&] { return !w.WorkerFor(kNobody).Busy(); }, 15000, &answered);
    ASSERT_TRUE(answered);
    EXPECT_LT(stall, kStallBoundMs);
    EXPECT_TRUE(w.panelDisplayInfo_Ver->isVisible());
    EXPECT_TRUE(w.panelDisplayInfo_Ver->LinkErrorShown());
    std::printf("[ figure ] ActionPopup_GetInfo on a silent scale: window stall %.0f ms\n", stall);
}

TEST_F(SilentScale, ASecondClickWhileTheScaleIsSilentAsksNothingMore) {
    TMainControlSoftForm& w = Start({{"Nobody", kNobody}});
    w.SelectRow(0);
    w.Action("ActionPopup_LockScaleKeyboard")->trigger();
    w.Action("ActionPopup_LockScaleKeyboard")->trigger();
    w.Action("ActionPopup_TestLink")->trigger();
    EXPECT_EQ(w.WorkerFor(kNobody).Outstanding(), 1);
    ASSERT_TRUE(centretest::WaitUntil([&] { return !w.WorkerFor(kNobody).Busy(); }, 15000));
}

TEST_F(SilentScale, ClosingNeverWaitsForAWorkerInsideTheDriver) {
    const int before = ScaleWorker::ThreadsAlive();
    TMainControlSoftForm& w = Start({{"Nobody", kNobody}});
    w.SelectRow(0);
    w.Action("ActionPopup_LockScaleKeyboard")->trigger();
    ASSERT_TRUE(centretest::WaitUntil([&] { return ScaleWorker::ThreadsAlive() > before; }));
    QElapsedTimer clock;
    clock.start();
    w.Action("ActionFile_Exit")->trigger();
    window_.reset();
    const qint64 exitMs = clock.elapsed();
    EXPECT_LT(exitMs, 500);
    std::printf("[ figure ] Exit with a worker inside the driver: %lld ms\n", static_cast<long long>(exitMs));
    // The abandoned worker ends on its own once the driver gives up, touching
    // nothing of the window that is gone.
    EXPECT_TRUE(ScaleWorker::WaitThreadsEnded(std::chrono::seconds(15)));
}

}  // namespace
