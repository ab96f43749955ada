// The progress window on a running QApplication (offscreen): shown, stepped, cancelled,
// and the busy flag against an operation started from inside its event processing.

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <stdexcept>
#include <thread>

#include "driver/engine/qt_progress_form.h"
#include "tests/driver/engine/engine_fixture.h"
#include "tests/driver/engine/qt_test_application.h"

namespace engine_test {
namespace {

const bool kShortTimeouts = UseShortTimeouts();

// Fixture for the window tests. It needs the shared QApplication and turns the progress display on
// before each test.
class ProgressTest : public EngineTest {
  protected:
    void SetUp() override {
        // The QApplication must exist before the engine or any widget is built. Application()
        // creates it once per process and reuses it afterwards.
        Application();
        EngineTest::SetUp();
        data_.EnableShowProgress = true;
    }

    // Gives null for any form that is not the Qt kind, which is why callers assert on the result
    // before using it.
    static QDialog* WindowOf(TProgressForm* form) {
        auto* qtForm = dynamic_cast<TQtProgressForm*>(form);
        return qtForm == nullptr ? nullptr : qtForm->Window();
    }

    // Counts top-level widgets named ProgressForm that are visible; each match adds 1 through the
    // bool. A destroyed or hidden form window therefore counts as zero.
    static int VisibleProgressWindows() {
        int count = 0;
        for (QWidget* widget : QApplication::topLevelWidgets())
            count += widget->objectName() == "ProgressForm" && widget->isVisible();
        return count;
    }
};

TEST_F(ProgressTest, WindowShowsTheCaptionAndSteps) {
    // Caption 4003 shows a centred, coloured label inside a fixed 264 by 103 window that stays on
    // top and has no close button.
    std::unique_ptr<TProgressForm> form = engine_->OpenProgress(4003);
    QDialog* window = WindowOf(form.get());
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Work in progress...");
    EXPECT_EQ(window->size(), QSize(264, 103));
    EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(window->windowFlags() & Qt::WindowCloseButtonHint);

    auto* label = window->findChild<QLabel*>("labDesc");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(),
              "<P align=\"center\"><FONT  size=\"13\" color=\"#2358F8\" >Send goods...</FONT></P>");
    auto* bar = window->findChild<QProgressBar*>("ProgressBar");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->value(), 0);

    // With a maximum of 4, two steps leave the bar at 2. Each step returns true while the window
    // has not been terminated.
    engine_->SetProgressMax(form.get(), 4);
    EXPECT_EQ(bar->maximum(), 4);
    EXPECT_TRUE(engine_->ProgressStep(form.get()));
    EXPECT_TRUE(engine_->ProgressStep(form.get()));
    EXPECT_EQ(bar->value(), 2);

    // Destroying the form must take its window off screen.
    form.reset();
    EXPECT_EQ(VisibleProgressWindows(), 0);
}

// Every caption a transfer shows fits the window whole, the step captions with a step
// number of two digits too: none is cut at the window's edge.
TEST_F(ProgressTest, EveryCaptionFitsTheWindowWhole) {
    // Ids without a caption are skipped. A caption ending in "step " gets "12" appended, so the
    // widest two-digit step number is measured.
    for (int id = 4000; id <= 4020; ++id) {
        std::u16string caption = ProgressCaption(id);
        if (caption.empty()) continue;
        if (caption.ends_with(u"step ")) caption += u"12";
        std::unique_ptr<TProgressForm> form = engine_->OpenProgress(id);
        form->SetDescription(caption);
        QDialog* window = WindowOf(form.get());
        ASSERT_NE(window, nullptr);
        auto* label = window->findChild<QLabel*>("labDesc");
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QString::fromStdU16String(ProgressDescriptionHtml(caption)));
        // A size hint no larger than the label means the label shows the caption whole.
        EXPECT_LE(label->sizeHint().width(), label->width())
            << QString::fromStdU16String(caption).toStdString();
        EXPECT_LE(label->sizeHint().height(), label->height())
            << QString::fromStdU16String(caption).toStdString();
        EXPECT_EQ(window->size(), QSize(264, 103));
    }
}

TEST_F(ProgressTest, TerminateButtonCancelsWith408) {
    std::unique_ptr<TProgressForm> form = engine_->OpenProgress(4007);
    QDialog* window = WindowOf(form.get());
    ASSERT_NE(window, nullptr);
    engine_->SetProgressMax(form.get(), 5);
    ASSERT_TRUE(engine_->ProgressStep(form.get()));

    auto* button = window->findChild<QPushButton*>("BitBtn1");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "Terminate");
    button->click();

    // ResultCode is preset to 400 so the change to 408 can only come from the step that saw the
    // Terminate click.
    data_.ResultCode = 400;
    EXPECT_FALSE(engine_->ProgressStep(form.get()));
    EXPECT_EQ(data_.ResultCode, 408);
    EXPECT_TRUE(form->TerminateClicked);  // stays set for the window's life
    // Once terminated, every later step keeps failing.
    EXPECT_FALSE(engine_->ProgressStep(form.get()));
}

TEST_F(ProgressTest, WindowStaysHiddenWhenSwitchedOff) {
    data_.EnableShowProgress = false;
    std::unique_ptr<TProgressForm> form = engine_->OpenProgress(4005);
    EXPECT_FALSE(form->IsShown());
    EXPECT_EQ(VisibleProgressWindows(), 0);
}

// CreateProgressForm chooses by the calling thread: a worker thread gets a silent form, and the
// thread running the QApplication gets a window. The join makes fromWorker safe to read.
TEST_F(ProgressTest, OtherThreadsGetASilentForm) {
    std::unique_ptr<TProgressForm> fromWorker;
    std::thread worker([&] { fromWorker = CreateProgressForm(); });
    worker.join();
    EXPECT_NE(dynamic_cast<TSilentProgressForm*>(fromWorker.get()), nullptr);
    std::unique_ptr<TProgressForm> here = CreateProgressForm();
    EXPECT_NE(dynamic_cast<TQtProgressForm*>(here.get()), nullptr);
}

// A client's timer fires while a transfer lets window messages run and starts a second
// operation on the same object: it is turned away and the transfer goes on untouched.
TEST_F(ProgressTest, OperationStartedFromInsideATransferGets409) {
    // The nested CheckLink must be refused with 409. It must send nothing to the scale and must
    // leave TestLinkOk and LastCmdOk as it found them, while the outer three-request transfer
    // still completes.
    StartUdpScale();
    ASSERT_TRUE(engine_->CheckLink());
    data_.TestLinkOk = true;

    bool fired = false, secondOk = true, testLinkOkKept = false, lastCmdOkKept = false;
    int secondCode = 0;
    size_t journalBefore = 0, journalAfter = 0;
    int steps = 0;
    const bool ok = engine_->RunOperation(ScaleOperation::CheckLink, TUDPModule::OpeningSteps::Full, [&] {
        std::unique_ptr<TProgressForm> form = engine_->OpenProgress(4003);
        engine_->SetProgressMax(form.get(), 3);
        // A zero-delay timer runs only when events are processed, so it fires inside the
        // transfer's RequestData or ProgressStep while the engine is busy.
        QTimer::singleShot(0, [&] {
            fired = true;
            const bool testLinkOk = data_.TestLinkOk, lastCmdOk = data_.LastCmdOk;
            journalBefore = scale_->Journal().size();
            secondOk = engine_->CheckLink();
            secondCode = data_.ResultCode;
            journalAfter = scale_->Journal().size();
            testLinkOkKept = data_.TestLinkOk == testLinkOk;
            lastCmdOkKept = data_.LastCmdOk == lastCmdOk;
        });
        for (int i = 0; i < 3; ++i) {
            engine_->ClearSendBuffer();
            if (!engine_->RequestData(120, 0)) return false;
            if (!engine_->ProgressStep(form.get())) return false;
            ++steps;
        }
        return true;
    });

    ASSERT_TRUE(fired);
    EXPECT_FALSE(secondOk);
    EXPECT_EQ(secondCode, 409);
    // Equal journal sizes show the refused call sent no request to the scale.
    EXPECT_EQ(journalAfter, journalBefore);
    EXPECT_TRUE(testLinkOkKept);
    EXPECT_TRUE(lastCmdOkKept);
    EXPECT_TRUE(ok);
    EXPECT_EQ(steps, 3);
    // The outer result stays 400, so the inner 409 does not leak into the running operation's
    // outcome.
    EXPECT_EQ(data_.ResultCode, 400);
    EXPECT_TRUE(data_.LastCmdOk);
}

// When the operation body throws, unwinding destroys the form and closes its window. RunOperation
// must also release the busy flag, so a following CheckLink still runs.
TEST_F(ProgressTest, ExceptionFreesTheWindowAndTheBusyFlag) {
    StartUdpScale();
    EXPECT_THROW(engine_->RunOperation(ScaleOperation::CheckLink, TUDPModule::OpeningSteps::NoSession,
                                       [&]() -> bool {
                                           auto form = engine_->OpenProgress(4016);
                                           // This check confirms the window really appeared, so
                                           // the count of zero after the throw proves it was
                                           // closed.
                                           EXPECT_EQ(VisibleProgressWindows(), 1);
                                           throw std::runtime_error("socket layer");
                                       }),
                 std::runtime_error);
    EXPECT_EQ(VisibleProgressWindows(), 0);
    EXPECT_FALSE(engine_->IsBusy());
    EXPECT_TRUE(engine_->CheckLink());
}

}  // namespace
}  // namespace engine_test
