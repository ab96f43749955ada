#pragma once
// The widgets of the main window's server page, built here on the page the
// window gives: the address field, the version and error labels, the transfer
// switches and the two main buttons, the statistics grid with the daemon's
// state, the commands and feed switches, the wait and progress panels and the
// live log view with its menu. It shows what it is told and reads what the
// person set; the exchanges with the daemon and their state are TRemoteControl's.

#include <QColor>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "centre/remote/server_transfer.h"
#include "centre/shell/remote_control.h"

class QAction;
class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QTabWidget;
class QTableWidget;
class QWidget;

namespace remote {

class TServerPage {
  public:
    // Lines the log view keeps; the oldest go first.
    static constexpr int kMaxLogLines = 20000;

    // Builds the page's widgets on the window's server page; the panels float
    // over the window. A click on either link label runs onLabelClick (the
    // link test).
    TServerPage(centre::RemoteControlView& view, std::function<void()> onLabelClick);

    // The page's part of the settings: the address and the transfer switches
    // (both feeds start off).
    void ShowSettings(const centre::MProgrammSettings& settings);
    // Service mode shows the statistics, the commands and the log page.
    void ShowServiceMode(bool on);
    // The five kinds of files can be chosen only with the list.
    void UpdateEnabled();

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

    // The window's pages and the server page among them.
    QTabWidget* const MainPage;
    QWidget* const tabServerControl;
    QTabWidget* serverPages = nullptr;
    QWidget* tabServerLog = nullptr;
    QLineEdit* strServiceComputer = nullptr;
    // The transfer switches, then the live log and statistics switches.
    QCheckBox *chkSendScaleList = nullptr, *chkSendScaleSettings = nullptr, *chkSendScaleHotKeys = nullptr,
              *chkSendScaleLogo = nullptr, *chkSendScaleLabels = nullptr, *chkSendScaleFonts = nullptr;
    QCheckBox *chkEnOnLineServerLog = nullptr, *chkEnOnLineServerStat = nullptr;
    QGroupBox *grpStat = nullptr, *grpServerCmd = nullptr;
    QFrame *PanelWait = nullptr, *panelProgress = nullptr;
    QLabel *labServerVersion = nullptr, *labServerError = nullptr;
    QProgressBar* Progress = nullptr;
    QTableWidget* ServerStatList = nullptr;
    QLabel* labServerState = nullptr;
    QPlainTextEdit* MemoServerLog = nullptr;
    QMenu* ServerLogPopupMenu = nullptr;
    QAction *ActionServerLog_SaveLog = nullptr, *ActionServerLog_ClearLog = nullptr;

  private:
    QWidget* PanelWidget(Panel panel) const;

    bool logEmpty_ = true;  // the view holds no line yet (its one empty block is no line)
};

}  // namespace remote
