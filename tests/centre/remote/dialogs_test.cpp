// The daemon's settings dialog against the real daemon on its own loopback
// address (the service manager is a stand-in), and the field layout dialogs.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <memory>
#include <thread>

#include "centre/remote/field_config_form.h"
#include "centre/remote/server_settings_form.h"
#include "centre/shell/string_ids.h"
#include "platform/text/text.h"
#include "service/main_service.h"
#include "tests/centre/remote/remote_test_support.h"
#include "tests/centre/shell/centre_fakes.h"
#include "tests/driver/automation/driver_fixture.h"
#include "tests/service/port_client.h"
#include "tests/support/window_stall.h"

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using remote::TServerSettingsForm;
using namespace std::chrono_literals;

namespace {

// Stands in for the service manager. Each call is journalled in calls as its verb and the computer
// it was asked about. Query answers with info, or throws when failTextId is set. Start and Stop
// change only info.ActiveState, so the next query reports what they did, unless startStopFail
// makes them throw first.
class FakeServices final : public remote::TServiceManager {
  public:
    // The unit as the dialog sees it at first. An "active" state shows as "running", and the
    // "enabled" unit file state gives the start button the text "Auto (A)".
    remote::TServiceInfo info{
        "loaded", "active", "running", "enabled", "Zemta loading service", "/opt/zemta/ZemtaService",
        "zemta"};
    // Zero lets the query succeed. The not-installed text, for one, makes the dialog show "service
    // not installed" and disable both buttons.
    int failTextId = 0;  // the query fails with this text when set
    // Non-zero makes Start and Stop throw their own error texts before ActiveState is touched, so
    // the reported state stays where it was.
    int startStopFail = 0;
    // The sleep comes before the failure check, so a failing query is delayed just as long as an
    // answering one.
    std::chrono::milliseconds delay{0};  // how long the manager takes to answer a query
    std::vector<std::string> calls;
    remote::TServiceInfo Query(const std::string& computer) override {
        // The call is journalled before the sleep, so a query still in progress is already
        // counted.
        calls.push_back("query " + computer);
        std::this_thread::sleep_for(delay);
        if (failTextId) throw remote::ServiceError(failTextId, "stand-in");
        return info;
    }
    void Start(const std::string& computer) override {
        calls.push_back("start " + computer);
        if (startStopFail) throw remote::ServiceError(centre::kStrServiceStartError, "stand-in");
        info.ActiveState = "active";
    }
    void Stop(const std::string& computer) override {
        calls.push_back("stop " + computer);
        if (startStopFail) throw remote::ServiceError(centre::kStrServiceStopError, "stand-in");
        info.ActiveState = "inactive";
    }
};

// Each test gets a driver from DriverFixture, its own home folder under dir_ and a free loopback
// address. The dialog's ServerComputer points at that address. The daemon is not started here:
// tests that need it call StartDaemon, and the others find nothing listening there or put a
// misbehaving peer in its place.
class SettingsDialog : public DriverFixture {
  protected:
    void SetUp() override {
        // The application object comes first, as every test here builds widgets.
        centretest::App();
        DriverFixture::SetUp();
        RegisterDriver();
        home_ = (dir_ / "home").string();
        fs::create_directories(home_);
        address_ = testutil::FreeServiceAddress();
        settings_.ServerComputer = address_;
        // All 32 fields get an empty default and the positions 1 to 32 in order, with the other
        // two members at zero.
        for (int i = 0; i < 32; ++i) settings_.FieldsConfig[i] = {u"", i + 1, 0, 0};
    }
    // ASSERT_TRUE returns only from this helper. The calling test goes on with the failure already
    // recorded.
    void StartDaemon() { ASSERT_TRUE(daemon_.Start(home_, address_)); }
    void TearDown() override {
        // Stop runs even for tests that never started the daemon, and it runs before the driver
        // fixture tears down.
        daemon_.Stop();
        DriverFixture::TearDown();
    }
    // One connection per question. The daemon's greeting line is read and dropped before the
    // command goes, and the whole reply, down to its code line, is returned.
    Lines Ask(const std::string& line) {
        testutil::TPortClient c(address_, kCommandPort);
        c.ReadLine();
        c.SendLine(line);
        return c.ReadReply();
    }
    // Matching the prefix together with "=" keeps a key from matching a longer key that begins
    // with it. A key the daemon no longer holds, such as one dropped by an empty value, gives
    // "<missing>".
    std::string Setting(const std::string& key) {
        for (const std::string& line : Ask("GetAllSettings"))
            if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
        return "<missing>";
    }
    // The timeout bounds each exchange with the daemon. The single idle pass does the dialog's
    // first refresh of service state, version and settings, which the tests read straight after
    // Open returns.
    std::unique_ptr<TServerSettingsForm> Open(
        std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
        auto form = std::make_unique<TServerSettingsForm>(nullptr, settings_, services_, prompter_, timeout);
        form->ApplicationEvents1Idle();
        return form;
    }

    std::string home_, address_;
    remotetest::InProcessDaemon daemon_;
    centre::MProgrammSettings settings_;
    FakeServices services_;
    centretest::FakePrompter prompter_;
};

TEST_F(SettingsDialog, LoadsAfterTheDaemonSavedAndSavesWhatChanged) {
    StartDaemon();
    // A folder set over the port must exist inside the daemon's home.
    const std::string queries = home_ + "/srv/q", newQueries = home_ + "/srv/new-queries";
    fs::create_directories(queries);
    fs::create_directories(newQueries);
    // After any save the daemon keeps its keys sorted.
    for (const std::string& line :
         std::vector<std::string>{"SetSettings SendThreadsCount=7", "SetSettings QueryPath=" + queries,
                                  "SetSettings MaxLogLevelEvent=3", "SetSettings EnableJournals=True",
                                  "SetSettings ImportEncodingWindows=False"})
        ASSERT_EQ(Ask(line), (Lines{"Settings saved.", "200"})) << line;
    // The form loads what the port calls above stored. Keys not set here must match the daemon's
    // own reply rather than fixed values.
    auto form = Open();
    EXPECT_EQ(form->windowTitle(), "Settings scale load server");  // a load sets no mark
    EXPECT_EQ(form->strServiceState->text(), "running");
    EXPECT_EQ(form->butStart->text(), "Auto (A)");
    // A running service leaves only Stop enabled.
    EXPECT_FALSE(form->butStart->isEnabled());
    EXPECT_TRUE(form->butStop->isEnabled());
    EXPECT_EQ(form->strUserName->text(), "zemta");
    EXPECT_TRUE(form->strServiceState->toolTip().contains("/opt/zemta/ZemtaService"));
    EXPECT_TRUE(form->labServerVersion->text().startsWith("Scale load server version "));
    EXPECT_TRUE(form->labServerVersion->text().endsWith(" (R)"));
    EXPECT_TRUE(form->SettingsLoaded);
    EXPECT_EQ(form->Pages->currentWidget(), form->tabCommon);
    EXPECT_TRUE(form->butSaveSettings->isEnabled());
    EXPECT_EQ(form->strQueryPath->text().toStdString(), queries);
    EXPECT_EQ(form->strSendThreadsCount->value(), 7);
    // MaxLogLevelEvent=3 shows as this entry, and ImportEncodingWindows=False below shows as
    // "DOS".
    EXPECT_EQ(form->comboMaxLogEventLevel->currentText(), "Object delete");
    EXPECT_TRUE(form->chkEnableJournals->isChecked());
    // EnableLogFile was never set over the port, so this is the daemon's own default.
    EXPECT_TRUE(form->chkEnableLogFile->isChecked());
    EXPECT_EQ(form->comboImportEncodingWindows->currentText(), "DOS");
    EXPECT_EQ(form->strJournalsPath->text().toStdString(), Setting("JournalsPath"));
    EXPECT_EQ(form->strImportPath->text().toStdString(), Setting("ImportPath"));
    EXPECT_EQ(form->strImportInterval->value(), std::stoi(Setting("ImportInterval")));
    EXPECT_EQ(form->strImportSimpleSeparator->text().toStdString(), Setting("ImportSimpleSeparator"));
    EXPECT_EQ(form->strFileMask_DividerIP->text(), "#");
    EXPECT_EQ(form->ControlsToSettings().ImportExtraFormat, std::stoi(Setting("ImportExtraFormat")));
    // One screenshot per page, named after the page's object name.
    for (QWidget* page : {form->tabService, form->tabCommon, form->tabImport, form->tabImportFormat}) {
        form->Pages->setCurrentWidget(page);
        centretest::Screenshot(*form, "server_settings_" + page->objectName().toStdString());
    }

    form->strQueryPath->setText(QString::fromStdString(newQueries));
    form->chkEnableLogFile->click();
    form->strSendThreadsCount->setValue(255);
    // The spin box keeps 255, and 255 is the value the daemon receives below.
    form->strSendThreadsCount->setValue(256);                          // the daemon's range ends at 255
    EXPECT_EQ(form->windowTitle(), "Settings scale load server (*)");  // one mark for many changes
    // OK saves the changed values over the port, accepts the dialog and drops the change mark from
    // the title.
    form->butOkClick();
    EXPECT_EQ(form->result(), QDialog::Accepted);
    EXPECT_EQ(form->windowTitle(), "Settings scale load server");
    EXPECT_EQ(Setting("QueryPath"), newQueries);
    EXPECT_EQ(Setting("EnableLogFile"), "False");
    EXPECT_EQ(Setting("SendThreadsCount"), "255");
    EXPECT_EQ(Setting("ImportEncodingWindows"), "False");
    // Saving settings leaves the stored server computer as it was.
    EXPECT_EQ(settings_.ServerComputer, address_);
    EXPECT_TRUE(prompter_.boxes.empty());
}

TEST_F(SettingsDialog, A201IsReportedAndTheMarkStays) {
    StartDaemon();
    // An empty value drops the key: the daemon no longer knows it.
    ASSERT_EQ(Ask("SetSettings FileMask_DividerIP="), (Lines{"Settings saved.", "200"}));
    auto form = Open();
    ASSERT_TRUE(form->SettingsLoaded);
    form->strImportPath->setText("/srv/other");
    auto start = std::chrono::steady_clock::now();
    form->butOkClick();
    // Failing well within the 5 s exchange timeout shows the refusal came from the daemon's reply,
    // not from waiting it out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_NE(form->result(), QDialog::Accepted);  // stays open with the unsaved changes
    EXPECT_EQ(form->labServerVersion->text(), "Error set parameters.");
    EXPECT_EQ(form->labServerVersion->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_TRUE(form->SettingsModified);
    EXPECT_EQ(form->windowTitle(), "Settings scale load server (*)");
    EXPECT_FALSE(form->ExchangeBusy);
    EXPECT_TRUE(form->butOk->isEnabled());
    // The refused save kept nothing of the new import path on the daemon.
    EXPECT_EQ(Setting("ImportPath").find("/srv/other"), std::string::npos);
}

TEST_F(SettingsDialog, WithoutADaemonNothingIsSentButOkStoresTheComputerAndLayout) {
    // No daemon is started and the query reports a missing service, so there is nothing to load or
    // save.
    services_.failTextId = centre::kStrServiceNotInstalled;
    auto form = Open();
    EXPECT_EQ(form->strServiceState->text(), "service not installed");
    EXPECT_FALSE(form->butStart->isEnabled());
    EXPECT_FALSE(form->butStop->isEnabled());
    EXPECT_EQ(form->labServerVersion->text(), "No data on server version.");
    EXPECT_FALSE(form->butLoadSettings->isEnabled());
    EXPECT_FALSE(form->butSaveSettings->isEnabled());
    // The second page stays disabled while no settings are loaded.
    EXPECT_FALSE(form->Pages->isTabEnabled(1));
    centretest::Screenshot(*form, "server_settings_no_daemon");
    form->strServiceComputer->setText("admin@shop1");
    // The layout is changed directly on the form, as the layout dialog would.
    form->FieldsConfig[0].DefVal = std::u16string(1, u'9');
    form->butOkClick();
    // OK still succeeds: the computer and the field layout are stored in the program settings even
    // though nothing reached a daemon.
    EXPECT_EQ(form->result(), QDialog::Accepted);
    EXPECT_EQ(settings_.ServerComputer, "admin@shop1");
    EXPECT_TRUE(settings_.FieldsConfig[0].DefVal == u"9");
}

TEST_F(SettingsDialog, ServiceStateStartAndStop) {
    services_.info.ActiveState = "inactive";
    services_.info.UnitFileState = "static";
    auto form = Open();
    EXPECT_EQ(form->strServiceState->text(), "stopped");
    // A "static" unit file state gives the start button the text "Manual (M)".
    EXPECT_EQ(form->butStart->text(), "Manual (M)");
    EXPECT_TRUE(form->butStart->isEnabled());
    EXPECT_FALSE(form->butStop->isEnabled());
    // Argument 1 asks the manager to start the service; argument 2 below asks it to stop.
    form->butStartClick(1);
    EXPECT_EQ(services_.calls.back(), "start " + address_);
    // The refresh asks the manager again, and the idle pass puts the answer on the controls.
    form->RefreshServiceState();
    form->ApplicationEvents1Idle();
    EXPECT_EQ(form->strServiceState->text(), "running");
    EXPECT_TRUE(form->butStop->isEnabled());
    // A pending state keeps the enabling of the last settled one.
    services_.info.ActiveState = "deactivating";
    form->RefreshServiceState();
    form->ApplicationEvents1Idle();
    // "deactivating" shows as "stopping", while Stop keeps the enabling it had as "running".
    EXPECT_EQ(form->strServiceState->text(), "stopping");
    EXPECT_TRUE(form->butStop->isEnabled());
    services_.startStopFail = 1;
    form->butStartClick(2);
    // A failing Stop shows as "error stop" rather than any state from the manager.
    EXPECT_EQ(form->strServiceState->text(), "error stop");
    // While the computer field has the focus, no refresh asks anything.
    size_t asked = services_.calls.size();
    // While the computer field is being edited, a refresh would ask about a half-typed name, so
    // none is sent.
    form->SetEditingTarget(true);
    form->RefreshServiceState();
    EXPECT_EQ(services_.calls.size(), asked);
}

TEST_F(SettingsDialog, PresetsAndTheChangeMark) {
    StartDaemon();
    auto form = Open();
    ASSERT_TRUE(form->SettingsLoaded);
    // Preset 1 picks the fixed-width file kind, resets the encoding to index 0 and fills the
    // layout: field 3 defaults to "7" and field 1's PosHome becomes 54.
    form->comboImportExtraFormat->setCurrentIndex(1);
    EXPECT_TRUE(form->radioImportFileFix->isChecked());
    EXPECT_EQ(form->comboImportEncodingWindows->currentIndex(), 0);
    EXPECT_TRUE(form->FieldsConfig[3].DefVal == u"7");
    EXPECT_EQ(form->FieldsConfig[1].PosHome, 54);
    EXPECT_EQ(form->windowTitle(), "Settings scale load server (*)");
    // Preset 2 picks the variable, delimited kind and renumbers positions, putting field 16 first
    // and field 4 fourth.
    form->comboImportExtraFormat->setCurrentIndex(2);
    EXPECT_TRUE(form->radioImportFileVariable->isChecked());
    EXPECT_EQ(form->FieldsConfig[16].Pos, 1);
    EXPECT_EQ(form->FieldsConfig[4].Pos, 4);
    auto kept = form->FieldsConfig;
    // Changing the encoding by hand sets the format combo back to index 0 but keeps the layout the
    // preset made.
    form->comboImportEncodingWindows->setCurrentIndex(1);
    EXPECT_EQ(form->comboImportExtraFormat->currentIndex(), 0);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(form->FieldsConfig[i].Pos, kept[i].Pos);
    form->Pages->setCurrentWidget(form->tabImportFormat);
    centretest::Screenshot(*form, "server_settings_preset_csv");
    // The layout dialog for the preset edits default values only.
    form->ShowModal = [](QDialog& d) {
        auto& f = dynamic_cast<remote::TDelimiterFieldConfigForm&>(d);
        centretest::Screenshot(f, "field_config_from_settings");
        f.Grid()->item(0, f.DefValColumn())->setText("1");
        f.butOkClick();
        return int(QDialog::Accepted);
    };
    form->butConfigureFieldClick();
    EXPECT_TRUE(form->FieldsConfig[16].DefVal == u"1");
}

// Typed with the keyboard, the IP divider and the separator mark the
// dialog changed, and OK sends them: the daemon holds them afterwards.
TEST_F(SettingsDialog, KeyboardEditsAreSentOnOk) {
    StartDaemon();
    auto form = Open();
    ASSERT_TRUE(form->SettingsLoaded);
    // The form is shown so the typed keys reach the line edits as a user's would.
    form->show();
    form->Pages->setCurrentWidget(form->tabImport);
    // Selecting all first makes the typed character replace the loaded value rather than add to
    // it.
    form->strFileMask_DividerIP->selectAll();
    QTest::keyClicks(form->strFileMask_DividerIP, "$");
    EXPECT_EQ(form->strFileMask_DividerIP->text(), "$");
    EXPECT_EQ(form->windowTitle(), "Settings scale load server (*)");
    form->Pages->setCurrentWidget(form->tabImportFormat);
    form->strImportSimpleSeparator->selectAll();
    QTest::keyClicks(form->strImportSimpleSeparator, "|");
    form->butOkClick();
    EXPECT_EQ(form->result(), QDialog::Accepted);
    EXPECT_EQ(Setting("FileMask_DividerIP"), "$");
    EXPECT_EQ(Setting("ImportSimpleSeparator"), "|");
}

// The daemon's port is 7-bit: text outside ASCII is refused where it is
// typed, with a message, and a value that got in otherwise is never sent.
TEST_F(SettingsDialog, TextOutsideAsciiIsRefusedWhereItIsTyped) {
    StartDaemon();
    const std::string before = Setting("QueryPath");
    auto form = Open();
    ASSERT_TRUE(form->SettingsLoaded);
    form->show();
    form->Pages->setCurrentWidget(form->tabCommon);
    form->strQueryPath->clear();
    // Key by key, as a keyboard with another layout types them.
    for (QChar c : QString::fromUtf8("/srv/\u041e\u0447\u0435\u0440\u0435\u0434\u044c")) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(form->strQueryPath, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(form->strQueryPath, &release);
    }
    // Only the ASCII part survives; every later character was refused as it arrived.
    EXPECT_EQ(form->strQueryPath->text(), "/srv/");
    EXPECT_TRUE(form->labInputError->isVisibleTo(form.get()));
    EXPECT_EQ(form->labInputError->text(),
              "The server's settings take ASCII characters only (Latin letters, digits and signs): other "
              "characters cannot be sent.");
    centretest::Screenshot(*form, "server_settings_ascii_refused");

    // Put in without typing: OK sends nothing, says why and stays open.
    form->strQueryPath->setText(QString::fromUtf8("/srv/\u041e\u0447\u0435\u0440\u0435\u0434\u044c"));
    form->butOkClick();
    EXPECT_NE(form->result(), QDialog::Accepted);
    EXPECT_TRUE(
        form->labInputError->text().startsWith("The setting QueryPath holds characters outside ASCII"))
        << form->labInputError->text().toStdString();
    // The daemon still holds the path it had before the dialog opened, and the dialog keeps its
    // change mark.
    EXPECT_EQ(Setting("QueryPath"), before);
    EXPECT_TRUE(form->SettingsModified);
}

// One value the dialog cannot read does not lock it: the dialog opens with
// that control at its default and marked, and saving mends the daemon.
TEST_F(SettingsDialog, AnUnreadableValueIsMarkedAndSavingMendsIt) {
    StartDaemon();
    // "yes" is not a value the dialog's check box can read.
    ASSERT_EQ(Ask("SetSettings EnableLogFile=yes"), (Lines{"Settings saved.", "200"}));
    const std::string kept = home_ + "/srv/kept";
    fs::create_directories(kept);
    ASSERT_EQ(Ask("SetSettings QueryPath=" + kept), (Lines{"Settings saved.", "200"}));
    std::unique_ptr<TServerSettingsForm> form;
    // Opening must not throw over the one unreadable key.
    ASSERT_NO_THROW(form = Open());
    ASSERT_TRUE(form->SettingsLoaded);
    // The control falls back to unchecked and is tinted, with the raw value in its tooltip and in
    // the error label. Readable neighbours such as QueryPath load normally and are not tinted.
    EXPECT_FALSE(form->chkEnableLogFile->isChecked());
    EXPECT_EQ(form->strQueryPath->text().toStdString(), kept);
    EXPECT_TRUE(form->chkEnableLogFile->styleSheet().contains("#ffc8c8"));
    EXPECT_TRUE(form->chkEnableLogFile->toolTip().contains("EnableLogFile = \"yes\""));
    EXPECT_FALSE(form->strQueryPath->styleSheet().contains("#ffc8c8"));
    EXPECT_TRUE(form->labInputError->text().contains("EnableLogFile = \"yes\""));
    EXPECT_EQ(form->windowTitle(), "Settings scale load server (*)");
    form->show();
    form->Pages->setCurrentWidget(form->tabCommon);
    centretest::Screenshot(*form, "server_settings_unreadable_value");
    // The save writes the control's "False" in place of "yes" and sends QueryPath back unchanged.
    form->butOkClick();
    EXPECT_EQ(form->result(), QDialog::Accepted);
    EXPECT_EQ(Setting("EnableLogFile"), "False");
    EXPECT_EQ(Setting("QueryPath"), kept);
    // Opened again, nothing is marked.
    auto again = Open();
    EXPECT_TRUE(again->chkEnableLogFile->styleSheet().isEmpty());
    EXPECT_EQ(again->windowTitle(), "Settings scale load server");
}

// A peer on the command port that never answers properly: the dialog opens
// within the deadline of its exchanges and says that no server answered.
TEST_F(SettingsDialog, MisbehavingPeersDoNotKeepTheDialogFromOpening) {
    using remotetest::BadPeer;
    // Each kind of peer misbehaves for up to 5 s on the daemon's address and port. With a 500 ms
    // exchange timeout, the dialog must open within 1700 ms, not knowing a server and without
    // settings.
    for (BadPeer kind :
         {BadPeer::Silent, BadPeer::Trickle, BadPeer::Garbage, BadPeer::Flood, BadPeer::CutAfterCode}) {
        SCOPED_TRACE(remotetest::BadPeerName(kind));
        // The peer lives only for one turn of the loop, so the next kind finds the port free.
        remotetest::LinePeer peer(address_, kCommandPort, remotetest::BadPeerScript(kind, 5s));
        const auto start = std::chrono::steady_clock::now();
        std::unique_ptr<TServerSettingsForm> form;
        ASSERT_NO_THROW(form = Open(500ms));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1700ms);
        EXPECT_FALSE(form->ServerAvailable);
        EXPECT_FALSE(form->SettingsLoaded);
        EXPECT_TRUE(form->labServerVersion->text().startsWith("No data on server version."))
            << form->labServerVersion->text().toStdString();
        EXPECT_EQ(form->labServerVersion->palette().color(QPalette::WindowText), QColor(Qt::red));
        // Only the garbage-answering peer is photographed.
        if (kind == BadPeer::Garbage) centretest::Screenshot(*form, "server_settings_garbage_peer");
    }
    // An IPv6 address is refused with a reason before anything is tried.
    auto form = Open(500ms);
    // A bracketed IPv6 address is refused, with a reason naming IPv4, before any connection is
    // attempted.
    form->strServiceComputer->setText("[::1]");
    form->RefreshServerVersion();
    EXPECT_TRUE(form->labServerVersion->text().contains("IPv4"))
        << form->labServerVersion->text().toStdString();
}

// A daemon that accepts and says nothing: the dialog's version query and
// load wait their whole time-out on a thread of their own, the window
// thread never stalls, and the label says what happened.
TEST_F(SettingsDialog, ASilentDaemonNeverStallsTheWindowThread) {
    // The peer stays silent for 6 s, longer than the dialog's 1500 ms timeout, so the dialog must
    // give up on its own.
    remotetest::LinePeer silent(address_, remote::kCommandPort,
                                remotetest::BadPeerScript(remotetest::BadPeer::Silent, 6s));
    constexpr int kSilentMs = 1500;  // the dialog's time-out for a daemon's answer
    // The meter records the longest gap in the window thread's event handling while it runs.
    testutil::WindowStallMeter stalls;
    stalls.Start();
    auto form = Open(std::chrono::milliseconds(kSilentMs));
    stalls.Stop();
    EXPECT_LT(stalls.LongestStall(), testutil::StallBoundFor(kSilentMs));
    EXPECT_FALSE(form->ServerAvailable);
    EXPECT_TRUE(form->labServerVersion->text().startsWith("No data on server version"))
        << form->labServerVersion->text().toStdString();
    // Saving waits off the window thread as well.
    form->ServerAvailable = form->SettingsLoaded = true;
    testutil::WindowStallMeter saving;
    saving.Start();
    bool saved = true;
    try {
        // A failed save may come back as false or as an exception. Either way it counts as not
        // saved.
        saved = form->butSaveSettingsClick();
    } catch (const std::exception&) {
        saved = false;  // the silence, reported to whoever asked
    }
    saving.Stop();
    EXPECT_FALSE(saved);
    EXPECT_LT(saving.LongestStall(), testutil::StallBoundFor(kSilentMs));
    // The busy flag must be cleared after a failed exchange, or later exchanges would stay
    // blocked.
    EXPECT_FALSE(form->ExchangeBusy);
    centretest::Screenshot(*form, "server_settings_silent_daemon");
}

// A service manager that takes its time (another computer that does not
// answer) does not freeze the window: it says "checking…" and keeps
// handling events until the answer comes.
TEST_F(SettingsDialog, TheServiceQueryRunsOffTheWindowThread) {
    // services_.delay is set only after Open, so the dialog's first query answers at once.
    auto form = Open(500ms);
    services_.delay = 600ms;
    QString seen;
    bool ticked = false;
    // The timer fires only if RefreshServiceState keeps handling events while the 600 ms query
    // runs elsewhere. What it records is the text shown in the meantime.
    QTimer::singleShot(100, form.get(), [&] {
        ticked = true;
        seen = form->strServiceState->text();
    });
    form->RefreshServiceState();
    EXPECT_TRUE(ticked);
    EXPECT_EQ(seen, QString::fromUtf8("checking\u2026"));
    // Once the answer arrives, the state field shows it in place of the waiting text.
    EXPECT_EQ(form->strServiceState->text(), "running");
}

// ---- the field layout dialogs

remote::TFieldsConfig Layout() {
    // Every member of field i is set from i, with default "d<i>" and position i+1, so a lost or
    // swapped value would show.
    remote::TFieldsConfig f{};
    for (int i = 0; i < 32; ++i) f[i] = {text::Utf8ToUtf16("d" + std::to_string(i)), i + 1, i, i + 2};
    return f;
}

// Both forms go through the same base-class pointer. Column 1 shows positions, for instance "32"
// for the last row. OK on an untouched grid must write back exactly what was there and leave
// Modified false.
TEST(FieldConfigForms, FillAndOkUnchanged) {
    centretest::App();
    for (bool fixed : {false, true}) {
        remote::TFieldsConfig f = Layout(), before = f;
        std::unique_ptr<remote::TDelimiterFieldConfigForm> form;
        if (fixed)
            form = std::make_unique<remote::TFixFieldConfigForm>(nullptr, true, &f);
        else
            form = std::make_unique<remote::TDelimiterFieldConfigForm>(nullptr, true, &f);
        EXPECT_EQ(form->Grid()->item(4, 0)->text(), "Price");
        EXPECT_EQ(form->Grid()->item(31, 1)->text(), "32");
        form->butOkClick();
        for (int i = 0; i < 32; ++i) {
            EXPECT_EQ(f[i].Pos, before[i].Pos);
            EXPECT_TRUE(f[i].DefVal == before[i].DefVal);
            EXPECT_EQ(f[i].PosHome, before[i].PosHome);
        }
        EXPECT_FALSE(form->Modified());
        centretest::Screenshot(*form, fixed ? "field_config_fixed" : "field_config_delimited");
    }
}

TEST(FieldConfigForms, MovedRowsBecomePositions) {
    centretest::App();
    for (bool editable : {true, false}) {
        remote::TFieldsConfig f = Layout();
        remote::TDelimiterFieldConfigForm form(nullptr, editable, &f);
        // SelectRow and CurrentRow count rows from 1. The third row, field 2 ("Code"), moves up
        // twice to the top, and the two rows above it shift down one each.
        form.SelectRow(3);
        form.butUpClick();
        form.butUpClick();
        EXPECT_EQ(form.CurrentRow(), 1);
        EXPECT_EQ(form.Grid()->item(0, 0)->text(), "Code");
        EXPECT_EQ(form.Grid()->item(0, 1)->text(), "1");
        EXPECT_EQ(form.Grid()->item(2, 1)->text(), "3");
        EXPECT_TRUE(form.Modified());
        EXPECT_TRUE(form.windowTitle().endsWith(" (*)"));
        // Column 2 is the default value column here, and row 0 now holds Code, so the text lands
        // in field 2.
        form.Grid()->item(0, 2)->setText("new");
        form.butOkClick();
        // An editable form writes the new order, giving Code position 1 and field 0 position 2. A
        // read-only one keeps positions 3 and 1 but still writes the default.
        EXPECT_EQ(f[2].Pos, editable ? 1 : 3);
        EXPECT_EQ(f[0].Pos, editable ? 2 : 1);
        EXPECT_TRUE(f[2].DefVal == u"new");  // default values are written either way
    }
    remote::TFieldsConfig f = Layout();
    remote::TDelimiterFieldConfigForm form(nullptr, true, &f);
    // Row 32 is the last, so moving down changes nothing and marks nothing.
    form.SelectRow(32);
    form.butDownClick();  // nothing below the last row
    EXPECT_EQ(form.CurrentRow(), 32);
    EXPECT_FALSE(form.Modified());
}

TEST(FieldConfigForms, CsvPresetListsOnlyItsFields) {
    centretest::App();
    remote::TRemoteSettings s;
    remote::TFieldsConfig f{};
    // The grid lists only fields with a place in this preset, in the order of their positions.
    remote::ApplyImportPreset(2, s, f);
    remote::TDelimiterFieldConfigForm form(nullptr, false, &f);
    QStringList names;
    for (int r = 0; r < 32; ++r)
        if (!form.Grid()->item(r, 0)->text().isEmpty()) names << form.Grid()->item(r, 0)->text();
    EXPECT_EQ(names, (QStringList{"MessageString1", "Number", "Dep", "Price", "ShlefTime", "BarCodeType"}));
    form.butOkClick();
    EXPECT_EQ(f[2].Pos, 3);  // Code, hidden behind Dep, keeps its place
    EXPECT_EQ(f[1].Pos, 8);  // and Name behind BarCodeType
    EXPECT_EQ(f[5].Pos, 0);
}

TEST(FieldConfigForms, AsDefaultThenCancelKeepsTheReset) {
    centretest::App();
    remote::TFieldsConfig f{};
    // Preset 1 fills the layout, including field 0's PosHome of 14, before the form opens.
    remote::ApplyImportPreset(1, *std::make_unique<remote::TRemoteSettings>(), f);
    remote::TFixFieldConfigForm form(nullptr, true, &f);
    // The reset writes positions 1 to 32 and empty defaults into the layout at once. Cancel then
    // clears the change mark but does not undo the reset.
    form.AdvGlowButton1Click();
    EXPECT_TRUE(form.Modified());
    form.butCancelClick();
    EXPECT_FALSE(form.Modified());
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(f[i].Pos, i + 1);
        EXPECT_TRUE(f[i].DefVal.empty());
    }
    EXPECT_EQ(f[0].PosHome, 14);  // columns stay
    // With positions back to 1 to 32, grid row 2 again shows Code.
    EXPECT_EQ(form.Grid()->item(2, 0)->text(), "Code");
    // Columns of 0 are drawn red, others black.
    EXPECT_EQ(form.Grid()->item(0, 2)->foreground().color(), QColor(Qt::black));
    EXPECT_EQ(form.Grid()->item(3, 2)->foreground().color(), QColor(Qt::red));
}

TEST(FieldConfigForms, BadCellsAndDefaultsLeaveTheLayoutUntouched) {
    centretest::App();
    struct Case {
        int row, column;
        const char* text;
    } cases[] = {{5, 2, "abc"}, {5, 3, "1.5"}, {7, 4, "end."}, {7, 4, " END. "}, {7, 4, "a\nb"}};
    for (const Case& k : cases) {
        remote::TFieldsConfig f = Layout(), before = f;
        remote::TFixFieldConfigForm form(nullptr, true, &f);
        form.SelectRow(2);
        // A row move before the bad cell checks that a refused OK throws away pending moves too,
        // not just the bad value.
        form.butUpClick();  // something to lose
        form.Grid()->item(k.row, k.column)->setText(k.text);
        EXPECT_THROW(form.butOkClick(), std::runtime_error) << k.text;
        // After the throw, every position and the edited row's default are exactly as before.
        for (int i = 0; i < 32; ++i) EXPECT_EQ(f[i].Pos, before[i].Pos) << k.text;
        EXPECT_TRUE(f[k.row].DefVal == before[k.row].DefVal);
    }
    struct {
        const char* text;
        int value;
        bool ok;
    } ints[] = {{"", 0, true}, {" - ", 0, true}, {" 12 ", 12, true}, {"-3", -3, true}, {"1x", 0, false}};
    for (auto& k : ints) {
        int v = 0;
        EXPECT_EQ(remote::ReadCellInt(k.text, v), k.ok) << k.text;
        // The value is checked only on success; after a failure nothing is expected of it.
        if (k.ok) {
            EXPECT_EQ(v, k.value) << k.text;
        }
    }
}

}  // namespace

namespace {

// Every column of both layout dialogs is in view as they open: the
// "Default value" column does not hide behind a horizontal scroll bar.
TEST(FieldConfigForms, EveryColumnIsInViewAsTheDialogOpens) {
    centretest::App();
    for (bool fixed : {false, true}) {
        SCOPED_TRACE(fixed ? "fixed" : "delimited");
        remote::TFieldsConfig f = Layout();
        std::unique_ptr<remote::TDelimiterFieldConfigForm> form;
        if (fixed)
            form = std::make_unique<remote::TFixFieldConfigForm>(nullptr, true, &f);
        else
            form = std::make_unique<remote::TDelimiterFieldConfigForm>(nullptr, true, &f);
        // Showing the form and handling pending events lays out the grid, so the column widths
        // below are real ones.
        form->show();
        QApplication::processEvents();
        QTableView* grid = form->findChild<QTableView*>("FieldsGrid");
        ASSERT_NE(grid, nullptr);
        const int last = form->DefValColumn();
        // The default value column must end inside the viewport and be at least 150 px wide, and
        // the horizontal scroll bar must have no range.
        EXPECT_LE(grid->columnViewportPosition(last) + grid->columnWidth(last), grid->viewport()->width());
        EXPECT_GE(grid->columnWidth(last), 150);
        EXPECT_EQ(grid->horizontalScrollBar()->maximum(), 0);
        centretest::Screenshot(*form,
                               fixed ? "field_config_fixed_columns" : "field_config_delimited_columns");
    }
}

}  // namespace
