#pragma once
// Kalmetor's main window: start-up, the equipment list and its editing, the
// first activation, the idle rules and shut-down. Every handler is a public
// member, so tests drive the window the way the person would, without a screen.

#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <map>
#include <memory>
#include <vector>

#include "centre/shell/device_actions.h"
#include "centre/shell/list_model.h"
#include "centre/shell/remote_control.h"
#include "centre/shell/scale_editors.h"
#include "centre/shell/scale_worker.h"
#include "centre/shell/seams.h"
#include "centre/shell/store/config_store.h"
#include "platform/com/ole_object.h"

class QAction;
class QEventLoop;
class QCheckBox;
class QFrame;
class QGroupBox;
class QLineEdit;
class QMenu;
class QTabWidget;
class QTableView;
class QTimer;
class QPlainTextEdit;

namespace centre {

class TDeviceInfoPanel;
class TOperationProgressForm;
class StoreLoad;

// What the item "Test the connection to all..." says while that test runs.
inline constexpr const char* kStopTestAllCaption = "Stop the connection test";

// The switch "NODB", after "-" or "/", in any letter case.
bool HasNoDbSwitch(const QStringList& args);
// The update check is due: more than 30 whole days between now and the last check.
bool UpdateCheckIsDue(double now, double lastUpdate);

class TMainControlSoftForm : public QMainWindow, public RemoteControlView, private DeviceActionsView {
    Q_OBJECT
  public:
    static constexpr const char* kGridName = "MainControlSoftForm.ListScale";

    TMainControlSoftForm(Seams seams, RemoteControl& remote, MProgrammSettings& settings, QStringList args,
                         QWidget* parent = nullptr);
    ~TMainControlSoftForm() override;

    // The start-up sequence. False when the program is to end now (the goods
    // database could not be made and the user chose not to go on, or the
    // driver recovery); throws std::runtime_error when the settings or the list
    // cannot be loaded. An existing file is read on a thread of its own: the
    // list then fills in after StartUp returns, while the window runs, and the
    // steps that need the whole list (the load-state thread, the first
    // activation) follow once it is in.
    bool StartUp();
    // The list is still coming in: nothing may change it or save it yet.
    bool ListFilling() const override { return storeLoad_ != nullptr; }
    // The list is coming in, or every row is being tested: nothing may add,
    // remove or reorder rows.
    bool ListBusy() const;
    // Runs the window's events until the list is in (tests, the bench).
    void WaitForList();
    void FormActivate();
    void FirstRunHelpAnchorClick(const QString& anchor);
    // Shut-down: ends the load-state polling, then saves what was loaded.
    void FormDestroy();
    void ApplicationEventsIdle();

    // The equipment list.
    void BuildListColumns();
    void AddRowButtons(int row);
    int CurrentRow() const override;  // -1: nothing selected
    void SelectRow(int row, int column = kColName);
    void ListScaleButtonClick(int column, int row);
    void ListScaleDblClickCell(int row, int column);
    // Returns whether the menu was opened.
    bool ListScaleRightClickCell(int row, int column, const QPoint& globalPos);
    void ListScalePopupMenuPopup();
    void Action_AddExecute(int tag);  // 1 add, 2 edit
    void ActionPopup_DeleteExecute();
    void ActionFile_ClearListScaleExecute();
    void ActionPopup_TestLinkExecute();
    void ActionFile_ExitExecute();

    // Device actions (what they do: device_actions.cpp; their wiring: device_action_wiring.cpp).
    void ActionPopup_TestLinkAllExecute();
    void ActionPopup_OpenExecute();
    void ActionPopup_UpdateFirmwareExecute();
    void ActionPopup_FullResetScaleExecute();
    void Action_SearchExecute();
    void ActionFile_Settings_ControlProgrammExecute();
    void ActionFile_RunLabelDesignerExecute();
    void ActionHelp_AboutExecute();
    // mouse: the pointer in the grid's client coordinates.
    // The information runs on the device's worker; the panel shows when it is in.
    void ActionPopup_GetInfoExecute(QPoint mouse);
    void ShowDeviceInfo(const DeviceInfo& info, QPoint mouse);
    void ActionSystemInfo_RefreshExecute();
    // Keyboard lock, the wizard, the live weight window and the update check (launchers.cpp
    // binds them; each has a file of its own).
    void ActionPopup_LockScaleKeyboardExecute(int tag);  // 1 lock, 2 unlock
    // The worker that runs the driver calls to the scale at this address, made
    // on first use; the window never waits on it, and closing never joins it.
    ScaleWorker& WorkerFor(const QString& address) override;
    // The same with a service-mode driver object of its own, for what that
    // driver is asked about the device at this address (empty: its scale list).
    ScaleWorker& ServiceWorkerFor(const QString& address) override;
    void ActionPopup_NewScaleWizardExecute();
    void ActionPopup_ShowExecute(int tag);  // 2 live weight, 3 scale screen and keyboard
    void ActionHelp_CheckUpdateExecute();
    // The program file whose version the About box and the update check name.
    QString ProgramFile() const;
    // Memory dumps in service mode (memory_dump.cpp); tag 1 reads, any other writes.
    void ActionPopup_RAWDataExecute(int tag);
    TDeviceInfoPanel *panelDisplayInfo_Ver = nullptr, *panelDisplayTVRInfo_Ver = nullptr;
    QPlainTextEdit* MemoIPList = nullptr;

    QAction* Action(const char* name) const override;
    // The scale data editor's windows; without it, boxes that say so.
    void AttachEditors(ScaleEditors& editors) { editors_ = &editors; }
    QString StatusText() const;
    void SetStatusText(const QString& html) override;
    // What the remote control asks of the window (besides the above).
    ServerPageHost ServerPage() const override;
    bool StartedUp() const override { return StartupDone; }
    // Every change of the list and of a setting is written at once, whole
    // (the file holds the old list or the new one whatever happens to the
    // program); a failure is told in the status line and at the next change.
    void ListChanged() override;
    void SettingsChanged() override;
    ListScaleModel& ScaleModel() override { return *model; }
    TDeviceActions& Devices() { return *devices_; }
    std::vector<int> ColumnWidths() const { return columnWidths_; }

    ListScaleModel* model;
    QTableView* ListScale;
    QMenu* ListScalePopupMenu;
    QTabWidget* MainPage;
    QWidget *tabScaleList, *tabServerControl, *tabSystemInfo;
    QLabel* FirstRunHelp;
    QLabel* statusPanels[4];

    com::OleObject ScaleDriver;
    com::OleObject SecondDriver;  // never created; only for the About box
    // The test-of-every-row item's own caption, while the item says it stops the test.
    QString testAllCaption_;
    com::OleObject ServiceDriver;
    bool ListWasEmpty = false;
    bool AskAddAfterHelp = false;
    bool UpdateCheckDue = false;
    bool EditorOpen = false;
    bool StartupDone = false;
    // What start-up loaded, so that shut-down never writes defaults over a
    // file it did not read.
    bool SettingsLoaded = false;
    bool ListLoaded = false;
    bool widthFitted_ = false;

  protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // The first showing widens the window until the list's shown columns, at
    // their default widths, fit without scrolling.
    void showEvent(QShowEvent* event) override;

  private:
    QAction* MakeAction(const char* name, const QString& caption);
    void BuildMenus();
    void BuildPages();
    void BuildStatusBar();
    void Guard(const std::function<void()>& action);
    bool DriverRecovery(const QString& error);
    // Database mode unless NODB: the goods database is made (a failure asks
    // whether to go on without one); false when the program is to end.
    bool StartGoodsDatabase();
    void FreeGoodsDatabase();
    void AskAddEquipment();
    // Tells the user, once, that the file could not be read and where its copy is.
    void TellKeptBadCopy();
    // Tells, once, that the list's stored count was missing or wrong.
    void TellListCountProblem();
    void RunAction(const char* name);
    void ApplyColumnWidths();
    void UpdateClock();
    void ConnectDeviceActions();
    void ConnectLauncherActions();
    void ShowDriverCallError(const std::exception& e);
    // The single row's link test: what the driver said, asked on any thread,
    // and its showing on the window's thread.
    struct LinkTest {
        int error = 0;
        QString message;
        int serial = 0;
    };
    static LinkTest TestLinkOn(const com::OleObject& driver, const QString& address, bool scale, int port);
    void ShowLinkTest(const QString& address, const LinkTest& result);
    void ShowLinkResult(const QString& address, const QString& link, const QString& serial);
    void ConnectMemoryDumpActions();
    void ShowSettings();
    void LoadColumnWidths(bool stored);
    void LoadListNow();
    // What the server page's controls hold, into the settings.
    void TakeServerPageSettings();
    void StopListLoad();
    void ListRowsArrived();
    void FinishListLoad();
    // What the device actions ask of the window (BoxParent the remote control too).
    QWidget* BoxParent() override;
    QObject* ReplyContext() override { return this; }
    int CurrentColumn() const override;
    void OpenTerminalWindow(int row) override;
    void OpenScaleEditor(const ScaleEditorFiles& files) override;
    bool ChooseTerminalFirmware(TerminalFirmwareChoice& choice) override;
    QStringList SearchScales() override;
    void EditProgramSettings() override;
    void ShowAbout() override;
    void BeginOperation(const QString& address, const QString& text, std::function<void()> cancel) override;
    void EndOperation(const QString& address) override;

    Seams seams_;
    RemoteControl& remote_;
    ScaleEditors defaultEditors_;
    ScaleEditors* editors_ = &defaultEditors_;
    MProgrammSettings& settings_;
    QStringList args_;
    std::vector<int> columnWidths_;
    bool destroyed_ = false;
    bool activated_ = false;
    bool applyingWidths_ = false;
    bool startUpReturned_ = false;
    bool serverSettingsOpen_ = false;
    // The goods database of database mode (null without one).
    std::unique_ptr<GoodsDatabase> mainData_;
    // The file being read while the window runs (null once the list is in).
    std::unique_ptr<StoreLoad> storeLoad_;
    // The device actions over the list and the drivers.
    std::unique_ptr<TDeviceActions> devices_;
    // WaitForList's loop while it runs.
    QEventLoop* listWait_ = nullptr;
    // One worker per scale address the window has asked something of, and one
    // per address the service-mode driver was asked about.
    std::map<QString, std::unique_ptr<ScaleWorker>> scaleWorkers_, serviceWorkers_;
    // A row's request waits for its scale's turn: the status line says so
    // (what it showed before comes back when the turn came, unless changed).
    void ShowWaitingForScale(const QString& address, bool waiting, const QString& busyWith);
    std::map<QString, std::pair<QString, QString>> waitingStatus_;  // address: (waiting text, before)
    // The progress windows of the firmware updates and full resets under way, by address.
    std::map<QString, QPointer<TOperationProgressForm>> operations_;
    QTimer* idleTimer_;
    QTimer* clockTimer_;
};

}  // namespace centre
