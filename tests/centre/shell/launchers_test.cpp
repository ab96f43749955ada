// The live weight window and its dial, the keyboard lock, the launchers and the
// About box: against the real driver and simulated scales and stand-in
// automation objects. The update check has update_check_test.cpp.

#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <memory>

#include "centre/shell/about_box.h"
#include "centre/shell/gauge_widget.h"
#include "centre/shell/live_weight.h"
#include "centre/shell/main_window.h"
#include "centre/shell/strings.h"
#include "common/system_utils.h"
#include "driver/engine/command_codes.h"
#include "driver/engine/device_codes.h"
#include "platform/text/text.h"
#include "sim/scale_simulator.h"
#include "tests/centre/shell/centre_fakes.h"
#include "tests/centre/shell/outside_standins.h"
#include "tests/centre/shell/window_fixture.h"
#include "tests/driver/automation/driver_fixture.h"

using namespace centre;
using centretest::MakeStandIn;
using centretest::Screenshot;
using centretest::WaitUntil;
namespace fs = std::filesystem;

namespace {

// Handler for MakeStandIn tables that ignores its arguments and returns an empty Variant; it is
// used for driver members whose result the code under test never reads.
com::Variant Nothing(const std::vector<com::Variant>&) {
    return {};
}

// Adds to the window fixture a teardown that waits for scale worker threads, and two helpers over
// the simulator: counting journaled requests by command and changing the weight in its info block.
class Launchers : public centretest::WindowFixture {
  protected:
    // The base teardown runs first, so the windows are gone before the wait; a worker still alive
    // after 15 seconds fails this test instead of leaking into the next one.
    void TearDown() override {
        WindowFixture::TearDown();
        // A live weight window's worker may still be inside the driver when
        // the window goes; it ends on its own before the next test.
        EXPECT_TRUE(ScaleWorker::WaitThreadsEnded(std::chrono::seconds(15)));
    }
    // Counts journal entries whose first byte is the command and which carry more than that one
    // byte. For example, requests [cmd, x], [cmd] and [other, y] give 1, because the one-byte
    // request is not counted.
    static size_t Requests(const sim::ScaleSimulator& scale, int command) {
        size_t count = 0;
        for (const sim::JournalEntry& entry : scale.Journal())
            if (entry.request.size() > 1 && entry.request[0] == command) ++count;
        return count;
    }
    // Reads the whole info block, changes only the weight and its stability, and writes it back,
    // so the simulator's other fields keep their values. The window shows grams divided by 1000,
    // so 1234 reads as 1.234.
    static void SetWeight(sim::ScaleSimulator& scale, int grams, bool stable) {
        sim::InfoBlockConfig info = scale.InfoBlock();
        info.intWeight = grams;
        info.weightStable = stable;
        scale.SetInfoBlock(info);
    }
};

// ---- The dial --------------------------------------------------------------------

TEST(Gauge, ReadoutAndNeedleForEveryKindOfValue) {
    centretest::App();
    // The readout has three decimals and at least two integer digits, and the needle share is
    // value/15 clamped to [0, 1]. For example, 1.234 gives "01.234" and 1.234/15, while 20.5 gives
    // share 1. A value of -0.0004 rounds to "00.000" with no minus sign. A value of 0.0005 rounds
    // up to "00.001", but its share stays unrounded at 0.0005/15.
    struct Case {
        double value;
        const char* readout;
        double share;
    } cases[] = {
        {0, "00.000", 0},      {1.234, "01.234", 1.234 / 15}, {7.5, "07.500", 0.5},
        {15, "15.000", 1},     {20.5, "20.500", 1},           {123.4567, "123.457", 1},
        {-0.04, "-00.040", 0}, {-0.0004, "00.000", 0},        {0.0005, "00.001", 0.0005 / 15},
    };
    // One gauge is reused for every case, so each SetValue must fully replace the previous readout
    // and needle.
    TGaugeWidget gauge;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        gauge.SetValue(c.value);
        EXPECT_EQ(gauge.ReadoutText(), c.readout);
        EXPECT_NEAR(gauge.NeedleShare(), c.share, 1e-9);
    }
    // The dial's size stays 600 by 600 whatever value it was given.
    EXPECT_EQ(gauge.size(), QSize(600, 600));
}

TEST(Gauge, TheWindowIsCentredOnItsMonitorRoundedTowardZero) {
    // The expected point is the monitor origin plus half the spare room on each axis, truncated
    // toward zero. For 1023x767, (1023-800)/2 = 111.5 gives 111. For 641x481, (641-800)/2 = -79.5
    // gives -79 rather than -80.
    struct Case {
        QRect monitor;
        QPoint expected;
    } cases[] = {
        {{0, 0, 1920, 1080}, {560, 240}},
        {{1920, 0, 1280, 1024}, {1920 + 240, 212}},      // a second monitor to the right
        {{-1024, -100, 1024, 768}, {-1024 + 112, -16}},  // one to the left and above
        {{0, 0, 1023, 767}, {111, 83}},                  // odd sizes: the halves round down
        {{0, 0, 641, 481}, {-79, -59}},                  // smaller than the window: toward zero
    };
    // The monitor's x in the failure message tells which case failed.
    for (const Case& c : cases) EXPECT_EQ(CentredOn(c.monitor, QSize(800, 600)), c.expected) << c.monitor.x();
}

// ---- The live weight window ---------------------------------------------------------

TEST_F(Launchers, LiveWeightFollowsTheScaleAndItsStability) {
    // The test stops here if the UDP simulator could not be started.
    auto scale = sim::ScaleSimulator::StartUdp();
    ASSERT_TRUE(scale);
    // A stable load: the dial should show 1.234 with green digits.
    SetWeight(*scale, 1234, true);
    TShowWeightForm form(nullptr, QString::fromStdString(scale->Address()), seams_);
    // The first poll is asked at once; its answer comes back to the window.
    EXPECT_TRUE(form.Polling());
    // The first reading arrives asynchronously from the poll, so the test waits for it instead of
    // checking at once.
    ASSERT_TRUE(WaitUntil([&] { return form.Gauge->Value() == 1.234; }));
    EXPECT_EQ(form.Gauge->ReadoutText(), "01.234");
    EXPECT_EQ(form.Gauge->DigitColor(), QColor(0, 255, 0));
    // The display timer is checked only once it is active again after the poll; its normal
    // interval is 50 ms.
    ASSERT_TRUE(WaitUntil([&] { return form.TimerDisplayInfo->isActive(); }));
    EXPECT_EQ(form.TimerDisplayInfo->interval(), 50);
    // The window is 800 by 600 and frameless, the same size used in the centring cases above.
    EXPECT_EQ(form.size(), QSize(800, 600));
    EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);
    form.show();
    Screenshot(form, "live-weight-stable");

    // The timer keeps reading: a full, settling load turns the readout red
    // and puts the needle at the end of the dial.
    SetWeight(*scale, 15000, false);
    // 15000 grams is 15.0, the top of the dial, so the share is exactly 1; the load is unstable,
    // so the digits turn red.
    ASSERT_TRUE(WaitUntil([&] { return form.Gauge->Value() == 15.0; }));
    EXPECT_EQ(form.Gauge->DigitColor(), QColor(255, 0, 0));
    EXPECT_DOUBLE_EQ(form.Gauge->NeedleShare(), 1);
    Screenshot(form, "live-weight-unstable");
    // Three more info-block requests after this count show that the timer goes on polling by
    // itself.
    const size_t before = Requests(*scale, kInfoBlockCommand);
    ASSERT_TRUE(WaitUntil([&] { return Requests(*scale, kInfoBlockCommand) >= before + 3; }));

    // The scale stops answering: the dial keeps its last reading, the window
    // says once (no box) that the scale did not answer, and the polls thin out.
    EXPECT_FALSE(form.labNoAnswer->isVisible());
    // Adds a Silent fault on the info-block command; it stays in force until ClearFaults below.
    scale->AddFault({kInfoBlockCommand, -1, 0, sim::FaultKind::Silent});
    // The weight changes while the scale is silent. The dial must keep 15.0 now and move to 0.5
    // only once answers return.
    SetWeight(*scale, 500, true);
    // The long limits allow for each silent poll waiting out the driver's time-out.
    ASSERT_TRUE(WaitUntil([&] { return form.Silent(); }, 20000));
    EXPECT_TRUE(form.labNoAnswer->isVisible());
    EXPECT_EQ(form.labNoAnswer->text(), "The scale did not answer: check its address, power and cable.");
    // While silent, the timer interval grows to at least 400 ms instead of 50.
    ASSERT_TRUE(WaitUntil([&] { return form.TimerDisplayInfo->interval() >= 400; }, 20000));
    EXPECT_DOUBLE_EQ(form.Gauge->Value(), 15.0);
    EXPECT_EQ(form.Gauge->DigitColor(), QColor(255, 0, 0));
    // The only report of the silence is the label; no message box is raised.
    EXPECT_TRUE(prompter_.boxes.empty());
    Screenshot(form, "live-weight-no-answer");

    // And comes back: the reading shows, the words go, the polls are 50 ms apart again.
    scale->ClearFaults();
    // After recovery, 500 grams reads 0.5, stable and therefore green.
    ASSERT_TRUE(WaitUntil([&] { return form.Gauge->Value() == 0.5; }, 20000));
    EXPECT_EQ(form.Gauge->DigitColor(), QColor(0, 255, 0));
    EXPECT_FALSE(form.Silent());
    EXPECT_FALSE(form.labNoAnswer->isVisible());
    ASSERT_TRUE(WaitUntil([&] { return form.TimerDisplayInfo->isActive(); }));
    EXPECT_EQ(form.TimerDisplayInfo->interval(), 50);
    EXPECT_TRUE(prompter_.boxes.empty());
}

TEST_F(Launchers, LiveWeightOfAScaleThatIsOffStaysAtZeroWithoutAMessage) {
    // Nothing answers at this address, so every poll ends in a time-out.
    TShowWeightForm form(nullptr, "127.0.0.254", seams_);
    form.show();
    QTest::qWait(600);  // several polls, each ending in the driver's time-out
    // After the wait, the window is either between polls (timer active) or inside one.
    EXPECT_TRUE(form.TimerDisplayInfo->isActive() || form.Polling());
    // The dial never leaves its starting zero, because no answer ever arrives.
    EXPECT_DOUBLE_EQ(form.Gauge->Value(), 0);
    EXPECT_EQ(form.Gauge->ReadoutText(), "00.000");
    EXPECT_TRUE(prompter_.boxes.empty());
    Screenshot(form, "live-weight-silent");
}

TEST_F(Launchers, LiveWeightClosesOnEscAndOnADoubleClick) {
    auto scale = sim::ScaleSimulator::StartUdp();
    ASSERT_TRUE(scale);
    // Runs the same steps twice with a fresh window on the same simulator: once closing with Esc,
    // once with a double-click.
    for (bool escape : {true, false}) {
        SCOPED_TRACE(escape);
        TShowWeightForm form(nullptr, QString::fromStdString(scale->Address()), seams_);
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        // A single click on the dial does nothing.
        QTest::mouseClick(form.Gauge, Qt::LeftButton, {}, QPoint(300, 300));
        EXPECT_TRUE(form.isVisible());
        if (escape)
            QTest::keyClick(&form, Qt::Key_Escape);
        else
            QTest::mouseDClick(form.Gauge, Qt::LeftButton, {}, QPoint(300, 300));
        EXPECT_FALSE(form.isVisible());
        // Both ways of closing end the dialog as Rejected.
        EXPECT_EQ(form.result(), QDialog::Rejected);
    }
}

TEST_F(Launchers, LiveWeightReportsADriverCallThatRaisesOncePerPoll) {
    // Counts GetDisplayInfo calls: the first returns normally and every later one throws.
    int displayCalls = 0;
    std::vector<std::string> calls;
    // MakeStandIn builds an automation object from a table of member name to handler and appends
    // each called member's name to calls.
    com::OleObject failing =
        MakeStandIn({{"Driver_EnableShowProgress",
                      [](const auto&) -> com::Variant { throw std::runtime_error("no progress"); }},
                     {"IPAddress", Nothing},
                     {"TestLink", [](const auto&) -> com::Variant { throw std::runtime_error("link"); }},
                     {"GetDisplayInfo",
                      [&](const auto&) -> com::Variant {
                          if (++displayCalls > 1) throw std::runtime_error("display read failed");
                          return {};
                      }},
                     {"LastError", [](const auto&) { return com::Variant(0); }},
                     {"DisplayInfo_IntWeight", [](const auto&) { return com::Variant(2500); }},
                     {"DisplayInfo_WeightStable", [](const auto&) { return com::Variant(true); }}},
                    &calls);
    // Every object creation now returns this one, so it becomes the window's driver.
    seams_.createObject = [&](std::string_view) { return failing; };
    // The failing progress switch and link test are passed over.
    TShowWeightForm form(nullptr, "10.0.0.5", seams_);
    // Waits for the first poll, started by the constructor, to finish.
    ASSERT_TRUE(WaitUntil([&] { return !form.Polling(); }));
    // The three setup calls come first; two of them throw without stopping anything. One poll
    // follows: the display read, LastError returning 0, then weight and stability.
    EXPECT_EQ(calls, (std::vector<std::string>{"Driver_EnableShowProgress", "IPAddress", "TestLink",
                                               "GetDisplayInfo", "LastError", "DisplayInfo_IntWeight",
                                               "DisplayInfo_WeightStable"}));
    // The weight of 2500 is shown as 2.5.
    EXPECT_DOUBLE_EQ(form.Gauge->Value(), 2.5);
    EXPECT_TRUE(prompter_.boxes.empty());
    // Each failing poll tells its failure once; a tick while a poll is
    // outstanding asks nothing more.
    form.TimerDisplayInfoTimer();
    form.TimerDisplayInfoTimer();
    EXPECT_TRUE(form.Polling());
    // The timer keeps polling after each failure, so the number of boxes keeps growing; the test
    // waits for at least two with no poll outstanding.
    ASSERT_TRUE(WaitUntil([&] { return prompter_.boxes.size() >= 2 && !form.Polling(); }));
    // One box per failing poll: all display calls but the first, which succeeded.
    EXPECT_EQ(static_cast<int>(prompter_.boxes.size()), displayCalls - 1);
    EXPECT_EQ(prompter_.boxes[0].caption, "Error");
    // The box text is the fixed message, a blank line, then the exception text in parentheses with
    // the object's prefix.
    EXPECT_EQ(prompter_.boxes[0].text, "Error call driver function!\n\n(StandIn: display read failed)");
    EXPECT_EQ(prompter_.boxes[0].icon, BoxIcon::Error);
    // Failed polls leave the last good reading on the dial.
    EXPECT_DOUBLE_EQ(form.Gauge->Value(), 2.5);
    EXPECT_TRUE(form.TimerDisplayInfo->isActive());  // polling goes on after the message

    // A driver that cannot be created gives no window: the caller reports it.
    seams_.createObject = [](std::string_view) -> com::OleObject {
        throw com::OleError(com::E_FAIL, "driver not registered");
    };
    EXPECT_THROW(TShowWeightForm(nullptr, "10.0.0.5", seams_), com::OleError);
}

TEST_F(Launchers, ShowWeightHidesTheMainWindowAndPutsItBack) {
    auto scale = sim::ScaleSimulator::StartUdp();
    ASSERT_TRUE(scale);
    SetWeight(*scale, 4321, true);
    bool sawHidden = false;
    double shown = -1;
    std::vector<std::string> pausedWhileShown;
    TMainControlSoftForm* main = nullptr;
    // Stands in for the modal run. It records whether the main window is hidden and which remote
    // calls have happened so far. It waits for the first reading, then returns Rejected as if the
    // user closed the window.
    seams_.runModal = [&](QDialog& dialog) {
        // main is assigned below, before the action is triggered, so it is set by the time this
        // runs.
        sawHidden = !main->isVisible();
        pausedWhileShown = remote_.calls;
        auto* form = dynamic_cast<TShowWeightForm*>(&dialog);
        EXPECT_NE(form, nullptr);
        if (form) {
            // The first reading comes from the window's worker while it is open.
            EXPECT_TRUE(WaitUntil([&] { return form->Gauge->Value() != 0; }));
            shown = form->Gauge->Value();
            form->show();
            Screenshot(*form, "live-weight-from-main-window");
        }
        return int(QDialog::Rejected);
    };
    // The show-weight action is only checked enabled here with the service driver in place.
    serviceDriver_ = MakeStandIn({});  // the weight window is a service-mode action
    TMainControlSoftForm& w = Start({{"Counter", scale->Address()}});
    ASSERT_TRUE(w.Action("ActionPopup_ShowWeight")->isEnabled());
    main = &w;
    // The position is taken after a move so the test can check that the window returns to the same
    // place.
    w.move(120, 90);
    const QPoint at = w.pos();
    w.SelectRow(0);
    // Only the calls made by the action itself remain: a suspend before the window and a resume
    // after it.
    remote_.calls.clear();
    w.Action("ActionPopup_ShowWeight")->trigger();
    EXPECT_TRUE(sawHidden);
    EXPECT_DOUBLE_EQ(shown, 4.321);
    // Polling was already suspended, and not yet resumed, while the weight window was open.
    EXPECT_EQ(pausedWhileShown, std::vector<std::string>{"suspend"});
    EXPECT_EQ(remote_.calls, (std::vector<std::string>{"suspend", "resume"}));
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.pos(), at);
    EXPECT_TRUE(prompter_.boxes.empty());

    // A weight window whose driver cannot be created: the error box, polling
    // resumed and the main window back in its place.
    failLaterCreations_ = true;
    remote_.calls.clear();
    w.Action("ActionPopup_ShowWeight")->trigger();
    ASSERT_EQ(prompter_.boxes.size(), 1u);
    EXPECT_EQ(prompter_.boxes[0].caption, "Error");
    EXPECT_EQ(prompter_.boxes[0].text, "driver gone");
    EXPECT_EQ(remote_.calls, (std::vector<std::string>{"suspend", "resume"}));
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.pos(), at);
}

// The editor's side of the scale keyboard, as the main window sees it.
class KeyboardOpener final : public ScaleEditors {
  public:
    // Records whether the owner is visible, the address it was given and the remote calls so far,
    // then throws if fail is set.
    void OpenScaleKeyboard(QWidget* owner, const QString& address, const Seams&) override {
        ownerShown.push_back(owner->isVisible());
        addresses.push_back(address);
        pausedWhileShown = remote->calls;
        if (fail) throw std::runtime_error("keyboard failed");
    }
    // Must be set before the action runs; it is dereferenced without a check.
    centretest::RecordingRemote* remote = nullptr;
    std::vector<bool> ownerShown;
    std::vector<QString> addresses;
    std::vector<std::string> pausedWhileShown;
    bool fail = false;
};

TEST_F(Launchers, ScaleKeyboardTakesTheMainWindowsPlaceLikeTheWeightWindow) {
    KeyboardOpener keyboard;
    keyboard.remote = &remote_;
    serviceDriver_ = MakeStandIn({});  // a service-mode action
    TMainControlSoftForm& w = Start({{"Counter", "10.0.0.21"}, {"Back room", "10.0.0.22"}});
    w.AttachEditors(keyboard);
    ASSERT_TRUE(w.Action("ActionPopup_ShowScaleKeyboard")->isEnabled());
    w.move(140, 70);
    const QPoint at = w.pos();
    // The second row is selected, so its address is the one expected in addresses.
    w.SelectRow(1);
    remote_.calls.clear();
    w.Action("ActionPopup_ShowScaleKeyboard")->trigger();
    EXPECT_EQ(keyboard.addresses, std::vector<QString>{"10.0.0.22"});
    // The main window is hidden while the keyboard is open.
    EXPECT_EQ(keyboard.ownerShown, std::vector<bool>{false});
    EXPECT_EQ(keyboard.pausedWhileShown, std::vector<std::string>{"suspend"});
    EXPECT_EQ(remote_.calls, (std::vector<std::string>{"suspend", "resume"}));
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.pos(), at);
    EXPECT_TRUE(prompter_.boxes.empty());
    // A keyboard that fails: its error in a box, polling resumed, the window back.
    keyboard.fail = true;
    remote_.calls.clear();
    w.Action("ActionPopup_ShowScaleKeyboard")->trigger();
    ASSERT_EQ(prompter_.boxes.size(), 1u);
    EXPECT_EQ(prompter_.boxes[0].caption, "Error");
    EXPECT_EQ(prompter_.boxes[0].text, "keyboard failed");
    EXPECT_EQ(remote_.calls, (std::vector<std::string>{"suspend", "resume"}));
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.pos(), at);
}

// ---- Keyboard lock -------------------------------------------------------------------

TEST_F(Launchers, KeyboardLockAndUnlockSendTheirCommandsInOrder) {
    auto scale = sim::ScaleSimulator::StartUdp();
    ASSERT_TRUE(scale);
    TMainControlSoftForm& w = Start({{"Counter", scale->Address()}});
    w.SelectRow(0);
    struct Case {
        const char* type;  // the row's type plays no part
        const char* action;
        uint8_t zone;
        bool locked;
    } cases[] = {
        {"0", "ActionPopup_LockScaleKeyboard", 2, true},
        {"0", "ActionPopup_UnLockScaleKeyboard", 1, false},
        {"1", "ActionPopup_LockScaleKeyboard", 2, true},
        {"1", "ActionPopup_UnLockScaleKeyboard", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.action);
        // The type cell changes per case to show that the commands sent are the same for either
        // type.
        w.model->SetCell(0, kColType, c.type);
        // Journal and remote calls are cleared per case so each case is checked on its own
        // requests.
        scale->ClearJournal();
        remote_.calls.clear();
        w.Action(c.action)->trigger();
        // The commands run on the scale's worker; the test waits until it is idle before reading
        // the journal.
        ASSERT_TRUE(WaitUntil([&] { return !w.WorkerFor(scale->Address().c_str()).Busy(); }));
        // The key command, then the zone command; nothing else changes the scale.
        std::vector<std::vector<uint8_t>> commands;
        // Keeps only key and zone commands; other requests in the journal are ignored.
        for (const sim::JournalEntry& e : scale->Journal())
            if (e.request[0] == kKeyCommand || e.request[0] == kZoneLockCommand)
                commands.push_back(e.request);
        ASSERT_EQ(commands.size(), 2u);
        EXPECT_EQ(commands[0][0], kKeyCommand);
        EXPECT_EQ(commands[1][0], kZoneLockCommand);
        const sim::DeviceState device = scale->Device();
        EXPECT_EQ(device.keyboardLocked, c.locked);
        // All three zones end with the case's zone value.
        EXPECT_EQ(device.zones, (std::array<uint8_t, 3>{c.zone, c.zone, c.zone}));
        // No keys reached the device, so the key command did not press anything.
        EXPECT_TRUE(device.keys.empty());
        EXPECT_EQ(w.StatusText(), "");
        EXPECT_TRUE(prompter_.boxes.empty());
        // Lock and unlock run without pausing polling.
        EXPECT_TRUE(remote_.calls.empty());  // no pause
    }
}

TEST_F(Launchers, KeyboardLockReportsTheDriversResultAndARaisedError) {
    // A single row at an address where nothing answers.
    TMainControlSoftForm& w = Start({{"Nobody", "127.0.0.254"}});
    w.SelectRow(0);
    // A silent scale: its failure is shown, never an empty status that looks like success.
    w.Action("ActionPopup_LockScaleKeyboard")->trigger();
    // The running text shows at once, while the worker is still waiting on the scale.
    EXPECT_EQ(w.StatusText(), Str(kStrCommandRunning));
    ASSERT_TRUE(WaitUntil([&] { return !w.WorkerFor("127.0.0.254").Busy(); }));
    EXPECT_TRUE(prompter_.boxes.empty());
    // The status is bold red HTML: the address, which action failed, the driver's message, then
    // the code and its text in parentheses.
    EXPECT_EQ(
        w.StatusText(),
        "<B><FONT color=\"#FF0000\">127.0.0.254: Keyboard lock error. The scale did not answer: check its "
        "address, "
        "power and cable. (1 - Connection error)</FONT></B>");
    Screenshot(w, "main-window-keyboard-lock-error");

    // Each case below asks through a scale worker of its own, whose driver is
    // the stand-in of the case.
    int address = 1;
    // Each call uses a new address, so a new worker is created, and its driver is the given
    // object. The call then waits until that worker is idle.
    auto trigger = [&](const char* action, com::OleObject standIn) {
        const QString next = QString("10.9.9.%1").arg(address++);
        w.model->SetCell(0, kColIPAddress, next);
        workerStandIn_ = [standIn] { return standIn; };
        w.Action(action)->trigger();
        EXPECT_TRUE(WaitUntil([&] { return !w.WorkerFor(next).Busy(); }));
    };

    // After a failed key command the zones are not tried; the result of the
    // zone command is read as well.
    for (int failAt : {1, 2}) {
        SCOPED_TRACE(failAt);
        std::vector<std::string> tried;
        int reads = 0;
        trigger(
            "ActionPopup_UnLockScaleKeyboard",
            MakeStandIn(
                {{"Driver_EnableShowProgress", Nothing},
                 {"IPAddress", Nothing},
                 {"KeyboardUnlock", Nothing},
                 {"SSSKeyboardLock", Nothing},
                 {"LastError",
                  [&](const std::vector<com::Variant>&) { return com::Variant(++reads == failAt ? 4 : 0); }},
                 {"LastErrorMessage",
                  [](const std::vector<com::Variant>&) { return com::Variant(u"no answer"); }}},
                &tried));
        // Either failure gives the same status, built from code 4 and the LastErrorMessage text.
        EXPECT_EQ(w.StatusText(), "<B><FONT color=\"#FF0000\">" + w.model->Cell(0, kColIPAddress) +
                                      ": Keyboard unlock error. (4 - no answer)</FONT></B>");
        std::vector<std::string> want{"Driver_EnableShowProgress", "IPAddress", "KeyboardUnlock",
                                      "LastError"};
        // The zone command is only tried when the key command's error read was 0.
        if (failAt == 2) want.insert(want.end(), {"SSSKeyboardLock", "LastError"});
        // The message text is read once, after the failing error read.
        want.push_back("LastErrorMessage");
        EXPECT_EQ(tried, want);
    }

    std::vector<std::string> calls;
    bool allFalse = true;
    size_t zoneArgs = 0;
    trigger("ActionPopup_UnLockScaleKeyboard",
            MakeStandIn({{"Driver_EnableShowProgress", Nothing},
                         {"IPAddress", Nothing},
                         {"KeyboardUnlock", Nothing},
                         {"LastError", [](const std::vector<com::Variant>&) { return com::Variant(0); }},
                         {"SSSKeyboardLock",
                          [&](const std::vector<com::Variant>& args) -> com::Variant {
                              zoneArgs = args.size();
                              for (const com::Variant& a : args) allFalse = allFalse && !a.ToBool();
                              throw std::runtime_error("zone refused");
                          }}},
                        &calls));
    // Unlock passes three flags to the zone command, all false.
    EXPECT_EQ(zoneArgs, 3u);
    EXPECT_TRUE(allFalse);
    EXPECT_EQ(calls, (std::vector<std::string>{"Driver_EnableShowProgress", "IPAddress", "KeyboardUnlock",
                                               "LastError", "SSSKeyboardLock"}));
    // An exception from a driver call becomes an error box, not a status error; the status gets
    // the bare message without the exception text.
    ASSERT_EQ(prompter_.boxes.size(), 1u);
    EXPECT_EQ(prompter_.boxes[0].caption, "Error");
    EXPECT_EQ(prompter_.boxes[0].text, "Driver function call error!(StandIn: zone refused)");
    EXPECT_EQ(prompter_.boxes[0].icon, BoxIcon::Error);
    EXPECT_EQ(w.StatusText(), "Driver function call error!");
}

// ---- About -----------------------------------------------------------------------------

TEST_F(Launchers, AboutShowsTheVersionsAndSwitchesToTheServiceDriver) {
    // The expected text further down drops the seconds of this time.
    const double serviceDate = text::EncodeDateTime(2025, 3, 9, 14, 7, 59, 0);
    com::OleObject scaleDriver = com::CreateOleObject("ZemtaDriver.ZemtaOLEDriver");
    // The real driver's folder and date are read here to serve as the expected values.
    const QString scaleFolder = QString::fromStdU16String(scaleDriver.Get("DriverPath").ToText());
    const QString scaleDate = DateTimeDMYHN(scaleDriver.Get("DriverDate").ToDate());
    com::OleObject service =
        MakeStandIn({{"DriverVersion", [](const auto&) { return com::Variant(u"7.1.0.3 (R)"); }},
                     {"DriverDate", [&](const auto&) { return com::Variant::FromDate(serviceDate); }},
                     {"DriverPath", [](const auto&) { return com::Variant(u"/opt/service/"); }}});
    const QString program = QString::fromStdString(HostProgramPath());
    for (bool withService : {false, true}) {
        SCOPED_TRACE(withService);
        // The About box gets the scale driver, an empty second object, the service driver or an
        // empty one, the program path and the prompter.
        TAboutControlSoftForm about(nullptr, scaleDriver, {}, withService ? service : com::OleObject(),
                                    program, prompter_);
        // The program's version is the stamp the build put into it.
        EXPECT_EQ(about.strVersion->text(), ZEMTA_VERSION_TEXT " (R)");
        EXPECT_EQ(about.strDate->text(), DateTimeDMYHN(GetFileDate(program.toStdString())));
        EXPECT_EQ(about.strDriverVersion->text(), ZEMTA_VERSION_TEXT " (R)");
        EXPECT_EQ(about.strDriverDate->text(), scaleDate);
        EXPECT_EQ(about.strDriverPath->text(), scaleFolder);
        // The driver folder is the canonical folder of the loaded library with a trailing slash.
        EXPECT_EQ(scaleFolder.toStdString(), fs::canonical(library_.parent_path()).string() + "/");
        EXPECT_EQ(about.labDriverPath->text(), "Path:");
        EXPECT_TRUE(about.labName->text().contains("Scale driver version information"));
        EXPECT_TRUE(about.labName->text().contains("#0000FF"));
        about.show();
        Screenshot(about, withService ? "about-service-mode" : "about");

        // A click on the heading switches to the service driver only when one was given; otherwise
        // Selector stays 0.
        QTest::mouseClick(about.labName, Qt::LeftButton);
        if (withService) {
            EXPECT_EQ(about.Selector(), 1);
            EXPECT_TRUE(about.labName->text().contains("Service scale driver"));
            EXPECT_EQ(about.strDriverVersion->text(), "7.1.0.3 (R)");
            // The date is formatted as day.month.year hour:minute.
            EXPECT_EQ(about.strDriverDate->text(), "09.03.2025 14:07");
            EXPECT_EQ(about.strDriverPath->text(), "/opt/service/");
            Screenshot(about, "about-service-driver");
            QTest::mouseClick(about.labName, Qt::LeftButton);  // and back
        }
        EXPECT_EQ(about.Selector(), 0);
        EXPECT_TRUE(about.labName->text().contains("Scale driver version information"));
        EXPECT_EQ(about.strDriverVersion->text(), ZEMTA_VERSION_TEXT " (R)");
        // The version and path fields are read-only.
        EXPECT_TRUE(about.strVersion->isReadOnly() && about.strDriverPath->isReadOnly());
    }
    EXPECT_TRUE(prompter_.boxes.empty());
}

TEST_F(Launchers, AboutWithoutAScaleDriverShowsTheProgramAndTheError) {
    // No drivers at all: the program fields still fill, the driver fields stay empty, and one
    // error box is shown.
    TAboutControlSoftForm about(nullptr, {}, {}, {}, QString::fromStdString(HostProgramPath()), prompter_);
    EXPECT_EQ(about.strVersion->text(), ZEMTA_VERSION_TEXT " (R)");
    EXPECT_FALSE(about.strDate->text().isEmpty());
    EXPECT_EQ(about.strDriverVersion->text(), "");
    EXPECT_EQ(about.strDriverDate->text(), "");
    EXPECT_EQ(about.strDriverPath->text(), "");
    ASSERT_EQ(prompter_.boxes.size(), 1u);
    EXPECT_EQ(prompter_.boxes[0].caption, "Error");
    EXPECT_TRUE(prompter_.boxes[0].text.startsWith("Error call driver function!\n\n("));
    EXPECT_TRUE(prompter_.boxes[0].text.endsWith(")"));

    // A driver whose date read fails half-way leaves no field half filled.
    prompter_.boxes.clear();
    // The version and path reads succeed; the date read throws.
    com::OleObject broken =
        MakeStandIn({{"DriverVersion", [](const auto&) { return com::Variant(u"9.9.9.9 (R)"); }},
                     {"DriverDate", [](const auto&) -> com::Variant { throw std::runtime_error("no date"); }},
                     {"DriverPath", [](const auto&) { return com::Variant(u"/x/"); }}});
    TAboutControlSoftForm half(nullptr, broken, {}, {}, QString::fromStdString(HostProgramPath()), prompter_);
    // The version read succeeded, yet its field stays empty, because the fields are filled only
    // once every read has succeeded.
    EXPECT_EQ(half.strDriverVersion->text(), "");
    ASSERT_EQ(prompter_.boxes.size(), 1u);
    EXPECT_EQ(prompter_.boxes[0].text, "Error call driver function!\n\n(StandIn: no date)");
}

TEST_F(Launchers, TheAboutActionPausesPollingAndHandsOverBothDrivers) {
    serviceDriver_ =
        MakeStandIn({{"DriverVersion", [](const auto&) { return com::Variant(u"7.1.0.3 (R)"); }},
                     {"DriverDate", [](const auto&) { return com::Variant::FromDate(45000); }},
                     {"DriverPath", [](const auto&) { return com::Variant(u"/opt/service/"); }}});
    QString heading;
    // Stands in for the modal run. It clicks the heading through its slot, keeps the resulting
    // heading text and checks that polling is suspended while the dialog is open.
    seams_.runModal = [&](QDialog& dialog) {
        auto* about = dynamic_cast<TAboutControlSoftForm*>(&dialog);
        EXPECT_NE(about, nullptr);
        if (about) {
            about->labNameClick();
            heading = about->labName->text();
        }
        EXPECT_EQ(remote_.calls, std::vector<std::string>{"suspend"});
        return int(QDialog::Accepted);
    };
    TMainControlSoftForm& w = Start({});
    // Service mode must be on for the About box to be handed the service driver.
    EXPECT_TRUE(settings_.ServiceMode);
    remote_.calls.clear();
    w.Action("ActionHelp_About")->trigger();
    // The heading after the click shows that the service driver reached the About box.
    EXPECT_TRUE(heading.contains("Service scale driver"));
    EXPECT_EQ(remote_.calls, (std::vector<std::string>{"suspend", "resume"}));
}

}  // namespace
