// The server page in the main window, end to end: the centre uploads the
// list and each scale's settings and hot-key files to the real daemon, the
// daemon loads them into two simulated scales (read back through the
// driver), and the equipment list shows their load states. Also the live
// log and statistics, the commands, and the page without a daemon.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>
#include <tuple>

#include "centre/remote/remote_control_impl.h"
#include "centre/remote/server_settings_form.h"
#include "centre/shell/main_window.h"
#include "platform/text/text.h"
#include "sim/scale_simulator.h"
#include "tests/centre/remote/remote_test_support.h"
#include "tests/centre/shell/centre_fakes.h"
#include "tests/centre/shell/outside_standins.h"
#include "tests/driver/automation/driver_fixture.h"
#include "tests/service/port_client.h"
#include "tests/support/loopback_resolver.h"
#include "tests/support/silent_peers.h"
#include "tests/support/window_stall.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using centre::TMainControlSoftForm;

namespace {

template <typename F>
bool WaitFor(F done, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class ServerPage : public DriverFixture {
  protected:
    void SetUp() override {
        DriverFixture::SetUp();
        centretest::App();
        RegisterDriverWithShortTimeouts();
        settings_.ProgramPath = (dir_ / "Kalmetor").string();
        seams_.prompter = &prompter_;
        seams_.files = &files_;
        seams_.launcher = &launcher_;
        seams_.equipment = &equipment_;
        // Service mode: the statistics, the log page and the commands are shown.
        seams_.createObject = [](std::string_view progId) {
            return com::CreateOleObject(progId == "ZemtaServiceDriver.ZemtaServiceOLEDriver"
                                            ? std::string_view("ZemtaDriver.ZemtaOLEDriver")
                                            : progId);
        };
        remote_.WorkStatOptions.PauseSteps = 2;
        home_ = (dir_ / "home").string();
        fs::create_directories(home_);
        address_ = testutil::FreeServiceAddress();
    }
    void TearDown() override {
        if (window_) window_->FormDestroy();
        window_.reset();
        daemon_.Stop();
        DriverFixture::TearDown();
    }
    // The window with these rows (name, address, settings file, hot-key file).
    TMainControlSoftForm& Start(const std::vector<std::array<std::string, 4>>& rows) {
        return StartWith(remote_, rows);
    }
    TMainControlSoftForm& StartWith(remote::TRemoteControl& remote,
                                    const std::vector<std::array<std::string, 4>>& rows) {
        std::string entries;
        for (size_t i = 0; i < rows.size(); ++i) {
            const std::string tag = "Scale" + std::to_string(i);
            entries +=
                "<" + tag + "><Name>" + rows[i][0] + "</Name><IPAddress>" + rows[i][1] + "</IPAddress>";
            if (!rows[i][2].empty()) entries += "<SettingsFile>" + rows[i][2] + "</SettingsFile>";
            if (!rows[i][3].empty()) entries += "<HotKeysFile>" + rows[i][3] + "</HotKeysFile>";
            entries += "</" + tag + ">";
        }
        std::ofstream(dir_ / "Kalmetor.xml", std::ios::binary)
            << "<?xml version=\"1.0\" "
               "encoding=\"Windows-1251\"?>\n<KalmetorConfig><Settings><Common><FirstRun>"
               "false</FirstRun></Common></Settings><ScaleList count=\""
            << rows.size() << "\">" << entries << "</ScaleList></KalmetorConfig>\n";
        window_ = std::make_unique<TMainControlSoftForm>(seams_, remote, settings_, QStringList{"Kalmetor"});
        remote.Attach(*window_, settings_);
        EXPECT_TRUE(window_->StartUp());
        window_->WaitForList();
        window_->resize(900, 700);
        window_->show();
        return *window_;
    }
    std::string File(const std::string& name, const std::string& bytes) {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
        return (dir_ / name).string();
    }
    QString LabelStyle(QLabel* label) { return label->styleSheet(); }
    // The link test runs on a worker: its answer shows once it comes.
    void AwaitLinkTest() {
        EXPECT_TRUE(WaitFor([&] { return !remote_.LinkTestRunning(); }, 15s));
    }
    // Every exchange runs on a worker: its answer shows once it comes.
    void AwaitExchanges() {
        EXPECT_TRUE(WaitFor([&] { return !remote_.ExchangeRunning(); }, 30s));
    }

    // Destroyed last: a thread the remote control let go of inside a (stand-in)
    // driver call has ended before the test's objects and program go.
    struct ThreadsEnded {
        ~ThreadsEnded() { centre::ScaleWorker::WaitThreadsEnded(15s); }
    } threadsEnded_;
    centre::MProgrammSettings settings_;
    centre::Seams seams_;
    centretest::FakePrompter prompter_;
    centretest::FakeFiles files_;
    centretest::FakeLauncher launcher_;
    centretest::FakeEquipment equipment_;
    remote::TRemoteControl remote_{prompter_};
    std::unique_ptr<TMainControlSoftForm> window_;
    remotetest::InProcessDaemon daemon_;
    std::string home_, address_;
    // Scales that are switched off, for rows whose link tests must fail.
    testutil::SilentUdpPeer silent_[3];
};

// Two scales whose last octets differ and lie in 1..254, so that each file
// is meant for one of them only.
std::pair<std::unique_ptr<sim::ScaleSimulator>, std::unique_ptr<sim::ScaleSimulator>> TwoScales() {
    auto octet = [](const std::string& a) { return std::stoi(a.substr(a.rfind('.') + 1)); };
    for (;;) {
        auto a = sim::ScaleSimulator::StartUdp(), b = sim::ScaleSimulator::StartUdp();
        if (!a || !b) continue;
        int x = octet(a->Address()), y = octet(b->Address());
        if (x != y && x >= 1 && x <= 254 && y >= 1 && y <= 254) return {std::move(a), std::move(b)};
    }
}

// Two simulated scales in the window's list, the daemon (loading files
// when jobs is set) with a field layout, and the page aimed at it. The first
// scale has settings and hot-key files, the second settings only.
class ServerPageWithDaemon : public ServerPage {
  protected:
    TMainControlSoftForm& StartWithDaemon(bool jobs) {
        std::tie(a_, b_) = TwoScales();
        std::ofstream(home_ + "/ZemtaService.ini", std::ios::binary)
            << "[GlobalSettings]\r\nImportInterval=1\r\nSendThreadsCount=2\r\n"
               "[FieldsConfig]\r\nFieldNumber_Pos=1\r\nFieldName_Pos=2\r\n";
        EXPECT_TRUE(daemon_.Start(home_, address_, jobs));
        const std::string settingsA =
            File("meat.ini", "[ScaleSettings]\r\nVersion=1\r\nPackageTolerance=7\r\nSystemPassword=1234\r\n");
        const std::string settingsB =
            File("fish.ini", "[ScaleSettings]\r\nVersion=1\r\nPackageTolerance=9\r\n");
        const std::string keysA = File("meat.key", "[HotKeys]\r\nVersion=1\r\nKey5=120\r\n");
        TMainControlSoftForm& w =
            Start({{"Meat", a_->Address(), settingsA, keysA}, {"Fish", b_->Address(), settingsB, ""}});
        settings_.AutoUpdateScaleGridInfo = true;
        settings_.AutoUpdateServerState = true;
        remote_.Page().strServiceComputer->setText(QString::fromStdString(address_));
        remote_.ServerAddressSettled();  // as Enter after the address does
        EXPECT_EQ(settings_.ServerComputer, address_);
        remote_.Page().chkSendScaleList->setChecked(true);
        return w;
    }
    // Sends the list, the settings and the hot keys, and waits until the
    // daemon has loaded every file into the scales.
    void TransferAndLoad(TMainControlSoftForm& w) {
        remote_.Page().chkSendScaleSettings->setChecked(true);
        remote_.Page().chkSendScaleHotKeys->setChecked(true);
        w.Action("ActionServer_SendToServer")->trigger();
        AwaitExchanges();
        auto loaded = [&] {
            std::vector<MScaleState> states = daemon_.Settings.ScaleStatesCopy();
            // No file left (the job folder keeps its Upload folder for uploads on their way).
            auto empty = [](const std::string& folder) {
                std::error_code error;
                for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
                    if (it->is_regular_file()) return false;
                return true;
            };
            bool idle = empty(daemon_.Settings.Copy().ImportPath) && empty(daemon_.Settings.Copy().QueryPath);
            return idle && states.size() == 2 && states[0].State == 0 && states[1].State == 0;
        };
        bool done = WaitFor(loaded, 90s);
        if (!done) std::cerr << testutil::ReadFile(home_ + "/Log/ZemtaService.log").substr(0, 8000);
        ASSERT_TRUE(done);
    }
    // Both feeds on, with the daemon's list sent first (the statistics count its scales).
    void FeedsOn(TMainControlSoftForm& w) {
        w.Action("ActionServer_SendToServer")->trigger();
        AwaitExchanges();
        remote_.Page().chkEnOnLineServerStat->setChecked(true);
        remote_.Page().chkEnOnLineServerLog->setChecked(true);
        EXPECT_TRUE(WaitFor([&] { return remote_.TimerServerLog->isActive(); }, 10s));
        AwaitExchanges();
    }
    static com::OleObject Reader(const std::string& address) {
        com::OleObject d = com::CreateOleObject("ZemtaDriver.ZemtaOLEDriver");
        d.Put("IPAddress", com::Variant::FromUtf8(address));
        return d;
    }

    std::unique_ptr<sim::ScaleSimulator> a_, b_;
};

TEST_F(ServerPageWithDaemon, EnteringThePageTestsTheLinkAndLeavingItForgetsIt) {
    TMainControlSoftForm& w = StartWithDaemon(false);
    w.MainPage->setCurrentWidget(w.tabServerControl);
    AwaitLinkTest();
    EXPECT_TRUE(remote_.ServerLink());
    EXPECT_TRUE(remote_.Page().labServerVersion->text().startsWith("Scale load server version "))
        << remote_.Page().labServerVersion->text().toStdString();
    EXPECT_EQ(remote_.Page().labServerError->text(), "Server connection established.");
    EXPECT_TRUE(remote_.Page().LinkColour() == QColor(0, 128, 0));
    w.ApplicationEventsIdle();
    EXPECT_TRUE(w.Action("ActionServer_DeleteSendQueries")->isEnabled());
    w.MainPage->setCurrentWidget(w.tabScaleList);
    EXPECT_FALSE(remote_.ServerLink());
}

TEST_F(ServerPageWithDaemon, TheTransferShowsItsProgressAndSuccess) {
    TMainControlSoftForm& w = StartWithDaemon(false);
    remote_.Page().chkSendScaleSettings->setChecked(true);
    remote_.Page().chkSendScaleHotKeys->setChecked(true);
    w.Action("ActionServer_SendToServer")->trigger();
    EXPECT_TRUE(remote_.Page().panelProgress->isVisible());
    AwaitExchanges();
    EXPECT_TRUE(prompter_.boxes.empty()) << prompter_.boxes.front().text.toStdString();
    EXPECT_EQ(w.StatusText(), "Data communication to server was successful.");
    EXPECT_FALSE(remote_.Page().panelProgress->isVisible());
    EXPECT_EQ(remote_.Page().Progress->value(), 6);
    EXPECT_FALSE(remote_.ServerBusy);
}

TEST_F(ServerPageWithDaemon, UploadedFilesReachOnlyTheirOwnScale) {
    TMainControlSoftForm& w = StartWithDaemon(true);
    // What the second scale holds before: the first scale's hot keys must
    // not reach it.
    com::OleObject before = Reader(b_->Address());
    before.Call("GetHotKeys");
    ASSERT_EQ(before.Get("LastError").ToInt(), 0);
    const int fishKey5 = before.Call("GetHotKeyValue", {com::Variant(5)}).ToInt();
    ASSERT_NE(fishKey5, 120);
    TransferAndLoad(w);

    com::OleObject ra = Reader(a_->Address()), rb = Reader(b_->Address());
    ra.Call("GetSettings");
    ASSERT_EQ(ra.Get("LastError").ToInt(), 0) << ra.Get("LastErrorMessage").ToUtf8();
    EXPECT_EQ(ra.Get("Settings_PackageTolerance").ToInt(), 7);
    EXPECT_EQ(ra.Get("Settings_SystemPassword").ToUtf8(), "1234");
    rb.Call("GetSettings");
    ASSERT_EQ(rb.Get("LastError").ToInt(), 0);
    EXPECT_EQ(rb.Get("Settings_PackageTolerance").ToInt(), 9);
    ra.Call("GetHotKeys");
    ASSERT_EQ(ra.Get("LastError").ToInt(), 0);
    EXPECT_EQ(ra.Call("GetHotKeyValue", {com::Variant(5)}).ToInt(), 120);
    rb.Call("GetHotKeys");
    ASSERT_EQ(rb.Get("LastError").ToInt(), 0);
    EXPECT_EQ(rb.Call("GetHotKeyValue", {com::Variant(5)}).ToInt(), fishKey5);
}

TEST_F(ServerPageWithDaemon, TheListShowsEachScalesLoadStateLinkAndSerialNumber) {
    TMainControlSoftForm& w = StartWithDaemon(true);
    TransferAndLoad(w);
    // The load-state thread, started as after a change of the list.
    remote_.StartWorkStatThread(w.model->Rows());
    EXPECT_TRUE(remote_.Polling());
    ASSERT_TRUE(WaitFor([&] { return remote_.WorkStatThread()->Cycles() >= 1; }, 60s));
    remote_.TimerServerWorkStatTimer();
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        EXPECT_TRUE(w.model->Cell(row, centre::kColLoad).startsWith("OK - ["))
            << w.model->Cell(row, 3).toStdString();
        EXPECT_EQ(w.model->Cell(row, centre::kColLink), "OK");
        EXPECT_FALSE(w.model->Cell(row, centre::kColSerialNo).isEmpty());
    }
    centretest::Screenshot(w, "server_list_states");
}

TEST_F(ServerPageWithDaemon, TheStatisticsShowTheDaemonsCounters) {
    TMainControlSoftForm& w = StartWithDaemon(false);
    w.Action("ActionServer_SendToServer")->trigger();
    AwaitExchanges();
    remote_.Page().chkEnOnLineServerStat->setChecked(true);
    EXPECT_TRUE(remote_.TimerRefreshServerStat->isActive());
    remote_.TimerRefreshServerStatTimer();
    AwaitExchanges();
    EXPECT_EQ(remote_.Page().ServerStatList->item(0, 0)->text(), "Server operation time");
    EXPECT_EQ(remote_.Page().ServerState(), "Server state: Working.");
    EXPECT_EQ(remote_.Page().ServerStatList->item(1, 1)->text(), "2");  // the scales
    EXPECT_EQ(remote_.Page().ServerStatList->item(3, 1)->text(), "1");  // this statistics client
    w.MainPage->setCurrentWidget(w.tabServerControl);
    centretest::Screenshot(w, "server_page_loaded");
}

TEST_F(ServerPageWithDaemon, TheLiveLogShowsTheDaemonsLog) {
    TMainControlSoftForm& w = StartWithDaemon(false);
    remote_.Page().chkEnOnLineServerLog->setChecked(true);
    EXPECT_TRUE(WaitFor([&] { return remote_.TimerServerLog->isActive(); }, 10s));
    ASSERT_TRUE(WaitFor(
        [&] {
            remote_.TimerServerLogTimer();
            return remote_.LogLines().contains("This Zemta log server.");
        },
        10s));
    EXPECT_TRUE(remote_.LogLines().contains(QString::fromUtf8("Hello! (Привет)")));
    EXPECT_EQ(remote_.LogLines().first(), "OnLine protocol is on.");
    w.MainPage->setCurrentWidget(w.tabServerControl);
    remote_.Page().serverPages->setCurrentWidget(remote_.Page().tabServerLog);
    centretest::Screenshot(w, "server_log");
}

// A person types the server's address one key at a time with the live log
// on: the halves of it ("127.", "127.0.4") go nowhere, the switch stays on,
// the complaint about a half address goes once it is whole, and the log
// follows the address once typing pauses. A server that cannot be reached
// there is an error line, not an unticked switch.
TEST_F(ServerPageWithDaemon, TypingTheAddressKeyByKeyKeepsTheLogSwitchOn) {
    TMainControlSoftForm& w = StartWithDaemon(false);
    remote_.Page().chkEnOnLineServerLog->setChecked(true);
    ASSERT_TRUE(remote_.Page().chkEnOnLineServerLog->isChecked());
    auto typeSlowly = [&](const std::string& address) {
        remote_.Page().strServiceComputer->clear();
        remote_.Page().strServiceComputer->setFocus();
        for (char c : address) {
            QTest::keyClick(remote_.Page().strServiceComputer, c);
            // Less than the pause between keys, as a person types.
            for (int i = 0; i < 5; ++i) {
                QCoreApplication::processEvents();
                std::this_thread::sleep_for(20ms);
            }
            EXPECT_TRUE(remote_.Page().chkEnOnLineServerLog->isChecked()) << "after " << c;
        }
    };
    const int connectedBefore = static_cast<int>(remote_.LogLines().count("Server connection established."));
    typeSlowly(address_);
    EXPECT_FALSE(w.StatusText().contains("Not a host name")) << w.StatusText().toStdString();
    ASSERT_TRUE(WaitFor(
        [&] {
            return remote_.LogLines().count("Server connection established.") > connectedBefore &&
                   !remote_.TimerAddressPause->isActive();
        },
        10s));
    for (const QString& line : remote_.LogLines())
        EXPECT_FALSE(line.startsWith("Error")) << line.toStdString();
    EXPECT_TRUE(remote_.Page().chkEnOnLineServerLog->isChecked());
    EXPECT_TRUE(remote_.TimerServerLog->isActive());

    // Nobody listens at the next address: one error line, the switch still on.
    const std::string dead = testutil::FreeServiceAddress();
    typeSlowly(dead);
    ASSERT_TRUE(
        WaitFor([&] { return !remote_.TimerAddressPause->isActive() && !remote_.ExchangeRunning(); }, 10s));
    int errors = 0;
    for (const QString& line : remote_.LogLines()) errors += line.startsWith("Error");
    EXPECT_EQ(errors, 1);
    EXPECT_TRUE(remote_.Page().chkEnOnLineServerLog->isChecked());
    EXPECT_EQ(settings_.ServerComputer, dead);
}

// Typed with pauses longer than the address pause: "127." then "127.x.y"
// (which the resolver would read as 127.x.0.y, another address), then the
// whole address. The halves aim no feed and untick no switch; the whole one
// brings the statistics.
TEST_F(ServerPageWithDaemon, PausesInATypedAddressNeitherAimTheFeedsNorUntickTheirSwitches) {
    TMainControlSoftForm& w = StartWithDaemon(false);
    w.Action("ActionServer_SendToServer")->trigger();  // the daemon's list: the statistics count its scales
    AwaitExchanges();
    remote_.Page().chkEnOnLineServerStat->setChecked(true);
    remote_.Page().chkEnOnLineServerLog->setChecked(true);
    remote_.Page().strServiceComputer->clear();
    remote_.Page().strServiceComputer->setFocus();
    const size_t first = address_.find('.') + 1, last = address_.rfind('.');
    for (const std::string& piece :
         {address_.substr(0, first), address_.substr(first, last - first), address_.substr(last)}) {
        QTest::keyClicks(remote_.Page().strServiceComputer, QString::fromStdString(piece));
        const auto until = std::chrono::steady_clock::now() + 1500ms;
        while (std::chrono::steady_clock::now() < until) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(20ms);
        }
        SCOPED_TRACE(remote_.Page().strServiceComputer->text().toStdString());
        EXPECT_TRUE(remote_.Page().chkEnOnLineServerStat->isChecked());
        EXPECT_TRUE(remote_.Page().chkEnOnLineServerLog->isChecked());
    }
    EXPECT_EQ(settings_.ServerComputer, address_);
    ASSERT_TRUE(WaitFor([&] { return remote_.Page().ServerStatList->item(1, 1)->text() == "2"; }, 10s));
    for (const QString& line : remote_.LogLines())
        EXPECT_FALSE(line.startsWith("Error")) << line.toStdString();
}

TEST_F(ServerPageWithDaemon, AModalDialogPausesEveryFeedAndTheThreadAndRestoresThem) {
    TMainControlSoftForm& w = StartWithDaemon(false);
    FeedsOn(w);
    remote_.StartWorkStatThread(w.model->Rows());
    remote_.SuspendServerPolling();
    EXPECT_EQ(remote_.WorkStatThread(), nullptr);
    EXPECT_FALSE(remote_.TimerServerLog->isActive());
    EXPECT_FALSE(remote_.TimerRefreshServerStat->isActive());
    EXPECT_FALSE(remote_.TimerServerWorkStat->isActive());
    remote_.ResumeServerPolling();
    EXPECT_NE(remote_.WorkStatThread(), nullptr);
    EXPECT_TRUE(remote_.TimerServerLog->isActive());
    EXPECT_TRUE(remote_.TimerRefreshServerStat->isActive());
    EXPECT_TRUE(remote_.TimerServerWorkStat->isActive());
}

TEST_F(ServerPageWithDaemon, ACommandRunsAfterTheQuestion) {
    TMainControlSoftForm& w = StartWithDaemon(false);
    prompter_.answers = {true};
    w.Action("ActionServer_DeleteSendQueries")->trigger();
    AwaitExchanges();
    ASSERT_FALSE(prompter_.boxes.empty());
    EXPECT_EQ(prompter_.boxes.back().caption, "Final warning");
    EXPECT_EQ(w.StatusText(), "Command executed successfully!");
    EXPECT_TRUE(remote_.ServerLink());
}

TEST_F(ServerPageWithDaemon, FeedsSwitchedOffSaySoAndClearTheirValues) {
    TMainControlSoftForm& w = StartWithDaemon(false);
    FeedsOn(w);
    remote_.TimerRefreshServerStatTimer();
    AwaitExchanges();
    ASSERT_EQ(remote_.Page().ServerStatList->item(1, 1)->text(), "2");
    remote_.Page().chkEnOnLineServerLog->setChecked(false);
    EXPECT_EQ(remote_.LogLines().mid(remote_.LogLines().size() - 2),
              (QStringList{"OnLine protocol is off.", "Connection to the server is broken."}));
    remote_.Page().chkEnOnLineServerStat->setChecked(false);
    EXPECT_EQ(remote_.Page().ServerStatList->item(1, 1)->text(), "");
    EXPECT_FALSE(remote_.StatConnected());
    EXPECT_EQ(remote_.Page().ServerState(), "");
}

TEST_F(ServerPage, WithoutADaemon) {
    TMainControlSoftForm& w = Start({{"Meat", silent_[0].Address(), "", ""}});
    remote_.Page().strServiceComputer->setText(QString::fromStdString(address_));  // nobody listens there
    remote_.ServerAddressSettled();
    w.MainPage->setCurrentWidget(w.tabServerControl);
    AwaitLinkTest();
    EXPECT_EQ(remote_.Page().labServerError->text(), "Error connect to server.");
    EXPECT_EQ(remote_.Page().labServerVersion->text(), "No data on server version.");
    EXPECT_TRUE(remote_.Page().LinkColour() == QColor(Qt::red));
    EXPECT_FALSE(remote_.ServerLink());
    centretest::Screenshot(w, "server_page_no_daemon");

    // The statistics feed: one error line, the box unchecked, no retry.
    remote_.Page().chkEnOnLineServerStat->setChecked(true);
    remote_.TimerRefreshServerStatTimer();
    AwaitExchanges();
    EXPECT_FALSE(remote_.Page().chkEnOnLineServerStat->isChecked());
    EXPECT_FALSE(remote_.TimerRefreshServerStat->isActive());
    ASSERT_EQ(remote_.LogLines().size(), 1);
    EXPECT_TRUE(remote_.LogLines().first().startsWith("Error: ")) << remote_.LogLines().first().toStdString();
    // The log feed: an error line and off again; unchecking it appends nothing.
    remote_.Page().chkEnOnLineServerLog->setChecked(true);
    AwaitExchanges();
    EXPECT_FALSE(remote_.Page().chkEnOnLineServerLog->isChecked());
    EXPECT_FALSE(remote_.TimerServerLog->isActive());
    EXPECT_EQ(remote_.LogLines().size(), 2);
    // A transfer cannot connect: no error box, the labels say so.
    w.Action("ActionServer_SendToServer")->trigger();
    AwaitExchanges();
    EXPECT_TRUE(prompter_.boxes.empty());
    EXPECT_EQ(remote_.Page().labServerError->text(), "Error connect to server.");
    // A command: the status line. (The action itself is enabled only after a
    // successful link test.)
    w.ApplicationEventsIdle();
    EXPECT_FALSE(w.Action("ActionServer_RestartTCPServers")->isEnabled());
    prompter_.answers = {true};
    remote_.ActionServer_SendCmdExecute(2);
    AwaitExchanges();
    EXPECT_EQ(w.StatusText(), "Error connect to server.");

    // An address the settings dialog would not take blocks the exchanges.
    remote_.Page().strServiceComputer->setText("shop;reboot");
    w.ApplicationEventsIdle();
    EXPECT_FALSE(w.Action("ActionServer_TestLink")->isEnabled());
    remote_.Page().labServerError->setText("unchanged");
    remote_.ActionServer_TestLinkExecute();
    EXPECT_EQ(remote_.Page().labServerError->text(), "unchanged");
    remote_.Page().strServiceComputer->setText("shop-server.local");
    w.ApplicationEventsIdle();
    EXPECT_TRUE(w.Action("ActionServer_TestLink")->isEnabled());

    // The load-state display off: no thread.
    settings_.AutoUpdateScaleGridInfo = false;
    remote_.StartWorkStatThread(w.model->Rows());
    EXPECT_EQ(remote_.WorkStatThread(), nullptr);
    EXPECT_FALSE(remote_.Polling());
}

TEST_F(ServerPage, NoThreadWithoutRowsAndTheLogIsMarkedAndKept) {
    TMainControlSoftForm& w = Start({});
    settings_.AutoUpdateScaleGridInfo = true;
    settings_.ServerComputer = "127.0.0.1";
    remote_.StartWorkStatThread(w.model->Rows());  // an empty list starts nothing and throws nothing
    EXPECT_EQ(remote_.WorkStatThread(), nullptr);
    EXPECT_FALSE(remote_.Polling());

    remote_.AppendServerLog("{5} [10:00:00.000] bad/r/nthing\r\n{3} fine\n{4} warn\r\n\r\n");
    remote_.AppendServerLogError("Unable to break server connection.");
    EXPECT_EQ(remote_.LogLines(), (QStringList{"{5} [10:00:00.000] bad thing", "{3} fine", "{4} warn", "",
                                               "Unable to break server connection."}));
    EXPECT_EQ(remote_.LogMarks(), (std::vector<bool>{true, false, true, false, true}));

    // Saved and read back; then cleared.
    const QString file = QString::fromStdString((dir_ / "logs" / "out.log").string());
    remote_.AskSaveFileName = [file](QWidget*) { return file; };
    remote_.ActionServerLog_SaveLogExecute();
    EXPECT_EQ(
        testutil::ReadFile(file.toStdString()),
        "{5} [10:00:00.000] bad thing\r\n{3} fine\r\n{4} warn\r\n\r\nUnable to break server connection.\r\n");
    remote_.ActionServerLog_ClearLogExecute();
    EXPECT_TRUE(remote_.LogLines().isEmpty());

    // The view keeps the newest lines only.
    std::string many;
    for (int i = 0; i < remote::TRemoteControl::kMaxLogLines + 50; ++i)
        many += "{3} line " + std::to_string(i) + "\n";
    remote_.AppendServerLog(many);
    QStringList lines = remote_.LogLines();
    EXPECT_EQ(lines.size(), remote::TRemoteControl::kMaxLogLines);
    EXPECT_EQ(lines.last(), QString("{3} line %1").arg(remote::TRemoteControl::kMaxLogLines + 49));
}

// The page is the remote control's own, built on the window's server page:
// its log tab, statistics and commands follow service mode, the five kinds of
// files go with the list switch, and what the person sets there is saved at
// once and shown from the settings.
TEST_F(ServerPage, ThePageFollowsServiceModeAndTheListSwitchAndKeepsItsSettings) {
    TMainControlSoftForm& w = Start({{"Meat", silent_[0].Address(), "", ""}});
    remote::TServerPage& page = remote_.Page();
    EXPECT_EQ(page.tabServerControl, w.tabServerControl);
    EXPECT_EQ(page.strServiceComputer->window(), &w);
    QStringList tabs;
    for (int i = 0; i < page.serverPages->count(); ++i) tabs << page.serverPages->tabText(i);
    EXPECT_EQ(tabs, (QStringList{"Server control", "Work protocol"}));
    w.MainPage->setCurrentWidget(w.tabServerControl);
    AwaitLinkTest();
    for (bool service : {false, true}) {
        SCOPED_TRACE(service ? "service mode" : "plain");
        remote_.SetServiceMode(service);
        EXPECT_EQ(page.serverPages->isTabVisible(page.serverPages->indexOf(page.tabServerLog)), service);
        EXPECT_EQ(page.grpStat->isVisible(), service);
        EXPECT_EQ(page.grpServerCmd->isVisible(), service);
    }
    for (bool sendList : {false, true}) {
        page.chkSendScaleList->setChecked(sendList);
        w.ApplicationEventsIdle();
        for (QCheckBox* box : {page.chkSendScaleSettings, page.chkSendScaleHotKeys, page.chkSendScaleLogo,
                               page.chkSendScaleLabels, page.chkSendScaleFonts})
            EXPECT_EQ(box->isEnabled(), sendList) << box->objectName().toStdString();
    }
    // A click on a switch is saved at once, with the address as it stands.
    page.strServiceComputer->setText("192.168.1.10");
    page.chkSendScaleFonts->click();
    const std::string saved = testutil::ReadFile((dir_ / "Kalmetor.xml").string());
    EXPECT_NE(saved.find("<ServerComputer>192.168.1.10</ServerComputer>"), std::string::npos) << saved;
    EXPECT_NE(saved.find("<SendScaleFonts>true</SendScaleFonts>"), std::string::npos);
    // Settings loaded anew are shown; both feeds start off whatever was stored.
    settings_.ServerComputer = "shop-server";
    settings_.SendScaleFonts = false;
    settings_.SendScaleLogo = true;
    page.chkEnOnLineServerLog->setChecked(true);
    remote_.ShowServerPageSettings();
    EXPECT_EQ(page.strServiceComputer->text(), "shop-server");
    EXPECT_FALSE(page.chkSendScaleFonts->isChecked());
    EXPECT_TRUE(page.chkSendScaleLogo->isChecked());
    EXPECT_FALSE(page.chkEnOnLineServerLog->isChecked());
    AwaitExchanges();
}

// The daemon's state comes with the statistics: one without a goods layout
// says why it loads nothing, in red, under the counters.
TEST_F(ServerPage, TheStatisticsSayWhyADaemonLoadsNothing) {
    std::ofstream(home_ + "/ZemtaService.ini", std::ios::binary)
        << "[GlobalSettings]\r\nImportInterval=1\r\n";
    ASSERT_TRUE(daemon_.Start(home_, address_));
    TMainControlSoftForm& w = Start({{"Meat", silent_[0].Address(), "", ""}});
    remote_.Page().strServiceComputer->setText(QString::fromStdString(address_));
    remote_.ServerAddressSettled();
    remote_.Page().chkEnOnLineServerStat->setChecked(true);
    remote_.TimerRefreshServerStatTimer();
    AwaitExchanges();
    EXPECT_EQ(remote_.Page().ServerStatList->item(1, 1)->text(), "0");
    EXPECT_TRUE(remote_.Page().ServerState().startsWith("Server state: No goods layout: the settings file "))
        << remote_.Page().ServerState().toStdString();
    EXPECT_EQ(remote_.Page().labServerState->palette().color(QPalette::WindowText), QColor(Qt::red));
    w.resize(1024, 768);
    w.MainPage->setCurrentWidget(w.tabServerControl);
    AwaitLinkTest();
    // The reason whole, below the counters, on the smallest screen the centre is made for.
    QCoreApplication::processEvents();
    const QRect grid = remote_.Page().ServerStatList->geometry(),
                state = remote_.Page().labServerState->geometry();
    EXPECT_GE(state.top(), grid.bottom());
    EXPECT_GE(state.height(), remote_.Page().labServerState->heightForWidth(state.width()));
    centretest::Screenshot(w, "server-page-no-goods-layout");
    // Switched off, the state goes with the counters.
    remote_.Page().chkEnOnLineServerStat->setChecked(false);
    EXPECT_EQ(remote_.Page().ServerState(), "");
}

// Every exchange of the page with the daemon runs on a worker. Against an
// address where nothing listens and against a daemon that accepts and never
// answers, each action leaves the window answering (its longest stall under
// three quarters of the read time-out), says what happened once, and a second
// start while the first is on its way opens no second connection.
TEST_F(ServerPage, NoActionOfThePageWaitsOnASilentDaemon) {
    TMainControlSoftForm& w = Start({{"Meat", silent_[0].Address(), "", ""}});
    remote_.Page().strServiceComputer->setText(QString::fromStdString(address_));
    remote_.ServerAddressSettled();
    AwaitExchanges();
    w.MainPage->setCurrentWidget(w.tabServerControl);
    AwaitLinkTest();
    auto errorLines = [&] {
        int n = 0;
        for (const QString& line : remote_.LogLines()) n += line.startsWith("Error: ");
        return n;
    };
    struct Case {
        const char* action;
        uint16_t port;
        std::function<void()> start;
        // What the page says afterwards; silent: the daemon accepted.
        std::function<void(bool silent)> check;
    };
    const Case cases[] = {
        {"statistics", remote::kStatPort,
         [&] {
             remote_.Page().chkEnOnLineServerStat->setChecked(true);
             remote_.TimerRefreshServerStatTimer();
             remote_.TimerRefreshServerStatTimer();  // the next tick while the first round waits
         },
         [&](bool silent) {
             EXPECT_EQ(errorLines(), 1);
             EXPECT_EQ(remote_.Page().chkEnOnLineServerStat->isChecked(), silent);
             if (!silent) return;
             EXPECT_EQ(remote_.Page().ServerStatList->item(0, 1)->text(), "-");
             // The next round finds the same silence and does not tell it again.
             remote_.TimerRefreshServerStatTimer();
             AwaitExchanges();
             EXPECT_EQ(errorLines(), 1);
         }},
        {"live log", remote::kLogPort,
         [&] {
             remote_.Page().chkEnOnLineServerLog->setChecked(true);
             remote_.SwitchServerLog();  // again while the connect is on its way
         },
         [&](bool silent) {
             EXPECT_EQ(errorLines(), silent ? 0 : 1);
             EXPECT_EQ(remote_.LogLines().count("Server connection established."), silent ? 1 : 0);
             EXPECT_EQ(remote_.Page().chkEnOnLineServerLog->isChecked(), silent);
         }},
        {"transfer", remote::kCommandPort,
         [&] {
             w.Action("ActionServer_SendToServer")->trigger();
             w.Action("ActionServer_SendToServer")->trigger();
         },
         [&](bool silent) {
             ASSERT_EQ(prompter_.boxes.size(), silent ? 1u : 0u);
             if (silent) {
                 EXPECT_TRUE(prompter_.boxes[0].text.contains("failed while reading the server's scale list"))
                     << prompter_.boxes[0].text.toStdString();
             } else {
                 EXPECT_EQ(remote_.Page().labServerError->text(), "Error connect to server.");
             }
             EXPECT_FALSE(remote_.Page().panelProgress->isVisible());
         }},
        {"command", remote::kCommandPort,
         [&] {
             prompter_.answers = {true, true};
             remote_.ActionServer_SendCmdExecute(1);
             remote_.ActionServer_SendCmdExecute(1);
         },
         [&](bool silent) {
             // One question (none while the first command is on its way), and
             // for the silent daemon one error box.
             EXPECT_EQ(prompter_.boxes.size(), silent ? 2u : 1u);
             if (!silent) {
                 EXPECT_EQ(w.StatusText(), "Error connect to server.");
             }
         }},
        {"link test", remote::kCommandPort,
         [&] {
             remote_.ActionServer_TestLinkExecute();
             remote_.ActionServer_TestLinkExecute();
         },
         [&](bool) {
             EXPECT_TRUE(remote_.Page().labServerError->text().startsWith("Error connect to server."));
         }},
    };
    for (bool silent : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.action) +
                         (silent ? ", a daemon that never answers" : ", nobody there"));
            // The peer holds each connection 2.5 s, longer than the read time-out;
            // a second exchange on the command port would be accepted after it.
            std::unique_ptr<remotetest::LinePeer> peer;
            if (silent)
                peer = std::make_unique<remotetest::LinePeer>(
                    address_, c.port, remotetest::BadPeerScript(remotetest::BadPeer::Silent, 2500ms));
            const auto begun = std::chrono::steady_clock::now();
            testutil::WindowStallMeter meter;
            bool done = false;
            const double stall = meter.Measure(
                c.start, [&] { return !remote_.ExchangeRunning(); }, 15000, &done);
            EXPECT_TRUE(done);
            // A window that read the daemon itself would stall for the read time-out.
            EXPECT_LT(stall, testutil::StallBoundFor(remote_.CommandPort.ReadTimeout.count()));
            // One exchange: a second one behind it on the worker would take its
            // read time-out again, two in all.
            EXPECT_LT(std::chrono::steady_clock::now() - begun, 2 * remote_.CommandPort.ReadTimeout);
            std::printf("[ figure ] %s against %s: window stall %.0f ms\n", c.action,
                        silent ? "a daemon that never answers" : "an address nobody listens at", stall);
            c.check(silent);
            if (silent) {
                centretest::Screenshot(w, std::string("server-page-silent-") + c.action);
                testutil::SpinUntil([] { return false; },
                                    static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                         begun + 3s - std::chrono::steady_clock::now())
                                                         .count()));
                // (The feeds connect again by themselves once the peer lets go.)
                if (c.port == remote::kCommandPort) {
                    EXPECT_EQ(peer->Connections(), 1);
                }
            }
            // The next case starts from a quiet page.
            remote_.Page().chkEnOnLineServerStat->setChecked(false);
            remote_.Page().chkEnOnLineServerLog->setChecked(false);
            AwaitExchanges();
            remote_.ActionServerLog_ClearLogExecute();
            prompter_.boxes.clear();
            prompter_.answers.clear();
        }
    }
}

// Peers on the command and load-state ports that never answer properly:
// entering the page ends within its deadline and says so, and neither
// suspending the polling nor quitting waits on them.
TEST_F(ServerPage, MisbehavingPeersNeitherFreezeThePageNorThePolling) {
    using remotetest::BadPeer;
    TMainControlSoftForm& w = Start({{"Meat", silent_[0].Address(), "", ""}});
    settings_.AutoUpdateScaleGridInfo = true;
    settings_.AutoUpdateServerState = true;
    remote_.Page().strServiceComputer->setText(QString::fromStdString(address_));
    remote_.CommandPort.ReadTimeout = 500ms;
    remote_.WorkStatOptions.ReadTimeout = 10s;  // only the stop request can end its waits early
    // How long each peer holds its connection: what a wait on a peer would cost.
    constexpr auto kHold = 6s;
    for (BadPeer kind :
         {BadPeer::Silent, BadPeer::Trickle, BadPeer::Garbage, BadPeer::Flood, BadPeer::CutAfterCode}) {
        SCOPED_TRACE(remotetest::BadPeerName(kind));
        remotetest::LinePeer command(address_, remote::kCommandPort, remotetest::BadPeerScript(kind, kHold));
        remotetest::LinePeer loadState(address_, remote::kWorkStatPort,
                                       remotetest::BadPeerScript(kind, kHold));
        w.MainPage->setCurrentWidget(w.tabScaleList);
        auto start = std::chrono::steady_clock::now();
        w.MainPage->setCurrentWidget(w.tabServerControl);
        // The page's first paint is done before the link test's wait is measured.
        testutil::SpinUntil([] { return false; }, 100);
        testutil::WindowStallMeter meter;
        const double stall = meter.Measure(
            {}, [&] { return !remote_.LinkTestRunning(); }, 15000);
        // The window answers throughout; the test itself ends by its deadline, long
        // before the peer lets go.
        EXPECT_LT(stall, testutil::StallBoundFor(remote_.CommandPort.ReadTimeout.count()));
        EXPECT_LT(std::chrono::steady_clock::now() - start, kHold / 2);
        std::printf("[ figure ] Test server link, %s daemon: window stall %.0f ms\n",
                    remotetest::BadPeerName(kind), stall);
        EXPECT_TRUE(remote_.Page().labServerError->text().startsWith("Error connect to server. ("))
            << remote_.Page().labServerError->text().toStdString();
        EXPECT_EQ(remote_.Page().labServerVersion->text(), "No data on server version.");
        EXPECT_TRUE(remote_.Page().LinkColour() == QColor(Qt::red));
        EXPECT_FALSE(remote_.ServerLink());
        if (kind == BadPeer::Garbage) centretest::Screenshot(w, "server_page_garbage_peer");

        // The thread waits for the load-state greeting; a modal dialog
        // suspends the polling at once.
        remote_.StartWorkStatThread(w.model->Rows());
        ASSERT_TRUE(WaitFor([&] { return loadState.Connections() > 0; }, 5s));
        std::this_thread::sleep_for(300ms);
        // A suspension that waited for the thread's read would take most of its time-out.
        start = std::chrono::steady_clock::now();
        remote_.SuspendServerPolling();
        EXPECT_LT(std::chrono::steady_clock::now() - start, remote_.WorkStatOptions.ReadTimeout / 8);
        EXPECT_EQ(remote_.WorkStatThread(), nullptr);
        remote_.ResumeServerPolling();
        ASSERT_NE(remote_.WorkStatThread(), nullptr);
        std::this_thread::sleep_for(300ms);
        if (kind == BadPeer::Garbage) {
            // Quitting while the thread is stuck the same way.
            start = std::chrono::steady_clock::now();
            window_->FormDestroy();
            EXPECT_LT(std::chrono::steady_clock::now() - start, remote_.WorkStatOptions.ReadTimeout / 8);
            EXPECT_EQ(remote_.WorkStatThread(), nullptr);
            window_.reset();
            return;
        }
        remote_.StopWorkStatThread();
    }
}

// The polling thread in a driver call that waits out a silent scale's
// time-out: "Add..." (which pauses the polling around its dialog) and Exit
// neither wait for that call on the window thread.
TEST_F(ServerPage, PausingThePollingAndExitNeverWaitForAScaleInADriverCall) {
    static constexpr int kSilentMs = 2500;  // the stand-in's silent time-out
    auto calls = std::make_shared<std::atomic<int>>(0);
    remote_.WorkStatOptions.CreateDriver = [calls] {
        centretest::StandInHandle driver;
        for (const char* name : {"Driver_EnableShowProgress", "IPAddress", "IPPort", "SerialNumber"})
            driver->Value(name);
        driver->Value("LastError", com::Variant(int32_t(0)));
        driver->Method("TestLink", [calls](const std::vector<com::Variant>&) {
            ++*calls;
            std::this_thread::sleep_for(std::chrono::milliseconds(kSilentMs));
            return com::Variant();
        });
        return driver.Object();
    };
    TMainControlSoftForm& w =
        Start({{"Meat", silent_[0].Address(), "", ""}, {"Fish", silent_[1].Address(), "", ""}});
    settings_.AutoUpdateScaleGridInfo = true;
    remote_.StartWorkStatThread(w.model->Rows());
    ASSERT_TRUE(WaitFor([&] { return *calls > 0; }, 5s));

    testutil::WindowStallMeter adding;
    adding.Start();
    equipment_.answer.name = "Added";
    equipment_.answer.ipAddress = QString::fromStdString(silent_[2].Address());
    w.Action_AddExecute(1);
    adding.Stop();
    EXPECT_LT(adding.LongestStall(), testutil::StallBoundFor(kSilentMs));
    EXPECT_EQ(w.model->rowCount(), 3);
    ASSERT_NE(remote_.WorkStatThread(), nullptr);  // polling again, on a thread of its own

    ASSERT_TRUE(WaitFor([&] { return *calls > 1; }, 5s));
    testutil::WindowStallMeter exiting;
    exiting.Start();
    window_->FormDestroy();
    exiting.Stop();
    EXPECT_LT(exiting.LongestStall(), testutil::StallBoundFor(kSilentMs));
    EXPECT_EQ(remote_.WorkStatThread(), nullptr);
    window_.reset();
}

// Exit while the load-state thread polls 50 rows, 47 of them silent: the
// window saves and goes, and the remote control lets go of the thread inside
// the driver instead of joining it; the thread ends on its own afterwards.
TEST_F(ServerPage, ExitWhilePollingFiftyRowsEndsAtOnceWhateverTheScalesDo) {
    // What a silent scale's link test takes in the driver: what an exit that joined the
    // thread would wait for.
    static constexpr auto kSilentCall = 4100ms;
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto silentCalls = std::make_shared<std::atomic<int>>(0);
    std::vector<std::array<std::string, 4>> rows;
    for (int i = 0; i < 50; ++i)
        rows.push_back({"Scale" + std::to_string(i), "10.77.0." + std::to_string(i + 1), "", ""});
    auto remote = std::make_unique<remote::TRemoteControl>(prompter_);
    remote->WorkStatOptions.PauseSteps = 2;
    remote->WorkStatOptions.CreateDriver = [calls, silentCalls] {
        centretest::StandInHandle driver;
        auto address = std::make_shared<std::string>();
        driver->Property(
            "IPAddress", [address] { return com::Variant::FromUtf8(*address); },
            [address](const com::Variant& v) { *address = v.ToUtf8(); });
        for (const char* name : {"Driver_EnableShowProgress", "IPPort", "SerialNumber"}) driver->Value(name);
        auto error = std::make_shared<int>(0);
        driver->Property("LastError", [error] { return com::Variant(int32_t(*error)); });
        driver->Method("TestLink", [calls, silentCalls, address, error](const std::vector<com::Variant>&) {
            ++*calls;
            // The first three answer; the rest wait out the driver's reply time.
            const int row = std::stoi(address->substr(address->rfind('.') + 1));
            *error = row <= 3 ? 0 : 401;
            if (row > 3) {
                ++*silentCalls;
                std::this_thread::sleep_for(kSilentCall);
            }
            return com::Variant();
        });
        return driver.Object();
    };
    const int threadsBefore = centre::ScaleWorker::ThreadsAlive();
    TMainControlSoftForm& w = StartWith(*remote, rows);
    settings_.AutoUpdateScaleGridInfo = true;
    remote->StartWorkStatThread(w.model->Rows());
    ASSERT_TRUE(WaitFor([&] { return *silentCalls > 0; }, 10s));
    EXPECT_EQ(*calls, 4);

    const auto start = std::chrono::steady_clock::now();
    testutil::WindowStallMeter exiting;
    exiting.Start();
    w.Action("ActionFile_Exit")->trigger();
    window_.reset();
    remote.reset();
    exiting.Stop();
    const auto exitMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    EXPECT_LT(exiting.LongestStall(), testutil::StallBoundFor(static_cast<double>(kSilentCall.count())));
    std::printf("[ figure ] Exit while polling 50 rows, 47 silent: %lld ms\n",
                static_cast<long long>(exitMs));
    // The abandoned thread ends once its call returns, and asks nothing more.
    EXPECT_TRUE(centre::ScaleWorker::WaitThreadsEnded(10s));
    EXPECT_EQ(centre::ScaleWorker::ThreadsAlive(), threadsBefore);
    EXPECT_EQ(*calls, 4);
}

// The daemon's settings dialog against a daemon that accepts and says
// nothing: the dialog shows at once and says that it is loading, the window
// keeps answering while it loads, and a second click opens no second dialog.
TEST_F(ServerPage, TheServerSettingsDialogShowsThatItLoadsAndOpensOnce) {
    remotetest::LinePeer silent(address_, remote::kCommandPort,
                                remotetest::BadPeerScript(remotetest::BadPeer::Silent, 8s));
    TMainControlSoftForm& w = Start({{"Meat", silent_[0].Address(), "", ""}});
    remote_.Page().strServiceComputer->setText(QString::fromStdString(address_));
    auto openForms = [] {
        int n = 0;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (qobject_cast<remote::TServerSettingsForm*>(top) && top->isVisible()) ++n;
        return n;
    };
    int formsWhileLoading = -1, dialogsRun = 0;
    QString versionWhileLoading;
    QTimer::singleShot(300, [&] {
        w.Action("ActionServerMenu_Settings")->trigger();  // the second click, while it loads
        formsWhileLoading = openForms();
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* form = qobject_cast<remote::TServerSettingsForm*>(top))
                if (form->isVisible()) {
                    versionWhileLoading = form->labServerVersion->text();
                    centretest::Screenshot(*form, "server-settings-loading");
                }
    });
    // The wait on the daemon is measured once the dialog has shown and painted.
    testutil::WindowStallMeter meter;
    QTimer::singleShot(150, [&] { meter.Start(); });
    remote_.RunSettingsDialog = [&](QDialog&) {
        meter.Stop();
        ++dialogsRun;
        return int(QDialog::Rejected);
    };
    w.Action("ActionServerMenu_Settings")->trigger();
    const double stall = meter.LongestStall();
    EXPECT_EQ(formsWhileLoading, 1);
    EXPECT_EQ(versionWhileLoading, remote::TServerSettingsForm::kLoading);
    EXPECT_EQ(dialogsRun, 1);
    EXPECT_EQ(openForms(), 0);
    // The dialog waits up to 5 s for the daemon's answer; the window does not.
    EXPECT_LT(stall, testutil::StallBoundFor(5000));
    std::printf("[ figure ] Server settings against a silent daemon: window stall %.0f ms\n", stall);
}

// The page's controls keep the window's font and their places through link
// tests (green and red), a page change and an address typed wrong and right.
TEST_F(ServerPage, ThePageKeepsItsFontAndLayoutThroughLinkTestsAndAddressChanges) {
    TMainControlSoftForm& w = Start({{"Meat", silent_[0].Address(), "", ""}});
    w.MainPage->setCurrentWidget(w.tabServerControl);
    AwaitLinkTest();
    auto snapshot = [&] {
        QCoreApplication::processEvents();
        w.tabServerControl->layout()->activate();
        std::vector<std::string> facts;
        QWidget* page = remote_.Page().strServiceComputer->parentWidget();
        for (QWidget* child : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (!child->isVisible()) continue;
            const QRect g = child->geometry();
            facts.push_back(child->objectName().toStdString() + " " + child->font().toString().toStdString() +
                            QString(" %1,%2 %3").arg(g.y()).arg(g.x()).arg(g.height()).toStdString());
        }
        return facts;
    };
    const std::vector<std::string> before = snapshot();
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(remote_.Page().strServiceComputer->font(), w.font());
    remote_.Page().ShowVersion("Scale load server version 2.1.0.5 (R)");
    EXPECT_EQ(snapshot(), before);
    centretest::Screenshot(w, "server-page-green");
    remote_.Page().strServiceComputer->setText("shop;reboot");
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(remote_.Page().strServiceComputer->palette().color(QPalette::Base), QColor(0xff, 0xc8, 0xc8));
    remote_.Page().strServiceComputer->setText(QString::fromStdString(address_));
    // The green of the old address's link goes with the change.
    EXPECT_EQ(remote_.Page().labServerError->text(), "...");
    EXPECT_TRUE(remote_.Page().LinkColour() == QColor(Qt::red));
    EXPECT_NE(remote_.Page().strServiceComputer->palette().color(QPalette::Base), QColor(0xff, 0xc8, 0xc8));
    EXPECT_EQ(snapshot(), before);
    w.MainPage->setCurrentWidget(w.tabScaleList);
    w.MainPage->setCurrentWidget(w.tabServerControl);
    AwaitLinkTest();
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(remote_.Page().strServiceComputer->font(), w.font());
    centretest::Screenshot(w, "server-page-after-changes");
}

// The newest address typed is always tested: a test still waiting on a slow
// daemon when another address is typed ends unseen, and the new address's own
// test follows, though the person's click on Test came while the old one ran.
TEST_F(ServerPage, TheNewestAddressTypedIsAlwaysTested) {
    auto answering = [](const std::string& version, std::chrono::milliseconds pause) {
        return [version, pause](remotetest::PeerLink& link, int) {
            link.Send("200 Hi, this Zemta service!\r\n");
            std::string line;
            while (link.ReadLine(line)) {
                if (line == "Version" && link.Pause(pause)) link.Send(version + "\r\n200\r\n");
                if (line == "quit") link.Send("200\r\n");
            }
        };
    };
    const std::string slowAddress = testutil::FreeServiceAddress();
    remotetest::LinePeer slow(slowAddress, remote::kCommandPort, answering("1.0.0.1 (slow)", 1500ms));
    remotetest::LinePeer fresh(address_, remote::kCommandPort, answering("2.0.0.2 (R)", 1ms));
    TMainControlSoftForm& w = Start({{"Meat", "10.255.255.1", "", ""}});
    remote_.CommandPort.ReadTimeout = 3s;  // the slow daemon's answer is an answer
    w.MainPage->setCurrentWidget(w.tabServerControl);
    AwaitLinkTest();
    auto type = [&](const std::string& address) {
        remote_.Page().strServiceComputer->setText(QString::fromStdString(address));
        remote_.ServerAddressSettled();
        remote_.ActionServer_TestLinkExecute();  // and the person clicks Test
    };
    type(slowAddress);
    ASSERT_TRUE(WaitFor([&] { return slow.Connections() > 0; }, 5s));
    type(address_);
    const QString fresher = "Scale load server version 2.0.0.2 (R)";
    EXPECT_TRUE(WaitFor([&] { return remote_.Page().labServerVersion->text() == fresher; }, 10s))
        << remote_.Page().labServerVersion->text().toStdString();
    // The slow daemon's late answer has come and gone meanwhile; it never stays.
    AwaitExchanges();
    testutil::SpinUntil([] { return false; }, 300);
    EXPECT_EQ(remote_.Page().labServerVersion->text(), fresher);
    EXPECT_TRUE(remote_.ServerLink());
    EXPECT_FALSE(remote_.Page().LinkColour() == QColor(Qt::red));
    EXPECT_EQ(slow.Connections(), 1);
    centretest::Screenshot(w, "server-page-newest-address");
}

// A version that comes after the read time-out is a failure, not a green
// label with an empty version.
TEST_F(ServerPage, ALateVersionIsAFailure) {
    remotetest::LinePeer late(address_, remote::kCommandPort, [](remotetest::PeerLink& link, int) {
        link.Send("200 Hi, this Zemta service!\r\n");
        std::string line;
        while (link.ReadLine(line)) {
            if (line == "Version" && link.Pause(3s)) link.Send("2.1.0.5 (R)\r\n200\r\n");
            if (line == "quit") link.Send("200\r\n");
        }
    });
    TMainControlSoftForm& w = Start({{"Meat", silent_[0].Address(), "", ""}});
    remote_.Page().strServiceComputer->setText(QString::fromStdString(address_));
    w.MainPage->setCurrentWidget(w.tabServerControl);  // the real 2 s read time-out
    AwaitLinkTest();
    EXPECT_FALSE(remote_.ServerLink());
    EXPECT_EQ(remote_.Page().labServerVersion->text(), "No data on server version.");
    EXPECT_TRUE(remote_.Page().LinkColour() == QColor(Qt::red));
    EXPECT_EQ(remote_.Page().labServerError->text(), "Error connect to server. (Read timed out.)");
    w.ApplicationEventsIdle();
    EXPECT_FALSE(w.Action("ActionServer_DeleteSendQueries")->isEnabled());
    // An IPv6 address cannot reach the daemon: refused in the check, with why.
    remote_.Page().strServiceComputer->setText("[fe80::1]");
    w.ApplicationEventsIdle();
    EXPECT_FALSE(w.Action("ActionServer_TestLink")->isEnabled());
    EXPECT_TRUE(remote_.Page().strServiceComputer->toolTip().contains("IPv4"));
    EXPECT_TRUE(w.StatusText().contains("IPv4")) << w.StatusText().toStdString();
}

// Only marked lines are red: the colour of every line's text is read.
// The live log keeps a line the daemon left without its end when the
// connection goes, and a huge line costs no more than its first 16,384 bytes.
TEST_F(ServerPage, LogColoursCutLinesAndLastWords) {
    TMainControlSoftForm& w = Start({});
    remote_.AppendServerLog("{5} bad\r\n{3} fine\r\n{4} warn\r\nplain\r\n\r\n{3} after\r\n");
    remote_.AppendServerLogError("Unable to break server connection.");
    remote_.AppendServerLog("{3} and on");
    const std::vector<std::pair<QString, bool>> expected = {{"{5} bad", true},
                                                            {"{3} fine", false},
                                                            {"{4} warn", true},
                                                            {"plain", false},
                                                            {"", false},
                                                            {"{3} after", false},
                                                            {"Unable to break server connection.", true},
                                                            {"{3} and on", false}};
    QTextBlock block = remote_.Page().MemoServerLog->document()->begin();
    for (const auto& [text, red] : expected) {
        SCOPED_TRACE(text.toStdString());
        ASSERT_TRUE(block.isValid());
        EXPECT_EQ(block.text(), text);
        // The format the text is drawn with (for an empty line: that of its
        // line end).
        QTextCursor at(block);
        at.movePosition(QTextCursor::EndOfBlock);
        QTextCharFormat format =
            block.begin() != block.end() ? block.begin().fragment().charFormat() : at.charFormat();
        const bool drawnRed =
            format.foreground().style() != Qt::NoBrush && format.foreground().color() == Qt::red;
        EXPECT_EQ(drawnRed, red);
        block = block.next();
    }
    w.MainPage->setCurrentWidget(w.tabServerControl);
    remote_.Page().serverPages->setCurrentWidget(remote_.Page().tabServerLog);
    centretest::Screenshot(w, "server_log_marked");
    remote_.ActionServerLog_ClearLogExecute();

    // The feed: a 10 MB line, a marked one, and last words without a line
    // end before the daemon closes; the next connection says "again".
    const std::string huge(10u * 1024 * 1024, 'x');
    remotetest::LinePeer log(address_, remote::kLogPort, [&](remotetest::PeerLink& link, int connection) {
        if (connection == 0) {
            link.Send("{3} " + huge + "\r\n{4} after\r\n{5} last words");
            link.EndSending();
            std::string request;
            while (link.ReadLine(request)) {
            }
            return;
        }
        link.Send("{3} again\r\n");
        while (link.Pause(20ms)) {
        }
    });
    remote_.Page().strServiceComputer->setText(QString::fromStdString(address_));
    remote_.Page().chkEnOnLineServerLog->setChecked(true);
    ASSERT_TRUE(WaitFor([&] { return remote_.TimerServerLog->isActive(); }, 10s));
    // The window thread's longest stall, the machine's delay left out: the timer's work
    // and the events after it, never the whole feed at once.
    testutil::WindowStallMeter meter;
    meter.Start();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!remote_.LogLines().contains("{3} again") && std::chrono::steady_clock::now() < deadline) {
        remote_.TimerServerLogTimer();
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(20ms);
    }
    meter.Stop();
    const double longest = meter.LongestStall();
    const QStringList lines = remote_.LogLines();
    ASSERT_TRUE(lines.contains("{3} again")) << lines.join("|").left(300).toStdString();
    EXPECT_LT(longest, 1000.0);
    qsizetype cut = 0;
    while (cut < lines.size() && !lines[cut].startsWith("{3} xxx")) ++cut;
    ASSERT_LT(cut + 3, lines.size());
    EXPECT_EQ(lines[cut], QString::fromStdString("{3} " + huge.substr(0, remote::kMaxLineBytes - 4)) +
                              remote::TLogLineSplitter::kCutMark);
    EXPECT_EQ(lines[cut + 1], "{4} after");
    EXPECT_EQ(lines[cut + 2], "{5} last words");
    EXPECT_EQ(lines[cut + 3], "OnLine protocol is on.");
    EXPECT_EQ(remote_.LogMarks()[static_cast<size_t>(cut + 2)], true);
    remote_.Page().chkEnOnLineServerLog->setChecked(false);
}

// "Transfer data to server" asks (No by default) before a list that would
// drop scales from the daemon's; No sends nothing. A transfer that left
// files out says which, by row, and claims no success.
TEST_F(ServerPage, TheScaleListQuestionAndSkippedFiles) {
    const std::string missing = (dir_ / "no-such-settings.ini").string();
    TMainControlSoftForm& w = Start({{"Meat", "10.0.0.1", missing, ""}});
    remote_.Page().strServiceComputer->setText(QString::fromStdString(address_));
    remote_.Page().chkSendScaleList->setChecked(true);
    remote_.Page().chkSendScaleSettings->setChecked(true);
    {
        remotetest::LinePeer daemon(address_, remote::kCommandPort,
                                    remotetest::CommandPortScript(200, {"10.0.0.1", "10.0.0.7", "10.0.0.8"}));
        w.Action("ActionServer_SendToServer")->trigger();  // the prompter answers No
        AwaitExchanges();
        ASSERT_EQ(prompter_.boxes.size(), 1u);
        const centretest::Box question = prompter_.boxes.back();
        EXPECT_EQ(question.caption, "Transfer scale list");
        EXPECT_TRUE(question.text.contains("10.0.0.7\n10.0.0.8\n")) << question.text.toStdString();
        EXPECT_FALSE(question.text.contains("10.0.0.1\n"));
        EXPECT_TRUE(question.text.endsWith("Send the list anyway?"));
        EXPECT_EQ(daemon.Received().find("SetScaleList"), std::string::npos);
        EXPECT_EQ(daemon.Received().find("SetHexFile"), std::string::npos);
        EXPECT_EQ(w.StatusText(), "Transfer cancelled: the server's scale list was kept.");
        EXPECT_FALSE(remote_.ServerBusy);
        // The question as the person sees it.
        QMessageBox box(QMessageBox::Warning, question.caption, question.text,
                        QMessageBox::Yes | QMessageBox::No, &w);
        box.setDefaultButton(QMessageBox::No);
        box.show();
        QApplication::processEvents();
        centretest::Screenshot(box, "server_scale_list_question");
        box.close();

        // Yes: the list goes; the missing settings file is named by its row.
        prompter_.answers = {true};
        w.Action("ActionServer_SendToServer")->trigger();
        AwaitExchanges();
        EXPECT_NE(daemon.Received().find("SetScaleList\r\nScale1=10.0.0.1\r\nEnd.\r\n"), std::string::npos);
        EXPECT_EQ(w.StatusText(), "Data communication to server incomplete: 1 file(s) not sent.");
        ASSERT_EQ(prompter_.boxes.size(), 3u);
        EXPECT_EQ(prompter_.boxes.back().caption, "Transfer data to server");
        EXPECT_TRUE(prompter_.boxes.back().text.contains(
            QString::fromStdString("Row 1 (10.0.0.1): " + missing + ": the file does not exist")))
            << prompter_.boxes.back().text.toStdString();
    }
    // A daemon whose list holds nothing this one lacks: no question.
    remotetest::LinePeer daemon(address_, remote::kCommandPort,
                                remotetest::CommandPortScript(200, {"10.0.0.1"}));
    remote_.Page().chkSendScaleSettings->setChecked(false);
    w.Action("ActionServer_SendToServer")->trigger();
    AwaitExchanges();
    EXPECT_EQ(prompter_.boxes.size(), 3u);
    EXPECT_EQ(w.StatusText(), "Data communication to server was successful.");
}

// The picture of docs/control-centre.md (docs-server-page.png in the screenshots
// folder): the server page as a shop sees it, its daemon on the shop's network
// with its version, a few hours' statistics and its state. Drawing it reaches
// no shop: the daemon's address stands for a peer of the test's own on a
// loopback address, which answers the link test with the version, and the
// rows' scales are never asked (their load states are not polled). The
// statistics and the state are told to the page as such a daemon gives them.
TEST_F(ServerPage, TheDocumentationPictureShowsAShopsDaemon) {
    // The status bar's clock at a fixed time, so that the picture is the same at every run.
    text::SetNowForTests([] { return text::EncodeDateTime(2026, 6, 1, 12, 0, 0, 0); });
    struct RealClockAfter {
        ~RealClockAfter() { text::SetNowForTests(nullptr); }
    } realClockAfter;
    const std::string shopDaemon = testutil::FreeServiceAddress();
    remotetest::LinePeer daemon(shopDaemon, remote::kCommandPort, [](remotetest::PeerLink& link, int) {
        link.Send("200 Hi, this Zemta service!\r\n");
        std::string line;
        while (link.ReadLine(line)) {
            if (line == "Version") link.Send("1.0.0.1 (R)\r\n");
            if (line == "quit") link.Send("200 Bye\r\n");
        }
    });
    testutil::HostsForTest hosts({{"192.168.1.10", shopDaemon}});
    ASSERT_FALSE(settings_.AutoUpdateScaleGridInfo);
    TMainControlSoftForm& w = Start({{"Meat counter", "192.168.1.21", "", ""},
                                     {"Cheese counter", "192.168.1.22", "", ""},
                                     {"Fish counter", "192.168.1.23", "", ""},
                                     {"Fruit and vegetables", "192.168.1.24", "", ""}});
    w.resize(1024, 768);
    remote_.Page().strServiceComputer->setText("192.168.1.10");
    remote_.Page().chkSendScaleList->setChecked(true);
    remote_.Page().chkSendScaleSettings->setChecked(true);
    remote_.Page().chkSendScaleHotKeys->setChecked(true);
    w.MainPage->setCurrentWidget(w.tabServerControl);
    AwaitLinkTest();
    ASSERT_EQ(remote_.Page().labServerVersion->text(), "Scale load server version 1.0.0.1 (R)");
    EXPECT_EQ(w.StatusText(), "Scale load server version 1.0.0.1 (R)");
    EXPECT_EQ(remote_.WorkStatThread(), nullptr);
    const char* values[] = {"06:42:17", "4", "1", "1", "0", "0", "1"};
    for (int row = 0; row < 7; ++row) remote_.Page().SetStatValue(row, values[row]);
    remote_.Page().ShowServerState("Working.");
    w.ApplicationEventsIdle();
    // Every caption of the statistics whole, "Communication repeat queues" among them.
    QTableWidget* grid = remote_.Page().ServerStatList;
    for (int row = 0; row < 7; ++row) {
        const QString caption = grid->item(row, 0)->text();
        EXPECT_LE(grid->fontMetrics().horizontalAdvance(caption) + 6, grid->columnWidth(0))
            << caption.toStdString();
    }
    EXPECT_GE(grid->viewport()->width(), grid->columnWidth(0) + grid->columnWidth(1));
    centretest::Screenshot(w, "docs-server-page");
}

// A transfer that fails says which server and which step: the person must
// know how far the data got.
TEST_F(ServerPage, ATransferErrorNamesTheServerAndTheStep) {
    TMainControlSoftForm& w = Start({{"Meat", "10.0.0.1", "", ""}});
    remote_.Page().strServiceComputer->setText(QString::fromStdString(address_));
    remote_.Page().chkSendScaleList->setChecked(true);
    remote_.CommandPort.ReadTimeout = 500ms;
    struct Case {
        const char* step;
        remotetest::LinePeer::Handler peer;
    } cases[] = {
        {"reading the server's scale list", remotetest::BadPeerScript(remotetest::BadPeer::Silent, 3s)},
        {"sending the scale list",
         [](remotetest::PeerLink& link, int) {
             link.Send("200 Hi, this Zemta service!\r\n");
             std::string line;
             while (link.ReadLine(line)) {
                 if (line == "GetScaleList")
                     link.Send(std::string(69, '*') + "\r\n Zemta Service Scale List\r\n\r\n" +
                               std::string(69, '*') + "\r\n200\r\n");
                 if (line == "quit") {
                     link.Send("\r\n200 Bye\r\n");
                     return;
                 }
                 if (line == "SetScaleList") return;  // the connection breaks here
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        remotetest::LinePeer daemon(address_, remote::kCommandPort, c.peer);
        prompter_.boxes.clear();
        w.Action("ActionServer_SendToServer")->trigger();
        AwaitExchanges();
        ASSERT_EQ(prompter_.boxes.size(), 1u);
        const QString text = prompter_.boxes[0].text;
        EXPECT_TRUE(text.contains(QString::fromStdString("scale load server " + address_)))
            << text.toStdString();
        EXPECT_TRUE(text.contains(QString("failed while ") + c.step)) << text.toStdString();
        EXPECT_FALSE(remote_.ServerBusy);
    }
}

}  // namespace
