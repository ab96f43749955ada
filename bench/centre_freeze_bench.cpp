/*
 * Measures how long the window thread stalls while the main window works against scales and a
 * daemon that do not answer, and how long closing takes while they stay silent. Each block builds
 * a Window in one private folder, fires an action through a WindowStallMeter, and polls a
 * condition (worker idle, link test over, live weight thinned) until it holds or a limit passes.
 * BadDaemon listens on the command port and either stays silent or keeps sending one line. Answers
 * replies to prompts and file choices so the long actions run unattended. Every figure is ANDed
 * into one result that becomes the exit status.
 */
#include "bench/centre_freeze_bench.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTabWidget>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "centre/remote/remote_control_impl.h"
#include "centre/shell/live_weight.h"
#include "centre/shell/main_window.h"
#include "centre/shell/qt_seams.h"
#include "centre/shell/scale_worker.h"
#include "centre/shell/store/config_store.h"
#include "common/service_protocol.h"
#include "tests/support/firmware_package_file.h"
#include "tests/support/window_stall.h"

namespace fs = std::filesystem;

namespace bench {

namespace {

// A daemon's command port that accepts and then says nothing, or sends lines
// that are no reply at all, on a loopback address of its own.
class BadDaemon {
  public:
    // Throws when bind or listen fails; SO_REUSEADDR lets the next daemon bind the same address
    // soon after this one closes.
    BadDaemon(const std::string& address, bool garbage) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(kCommandPort);
        inet_pton(AF_INET, address.c_str(), &at.sin_addr);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(fd_, 8) != 0)
            throw std::runtime_error("cannot listen on " + address);
        thread_ = std::thread([this, garbage] {
            std::vector<int> peers;
            while (!stop_) {
                // A 50 ms select timeout lets the loop notice stop_ within about 50 ms and, with
                // garbage on, resend to every accepted peer about that often.
                timeval wait{0, 50000};
                fd_set set;
                FD_ZERO(&set);
                FD_SET(fd_, &set);
                if (select(fd_ + 1, &set, nullptr, nullptr, &wait) > 0)
                    peers.push_back(accept(fd_, nullptr, nullptr));
                if (garbage)
                    for (int peer : peers) (void)!send(peer, "garbage\r\n", 9, MSG_NOSIGNAL);
            }
            for (int peer : peers) close(peer);
        });
    }
    // stop_ is set and the thread joined before fd_ is closed, so select never waits on a closed
    // descriptor; the thread closes its own peers.
    ~BadDaemon() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }

  private:
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Answers the questions of the long actions as the person who started them
// would (yes to the warnings, no to the reset offer after an update) and
// names a firmware package when asked for one.
class Answers final : public centre::Prompter, public centre::FileChooser {
  public:
    explicit Answers(QString package) : package_(std::move(package)) {}
    // Yes only to a prompt whose caption is exactly "Final warning"; every other yes/no prompt
    // gets no.
    bool AskYesNo(QWidget*, const QString& caption, const QString&, centre::BoxIcon) override {
        return caption == "Final warning";
    }
    // Every default-no prompt is answered yes.
    bool AskYesNoDefaultNo(QWidget*, const QString&, const QString&, centre::BoxIcon) override {
        return true;
    }
    void Show(QWidget*, const QString&, const QString&, centre::BoxIcon) override {}
    // Every open-file request gets the package path given at construction; SaveFile returns an
    // empty name.
    QString OpenFile(QWidget*, const QString&, const QString&, const QString&, const QString&,
                     int*) override {
        return package_;
    }
    QString SaveFile(QWidget*, const QString&, const QString&, const QString&, int*) override { return {}; }

  private:
    QString package_;
};

// The window over a list of rows at addresses nothing answers, in a private folder:
// the first of the bench's network (at most 250, below the daemon's address).
struct Window {
    // Rows take addresses prefix+1 to prefix+rows (2 rows: .1 and .2), so the cap of 250 keeps
    // them clear of .254, where BadDaemon binds. FirstRun is written as false, and the count
    // attribute matches the number of entries.
    Window(const fs::path& dir, int rows, Answers* answers = nullptr) {
        if (rows > 250) throw std::logic_error("at most 250 silent rows");
        std::string entries;
        for (int i = 0; i < rows; ++i) {
            // Addresses of the bench's network that nothing binds: nothing answers there.
            const std::string address = BenchNetworkPrefix() + std::to_string(1 + i);
            entries += "<Scale" + std::to_string(i) + "><Name>Scale " + std::to_string(i + 1) +
                       "</Name><IPAddress>" + address + "</IPAddress></Scale" + std::to_string(i) + ">";
        }
        std::ofstream(dir / "Kalmetor.xml", std::ios::binary)
            << "<?xml version=\"1.0\" "
               "encoding=\"Windows-1251\"?>\n<KalmetorConfig><Settings><Common><FirstRun>"
               "false</FirstRun></Common></Settings><ScaleList count=\""
            << rows << "\">" << entries << "</ScaleList></KalmetorConfig>\n";
        settings.ProgramPath = (dir / "Kalmetor").string();
        seams = centre::QtSeams();
        // Without answers, the prompter and file chooser from QtSeams stay in place.
        if (answers) {
            seams.prompter = answers;
            seams.files = answers;
        }
        // The remote needs the prompter before the window exists and is attached after;
        // WaitForList makes every row present before any measure selects one.
        remote = std::make_unique<remote::TRemoteControl>(*seams.prompter);
        window = std::make_unique<centre::TMainControlSoftForm>(seams, *remote, settings,
                                                                QStringList{"Kalmetor", "/NODB"});
        remote->Attach(*window, settings);
        window->StartUp();
        window->WaitForList();
        window->show();
    }
    // Members are destroyed in reverse order, so window, which holds a reference to *remote, goes
    // before remote.
    centre::MProgrammSettings settings;
    centre::Seams seams;
    std::unique_ptr<remote::TRemoteControl> remote;
    std::unique_ptr<centre::TMainControlSoftForm> window;
};

// Milliseconds become seconds against at most 0.2 s: a 150 ms stall reports 0.150 s and meets it.
// Returns Report's verdict.
bool ReportStall(const std::string& name, const std::string& description, double ms) {
    Figure figure;
    figure.name = name;
    figure.description = description;
    figure.quantity = "longest window stall";
    figure.value = ms / 1000.0;
    figure.unit = "s";
    figure.bound = Figure::Bound::AtMost;
    figure.target = 0.2;
    figure.decimals = 3;
    return Report(figure);
}

// The time since clock started, against a target in seconds.
bool ReportTime(const std::string& name, const std::string& description, const std::string& quantity,
                const QElapsedTimer& clock, double target) {
    // No bound is set, so Figure's default bound applies.
    Figure figure;
    figure.name = name;
    figure.description = description;
    figure.quantity = quantity;
    figure.value = clock.nsecsElapsed() / 1e9;
    figure.unit = "s";
    figure.target = target;
    figure.decimals = 3;
    return Report(figure);
}

}  // namespace

int MeasureWindowFreeze() {
    // Cleared before any driver starts, so no timeout percentage from the environment changes the
    // reply times being measured.
    unsetenv("ZEMTA_TEST_TIMEOUT_PERCENT");
    int argc = 1;
    char name[] = "zemta-centre-bench";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    std::string pattern = (fs::temp_directory_path() / "zemta-centre-freeze-XXXXXX").string();
    // mkdtemp fills in the XXXXXX of pattern in place; a failure throws before anything else is
    // created.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a private folder");
    const fs::path dir = pattern;
    bool all = true;
    {
        Window w(dir, 2);
        // Row 0's address picks out that row's worker in the busy checks below.
        const QString silent = w.window->model->Cell(0, centre::kColIPAddress);
        for (const auto& [action, figureName, what] :
             {std::tuple{"ActionPopup_LockScaleKeyboard", "freeze-keyboard-lock", "Lock the scale keyboard"},
              std::tuple{"ActionPopup_UnLockScaleKeyboard", "freeze-keyboard-unlock",
                         "Unlock the scale keyboard"},
              std::tuple{"ActionPopup_TestLink", "freeze-row-test-link", "a row's Test connection"}}) {
            w.window->SelectRow(0);
            testutil::WindowStallMeter meter;
            bool answered = false;
            // Triggers the action, then waits up to 20,000 ms for the silent row's worker to go
            // idle. If it never does, answered stays false, the && skips ReportStall, and no line
            // is printed for that action.
            const double ms =
                meter.Measure([&] { w.window->Action(action)->trigger(); },
                              [&] { return !w.window->WorkerFor(silent).Busy(); }, 20000, &answered);
            all &= answered &&
                   ReportStall(figureName, std::string(what) + " on a scale that does not answer", ms);
        }
        // The silent daemon first, then the garbage one; each lives for one pass, and its
        // destructor frees the address for the next.
        for (bool garbage : {false, true}) {
            // One daemon at a time, on the network's last address.
            const std::string address = BenchNetworkPrefix() + "254";
            BadDaemon daemon(address, garbage);
            w.remote->Page().strServiceComputer->setText(QString::fromStdString(address));
            // The scale list tab is shown first, so switching to the server control tab inside the
            // measure is what starts the link test watched through LinkTestRunning.
            w.window->MainPage->setCurrentWidget(w.window->tabScaleList);
            testutil::WindowStallMeter meter;
            bool answered = false;
            const double ms =
                meter.Measure([&] { w.window->MainPage->setCurrentWidget(w.window->tabServerControl); },
                              [&] { return !w.remote->LinkTestRunning(); }, 20000, &answered);
            all &=
                answered && ReportStall(garbage ? "freeze-server-link-garbage" : "freeze-server-link-silent",
                                        std::string("Test server link against a daemon that ") +
                                            (garbage ? "sends garbage" : "says nothing"),
                                        ms);
        }
        w.window->close();
    }
    {
        // The long actions of a row on a scale that does not answer: each is
        // asked on the scale's worker and says so when the driver gives up.
        testutil::WriteFirmwarePackage(dir / "update.zip");
        // Written before the window starts, so Answers can hand back the package path when the
        // firmware update asks for a file.
        Answers answers(QString::fromStdString((dir / "update.zip").string()));
        Window w(dir, 1, &answers);
        const QString silent = w.window->model->Cell(0, centre::kColIPAddress);
        for (const auto& [action, figureName, what] :
             {std::tuple{"ActionPopup_UpdateFirmware", "freeze-firmware-update", "Firmware update"},
              std::tuple{"ActionPopup_FullResetScale", "freeze-full-reset", "Clean all scale data"}}) {
            w.window->SelectRow(0);
            testutil::WindowStallMeter meter;
            bool answered = false;
            const double ms =
                meter.Measure([&] { w.window->Action(action)->trigger(); },
                              [&] { return !w.window->WorkerFor(silent).Busy(); }, 60000, &answered);
            // The status text must hold the no-answer text in its HTML-escaped form; otherwise the
            // figure counts as missed even when the stall was short.
            const bool told =
                w.window->StatusText().contains(QString(centre::kScaleNoAnswerText).toHtmlEscaped());
            all &= answered && told &&
                   ReportStall(figureName, std::string(what) + " on a scale that does not answer", ms);
        }
        // The live weight window: its polls run on its own worker and thin out
        // while the scale is silent; it says so, and closing waits for no poll.
        {
            auto form = std::make_unique<centre::TShowWeightForm>(nullptr, silent, w.seams);
            form->show();
            testutil::WindowStallMeter meter;
            bool thinned = false;
            // Nothing is triggered: opening the form starts the polls. The wait holds until the
            // form reports silence and its display timer has slowed to at least 400 ms, up to 60
            // s.
            const double ms = meter.Measure(
                [] {}, [&] { return form->Silent() && form->TimerDisplayInfo->interval() >= 400; }, 60000,
                &thinned);
            all &= thinned && ReportStall("freeze-live-weight",
                                          "the live weight window on a scale that does not answer", ms);
            // Closing is timed only once a poll is in flight, so form.reset measures destruction
            // while that poll waits on the silent scale.
            testutil::SpinUntil([&] { return form->Polling(); }, 20000);
            QElapsedTimer clock;
            clock.start();
            form.reset();
            all &= ReportTime("freeze-live-weight-close",
                              "closing the live weight window while a poll waits on the silent scale",
                              "time to close", clock, 0.2);
        }
        w.window->close();
    }
    {
        // Exit while the load-state thread tests 50 rows, none answering, at
        // the driver's real reply time.
        Window w(dir, 50);
        // Turned on before the thread starts, so it polls every row.
        w.settings.AutoUpdateScaleGridInfo = true;
        w.remote->StartWorkStatThread(w.window->model->Rows());
        // A condition that never holds makes this a plain 1.5 s wait while polling gets under way.
        testutil::SpinUntil([] { return false; }, 1500);
        QElapsedTimer clock;
        clock.start();
        // Close, window, then remote are timed together against 0.5 s; the window is released
        // first because it refers to the remote.
        w.window->close();
        w.window.reset();
        w.remote.reset();
        all &= ReportTime("freeze-exit-polling",
                          "Exit while the load-state thread polls 50 rows that do not answer", "time to exit",
                          clock, 0.5);
    }
    // What was let go of ends on its own; the folder goes once it has.
    centre::ScaleWorker::WaitThreadsEnded(std::chrono::seconds(10));
    // A failed folder removal is ignored; the exit status is 0 only when every figure was both
    // measured and met.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return all ? 0 : 1;
}

}  // namespace bench
