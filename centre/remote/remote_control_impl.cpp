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
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "centre/remote/remote_settings.h"
#include "centre/remote/server_settings_form.h"
#include "centre/remote/server_transfer.h"
#include "centre/remote/service_control.h"
#include "centre/remote/systemd_bus.h"
#include "centre/shell/list_model.h"
#include "platform/io/whole_file.h"

namespace remote {

namespace {

const char* const kNoVersion = "No data on server version.";

QTimer* MakeTimer(QObject* parent, const char* name, int ms) {
    auto* timer = new QTimer(parent);
    timer->setObjectName(name);
    timer->setInterval(ms);
    return timer;
}

}  // namespace

// A feed's connection. Only its worker uses the client; the window thread
// holds the link to know which connection an answer came from, and lets go of
// it (Stop) to end a round under way.
struct TRemoteControl::TFeedLink {
    TLineClient Client;
    std::atomic<bool> Stop{false};
};

struct TRemoteControl::TTransferProgress {
    std::atomic<int> Done{-1};  // -1: reading the server's list; then the parts sent
    std::mutex Lock;
    std::string Status;  // the last status text, until shown
};

TRemoteControl::TRemoteControl(centre::Prompter& prompter)
    : prompter_(prompter),
      commandWorker_(std::make_unique<centre::ScaleWorker>()),
      logWorker_(std::make_unique<centre::ScaleWorker>()),
      statWorker_(std::make_unique<centre::ScaleWorker>()) {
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
    // Never a join: a load-state thread in a driver call to a silent scale,
    // or an exchange waiting on a silent daemon, ends on its own after the
    // program has let go of it.
    if (thread_) thread_->RequestStop();
    for (auto& retired : retired_) retired->RequestStop();
    *closing_ = true;
    DropLink(logLink_);
    DropLink(statLink_);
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
    if (RunSettingsDialog(form) != QDialog::Accepted) return false;
    // The dialog may have changed the computer: the page follows (and finds
    // the settings already hold it).
    if (page_) page_->strServiceComputer->setText(QString::fromStdString(settings.ServerComputer));
    return true;
}

void TRemoteControl::ShowServerPageSettings() {
    if (page_) page_->ShowSettings(*settings_);
}

void TRemoteControl::TakeServerPageSettings() {
    if (!page_) return;
    settings_->ServerComputer = page_->strServiceComputer->text().toStdString();
    page_->StoreSendChoices(*settings_);
}

void TRemoteControl::SetServiceMode(bool on) {
    if (page_) page_->ShowServiceMode(on);
}

void TRemoteControl::ServerPageIdle(bool listBusy) {
    if (!page_ || !view_) return;
    page_->UpdateEnabled();
    const bool addressValid = !AddressInvalid();
    view_->Action("ActionServer_TestLink")->setEnabled(addressValid);
    view_->Action("ActionServer_SendToServer")->setEnabled(addressValid && !listBusy);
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
    TServerPage& w = *page_;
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
        page_->MainPage->setCurrentWidget(page_->tabServerControl);
        page_->serverPages->setCurrentIndex(0);
    });
    QObject::connect(w.MainPage, &QTabWidget::currentChanged, context, [this](int index) {
        Guard([this, index] { MainPageCanChange(page_->MainPage->widget(index)); });
    });
    QObject::connect(w.strServiceComputer, &QLineEdit::textChanged, context, [this](const QString& text) {
        Guard([this, text] { strServiceComputerChange(text); });
    });
    // The feeds follow the address once typing pauses, or at once on Enter.
    on(TimerAddressPause, &QTimer::timeout, [this] { ServerAddressSettled(); });
    on(w.strServiceComputer, &QLineEdit::returnPressed, [this] { ServerAddressSettled(); });
    // A transfer switch is a setting: saved when it is clicked.
    for (QCheckBox* box : {w.chkSendScaleList, w.chkSendScaleSettings, w.chkSendScaleHotKeys,
                           w.chkSendScaleLogo, w.chkSendScaleLabels, w.chkSendScaleFonts})
        on(box, &QCheckBox::clicked, [this, box] {
            if (box == page_->chkSendScaleList) chkSendScaleListClick();
            view_->SettingsChanged();
        });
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
        DropLink(statLink_);
        statConnected_ = false;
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
    // The page in view shows the link of the address now typed.
    if (PageShown()) ActionServer_TestLinkExecute();
}

bool TRemoteControl::PageShown() const {
    return page_->MainPage->currentWidget() == page_->tabServerControl;
}

void TRemoteControl::chkSendScaleListClick() {
    page_->StoreSendChoices(*settings_);
}

void TRemoteControl::MainPageCanChange(QWidget* to) {
    if (to == page_->tabServerControl) {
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

bool TRemoteControl::ExchangeRunning() const {
    return commandWorker_->Busy() || logWorker_->Busy() || statWorker_->Busy();
}

std::unique_ptr<TLineClient> TRemoteControl::CommandClient() const {
    auto client = std::make_unique<TLineClient>();
    client->Host = HostOfComputer(settings_->ServerComputer);
    client->Port = CommandPort.Port;
    client->ConnectTimeout = CommandPort.ConnectTimeout;
    client->ReadTimeout = CommandPort.ReadTimeout;
    client->StopRequested = [closing = closing_] { return closing->load(); };
    return client;
}

bool TRemoteControl::BeginExchange(TServerPage::Panel panel) {
    // One exchange with the command port at a time: a second click while
    // one is on its way starts nothing.
    if (AddressInvalid() || ServerBusy) return false;
    ServerBusy = true;
    page_->ShowPanel(panel);
    return true;
}

void TRemoteControl::EndExchange(TServerPage::Panel panel) {
    ServerBusy = false;
    page_->HidePanel(panel);
    // A test asked for while this exchange ran (another address typed, a
    // click): the newest address is tested now, while the page shows it.
    if (std::exchange(linkTestOwed_, false) && PageShown() && !AddressInvalid())
        if (QWidget* parent = BoxParent())
            QTimer::singleShot(0, parent, [this] { Guard([this] { ActionServer_TestLinkExecute(); }); });
}

void TRemoteControl::ActionServer_TestLinkExecute() {
    // On a worker: a daemon that does not answer costs the read time-out,
    // which the window never waits for. The page shows the wait panel and
    // keeps every other exchange out meanwhile.
    if (AddressInvalid()) return;
    if (ServerBusy) {
        // Owed unless the test under way is of this same address.
        if (linkTestRunning_ != linkTest_) linkTestOwed_ = true;
        return;
    }
    if (!BeginExchange(TServerPage::Panel::Wait)) return;
    const uint64_t test = ++linkTest_;
    linkTestRunning_ = test;
    std::shared_ptr<TLineClient> client = CommandClient();
    commandWorker_->Post(
        BoxParent(),
        [this, test, client](const com::OleObject&) -> centre::ScaleWorker::Reply {
            const TLinkTestResult result = TestServerLink(*client);
            return [this, test, result] { FinishLinkTest(test, result); };
        },
        [this, test](const QString& raised) {
            FinishLinkTest(test, {.Connected = true, .Error = raised.toStdString()});
        });
}

TRemoteControl::TLinkTestResult TRemoteControl::TestServerLink(TLineClient& client) {
    TLinkTestResult result;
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
    linkTestRunning_ = 0;
    // The address changed while the test ran (and the page still shows it):
    // its own test is owed, whether or not one was asked for meanwhile.
    if (test != linkTest_ && PageShown()) linkTestOwed_ = true;
    EndExchange(TServerPage::Panel::Wait);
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
    return commandWorker_->Busy();
}

namespace {

// What the transfer was doing when it stopped, by the parts it had sent.
const char* TransferStep(int done) {
    static const char* const kSteps[] = {"sending the scale list",    "sending the settings files",
                                         "sending the hot key files", "sending the logo files",
                                         "sending the label files",   "sending the font files",
                                         "closing the exchange"};
    if (done < 0) return "reading the server's scale list";
    return kSteps[std::min<size_t>(static_cast<size_t>(done), std::size(kSteps) - 1)];
}

}  // namespace

void TRemoteControl::ActionServer_SendToServerExecute() {
    // Never a part of the list while it is still being read.
    if (view_ && view_->ListFilling()) return;
    if (!BeginExchange(TServerPage::Panel::Progress)) return;
    page_->StartProgress(6);
    const TTransferKinds kinds = page_->SendChoices();
    const std::vector<centre::ScaleRow> rows = view_->ScaleModel().Rows();
    transfer_ = std::make_shared<TTransferProgress>();
    // First the server's own list: the one sent replaces it, and scales it
    // holds that this list does not would be dropped there (and their files
    // refused), so that is asked first.
    std::shared_ptr<TLineClient> client = CommandClient();
    commandWorker_->Post(
        BoxParent(),
        [this, client, rows, kinds](const com::OleObject&) -> centre::ScaleWorker::Reply {
            std::vector<std::string> serverList;
            try {
                serverList = GetServerScaleList(*client);
            } catch (const ConnectError&) {
                return [this] {
                    EndExchange(TServerPage::Panel::Progress);
                    ServerLinkOk = false;
                    ShowNoLink("Error connect to server.");
                };
            }
            return [this, serverList, rows, kinds] {
                const std::vector<std::string> removed = ScalesRemovedBy(serverList, rows);
                if (!removed.empty() && !AskRemoveScales(removed)) {
                    EndExchange(TServerPage::Panel::Progress);
                    SetStatus("Transfer cancelled: the server's scale list was kept.");
                    return;
                }
                SendTransfer(rows, kinds);
            };
        },
        [this](const QString& raised) { TransferFailed(raised.toStdString()); });
}

void TRemoteControl::SendTransfer(const std::vector<centre::ScaleRow>& rows, const TTransferKinds& kinds) {
    transfer_->Done = 0;
    std::shared_ptr<TLineClient> client = CommandClient();
    std::shared_ptr<TTransferProgress> progress = transfer_;
    if (!progressTimer_) {
        progressTimer_ = new QTimer(BoxParent());
        progressTimer_->setInterval(50);
        QObject::connect(progressTimer_, &QTimer::timeout, BoxParent(), [this] { ShowTransferProgress(); });
    }
    progressTimer_->start();
    commandWorker_->Post(
        BoxParent(),
        [this, client, progress, rows, kinds](const com::OleObject&) -> centre::ScaleWorker::Reply {
            TTransferResult result = TransferToServer(
                *client, rows, kinds, [progress](int done) { progress->Done = done; },
                [progress](const std::string& text) {
                    std::lock_guard guard(progress->Lock);
                    progress->Status = text;
                });
            return [this, result] {
                ShowTransferProgress();
                progressTimer_->stop();
                EndExchange(TServerPage::Panel::Progress);
                if (result.Skipped.empty()) return;
                const QString summary =
                    QString("Data communication to server incomplete: %1 file(s) not sent.")
                        .arg(result.Skipped.size());
                SetStatus(summary);
                prompter_.Show(BoxParent(), "Transfer data to server",
                               summary + "\n\n" + QString::fromStdString(SkippedReport(result)),
                               centre::BoxIcon::Warning);
            };
        },
        [this](const QString& raised) { TransferFailed(raised.toStdString()); });
}

void TRemoteControl::ShowTransferProgress() {
    if (!transfer_) return;
    page_->SetProgress(std::max(transfer_->Done.load(), 0));
    std::string status;
    {
        std::lock_guard guard(transfer_->Lock);
        status.swap(transfer_->Status);
    }
    if (!status.empty()) SetStatus(QString::fromStdString(status));
}

void TRemoteControl::TransferFailed(const std::string& message) {
    // A failure names the server and the step it stopped at: the person
    // must know what reached the daemon and what did not.
    if (progressTimer_) progressTimer_->stop();
    const int done = transfer_ ? transfer_->Done.load() : -1;
    ShowTransferProgress();
    EndExchange(TServerPage::Panel::Progress);
    const std::string step = TransferStep(done);
    SetStatus(QString::fromStdString("Transfer to the scale load server failed while " + step + "."));
    Guard([&] {
        throw std::runtime_error("Transfer to the scale load server " + settings_->ServerComputer +
                                 " failed while " + step + ".\n\n(" + message + ")");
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
    // Nothing is asked while another exchange is on its way: it would be refused.
    if (tag < 1 || tag > 3 || ServerBusy || AddressInvalid()) return;
    if (!prompter_.AskYesNo(BoxParent(), "Final warning", "Are you sure?\n\n", centre::BoxIcon::Error))
        return;
    SendServerCommand(kCommands[tag - 1], false);
}

void TRemoteControl::SendServerCommand(const std::string& command, bool showWait) {
    const TServerPage::Panel panel = showWait ? TServerPage::Panel::Wait : TServerPage::Panel::None;
    if (!BeginExchange(panel)) return;
    ServerLinkOk = false;
    std::shared_ptr<TLineClient> client = CommandClient();
    commandWorker_->Post(
        BoxParent(),
        [this, client, command, panel](const com::OleObject&) -> centre::ScaleWorker::Reply {
            bool done = false;
            try {
                done = remote::SendServerCommand(*client, command);
            } catch (const ConnectError&) {
                return [this, panel] {
                    EndExchange(panel);
                    SetStatus("Error connect to server.");
                };
            }
            return [this, panel, done] {
                EndExchange(panel);
                if (done) {
                    SetStatus("Command executed successfully!");
                    ServerLinkOk = true;
                } else {
                    SetStatus("Error command executing on server!");
                }
            };
        },
        [this, panel](const QString& raised) {
            EndExchange(panel);
            Guard([&] { throw std::runtime_error(raised.toStdString()); });
        });
}

// ---- The live log ---------------------------------------------------------------------

std::shared_ptr<TRemoteControl::TFeedLink> TRemoteControl::NewFeedLink(const TPortOptions& options,
                                                                       const std::string& host) {
    auto link = std::make_shared<TFeedLink>();
    link->Client.Host = host;
    link->Client.Port = options.Port;
    link->Client.ConnectTimeout = options.ConnectTimeout;
    link->Client.ReadTimeout = options.ReadTimeout;
    // The link lives as long as its client: the stop flag is always there to ask.
    TFeedLink* raw = link.get();
    link->Client.StopRequested = [raw] { return raw->Stop.load(); };
    return link;
}

void TRemoteControl::DropLink(std::shared_ptr<TFeedLink>& link) {
    // The connection closes when the last round holding it has ended, on
    // whichever thread that is; no two threads ever use it at once.
    if (link) link->Stop = true;
    link.reset();
}

void TRemoteControl::StartFeedTimer(QTimer* timer, bool& saved) {
    if (suspended_)
        saved = true;
    else
        timer->start();
}

void TRemoteControl::SetLogChecked(bool on) {
    page_->chkEnOnLineServerLog->setChecked(on);  // its handler switches the feed
}

void TRemoteControl::SetStatChecked(bool on) {
    page_->chkEnOnLineServerStat->setChecked(on);
}

void TRemoteControl::chkEnOnLineServerLogClick() {
    const bool on = page_->chkEnOnLineServerLog->isChecked();
    if (on == settings_->EnOnLineServerLog) return;
    settings_->EnOnLineServerLog = on;
    SwitchServerLog();
}

void TRemoteControl::SwitchServerLog(bool byAddress) {
    if (!view_ || !view_->StartedUp()) return;
    TimerServerLogDisconnect->stop();
    const std::string host = HostOfComputer(settings_->ServerComputer);
    if (!settings_->EnOnLineServerLog) {
        TimerServerLog->stop();
        FlushLogLine();
        const bool wasConnected = logConnected_;
        DropLink(logLink_);
        logConnected_ = false;
        if (wasConnected) {
            AppendServerLog("OnLine protocol is off.");
            AppendServerLog("Connection to the server is broken.");
        }
        return;
    }
    // A last line the old connection left without its end is shown before
    // anything of the new one.
    if (logLink_ && logLink_->Client.Host != host) {
        DropLink(logLink_);
        logConnected_ = false;
        FlushLogLine();
    }
    if (logConnected_) {
        AppendServerLog("OnLine protocol is on.");
        AppendServerLog("Server connection established.");
        StartFeedTimer(TimerServerLog, savedLog_);
        return;
    }
    // Its connect is on its way already: its answer switches the feed on.
    if (logLink_) return;
    FlushLogLine();
    std::shared_ptr<TFeedLink> link = logLink_ = NewFeedLink(LogPort, host);
    logWorker_->Post(BoxParent(),
                     [this, link, byAddress](const com::OleObject&) -> centre::ScaleWorker::Reply {
                         std::string error;
                         try {
                             link->Client.Connect();
                         } catch (const std::exception& e) {
                             error = e.what();
                         }
                         return [this, link, error, byAddress] { FinishLogConnect(link, error, byAddress); };
                     });
}

void TRemoteControl::FinishLogConnect(const std::shared_ptr<TFeedLink>& link, const std::string& error,
                                      bool byAddress) {
    // An answer for a connection let go of meanwhile is not this feed's.
    if (link != logLink_) return;
    if (!error.empty()) {
        DropLink(logLink_);
        AppendServerLog("Error: " + error);
        TimerServerLog->stop();
        // A server that cannot be reached at a new address leaves the
        // person's switch as it was: the next address tries again.
        if (!byAddress) SetLogChecked(false);
        return;
    }
    logConnected_ = true;
    AppendServerLog("OnLine protocol is on.");
    AppendServerLog("Server connection established.");
    StartFeedTimer(TimerServerLog, savedLog_);
}

void TRemoteControl::TimerServerLogTimer() {
    if (!logConnected_) {
        SwitchServerLog();
        return;
    }
    // The last tick's exchange is still on its way: no second one.
    if (logWorker_->Busy()) return;
    std::shared_ptr<TFeedLink> link = logLink_;
    logWorker_->Post(
        BoxParent(),
        [this, link](const com::OleObject&) -> centre::ScaleWorker::Reply {
            // What arrived is taken before anything else can fail; the
            // answer to this "@" comes by the next tick.
            std::string text = link->Client.TakeAvailable();
            if (link->Client.Connected()) link->Client.WriteLine("@");
            const bool connected = link->Client.Connected();
            return [this, link, text = std::move(text), connected] { FinishLogTick(link, text, connected); };
        },
        [this, link](const QString& raised) {
            if (link != logLink_) return;
            FlushLogLine();
            AppendServerLog("Error: " + raised.toStdString());
            TimerServerLog->stop();
            SetLogChecked(false);
        });
}

void TRemoteControl::FinishLogTick(const std::shared_ptr<TFeedLink>& link, const std::string& text,
                                   bool connected) {
    if (link != logLink_) return;
    // A line whose end is still on its way waits for the next tick.
    for (const std::string& line : logSplitter_.Feed(text))
        AppendLogLine(QString::fromUtf8(LogLineShown(line)), LogLineMarked(line));
    if (connected) return;
    // The daemon went away: connect again.
    DropLink(logLink_);
    logConnected_ = false;
    SwitchServerLog();
}

void TRemoteControl::TimerServerLogDisconnectTimer() {
    // Our client always closes at once; kept for a close that did not complete.
    if (logConnected_) {
        AppendServerLogError("Unable to break server connection.");
        DropLink(logLink_);
        logConnected_ = false;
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
    const bool on = page_->chkEnOnLineServerStat->isChecked();
    if (on == settings_->EnOnLineServerStat) return;
    settings_->EnOnLineServerStat = on;
    statByAddress_ = false;
    SwitchServerStat();
}

void TRemoteControl::SwitchServerStat() {
    if (!view_ || !view_->StartedUp()) return;
    if (settings_->EnOnLineServerStat) {
        // The connection follows the address at its next round.
        statFailureTold_ = false;
        StartFeedTimer(TimerRefreshServerStat, savedStat_);
    } else {
        DropLink(statLink_);
        statConnected_ = false;
        TimerRefreshServerStat->stop();
        ClearServerStatGrid();
    }
}

void TRemoteControl::TimerRefreshServerStatTimer() {
    // An address still being typed is not worth a connection (nor an error).
    if (TimerAddressPause->isActive() || AddressInvalid()) return;
    // The last round is still on its way: no second one.
    if (statWorker_->Busy()) return;
    TimerRefreshServerStat->stop();
    const std::string host = HostOfComputer(settings_->ServerComputer);
    if (!statLink_ || statLink_->Client.Host != host) {
        DropLink(statLink_);
        statConnected_ = false;
        statLink_ = NewFeedLink(StatPort, host);
    }
    std::shared_ptr<TFeedLink> link = statLink_;
    statWorker_->Post(BoxParent(), [this, link, host](const com::OleObject&) -> centre::ScaleWorker::Reply {
        TStatRound round = QueryServerStats(link->Client, host);
        return [this, link, round = std::move(round)] { FinishStatRound(link, round); };
    });
}

void TRemoteControl::FinishStatRound(const std::shared_ptr<TFeedLink>& link, const TStatRound& round) {
    // A round of a connection let go of meanwhile (the switch went off, the
    // address changed) shows nothing.
    if (link != statLink_) return;
    if (!round.ConnectError.empty()) {
        DropLink(statLink_);
        statConnected_ = false;
        AppendServerLog("Error: " + round.ConnectError);
        // A server that cannot be reached at a new address leaves the
        // person's switch as it was, as the log's does: the next address
        // tries again.
        if (!statByAddress_) SetStatChecked(false);
        return;
    }
    for (size_t row = 0; row < round.Values.size(); ++row)
        if (round.Values[row])
            page_->SetStatValue(static_cast<int>(row), QString::fromStdString(*round.Values[row]));
    if (round.State) page_->ShowServerState(QString::fromStdString(*round.State));
    statConnected_ = round.Error.empty();
    if (!round.Error.empty()) {
        // A daemon that keeps the connection and does not answer is told
        // once, not at every round, until it answers again.
        if (!statFailureTold_) AppendServerLog("Error: " + round.Error);
        statFailureTold_ = true;
    } else {
        statFailureTold_ = false;
    }
    if (settings_->EnOnLineServerStat) StartFeedTimer(TimerRefreshServerStat, savedStat_);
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
    // A round on its way restarts its timer when it comes back: it counts as running.
    savedStat_ = TimerRefreshServerStat->isActive() || (statLink_ && statWorker_->Busy());
    savedLogDisconnect_ = TimerServerLogDisconnect->isActive();
    savedLog_ = TimerServerLog->isActive();
    suspended_ = true;
    StopWorkStatThread();
    for (QTimer* t : {TimerRefreshServerStat, TimerServerLogDisconnect, TimerServerLog, TimerServerWorkStat})
        t->stop();
}

void TRemoteControl::ResumeServerPolling() {
    if (!view_) return;
    suspended_ = false;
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
