// The window never waits on a scale in service mode either: a row's
// connection test, the Link cell's double-click and the test of every row ask
// the service driver on workers (every row side by side, and a stop that
// takes at once), and Exit during them does not wait for the silent ones; the equipment dialog's Test runs on
// a worker too and shows its picture when the answer is in. Each stall is
// bound against the silent time-out measured in the same run, and no driver
// call may run on the window's thread.

#include <gtest/gtest.h>

#include <QAction>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "centre/shell/equipment_dialog.h"
#include "centre/shell/main_window.h"
#include "centre/shell/scale_queue.h"
#include "tests/centre/shell/outside_standins.h"
#include "tests/centre/shell/window_fixture.h"
#include "tests/support/silent_peers.h"
#include "tests/support/window_stall.h"

using namespace centre;

namespace {

constexpr const char* kSilent = "127.0.0.254";  // nothing answers there
// How long the service stand-in waits for a silent device, as a driver does.
constexpr int kServiceSilentMs = 1200;

// What the service-mode stand-ins saw: the threads their link tests ran on.
struct ServiceCalls {
    std::mutex lock;
    std::vector<std::thread::id> threads;
    int Count() {
        std::lock_guard guard(lock);
        return static_cast<int>(threads.size());
    }
    bool AnyOn(std::thread::id thread) {
        std::lock_guard guard(lock);
        return std::find(threads.begin(), threads.end(), thread) != threads.end();
    }
};

// Further addresses where nothing answers (silent peers of a test), by the stand-in's rule.
struct SilentSet {
    std::mutex lock;
    std::set<std::string> addresses;
    bool Has(const std::string& address) {
        std::lock_guard guard(lock);
        return address == kSilent || addresses.count(address) > 0;
    }
};
SilentSet& Silent() {
    static SilentSet set;
    return set;
}

// A service-mode driver as a stand-in: a device at kSilent or another silent
// address does not answer for kServiceSilentMs; any other answers with serial
// number 77.
com::OleObject ServiceStandIn(const std::shared_ptr<ServiceCalls>& calls) {
    struct Device {
        std::string address;
        int lastError = 0;
    };
    auto device = std::make_shared<Device>();
    centretest::StandInHandle d;
    d->Property(
        "IPAddress",
        [device] { return com::Variant(QString::fromStdString(device->address).toStdU16String()); },
        [device](const com::Variant& v) { device->address = v.ToUtf8(); });
    d->Value("IPMode", com::Variant(false));
    d->Value("IPPort", com::Variant(int32_t{0}));
    d->Value("ScaleList", com::Variant(u""));
    d->Property("LastError", [device] { return com::Variant(int32_t(device->lastError)); });
    d->Property("LastErrorMessage",
                [device] { return com::Variant(device->lastError ? u"Connection error" : u""); });
    d->Property("SerialNumber", [device] { return com::Variant(int32_t(device->lastError ? 0 : 77)); });
    d->Method("TestLink", [device, calls](const std::vector<com::Variant>&) {
        {
            std::lock_guard guard(calls->lock);
            calls->threads.push_back(std::this_thread::get_id());
        }
        const bool silent = Silent().Has(device->address);
        if (silent) std::this_thread::sleep_for(std::chrono::milliseconds(kServiceSilentMs));
        device->lastError = silent ? 1 : 0;
        return com::Variant();
    });
    return d.Object();
}

class ServiceModeWindow : public centretest::WindowFixture {
  protected:
    void SetUp() override {
        WindowFixture::SetUp();
        calls_ = std::make_shared<ServiceCalls>();
        auto calls = calls_;
        auto plain = seams_.createObject;
        seams_.createObject = [calls, plain](std::string_view progId) {
            if (progId == "ZemtaServiceDriver.ZemtaServiceOLEDriver") return ServiceStandIn(calls);
            return plain(progId);
        };
    }
    void TearDown() override {
        WindowFixture::TearDown();
        EXPECT_TRUE(ScaleWorker::WaitThreadsEnded(std::chrono::seconds(15)));
    }
    // One silent link test on a stand-in, timed on this thread: the time-out
    // the window's stalls are bound against.
    double MeasuredSilentMs() {
        com::OleObject driver = ServiceStandIn(std::make_shared<ServiceCalls>());
        driver.Put("IPAddress", com::Variant(u"127.0.0.254"));
        QElapsedTimer clock;
        clock.start();
        driver.Call("TestLink");
        return static_cast<double>(clock.elapsed());
    }
    std::shared_ptr<ServiceCalls> calls_;
};

TEST_F(ServiceModeWindow, ARowsTestAndTheLinkCellsDoubleClickLeaveTheWindowFree) {
    const double silentMs = MeasuredSilentMs();
    ASSERT_GE(silentMs, kServiceSilentMs);
    TMainControlSoftForm& w = Start({{"Nobody", kSilent}, {"Answers", "127.0.0.77"}});
    ASSERT_TRUE(w.windowTitle().contains("service mode"));
    testutil::SpinUntil([] { return false; }, 300);
    const std::thread::id windowThread = std::this_thread::get_id();
    struct Case {
        const char* what;
        int row;
        std::function<void()> run;
        const char* link;
        QString serial;
    } const cases[] = {
        {"Test connection", 0, [&] { w.Action("ActionPopup_TestLink")->trigger(); }, "Error", ""},
        {"double-click on the Link cell", 0, [&] { w.ListScaleDblClickCell(0, kColLink); }, "Error", ""},
        {"Test connection of an answering device", 1, [&] { w.Action("ActionPopup_TestLink")->trigger(); },
         "OK", "77"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        w.SelectRow(c.row, kColLink);
        const int before = calls_->Count();
        testutil::WindowStallMeter meter;
        bool answered = false;
        const QString address = w.model->Cell(c.row, kColIPAddress);
        const double stall = meter.Measure(
            c.run, [&] { return calls_->Count() > before && !w.ServiceWorkerFor(address).Busy(); }, 15000,
            &answered);
        ASSERT_TRUE(answered);
        EXPECT_LT(stall, silentMs / 4);
        EXPECT_EQ(w.model->Cell(c.row, kColLink), c.link);
        EXPECT_EQ(w.model->Cell(c.row, kColSerialNo), c.serial);
        std::printf("[ figure ] %s in service mode: window stall %.0f ms (silent time-out %.0f ms)\n", c.what,
                    stall, silentMs);
    }
    EXPECT_FALSE(calls_->AnyOn(windowThread));
    centretest::Screenshot(w, "main-window-service-mode-tests");
}

// A row's test while another window's transfer holds the scale: the status
// line says what it waits for, and the test runs once that has ended.
TEST_F(ServiceModeWindow, ARowsTestWaitsForAnotherWindowsTransferAndSaysSo) {
    TMainControlSoftForm& w = Start({{"Answers", "127.0.0.77"}});
    auto release = std::make_shared<std::atomic<bool>>(false);
    ScaleWorker editor(ScaleWorker::Given(com::OleObject()), "127.0.0.77");
    editor.Post(
        qApp,
        [release](const com::OleObject&) -> ScaleWorker::Reply {
            while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return [] {};
        },
        {}, ScaleWorker::AtClose::Drop, "Send goods database");
    // The other window's transfer is let go however this test ends.
    struct Release {
        std::shared_ptr<std::atomic<bool>> flag;
        ~Release() { *flag = true; }
    } const releaseAtEnd{release};
    // The row is asked once that transfer holds the scale (on a busy machine its worker
    // may start later than the row's).
    ASSERT_TRUE(
        centretest::WaitUntil([] { return ScaleQueue::BusyWith("127.0.0.77") == "Send goods database"; }));
    w.SelectRow(0, kColLink);
    w.Action("ActionPopup_TestLink")->trigger();
    ASSERT_TRUE(centretest::WaitUntil([&] {
        return w.StatusText().startsWith("Waiting for scale 127.0.0.77");
    })) << w.StatusText().toStdString();
    EXPECT_EQ(
        w.StatusText(),
        "Waiting for scale 127.0.0.77: it is busy with &quot;Send goods database&quot; in this program.");
    EXPECT_EQ(calls_->Count(), 0);
    EXPECT_EQ(w.model->Cell(0, kColLink), "Testing...");
    centretest::Screenshot(w, "main-window-row-waits-for-the-scale");
    *release = true;
    ASSERT_TRUE(centretest::WaitUntil([&] { return w.model->Cell(0, kColLink) == "OK"; }));
    EXPECT_EQ(calls_->Count(), 1);
    EXPECT_FALSE(w.StatusText().startsWith("Waiting")) << w.StatusText().toStdString();
}

// The test of every row asks the devices side by side: two dozen switched-off rows and one
// that answers take about one silent time-out, not two dozen, and the window never stalls.
// The same item, asked again while the test runs, stops it at once: the rows not answered
// show nothing, and their late answers are dropped. Exit during the test does not wait.
TEST_F(ServiceModeWindow, TestingEveryRowAsksSideBySideAndCanBeStopped) {
    constexpr int kSilentRows = 24;
    std::vector<std::unique_ptr<testutil::SilentUdpPeer>> peers;
    std::vector<std::pair<std::string, std::string>> rows{{"Answers", "127.0.0.78"}};
    for (int i = 0; i < kSilentRows; ++i) {
        peers.push_back(std::make_unique<testutil::SilentUdpPeer>());
        {
            std::lock_guard guard(Silent().lock);
            Silent().addresses.insert(peers.back()->Address());
        }
        rows.push_back({"Switched off " + std::to_string(i + 1), peers.back()->Address()});
    }
    const double silentMs = MeasuredSilentMs();
    TMainControlSoftForm& w = Start(rows);
    testutil::SpinUntil([] { return false; }, 300);
    const std::thread::id windowThread = std::this_thread::get_id();
    const int total = kSilentRows + 1;

    testutil::WindowStallMeter meter;
    QElapsedTimer clock;
    clock.start();
    bool ended = false;
    double stall = meter.Measure([&] { w.Action("ActionPopup_TestLinkAll")->trigger(); },
                                 [&] { return !w.ListBusy(); }, 60000, &ended);
    const double allMs = static_cast<double>(clock.elapsed());
    ASSERT_TRUE(ended);
    std::printf(
        "[ figure ] test of %d rows (%d silent) in service mode: %.0f ms, window stall %.0f ms "
        "(silent time-out %.0f ms)\n",
        total, kSilentRows, allMs, stall, silentMs);
    // One after the other they took kSilentRows time-outs.
    EXPECT_LT(allMs, silentMs * 3) << "silent time-out " << silentMs << " ms";
    EXPECT_LT(stall, testutil::StallBoundFor(silentMs));
    EXPECT_EQ(calls_->Count(), total);
    EXPECT_EQ(w.model->Cell(0, kColLink), "OK");
    EXPECT_EQ(w.model->Cell(0, kColSerialNo), "77");
    for (int row = 1; row < total; ++row) EXPECT_EQ(w.model->Cell(row, kColLink), "Error") << row;
    EXPECT_EQ(w.StatusText(), QString("Connection test finished: 1 of %1 answered.").arg(total));
    centretest::Screenshot(w, "main-window-service-mode-test-all");

    // Again, and stopped once the answering row has answered.
    w.Action("ActionPopup_TestLinkAll")->trigger();
    ASSERT_EQ(w.model->Cell(0, kColLink), "Testing...");
    ASSERT_TRUE(centretest::WaitUntil([&] { return w.model->Cell(0, kColLink) == "OK"; }, 15000));
    ASSERT_TRUE(w.ListBusy());
    w.ApplicationEventsIdle();
    QAction* testAll = w.Action("ActionPopup_TestLinkAll");
    EXPECT_TRUE(testAll->isEnabled());
    EXPECT_EQ(testAll->text(), kStopTestAllCaption);
    EXPECT_FALSE(w.Action("Action_Delete")->isEnabled());
    EXPECT_EQ(w.model->Cell(1, kColLink), "Testing...");
    centretest::Screenshot(w, "main-window-service-mode-test-all-running");
    stall = meter.Measure([&] { testAll->trigger(); }, [&] { return !w.ListBusy(); }, 1000, &ended);
    ASSERT_TRUE(ended);
    EXPECT_LT(stall, testutil::StallBoundFor(silentMs));
    EXPECT_EQ(w.StatusText(),
              QString("Connection test stopped: 1 of %1 answered before the stop.").arg(total));
    for (int row = 1; row < total; ++row) EXPECT_EQ(w.model->Cell(row, kColLink), "") << row;
    w.ApplicationEventsIdle();
    EXPECT_EQ(testAll->text(), "Test the connection to all the equipmet in the list");
    EXPECT_TRUE(w.Action("Action_Add")->isEnabled());
    // The silent devices' answers come after the stop and change nothing.
    testutil::SpinUntil([] { return false; }, static_cast<int>(silentMs * 3 / 2));
    for (int row = 1; row < total; ++row) EXPECT_EQ(w.model->Cell(row, kColLink), "") << row;
    EXPECT_TRUE(w.StatusText().startsWith("Connection test stopped")) << w.StatusText().toStdString();

    // Exit while the silent devices are asked: the window goes at once.
    w.Action("ActionPopup_TestLinkAll")->trigger();
    ASSERT_TRUE(centretest::WaitUntil([&] { return w.model->Cell(0, kColLink) == "OK"; }, 15000));
    QElapsedTimer closing;
    closing.start();
    window_.reset();
    EXPECT_LT(closing.elapsed(), silentMs / 4);
    EXPECT_FALSE(calls_->AnyOn(windowThread));
    std::lock_guard guard(Silent().lock);
    Silent().addresses.clear();
}

// The equipment dialog's Test against an address nothing answers: the window
// answers meanwhile, the error picture shows when the driver gives up.
TEST_F(ServiceModeWindow, TheEquipmentDialogsTestLeavesTheWindowFree) {
    // The real driver's silent time-out, measured here.
    com::OleObject driver = CreateDriver();
    driver.Put("IPAddress", com::Variant(u"127.0.0.254"));
    QElapsedTimer clock;
    clock.start();
    driver.Call("TestLink");
    const double silentMs = static_cast<double>(clock.elapsed());
    ASSERT_NE(driver.Get("LastError").ToInt(), 0);

    settings_.SettingsPath = (dir_ / "Settings").string();
    TAddScaleForm form(nullptr, true, {}, driver, &settings_, seams_);
    form.show();
    form.strIPAddress->setText(kSilent);
    testutil::WindowStallMeter meter;
    bool answered = false;
    const double stall = meter.Measure([&] { form.butTest->click(); }, [&] { return form.TestShowsError(); },
                                       15000, &answered);
    ASSERT_TRUE(answered);
    EXPECT_FALSE(form.TestShowsOk());
    EXPECT_LT(stall, silentMs / 2);
    centretest::Screenshot(form, "entry-dialog-silent-test");
    std::printf(
        "[ figure ] equipment dialog Test on a silent address: window stall %.0f ms (silent time-out %.0f "
        "ms)\n",
        stall, silentMs);
}

}  // namespace
