#pragma once
// The remote control the program runs with: the exchanges of the main
// window's server page with the daemon (link test, transfer, commands, the
// live log and statistics) and their state, the load-state thread and its
// columns, and the daemon's settings dialog. The page's widgets are
// TServerPage's (server_page.h).

#include <QDialog>
#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "centre/remote/server_feeds.h"
#include "centre/remote/server_page.h"
#include "centre/remote/work_stat_thread.h"
#include "centre/shell/remote_control.h"
#include "centre/shell/scale_worker.h"
#include "centre/shell/seams.h"
#include "common/line_client.h"

class QTimer;

namespace remote {

class TRemoteControl final : public centre::RemoteControl {
  public:
    // Lines the log view keeps; the oldest go first.
    static constexpr int kMaxLogLines = TServerPage::kMaxLogLines;

    explicit TRemoteControl(centre::Prompter& prompter);
    ~TRemoteControl() override;

    // Takes over the window's server page: adds its widgets (TServerPage)
    // and timers and connects its controls. Called once, before StartUp.
    void Attach(centre::RemoteControlView& view, centre::MProgrammSettings& settings);

    void InitServerStatGrid() override;
    void SuspendServerPolling() override;
    void ResumeServerPolling() override;
    void StartWorkStatThread(const std::vector<centre::ScaleRow>& rows) override;
    void StopWorkStatThread() override;
    bool Polling() const override;
    bool ServerLink() const override { return ServerLinkOk; }
    bool ShowServerSettings(QWidget* owner, centre::MProgrammSettings& settings) override;
    void ShowServerPageSettings() override;
    void TakeServerPageSettings() override;
    void SetServiceMode(bool on) override;
    void ServerPageIdle(bool listBusy) override;

    // The server page (the link to the daemon's command port). Every exchange
    // with the daemon runs on a worker; its answer shows when it comes, and a
    // second start while one is on its way is refused (ServerBusy).
    void ActionServer_TestLinkExecute();
    bool LinkTestRunning() const;
    void ActionServer_SendToServerExecute();
    void ActionServer_SendCmdExecute(int tag);  // 1, 2, 3
    void SendServerCommand(const std::string& command, bool showWait);
    void MainPageCanChange(QWidget* to);
    void strServiceComputerChange(const QString& text);
    // The address typed has stood still (or Enter was pressed): the live
    // log and the statistics move to it.
    void ServerAddressSettled();
    static constexpr int kAddressPauseMs = 700;
    void chkSendScaleListClick();
    // An exchange of the page, the live log or the statistics is on a
    // worker and its answer has not come back yet.
    bool ExchangeRunning() const;

    // The live log and statistics.
    void chkEnOnLineServerLogClick();
    void chkEnOnLineServerStatClick();
    // byAddress: switched by a new server address, whose failure does not
    // untick the person's switch.
    void SwitchServerLog(bool byAddress = false);
    void SwitchServerStat();
    void TimerServerLogTimer();
    void TimerServerLogDisconnectTimer();
    void TimerRefreshServerStatTimer();
    void ClearServerStatGrid();
    void AppendServerLog(const std::string& text);
    void AppendServerLogError(const QString& text);
    void ActionServerLog_SaveLogExecute();
    void ActionServerLog_ClearLogExecute();
    // The log view's lines and which of them are marked.
    QStringList LogLines() const;
    std::vector<bool> LogMarks() const;
    // The feeds' connections as their last answers left them.
    bool LogConnected() const { return logConnected_; }
    bool StatConnected() const { return statConnected_; }

    // The load-state columns.
    void TimerServerWorkStatTimer();
    // The page's widgets (after Attach).
    TServerPage& Page() const { return *page_; }
    TServerWorkStatThread* WorkStatThread() const { return thread_.get(); }

    bool ServerBusy = false;
    bool ServerLinkOk = false;
    // Where and how long each exchange waits: the command port (link test,
    // transfer, commands), the live log and the statistics (tests shorten them).
    struct TPortOptions {
        uint16_t Port;
        std::chrono::milliseconds ConnectTimeout{500}, ReadTimeout{2000};
    };
    TPortOptions CommandPort{kCommandPort}, LogPort{kLogPort}, StatPort{kStatPort};
    QTimer *TimerServerLog = nullptr, *TimerServerLogDisconnect = nullptr, *TimerRefreshServerStat = nullptr,
           *TimerServerWorkStat = nullptr, *TimerAddressPause = nullptr;
    // The load-state thread's ports, time-outs, pause and driver (tests shorten them).
    TServerWorkStatThread::TOptions WorkStatOptions;
    // Runs the daemon's settings dialog, already shown and loaded, until it closes; tests answer it.
    std::function<int(QDialog&)> RunSettingsDialog = [](QDialog& dialog) { return dialog.exec(); };
    // Asks for the file the log is saved to; empty: cancelled.
    std::function<QString(QWidget*)> AskSaveFileName;

  private:
    struct TLinkTestResult {
        bool Connected = false, Ok = false;
        std::string Version, Error;
    };
    // The exchange of the link test, on the worker's thread.
    static TLinkTestResult TestServerLink(TLineClient& client);
    void FinishLinkTest(uint64_t test, const TLinkTestResult& result);
    // The link is no longer known (the page was left, the address changed).
    void ForgetLink();
    void MakeTimers();
    // A client for the port aimed at the server, ending its waits when the
    // remote control goes.
    std::unique_ptr<TLineClient> CommandClient() const;
    // The command port's exchanges: ServerBusy on, the panel shown; the end
    // clears both.
    bool BeginExchange(TServerPage::Panel panel);
    void EndExchange(TServerPage::Panel panel);
    // The link test under way is of linkTestRunning_ (0: none); one asked for
    // another address meanwhile runs when the exchange under way ends.
    uint64_t linkTestRunning_ = 0;
    bool linkTestOwed_ = false;
    bool PageShown() const;
    // The transfer's second half, after the server's list was read (and the
    // person agreed to drop what it would drop).
    void SendTransfer(const std::vector<centre::ScaleRow>& rows, const TTransferKinds& kinds);
    void ShowTransferProgress();
    void TransferFailed(const std::string& message);
    // The feeds' connections, each used only on its own worker.
    struct TFeedLink;
    std::shared_ptr<TFeedLink> NewFeedLink(const TPortOptions& options, const std::string& host);
    // Lets go of the feed's connection: a round still under way on it ends
    // at its next wait and its answer is not shown.
    static void DropLink(std::shared_ptr<TFeedLink>& link);
    void FinishLogConnect(const std::shared_ptr<TFeedLink>& link, const std::string& error, bool byAddress);
    void FinishLogTick(const std::shared_ptr<TFeedLink>& link, const std::string& text, bool connected);
    void FinishStatRound(const std::shared_ptr<TFeedLink>& link, const TStatRound& round);
    // Starts a feed's timer, unless the polling is suspended: then it starts
    // when the polling resumes.
    void StartFeedTimer(QTimer* timer, bool& saved);
    void ConnectPage();
    void Guard(const std::function<void()>& action);
    // The parent of the boxes shown (none before Attach).
    QWidget* BoxParent() const;
    bool AddressInvalid() const;
    void SetStatus(const QString& text);
    void ShowNoLink(const QString& error);
    void AppendLogLine(const QString& line, bool marked);
    void FlushLogLine();
    // Asks (No by default) whether to send a list that drops these scales
    // from the daemon's.
    bool AskRemoveScales(const std::vector<std::string>& removed);
    void SetLogChecked(bool on);
    void SetStatChecked(bool on);

    centre::Prompter& prompter_;
    centre::RemoteControlView* view_ = nullptr;
    centre::MProgrammSettings* settings_ = nullptr;
    std::unique_ptr<TServerPage> page_;
    std::unique_ptr<TServerWorkStatThread> thread_;
    // Threads told to end that may still be in a driver call.
    std::vector<std::unique_ptr<TServerWorkStatThread>> retired_;
    TLogLineSplitter logSplitter_;
    bool savedStat_ = false, savedLogDisconnect_ = false, savedLog_ = false;
    bool addressProblemShown_ = false;
    // The statistics feed was last aimed by an address change, not by its switch.
    bool statByAddress_ = false;
    // The number of the link test whose answer is awaited.
    uint64_t linkTest_ = 0;
    // Set when the remote control goes: every exchange under way ends at its next wait.
    std::shared_ptr<std::atomic<bool>> closing_ = std::make_shared<std::atomic<bool>>(false);
    // The transfer under way: how far it got and what it last said, written
    // by the worker and shown by progressTimer_.
    struct TTransferProgress;
    std::shared_ptr<TTransferProgress> transfer_;
    QTimer* progressTimer_ = nullptr;
    std::shared_ptr<TFeedLink> logLink_, statLink_;
    bool logConnected_ = false, statConnected_ = false;
    // A failure of the statistics was told: the same silence is not told again
    // until the daemon answers.
    bool statFailureTold_ = false;
    bool suspended_ = false;
    // The workers: the command port's exchanges one at a time, and one for
    // each feed. Declared last: they go first, and no answer runs after.
    std::unique_ptr<centre::ScaleWorker> commandWorker_, logWorker_, statWorker_;
    // The daemon's settings dialog while it is open.
    QDialog* settingsForm_ = nullptr;
};

}  // namespace remote
