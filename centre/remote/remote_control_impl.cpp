#include "centre/remote/remote_control_impl.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <iterator>
#include <optional>
#include <system_error>

#include "centre/remote/remote_settings.h"
#include "centre/remote/server_settings_form.h"
#include "centre/remote/server_transfer.h"
#include "centre/remote/service_control.h"
#include "centre/remote/systemd_bus.h"
#include "centre/shell/list_model.h"
#include "platform/io/whole_file.h"

namespace remote {

namespace {

constexpr auto kConnectTimeout = std::chrono::milliseconds(500);
constexpr auto kReadTimeout = std::chrono::milliseconds(2000);
const char* const kNoVersion = "No data on server version.";

QTimer* MakeTimer(QObject* parent, const char* name, int ms) {
    auto* timer = new QTimer(parent);
    timer->setObjectName(name);
    timer->setInterval(ms);
    return timer;
}

}  // namespace

TRemoteControl::TRemoteControl(centre::Prompter& prompter)
    : prompter_(prompter), linkWorker_(std::make_unique<centre::ScaleWorker>()) {
    for (TLineClient* client : {&TCPClient, &TCPClientServerLog, &TCPClientServerStat}) {
        client->ConnectTimeout = kConnectTimeout;
        client->ReadTimeout = kReadTimeout;
    }
    TCPClient.Port = kCommandPort;
    TCPClientServerLog.Port = kLogPort;
    TCPClientServerStat.Port = kStatPort;
    AskSaveFileName = [](QWidget* parent) {
        QFileDialog dialog(parent);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix("log");
        dialog.setNameFilters({QString::fromUtf8("Протоколы работы программ (*.log)"),
                               QString::fromUtf8("Текстовые файлы (*.txt)"),
                               QString::fromUtf8("Все файлы (*.*)")});
        return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()
                   ? dialog.selectedFiles().first()
                   : QString();
    };
}

TRemoteControl::~TRemoteControl() {
    // Never a join: a load-state thread in a driver call to a silent scale
    // ends on its own after the program has let go of it.
    if (thread_) thread_->RequestStop();
    for (auto& retired : retired_) retired->RequestStop();
}

bool TRemoteControl::ShowServerSettings(QWidget* owner, centre::MProgrammSettings& settings) {
    // This computer's systemd over the system bus; another's through systemctl.
    TComputerServiceManager services(std::make_unique<TSystemdBusServiceManager>(),
                                     std::make_unique<TSystemctlServiceManager>(RunProgram));
    // One dialog at a time: a second click while the first loads or is open
    // brings that one forward.
    if (settingsForm_) {
        settingsForm_->raise();
        settingsForm_->activateWindow();
        return false;
    }
    // The dialog shows at once and says that it is loading; the exchanges run
    // off the window's thread. An error of the first settings load closes it
    // and ends here.
    TServerSettingsForm form(owner, settings, services, prompter_, std::chrono::milliseconds(5000), false);
    settingsForm_ = &form;
    struct Clear {
        QDialog*& form;
        ~Clear() { form = nullptr; }
    } clear{settingsForm_};
    form.setWindowModality(Qt::ApplicationModal);
    form.show();
    form.LoadFirst();
    return RunSettingsDialog(form) == QDialog::Accepted;
}

void TRemoteControl::Guard(const std::function<void()>& action) {
    centre::Guarded(prompter_, BoxParent(), action);
}

QWidget* TRemoteControl::BoxParent() const {
    return view_ ? view_->BoxParent() : nullptr;
}

// ---- Building the page ------------------------------------------------------------

void TRemoteControl::Attach(centre::RemoteControlView& view, centre::MProgrammSettings& settings) {
    view_ = &view;
    settings_ = &settings;
    page_ =
        std::make_unique<TServerPage>(view, [this] { Guard([this] { ActionServer_TestLinkExecute(); }); });
    MakeTimers();
    ConnectPage();
}

void TRemoteControl::MakeTimers() {
    QWidget* parent = BoxParent();
    TimerServerLog = MakeTimer(parent, "TimerServerLog", 1000);
    TimerServerLogDisconnect = MakeTimer(parent, "TimerServerLogDisconnect", 1000);
    TimerRefreshServerStat = MakeTimer(parent, "TimerRefreshServerStat", 1000);
    TimerServerWorkStat = MakeTimer(parent, "TimerServerWorkStat", 5000);
    TimerAddressPause = MakeTimer(parent, "TimerAddressPause", kAddressPauseMs);
    TimerAddressPause->setSingleShot(true);
}

void TRemoteControl::ConnectPage() {
    const centre::ServerPageWidgets& w = Widgets();
    QWidget* context = BoxParent();
    auto on = [this, context](auto* sender, auto signal, std::function<void()> action) {
        QObject::connect(sender, signal, context, [this, action] { Guard(action); });
    };
    on(view_->Action("ActionServer_TestLink"), &QAction::triggered,
       [this] { ActionServer_TestLinkExecute(); });
    on(view_->Action("ActionServer_SendToServer"), &QAction::triggered,
       [this] { ActionServer_SendToServerExecute(); });
    on(view_->Action("ActionServer_DeleteSendQueries"), &QAction::triggered,
       [this] { ActionServer_SendCmdExecute(1); });
    on(view_->Action("ActionServer_RestartTCPServers"), &QAction::triggered,
       [this] { ActionServer_SendCmdExecute(2); });
    on(view_->Action("ActionServer_RestartQueryThreads"), &QAction::triggered,
       [this] { ActionServer_SendCmdExecute(3); });
    on(view_->Action("ActionServer_ViewServerControl"), &QAction::triggered, [this] {
        Widgets().MainPage->setCurrentWidget(Widgets().tabServerControl);
        Widgets().serverPages->setCurrentIndex(0);
    });
    QObject::connect(w.MainPage, &QTabWidget::currentChanged, context, [this](int index) {
        Guard([this, index] { MainPageCanChange(Widgets().MainPage->widget(index)); });
    });
    QObject::connect(w.strServiceComputer, &QLineEdit::textChanged, context, [this](const QString& text) {
        Guard([this, text] { strServiceComputerChange(text); });
    });
    // The feeds follow the address once typing pauses, or at once on Enter.
    on(TimerAddressPause, &QTimer::timeout, [this] { ServerAddressSettled(); });
    on(w.strServiceComputer, &QLineEdit::returnPressed, [this] { ServerAddressSettled(); });
    on(w.chkSendScaleList, &QCheckBox::clicked, [this] { chkSendScaleListClick(); });
    on(w.chkEnOnLineServerLog, &QCheckBox::toggled, [this] { chkEnOnLineServerLogClick(); });
    on(w.chkEnOnLineServerStat, &QCheckBox::toggled, [this] { chkEnOnLineServerStatClick(); });
    on(TimerServerLog, &QTimer::timeout, [this] { TimerServerLogTimer(); });
    on(TimerServerLogDisconnect, &QTimer::timeout, [this] { TimerServerLogDisconnectTimer(); });
    on(TimerRefreshServerStat, &QTimer::timeout, [this] { TimerRefreshServerStatTimer(); });
    on(TimerServerWorkStat, &QTimer::timeout, [this] { TimerServerWorkStatTimer(); });
    on(page_->ActionServerLog_SaveLog, &QAction::triggered, [this] { ActionServerLog_SaveLogExecute(); });
    QObject::connect(page_->ActionServerLog_ClearLog, &QAction::triggered, context,
                     [this] { ActionServerLog_ClearLogExecute(); });
}

// ---- The server page ----------------------------------------------------------------

bool TRemoteControl::AddressInvalid() const {
    return page_->AddressInvalid();
}

void TRemoteControl::SetStatus(const QString& text) {
    view_->SetStatusText(text.toHtmlEscaped());
}

void TRemoteControl::ShowNoLink(const QString& error) {
    page_->ShowNoLink(error);
    SetStatus(kNoVersion);
}

void TRemoteControl::strServiceComputerChange(const QString& text) {
    // The same host names and addresses as the daemon's settings dialog; an
    // empty field is valid.
    const std::string computer = text.toStdString();
    const std::string problem = ComputerProblem(computer);
    page_->MarkAddress(QString::fromStdString(problem));
    if (!problem.empty()) {
        SetStatus(QString::fromStdString(problem));
        addressProblemShown_ = true;
    } else if (addressProblemShown_) {
        // The address is whole again: the complaint about its half goes.
        addressProblemShown_ = false;
        SetStatus({});
    }
    if (computer != settings_->ServerComputer) {
        settings_->ServerComputer = computer;
        // Whatever was known of the link was the old address's.
        ForgetLink();
        // The figures shown were the old server's: they go at once, and the
        // statistics connect anew to the new one.
        ForceDisconnect(TCPClientServerStat);
        ClearServerStatGrid();
        // Every key would otherwise send the text so far to the resolver and
        // to connect; the feeds move once the person stops typing.
        TimerAddressPause->start();
    }
}

void TRemoteControl::ServerAddressSettled() {
    TimerAddressPause->stop();
    if (!view_ || !view_->StartedUp() || AddressInvalid()) return;
    view_->SettingsChanged();
    SwitchServerLog(true);
    statByAddress_ = true;
    SwitchServerStat();
}

void TRemoteControl::chkSendScaleListClick() {
    page_->StoreSendChoices(*settings_);
}

void TRemoteControl::MainPageCanChange(QWidget* to) {
    if (to == Widgets().tabServerControl) {
        view_->Action("ActionServer_TestLink")->trigger();
        return;
    }
    ForgetLink();
    SetStatus({});
}

void TRemoteControl::ForgetLink() {
    ++linkTest_;
    ServerLinkOk = false;
    page_->ShowLinkUnknown();
}

void TRemoteControl::RunExchange(TServerPage::Panel panel, const std::function<void()>& prepare,
                                 const std::function<void()>& connectFailed,
                                 const std::function<void()>& body) {
    if (AddressInvalid() || ServerBusy) return;
    ServerBusy = true;
    if (prepare) prepare();
    page_->ShowPanel(panel);
    struct Done {
        TRemoteControl& r;
        TServerPage::Panel panel;
        ~Done() {
            ForceDisconnect(r.TCPClient);
            r.ServerBusy = false;
            r.page_->HidePanel(panel);
        }
    } done{*this, panel};
    TCPClient.Host = HostOfComputer(settings_->ServerComputer);
    try {
        TCPClient.Connect();
    } catch (const std::exception&) {
        connectFailed();
        return;
    }
    body();
}

void TRemoteControl::ActionServer_TestLinkExecute() {
    // On a worker: a daemon that does not answer costs the read time-out,
    // which the window never waits for. The page shows the wait panel and
    // keeps every other exchange out meanwhile, as before.
    if (AddressInvalid() || ServerBusy) return;
    ServerBusy = true;
    page_->ShowPanel(TServerPage::Panel::Wait);
    const uint64_t test = ++linkTest_;
    TLinkTestTarget target{HostOfComputer(settings_->ServerComputer), TCPClient.Port,
                           TCPClient.ConnectTimeout, TCPClient.ReadTimeout};
    linkWorker_->Post(
        BoxParent(),
        [this, test, target](const com::OleObject&) -> centre::ScaleWorker::Reply {
            const TLinkTestResult result = TestServerLink(target);
            return [this, test, result] { FinishLinkTest(test, result); };
        },
        [this, test](const QString& raised) {
            FinishLinkTest(test, {.Connected = true, .Error = raised.toStdString()});
        });
}

TRemoteControl::TLinkTestResult TRemoteControl::TestServerLink(const TLinkTestTarget& target) {
    TLinkTestResult result;
    TLineClient client;
    client.Host = target.Host;
    client.Port = target.Port;
    client.ConnectTimeout = target.ConnectTimeout;
    client.ReadTimeout = target.ReadTimeout;
    try {
        client.Connect();
    } catch (const std::exception&) {
        return result;
    }
    result.Connected = true;
    try {
        client.GetResponse(200);
        result.Version = AskVersion(client);
        client.WriteLine("quit");
        client.GetResponse(200);
        result.Ok = true;
    } catch (const std::exception& e) {
        result.Error = e.what();
    }
    ForceDisconnect(client);
    return result;
}

void TRemoteControl::FinishLinkTest(uint64_t test, const TLinkTestResult& result) {
    ServerBusy = false;
    page_->HidePanel(TServerPage::Panel::Wait);
    // The page was left or the address changed meanwhile: the answer is the
    // old server's and is not shown as the new one's.
    if (test != linkTest_) return;
    if (result.Ok) {
        const QString version = QString::fromStdString(result.Version);
        page_->ShowVersion("Scale load server version " + version);
        SetStatus("Scale load server version " + version);
        ServerLinkOk = true;
    } else if (!result.Connected) {
        ServerLinkOk = false;
        ShowNoLink("Error connect to server.");
    } else {
        ServerLinkOk = false;
        ShowNoLink(QString("Error connect to server. (%1)").arg(QString::fromStdString(result.Error)));
    }
}

bool TRemoteControl::LinkTestRunning() const {
    return linkWorker_->Busy();
}

void TRemoteControl::ActionServer_SendToServerExecute() {
    // Never a part of the list while it is still being read.
    if (view_ && view_->ListFilling()) return;
    auto prepare = [this] {
        page_->StartProgress(6);
        QApplication::processEvents();
    };
    auto noLink = [this] {
        ServerLinkOk = false;
        ShowNoLink("Error connect to server.");
    };
    RunExchange(TServerPage::Panel::Progress, prepare, noLink, [this] {
        const TTransferKinds kinds = page_->SendChoices();
        const std::vector<centre::ScaleRow> rows = view_->ScaleModel().Rows();
        // A failure names the server and the step it stopped at: the person
        // must know what reached the daemon and what did not.
        static const char* const kSteps[] = {"sending the scale list",    "sending the settings files",
                                             "sending the hot key files", "sending the logo files",
                                             "sending the label files",   "sending the font files",
                                             "closing the exchange"};
        const char* step = "reading the server's scale list";
        TTransferResult result;
        try {
            // The list replaces the daemon's: scales it holds that this list
            // does not would be dropped there (and their files refused), so
            // that is asked first.
            const std::vector<std::string> removed = ScalesRemovedBy(GetServerScaleList(TCPClient), rows);
            if (!removed.empty() && !AskRemoveScales(removed)) {
                SetStatus("Transfer cancelled: the server's scale list was kept.");
                return;
            }
            step = kSteps[0];
            // The window processes its events between the steps; the busy flag
            // keeps a second exchange out meanwhile.
            result = TransferToServer(
                TCPClient, rows, kinds,
                [this, &step](int done) {
                    step = kSteps[std::min<size_t>(static_cast<size_t>(std::max(done, 0)),
                                                   std::size(kSteps) - 1)];
                    page_->SetProgress(done);
                    QApplication::processEvents();
                },
                [this](const std::string& text) { SetStatus(QString::fromStdString(text)); });
        } catch (const std::exception& e) {
            const std::string what = "Transfer to the scale load server " + settings_->ServerComputer +
                                     " failed while " + step + ".\n\n(" + e.what() + ")";
            SetStatus(QString::fromStdString("Transfer to the scale load server failed while " +
                                             std::string(step) + "."));
            throw std::runtime_error(what);
        }
        if (!result.Skipped.empty()) {
            const QString summary = QString("Data communication to server incomplete: %1 file(s) not sent.")
                                        .arg(result.Skipped.size());
            SetStatus(summary);
            prompter_.Show(BoxParent(), "Transfer data to server",
                           summary + "\n\n" + QString::fromStdString(SkippedReport(result)),
                           centre::BoxIcon::Warning);
        }
    });
}

bool TRemoteControl::AskRemoveScales(const std::vector<std::string>& removed) {
    constexpr size_t kShown = 20;
    QString list;
    for (size_t i = 0; i < removed.size() && i < kShown; ++i)
        list += QString::fromStdString(removed[i]) + "\n";
    if (removed.size() > kShown) list += QString("... and %1 more\n").arg(removed.size() - kShown);
    return prompter_.AskYesNoDefaultNo(
        BoxParent(), "Transfer scale list",
        "The scale load server lists scales that are not in this list:\n\n" + list +
            "\nSending this list removes them from the server, and files for them will be refused there."
            "\n\nSend the list anyway?",
        centre::BoxIcon::Warning);
}

void TRemoteControl::ActionServer_SendCmdExecute(int tag) {
    static const char* const kCommands[] = {"DeleteSendQueries", "RestartTCPServers", "RestartQueryThreads"};
    if (tag < 1 || tag > 3) return;
    if (!prompter_.AskYesNo(BoxParent(), "Final warning", "Are you sure?\n\n", centre::BoxIcon::Error))
        return;
    SendServerCommand(kCommands[tag - 1], false);
}

void TRemoteControl::SendServerCommand(const std::string& command, bool showWait) {
    RunExchange(
        showWait ? TServerPage::Panel::Wait : TServerPage::Panel::None, [this] { ServerLinkOk = false; },
        [this] { SetStatus("Error connect to server."); },
        [this, command] {
            if (remote::SendServerCommand(TCPClient, command)) {
                SetStatus("Command executed successfully!");
                ServerLinkOk = true;
            } else {
                SetStatus("Error command executing on server!");
            }
        });
}

// ---- The live log ---------------------------------------------------------------------

void TRemoteControl::SetLogChecked(bool on) {
    Widgets().chkEnOnLineServerLog->setChecked(on);  // its handler switches the feed
}

void TRemoteControl::SetStatChecked(bool on) {
    Widgets().chkEnOnLineServerStat->setChecked(on);
}

void TRemoteControl::chkEnOnLineServerLogClick() {
    const bool on = Widgets().chkEnOnLineServerLog->isChecked();
    if (on == settings_->EnOnLineServerLog) return;
    settings_->EnOnLineServerLog = on;
    SwitchServerLog();
}

void TRemoteControl::SwitchServerLog(bool byAddress) {
    if (!view_ || !view_->StartedUp()) return;
    TimerServerLogDisconnect->stop();
    try {
        const std::string host = HostOfComputer(settings_->ServerComputer);
        if (settings_->EnOnLineServerLog) {
            // A last line the old connection left without its end is shown
            // before anything of the new one.
            if (TCPClientServerLog.Host != host) {
                ForceDisconnect(TCPClientServerLog);
                TCPClientServerLog.Host = host;
                FlushLogLine();
            }
            if (!TCPClientServerLog.Connected()) {
                FlushLogLine();
                TCPClientServerLog.Connect();
            }
            AppendServerLog("OnLine protocol is on.");
            AppendServerLog("Server connection established.");
            TimerServerLog->start();
        } else {
            TimerServerLog->stop();
            FlushLogLine();
            if (TCPClientServerLog.Connected()) {
                ForceDisconnect(TCPClientServerLog);
                AppendServerLog("OnLine protocol is off.");
                AppendServerLog("Connection to the server is broken.");
            }
        }
    } catch (const std::exception& e) {
        AppendServerLog(std::string("Error: ") + e.what());
        TimerServerLog->stop();
        // A server that cannot be reached at a new address leaves the
        // person's switch as it was: the next address tries again.
        if (!byAddress) SetLogChecked(false);
    }
}

void TRemoteControl::TimerServerLogTimer() {
    try {
        if (!TCPClientServerLog.Connected()) {
            SwitchServerLog();
            return;
        }
        const std::string text = TCPClientServerLog.TakeAvailable();
        // What arrived is shown before anything else can fail. A line whose
        // end is still on its way waits for the next tick.
        for (const std::string& line : logSplitter_.Feed(text))
            AppendLogLine(QString::fromUtf8(LogLineShown(line)), LogLineMarked(line));
        if (TCPClientServerLog.Connected()) TCPClientServerLog.WriteLine("@");
        if (!TCPClientServerLog.Connected()) SwitchServerLog();  // the daemon went away: reconnect
    } catch (const std::exception& e) {
        FlushLogLine();
        AppendServerLog(std::string("Error: ") + e.what());
        TimerServerLog->stop();
        SetLogChecked(false);
    }
}

void TRemoteControl::TimerServerLogDisconnectTimer() {
    // Our client always closes at once; kept for a close that did not complete.
    if (TCPClientServerLog.Connected()) {
        AppendServerLogError("Unable to break server connection.");
        ForceDisconnect(TCPClientServerLog);
    } else {
        AppendServerLog("Connection to the server is broken.");
        TimerServerLogDisconnect->stop();
    }
}

void TRemoteControl::AppendLogLine(const QString& line, bool marked) {
    page_->AppendLogLine(line, marked);
}

void TRemoteControl::FlushLogLine() {
    std::string line;
    if (logSplitter_.Flush(line)) AppendLogLine(QString::fromUtf8(LogLineShown(line)), LogLineMarked(line));
}

void TRemoteControl::AppendServerLog(const std::string& text) {
    // Split at CR LF, LF or CR; a line end at the very end gives no empty
    // line after it.
    size_t start = 0;
    for (size_t k = 0; k < text.size(); ++k) {
        if (text[k] != '\r' && text[k] != '\n') continue;
        const std::string line = text.substr(start, k - start);
        AppendLogLine(QString::fromUtf8(LogLineShown(line)), LogLineMarked(line));
        if (text[k] == '\r' && k + 1 < text.size() && text[k + 1] == '\n') ++k;
        start = k + 1;
    }
    if (start < text.size()) {
        const std::string line = text.substr(start);
        AppendLogLine(QString::fromUtf8(LogLineShown(line)), LogLineMarked(line));
    }
}

void TRemoteControl::AppendServerLogError(const QString& text) {
    AppendLogLine(text, true);
}

QStringList TRemoteControl::LogLines() const {
    return page_->LogLines();
}

std::vector<bool> TRemoteControl::LogMarks() const {
    return page_->LogMarks();
}

void TRemoteControl::ActionServerLog_SaveLogExecute() {
    const QString file = AskSaveFileName(BoxParent());
    if (file.isEmpty()) return;
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(file.toStdString()).parent_path(), ignored);
    // A new file follows the umask; one the user gave other bits keeps them.
    std::optional<io::WholeFileWriter> out;
    try {
        out.emplace(file.toStdString(), io::WholeFileMode{});
    } catch (const std::system_error&) {
        throw std::runtime_error("Cannot create file " + file.toStdString() + ".");
    }
    try {
        for (const QString& line : LogLines()) out->Write((line + "\r\n").toUtf8().toStdString());
        out->Commit();
    } catch (const std::system_error&) {
        throw std::runtime_error("Cannot write file " + file.toStdString() + ".");
    }
}

void TRemoteControl::ActionServerLog_ClearLogExecute() {
    page_->ClearLog();
}

// ---- The statistics -------------------------------------------------------------------

void TRemoteControl::InitServerStatGrid() {
    if (page_) page_->InitStatGrid();
}

void TRemoteControl::ClearServerStatGrid() {
    page_->ClearStatGrid();
}

void TRemoteControl::chkEnOnLineServerStatClick() {
    const bool on = Widgets().chkEnOnLineServerStat->isChecked();
    if (on == settings_->EnOnLineServerStat) return;
    settings_->EnOnLineServerStat = on;
    statByAddress_ = false;
    SwitchServerStat();
}

void TRemoteControl::SwitchServerStat() {
    if (!view_ || !view_->StartedUp()) return;
    if (settings_->EnOnLineServerStat) {
        const std::string host = HostOfComputer(settings_->ServerComputer);
        if (TCPClientServerStat.Host != host) {
            ForceDisconnect(TCPClientServerStat);
            TCPClientServerStat.Host = host;
        }
        TimerRefreshServerStat->start();
    } else {
        ForceDisconnect(TCPClientServerStat);
        TimerRefreshServerStat->stop();
        ClearServerStatGrid();
    }
}

void TRemoteControl::TimerRefreshServerStatTimer() {
    // An address still being typed is not worth a connection (nor an error).
    if (TimerAddressPause->isActive() || AddressInvalid()) return;
    TimerRefreshServerStat->stop();
    if (!TCPClientServerStat.Connected()) {
        TCPClientServerStat.Host = HostOfComputer(settings_->ServerComputer);
        try {
            TCPClientServerStat.Connect();
        } catch (const std::exception& e) {
            AppendServerLog(std::string("Error: ") + e.what());
            // A server that cannot be reached at a new address leaves the
            // person's switch as it was, as the log's does: the next address
            // tries again.
            if (!statByAddress_) SetStatChecked(false);
            return;
        }
    }
    if (TCPClientServerStat.Connected()) {
        for (int row = 0; row < 7; ++row) QueryServerStatValue(StatRows()[row].Request, row);
    } else {
        ClearServerStatGrid();
    }
    if (settings_->EnOnLineServerStat) TimerRefreshServerStat->start();
}

void TRemoteControl::QueryServerStatValue(const std::string& request, int row) {
    if (!TCPClientServerStat.Connected()) return;
    try {
        std::string value = remote::QueryServerStatValue(TCPClientServerStat, request);
        page_->SetStatValue(row, QString::fromStdString(value));
    } catch (const std::exception& e) {
        page_->SetStatValue(row, "-");
        AppendServerLog(std::string("Error: ") + e.what());
        ForceDisconnect(TCPClientServerStat);
    }
}

// ---- The load-state thread --------------------------------------------------------------

void TRemoteControl::StartWorkStatThread(const std::vector<centre::ScaleRow>& rows) {
    StopWorkStatThread();
    // Never without device rows: an empty list must not keep the centre from starting.
    if (!settings_ || !settings_->AutoUpdateScaleGridInfo || rows.empty()) return;
    thread_ = std::make_unique<TServerWorkStatThread>(
        WorkStatDeviceLines(rows), HostOfComputer(settings_->ServerComputer), WorkStatOptions);
    thread_->QueryServer = settings_->AutoUpdateServerState;
    thread_->Start();
    TimerServerWorkStat->start();
}

void TRemoteControl::StopWorkStatThread() {
    if (TimerServerWorkStat) TimerServerWorkStat->stop();
    // The thread may be inside a driver call to a silent scale for as long
    // as the driver's time-out: the window does not wait for that. The
    // thread is told to end and ends on its own; a finished one is joined
    // here, the rest when the program ends.
    if (thread_) {
        thread_->RequestStop();
        retired_.push_back(std::move(thread_));
    }
    std::erase_if(retired_, [](const std::unique_ptr<TServerWorkStatThread>& retired) {
        if (!retired->Finished()) return false;
        retired->Stop();
        return true;
    });
}

bool TRemoteControl::Polling() const {
    return TimerServerWorkStat && TimerServerWorkStat->isActive();
}

void TRemoteControl::SuspendServerPolling() {
    if (!view_) return;
    savedStat_ = TimerRefreshServerStat->isActive();
    savedLogDisconnect_ = TimerServerLogDisconnect->isActive();
    savedLog_ = TimerServerLog->isActive();
    StopWorkStatThread();
    for (QTimer* t : {TimerRefreshServerStat, TimerServerLogDisconnect, TimerServerLog, TimerServerWorkStat})
        t->stop();
}

void TRemoteControl::ResumeServerPolling() {
    if (!view_) return;
    StartWorkStatThread(view_->ScaleModel().Rows());
    if (savedStat_) TimerRefreshServerStat->start();
    if (savedLogDisconnect_) TimerServerLogDisconnect->start();
    if (savedLog_) TimerServerLog->start();
    if (settings_->AutoUpdateScaleGridInfo && thread_)
        TimerServerWorkStat->start();
    else
        TimerServerWorkStat->stop();
}

void TRemoteControl::TimerServerWorkStatTimer() {
    if (!settings_->AutoUpdateScaleGridInfo || !thread_) return;
    TimerServerWorkStat->stop();
    struct Restart {
        QTimer* t;
        ~Restart() { t->start(); }
    } restart{TimerServerWorkStat};
    centre::ListScaleModel& model = view_->ScaleModel();
    for (int row = 0; row < model.rowCount(); ++row) {
        const std::string address = model.Row(row).Cell(centre::kColIPAddress);
        QString load = "---";
        if (settings_->AutoUpdateServerState)
            load = QString::fromStdString(
                LoadStateText(thread_->GetScaleState(address), thread_->GetScaleStateTime(address)));
        const bool link = thread_->GetScaleLinkOk(address);
        const QString cells[3] = {
            load, link ? "OK" : "Error",
            link ? QString::fromStdString(thread_->GetScaleSerialNumber(address)) : QString()};
        for (int k = 0; k < 3; ++k)
            if (model.Cell(row, centre::kColLoad + k) != cells[k])
                model.SetCell(row, centre::kColLoad + k, cells[k]);
    }
}

}  // namespace remote
