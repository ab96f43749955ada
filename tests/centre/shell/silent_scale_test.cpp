// The window never waits on a scale: every action of the equipment list that
// asks a scale runs its driver calls on a worker, so against an address
// nothing answers the window thread keeps answering (its longest stall stays
// under three quarters of the silent time-out measured in the same run: a
// bound for blocking, not for speed), says once that the scale did not
// answer, and closes without waiting for the worker.

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <thread>

#include "centre/shell/info_panel.h"
#include "centre/shell/live_weight.h"
#include "centre/shell/main_window.h"
#include "centre/shell/memory_dump.h"
#include "sim/scale_simulator.h"
#include "tests/centre/shell/outside_standins.h"
#include "tests/centre/shell/window_fixture.h"
#include "tests/support/window_stall.h"

using namespace centre;

namespace {

constexpr const char* kNobody = "127.0.0.254";  // nothing answers there
const QString kNoAnswer = "The scale did not answer: check its address, power and cable.";

class SilentScale : public centretest::WindowFixture {
  protected:
    // The bound for one driver call's wait for kNobody, timed now, under this run's load.
    static double StallBound() { return testutil::StallBoundFor(centretest::SilentScaleTimeoutMs(kNobody)); }

    void TearDown() override {
        WindowFixture::TearDown();
        // The workers let go of by the window end before the next test.
        EXPECT_TRUE(ScaleWorker::WaitThreadsEnded(std::chrono::seconds(15)));
    }
};

TEST_F(SilentScale, EveryActionOfARowAnswersAtOnceAndSaysTheScaleDidNotAnswer) {
    const double kStallBoundMs = StallBound();
    TMainControlSoftForm& w = Start({{"Nobody", kNobody}, {"Other", "127.0.0.253"}});
    // The window's first paint is not the actions' to answer for.
    testutil::SpinUntil([] { return false; }, 300);
    struct Case {
        const char* action;
        const char* status;  // the start of the status line once the driver gave up
    } cases[] = {
        {"ActionPopup_LockScaleKeyboard", "<B><FONT color=\"#FF0000\">127.0.0.254: Keyboard lock error. "},
        {"ActionPopup_UnLockScaleKeyboard",
         "<B><FONT color=\"#FF0000\">127.0.0.254: Keyboard unlock error. "},
        {"ActionPopup_TestLink", "<B><FONT color=\"#FF0000\">127.0.0.254: Test error. "},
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
    // Another action of the window puts the panel away.
    w.Action("ActionPopup_TestLink")->trigger();
    EXPECT_FALSE(w.panelDisplayInfo_Ver->isVisible());
    EXPECT_TRUE(centretest::WaitUntil([&] { return !w.WorkerFor(kNobody).Busy(); }, 15000));
}

// The long actions of a row: the firmware update (with its reset offer) and
// the full reset run on the scale's worker; the status line says they are
// under way, then that the scale did not answer.
TEST_F(SilentScale, FirmwareUpdateAndFullResetAnswerAtOnceAndSayTheScaleDidNotAnswer) {
    const double kStallBoundMs = StallBound();
    TMainControlSoftForm& w = Start({{"Nobody", kNobody}});
    testutil::SpinUntil([] { return false; }, 300);
    files_.answer = QString::fromStdString(FirmwarePackage(true).string());
    struct Case {
        const char* action;
        std::deque<bool> answers;
        const char* running;  // the status line while the scale is asked
        QString status;       // once the driver gave up
    } cases[] = {
        {"ActionPopup_UpdateFirmware",
         {true, false},
         "Scale FW update in process...",
         "<B><FONT color=\"#FF0000\">127.0.0.254: Update error! " + kNoAnswer.toHtmlEscaped() + " (1 - "},
        {"ActionPopup_FullResetScale",
         {true},
         "Scale data reset is in process...",
         "Scale data reset error! " + kNoAnswer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        w.SelectRow(0);
        prompter_.boxes.clear();
        prompter_.answers = c.answers;
        testutil::WindowStallMeter meter;
        bool answered = false;
        QString running;
        const double stall = meter.Measure(
            [&] {
                w.Action(c.action)->trigger();
                running = w.StatusText();
            },
            [&] { return !w.WorkerFor(kNobody).Busy(); }, 15000, &answered);
        ASSERT_TRUE(answered);
        EXPECT_LT(stall, kStallBoundMs);
        EXPECT_EQ(running, c.running);
        EXPECT_TRUE(w.StatusText().startsWith(c.status)) << w.StatusText().toStdString();
        // The questions only (the update's warning and reset offer, the reset's warning).
        EXPECT_EQ(prompter_.boxes.size(), c.answers.size());
        std::printf("[ figure ] %s on a silent scale: window stall %.0f ms\n", c.action, stall);
        centretest::Screenshot(w, std::string("main-window-silent-") + c.action);
    }
}

// The live weight window polls on a worker of its own: against a silent scale
// the window thread keeps answering, the window says once that the scale did
// not answer, the polls thin out, and closing does not wait for a poll.
TEST_F(SilentScale, LiveWeightKeepsAnsweringSaysSoOnceAndClosesAtOnce) {
    const double kStallBoundMs = StallBound();
    auto form = std::make_unique<TShowWeightForm>(nullptr, kNobody, seams_);
    form->show();
    testutil::WindowStallMeter meter;
    bool silent = false;
    const double stall = meter.Measure([] {}, [&] { return form->Silent(); }, 15000, &silent);
    ASSERT_TRUE(silent);
    EXPECT_TRUE(form->labNoAnswer->isVisible());
    EXPECT_TRUE(prompter_.boxes.empty());
    // Polls stop while one is outstanding and come further apart while the scale is silent.
    const double stallLater =
        meter.Measure([] {}, [&] { return form->TimerDisplayInfo->interval() >= 200; }, 15000, &silent);
    ASSERT_TRUE(silent);
    EXPECT_LT(std::max(stall, stallLater), kStallBoundMs);
    centretest::Screenshot(*form, "live-weight-silent-scale");
    std::printf("[ figure ] live weight on a silent scale: window stall %.0f ms\n",
                std::max(stall, stallLater));
    ASSERT_TRUE(centretest::WaitUntil([&] { return form->Polling(); }, 15000));
    QElapsedTimer clock;
    clock.start();
    form.reset();
    EXPECT_LT(clock.elapsed(), 200);
}

// The service-mode driver's calls (the memory dumps, its scale list) run on a
// worker with a service driver of its own. None is delivered: a stand-in that
// takes as long as a driver waiting for a silent scale, and says so, plays it.
TEST_F(SilentScale, MemoryDumpAndServiceListAnswerAtOnce) {
    // The stand-in service driver's wait, as a silent scale's.
    static constexpr int kSilentMs = 800;
    const double kStallBoundMs = testutil::StallBoundFor(kSilentMs);
    const auto slow = [](com::Variant result) {
        return [result](const std::vector<com::Variant>&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kSilentMs));
            return result;
        };
    };
    serviceDriver_ = centretest::MakeStandIn(
        {{"IPAddress", [](const auto&) { return com::Variant(); }},
         {"GetRAWData", slow(com::Variant())},
         {"LastError", [](const auto&) { return com::Variant(kScaleNoAnswerError); }},
         {"LastErrorMessage", [](const auto&) { return com::Variant(u"Connection error"); }},
         {"ScaleList", slow(com::Variant(u"127.0.0.254 silent\n127.0.0.253 silent"))}});
    seams_.runModal = [](QDialog& dialog) {
        auto* form = dynamic_cast<TSelectRAWDataForm*>(&dialog);
        if (!form) return int(QDialog::Rejected);
        for (int area = 0; area < kMemoryAreas; ++area) form->Check(area)->setChecked(area == 0);
        form->FileField(0)->setText("rom.bin");
        form->butOk->click();
        return form->result();
    };
    TMainControlSoftForm& w = Start({{"Nobody", kNobody}});
    ASSERT_TRUE(settings_.ServiceMode);
    testutil::SpinUntil([] { return false; }, 300);
    w.SelectRow(0);
    testutil::WindowStallMeter meter;
    bool answered = false;
    double stall = meter.Measure([&] { w.ActionPopup_RAWDataExecute(1); },
                                 [&] { return !w.ServiceWorkerFor(kNobody).Busy(); }, 15000, &answered);
    ASSERT_TRUE(answered);
    EXPECT_LT(stall, kStallBoundMs);
    EXPECT_EQ(w.StatusText(), "<B><FONT color=\"#FF0000\">127.0.0.254: Data processing error! " +
                                  kNoAnswer.toHtmlEscaped() + " (1 - Connection error)</FONT></B>");
    EXPECT_TRUE(prompter_.boxes.empty());
    std::printf("[ figure ] memory dump on a silent scale: window stall %.0f ms\n", stall);
    centretest::Screenshot(w, "main-window-silent-memory-dump");

    w.MainPage->setCurrentWidget(w.tabSystemInfo);
    w.MemoIPList->setPlainText("before");
    stall = meter.Measure([&] { w.Action("ActionSystemInfo_Refresh")->trigger(); },
                          [&] { return !w.ServiceWorkerFor({}).Busy(); }, 15000, &answered);
    ASSERT_TRUE(answered);
    EXPECT_LT(stall, kStallBoundMs);
    EXPECT_EQ(w.MemoIPList->toPlainText(), "127.0.0.254 silent\n127.0.0.253 silent");
    std::printf("[ figure ] service list from a slow service driver: window stall %.0f ms\n", stall);
    centretest::Screenshot(w, "main-window-service-list");
}

// A row given another address while its test waits on a silent scale ends
// with the answer for the address it has now, not "Testing..." for good; a
// row whose old address failed shows no "Error" once it names another scale.
TEST_F(SilentScale, ARowWhoseAddressChangedEndsWithItsOwnAnswer) {
    auto scale = sim::ScaleSimulator::StartUdp();
    ASSERT_NE(scale, nullptr);
    const QString answering = QString::fromStdString(scale->Address());
    TMainControlSoftForm& w = Start({{"Moved", kNobody}, {"Failed", "127.0.0.253"}});
    testutil::SpinUntil([] { return false; }, 300);
    auto edit = [&](int row, const QString& address) {
        w.SelectRow(row);
        equipment_.answer = {};
        equipment_.answer.name = w.model->Cell(row, kColName);
        equipment_.answer.ipAddress = address;
        w.Action("ActionPopup_Edit")->trigger();
    };
    // The second row's silent test ends first: "Error".
    w.SelectRow(1);
    w.Action("ActionPopup_TestLink")->trigger();
    ASSERT_TRUE(centretest::WaitUntil([&] { return !w.WorkerFor("127.0.0.253").Busy(); }, 15000));
    ASSERT_EQ(w.model->Cell(1, kColLink), "Error");
    // The first row's test is under way when its address changes.
    w.SelectRow(0);
    w.Action("ActionPopup_TestLink")->trigger();
    ASSERT_EQ(w.model->Cell(0, kColLink), "Testing...");
    edit(0, answering);
    EXPECT_EQ(w.model->Cell(0, kColIPAddress), answering);
    ASSERT_TRUE(centretest::WaitUntil(
        [&] { return !w.WorkerFor(kNobody).Busy() && !w.WorkerFor(answering).Busy(); }, 15000));
    EXPECT_EQ(w.model->Cell(0, kColLink), "OK");
    EXPECT_FALSE(w.model->Cell(0, kColSerialNo).isEmpty());
    // The failed row moved to the answering scale: no old "Error" stays.
    edit(1, answering);
    EXPECT_EQ(w.model->Cell(1, kColLink), "");
    EXPECT_TRUE(prompter_.boxes.empty()) << prompter_.boxes[0].text.toStdString();
    centretest::Screenshot(w, "main-window-row-moved");
}

TEST_F(SilentScale, ASecondClickWhileTheScaleIsSilentAsksNothingMore) {
    TMainControlSoftForm& w = Start({{"Nobody", kNobody}});
    w.SelectRow(0);
    w.Action("ActionPopup_LockScaleKeyboard")->trigger();
    w.Action("ActionPopup_LockScaleKeyboard")->trigger();
    w.Action("ActionPopup_TestLink")->trigger();
    EXPECT_EQ(w.WorkerFor(kNobody).Outstanding(), 1);
    // The long actions refuse at once, asking no question.
    for (const char* action : {"ActionPopup_FullResetScale", "ActionPopup_UpdateFirmware"}) {
        w.Action(action)->trigger();
        EXPECT_EQ(w.StatusText(), "Command executing...") << action;
    }
    EXPECT_TRUE(prompter_.boxes.empty());
    EXPECT_EQ(w.WorkerFor(kNobody).Outstanding(), 1);
    ASSERT_TRUE(centretest::WaitUntil([&] { return !w.WorkerFor(kNobody).Busy(); }, 15000));
}

// Closing while a firmware update is under way would end it half way: the
// window asks first, with No as the default, and stays open on No.
TEST_F(SilentScale, ClosingDuringAFirmwareUpdateAsksFirst) {
    TMainControlSoftForm& w = Start({{"Nobody", kNobody}});
    w.SelectRow(0);
    files_.answer = QString::fromStdString(FirmwarePackage(true).string());
    prompter_.answers = {true, false, false};  // the warning, the exit question, the reset offer
    w.Action("ActionPopup_UpdateFirmware")->trigger();
    ASSERT_TRUE(w.WorkerFor(kNobody).Busy());
    w.Action("ActionFile_Exit")->trigger();
    EXPECT_TRUE(w.isVisible());
    ASSERT_EQ(prompter_.boxes.size(), 2u);
    EXPECT_EQ(prompter_.boxes[1].caption, "Warning");
    EXPECT_TRUE(prompter_.boxes[1].defaultNo);
    EXPECT_TRUE(prompter_.boxes[1].text.contains("firmware update")) << prompter_.boxes[1].text.toStdString();
    ASSERT_TRUE(centretest::WaitUntil([&] { return !w.WorkerFor(kNobody).Busy(); }, 15000));
    // Once it is over, Exit asks nothing.
    prompter_.boxes.clear();
    w.Action("ActionFile_Exit")->trigger();
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(prompter_.boxes.empty());
}

TEST_F(SilentScale, ClosingNeverWaitsForAWorkerInsideTheDriver) {
    // An exit that waited for the worker would wait out the driver's time-out on kNobody,
    // timed under this run's load.
    const double kExitBoundMs = StallBound();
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
    EXPECT_LT(exitMs, kExitBoundMs);
    std::printf("[ figure ] Exit with a worker inside the driver: %lld ms\n", static_cast<long long>(exitMs));
    // The abandoned worker ends on its own once the driver gives up, touching
    // nothing of the window that is gone.
    EXPECT_TRUE(ScaleWorker::WaitThreadsEnded(std::chrono::seconds(15)));
}

}  // namespace
