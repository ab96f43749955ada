// The editor's window never waits on a scale. Against a scale that does not
// answer (a simulated scale told to stay silent to every command), opening
// the editor, its details page with the automatic refresh, and the virtual
// keyboard with its display poll keep the window thread's longest stall under
// three quarters of the silent time-out measured in the same run; the pages
// say the scale did not answer within one refresh, and show it again when it
// answers.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "centre/editor/core/goods_grid_file.h"
#include "centre/editor/core/scale_link.h"
#include "centre/editor/scale_info.h"
#include "centre/editor/scale_keyboard.h"
#include "platform/text/text.h"
#include "sim/scale_simulator.h"
#include "tests/centre/editor/editor_fixture.h"
#include "tests/support/silent_peers.h"
#include "tests/support/window_stall.h"

using namespace editor;
using centretest::Screenshot;
using centretest::WaitUntil;
using testutil::WindowStallMeter;

namespace {

class EditorFreeze : public editortest::EditorFixture {
  protected:
    void StartScale() {
        RegisterDriverWithShortTimeouts();
        // The bound is a check of blocking, not of speed: a driver call on a silent
        // scale takes its whole time-out (0.8 s here, 4 s in production), timed now.
        stallBoundMs_ = testutil::StallBoundFor(centretest::SilentScaleTimeoutMs());
        realDriver_ = true;
        openWithoutWaiting_ = true;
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
    // What one driver call takes on the silent scale: its whole time-out.
    double SilentCallMs() {
        QElapsedTimer clock;
        clock.start();
        com::OleObject probe = com::CreateOleObject("ZemtaDriver.ZemtaOLEDriver");
        probe.Put("IPAddress", com::Variant::FromUtf8(scale_->Address()));
        probe.Call("TestLink");
        EXPECT_NE(probe.Get("LastError").ToInt(), 0);
        return static_cast<double>(clock.elapsed());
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
    double stallBoundMs_ = 0;
};

TEST_F(EditorFreeze, OpeningOnASilentScaleAndClosingIt) {
    StartScale();
    Silence();
    const double silentCallMs = SilentCallMs();
    // The window is up before the scale had time to answer: building it is
    // its own work, which a loaded machine slows, but it holds no driver
    // call, each of which would hold it for a whole time-out.
    // Within the scale's time-out it says the scale did not answer, in the
    // details page's words, also in the status bar; the window thread stays
    // live all the while.
    WindowStallMeter meter;
    TMainScaleDataForm* w = nullptr;
    const double building = meter.Measure([&] { w = &Open(Address()); }, {}, 0);
    EXPECT_LT(building, silentCallMs) << "one silent call takes " << silentCallMs << " ms";
    bool said = false;
    const double waiting = meter.Measure(
        {}, [&] { return w->Info->labDisplayInfoMain->text() == TScaleInfoPage::kNoAnswer; }, 20000, &said);
    ASSERT_TRUE(said);
    EXPECT_LT(waiting, stallBoundMs_);
    EXPECT_EQ(w->StatusPanel(0).toStdString(),
              std::string("<B><FONT color=\"#FF0000\">") + TScaleInfoPage::kNoAnswer + "</FONT></B>");
    // Every control answers meanwhile: the pages change at once.
    EXPECT_LT(meter.Measure(
                  [&] {
                      w->pagesMain->setCurrentWidget(w->tabPLU);
                      w->pagesMain->setCurrentWidget(w->tabSaveLoad);
                      w->RunAction("Action_DisplayInfo_Get");
                  },
                  {}, 300),
              stallBoundMs_);
    Screenshot(*w, "editor-silent-scale");
    EXPECT_TRUE(prompter_.boxes.empty());
    // Closing while a refresh is still inside the driver does not wait for it.
    ASSERT_GT(w->ScaleLink().Outstanding(), 0);
    EXPECT_LT(meter.Measure([&] { Close(); }, {}, 50), stallBoundMs_);
}

TEST_F(EditorFreeze, TheDetailsPageWhenTheScaleFallsSilentAndAnswersAgain) {
    StartScale();
    TMainScaleDataForm& w = Open(Address());
    w.resize(900, 560);
    ASSERT_TRUE(WaitUntil([&] { return w.Info->labDisplayInfoMain->text() == "Detail scale info!"; }));
    TDisplayPanel* d = w.Info->panelDisplayInfo_Disp;
    ASSERT_EQ(d->strDisplayInfo_Text->text(), "Груши");
    Silence();
    WindowStallMeter meter;
    meter.Start();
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
    EXPECT_TRUE(w.StatusPanel(0).contains(TScaleInfoPage::kNoAnswer)) << w.StatusPanel(0).toStdString();
    // The page's buttons lie whole inside what the window shows, the long
    // headline beside them.
    QApplication::processEvents();
    {
        auto* area = w.findChild<QScrollArea*>("pagesInfoScroll");
        for (QPushButton* button :
             {w.Info->butRefreshInfo, w.Info->butShowKeyboard, w.Info->butCloseExtInfo}) {
            const QRect at(button->mapTo(area->viewport(), QPoint(0, 0)), button->size());
            EXPECT_TRUE(area->viewport()->rect().contains(at)) << button->objectName().toStdString();
        }
    }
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
    meter.Stop();
    EXPECT_LT(meter.LongestStall(), stallBoundMs_);
    Screenshot(w, "editor-details-page-silent");
    meter.Start();
    // The scale answers again: the next refresh shows it, at the usual pace.
    scale_->ClearFaults();
    ASSERT_TRUE(WaitUntil([&] {
        w.RunAction("Action_DisplayInfo_Get");
        return w.Info->labDisplayInfoMain->text() == "Detail scale info!";
    }));
    EXPECT_TRUE(WaitUntil([&] { return d->strDisplayInfo_Text->text() == "Груши"; }));
    EXPECT_EQ(w.TimerDisplayInfo->interval(), 5000);
    // The status bar no longer says the scale is silent.
    EXPECT_EQ(w.StatusPanel(0), "");
    meter.Stop();
    EXPECT_LT(meter.LongestStall(), stallBoundMs_);
    EXPECT_TRUE(prompter_.boxes.empty());
}

TEST_F(EditorFreeze, TheKeyboardOnASilentScale) {
    StartScale();
    Silence();
    // The keyboard's modal loop, as the person would leave it open: until it
    // says the scale did not answer, 2 s at least, then until the scale,
    // answering again, is heard.
    double whileOpen = -1, saidAfterMs = -1;
    double silentCallMs = 0;
    bool heardAgain = false, locked = false;
    seams_.runModal = [&](QDialog& dialog) {
        dialog.show();
        auto& keyboard = dynamic_cast<TScaleKeyboardForm&>(dialog);
        QElapsedTimer clock;
        clock.start();
        WindowStallMeter open;
        bool said = false;
        whileOpen = open.Measure(
            {}, [&] { return !keyboard.labNoAnswer->isHidden(); }, 10000, &said);
        if (said) saidAfterMs = static_cast<double>(clock.elapsed());
        whileOpen = std::max(whileOpen, open.Measure({}, {}, std::max(0, 2000 - int(clock.elapsed()))));
        // It keeps its boxes and its read-out: a silent scale tells nothing of its firmware.
        EXPECT_FALSE(keyboard.chkKeyLock->isHidden());
        EXPECT_FALSE(keyboard.chkKeySound->isHidden());
        EXPECT_FALSE(keyboard.panelDisplayInfo_Disp->isHidden());
        Screenshot(keyboard, "editor-keyboard-silent-scale");
        scale_->ClearFaults();
        heardAgain = WaitUntil([&] { return keyboard.labNoAnswer->isHidden(); }, 15000);
        EXPECT_FALSE(keyboard.chkKeyLock->isHidden());
        // Once heard, the opening the silence cut short is made: the keyboard locked.
        locked = WaitUntil([&] { return scale_->Device().keyboardLocked; }, 10000);
        return 0;
    };
    TMainScaleDataForm& w = Open(Address());
    ASSERT_TRUE(WaitUntil([&] { return w.Info->labDisplayInfoMain->text() == TScaleInfoPage::kNoAnswer; }));
    // Building the keyboard is the window's own work; it holds no driver call.
    silentCallMs = SilentCallMs();
    WindowStallMeter meter;
    const double showing = meter.Measure([&] { w.RunAction("Action_ShowScaleKeyboard"); }, {}, 50);
    EXPECT_GE(whileOpen, 0);
    EXPECT_LT(whileOpen, stallBoundMs_);
    EXPECT_LT(showing, silentCallMs) << "one silent call takes " << silentCallMs << " ms";
    // Said within one exchange's time-out, not after the lock and the
    // capabilities had each waited out theirs.
    EXPECT_GE(saidAfterMs, 0) << "no message on the keyboard";
    EXPECT_LT(saidAfterMs, 2 * silentCallMs) << "one silent call takes " << silentCallMs << " ms";
    EXPECT_TRUE(heardAgain);
    EXPECT_TRUE(locked);
    EXPECT_TRUE(prompter_.boxes.empty());
}

// Send and Get on a silent scale: the window thread never waits; a second
// command while one runs is refused and said; each ends in a bold red report,
// and a failed Get leaves the rows the window shows as they were.
TEST_F(EditorFreeze, SendAndGetOnASilentScale) {
    StartScale();
    Silence();
    TMainScaleDataForm& w = Open(Address());
    w.Goods.SetRowCount(3);
    for (int r = 1; r < 3; ++r) {
        w.Goods.SetCell(r, kColNo, QString::number(r));
        w.Goods.SetRowDefaults(r, 65001, GoodsDefaults{});
        w.Goods.SetCell(r, kColNumber, QString::number(r));
        w.Goods.SetCell(r, kColCode, QString::number(r + 100));
        w.Goods.SetCell(r, kColName, QString("Goods %1").arg(r));
    }
    std::vector<GoodsRow> before;
    for (int r = 1; r < w.Goods.RowCount(); ++r) before.push_back(w.Goods.Row(r));
    const char* const red = "<B><FONT color=\"#FF0000\">";
    for (const char* action : {"ActionPLU_DownloadPLU", "ActionPLU_UploadPLU"}) {
        SCOPED_TRACE(action);
        WindowStallMeter meter;
        bool ended = false;
        const double stall = meter.Measure(
            [&] {
                w.RunAction(action);
                ASSERT_TRUE(w.Frame().Running());
                // The same command again while the first is under way.
                w.RunAction(action);
                EXPECT_TRUE(w.StatusPanel(0).startsWith(red)) << w.StatusPanel(0).toStdString();
                EXPECT_TRUE(w.StatusPanel(0).contains("under way")) << w.StatusPanel(0).toStdString();
                // The pages answer meanwhile.
                w.pagesMain->setCurrentWidget(w.tabPLU);
            },
            [&] { return !w.Frame().Running(); }, 60000, &ended);
        ASSERT_TRUE(ended);
        EXPECT_LT(stall, stallBoundMs_);
        EXPECT_TRUE(w.StatusPanel(0).startsWith(red)) << w.StatusPanel(0).toStdString();
        ASSERT_EQ(w.Goods.RowCount(), static_cast<int>(before.size()) + 1);
        for (int r = 1; r < w.Goods.RowCount(); ++r)
            EXPECT_EQ(w.Goods.Row(r).cells, before[static_cast<size_t>(r - 1)].cells) << r;
    }
    Screenshot(w, "editor-send-get-silent");
    EXPECT_TRUE(prompter_.boxes.empty()) << prompter_.boxes[0].text.toStdString();
}

// The parameter pages' sends and gets, alone and as "Get from scale", and the
// sales report's get, on a silent scale: the window thread never waits, a second command meanwhile is
// refused, each ends in a red report, and a failed get leaves every value the
// pages show as it was.
TEST_F(EditorFreeze, ParameterPagesSendAndGetOnASilentScale) {
    StartScale();
    Silence();
    TMainScaleDataForm& w = Open(Address());
    auto* rounding = w.findChild<QComboBox*>("comboRounding");
    auto* top = w.findChild<QLineEdit*>("strTextMessages_Top");
    ASSERT_NE(rounding, nullptr);
    ASSERT_NE(top, nullptr);
    rounding->setCurrentIndex(6);
    top->setText("Fresh bread every morning");
    w.chkSetPLUs->setChecked(false);
    w.chkSetSettings->setChecked(true);
    w.chkSetLabels->setChecked(false);
    w.chkSetFonts->setChecked(false);
    const std::vector<std::string> shown = w.Params->SettingsFileLines();
    const char* const red = "<B><FONT color=\"#FF0000\">";
    for (const char* action :
         {"Action_DownloadSettings", "Action_UploadSettings", "Action_UploadExtraMessages",
          "Action_UploadRebateSchedules", "Action_UploadAccount", "Action_GetAll"}) {
        SCOPED_TRACE(action);
        WindowStallMeter meter;
        bool ended = false;
        const double stall = meter.Measure(
            [&] {
                w.RunAction(action);
                ASSERT_TRUE(w.Frame().Running());
                w.RunAction("Action_UploadServiceMessage");
                EXPECT_TRUE(w.StatusPanel(0).contains("under way")) << w.StatusPanel(0).toStdString();
                w.pagesMain->setCurrentWidget(w.tabSettings);
            },
            [&] { return w.ScaleLink().Outstanding() == 0 && !w.Frame().Running(); }, 60000, &ended);
        ASSERT_TRUE(ended);
        EXPECT_LT(stall, stallBoundMs_);
        EXPECT_TRUE(w.StatusPanel(0).startsWith(red)) << w.StatusPanel(0).toStdString();
        EXPECT_EQ(w.Params->SettingsFileLines(), shown);
        EXPECT_EQ(rounding->currentIndex(), 6);
        EXPECT_EQ(top->text(), "Fresh bread every morning");
        EXPECT_EQ(w.gridAccounts->rowCount(), 0);
        // Nothing read: the person is not taken to the rebates page.
        EXPECT_NE(w.findChild<QTabWidget*>("pagesSettings")->currentWidget()->objectName(),
                  "tabSettings_Rebate");
    }
    // "Get from scale" names every step that failed, the first and the last.
    EXPECT_TRUE(w.StatusPanel(0).contains("Get all settings")) << w.StatusPanel(0).toStdString();
    EXPECT_TRUE(w.StatusPanel(0).contains("; Get rabates")) << w.StatusPanel(0).toStdString();
    Screenshot(w, "editor-params-send-get-silent");
    EXPECT_TRUE(prompter_.boxes.empty()) << prompter_.boxes[0].text.toStdString();
}

// On a scale that answers, the window is built and then takes the scale's answers (its
// identity, its settings, the records the settings file lacks) as they land: from the
// end of the building to the last answer shown, no stall reaches the bound of the silent
// time-out measured in the same run (the design's 0.2 s is a figure of the benchmark). With
// no files of the scale yet, and with the sample settings and hot keys files and 400 goods.
TEST_F(EditorFreeze, OpeningOnAnAnsweringScaleTakesItsAnswersWithoutAStall) {
    StartScale();
    for (const bool files : {false, true}) {
        SCOPED_TRACE(files ? "the sample files" : "no files");
        if (files) {
            const std::filesystem::path folder = SettingsFolder();
            std::filesystem::create_directories(folder);
            const std::string name = scale_->Address();
            std::filesystem::copy_file(std::filesystem::path(ZEMTA_EXAMPLES_DIR) / "scale-settings.ini",
                                       folder / (name + ".ini"),
                                       std::filesystem::copy_options::overwrite_existing);
            std::filesystem::copy_file(std::filesystem::path(ZEMTA_EXAMPLES_DIR) / "hot-keys.key",
                                       folder / (name + ".key"),
                                       std::filesystem::copy_options::overwrite_existing);
            TGoodsGrid goods;
            goods.SetRowCount(401);
            for (int r = 1; r <= 400; ++r) {
                goods.SetCell(r, kColNo, QString::number(r));
                goods.SetRowDefaults(r, 65001, GoodsDefaults{});
                goods.SetCell(r, kColNumber, QString::number(r));
                goods.SetCell(r, kColName, QString("Goods %1").arg(r));
            }
            SaveGoodsGridFile((folder / (name + ".db")).string(), goods);
        }
        WindowStallMeter meter;
        TMainScaleDataForm* w = nullptr;
        const double building = meter.Measure([&] { w = &Open(Address()); }, {}, 0);
        bool answered = false;
        const double landing = meter.Measure(
            {}, [&] { return w->ScaleLink().Outstanding() == 0; }, 20000, &answered);
        std::printf(
            "[ figure ] the editor (%s) built in %.0f ms; its opening answers landed with a longest "
            "stall of %.0f ms\n",
            files ? "sample files" : "no files", building, landing);
        ASSERT_TRUE(answered);
        EXPECT_FALSE(w->Info->labDisplayInfoMain->text() == TScaleInfoPage::kNoAnswer);
        EXPECT_LT(landing, stallBoundMs_);
        Screenshot(*w, files ? "editor-answering-scale-opened-with-files" : "editor-answering-scale-opened");
        EXPECT_TRUE(prompter_.boxes.empty());
        Close();
    }
}

// Every "Time execute" the status bar shows is the whole time the person waited, on a
// scale that is switched off (each call waits out its time-out): a single command's from
// its start to its report, the goods send's with the hot keys it sends inside, and a run's
// ("Send to scale", "Get from scale") from its first step to its last.
TEST_F(EditorFreeze, EveryTimeReportedIsTheWholeWaitOnAScaleThatIsOff) {
    RegisterDriverWithShortTimeouts();
    realDriver_ = true;
    openWithoutWaiting_ = true;
    const testutil::SilentUdpPeer off;
    TMainScaleDataForm& w = Open(QString::fromStdString(off.Address()));
    ASSERT_TRUE(WaitForScale(w, 60000));
    w.Goods.SetRowCount(3);
    for (int r = 1; r < 3; ++r) {
        w.Goods.SetCell(r, kColNo, QString::number(r));
        w.Goods.SetRowDefaults(r, 65001, GoodsDefaults{});
        w.Goods.SetCell(r, kColNumber, QString::number(r));
        w.Goods.SetCell(r, kColName, QString("Goods %1").arg(r));
    }
    auto options = [&w](bool goods, bool settings, bool labels) {
        w.chkSetPLUs->setChecked(goods);
        w.chkSetSettings->setChecked(settings);
        w.chkSetLabels->setChecked(labels);
        w.chkSetFonts->setChecked(false);
    };
    struct Row {
        const char* what;
        std::function<void()> run;
    } const rows[] = {
        {"Get from scale",
         [&] {
             options(true, true, true);
             w.RunAction("Action_GetAll");
         }},
        {"Send to scale",
         [&] {
             options(true, true, false);
             w.RunAction("Action_SetAll");
         }},
        {"Send goods database with its hot keys",
         [&] {
             w.chkAutoSendHotKeys->setChecked(true);
             w.RunAction("ActionPLU_DownloadPLU");
         }},
        {"Get goods database", [&] { w.RunAction("ActionPLU_UploadPLU"); }},
        {"Get hotkeys map", [&] { w.RunAction("Action_UploadHotKey"); }},
        {"the parameters get", [&] { w.RunAction("Action_UploadSettings"); }},
    };
    const QRegularExpression reported("^Time execute (\\d+) ms\\.$");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        w.SetStatusPanel(1, {});
        QElapsedTimer clock;
        clock.start();
        row.run();
        ASSERT_TRUE(WaitUntil(
            [&] {
                return !w.Frame().Running() && !w.ScaleLink().CommandRunning() &&
                       w.ScaleLink().Outstanding() == 0;
            },
            120000));
        const qint64 waited = clock.elapsed();
        const QRegularExpressionMatch time = reported.match(w.StatusPanel(1));
        ASSERT_TRUE(time.hasMatch()) << w.StatusPanel(1).toStdString();
        const qint64 shown = time.captured(1).toLongLong();
        std::printf("[ figure ] %s on a scale that is off: %lld ms waited, \"%s\"\n", row.what,
                    static_cast<long long>(waited), qPrintable(w.StatusPanel(1)));
        // The report comes a moment before the wait is seen to end, never before it began.
        EXPECT_LE(shown, waited);
        EXPECT_GE(shown, waited - 250) << "waited " << waited << " ms";
        EXPECT_FALSE(w.StatusPanel(0).contains("successfully")) << w.StatusPanel(0).toStdString();
    }
    Screenshot(w, "editor-time-reported-on-a-scale-that-is-off");
}

}  // namespace
