// The main window's device actions and the dialogs they open, against the real
// driver and simulated scales, with the seams answering the questions.

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>

#include "centre/shell/equipment_dialog.h"
#include "centre/shell/info_panel.h"
#include "centre/shell/main_window.h"
#include "centre/shell/operation_progress.h"
#include "centre/shell/parallel_probe.h"
#include "centre/shell/scale_queue.h"
#include "centre/shell/search_dialog.h"
#include "centre/shell/settings_dialog.h"
#include "centre/shell/strings.h"
#include "common/system_utils.h"
#include "platform/registry/registry.h"
#include "sim/scale_simulator.h"
#include "tests/centre/shell/centre_fakes.h"
#include "tests/centre/shell/outside_standins.h"
#include "tests/centre/shell/window_fixture.h"
#include "tests/driver/automation/driver_fixture.h"
#include "tests/support/window_stall.h"

using namespace centre;
using centretest::Screenshot;
using centretest::WaitUntil;
namespace fs = std::filesystem;

namespace {

class DeviceActions : public centretest::WindowFixture {
  protected:
    std::vector<QString> Captions() const {
        std::vector<QString> out;
        for (const auto& box : prompter_.boxes) out.push_back(box.caption + "|" + box.text);
        return out;
    }
    // An address on which nothing listens: the scale's own /24, host 1 less
    // likely taken than a random one, checked by binding it.
    static std::string SilentAddress() { return "127.0.0.254"; }
    int Erases(const sim::ScaleSimulator& scale) const {
        int erases = 0;
        for (const sim::JournalEntry& entry : scale.Journal())
            if (entry.request[0] == 14 && entry.request[1] == 4) ++erases;
        return erases;
    }
};

TEST_F(DeviceActions, TestAllMarksEachRowAndGoesOnPastASilentScale) {
    auto first = sim::ScaleSimulator::StartUdp();
    auto last = sim::ScaleSimulator::StartUdp();
    ASSERT_TRUE(first && last);
    sim::NetworkConfig network = last->Network();
    network.serialNumber = "00000042";
    last->SetNetwork(network);
    TMainControlSoftForm& w =
        Start({{"A", first->Address()}, {"Silent", SilentAddress()}, {"B", last->Address()}});
    w.SelectRow(0);
    w.Action("ActionPopup_TestLinkAll")->trigger();
    ASSERT_TRUE(WaitUntil([&] { return !w.ListBusy(); }, 30000));

    EXPECT_EQ(w.model->Cell(0, kColLink), "OK");
    EXPECT_EQ(w.model->Cell(0, kColSerialNo), "123456");
    EXPECT_EQ(w.model->Cell(1, kColLink), "Error");
    EXPECT_EQ(w.model->Cell(1, kColSerialNo), "");
    EXPECT_EQ(w.model->Cell(2, kColLink), "OK");
    EXPECT_EQ(w.model->Cell(2, kColSerialNo), "42");
    // The progress text goes when the test is over; a failed row shows no box.
    EXPECT_EQ(w.StatusText(), "Connection test finished: 2 of 3 answered.");
    EXPECT_TRUE(prompter_.boxes.empty());
    // Testing does not stop the polling.
    EXPECT_EQ(std::count(remote_.calls.begin(), remote_.calls.end(), "suspend"), 0);
    Screenshot(w, "test-all");
}

// Rows are tested side by side: six silent devices cost about one reply
// time, not six, an answering row shows its result while the silent ones are
// still being asked, and nothing may change the list meanwhile.
TEST_F(DeviceActions, TestAllAsksEveryRowAtOnceAndShowsEachResultAsItComes) {
    auto scale = sim::ScaleSimulator::StartUdp();
    ASSERT_TRUE(scale);
    std::vector<std::pair<std::string, std::string>> rows{{"A", scale->Address()}};
    for (int i = 0; i < 6; ++i) rows.push_back({"Silent " + std::to_string(i), SilentAddress()});
    // A worker of an earlier window still inside the driver on the silent
    // address holds that scale's turn: the unit of time is measured without it.
    ASSERT_TRUE(ScaleWorker::WaitThreadsEnded(std::chrono::seconds(15)));
    TMainControlSoftForm& w = Start(rows);

    // One silent probe, alone, on the window's own driver: the unit of time. The first
    // probe also loads the driver, which a slow (instrumented) build makes dear, so the
    // second one is timed.
    w.SelectRow(1);
    const QString silent = w.model->Cell(1, kColIPAddress);
    w.ActionPopup_TestLinkExecute();
    ASSERT_TRUE(WaitUntil([&] { return !w.WorkerFor(silent).Busy(); }));
    QElapsedTimer clock;
    clock.start();
    w.ActionPopup_TestLinkExecute();
    ASSERT_TRUE(WaitUntil([&] { return !w.WorkerFor(silent).Busy(); }));
    const qint64 probeMs = clock.elapsed();
    ASSERT_EQ(w.model->Cell(1, kColLink), "Error");

    QString firstWhileRunning, silentWhileRunning;
    bool addEnabled = true, deleteRan = false;
    // Gone with this test: a test that ends early leaves no timer behind.
    QObject scope;
    QTimer::singleShot(static_cast<int>(probeMs / 2), &scope, [&] {
        firstWhileRunning = w.model->Cell(0, kColLink);
        silentWhileRunning = w.model->Cell(6, kColLink);
        w.ApplicationEventsIdle();
        addEnabled =
            w.Action("Action_Delete")->isEnabled() || w.Action("ActionFile_ClearListScale")->isEnabled();
        prompter_.answers = {true};
        w.ActionPopup_DeleteExecute();  // refused while the test runs
        deleteRan = !prompter_.boxes.empty();
        Screenshot(w, "test-all-running");
    });
    clock.restart();
    w.ActionPopup_TestLinkAllExecute();
    ASSERT_TRUE(WaitUntil([&] { return !w.ListBusy(); }, 30000));
    const qint64 allMs = clock.elapsed();
    EXPECT_LT(allMs, probeMs * 5 / 2) << "one probe " << probeMs << " ms";
    EXPECT_EQ(firstWhileRunning, "OK");
    EXPECT_EQ(silentWhileRunning, "Testing...");
    EXPECT_FALSE(addEnabled);
    EXPECT_FALSE(deleteRan);
    ASSERT_EQ(w.model->rowCount(), 7);
    EXPECT_EQ(w.model->Cell(0, kColSerialNo), "123456");
    for (int row = 1; row < 7; ++row) EXPECT_EQ(w.model->Cell(row, kColLink), "Error") << row;
    EXPECT_EQ(w.StatusText(), "Connection test finished: 1 of 7 answered.");
    w.ApplicationEventsIdle();
    EXPECT_TRUE(w.Action("ActionFile_ClearListScale")->isEnabled());
}

// A driver that cannot be made fails every row: told once, not once per row.
TEST_F(DeviceActions, TestAllWithoutADriverSaysSoOnce) {
    TMainControlSoftForm& w = Start({{"A", "10.0.0.1"}, {"B", "10.0.0.2"}, {"C", "10.0.0.3"}});
    failLaterCreations_ = true;
    w.ActionPopup_TestLinkAllExecute();
    ASSERT_TRUE(WaitUntil([&] { return !w.ListBusy(); }, 30000));
    for (int row = 0; row < 3; ++row) EXPECT_EQ(w.model->Cell(row, kColLink), "Error") << row;
    ASSERT_EQ(prompter_.boxes.size(), 1u);
    EXPECT_EQ(prompter_.boxes[0].caption, "Error");
    EXPECT_EQ(prompter_.boxes[0].text,
              "Driver function call error!(driver gone)\n\nThe same for 3 rows in all.");
    EXPECT_EQ(w.StatusText(), "Connection test finished: 0 of 3 answered.");
}

TEST_F(DeviceActions, TestAllStopsAtAnEmptyFirstAddress) {
    TMainControlSoftForm& w = Start({{"Nothing", ""}, {"B", SilentAddress()}});
    w.ActionPopup_TestLinkAllExecute();
    EXPECT_EQ(w.model->Cell(1, kColLink), "");
    EXPECT_EQ(w.StatusText(), "");
}

TEST_F(DeviceActions, FirmwareUpdateSucceedsAndTheResetOfferRunsTheReset) {
    auto scale = sim::ScaleSimulator::StartUdp();
    ASSERT_TRUE(scale);
    TMainControlSoftForm& w = Start({{"A", scale->Address()}});
    w.SelectRow(0);
    files_.answer = QString::fromStdString(FirmwarePackage(true).string());
    prompter_.answers = {true, true, true};  // warning, reset offer, reset question
    remote_.calls.clear();
    w.Action("ActionPopup_UpdateFirmware")->trigger();
    // The update runs on the scale's worker: the window says so meanwhile.
    EXPECT_EQ(w.StatusText(), "Scale FW update in process...");
    ASSERT_TRUE(WaitUntil([&] { return w.StatusText() == "Data reset successful!"; }, 20000))
        << w.StatusText().toStdString();

    ASSERT_EQ(files_.asked.size(), 1u);
    EXPECT_EQ(files_.asked[0][0], "Select SW update location");
    EXPECT_EQ(files_.asked[0][1], Str(kStrFirmwareFileFilter));
    const std::vector<QString> expected = {
        "Final warning|" + Str(kStrFirmwareWarning), "Congratulations!|FW successfully updated!",
        "Warning|" + Str(kStrResetAfterFirmwareAsk), "Final warning|" + Str(kStrFullResetWarning),
        "Congratulations!|Data reset successful!",
    };
    EXPECT_EQ(Captions(), expected);
    EXPECT_EQ(w.StatusText(), "Data reset successful!");
    EXPECT_EQ(scale->Device().restarts, 1);
    EXPECT_EQ(Erases(*scale), 4);
    // No modal dialog was open while the scale was asked: the polling went on.
    EXPECT_TRUE(remote_.calls.empty());
}

TEST_F(DeviceActions, AFailedFirmwareUpdateShowsTheErrorAndStillOffersTheReset) {
    auto scale = sim::ScaleSimulator::StartUdp();
    ASSERT_TRUE(scale);
    TMainControlSoftForm& w = Start({{"A", scale->Address()}});
    w.SelectRow(0);
    files_.answer = QString::fromStdString(FirmwarePackage(false).string());
    prompter_.answers = {true, false};
    w.ActionPopup_UpdateFirmwareExecute();
    ASSERT_TRUE(WaitUntil([&] { return !w.WorkerFor(QString::fromStdString(scale->Address())).Busy(); }));
    EXPECT_TRUE(w.StatusText().startsWith("<B><FONT color=\"#FF0000\">" +
                                          QString::fromStdString(scale->Address()) + ": Update error! ("))
        << w.StatusText().toStdString();
    EXPECT_TRUE(w.StatusText().endsWith(")</FONT></B>"));
    ASSERT_EQ(prompter_.boxes.size(), 2u);
    EXPECT_EQ(prompter_.boxes[1].caption, "Warning");
    EXPECT_EQ(scale->Device().restarts, 0);
    EXPECT_EQ(Erases(*scale), 0);
}

TEST_F(DeviceActions, FirmwareUpdateEndsOnNoOrCancelWithoutTouchingTheScale) {
    auto scale = sim::ScaleSimulator::StartUdp();
    ASSERT_TRUE(scale);
    TMainControlSoftForm& w = Start({{"A", scale->Address()}});
    w.SelectRow(0);
    remote_.calls.clear();
    prompter_.answers = {false};
    w.ActionPopup_UpdateFirmwareExecute();
    prompter_.answers = {true};
    files_.answer.clear();  // the file dialog cancelled
    w.ActionPopup_UpdateFirmwareExecute();
    EXPECT_EQ(prompter_.boxes.size(), 2u);
    EXPECT_TRUE(scale->Journal().empty());
    EXPECT_TRUE(remote_.calls.empty());
}

TEST_F(DeviceActions, AFullResetOfASilentScaleReportsTheError) {
    TMainControlSoftForm& w = Start({{"Silent", SilentAddress()}});
    w.SelectRow(0);
    prompter_.answers = {true};
    remote_.calls.clear();
    w.Action("ActionPopup_FullResetScale")->trigger();
    EXPECT_EQ(w.StatusText(), "Scale data reset is in process...");
    ASSERT_TRUE(WaitUntil([&] { return !w.WorkerFor(QString::fromStdString(SilentAddress())).Busy(); }));
    EXPECT_EQ(w.StatusText(),
              "Scale data reset error! The scale did not answer: check its address, power and cable.");
    ASSERT_EQ(prompter_.boxes.size(), 1u);
    EXPECT_TRUE(prompter_.boxes[0].defaultNo);  // Enter answers No to "Final warning"
    EXPECT_TRUE(remote_.calls.empty());
}

// The firmware update and the full reset run on the row's worker; their
// progress window offers Cancel, which reaches the driver while it sends. Each
// ends with the cancel code, the window thread answers all along (its longest
// stall under 0.2 s), and the scale is left as a cancelled operation leaves
// it: a part of the image and no end packet, no restart; the reset stopped
// after the step in hand, without the close. A request is never left behind:
// the next reset on the same worker runs whole.
TEST_F(DeviceActions, AFirmwareUpdateAndAFullResetCancelledMidWay) {
    auto scale = sim::ScaleSimulator::StartUdp();
    ASSERT_TRUE(scale);
    const QString address = QString::fromStdString(scale->Address());
    TMainControlSoftForm& w = Start({{"A", scale->Address()}});
    w.SelectRow(0);
    testutil::SpinUntil([] { return false; }, 200);  // the window's first paint is not the actions'
    scale->SetReplyDelay(15);                        // long enough to be cancelled half way
    // The requests of a command with a parameter from first to last.
    auto requests = [&](int command, int first, int last) {
        int count = 0;
        for (const sim::JournalEntry& e : scale->Journal()) {
            const int parameter = e.request[1] | e.request[2] << 8;
            if (e.request[0] == command && parameter >= first && parameter <= last) ++count;
        }
        return count;
    };
    constexpr int kAny = 0xFFFF;
    auto progress = [&] { return w.findChild<TOperationProgressForm*>(); };
    // Runs the action, presses Cancel once the scale has seen enough of it, and
    // waits for its answer; the window thread's longest stall meanwhile.
    auto cancelled = [&](const char* action, const std::function<bool()>& midWay,
                         const std::string& picture) {
        bool pressed = false, answered = false;
        testutil::WindowStallMeter meter;
        const double stall =
            meter.Measure([&] { w.Action(action)->trigger(); },
                          [&] {
                              TOperationProgressForm* form = progress();
                              if (!pressed && form && midWay()) {
                                  Screenshot(*form, picture);
                                  form->butCancel->click();
                                  EXPECT_FALSE(form->butCancel->isEnabled());
                                  EXPECT_TRUE(form->labDesc->text().endsWith("Cancelling..."));
                                  pressed = true;
                              }
                              return pressed && !w.WorkerFor(address).Busy();
                          },
                          30000, &answered);
        EXPECT_TRUE(answered) << action << ": " << w.StatusText().toStdString();
        std::printf("[ figure ] %s cancelled mid-way: window stall %.0f ms\n", action, stall);
        return stall;
    };

    // The firmware: 200 blocks, of which the 168 from block 32 on are sent.
    constexpr int kSentBlocks = 200 - 32;
    files_.answer = QString::fromStdString(FirmwarePackage(true, 200 * 256).string());
    prompter_.answers = {true, false};  // the warning; no reset after it
    EXPECT_LT(cancelled(
                  "ActionPopup_UpdateFirmware", [&] { return requests(15, 32, kAny) >= 5; },
                  "operation-progress-firmware"),
              200);
    EXPECT_EQ(w.StatusText(), "<B><FONT color=\"#FF0000\">" + QString::fromStdString(scale->Address()) +
                                  ": Update error! (8 - Command execution terminated )</FONT></B>");
    const int sent = requests(15, 32, kAny);
    EXPECT_GE(sent, 5);
    EXPECT_LT(sent, kSentBlocks);
    EXPECT_EQ(requests(15, 1, 1), 0);  // no end packet
    EXPECT_EQ(scale->Device().restarts, 0);
    ASSERT_EQ(prompter_.boxes.size(), 2u);  // no success box; the reset still offered
    EXPECT_EQ(prompter_.boxes[1].caption, "Warning");
    EXPECT_TRUE(centretest::WaitUntil([&] { return progress() == nullptr; }));

    // The full reset: cancelled after its first erase.
    scale->ClearJournal();
    prompter_.boxes.clear();
    prompter_.answers = {true};
    EXPECT_LT(
        cancelled(
            "ActionPopup_FullResetScale", [&] { return Erases(*scale) >= 1; }, "operation-progress-reset"),
        200);
    EXPECT_EQ(w.StatusText(),
              "Scale data reset error! Cancelled: what was reset before the cancel stays reset.");
    EXPECT_GE(Erases(*scale), 1);
    EXPECT_LT(Erases(*scale), 4);
    EXPECT_EQ(requests(14, 20, 20), 0);     // the settings block not cleared
    EXPECT_EQ(requests(20, 0, kAny), 0);    // nor the logo
    EXPECT_EQ(requests(14, 2, 2), 0);       // and no close
    EXPECT_EQ(prompter_.boxes.size(), 1u);  // no success box
    Screenshot(w, "main-window-reset-cancelled");
    EXPECT_TRUE(centretest::WaitUntil([&] { return progress() == nullptr; }));

    // Nothing of the cancel is left on the worker's driver object.
    scale->ClearJournal();
    prompter_.boxes.clear();
    prompter_.answers = {true};
    w.Action("ActionPopup_FullResetScale")->trigger();
    ASSERT_TRUE(WaitUntil([&] { return !w.WorkerFor(address).Busy(); }, 20000));
    EXPECT_EQ(w.StatusText(), "Data reset successful!");
    EXPECT_EQ(Erases(*scale), 4);
}

// A driver that cannot be made (or raises) on the worker reaches the action's
// error box and its own status text, and the firmware update still offers the reset.
TEST_F(DeviceActions, ADriverErrorInAnActionIsShownInItsErrorBox) {
    TMainControlSoftForm& w = Start({{"Silent", SilentAddress()}});
    w.SelectRow(0);
    failLaterCreations_ = true;  // the worker's driver object cannot be made
    const QString address = QString::fromStdString(SilentAddress());
    prompter_.answers = {true};
    w.ActionPopup_FullResetScaleExecute();
    ASSERT_TRUE(WaitUntil([&] { return !w.WorkerFor(address).Busy(); }));
    ASSERT_EQ(prompter_.boxes.size(), 2u);
    EXPECT_EQ(prompter_.boxes[1].caption, "Error");
    EXPECT_EQ(prompter_.boxes[1].text, "Driver function call error!(driver gone)");
    EXPECT_EQ(w.StatusText(), "Scale data reset error!");

    files_.answer = QString::fromStdString(FirmwarePackage(true).string());
    prompter_.boxes.clear();
    prompter_.answers = {true, false};
    w.ActionPopup_UpdateFirmwareExecute();
    ASSERT_TRUE(WaitUntil([&] { return !w.WorkerFor(address).Busy(); }));
    EXPECT_EQ(w.StatusText(), "Scale FW update error!");
    ASSERT_EQ(prompter_.boxes.size(), 3u);
    EXPECT_EQ(prompter_.boxes[1].caption, "Error");
    EXPECT_EQ(prompter_.boxes[2].caption, "Warning");
}

// The editor opens through the attached windows with the row's address and
// files, between a suspend and a resume of the polling, once at a time; a
// failure of its construction reaches the error box and still resumes.
TEST_F(DeviceActions, OpenRunsTheEditorOfTheRowAndGuardsAgainstASecondOpen) {
    struct Editors final : ScaleEditors {
        void OpenScaleEditor(QWidget*, const ScaleEditorFiles& f, MProgrammSettings&, const Seams&) override {
            opened.push_back(f.address + "|" + f.goodsFile + "|" + f.settingsFile + "|" + f.hotKeysFile);
            EXPECT_EQ(remote->calls, std::vector<std::string>{"suspend"});
            if (fail) throw std::invalid_argument("no such scale");
        }
        std::vector<QString> opened;
        bool fail = false;
        centretest::RecordingRemote* remote = nullptr;
    } editors;
    editors.remote = &remote_;
    TMainControlSoftForm& w = Start({{"A", "10.0.0.1"}});
    w.AttachEditors(editors);
    w.model->SetCell(0, kColBaseFile, "/s/a.db");
    w.model->SetCell(0, kColSettingsFile, "/s/a.ini");
    w.model->SetCell(0, kColHotKeysFile, "/s/a.key");
    w.SelectRow(0);
    remote_.calls.clear();
    w.ListScaleButtonClick(kColName, 0);
    EXPECT_EQ(editors.opened, std::vector<QString>{"10.0.0.1|/s/a.db|/s/a.ini|/s/a.key"});
    EXPECT_TRUE(prompter_.boxes.empty());
    EXPECT_FALSE(w.EditorOpen);
    EXPECT_EQ(remote_.calls, (std::vector<std::string>{"suspend", "resume"}));
    w.EditorOpen = true;
    w.ActionPopup_OpenExecute();
    EXPECT_EQ(editors.opened.size(), 1u);
    w.EditorOpen = false;
    editors.fail = true;
    remote_.calls.clear();
    w.ListScaleButtonClick(kColName, 0);
    ASSERT_EQ(prompter_.boxes.size(), 1u);
    EXPECT_EQ(prompter_.boxes[0].text, "no such scale");
    EXPECT_EQ(remote_.calls, (std::vector<std::string>{"suspend", "resume"}));
    EXPECT_FALSE(w.EditorOpen);
}

TEST_F(DeviceActions, TheLabelEditorStartsFromItsFolderOrItsAbsenceIsReported) {
    TMainControlSoftForm& w = Start({{"A", "10.0.0.1"}});
    settings_.LabelDesignerPath = (dir_ / "labels; rm -rf x").string();
    settings_.LabelDesignerFileName = "lab.exe";
    w.ActionFile_RunLabelDesignerExecute();
    ASSERT_EQ(prompter_.boxes.size(), 1u);
    EXPECT_EQ(prompter_.boxes[0].text, "Label editor is not found!\n\nPlease, check the settings.");
    EXPECT_TRUE(launcher_.calls.empty());

    fs::create_directories(settings_.LabelDesignerPath);
    std::ofstream(fs::path(settings_.LabelDesignerPath) / "lab.exe") << "x";
    w.ActionFile_RunLabelDesignerExecute();
    ASSERT_EQ(launcher_.calls.size(), 1u);
    const QString folder = QString::fromStdString(settings_.LabelDesignerPath);
    EXPECT_EQ(launcher_.calls[0], (QStringList{"start", folder + "/lab.exe", folder}));
    EXPECT_EQ(w.StatusText(), "Label editor is on...");
}

// ---- Information panel --------------------------------------------------------

TEST(InfoPanel, DisplayTypeTexts) {
    centretest::App();
    const std::pair<int, const char*> cases[] = {{0, "big"},
                                                 {1, "small"},
                                                 {2, "internal"},
                                                 {3, "english"},
                                                 {7, "unknown type (7)"},
                                                 {-1, "unknown type (-1)"}};
    for (const auto& [type, text] : cases) EXPECT_EQ(DisplayTypeText(type), text) << type;
}

TEST_F(DeviceActions, TheInformationPanelShowsTheScaleAndHidesOnAClick) {
    auto scale = sim::ScaleSimulator::StartUdp();
    ASSERT_TRUE(scale);
    TMainControlSoftForm& w = Start({{"A", scale->Address()}, {"Silent", SilentAddress()}});
    w.resize(900, 500);
    w.SelectRow(0, kColIPAddress);
    w.ActionPopup_GetInfoExecute(QPoint(200, 120));
    // Asked on the scale's worker: the panel shows once the answer is in.
    EXPECT_FALSE(w.panelDisplayInfo_Ver->isVisible());
    ASSERT_TRUE(WaitUntil([&] { return !w.WorkerFor(scale->Address().c_str()).Busy(); }));
    TDeviceInfoPanel& panel = *w.panelDisplayInfo_Ver;
    ASSERT_TRUE(panel.isVisible());
    EXPECT_FALSE(w.panelDisplayTVRInfo_Ver->isVisible());
    EXPECT_EQ(panel.pos(), QPoint(170, 90));
    EXPECT_EQ(panel.Caption(), "Scale info<" + QString::fromStdString(scale->Address()) + ">");
    EXPECT_FALSE(panel.LinkErrorShown());
    EXPECT_EQ(panel.Field("strInfo_ScaleModel")->text().trimmed(), "ZS-15");
    EXPECT_EQ(panel.Field("strInfo_SerialNumber")->text(), "00123456");
    EXPECT_EQ(panel.Field("strInfo_ScaleVersionDate")->text(), "17.05.2020");
    EXPECT_EQ(panel.Field("strInfo_ExtTexts")->text(), "2999");  // the member counts from 0
    EXPECT_TRUE(panel.Field("strInfo_MaxMessages")->text().endsWith("/1000"))
        << panel.Field("strInfo_MaxMessages")->text().toStdString();
    EXPECT_FALSE(panel.Field("strInfo_ScaleVersion")->text().isEmpty());
    EXPECT_FALSE(panel.Field("strInfo_DisplayType")->text().isEmpty());
    EXPECT_TRUE(prompter_.boxes.empty());
    Screenshot(w, "info-panel-scale");

    // A click on a label inside the panel hides it.
    QTest::mouseClick(panel.LabelOf("strInfo_ScaleModel"), Qt::LeftButton);
    EXPECT_FALSE(panel.isVisible());

    // A silent scale: only the error label, the caption with its address.
    w.SelectRow(1, kColName);
    w.ActionPopup_GetInfoExecute(QPoint(100, 100));
    ASSERT_TRUE(WaitUntil([&] { return !w.WorkerFor(SilentAddress().c_str()).Busy(); }));
    EXPECT_TRUE(panel.isVisible());
    EXPECT_TRUE(panel.LinkErrorShown());
    EXPECT_TRUE(panel.Field("strInfo_ScaleModel")->isHidden());
    EXPECT_EQ(panel.Caption(), "Scale info<127.0.0.254>");
    Screenshot(w, "info-panel-silent");

    // The number column queries nothing.
    panel.hide();
    w.SelectRow(0, kColNumber);
    w.ActionPopup_GetInfoExecute(QPoint(100, 100));
    EXPECT_FALSE(panel.isVisible());
}

TEST_F(DeviceActions, ATerminalQueryWithTheScaleDriverShowsTheErrorBoxAndThePanel) {
    TMainControlSoftForm& w = Start({{"T", "10.0.0.1"}});
    w.model->SetCell(0, kColType, "x");  // not a number: rewritten to 0, queried as a scale
    w.SelectRow(0);
    w.model->SetCell(0, kColIPAddress, QString::fromStdString(SilentAddress()));
    w.ActionPopup_GetInfoExecute(QPoint(50, 50));
    EXPECT_EQ(w.model->Cell(0, kColType), "0");
    ASSERT_TRUE(WaitUntil([&] { return !w.WorkerFor(SilentAddress().c_str()).Busy(); }));
    EXPECT_TRUE(w.panelDisplayInfo_Ver->isVisible());

    w.panelDisplayInfo_Ver->hide();
    w.model->SetCell(0, kColType, "1");
    w.ActionPopup_GetInfoExecute(QPoint(50, 50));
    ASSERT_TRUE(WaitUntil([&] { return !w.WorkerFor(SilentAddress().c_str()).Busy(); }));
    ASSERT_EQ(prompter_.boxes.size(), 1u);
    EXPECT_TRUE(prompter_.boxes[0].text.startsWith("Driver function call error!("));
    EXPECT_TRUE(w.panelDisplayTVRInfo_Ver->isVisible());
    EXPECT_EQ(w.panelDisplayTVRInfo_Ver->Caption(), "Terminal info <127.0.0.254>");
    EXPECT_FALSE(w.panelDisplayInfo_Ver->isVisible());
}

// A terminal's flash sizes are 64-bit figures: 4 GiB and more come as doubles.
TEST_F(DeviceActions, TheTerminalPanelShowsFlashSizesOfFourGibAndMore) {
    TMainControlSoftForm& w = Start({{"T", "10.0.0.1"}});
    w.model->SetCell(0, kColType, "1");
    w.SelectRow(0);
    struct Case {
        com::Variant total, free;
        QString totalKb, freeKb;
    } cases[] = {
        {com::Variant(int32_t{8388608}), com::Variant(int32_t{1048576}), "8192", "1024"},
        {com::Variant(4294967296.0), com::Variant(4294966272.0), "4194304", "4194303"},
        {com::Variant(68719476736.0), com::Variant(5368709120.0), "67108864", "5242880"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.totalKb.toStdString());
        auto value = [](com::Variant v) { return [v](const std::vector<com::Variant>&) { return v; }; };
        const auto Nothing = value(com::Variant());
        // Each case asks through a worker of its own, whose driver is the case's stand-in.
        const QString address = "10.0.1." + c.totalKb.right(2);
        w.model->SetCell(0, kColIPAddress, address);
        const com::OleObject standIn =
            centretest::MakeStandIn({{"Driver_EnableShowProgress", Nothing},
                                     {"IPAddress", Nothing},
                                     {"IPMode", Nothing},
                                     {"IPPort", Nothing},
                                     {"TestLink", Nothing},
                                     {"LastError", value(com::Variant(int32_t{0}))},
                                     {"TVRInfo_TotalFlash", value(c.total)},
                                     {"TVRInfo_FreeFlash", value(c.free)}});
        workerStandIn_ = [standIn] { return standIn; };
        w.ActionPopup_GetInfoExecute(QPoint(50, 50));
        ASSERT_TRUE(WaitUntil([&] { return !w.WorkerFor(address).Busy(); }));
        EXPECT_EQ(Captions(), std::vector<QString>{});
        EXPECT_EQ(w.panelDisplayTVRInfo_Ver->Field("strInfo_TVRTotalFlash")->text(), c.totalKb);
        EXPECT_EQ(w.panelDisplayTVRInfo_Ver->Field("strInfo_TVRFreeFlash")->text(), c.freeKb);
    }
    Screenshot(*w.panelDisplayTVRInfo_Ver, "terminal-info-panel-large-flash");
}

TEST_F(DeviceActions, TheServiceListIsLeftAloneWithoutServiceMode) {
    TMainControlSoftForm& w = Start({{"A", "10.0.0.1"}});
    ASSERT_NE(w.MemoIPList, nullptr);
    w.MemoIPList->setPlainText("kept");
    w.Action("ActionSystemInfo_Refresh")->trigger();
    EXPECT_EQ(w.MemoIPList->toPlainText(), "kept");
    EXPECT_TRUE(prompter_.boxes.empty());
}

// ---- Program settings dialog --------------------------------------------------

class SettingsDialog : public DeviceActions {
  protected:
    registry::TRegistry Key() {
        registry::TRegistry reg;
        EXPECT_TRUE(reg.OpenKey(kDriverSettingsKey, true));
        return reg;
    }
};

TEST_F(SettingsDialog, ReadsTheHiveAndWritesFiveValuesInOrderOnOk) {
    {
        registry::TRegistry reg;
        reg.OpenKey(kDriverSettingsKey, true);
        reg.DeleteKey("\\Software\\ZEMTA\\ZemtaDriver\\Settings");
    }
    SetSetting("EnableShowProgress", 1);
    SetSetting("ReWriteLog", 1);
    SetSetting("LogMaxEvent", 4);
    settings_.EnableShowProgress = false;
    settings_.LabelDesignerPath = "/opt/labels";
    settings_.LabelDesignerFileName = "lab.exe";
    TProgrammSettingsForm dialog(nullptr, settings_, seams_);
    EXPECT_EQ(dialog.Pages->currentIndex(), 0);
    EXPECT_TRUE(dialog.chkEnableShowProgress->isChecked());  // the hive decides
    EXPECT_TRUE(dialog.chkReWriteLog->isChecked());
    EXPECT_FALSE(dialog.chkEnableLogFile->isChecked());
    EXPECT_EQ(dialog.comboLogMaxEvent->currentIndex(), 4);
    EXPECT_EQ(dialog.strLabelDesignerPath->text(), "/opt/labels");
    EXPECT_FALSE(dialog.strLabelDesignerFileName->isEnabled());
    dialog.Pages->setCurrentIndex(2);
    dialog.show();
    // Every tab's caption shows whole, without scroll arrows.
    QTabBar* tabs = dialog.Pages->tabBar();
    for (int i = 0; i < tabs->count(); ++i) {
        EXPECT_LE(tabs->tabRect(i).right(), tabs->width()) << tabs->tabText(i).toStdString();
        EXPECT_GE(tabs->tabRect(i).width(), tabs->fontMetrics().horizontalAdvance(tabs->tabText(i)))
            << tabs->tabText(i).toStdString();
    }
    Screenshot(dialog, "settings-dialog");

    dialog.chkEnableDebug->setChecked(true);
    dialog.chkEnableLongText->setChecked(true);
    dialog.chkSaveGridSettings->setChecked(true);
    dialog.strLabelDesignerPath->setText("/srv/labels");
    dialog.butOKClick();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    registry::TRegistry reg = Key();
    EXPECT_EQ(reg.GetValueNames(),
              (std::vector<std::string>{"EnableShowProgress", "ReWriteLog", "LogMaxEvent", "EnableDebug",
                                        "EnableLogFile", "EnableLongText"}));
    const std::pair<const char*, int> values[] = {{"EnableDebug", 1},    {"EnableLogFile", 0},
                                                  {"ReWriteLog", 1},     {"LogMaxEvent", 4},
                                                  {"EnableLongText", 1}, {"EnableShowProgress", 1}};
    for (const auto& [name, value] : values) EXPECT_EQ(reg.ReadInteger(name), value) << name;  // all dwords
    EXPECT_TRUE(settings_.EnableShowProgress);
    EXPECT_TRUE(settings_.SaveGridSettings);
    EXPECT_EQ(settings_.LabelDesignerPath, "/srv/labels");
}

TEST_F(SettingsDialog, OnAFreshKeyOkWritesTheFiveValuesInItsOrder) {
    {
        registry::TRegistry reg;
        reg.DeleteKey("\\Software\\ZEMTA\\ZemtaDriver\\Settings");
    }
    TProgrammSettingsForm dialog(nullptr, settings_, seams_);
    EXPECT_EQ(dialog.comboLogMaxEvent->currentIndex(), -1);
    dialog.butOKClick();
    registry::TRegistry reg = Key();
    EXPECT_EQ(reg.GetValueNames(), (std::vector<std::string>{"EnableDebug", "EnableLogFile", "ReWriteLog",
                                                             "LogMaxEvent", "EnableLongText"}));
    EXPECT_EQ(reg.ReadInteger("LogMaxEvent"), -1);
}

TEST_F(SettingsDialog, ALevelOutsideTheListAndCancelWriteNothingBack) {
    SetSetting("LogMaxEvent", 9);
    SetSetting("EnableLogFile", 1);
    settings_.SaveGridSettings = false;
    {
        TProgrammSettingsForm dialog(nullptr, settings_, seams_);
        EXPECT_EQ(dialog.comboLogMaxEvent->currentIndex(), -1);
        dialog.chkSaveGridSettings->setChecked(true);
        dialog.chkEnableLogFile->setChecked(false);
        dialog.reject();
    }
    registry::TRegistry reg = Key();
    EXPECT_EQ(reg.ReadInteger("LogMaxEvent"), 9);
    EXPECT_EQ(reg.ReadInteger("EnableLogFile"), 1);
    EXPECT_FALSE(reg.ValueExists("EnableDebug"));
    EXPECT_FALSE(settings_.SaveGridSettings);

    TProgrammSettingsForm again(nullptr, settings_, seams_);
    again.butOKClick();
    EXPECT_EQ(Key().ReadInteger("LogMaxEvent"), -1);
}

TEST_F(SettingsDialog, AValueOfAnotherTypeStopsTheDialog) {
    SetSettingText("EnableDebug", "yes");
    EXPECT_THROW(TProgrammSettingsForm(nullptr, settings_, seams_), registry::RegistryError);
}

TEST_F(SettingsDialog, TheActionHandsTheProgressSettingToTheDriverWhateverTheResult) {
    settings_.EnableShowProgress = false;
    seams_.runModal = [](QDialog& d) {
        auto& dialog = dynamic_cast<TProgrammSettingsForm&>(d);
        dialog.chkEnableShowProgress->setChecked(true);
        dialog.butOKClick();
        return dialog.result();
    };
    Start({{"A", "10.0.0.1"}});
    remote_.calls.clear();
    window_->Action("ActionFile_Settings_ControlProgramm")->trigger();
    EXPECT_TRUE(settings_.EnableShowProgress);
    EXPECT_TRUE(window_->ScaleDriver.Get("EnableShowProgress").ToBool());
    EXPECT_EQ(remote_.calls, (std::vector<std::string>{"suspend", "resume"}));
    EXPECT_TRUE(prompter_.boxes.empty());
}

// ---- Scale search ---------------------------------------------------------------

TEST(SearchStep, AddressesRunOneTo254AndCarry) {
    auto step = [](const char* from) {
        uint32_t a = IPStrToInt(from);
        bool more = NextSearchAddress(a);
        return std::make_pair(
            more, QString("%1.%2.%3.%4").arg(a >> 24).arg((a >> 16) & 255).arg((a >> 8) & 255).arg(a & 255));
    };
    EXPECT_EQ(step("10.0.0.1"), std::make_pair(true, QString("10.0.0.2")));
    EXPECT_EQ(step("10.0.254.254").second, "10.1.0.1");
    EXPECT_EQ(step("127.254.254.254").second, "128.0.0.1");
    EXPECT_EQ(step("10.0.0.253").second, "10.0.0.254");
    EXPECT_FALSE(step("254.254.254.254").first);
}

class ScaleSearch : public DeviceActions {
  protected:
    // Two simulated scales two addresses apart in one /24, and the four-address
    // range around them.
    void StartTwoScales() {
        for (int attempt = 0; attempt < 50; ++attempt) {
            a_ = sim::ScaleSimulator::StartUdp();
            ASSERT_TRUE(a_);
            uint32_t ip = IPStrToInt(a_->Address());
            if ((ip & 255) < 3 || (ip & 255) > 250) continue;
            auto text = [](uint32_t v) {
                return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 255) + "." +
                       std::to_string((v >> 8) & 255) + "." + std::to_string(v & 255);
            };
            b_ = sim::ScaleSimulator::StartUdp(text(ip + 2));
            if (!b_) continue;
            from_ = text(ip - 1);
            to_ = text(ip + 2);
            return;
        }
        FAIL() << "no free pair of loopback addresses";
    }
    void WriteRange(TScaleSearchForm& dialog, bool cycle = false) {
        dialog.strIPFrom->setText(QString::fromStdString(from_));
        dialog.strIPTo->setText(QString::fromStdString(to_));
        dialog.chkCicleSearch->setChecked(cycle);
    }
    std::unique_ptr<sim::ScaleSimulator> a_, b_;
    std::string from_, to_;
};

TEST_F(ScaleSearch, FindsBothScalesAndAddsOnlyTheOneNotListed) {
    StartTwoScales();
    std::vector<QString> tested;
    seams_.runModal = [&](QDialog& d) {
        auto& dialog = dynamic_cast<TScaleSearchForm&>(d);
        EXPECT_FALSE(dialog.SingleChoice);
        WriteRange(dialog);
        dialog.onAddressTested = [&](const QString& ip) { tested.push_back(ip); };
        dialog.UpdateButtons();
        EXPECT_TRUE(dialog.butRunSearch->isEnabled());
        dialog.butRunSearch->click();
        EXPECT_EQ(dialog.gridResult->rowCount(), 2);
        EXPECT_EQ(dialog.strCurrent->text(), "Search finished. Scale found: 2");
        // A long status shows its start, not its end.
        EXPECT_EQ(dialog.strCurrent->cursorPosition(), 0);
        EXPECT_EQ(dialog.strCurrent->toolTip(), dialog.strCurrent->text());
        for (int r = 0; r < dialog.gridResult->rowCount(); ++r)
            dialog.gridResult->item(r, 1)->setCheckState(Qt::Checked);
        EXPECT_EQ(dialog.gridResult->item(0, 2)->text().toStdString(), a_->Address());
        // The address column shows the longest address whole.
        EXPECT_GE(dialog.gridResult->columnWidth(2),
                  dialog.gridResult->fontMetrics().horizontalAdvance("255.255.255.255") + 8);
        EXPECT_EQ(dialog.gridResult->item(1, 0)->text(), "2");
        EXPECT_EQ(dialog.gridResult->item(1, 4)->text(), "00123456");
        Screenshot(dialog, "scale-search");
        dialog.butOK->click();
        return dialog.result();
    };
    Start({{"Known", a_->Address()}});
    const size_t before = window_->model->Rows().size();
    remote_.calls.clear();
    window_->Action("Action_Search")->trigger();
    EXPECT_EQ(tested.size(), 4u);
    ASSERT_EQ(window_->model->Rows().size(), before + 1);
    const int row = static_cast<int>(before);
    EXPECT_EQ(window_->model->Cell(row, kColIPAddress).toStdString(), b_->Address());
    EXPECT_EQ(window_->model->Cell(row, kColName), QString::fromUtf8("Весы №2"));
    EXPECT_EQ(window_->model->Cell(row, kColNumber), "2");
    EXPECT_EQ(remote_.calls, (std::vector<std::string>{"suspend", "start:2", "resume"}));
    // The range is remembered.
    const std::string config = testutil::ReadFile(dir_ / "Kalmetor.xml");
    EXPECT_NE(config.find("<IPFrom>" + from_ + "</IPFrom>"), std::string::npos) << config;
    EXPECT_NE(config.find("<CicleSearch>false</CicleSearch>"), std::string::npos);
}

// A scale that another window of this program is busy with is asked when that
// ends: the search waits for its turn and finds it then, while the rest of the
// range is probed meanwhile; stopping the search ends the wait untouched.
TEST_F(ScaleSearch, AScaleBusyInAnotherWindowIsAskedWhenItsTurnComes) {
    StartTwoScales();
    const QString busy = QString::fromStdString(a_->Address());
    struct Case {
        const char* what;
        bool stop;  // the stop button is pressed while the probe waits
    } cases[] = {{"waits", false}, {"stopped while waiting", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<ScaleQueue::Turn> held(ScaleQueue::Take(busy, "Send goods database"));
        QElapsedTimer clock;
        clock.start();
        qint64 released = -1, busyAskedAt = -1, otherFoundAt = -1;
        int waitingSeen = 0;
        const size_t journal = a_->Journal().size();
        seams_.runModal = [&](QDialog& d) {
            auto& dialog = dynamic_cast<TScaleSearchForm&>(d);
            WriteRange(dialog);
            dialog.onAddressTested = [&](const QString& ip) {
                if (ip == busy) busyAskedAt = clock.elapsed();
                if (ip.toStdString() == b_->Address()) otherFoundAt = clock.elapsed();
            };
            // The other scale answers first; then the busy one's turn comes (or the
            // search is stopped while it waits). Its probe may start its wait a moment
            // after the other scale is found (each probe first makes a driver object).
            QTimer::singleShot(0, &dialog, [&] {
                WaitUntil([&] { return otherFoundAt >= 0 && ScaleQueue::Waiting(busy) > 0; }, 10000);
                waitingSeen = ScaleQueue::Waiting(busy);
                EXPECT_EQ(a_->Journal().size(), journal);  // not asked while busy
                if (c.stop) {
                    dialog.butRunSearch->click();
                    WaitUntil([&] { return busyAskedAt >= 0; }, 10000);
                }
                released = clock.elapsed();
                held.reset();
            });
            dialog.butRunSearch->click();
            EXPECT_EQ(dialog.gridResult->rowCount(), c.stop ? 1 : 2);
            dialog.butCancel->click();
            return dialog.result();
        };
        Start({});
        window_->Action("Action_Search")->trigger();
        EXPECT_EQ(waitingSeen, 1);
        ASSERT_GE(released, 0);
        ASSERT_GE(busyAskedAt, 0);
        if (c.stop) {
            // Given up before its turn: the scale was never asked.
            EXPECT_LE(busyAskedAt, released);
            EXPECT_EQ(a_->Journal().size(), journal);
        } else {
            EXPECT_GE(busyAskedAt, released);
            EXPECT_GT(a_->Journal().size(), journal);
        }
        EXPECT_EQ(ScaleQueue::Waiting(busy), 0);
        EXPECT_EQ(ScaleQueue::BusyWith(busy), "");
        window_->FormDestroy();
        window_.reset();
    }
}

// Found scales are numbered after the highest number in the list, a listed
// address is compared whole, and a found scale left out is named.
TEST_F(ScaleSearch, FoundScalesContinueTheNumbersAndOnlyAWholeListedAddressKeepsOneOut) {
    StartTwoScales();
    seams_.runModal = [&](QDialog& d) {
        auto& dialog = dynamic_cast<TScaleSearchForm&>(d);
        WriteRange(dialog);
        dialog.butRunSearch->click();
        for (int r = 0; r < dialog.gridResult->rowCount(); ++r)
            dialog.gridResult->item(r, 1)->setCheckState(Qt::Checked);
        dialog.butOK->click();
        return dialog.result();
    };
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> listed;
        std::vector<QString> numbers;  // of the rows after the search
        bool bAdded;
    } cases[] = {
        {"empty list", {}, {"1", "2"}, true},
        // The listed address begins with the found one (127.0.14.23 and 127.0.14.2).
        {"longer address listed", {{"Longer", a_->Address() + "3"}}, {"1", "2", "3"}, true},
        {"same address listed", {{"Known", " " + b_->Address()}}, {"1", "2"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start(c.listed);
        window_->FormActivate();  // an empty list is offered to be filled, once
        prompter_.boxes.clear();
        window_->Action("Action_Search")->trigger();
        std::vector<QString> numbers;
        for (int r = 0; r < window_->model->rowCount(); ++r) {
            numbers.push_back(window_->model->Cell(r, kColNumber));
            if (r >= static_cast<int>(c.listed.size())) {
                EXPECT_EQ(window_->model->Cell(r, kColName), QString::fromUtf8("Весы №") + numbers.back());
            }
        }
        EXPECT_EQ(numbers, c.numbers);
        const int first = static_cast<int>(c.listed.size());
        EXPECT_EQ(window_->model->Cell(first, kColIPAddress).toStdString(), a_->Address());
        if (c.bAdded) {
            EXPECT_EQ(window_->model->Cell(first + 1, kColIPAddress).toStdString(), b_->Address());
            EXPECT_EQ(Captions(), std::vector<QString>{});
        } else {
            ASSERT_EQ(prompter_.boxes.size(), 1u);
            EXPECT_TRUE(prompter_.boxes[0].text.contains(QString::fromStdString(b_->Address())));
            EXPECT_TRUE(prompter_.boxes[0].text.contains("already in the equipment list"));
        }
        window_->FormDestroy();
        window_.reset();
    }
}

// The range's four addresses (two of them silent) are probed side by side:
// the search takes about one reply time, and the window answers meanwhile.
TEST_F(ScaleSearch, ARangeWithTwoSilentAddressesTakesAboutOneProbeTime) {
    StartTwoScales();
    Start({{"Silent", SilentAddress()}});
    window_->SelectRow(0);
    QElapsedTimer clock;
    clock.start();
    window_->ActionPopup_TestLinkExecute();
    ASSERT_TRUE(WaitUntil([&] { return !window_->WorkerFor(SilentAddress().c_str()).Busy(); }));
    const qint64 probeMs = clock.elapsed();
    ASSERT_EQ(window_->model->Cell(0, kColLink), "Error");

    TScaleSearchForm dialog(window_.get(), false, window_->ScaleDriver, settings_);
    dialog.show();
    WriteRange(dialog);
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);
    clock.restart();
    dialog.butRunSearchClick();
    const qint64 searchMs = clock.elapsed();
    EXPECT_LT(searchMs, probeMs * 8 / 5) << "one probe " << probeMs << " ms";
    EXPECT_GT(ticks, 0);  // the window's events ran during the search
    ASSERT_EQ(dialog.gridResult->rowCount(), 2);
    EXPECT_EQ(dialog.gridResult->item(0, 2)->text().toStdString(), a_->Address());
    EXPECT_EQ(dialog.gridResult->item(1, 2)->text().toStdString(), b_->Address());
    EXPECT_EQ(dialog.gridResult->item(1, 3)->text().isEmpty(), false);
    Screenshot(dialog, "scale-search-parallel");
}

// A silent address holds its probe for the driver's whole reply time, so a
// /24 takes as many reply times as it has waves of probes: the user's figure
// (a /24 in under 15 s at about 4.1 s a reply) needs at most three.
TEST(ParallelProbeWidth, AWhole24IsAskedInAtMostThreeWaves) {
    constexpr uint64_t kAddresses = 254;
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0, most = 0;
    bool released = false;
    uint64_t given = 0;
    ParallelProbe::Next next = [&](ProbeJob& job) {
        if (given == kAddresses) return false;
        job.index = given++;
        job.address = "10.0.0." + QString::number(job.index + 1);
        return true;
    };
    ParallelProbe::Work work = [&](const com::OleObject&, ProbeResult& result) {
        std::unique_lock lock(mutex);
        most = std::max(most, ++running);
        changed.notify_all();
        // Every probe of the wave stays silent until the test has counted them.
        changed.wait(lock, [&] { return released; });
        --running;
        result.answered = result.job.index % 100 == 0;
    };
    std::vector<uint64_t> indexes;
    {
        ParallelProbe probe(
            next, [] { return com::OleObject(); }, work, [&] { changed.notify_all(); });
        {
            std::unique_lock lock(mutex);
            changed.wait_for(lock, std::chrono::seconds(10), [&] { return running >= kProbeWidth; });
            // No probe beyond the width starts while the wave is held.
            changed.wait_for(lock, std::chrono::milliseconds(50), [&] { return running > kProbeWidth; });
            EXPECT_EQ(running, kProbeWidth);
            released = true;
            changed.notify_all();
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!probe.Done() && std::chrono::steady_clock::now() < deadline) {
            for (ProbeResult& result : probe.Take()) indexes.push_back(result.job.index);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        for (ProbeResult& result : probe.Take()) indexes.push_back(result.job.index);
        EXPECT_TRUE(probe.Done());
    }
    EXPECT_EQ(most, kProbeWidth);
    EXPECT_LE((kAddresses + most - 1) / most, 3u) << most << " probes at once";
    std::sort(indexes.begin(), indexes.end());
    ASSERT_EQ(indexes.size(), kAddresses);
    for (uint64_t i = 0; i < kAddresses; ++i) EXPECT_EQ(indexes[i], i);
}

TEST_F(ScaleSearch, CancelAddsNothingAndStillResumesThePolling) {
    seams_.runModal = [](QDialog& d) {
        auto& dialog = dynamic_cast<TScaleSearchForm&>(d);
        dialog.chkCicleSearch->setChecked(true);
        dialog.butCancel->click();
        return dialog.result();
    };
    Start({{"Known", "10.0.0.12"}});
    remote_.calls.clear();
    window_->Action_SearchExecute();
    EXPECT_EQ(window_->model->rowCount(), 1);
    EXPECT_EQ(remote_.calls, (std::vector<std::string>{"suspend", "resume"}));
    // The switch is saved on Cancel too.
    EXPECT_NE(testutil::ReadFile(dir_ / "Kalmetor.xml").find("<CicleSearch>true</CicleSearch>"),
              std::string::npos);
}

TEST_F(ScaleSearch, EscAndTheStopButtonEndACycleSearchAndClosingStopsFirst) {
    StartTwoScales();
    Start({});
    struct Case {
        const char* how;
    } cases[] = {{"esc"}, {"button"}, {"close"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        TScaleSearchForm dialog(window_.get(), true, window_->ScaleDriver, settings_);
        dialog.show();
        WriteRange(dialog, true);
        int tested = 0;
        dialog.onAddressTested = [&](const QString&) {
            if (++tested != 6) return;  // the second pass has begun
            EXPECT_FALSE(dialog.butOK->isEnabled());
            EXPECT_FALSE(dialog.butCancel->isEnabled());
            EXPECT_EQ(dialog.butRunSearch->text(), "Terminate search");
            if (std::string(c.how) == "esc")
                QTest::keyClick(&dialog, Qt::Key_Escape);
            else if (std::string(c.how) == "button")
                dialog.butRunSearch->click();
            else
                dialog.close();
        };
        dialog.butRunSearchClick();
        // The second pass probes its four addresses side by side: what was
        // under way when the stop came finishes, nothing after it starts.
        EXPECT_GE(tested, 6);
        EXPECT_LE(tested, 8);
        EXPECT_FALSE(dialog.Searching);
        EXPECT_EQ(dialog.butRunSearch->text(), "Start search...");
        // Found in both passes: one row per scale per pass.
        EXPECT_GE(dialog.gridResult->rowCount(), 3);
        EXPECT_LE(dialog.gridResult->rowCount(), 4);
        if (std::string(c.how) == "close") {
            EXPECT_EQ(dialog.result(), QDialog::Rejected);
            EXPECT_FALSE(dialog.isVisible());
        } else {
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_TRUE(dialog.butOK->isEnabled());
            // Single choice: ticking a second row unticks the first.
            dialog.gridResult->item(0, 1)->setCheckState(Qt::Checked);
            dialog.gridResult->item(1, 1)->setCheckState(Qt::Checked);
            dialog.butOKClick();
            EXPECT_EQ(dialog.SelectedAddresses.size(), 1);
            EXPECT_EQ(dialog.SelectedAddresses[0].toStdString(), b_->Address());
        }
    }
    // The cycle switch is remembered, whatever way the dialog closed.
    EXPECT_NE(testutil::ReadFile(dir_ / "Kalmetor.xml").find("<CicleSearch>true</CicleSearch>"),
              std::string::npos);
}

TEST_F(ScaleSearch, TheStartButtonNeedsAValidRisingRange) {
    Start({});
    TScaleSearchForm dialog(window_.get(), false, window_->ScaleDriver, settings_);
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"10.0.0.1", "10.0.0.5", true},  {"10.0.0.5", "10.0.0.5", false}, {"10.0.0.6", "10.0.0.5", false},
        {"0.0.0.1", "0.0.0.254", false}, {"10.0.0.0", "10.0.0.5", false}, {"10.0.0.1", "", false}};
    for (const auto& [from, to, enabled] : cases) {
        dialog.strIPFrom->setText(from);
        dialog.strIPTo->setText(to);
        dialog.UpdateButtons();
        EXPECT_EQ(dialog.butRunSearch->isEnabled(), enabled) << from << " " << to;
    }
}

// ---- Equipment entry dialog -------------------------------------------------------

class EntryDialog : public DeviceActions {
  protected:
    std::unique_ptr<TAddScaleForm> Form(bool add, QStringList known = {}) {
        settings_.SettingsPath = "/data/settings";
        return std::make_unique<TAddScaleForm>(
            nullptr, add, known, com::CreateOleObject("ZemtaDriver.ZemtaOLEDriver"), &settings_, seams_);
    }
};

TEST_F(EntryDialog, TheAddressDecidesTestAndOkAndTheProposedFiles) {
    auto form = Form(true);
    EXPECT_EQ(form->windowTitle(), "Add scale");
    EXPECT_EQ(form->butOk->text(), "Add");
    EXPECT_FALSE(form->butTest->isEnabled());
    EXPECT_FALSE(form->butOk->isEnabled());
    struct Case {
        const char* name;
        const char* address;
        bool valid, ok;
    } cases[] = {{"Meat", "192.168.0.10", true, true},
                 {"Meat", "192.168.0.0", false, false},
                 {"Meat", "0.168.0.10", false, false},
                 {"", "192.168.0.10", true, false},
                 {"Meat", "", false, false},
                 {"Meat", "192.168.0", false, false},
                 {"Meat", "192.168.000.010", true, true}};
    for (const Case& c : cases) {
        form->strName->setText(c.name);
        form->strIPAddress->setText(c.address);
        EXPECT_EQ(form->IPAddressValid, c.valid) << c.address;
        EXPECT_EQ(form->butTest->isEnabled(), c.valid) << c.address;
        EXPECT_EQ(form->butOk->isEnabled(), c.ok) << c.name << " " << c.address;
    }

    // Leaving the edit proposes the three per-scale names; a name given stays.
    form->strIPAddress->setText("192.168.0.0");
    form->strIPAddressExit();
    EXPECT_EQ(form->strBaseFile->text(), "");
    form->strIPAddress->setText("192.168.0.10");
    form->strSettingsFile->setText("/mine.ini");
    form->strIPAddressExit();
    EXPECT_EQ(form->strBaseFile->text(), "/data/settings/192.168.0.10.db");
    EXPECT_EQ(form->strSettingsFile->text(), "/mine.ini");
    EXPECT_EQ(form->strHotKeysFile->text(), "/data/settings/192.168.0.10.key");
    form->show();
    Screenshot(*form, "entry-dialog");
}

TEST_F(EntryDialog, TheTestButtonShowsOnePictureThatAChangeOfAddressHides) {
    auto scale = sim::ScaleSimulator::StartUdp();
    ASSERT_TRUE(scale);
    auto form = Form(true);
    auto answered = [&] { return form->TestShowsOk() || form->TestShowsError(); };
    form->strIPAddress->setText(QString::fromStdString(scale->Address()));
    // Where the address field and the buttons beside it stand, in the dialog, before any
    // picture shows: no picture moves them.
    form->show();
    QApplication::processEvents();
    const std::vector<QWidget*> row{form->strIPAddress, form->butSearchScale, form->butTest,
                                    form->butHelpIP,    form->butOk,          form->butCancel};
    auto places = [&] {
        std::vector<QRect> at;
        for (QWidget* w : row) at.emplace_back(w->mapTo(form.get(), QPoint(0, 0)), w->size());
        return at;
    };
    const std::vector<QRect> before = places();
    form->butTest->click();
    // The test runs on a worker: the answer shows when it is in.
    EXPECT_FALSE(answered());
    ASSERT_TRUE(centretest::WaitUntil(answered, 15000));
    EXPECT_TRUE(form->TestShowsOk());
    EXPECT_FALSE(form->TestShowsError());
    QApplication::processEvents();
    EXPECT_EQ(places(), before);
    form->strIPAddress->setText("127.0.0.254");
    EXPECT_FALSE(form->TestShowsOk());
    EXPECT_FALSE(form->TestShowsError());
    form->butTestClick();
    ASSERT_TRUE(centretest::WaitUntil(answered, 15000));
    EXPECT_FALSE(form->TestShowsOk());
    EXPECT_TRUE(form->TestShowsError());
    QApplication::processEvents();
    EXPECT_EQ(places(), before);
    Screenshot(*form, "entry-dialog-test-error");

    // An answer for an address no longer shown is dropped: the silent test
    // under way when the address goes back to the scale's shows nothing.
    form->butTestClick();
    form->strIPAddress->setText(QString::fromStdString(scale->Address()));
    ASSERT_TRUE(centretest::WaitUntil([&] { return !form->TestRunning(); }, 15000));
    EXPECT_FALSE(answered());
}

TEST_F(EntryDialog, AListedAddressAsksBeforeAddingAndEditingNeverAsks) {
    const QStringList known = {"10.0.0.1", "192.168.0.10"};
    struct Case {
        bool add;
        const char* address;
        std::deque<bool> answers;
        bool asked, accepted;
    } cases[] = {{true, "192.168.0.10", {false}, true, false},
                 {true, "192.168.0.10", {true}, true, true},
                 {true, "192.168.000.010", {}, false, true},
                 {false, "10.0.0.1", {}, false, true}};
    for (const Case& c : cases) {
        prompter_.boxes.clear();
        prompter_.answers = c.answers;
        auto form = Form(c.add, known);
        form->strName->setText("X");
        form->strIPAddress->setText(c.address);
        form->setResult(QDialog::Rejected);
        form->butOkClick();
        ASSERT_EQ(prompter_.boxes.size(), c.asked ? 1u : 0u) << c.address;
        if (c.asked) {
            EXPECT_EQ(prompter_.boxes[0].caption, "Error");
            EXPECT_EQ(prompter_.boxes[0].text,
                      "This IP address is already used for another scale in the list.\n\n"
                      "You sure want to add a copy of the scale?");
        }
        EXPECT_EQ(form->result() == QDialog::Accepted, c.accepted) << c.address;
    }
}

TEST_F(EntryDialog, TheLogoSizeComesFromTheBitmap) {
    auto form = Form(true);
    const fs::path logo = dir_ / "logo.bmp";
    QImage picture(240, 80, QImage::Format_Mono);
    picture.fill(0);
    ASSERT_TRUE(picture.save(QString::fromStdString(logo.string()), "BMP"));
    std::ofstream(dir_ / "broken.bmp") << "not a picture";
    const std::pair<fs::path, const char*> cases[] = {
        {logo, "240x80"}, {dir_ / "broken.bmp", ""}, {dir_ / "missing.bmp", ""}};
    for (const auto& [path, size] : cases) {
        form->strLogoFile->setText(QString::fromStdString(path.string()));
        EXPECT_EQ(form->strLogoSize->text(), size) << path;
    }
}

TEST_F(EntryDialog, TheSearchFillsTheAddressTestsItAndProposesFiles) {
    auto scale = sim::ScaleSimulator::StartUdp();
    ASSERT_TRUE(scale);
    const QString address = QString::fromStdString(scale->Address());
    int searches = 0;
    seams_.runModal = [&](QDialog& d) {
        auto& search = dynamic_cast<TScaleSearchForm&>(d);
        EXPECT_TRUE(search.SingleChoice);
        ++searches;
        if (searches == 1) return int(QDialog::Rejected);  // cancelled
        search.SelectedAddresses = {address};
        return int(QDialog::Accepted);
    };
    auto form = Form(true);
    form->butSearchScaleClick();
    EXPECT_EQ(form->strIPAddress->text(), "");
    form->butSearchScaleClick();
    EXPECT_EQ(form->strIPAddress->text(), address);
    ASSERT_TRUE(centretest::WaitUntil([&] { return form->TestShowsOk() || form->TestShowsError(); }, 15000));
    EXPECT_TRUE(form->TestShowsOk());
    EXPECT_EQ(form->strBaseFile->text(), "/data/settings/" + address + ".db");
}

}  // namespace
