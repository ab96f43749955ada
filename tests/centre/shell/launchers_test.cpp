// The live weight window and its dial, the keyboard lock, the launchers, the
// About box and the update check: against the real driver and simulated
// scales, stand-in automation objects, and an HTTPS server on 127.0.0.1.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <fstream>
#include <map>
#include <memory>
#include <optional>

#include "centre/shell/about_box.h"
#include "centre/shell/gauge_widget.h"
#include "centre/shell/live_weight.h"
#include "centre/shell/main_window.h"
#include "centre/shell/strings.h"
#include "centre/shell/update_check.h"
#include "common/system_utils.h"
#include "driver/engine/command_codes.h"
#include "driver/engine/device_codes.h"
#include "platform/text/text.h"
#include "tests/centre/shell/centre_fakes.h"
#include "tests/centre/shell/outside_standins.h"
#include "tests/centre/shell/window_fixture.h"
#include "tests/driver/automation/driver_fixture.h"
#include "tests/support/scale_simulator.h"

using namespace centre;
using centretest::MakeStandIn;
using centretest::Screenshot;
namespace fs = std::filesystem;

namespace {

// Runs the event loop until the condition holds; false after timeoutMs.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

com::Variant Nothing(const std::vector<com::Variant>&) {
    return {};
}

class Launchers : public centretest::WindowFixture {
  protected:
    static size_t Requests(const sim::ScaleSimulator& scale, int command) {
        size_t count = 0;
        for (const sim::JournalEntry& entry : scale.Journal())
            if (entry.request.size() > 1 && entry.request[0] == command) ++count;
        return count;
    }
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
    struct Case {
        double value;
        const char* readout;
        double share;
    } cases[] = {
        {0, "00.000", 0},      {1.234, "01.234", 1.234 / 15}, {7.5, "07.500", 0.5},
        {15, "15.000", 1},     {20.5, "20.500", 1},           {123.4567, "123.457", 1},
        {-0.04, "-00.040", 0}, {-0.0004, "00.000", 0},        {0.0005, "00.001", 0.0005 / 15},
    };
    TGaugeWidget gauge;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        gauge.SetValue(c.value);
        EXPECT_EQ(gauge.ReadoutText(), c.readout);
        EXPECT_NEAR(gauge.NeedleShare(), c.share, 1e-9);
    }
    EXPECT_EQ(gauge.size(), QSize(600, 600));
}

TEST(Gauge, TheWindowIsCentredOnItsMonitorRoundedTowardZero) {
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
    for (const Case& c : cases) EXPECT_EQ(CentredOn(c.monitor, QSize(800, 600)), c.expected) << c.monitor.x();
}

// ---- The live weight window ---------------------------------------------------------

TEST_F(Launchers, LiveWeightFollowsTheScaleAndItsStability) {
    auto scale = sim::ScaleSimulator::StartUdp();
    ASSERT_TRUE(scale);
    SetWeight(*scale, 1234, true);
    TShowWeightForm form(nullptr, QString::fromStdString(scale->Address()), seams_);
    // The first poll runs before the window is shown.
    EXPECT_DOUBLE_EQ(form.Gauge->Value(), 1.234);
    EXPECT_EQ(form.Gauge->ReadoutText(), "01.234");
    EXPECT_EQ(form.Gauge->DigitColor(), QColor(0, 255, 0));
    EXPECT_TRUE(form.TimerDisplayInfo->isActive());
    EXPECT_EQ(form.TimerDisplayInfo->interval(), 50);
    EXPECT_EQ(form.size(), QSize(800, 600));
    EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);
    form.show();
    Screenshot(form, "live-weight-stable");

    // The timer keeps reading: a full, settling load turns the readout red
    // and puts the needle at the end of the dial.
    SetWeight(*scale, 15000, false);
    ASSERT_TRUE(WaitUntil([&] { return form.Gauge->Value() == 15.0; }));
    EXPECT_EQ(form.Gauge->DigitColor(), QColor(255, 0, 0));
    EXPECT_DOUBLE_EQ(form.Gauge->NeedleShare(), 1);
    Screenshot(form, "live-weight-unstable");
    const size_t before = Requests(*scale, kInfoBlockCommand);
    ASSERT_TRUE(WaitUntil([&] { return Requests(*scale, kInfoBlockCommand) >= before + 3; }));

    // The scale stops answering: the dial keeps its last reading, silently.
    scale->AddFault({kInfoBlockCommand, -1, 0, sim::FaultKind::Silent});
    SetWeight(*scale, 500, true);
    const size_t silentFrom = Requests(*scale, kInfoBlockCommand);
    ASSERT_TRUE(WaitUntil([&] { return Requests(*scale, kInfoBlockCommand) >= silentFrom + 8; }, 20000));
    EXPECT_DOUBLE_EQ(form.Gauge->Value(), 15.0);
    EXPECT_EQ(form.Gauge->DigitColor(), QColor(255, 0, 0));
    EXPECT_TRUE(prompter_.boxes.empty());

    // And comes back.
    scale->ClearFaults();
    ASSERT_TRUE(WaitUntil([&] { return form.Gauge->Value() == 0.5; }, 20000));
    EXPECT_EQ(form.Gauge->DigitColor(), QColor(0, 255, 0));
    EXPECT_TRUE(prompter_.boxes.empty());
}

TEST_F(Launchers, LiveWeightOfAScaleThatIsOffStaysAtZeroWithoutAMessage) {
    TShowWeightForm form(nullptr, "127.0.0.254", seams_);
    form.show();
    QTest::qWait(600);  // several polls, each ending in the driver's time-out
    EXPECT_TRUE(form.TimerDisplayInfo->isActive());
    EXPECT_DOUBLE_EQ(form.Gauge->Value(), 0);
    EXPECT_EQ(form.Gauge->ReadoutText(), "00.000");
    EXPECT_TRUE(prompter_.boxes.empty());
    Screenshot(form, "live-weight-silent");
}

TEST_F(Launchers, LiveWeightClosesOnEscAndOnADoubleClick) {
    auto scale = sim::ScaleSimulator::StartUdp();
    ASSERT_TRUE(scale);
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
        EXPECT_EQ(form.result(), QDialog::Rejected);
    }
}

TEST_F(Launchers, LiveWeightReportsADriverCallThatRaisesOncePerPoll) {
    int displayCalls = 0;
    std::vector<std::string> calls;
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
    seams_.createObject = [&](std::string_view) { return failing; };
    // The failing progress switch and link test are passed over.
    TShowWeightForm form(nullptr, "10.0.0.5", seams_);
    EXPECT_EQ(calls, (std::vector<std::string>{"Driver_EnableShowProgress", "IPAddress", "TestLink",
                                               "GetDisplayInfo", "LastError", "DisplayInfo_IntWeight",
                                               "DisplayInfo_WeightStable"}));
    EXPECT_DOUBLE_EQ(form.Gauge->Value(), 2.5);
    EXPECT_TRUE(prompter_.boxes.empty());
    form.TimerDisplayInfoTimer();
    form.TimerDisplayInfoTimer();
    ASSERT_EQ(prompter_.boxes.size(), 2u);
    EXPECT_EQ(prompter_.boxes[0].caption, "Error");
    EXPECT_EQ(prompter_.boxes[0].text, "Error call driver function!\n\n(StandIn: display read failed)");
    EXPECT_EQ(prompter_.boxes[0].icon, BoxIcon::Error);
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
    seams_.runModal = [&](QDialog& dialog) {
        sawHidden = !main->isVisible();
        pausedWhileShown = remote_.calls;
        auto* form = dynamic_cast<TShowWeightForm*>(&dialog);
        EXPECT_NE(form, nullptr);
        if (form) {
            shown = form->Gauge->Value();
            form->show();
            Screenshot(*form, "live-weight-from-main-window");
        }
        return int(QDialog::Rejected);
    };
    serviceDriver_ = MakeStandIn({});  // the weight window is a service-mode action
    TMainControlSoftForm& w = Start({{"Counter", scale->Address()}});
    ASSERT_TRUE(w.Action("ActionPopup_ShowWeight")->isEnabled());
    main = &w;
    w.move(120, 90);
    const QPoint at = w.pos();
    w.SelectRow(0);
    remote_.calls.clear();
    w.Action("ActionPopup_ShowWeight")->trigger();
    EXPECT_TRUE(sawHidden);
    EXPECT_DOUBLE_EQ(shown, 4.321);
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

    // The scale keyboard and the wizard come with the scale data editor: they
    // say so, and hide or pause nothing.
    prompter_.boxes.clear();
    remote_.calls.clear();
    w.Action("ActionPopup_ShowScaleKeyboard")->trigger();
    w.Action("ActionPopup_NewScaleWizard")->trigger();
    ASSERT_EQ(prompter_.boxes.size(), 2u);
    EXPECT_EQ(prompter_.boxes[0].text,
              "The scale screen and keyboard window is not available in this version.");
    EXPECT_EQ(prompter_.boxes[1].text, "The new scale settings wizard is not available in this version.");
    EXPECT_EQ(prompter_.boxes[1].icon, BoxIcon::Information);
    EXPECT_TRUE(remote_.calls.empty());
    EXPECT_TRUE(w.isVisible());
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
        w.model->SetCell(0, kColType, c.type);
        scale->ClearJournal();
        remote_.calls.clear();
        w.Action(c.action)->trigger();
        // The key command, then the zone command; nothing else changes the scale.
        std::vector<std::vector<uint8_t>> commands;
        for (const sim::JournalEntry& e : scale->Journal())
            if (e.request[0] == kKeyCommand || e.request[0] == kZoneLockCommand)
                commands.push_back(e.request);
        ASSERT_EQ(commands.size(), 2u);
        EXPECT_EQ(commands[0][0], kKeyCommand);
        EXPECT_EQ(commands[1][0], kZoneLockCommand);
        const sim::DeviceState device = scale->Device();
        EXPECT_EQ(device.keyboardLocked, c.locked);
        EXPECT_EQ(device.zones, (std::array<uint8_t, 3>{c.zone, c.zone, c.zone}));
        EXPECT_TRUE(device.keys.empty());
        EXPECT_EQ(w.StatusText(), "");
        EXPECT_TRUE(prompter_.boxes.empty());
        EXPECT_TRUE(remote_.calls.empty());  // no pause
    }
}

TEST_F(Launchers, KeyboardLockReportsTheDriversResultAndARaisedError) {
    TMainControlSoftForm& w = Start({{"Nobody", "127.0.0.254"}});
    w.SelectRow(0);
    // A silent scale: its failure is shown, never an empty status that looks like success.
    w.Action("ActionPopup_LockScaleKeyboard")->trigger();
    EXPECT_TRUE(prompter_.boxes.empty());
    EXPECT_TRUE(w.StatusText().startsWith("<B><FONT color=\"#FF0000\">Keyboard lock error. ("))
        << w.StatusText().toStdString();
    Screenshot(w, "main-window-keyboard-lock-error");

    // After a failed key command the zones are not tried; the result of the
    // zone command is read as well.
    for (int failAt : {1, 2}) {
        SCOPED_TRACE(failAt);
        std::vector<std::string> tried;
        int reads = 0;
        w.ScaleDriver = MakeStandIn(
            {{"IPAddress", Nothing},
             {"KeyboardUnlock", Nothing},
             {"SSSKeyboardLock", Nothing},
             {"LastError",
              [&](const std::vector<com::Variant>&) { return com::Variant(++reads == failAt ? 4 : 0); }},
             {"LastErrorMessage",
              [](const std::vector<com::Variant>&) { return com::Variant(u"no answer"); }}},
            &tried);
        w.Action("ActionPopup_UnLockScaleKeyboard")->trigger();
        EXPECT_EQ(w.StatusText(),
                  "<B><FONT color=\"#FF0000\">Keyboard unlock error. (4 - no answer)</FONT></B>");
        std::vector<std::string> want{"IPAddress", "KeyboardUnlock", "LastError"};
        if (failAt == 2) want.insert(want.end(), {"SSSKeyboardLock", "LastError"});
        want.push_back("LastErrorMessage");
        EXPECT_EQ(tried, want);
    }

    std::vector<std::string> calls;
    w.ScaleDriver =
        MakeStandIn({{"IPAddress", Nothing},
                     {"KeyboardUnlock", Nothing},
                     {"LastError", [](const std::vector<com::Variant>&) { return com::Variant(0); }},
                     {"SSSKeyboardLock",
                      [](const std::vector<com::Variant>& args) -> com::Variant {
                          EXPECT_EQ(args.size(), 3u);
                          for (const com::Variant& a : args) EXPECT_FALSE(a.ToBool());
                          throw std::runtime_error("zone refused");
                      }}},
                    &calls);
    w.Action("ActionPopup_UnLockScaleKeyboard")->trigger();
    EXPECT_EQ(calls,
              (std::vector<std::string>{"IPAddress", "KeyboardUnlock", "LastError", "SSSKeyboardLock"}));
    ASSERT_EQ(prompter_.boxes.size(), 1u);
    EXPECT_EQ(prompter_.boxes[0].caption, "Error");
    EXPECT_EQ(prompter_.boxes[0].text, "Driver function call error!(StandIn: zone refused)");
    EXPECT_EQ(prompter_.boxes[0].icon, BoxIcon::Error);
    EXPECT_EQ(w.StatusText(), "Driver function call error!");
}

// ---- About -----------------------------------------------------------------------------

TEST_F(Launchers, AboutShowsTheVersionsAndSwitchesToTheServiceDriver) {
    const double serviceDate = text::EncodeDateTime(2025, 3, 9, 14, 7, 59, 0);
    com::OleObject scaleDriver = com::CreateOleObject("ZemtaDriver.ZemtaOLEDriver");
    const QString scaleFolder = QString::fromStdU16String(scaleDriver.Get("DriverPath").ToText());
    const QString scaleDate = DateTimeDMYHN(scaleDriver.Get("DriverDate").ToDate());
    com::OleObject service =
        MakeStandIn({{"DriverVersion", [](const auto&) { return com::Variant(u"7.1.0.3 (R)"); }},
                     {"DriverDate", [&](const auto&) { return com::Variant::FromDate(serviceDate); }},
                     {"DriverPath", [](const auto&) { return com::Variant(u"/opt/service/"); }}});
    const QString program = QString::fromStdString(HostProgramPath());
    for (bool withService : {false, true}) {
        SCOPED_TRACE(withService);
        TAboutControlSoftForm about(nullptr, scaleDriver, {}, withService ? service : com::OleObject(),
                                    program, prompter_);
        // The program's version is the stamp the build put into it.
        EXPECT_EQ(about.strVersion->text(), ZEMTA_VERSION_TEXT " (R)");
        EXPECT_EQ(about.strDate->text(), DateTimeDMYHN(GetFileDate(program.toStdString())));
        EXPECT_EQ(about.strDriverVersion->text(), ZEMTA_VERSION_TEXT " (R)");
        EXPECT_EQ(about.strDriverDate->text(), scaleDate);
        EXPECT_EQ(about.strDriverPath->text(), scaleFolder);
        EXPECT_EQ(scaleFolder.toStdString(), fs::canonical(library_.parent_path()).string() + "/");
        EXPECT_EQ(about.labDriverPath->text(), "Path:");
        EXPECT_TRUE(about.labName->text().contains("Scale driver version information"));
        EXPECT_TRUE(about.labName->text().contains("#0000FF"));
        about.show();
        Screenshot(about, withService ? "about-service-mode" : "about");

        QTest::mouseClick(about.labName, Qt::LeftButton);
        if (withService) {
            EXPECT_EQ(about.Selector(), 1);
            EXPECT_TRUE(about.labName->text().contains("Service scale driver"));
            EXPECT_EQ(about.strDriverVersion->text(), "7.1.0.3 (R)");
            EXPECT_EQ(about.strDriverDate->text(), "09.03.2025 14:07");
            EXPECT_EQ(about.strDriverPath->text(), "/opt/service/");
            Screenshot(about, "about-service-driver");
            QTest::mouseClick(about.labName, Qt::LeftButton);  // and back
        }
        EXPECT_EQ(about.Selector(), 0);
        EXPECT_TRUE(about.labName->text().contains("Scale driver version information"));
        EXPECT_EQ(about.strDriverVersion->text(), ZEMTA_VERSION_TEXT " (R)");
        EXPECT_TRUE(about.strVersion->isReadOnly() && about.strDriverPath->isReadOnly());
    }
    EXPECT_TRUE(prompter_.boxes.empty());
}

TEST_F(Launchers, AboutWithoutAScaleDriverShowsTheProgramAndTheError) {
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
    com::OleObject broken =
        MakeStandIn({{"DriverVersion", [](const auto&) { return com::Variant(u"9.9.9.9 (R)"); }},
                     {"DriverDate", [](const auto&) -> com::Variant { throw std::runtime_error("no date"); }},
                     {"DriverPath", [](const auto&) { return com::Variant(u"/x/"); }}});
    TAboutControlSoftForm half(nullptr, broken, {}, {}, QString::fromStdString(HostProgramPath()), prompter_);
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
    EXPECT_TRUE(settings_.ServiceMode);
    remote_.calls.clear();
    w.Action("ActionHelp_About")->trigger();
    EXPECT_TRUE(heading.contains("Service scale driver"));
    EXPECT_EQ(remote_.calls, (std::vector<std::string>{"suspend", "resume"}));
}

// ---- The update check ---------------------------------------------------------------------

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

QByteArray PublicPem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    QByteArray pem(data, size);
    BIO_free(bio);
    return pem;
}

QByteArray Sign(EVP_PKEY* key, const QByteArray& data) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    const bool edwards = EVP_PKEY_get_base_id(key) == EVP_PKEY_ED25519;
    EXPECT_EQ(EVP_DigestSignInit(context, nullptr, edwards ? nullptr : EVP_sha256(), nullptr, key), 1);
    size_t size = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    EXPECT_EQ(EVP_DigestSign(context, nullptr, &size, bytes, size_t(data.size())), 1);
    QByteArray signature(qsizetype(size), '\0');
    EXPECT_EQ(EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &size, bytes,
                             size_t(data.size())),
              1);
    signature.resize(qsizetype(size));
    EVP_MD_CTX_free(context);
    return signature;
}

// A self-signed certificate for 127.0.0.1, made afresh for the test run.
struct TestCertificate {
    QSslCertificate certificate;
    QSslKey key;
};

TestCertificate MakeCertificate() {
    Pkey key(EVP_EC_gen("P-256"));
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key.get());
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                               -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                              std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
        X509_add_ext(cert, extension, -1);
        X509_EXTENSION_free(extension);
    }
    X509_sign(cert, key.get(), EVP_sha256());
    auto pem = [](const std::function<void(BIO*)>& write) {
        BIO* bio = BIO_new(BIO_s_mem());
        write(bio);
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        QByteArray bytes(data, size);
        BIO_free(bio);
        return bytes;
    };
    const QByteArray certPem = pem([&](BIO* bio) { PEM_write_bio_X509(bio, cert); });
    const QByteArray keyPem = pem(
        [&](BIO* bio) { PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
    X509_free(cert);
    return {QSslCertificate(certPem), QSslKey(keyPem, QSsl::Ec)};
}

// A small HTTPS server on 127.0.0.1 that serves fixed files by path.
class LocalHttpsServer {
  public:
    struct File {
        int status = 200;
        QByteArray body;
    };
    explicit LocalHttpsServer(const TestCertificate& tls) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(tls.certificate);
        configuration.setPrivateKey(tls.key);
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        server_.setSslConfiguration(configuration);
        QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) Serve(socket);
        });
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
    }
    QString Url(const QString& path) const {
        return QString("https://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
    }
    std::map<QString, File> files;
    std::vector<QString> requested;

  private:
    void Serve(QTcpSocket* socket) {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            if (!buffer->contains("\r\n\r\n")) return;
            const QList<QByteArray> words = buffer->left(buffer->indexOf("\r\n")).split(' ');
            const QString path = words.size() > 1 ? QString::fromUtf8(words[1]) : QString();
            requested.push_back(path);
            auto it = files.find(path);
            const File file = it == files.end() ? File{404, "not here"} : it->second;
            socket->write("HTTP/1.1 " + QByteArray::number(file.status) +
                          (file.status == 200 ? " OK" : " Not Found") +
                          "\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: " +
                          QByteArray::number(file.body.size()) + "\r\n\r\n" + file.body);
            socket->disconnectFromHost();
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
    QSslServer server_;
};

class UpdateCheck : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        centretest::App();
        tls_ = new TestCertificate(MakeCertificate());
    }
    static void TearDownTestSuite() {
        delete tls_;
        tls_ = nullptr;
    }
    void SetUp() override {
        key_.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
        ASSERT_TRUE(key_);
        server_ = std::make_unique<LocalHttpsServer>(*tls_);
    }
    // Serves a version file and, unless told otherwise, its signature by our key.
    void Serve(const QByteArray& versionFile, std::optional<QByteArray> signature = std::nullopt) {
        server_->files["/kalmetor/version.txt"] = {200, versionFile};
        server_->files["/kalmetor/version.txt.sig"] = {
            200, signature ? *signature : Sign(key_.get(), versionFile)};
    }
    UpdateSource Source() const {
        return {QUrl(server_->Url("/kalmetor/version.txt")), PublicPem(key_.get())};
    }
    UpdateResult Check(const UpdateSource& source, const QString& current = "1.0.0.1",
                       bool trustServer = true, int timeoutMs = 10000) {
        UpdateChecker checker;
        if (trustServer) checker.extraCaCertificates = {tls_->certificate};
        checker.timeoutMs = timeoutMs;
        std::optional<UpdateResult> result;
        QObject::connect(&checker, &UpdateChecker::Finished, [&](const UpdateResult& r) { result = r; });
        checker.Start(source, current);
        EXPECT_TRUE(WaitUntil([&] { return result.has_value(); }, 30000));
        EXPECT_FALSE(checker.Running());
        return result.value_or(UpdateResult{});
    }

    static TestCertificate* tls_;
    Pkey key_;
    std::unique_ptr<LocalHttpsServer> server_;
};
TestCertificate* UpdateCheck::tls_ = nullptr;

TEST(UpdateFile, VersionsAndFilesAreReadStrictly) {
    struct Versions {
        const char *a, *b;
        int order;
    } versions[] = {{"1.0.0.1", "1.0.0.1", 0}, {"1.0.0.2", "1.0.0.1", 1}, {"1.0.10.0", "1.0.9.9", 1},
                    {"1.2", "1.2.0.0", 0},     {"0.9.9.9", "1.0", -1},    {"2", "10", -1}};
    for (const Versions& v : versions) EXPECT_EQ(CompareVersions(v.a, v.b), v.order) << v.a << " " << v.b;
    for (const char* bad : {"", "1.", ".1", "1.2.3.4.5", "1.x", "65536.0", "1,2", " 1.0", "123456"})
        EXPECT_FALSE(IsVersionText(bad)) << bad;

    struct Files {
        const char* bytes;
        bool ok;
        const char *version, *package, *notes;
    } files[] = {
        {"version=1.2.3.4\r\npackage=zemta\r\nnotes=Faster search\r\n", true, "1.2.3.4", "zemta",
         "Faster search"},
        {"# a comment\n\n  Version = 2.0 \nunknown=1\nno equals sign\n", true, "2.0", "", ""},
        {"package=zemta\n", false, "", "zemta", ""},
        {"version=2.0\npackage=zemta; rm -rf /\n", false, "2.0", "", ""},
        {"version=2.0\npackage=../x\n", false, "2.0", "", ""},
        {"version=latest\n", false, "", "", ""},
    };
    for (const Files& f : files) {
        SCOPED_TRACE(f.bytes);
        UpdateInfo info;
        QString why;
        EXPECT_EQ(ParseVersionFile(f.bytes, info, &why), f.ok);
        if (f.ok) {
            EXPECT_EQ(info.version, f.version);
            EXPECT_EQ(info.package, f.package);
            EXPECT_EQ(info.notes, f.notes);
        } else {
            EXPECT_FALSE(why.isEmpty());
        }
    }
    UpdateInfo info;
    EXPECT_TRUE(ParseVersionFile("version=1.0\nnotes=" + QByteArray(5000, 'n'), info, nullptr));
    EXPECT_EQ(info.notes.size(), 500);
}

TEST_F(UpdateCheck, GenuineFilesAreComparedAndForgedOnesRefused) {
    Pkey otherKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    const QByteArray newer = "version=1.0.1.0\npackage=zemta\nnotes=Live weight on a second monitor\n";
    QByteArray tampered = newer;
    tampered.replace("1.0.1.0", "9.0.0.0");
    struct Case {
        const char* name;
        QByteArray file;
        std::optional<QByteArray> signature;
        UpdateOutcome outcome;
        const char* version;
    } cases[] = {
        {"same version", "version=1.0.0.1\n", std::nullopt, UpdateOutcome::NoNewer, "1.0.0.1"},
        {"older version", "version=0.9\n", std::nullopt, UpdateOutcome::NoNewer, "0.9"},
        {"newer version", newer, std::nullopt, UpdateOutcome::Newer, "1.0.1.0"},
        {"file changed after signing", tampered, Sign(key_.get(), newer), UpdateOutcome::BadSignature, ""},
        {"signed by another key", newer, Sign(otherKey.get(), newer), UpdateOutcome::BadSignature, ""},
        {"signature of nothing", newer, QByteArray(), UpdateOutcome::BadSignature, ""},
        {"garbage signature", newer, QByteArray(64, 'x'), UpdateOutcome::BadSignature, ""},
        {"genuine but no version", "notes=hello\n", std::nullopt, UpdateOutcome::BadFile, ""},
        {"genuine but a hostile package", "version=2.0\npackage=a;reboot\n", std::nullopt,
         UpdateOutcome::BadFile, ""},
        {"too large", QByteArray(kMaxVersionFileSize + 1, '#'), std::nullopt, UpdateOutcome::BadFile, ""},
        {"largest allowed", "version=1.1\n" + QByteArray(kMaxVersionFileSize - 12, '#'), std::nullopt,
         UpdateOutcome::Newer, "1.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Serve(c.file, c.signature);
        const UpdateResult result = Check(Source());
        EXPECT_EQ(int(result.outcome), int(c.outcome)) << result.detail.toStdString();
        EXPECT_EQ(result.offered.version, c.version);
        const QString text = TWebUpdateWizard::ResultText(result, "1.0.0.1");
        // Nothing is offered unless the file is genuine and newer.
        EXPECT_EQ(text.contains("Install it"), c.outcome == UpdateOutcome::Newer) << text.toStdString();
    }

    // A missing signature file is a bad signature; a missing version file means no updates there.
    Serve(newer);
    server_->files.erase("/kalmetor/version.txt.sig");
    EXPECT_EQ(int(Check(Source()).outcome), int(UpdateOutcome::BadSignature));
    server_->files.clear();
    const UpdateResult missing = Check(Source());
    EXPECT_EQ(int(missing.outcome), int(UpdateOutcome::NotFound));
    EXPECT_TRUE(
        TWebUpdateWizard::ResultText(missing, "1").startsWith("Updates are not availble on the server..."));

    // A deployment key of another kind: RSA over SHA-256.
    key_.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(2048)));
    Serve(newer);
    EXPECT_EQ(int(Check(Source()).outcome), int(UpdateOutcome::Newer));
}

TEST_F(UpdateCheck, AServerThatDoesNotAnswerOrCannotBeTrusted) {
    Serve("version=1.0.1.0\n");
    // Accepts the connection and never says a word.
    QTcpServer mute;
    ASSERT_TRUE(mute.listen(QHostAddress::LocalHost, 0));
    std::vector<std::unique_ptr<QTcpSocket>> held;
    QObject::connect(&mute, &QTcpServer::pendingConnectionAvailable, [&] {
        while (QTcpSocket* s = mute.nextPendingConnection()) held.emplace_back(s);
    });
    UpdateSource source = Source();
    source.address = QUrl(QString("https://127.0.0.1:%1/kalmetor/version.txt").arg(mute.serverPort()));
    QElapsedTimer clock;
    clock.start();
    UpdateResult result = Check(source, "1.0.0.1", true, 800);
    EXPECT_EQ(int(result.outcome), int(UpdateOutcome::NoAnswer)) << result.detail.toStdString();
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_TRUE(
        TWebUpdateWizard::ResultText(result, "1.0.0.1").startsWith("Update server connection error or"));

    // Nothing listens there any more.
    const quint16 port = mute.serverPort();
    mute.close();
    source.address = QUrl(QString("https://127.0.0.1:%1/kalmetor/version.txt").arg(port));
    EXPECT_EQ(int(Check(source).outcome), int(UpdateOutcome::NoAnswer));

    // Our server, but its certificate is not one the system trusts.
    result = Check(Source(), "1.0.0.1", false);
    EXPECT_EQ(int(result.outcome), int(UpdateOutcome::NoAnswer));
    EXPECT_TRUE(server_->requested.empty());
}

TEST_F(UpdateCheck, WithoutAnAddressOrAKeyNothingIsFetched) {
    Serve("version=1.0.1.0\n");
    struct Case {
        QString address;
        QByteArray key;
        const char* says;
    } cases[] = {
        {"", PublicPem(key_.get()), "no update address"},
        {server_->Url("/kalmetor/version.txt").replace("https:", "http:"), PublicPem(key_.get()),
         "not an https://"},
        {"ftp://127.0.0.1/KalmetorUpdate.inf", PublicPem(key_.get()), "not an https://"},
        {server_->Url("/kalmetor/version.txt"), "", "KalmetorUpdate.pem is missing"},
    };
    for (const Case& c : cases) {
        const UpdateResult result = Check({QUrl(c.address), c.key});
        EXPECT_EQ(int(result.outcome), int(UpdateOutcome::NotConfigured));
        EXPECT_TRUE(result.detail.contains(c.says)) << result.detail.toStdString();
    }
    // A key file that is not a key: the file is fetched, and refused.
    const UpdateResult result = Check({QUrl(server_->Url("/kalmetor/version.txt")), "not a key"});
    EXPECT_EQ(int(result.outcome), int(UpdateOutcome::BadSignature));
    EXPECT_TRUE(result.detail.contains("key cannot be read"));
    EXPECT_EQ(server_->requested,
              (std::vector<QString>{"/kalmetor/version.txt", "/kalmetor/version.txt.sig"}));
}

TEST_F(UpdateCheck, TheWindowChecksOnGoAndTellsHowToInstall) {
    Serve("version=1.0.1.0\npackage=zemta\nnotes=Live weight on a second monitor\n");
    TWebUpdateWizard wizard(nullptr, Source(), "1.0.0.1");
    wizard.Checker->extraCaCertificates = {tls_->certificate};
    EXPECT_EQ(wizard.windowTitle(), "Check/download updates");
    EXPECT_EQ(wizard.labText->text(), "Press \"Go\" button to initiate update...");
    EXPECT_TRUE(server_->requested.empty());  // nothing before Go
    wizard.show();
    Screenshot(wizard, "update-check-welcome");
    QTest::mouseClick(wizard.butGo, Qt::LeftButton);
    EXPECT_FALSE(wizard.butGo->isEnabled());
    ASSERT_TRUE(WaitUntil([&] { return wizard.butGo->isEnabled(); }, 30000));
    EXPECT_EQ(
        wizard.labText->text(),
        "New version is available...\n\nCurrent version: 1.0.0.1\nNew version: 1.0.1.0\nLive weight on a "
        "second "
        "monitor\n\nInstall it with the system's package manager, for example:\nsudo apt-get update && sudo "
        "apt-get install --only-upgrade zemta");
    Screenshot(wizard, "update-check-newer");

    Serve("version=1.0.2.0\n", QByteArray(64, '\0'));
    QTest::mouseClick(wizard.butGo, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return wizard.butGo->isEnabled(); }, 30000));
    EXPECT_TRUE(
        wizard.labText->text().startsWith("The update information from the server is not genuine. Nothing is "
                                          "offered."));
    EXPECT_FALSE(wizard.labText->text().contains("1.0.2.0"));
    Screenshot(wizard, "update-check-bad-signature");
    QTest::mouseClick(wizard.butExit, Qt::LeftButton);
    EXPECT_FALSE(wizard.isVisible());
}

TEST_F(Launchers, TheUpdateSourceComesFromTheConfigurationAndTheKeyFile) {
    const std::string config =
        "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n<KalmetorConfig><Settings><Update><Address> "
        "https://updates.example.test/kalmetor/version.txt </Address></Update></Settings></KalmetorConfig>\n";
    std::ofstream(dir_ / "Kalmetor.xml", std::ios::binary) << config;
    std::ofstream(dir_ / "KalmetorUpdate.pem", std::ios::binary) << "-----BEGIN PUBLIC KEY-----\nabc\n";
    settings_.ConfigFileName = (dir_ / "Kalmetor.xml").string();
    const UpdateSource source = LoadUpdateSource(settings_);
    EXPECT_EQ(source.address.toString(), "https://updates.example.test/kalmetor/version.txt");
    EXPECT_EQ(source.publicKeyPem, "-----BEGIN PUBLIC KEY-----\nabc\n");
    std::ifstream in(dir_ / "Kalmetor.xml", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), config);  // read only

    // The action opens the window without pausing the polling.
    QString title;
    seams_.runModal = [&](QDialog& dialog) {
        title = dialog.windowTitle();
        EXPECT_NE(dynamic_cast<TWebUpdateWizard*>(&dialog), nullptr);
        return int(QDialog::Rejected);
    };
    TMainControlSoftForm& w = Start({});
    remote_.calls.clear();
    w.Action("ActionHelp_CheckUpdate")->trigger();
    EXPECT_EQ(title, "Check/download updates");
    EXPECT_TRUE(remote_.calls.empty());
    EXPECT_TRUE(prompter_.boxes.empty());
}

}  // namespace
