#pragma once
// "Settings scale load server": the daemon's service on a chosen computer
// (state, start, stop), its version, and its settings and import field
// layout, read and written over its command port. The dialog works on
// copies and writes the computer name and the layout back only on OK.

#include <QDialog>
#include <QTimer>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "centre/remote/remote_settings.h"
#include "centre/remote/service_control.h"
#include "centre/shell/seams.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QWidget;

namespace remote {

class TServerSettingsForm : public QDialog {
    Q_OBJECT
  public:
    // Runs the first refresh and, when the daemon answers, the settings
    // load; an error of that load passes out of the constructor.
    // timeout: the connect and read time-out of the command port. Without
    // loadNow the dialog starts empty and LoadFirst does the same later,
    // once the dialog shows (its fields then say that they are loading).
    TServerSettingsForm(QWidget* owner, centre::MProgrammSettings& settings, TServiceManager& services,
                        centre::Prompter& prompter,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(5000),
                        bool loadNow = true);
    void LoadFirst();
    ~TServerSettingsForm() override;

    // Handlers, public for the tests.
    void RefreshServiceState();
    void RefreshServerVersion();
    bool QueryServiceState();
    void butStartClick(int tag);  // 1 start, 2 stop
    void butLoadSettingsClick();
    bool butSaveSettingsClick();  // true when the daemon took everything
    void butOkClick();
    void butConfigureFieldClick();
    void comboImportExtraFormatChange();
    void setImportModify();
    void setModifySettings();
    void ResetModified();
    void ApplicationEvents1Idle();
    void SetEditingTarget(bool editing) { EditingTarget = editing; }

    // The controls' values as one record, and back.
    TRemoteSettings ControlsToSettings() const;
    void SettingsToControls(const TRemoteSettings& s);

    bool ServiceFound = false, ServiceRunning = false, ServerAvailable = false, SettingsLoaded = false,
         SettingsModified = false, ExchangeBusy = false, ReactToChanges = false, EditingTarget = true,
         ServiceBusy = false, ServiceQuerying = false;
    // The state field while the service manager is asked.
    static constexpr const char* kChecking = "checking\u2026";
    // The version label while the daemon is asked.
    static constexpr const char* kLoading = "loading\u2026";
    // The controls marked because the daemon's value could not be read.
    std::vector<QWidget*> UnreadableControls;
    std::vector<std::string> SettingsLines;
    TFieldsConfig FieldsConfig{};
    TLineClient TCPClient;
    // How the field layout dialog is shown; tests replace it.
    std::function<int(QDialog&)> ShowModal = [](QDialog& d) { return d.exec(); };

  private:
    void Build();
    void ShowVersionText(const QString& text, const QColor& color);
    bool eventFilter(QObject* watched, QEvent* event) override;
    TServiceInfo QueryOffThread(const std::string& computer);
    // Runs one exchange with the daemon on a thread of its own while the
    // window goes on painting and answering; the progress it reports is
    // shown from the window's thread.
    void ExchangeOffThread(const std::function<void(const std::function<void(int, int)>&)>& exchange);
    void ShowInputError(const QString& text);
    QWidget* ControlOf(const std::string& key) const;
    void MarkUnreadable(const std::vector<TUnreadableSetting>& unreadable);

    centre::MProgrammSettings& settings_;
    TServiceManager& services_;
    centre::Prompter& prompter_;
    QTimer TimerRefreshServiceState, idle_;

  public:
    QTabWidget* Pages;
    QWidget *tabService, *tabCommon, *tabImport, *tabImportFormat;
    QPushButton *butStart, *butStop, *butInstall, *butLoadSettings, *butSaveSettings, *butOk, *butCancel,
        *butConfigureField;
    QLineEdit *strServiceComputer, *strUserName, *strPassword, *strServiceState;
    QLabel *labServerVersion, *labInputError;
    QWidget* panelProgress;
    QProgressBar* ProgressBar;
    QLineEdit *strQueryPath, *strJournalsPath, *strImportPath, *strFileMask_DividerIP,
        *strImportSimpleSeparator;
    QCheckBox *chkEnableLogFile, *chkEnableQueryArchive, *chkEnableJournals;
    QComboBox *comboMaxLogEventLevel, *comboImportEncodingWindows, *comboImportFileType,
        *comboImportExtraFormat;
    QSpinBox *strSendThreadsCount, *strImportInterval;
    QRadioButton *radioImportFileVariable, *radioImportFileFix;
};

// Runs a program with QProcess, its arguments as a list, under a time-out.
TRunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                      std::chrono::milliseconds timeout);

}  // namespace remote
