// The editor's window never waits on a scale. Against a scale that does not
// answer (a simulated scale told to stay silent to every command), opening
// the editor, its details page with the automatic refresh, and the virtual
// keyboard with its display poll keep the window thread's longest stall under
// 0.2 s; the pages say the scale did not answer within one refresh, and show
// it again when it answers.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>

#include "centre/editor/scale_info.h"
#include "centre/editor/scale_keyboard.h"
#include "platform/text/text.h"
#include "sim/scale_simulator.h"
#include "tests/centre/editor/editor_fixture.h"

using namespace editor;
using centretest::Screenshot;
using centretest::StallMeter;
using centretest::WaitUntil;

namespace {

// The bound is a check of blocking, not of speed: a driver call on a silent
// scale takes its whole time-out (0.8 s here, 4 s in production).
constexpr qint64 kStallBoundMs = 200;

class EditorFreeze : public editortest::EditorFixture {
  protected:
    void StartScale() {
        RegisterDriverWithShortTimeouts();
        realDriver_ = true;
        scale_ = sim::ScaleSimulator::StartUdp();
        ASSERT_NE(scale_, nullptr);
        sim::InfoBlockConfig info;
        info.status = std::string(128, '0');
        info.text = text::Utf8ToCp1251("Груши");
        info.pluNumber = "7";
        info.weight = "1500";
        info.price = "1250";
        info.total = "1875";
        info.intWeight = 1500;
        info.weightStable = true;
        scale_->SetInfoBlock(info);
    }
    // Nothing the scale is sent is answered.
    void Silence() {
        for (int command = 0; command < 256; ++command)
            scale_->AddFault({command, -1, 0, sim::FaultKind::Silent});
    }
    QString Address() const { return QString::fromStdString(scale_->Address()); }
    // Runs the window's events for ms.
    static void Run(int ms) {
        QTimer done;
        done.setSingleShot(true);
        done.start(ms);
        while (done.isActive()) QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    std::unique_ptr<sim::ScaleSimulator> scale_;
};

TEST_F(EditorFreeze, OpeningOnASilentScaleAndClosingIt) {
    StartScale();
    Silence();
    StallMeter opening;
    TMainScaleDataForm& w = Open(Address());
    // The window is up before the scale had time to answer; within the
    // scale's time-out it says the scale did not answer, in the details
    // page's words, also in the status bar.
    ASSERT_TRUE(WaitUntil([&] { return w.Info->labDisplayInfoMain->text() == TScaleInfoPage::kNoAnswer; }));
    EXPECT_EQ(w.StatusPanel(0).toStdString(),
              std::string("<B><FONT color=\"#FF0000\">") + TScaleInfoPage::kNoAnswer + "</FONT></B>");
    // Every control answers meanwhile: the pages change at once.
    w.pagesMain->setCurrentWidget(w.tabPLU);
    w.pagesMain->setCurrentWidget(w.tabSaveLoad);
    Run(300);
    EXPECT_LT(opening.Longest(), kStallBoundMs);
    Screenshot(w, "editor-silent-scale");
    EXPECT_TRUE(prompter_.boxes.empty());
    // Closing while a refresh is still inside the driver does not wait for it.
    w.RunAction("Action_DisplayInfo_Get");
    StallMeter closing;
    Close();
    EXPECT_LT(closing.Longest(), kStallBoundMs);
}

TEST_F(EditorFreeze, TheDetailsPageWhenTheScaleFallsSilentAndAnswersAgain) {
    StartScale();
    TMainScaleDataForm& w = Open(Address());
    w.resize(900, 560);
    ASSERT_TRUE(WaitUntil([&] { return w.Info->labDisplayInfoMain->text() == "Detail scale info!"; }));
    TDisplayPanel* d = w.Info->panelDisplayInfo_Disp;
    ASSERT_EQ(d->strDisplayInfo_Text->text(), "Груши");
    Silence();
    StallMeter stalls;
    // "...": the details page, with its automatic refresh on as it opens.
    w.Info->butExtInfo->click();
    ASSERT_TRUE(w.Info->chkAutoUpdateDisplayInfo->isChecked());
    ASSERT_TRUE(w.TimerDisplayInfo->isActive());
    // It opens at its left edge, where its headline starts.
    QApplication::processEvents();
    EXPECT_EQ(w.findChild<QScrollArea*>("pagesInfoScroll")->horizontalScrollBar()->value(), 0);
    // Within one refresh: the page says so, and what the display showed is
    // no longer shown as current.
    ASSERT_TRUE(WaitUntil([&] { return w.Info->labDisplayInfoMain->text() == TScaleInfoPage::kNoAnswer; }));
    for (QLabel* value :
         {d->strDisplayInfo_Text, d->strDisplayInfo_Weight, d->strDisplayInfo_Price, d->strDisplayInfo_Total})
        EXPECT_EQ(value->text(), "") << value->objectName().toStdString();
    // While it stays silent the refresh comes less often; ticks that come
    // while one is outstanding add none; every control stays live.
    EXPECT_GT(w.TimerDisplayInfo->interval(), 5000);
    for (int i = 0; i < 5; ++i) {
        QMetaObject::invokeMethod(w.TimerDisplayInfo, "timeout");
        w.Info->chkAutoUpdateDisplayInfo->click();
        w.Info->chkAutoUpdateDisplayInfo->click();
        Run(250);
    }
    EXPECT_LT(stalls.Longest(), kStallBoundMs);
    Screenshot(w, "editor-details-page-silent");
    // The scale answers again: the next refresh shows it, at the usual pace.
    scale_->ClearFaults();
    ASSERT_TRUE(WaitUntil([&] {
        w.RunAction("Action_DisplayInfo_Get");
        return w.Info->labDisplayInfoMain->text() == "Detail scale info!";
    }));
    EXPECT_TRUE(WaitUntil([&] { return d->strDisplayInfo_Text->text() == "Груши"; }));
    EXPECT_EQ(w.TimerDisplayInfo->interval(), 5000);
    EXPECT_LT(stalls.Longest(), kStallBoundMs);
    EXPECT_TRUE(prompter_.boxes.empty());
}

TEST_F(EditorFreeze, TheKeyboardOnASilentScale) {
    StartScale();
    Silence();
    // The keyboard's modal loop, as the person would leave it open for 2 s.
    qint64 whileOpen = -1;
    seams_.runModal = [&](QDialog& dialog) {
        dialog.show();
        StallMeter open;
        Run(2000);
        whileOpen = open.Longest();
        return 0;
    };
    TMainScaleDataForm& w = Open(Address());
    ASSERT_TRUE(WaitUntil([&] { return w.Info->labDisplayInfoMain->text() == TScaleInfoPage::kNoAnswer; }));
    StallMeter showing;
    w.RunAction("Action_ShowScaleKeyboard");
    EXPECT_GE(whileOpen, 0);
    EXPECT_LT(whileOpen, kStallBoundMs);
    EXPECT_LT(showing.Longest(), kStallBoundMs);
    EXPECT_TRUE(prompter_.boxes.empty());
}

}  // namespace
