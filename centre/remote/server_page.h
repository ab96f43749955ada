#pragma once
// The widgets of the main window's server page: the version and error labels,
// the two main buttons, the statistics grid, the commands and feed switches,
// the wait and progress panels and the live log view with its menu. It shows
// what it is told and reads what the person set; the exchanges with the
// daemon and their state are TRemoteControl's.

#include <QColor>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "centre/remote/server_transfer.h"
#include "centre/shell/remote_control.h"

class QAction;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QTableWidget;
class QWidget;

namespace remote {

class TServerPage {
  public:
    // Lines the log view keeps; the oldest go first.
    static constexpr int kMaxLogLines = 20000;

    // Adds the page's widgets to the window's server page.
    // A click on either link label runs onLabelClick (the link test).
    TServerPage(centre::RemoteControlView& view, std::function<void()> onLabelClick);

    // The window's widgets of the server page that this page fills.
    const centre::ServerPageWidgets& Widgets() const { return w_; }

    // The link labels: the daemon's version (green), no link with why (red),
    // or the link no longer known (red, the version kept).
    void ShowVersion(const QString& version);
    void ShowNoLink(const QString& error);
    void ShowLinkUnknown();
    // The colour the link labels are drawn in (green: the daemon answered).
    QColor LinkColour() const;

    // The address field holds no valid computer name.
    bool AddressInvalid() const;
    // Marks the address field with the problem (none: valid).
    void MarkAddress(const QString& problem);
    // What the transfer switches say, and the same written into the settings.
    TTransferKinds SendChoices() const;
    void StoreSendChoices(centre::MProgrammSettings& settings) const;

    enum class Panel { None, Wait, Progress };
    void ShowPanel(Panel panel);
    void HidePanel(Panel panel);
    void StartProgress(int steps);
    void SetProgress(int step);

    // The log view: each line with its own format, marked ones red.
    void AppendLogLine(const QString& line, bool marked);
    QStringList LogLines() const;
    std::vector<bool> LogMarks() const;
    void ClearLog();

    // The statistics grid: its captions, a value, or every value cleared.
    void InitStatGrid();
    void SetStatValue(int row, const QString& value);
    void ClearStatGrid();
    // The daemon's answer to its state request, "Working." or why it loads
    // nothing (red), under the counters; empty with them.
    static constexpr const char* kServerWorking = "Working.";
    void ShowServerState(const QString& state);
    QString ServerState() const;

    QLabel *labServerVersion = nullptr, *labServerError = nullptr;
    QProgressBar* Progress = nullptr;
    QTableWidget* ServerStatList = nullptr;
    QLabel* labServerState = nullptr;
    QPlainTextEdit* MemoServerLog = nullptr;
    QMenu* ServerLogPopupMenu = nullptr;
    QAction *ActionServerLog_SaveLog = nullptr, *ActionServerLog_ClearLog = nullptr;

  private:
    QWidget* PanelWidget(Panel panel) const;

    const centre::ServerPageWidgets w_;
    bool logEmpty_ = true;  // the view holds no line yet (its one empty block is no line)
};

}  // namespace remote
