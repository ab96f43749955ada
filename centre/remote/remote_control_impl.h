#pragma once
// The remote control the program runs with: the exchanges of the main
// window's server page with the daemon (link test, transfer, commands, the
// live log and statistics) and their state, the load-state thread and its
// columns, and the daemon's settings dialog. The page's widgets are
// TServerPage's (server_page.h).

#include <QDialog>
#include <QString>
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

    // The server page (the link to the daemon's command port). The link test
    // runs on a worker; its answer shows when it comes.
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
    void QueryServerStatValue(const std::string& request, int row);
    void ClearServerStatGrid();
    void AppendServerLog(const std::string& text);
    void AppendServerLogError(const QString& text);
    void ActionServerLog_SaveLogExecute();
    void ActionServerLog_ClearLogExecute();
    // The log view's lines and which of them are marked.
    QStringList LogLines() const;
    std::vector<bool> LogMarks() const;

    // The load-state columns.
    void TimerServerWorkStatTimer();
    // The page's widgets (after Attach).
    TServerPage& Page() const { return *page_; }
    TServerWorkStatThread* WorkStatThread() const { return thread_.get(); }

    bool ServerBusy = false;
    bool ServerLinkOk = false;
    TLineClient TCPClient, TCPClientServerLog, TCPClientServerStat;
    QTimer *TimerServerLog = nullptr, *TimerServerLogDisconnect = nullptr, *TimerRefreshServerStat = nullptr,
           *TimerServerWorkStat = nullptr, *TimerAddressPause = nullptr;
    // The load-state thread's ports, time-outs, pause and driver (tests shorten them).
    TServerWorkStatThread::TOptions WorkStatOptions;
    // Runs the daemon's settings dialog, already shown and loaded, until it closes; tests answer it.
    std::function<int(QDialog&)> RunSettingsDialog = [](QDialog& dialog) { return dialog.exec(); };
    // Asks for the file the log is saved to; empty: cancelled.
    std::function<QString(QWidget*)> AskSaveFileName;

  private:
    struct TLinkTestTarget {
        std::string Host;
        uint16_t Port;
        std::chrono::milliseconds ConnectTimeout, ReadTimeout;
    };
    struct TLinkTestResult {
        bool Connected = false, Ok = false;
        std::string Version, Error;
    };
    // The exchange of the link test, on the worker's thread.
    static TLinkTestResult TestServerLink(const TLinkTestTarget& target);
    void FinishLinkTest(uint64_t test, const TLinkTestResult& result);
    // The link is no longer known (the page was left, the address changed).
    void ForgetLink();
    void MakeTimers();
    // One exchange on the command port: refused while another runs or while
    // the address is invalid; prepare runs first, the panel shows meanwhile;
    // connectFailed runs when the daemon cannot be reached, body over the
    // open connection. The connection is closed and the busy flag cleared
    // on every way out.
    void RunExchange(TServerPage::Panel panel, const std::function<void()>& prepare,
                     const std::function<void()>& connectFailed, const std::function<void()>& body);
    void ConnectPage();
    void Guard(const std::function<void()>& action);
    // The parent of the boxes shown (none before Attach).
    QWidget* BoxParent() const;
    const centre::ServerPageWidgets& Widgets() const { return page_->Widgets(); }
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
    // The link test's worker, and the number of the test whose answer is awaited.
    std::unique_ptr<centre::ScaleWorker> linkWorker_;
    uint64_t linkTest_ = 0;
    // The daemon's settings dialog while it is open.
    QDialog* settingsForm_ = nullptr;
};

}  // namespace remote
