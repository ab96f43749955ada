#include "centre/shell/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <filesystem>
#include <utility>

#include "centre/shell/list_delegate.h"
#include "centre/shell/parallel_probe.h"
#include "centre/shell/status_label.h"
#include "centre/shell/store/store_load.h"
#include "centre/shell/strings.h"
#include "common/system_utils.h"
#include "platform/text/text.h"

namespace centre {

namespace {

// Widths of the eight columns of the stored window layout, before the
// columns are built; the other columns start at the grid's default width.
constexpr int kLayoutWidths[] = {35, 164, 102, 64, 64, 64, 64, 128};
constexpr int kDefaultWidth = 64;
// Widths of columns 1 to 6 when the stored widths are not used.
constexpr int kDefaultVisibleWidths[] = {230, 105, 200, 65, 110, 70};

// Actions enabled by the idle rule while a data row is selected.
constexpr const char* kRowActions[] = {"Action_Open",
                                       "ActionPopup_Open",
                                       "Action_Delete",
                                       "ActionPopup_Delete",
                                       "Action_Edit",
                                       "ActionPopup_TestLink",
                                       "ActionPopup_UpdateFirmware",
                                       "ActionPopup_FullResetScale"};
// Actions of service mode only.
constexpr const char* kServiceActions[] = {"ActionPopup_ShowWeight", "ActionPopup_ShowScaleKeyboard",
                                           "ActionPopup_GetRAWData", "ActionPopup_SetRAWData"};

std::string ProgramFolder(const MProgrammSettings& settings) {
    std::string path = settings.ProgramPath.empty() ? HostProgramPath() : settings.ProgramPath;
    return std::filesystem::path(path).parent_path().string();
}

QString FirstRunHelpText() {
    return "<h3>Welcome to the Scale control centre!</h3>"
           "<p>First make the list of your equipment: add each scale and terminal with the "
           "<b>Add...</b> button or search for scales on the network.</p>"
           "<p>General parameters of new equipment are best set with the new equipment wizard: "
           "click the equipment in the list with the right mouse button.</p>"
           "<p>Questions? <a href=\"mailto\">Write to support</a>.</p>"
           "<p><a href=\"update\">Check for updates.</a></p>"
           "<p align=\"right\"><a href=\"close\">Close window</a></p>";
}

}  // namespace

bool HasNoDbSwitch(const QStringList& args) {
    for (const QString& arg : args)
        if ((arg.startsWith('-') || arg.startsWith('/')) &&
            arg.mid(1).compare("NODB", Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool UpdateCheckIsDue(double now, double lastUpdate) {
    return std::trunc(std::fabs(now - lastUpdate)) > 30;
}

TMainControlSoftForm::TMainControlSoftForm(Seams seams, RemoteControl& remote, MProgrammSettings& settings,
                                           QStringList args, QWidget* parent)
    : QMainWindow(parent),
      seams_(std::move(seams)),
      remote_(remote),
      settings_(settings),
      args_(std::move(args)) {
    setObjectName("MainControlSoftForm");
    setWindowTitle(Str(kStrProgramTitle));
    resize(726, 662);
    QFont font("Tahoma");
    font.setPointSize(8);
    setFont(font);

    model = new ListScaleModel(this);
    BuildMenus();
    BuildPages();
    BuildStatusBar();
    ConnectDeviceActions();
    ConnectLauncherActions();
    ConnectMemoryDumpActions();
    connect(model, &ListScaleModel::ListEdited, this, [this] { Guard([this] { ListChanged(); }); });

    idleTimer_ = new QTimer(this);
    connect(idleTimer_, &QTimer::timeout, this, [this] { Guard([this] { ApplicationEventsIdle(); }); });
    idleTimer_->start(200);
    clockTimer_ = new QTimer(this);
    connect(clockTimer_, &QTimer::timeout, this, [this] { UpdateClock(); });
    clockTimer_->start(1000);
    UpdateClock();
}

TMainControlSoftForm::~TMainControlSoftForm() {
    StopListLoad();
    // Released in this order: the service-mode driver, the spare reference, the scale driver.
    ServiceDriver = {};
    SecondDriver = {};
    ScaleDriver = {};
    FreeGoodsDatabase();
}

void TMainControlSoftForm::Guard(const std::function<void()>& action) {
    Guarded(*seams_.prompter, this, action);
}

QAction* TMainControlSoftForm::MakeAction(const char* name, const QString& caption) {
    auto* action = new QAction(caption, this);
    action->setObjectName(name);
    // A button shows the icon text, which Qt makes without the "...": the
    // dots say that a dialog follows, so the buttons keep them.
    action->setIconText(caption);
    return action;
}

QAction* TMainControlSoftForm::Action(const char* name) const {
    return findChild<QAction*>(name, Qt::FindDirectChildrenOnly);
}

void TMainControlSoftForm::RunAction(const char* name) {
    if (QAction* action = Action(name)) action->trigger();
}

void TMainControlSoftForm::BuildMenus() {
    // Every action of the window, named as the menus and buttons use them.
    const std::pair<const char*, const char*> actions[] = {
        {"ActionFile_RunLabelDesigner", "Label editor..."},
        {"ActionFile_Settings_ControlProgramm", "Program settings..."},
        {"ActionFile_ClearListScale", "Cleanup the scale list"},
        {"ActionFile_Settings_Driver", "Driver settings..."},
        {"ActionFile_Exit", "Exit"},
        {"ActionServer_ViewServerControl", "Server control"},
        {"ActionServer_SendToServer", "Transfer data to server"},
        {"ActionServerMenu_Settings", "Server settings..."},
        {"ActionServer_TestLink", "Test server link"},
        {"ActionServer_DeleteSendQueries", "Delete send queries"},
        {"ActionServer_RestartQueryThreads", "Restart query threads"},
        {"ActionServer_RestartTCPServers", "Restart TCP servers"},
        {"ActionHelp_CheckUpdate", "Check updates"},
        {"ActionHelp_About", "About program..."},
        {"Action_Exit", "Exit"},
        {"Action_Add", "Add..."},
        {"Action_Delete", "Delete"},
        {"Action_Search", "Search..."},
        {"Action_Edit", "Edit..."},
        {"Action_Open", "Open..."},
        {"ActionPopup_TestLink", "Test connection"},
        {"ActionPopup_GetInfo", "Review the additional ifo..."},
        {"ActionPopup_Open", "Open settings editor..."},
        {"ActionPopup_LockScaleKeyboard", "Lock the scale keyboard"},
        {"ActionPopup_UnLockScaleKeyboard", "Unlock the scale keyboard"},
        {"ActionPopup_ShowWeight", "Display scales..."},
        {"ActionPopup_ShowScaleKeyboard", "Display scale screen and keyboard..."},
        {"ActionPopup_NewScaleWizard", "New scale settings wizard dialog..."},
        {"ActionPopup_Add", "Add eqipment to the list..."},
        {"ActionPopup_Edit", "Edit equipment details in the list"},
        {"ActionPopup_Delete", "Delete equipment form the list"},
        {"ActionPopup_FullResetScale", "Clean all scale data"},
        {"ActionPopup_UpdateFirmware", "Firmware update..."},
        {"ActionPopup_GetRAWData", "Upload all the kinds of scale memory data..."},
        {"ActionPopup_SetRAWData", "Download all the different kinds of scale memory data..."},
        {"ActionPopup_TestLinkAll", "Test the connection to all the equipmet in the list"},
    };
    for (const auto& [name, caption] : actions) MakeAction(name, caption);
    // The driver settings item has no command bound to it.
    Action("ActionFile_Settings_Driver")->setEnabled(false);

    // Add and edit share one handler; the tag tells them apart.
    for (const char* name : {"Action_Add", "ActionPopup_Add"}) {
        Action(name)->setData(1);
        connect(Action(name), &QAction::triggered, this, [this] { Guard([this] { Action_AddExecute(1); }); });
    }
    for (const char* name : {"Action_Edit", "ActionPopup_Edit"}) {
        Action(name)->setData(2);
        connect(Action(name), &QAction::triggered, this, [this] { Guard([this] { Action_AddExecute(2); }); });
    }
    for (const char* name : {"Action_Delete", "ActionPopup_Delete"})
        connect(Action(name), &QAction::triggered, this,
                [this] { Guard([this] { ActionPopup_DeleteExecute(); }); });
    connect(Action("ActionFile_ClearListScale"), &QAction::triggered, this,
            [this] { Guard([this] { ActionFile_ClearListScaleExecute(); }); });
    connect(Action("ActionPopup_TestLink"), &QAction::triggered, this,
            [this] { Guard([this] { ActionPopup_TestLinkExecute(); }); });
    connect(Action("ActionServerMenu_Settings"), &QAction::triggered, this, [this] {
        Guard([this] {
            // One settings dialog at a time; its pause of the polling is the only one.
            if (serverSettingsOpen_) return;
            serverSettingsOpen_ = true;
            remote_.SuspendServerPolling();
            struct Resume {
                RemoteControl& remote;
                bool& open;
                ~Resume() {
                    remote.ResumeServerPolling();
                    open = false;
                }
            } resume{remote_, serverSettingsOpen_};
            if (remote_.ShowServerSettings(this, settings_)) {
                SettingsChanged();
            }
        });
    });
    for (const char* name : {"ActionFile_Exit", "Action_Exit"})
        connect(Action(name), &QAction::triggered, this,
                [this] { Guard([this] { ActionFile_ExitExecute(); }); });

    QMenuBar* bar = menuBar();
    bar->setObjectName("MainMenu");
    QMenu* file = bar->addMenu("File");
    file->addAction(Action("ActionFile_RunLabelDesigner"));
    file->addSeparator();
    QMenu* settings = file->addMenu("Settings");
    settings->addAction(Action("ActionFile_Settings_ControlProgramm"));
    settings->addSeparator();
    settings->addAction(Action("ActionFile_ClearListScale"));
    settings->addSeparator();
    settings->addAction(Action("ActionFile_Settings_Driver"));
    file->addSeparator();
    file->addAction(Action("ActionFile_Exit"));
    QMenu* server = bar->addMenu("Scale load server");
    server->addAction(Action("ActionServer_ViewServerControl"));
    server->addAction(Action("ActionServer_SendToServer"));
    server->addSeparator();
    server->addAction(Action("ActionServerMenu_Settings"));
    QMenu* help = bar->addMenu("Help");
    help->addAction(Action("ActionHelp_CheckUpdate"));
    help->addSeparator();
    help->addAction(Action("ActionHelp_About"));
    bar->addAction(Action("Action_Exit"));

    ListScalePopupMenu = new QMenu(this);
    ListScalePopupMenu->setObjectName("ListScalePopupMenu");
    const char* popup[] = {"ActionPopup_TestLink",
                           "ActionPopup_GetInfo",
                           "ActionPopup_Open",
                           nullptr,
                           "ActionPopup_LockScaleKeyboard",
                           "ActionPopup_UnLockScaleKeyboard",
                           nullptr,
                           "ActionPopup_ShowWeight",
                           "ActionPopup_ShowScaleKeyboard",
                           nullptr,
                           "ActionPopup_NewScaleWizard",
                           nullptr,
                           "ActionPopup_Add",
                           "ActionPopup_Edit",
                           "ActionPopup_Delete",
                           nullptr,
                           "ActionPopup_FullResetScale",
                           "ActionPopup_UpdateFirmware",
                           "ActionPopup_GetRAWData",
                           "ActionPopup_SetRAWData",
                           nullptr,
                           "ActionPopup_TestLinkAll"};
    for (const char* name : popup) {
        if (name)
            ListScalePopupMenu->addAction(Action(name));
        else
            ListScalePopupMenu->addSeparator();
    }
    connect(ListScalePopupMenu, &QMenu::aboutToShow, this,
            [this] { Guard([this] { ListScalePopupMenuPopup(); }); });
}

void TMainControlSoftForm::BuildPages() {
    MainPage = new QTabWidget(this);
    MainPage->setObjectName("MainPage");
    MainPage->setTabPosition(QTabWidget::South);
    setCentralWidget(MainPage);

    tabScaleList = new QWidget;
    tabScaleList->setObjectName("tabScaleList");
    auto* listLayout = new QVBoxLayout(tabScaleList);
    auto* buttons = new QHBoxLayout;
    for (auto [action, name] : {std::pair{"Action_Add", "butAdd"},
                                {"Action_Delete", "butDelete"},
                                {"Action_Search", "butSearch"},
                                {"Action_Edit", "butEdit"},
                                {"Action_Open", "butOpen"}}) {
        auto* button = new QToolButton(tabScaleList);
        button->setObjectName(name);
        button->setDefaultAction(Action(action));
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        button->setMinimumWidth(80);
        buttons->addWidget(button);
    }
    buttons->addStretch();
    listLayout->addLayout(buttons);

    ListScale = new QTableView(tabScaleList);
    ListScale->setObjectName("ListScale");
    ListScale->setModel(model);
    auto* delegate = new ListScaleDelegate(ListScale);
    ListScale->setItemDelegate(delegate);
    ListScale->verticalHeader()->hide();
    // Fixed row heights keep a long list as quick as a short one.
    ListScale->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    ListScale->verticalHeader()->setDefaultSectionSize(22);
    ListScale->horizontalHeader()->setSectionsClickable(true);
    ListScale->setSelectionBehavior(QAbstractItemView::SelectItems);
    ListScale->setSelectionMode(QAbstractItemView::SingleSelection);
    // A double click tests the device; typing or F2 edits the name or address in place.
    ListScale->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    ListScale->setContextMenuPolicy(Qt::CustomContextMenu);
    listLayout->addWidget(ListScale);
    connect(delegate, &ListScaleDelegate::ButtonClicked, this,
            [this](int column, int row) { Guard([=, this] { ListScaleButtonClick(column, row); }); });
    connect(ListScale, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        Guard([=, this] { ListScaleDblClickCell(index.row(), index.column()); });
    });
    connect(ListScale, &QTableView::customContextMenuRequested, this, [this](const QPoint& pos) {
        QModelIndex index = ListScale->indexAt(pos);
        if (!index.isValid()) return;
        QPoint global = ListScale->viewport()->mapToGlobal(pos);
        Guard([=, this] { ListScaleRightClickCell(index.row(), index.column(), global); });
    });
    connect(ListScale->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
        Guard([=, this] {
            if (model->rowCount() < 2 || model->Filling() || ListBusy()) return;
            QHeaderView* header = ListScale->horizontalHeader();
            Qt::SortOrder order = header->isSortIndicatorShown() &&
                                          header->sortIndicatorSection() == column &&
                                          header->sortIndicatorOrder() == Qt::AscendingOrder
                                      ? Qt::DescendingOrder
                                      : Qt::AscendingOrder;
            header->setSortIndicatorShown(true);
            header->setSortIndicator(column, order);
            model->sort(column, order);
            ListChanged();
        });
    });
    connect(ListScale->horizontalHeader(), &QHeaderView::sectionResized, this,
            [this](int column, int, int size) {
                if (!applyingWidths_ && column >= 0 && column < static_cast<int>(columnWidths_.size()) &&
                    size > 0)
                    columnWidths_[static_cast<size_t>(column)] = size;
            });
    MainPage->addTab(tabScaleList, "Scales list");

    // The server page: the remote control builds its widgets on it.
    tabServerControl = new QWidget;
    tabServerControl->setObjectName("tabServerControl");
    MainPage->addTab(tabServerControl, "Server control");

    tabSystemInfo = new QWidget;
    tabSystemInfo->setObjectName("tabSystemInfo");
    auto* ipList = new QPlainTextEdit(tabSystemInfo);
    ipList->setObjectName("MemoIPList");
    (new QVBoxLayout(tabSystemInfo))->addWidget(ipList);
    MainPage->addTab(tabSystemInfo, "Service info");

    FirstRunHelp = new QLabel(this, Qt::Tool | Qt::FramelessWindowHint);
    FirstRunHelp->setObjectName("FirstRunHelp");
    FirstRunHelp->setFixedSize(500, 350);
    FirstRunHelp->setWordWrap(true);
    FirstRunHelp->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    FirstRunHelp->setMargin(8);
    FirstRunHelp->setFrameStyle(QFrame::Box);
    FirstRunHelp->setLineWidth(4);
    FirstRunHelp->setAutoFillBackground(true);
    FirstRunHelp->setStyleSheet(
        "QLabel#FirstRunHelp { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, "
        "stop:0 #ffffff, stop:1 #dde6f3); border: 4px solid #8aa0c0; }");
    FirstRunHelp->setTextFormat(Qt::RichText);
    FirstRunHelp->setText(FirstRunHelpText());
    connect(FirstRunHelp, &QLabel::linkActivated, this,
            [this](const QString& anchor) { Guard([=, this] { FirstRunHelpAnchorClick(anchor); }); });
    FirstRunHelp->hide();
}

void TMainControlSoftForm::BuildStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName("MainStatusBar");
    const int widths[] = {520, 20, 0, 0};
    for (int i = 0; i < 4; ++i) {
        // The results panel: a long text is cut, whole in its tooltip.
        statusPanels[i] = i == 0 ? new TStatusLabel(bar) : new QLabel(bar);
        statusPanels[i]->setObjectName(QString("MainStatusBarPanel%1").arg(i));
        if (widths[i]) statusPanels[i]->setFixedWidth(widths[i]);
        bar->addWidget(statusPanels[i], i == 0 ? 1 : 0);
    }
    statusPanels[0]->setTextFormat(Qt::RichText);
}

void TMainControlSoftForm::UpdateClock() {
    double now = text::Now();
    int year, month, day, hour, minute, second, msec;
    text::DecodeDateTime(now, year, month, day, hour, minute, second, msec);
    statusPanels[2]->setText(QString::asprintf("%d:%02d:%02d", hour, minute, second));
    statusPanels[3]->setText(QString::asprintf("%04d.%02d.%02d", year, month, day));
}

QString TMainControlSoftForm::StatusText() const {
    return static_cast<TStatusLabel*>(statusPanels[0])->Html();
}

void TMainControlSoftForm::SetStatusText(const QString& html) {
    static_cast<TStatusLabel*>(statusPanels[0])->SetHtml(html);
}

ServerPageHost TMainControlSoftForm::ServerPage() const {
    return {.MainPage = MainPage, .tabServerControl = tabServerControl};
}

// ---- Start-up -------------------------------------------------------------------

bool TMainControlSoftForm::StartUp() {
    SetStatusText({});
    findChild<QPlainTextEdit*>("MemoIPList")->clear();
    remote_.InitServerStatGrid();

    if (!StartGoodsDatabase()) return false;

    // A file that is there is read on a thread of its own. When its settings
    // hold every value, start-up goes on with them while the list is still
    // being read; otherwise (values to add, a file that cannot be read) the
    // whole file is waited for and loaded as before.
    bool background = false;
    PrepareConfigHome(settings_);
    // The goods database is opened before the configuration is read: one
    // that cannot be opened stops the start with the file untouched.
    if (mainData_) {
        mainData_->SetDatabaseFile(QString::fromStdString(ProgramFileWithExtension(settings_, ".mdb")));
        if (!mainData_->OpenDatabase()) throw std::runtime_error(Str(kStrSettingsLoadError).toStdString());
    }
    const std::string file = ConfigFileNameOf(settings_);
    if (std::filesystem::exists(file)) {
        storeLoad_ = std::make_unique<StoreLoad>(file, [this] {
            QMetaObject::invokeMethod(
                this, [this] { Guard([this] { ListRowsArrived(); }); }, Qt::QueuedConnection);
        });
        std::unique_ptr<cfg::Node> stored = storeLoad_->WaitSettings();
        background = stored && LoadProgramSettingsFrom(settings_, *stored);
        if (!background) {
            storeLoad_->WaitEnd();
            settings_.ConfigFileName = file;
            if (storeLoad_->Result() == cfg::ParseResult::Ok)
                AdoptConfigDocument(settings_, storeLoad_->TakeDocument(), storeLoad_->Stamp());
            storeLoad_.reset();
        }
    }
    if (!background && !LoadProgramSettings(settings_))
        throw std::runtime_error(Str(kStrSettingsLoadError).toStdString());
    SettingsLoaded = true;

    ShowSettings();

    MainPage->setCurrentWidget(tabScaleList);
    ListScale->setFocus();

    // The stored widths lie after the list in the file: while the list is
    // read they are taken from the file's last bytes, and the whole file
    // confirms them at its end.
    LoadColumnWidths(!background);
    model->ResetRows({});

    if (background) {
        model->SetFilling(true);
        ApplicationEventsIdle();
    } else {
        LoadListNow();
    }

    try {
        ScaleDriver = seams_.createObject("ZemtaDriver.ZemtaOLEDriver");
    } catch (const std::exception& e) {
        return DriverRecovery(QString::fromUtf8(e.what()));
    }

    settings_.ServiceMode = false;
    try {
        ServiceDriver = seams_.createObject("ZemtaServiceDriver.ZemtaServiceOLEDriver");
        settings_.ServiceMode = true;
        setWindowTitle(windowTitle() + Str(kStrServiceModeTitle));
    } catch (const std::exception&) {
        ServiceDriver = {};  // no service mode
    }

    ScaleDriver.Put("Driver_EnableShowProgress", com::Variant(settings_.EnableShowProgress));
    if (!ListFilling()) remote_.StartWorkStatThread(model->Rows());

    for (const char* name : kServiceActions) {
        Action(name)->setEnabled(settings_.ServiceMode);
        Action(name)->setVisible(settings_.ServiceMode);
    }
    MainPage->setTabVisible(MainPage->indexOf(tabSystemInfo), settings_.ServiceMode);
    remote_.SetServiceMode(settings_.ServiceMode);

    if (settings_.EnAutoUpdate) UpdateCheckDue = UpdateCheckIsDue(text::Now(), settings_.LastUpdateDate);
    startUpReturned_ = true;
    if (ListFilling()) {
        // The rest follows when the list is in (it may be in already).
        QMetaObject::invokeMethod(
            this, [this] { Guard([this] { ListRowsArrived(); }); }, Qt::QueuedConnection);
        return true;
    }
    StartupDone = true;
    TellListCountProblem();
    if (model->rowCount() == 0) ListWasEmpty = true;
    return true;
}

void TMainControlSoftForm::TellListCountProblem() {
    // Once, in the status line: every entry was loaded, so nothing is lost,
    // but the file was changed by hand or by another program.
    if (settings_.ListCountProblem.empty()) return;
    SetStatusText("<B><FONT color=\"#FF0000\">" +
                  QString::fromStdString(settings_.ListCountProblem).toHtmlEscaped() + "</FONT></B>");
    settings_.ListCountProblem.clear();
}

bool TMainControlSoftForm::StartGoodsDatabase() {
    settings_.DatabaseMode = !HasNoDbSwitch(args_);
    if (settings_.DatabaseMode) {
        try {
            mainData_ = editors_->CreateMainDataModule(seams_);
        } catch (const std::exception& e) {
            // Yes goes on without a goods database, as with the switch NODB.
            if (!seams_.prompter->AskYesNo(this, Str(kStrErrorCaption),
                                           Str(kStrDatabaseObjectError) + QString::fromUtf8(e.what()) +
                                               Str(kStrDatabaseAskDriverLocation),
                                           BoxIcon::Error))
                return false;
        }
        settings_.DatabaseMode = mainData_ != nullptr;
        settings_.MainDataModule = mainData_.get();
    }
    if (!settings_.DatabaseMode) setWindowTitle(windowTitle() + Str(kStrNoDbModeTitle));
    return true;
}

void TMainControlSoftForm::FreeGoodsDatabase() {
    settings_.MainDataModule = nullptr;
    mainData_.reset();
}

void TMainControlSoftForm::ShowSettings() {
    remote_.ShowServerPageSettings();
}

void TMainControlSoftForm::LoadColumnWidths(bool stored) {
    columnWidths_.assign(std::begin(kLayoutWidths), std::end(kLayoutWidths));
    // Until widths are stored the shown columns get the list's own widths,
    // wide enough for a name beside its Open button.
    for (int column = 1; column <= 6; ++column)
        columnWidths_[static_cast<size_t>(column)] = kDefaultVisibleWidths[column - 1];
    if (settings_.SaveGridSettings) {
        if (stored)
            LoadGridColumns(settings_, kGridName, columnWidths_);
        else
            PeekGridColumnsAtEnd(settings_, kGridName, columnWidths_);
    }
    BuildListColumns();
}

namespace {
void PrepareLoadedRows(std::vector<ScaleRow>& rows) {
    for (ScaleRow& row : rows) {
        row.buttons = true;
        row.SetCell(kColLoad, {});
        row.SetCell(kColLink, {});
        row.SetCell(kColSerialNo, {});
    }
}
}  // namespace

void TMainControlSoftForm::LoadListNow() {
    std::vector<ScaleRow> rows;
    if (!LoadScaleList(settings_, rows)) throw std::runtime_error(Str(kStrListLoadError).toStdString());
    PrepareLoadedRows(rows);
    model->ResetRows(std::move(rows));
    ListLoaded = true;
}

void TMainControlSoftForm::StopListLoad() {
    if (!storeLoad_) return;
    storeLoad_.reset();  // stops the reading and waits for its thread
    model->SetFilling(false);
}

void TMainControlSoftForm::ListRowsArrived() {
    if (!storeLoad_) return;
    std::vector<ScaleRow> rows = storeLoad_->TakeRows();
    PrepareLoadedRows(rows);
    model->AppendRows(std::move(rows));
    if (startUpReturned_ && storeLoad_->Ended()) FinishListLoad();
}

void TMainControlSoftForm::FinishListLoad() {
    if (listWait_) listWait_->quit();
    const std::unique_ptr<StoreLoad> load = std::move(storeLoad_);
    model->SetFilling(false);
    if (load->Result() != cfg::ParseResult::Ok) {
        // The file turned out unreadable after its settings: the same as a
        // file that cannot be read at start. It is kept as ".bad", the
        // settings start again from a new file, and the list is empty.
        model->ResetRows({});
        SettingsLoaded = false;
        LoadProgramSettings(settings_);
        SettingsLoaded = true;
        ShowSettings();
        LoadColumnWidths(true);
        LoadListNow();
    } else {
        settings_.ListCountProblem = load->CountProblem();
        std::vector<ScaleRow> rest = load->TakeRows();
        PrepareLoadedRows(rest);
        model->AppendRows(std::move(rest));
        AdoptConfigDocument(settings_, load->TakeDocument(), load->Stamp());
        if (settings_.SaveGridSettings) LoadColumnWidths(true);
        // Entries out of the order the list writes them: the whole document decides.
        if (!load->RowsComplete())
            LoadListNow();
        else
            ListLoaded = true;
    }
    remote_.StartWorkStatThread(model->Rows());
    ApplicationEventsIdle();
    StartupDone = true;
    TellListCountProblem();
    if (model->rowCount() == 0) ListWasEmpty = true;
    if (isActiveWindow() && !activated_) {
        activated_ = true;
        QTimer::singleShot(0, this, [this] { Guard([this] { FormActivate(); }); });
    }
}

void TMainControlSoftForm::WaitForList() {
    // A loop that sleeps between events (processEvents with a time limit
    // never waits, and spinning would take the processor from the reading
    // thread). The end of the load ends it at once, before anything the end
    // schedules (the first activation) can run.
    if (!ListFilling()) return;
    QEventLoop loop;
    listWait_ = &loop;
    struct Clear {
        QEventLoop*& wait;
        ~Clear() { wait = nullptr; }
    } clear{listWait_};
    QTimer check;
    connect(&check, &QTimer::timeout, &loop, [&] {
        if (!ListFilling()) loop.quit();
    });
    check.start(50);
    loop.exec();
}

bool TMainControlSoftForm::DriverRecovery(const QString& error) {
    // The program ends here whatever the answer: nothing is saved over the file.
    StopListLoad();
    SettingsLoaded = ListLoaded = false;
    QString question = Str(kStrDriverAbsentAskLocation);
    question.replace("%s", error);
    if (!seams_.prompter->AskYesNo(this, Str(kStrDriverLoadErrorCaption), question, BoxIcon::Error))
        return false;
    // The driver here is a shared library: the filter names its extension.
    QString filter = Str(kStrDriverFileFilter).replace("*.dll", "*.so").replace("(*.*)|*.*", "(*.*)|*");
    const QString folder = QString::fromStdString(ProgramFolder(settings_));
    QString chosen =
        seams_.files->OpenFile(this, Str(kStrChooseDriverTitle), filter, "ZemtaDriver.so", folder);
    if (chosen.isEmpty()) return false;
    std::filesystem::path library(chosen.toStdString());
    // Registered by the registration tool that comes with the programs; the
    // new instance starts only after it has finished, and only when the
    // registration worked: otherwise it would stop at this same question.
    // The tool's own words say why it failed.
    QString output;
    const int exitCode =
        seams_.launcher->Run(folder + "/zemta-regsvr", {QString::fromStdString(library.filename().string())},
                             QString::fromStdString(library.parent_path().string()), &output);
    if (exitCode != 0) {
        QString text = QString("The driver library %1 could not be registered").arg(chosen);
        text += exitCode < 0 ? QString(": zemta-regsvr could not be run")
                             : QString(" (exit code %1)").arg(exitCode);
        if (!output.isEmpty()) text += ":\n\n" + output;
        seams_.prompter->Show(this, Str(kStrDriverLoadErrorCaption), text, BoxIcon::Error);
        return false;
    }
    std::string self = settings_.ProgramPath.empty() ? HostProgramPath() : settings_.ProgramPath;
    seams_.launcher->StartDetached(QString::fromStdString(self), {}, folder);
    return false;
}

// ---- First activation and the help pop-up ------------------------------------------

void TMainControlSoftForm::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && StartupDone && !activated_) {
        activated_ = true;
        QTimer::singleShot(0, this, [this] { Guard([this] { FormActivate(); }); });
    }
}

void TMainControlSoftForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (widthFitted_) return;
    widthFitted_ = true;
    // The layout's client area is narrower than the list's default columns:
    // the Serial No and Test columns would start out of sight. The room they
    // need is measured on the list as laid out now, and a vertical scroll
    // bar's width is kept free for a list longer than the window.
    int columns = kLayoutWidths[0];
    for (int width : kDefaultVisibleWidths) columns += width;
    QScrollBar* bar = ListScale->verticalScrollBar();
    const int needed = columns + (bar->isVisible() ? 0 : bar->sizeHint().width());
    const int missing = needed - ListScale->viewport()->width();
    if (missing > 0) resize(width() + missing, height());
}

void TMainControlSoftForm::AskAddEquipment() {
    if (seams_.prompter->AskYesNo(this, Str(kStrQuestionCaption), Str(kStrListEmptyAskAdd),
                                  BoxIcon::Question))
        RunAction("Action_Add");
}

void TMainControlSoftForm::TellKeptBadCopy() {
    if (settings_.KeptBadCopy.empty() && settings_.KeptBadReason.empty()) return;
    QString text = QString("The configuration file %1 could not be read")
                       .arg(QString::fromStdString(settings_.ConfigFileName));
    if (!settings_.KeptBadReason.empty())
        text += " (" + QString::fromStdString(settings_.KeptBadReason) + ")";
    text += settings_.KeptBadCopy.empty() ? QString(", and it could not be kept aside.")
                                          : QString(".\n\nIts contents are kept, unchanged, in %1.")
                                                .arg(QString::fromStdString(settings_.KeptBadCopy));
    text +=
        "\n\nThe program starts with its default settings and an empty equipment list; a new "
        "configuration file will be written.";
    settings_.KeptBadCopy.clear();
    settings_.KeptBadReason.clear();
    seams_.prompter->Show(this, Str(kStrErrorCaption), text, BoxIcon::Warning);
}

void TMainControlSoftForm::FormActivate() {
    // A damaged file is told before anything else: the welcome and the
    // empty list that follow would otherwise look like a first start.
    TellKeptBadCopy();
    if (settings_.FirstRun) {
        QRect area = screen() ? screen()->availableGeometry() : QRect(0, 0, 1024, 768);
        FirstRunHelp->move(area.left() + (area.width() - FirstRunHelp->width()) / 2,
                           area.top() + (area.height() - FirstRunHelp->height()) / 2);
        FirstRunHelp->show();
        settings_.FirstRun = false;
        if (ListWasEmpty) {
            ListWasEmpty = false;
            AskAddAfterHelp = true;
        }
    } else if (ListWasEmpty) {
        ListWasEmpty = false;
        AskAddEquipment();
    }
    if (UpdateCheckDue) {
        UpdateCheckDue = false;
        settings_.LastUpdateDate = text::Now();
        RunAction("ActionHelp_CheckUpdate");
    }
}

void TMainControlSoftForm::FirstRunHelpAnchorClick(const QString& anchor) {
    if (anchor == "close") {
        FirstRunHelp->hide();
        if (AskAddAfterHelp) {
            AskAddAfterHelp = false;
            AskAddEquipment();
        }
    } else if (anchor == "mailto") {
        seams_.launcher->OpenUrl(Str(kStrSupportMailLink));
    } else if (anchor == "update") {
        FirstRunHelp->hide();
        RunAction("ActionHelp_CheckUpdate");
    }
}

// ---- Shut-down -------------------------------------------------------------------

void TMainControlSoftForm::closeEvent(QCloseEvent* event) {
    // The window never waits for a scale, so it could end a firmware update
    // or a data reset half way, which can leave the scale unusable: it asks
    // first (Enter says no), and stays open unless told to go.
    if (!destroyed_ && devices_->WritesUnderWay() > 0 &&
        !seams_.prompter->AskYesNoDefaultNo(this, Str(kStrWarningCaption), Str(kStrCloseDuringWriteAsk),
                                            BoxIcon::Warning)) {
        event->ignore();
        return;
    }
    // A test of every row still running starts nothing more; what it has
    // under way ends on its own (Test all's loop is waiting for it).
    devices_->CancelTesting();
    Guard([this] { FormDestroy(); });
    event->accept();
}

void TMainControlSoftForm::ActionFile_ExitExecute() {
    close();
}

void TMainControlSoftForm::FormDestroy() {
    if (destroyed_) return;
    destroyed_ = true;
    const std::unique_ptr<QWidget> wait = editors_->ShowWait(this, "Save settings...");
    // The goods database goes last, also when a save fails.
    struct FreeLast {
        TMainControlSoftForm& window;
        ~FreeLast() { window.FreeGoodsDatabase(); }
    } freeLast{*this};
    // A list still coming in is left as the file holds it: the reading stops
    // and ListLoaded stays false, so no part of it is written back.
    StopListLoad();

    remote_.StopWorkStatThread();
    TakeServerPageSettings();
    // An early stop never writes defaults over the user's file.
    if (SettingsLoaded) {
        // Each save below reads the file the one before it wrote. While the
        // first run's flag was still up (the window never became active),
        // each would start from an empty document instead, and the last one
        // would leave only the column widths in the file.
        settings_.FirstRun = false;
        SaveProgramSettings(settings_);
    }
    if (ListLoaded) {
        SaveScaleList(settings_, model->Rows());
        if (settings_.SaveGridSettings) SaveGridColumns(settings_, kGridName, columnWidths_);
    }
}

void TMainControlSoftForm::TakeServerPageSettings() {
    remote_.TakeServerPageSettings();
}

void TMainControlSoftForm::ListChanged() {
    // A list still coming in, or one never read, is left as the file holds
    // it: the next change after it is in writes it whole.
    if (!ListLoaded || ListFilling() || destroyed_) return;
    try {
        SaveScaleList(settings_, model->Rows());
        if (settings_.SaveGridSettings) SaveGridColumns(settings_, kGridName, columnWidths_);
    } catch (const std::exception& e) {
        SetStatusText("<B><FONT color=\"#FF0000\">" +
                      QString("The equipment list could not be saved: %1")
                          .arg(QString::fromUtf8(e.what()))
                          .toHtmlEscaped() +
                      "</FONT></B>");
    }
}

void TMainControlSoftForm::SettingsChanged() {
    if (!SettingsLoaded || !StartupDone || destroyed_) return;
    TakeServerPageSettings();
    try {
        // The first run's help may still be up: saving says it was shown.
        const bool firstRun = settings_.FirstRun;
        settings_.FirstRun = false;
        SaveProgramSettings(settings_);
        settings_.FirstRun = firstRun;
    } catch (const std::exception& e) {
        SetStatusText(
            "<B><FONT color=\"#FF0000\">" +
            QString("The settings could not be saved: %1").arg(QString::fromUtf8(e.what())).toHtmlEscaped() +
            "</FONT></B>");
    }
}

// ---- Idle rules -------------------------------------------------------------------

void TMainControlSoftForm::ApplicationEventsIdle() {
    bool animate = remote_.Polling();
    if (statusPanels[1]->isVisible() != animate && isVisible()) statusPanels[1]->setVisible(animate);
    bool link = remote_.ServerLink();
    for (const char* name : {"ActionServer_DeleteSendQueries", "ActionServer_RestartQueryThreads",
                             "ActionServer_RestartTCPServers"})
        if (Action(name)->isEnabled() != link) Action(name)->setEnabled(link);

    // While the list is still coming in, nothing that changes it, or acts on
    // the whole of it, is offered.
    const bool filling = ListBusy();
    const bool haveRows = model->rowCount() > 0 && !filling;
    const bool rowSelected = haveRows && CurrentRow() >= 0;
    for (const char* name : kRowActions) Action(name)->setEnabled(rowSelected);
    // While every row is tested, the same item stops the test.
    QAction* testAll = Action("ActionPopup_TestLinkAll");
    const bool testing = devices_->Testing();
    if (testAllCaption_.isEmpty()) testAllCaption_ = testAll->text();
    testAll->setEnabled(haveRows || testing);
    if (const QString caption = testing ? QString(kStopTestAllCaption) : testAllCaption_;
        testAll->text() != caption)
        testAll->setText(caption);
    Action("ActionFile_ClearListScale")->setEnabled(haveRows);
    for (const char* name : {"Action_Add", "ActionPopup_Add", "Action_Search"})
        Action(name)->setEnabled(!filling);

    remote_.ServerPageIdle(filling);
    // Nor is the list sent while it is still coming in.
    if (filling) Action("ActionServer_SendToServer")->setEnabled(false);
}

// ---- The equipment list ----------------------------------------------------------

void TMainControlSoftForm::ApplyColumnWidths() {
    applyingWidths_ = true;
    for (int column = 0; column < kColumnCount; ++column)
        ListScale->setColumnWidth(column, columnWidths_[static_cast<size_t>(column)]);
    applyingWidths_ = false;
}

void TMainControlSoftForm::BuildListColumns() {
    // The list's forty columns; the stored widths only cover those the
    // layout had, the others start at the default width.
    columnWidths_.resize(kColumnCount, kDefaultWidth);
    if (!settings_.SaveGridSettings)
        for (int column = 1; column <= 6; ++column)
            columnWidths_[static_cast<size_t>(column)] = kDefaultVisibleWidths[column - 1];
    ApplyColumnWidths();
    for (int column = 0; column < kColumnCount; ++column)
        ListScale->setColumnHidden(column, column >= kColComment);
}

void TMainControlSoftForm::AddRowButtons(int row) {
    model->SetButtons(row, true);
}

int TMainControlSoftForm::CurrentRow() const {
    QModelIndex index = ListScale->currentIndex();
    return index.isValid() ? index.row() : -1;
}

void TMainControlSoftForm::SelectRow(int row, int column) {
    if (row < 0 || row >= model->rowCount()) {
        ListScale->setCurrentIndex({});
        return;
    }
    ListScale->setCurrentIndex(model->index(row, column));
    // The row's actions follow the selection now, not at the idle rule's next tick: a click
    // that selects the row and runs one of them at once would find it still disabled (as the
    // list left it while it came in, or with no row selected) and do nothing.
    ApplicationEventsIdle();
}

void TMainControlSoftForm::ListScaleButtonClick(int column, int row) {
    SelectRow(row, column);
    RunAction(column == kColName ? "ActionPopup_Open" : "ActionPopup_TestLink");
}

void TMainControlSoftForm::ListScaleDblClickCell(int row, int column) {
    if (row < 0 || column <= 0) return;
    SelectRow(row, column);
    RunAction("ActionPopup_TestLink");
}

bool TMainControlSoftForm::ListScaleRightClickCell(int row, int column, const QPoint& globalPos) {
    if (row < 0 || column <= 0) return false;
    SelectRow(row, column);
    ListScalePopupMenu->popup(globalPos);
    return true;
}

void TMainControlSoftForm::ListScalePopupMenuPopup() {
    int row = CurrentRow();
    bool scale = row >= 0 && IsScale(model->Row(row));
    bool visible = scale && settings_.ServiceMode;
    for (const char* name :
         {"ActionPopup_ShowWeight", "ActionPopup_ShowScaleKeyboard", "ActionPopup_GetRAWData",
          "ActionPopup_SetRAWData", "ActionPopup_NewScaleWizard", "ActionPopup_FullResetScale"})
        Action(name)->setVisible(visible);
}

void TMainControlSoftForm::Action_AddExecute(int tag) {
    if (ListBusy()) return;
    const bool add = tag == 1;
    QStringList addresses;
    for (int row = 0; row < model->rowCount(); ++row) addresses << model->Cell(row, kColIPAddress);
    remote_.SuspendServerPolling();
    struct Resume {
        TMainControlSoftForm* form;
        bool pending = true;
        void Now() {
            if (!std::exchange(pending, false)) return;
            form->remote_.ResumeServerPolling();
            form->remote_.StartWorkStatThread(form->model->Rows());
        }
        ~Resume() { Now(); }
    } resume{this};

    EquipmentEntry entry;
    int row = CurrentRow();
    if (!add) {
        if (row < 0) return;
        auto flag = [&](int column) {
            int value = 0;
            QString cell = model->Cell(row, column);
            if (!ReadCellInt(cell.toStdString(), value))
                throw std::runtime_error("'" + cell.toStdString() + "' is not a valid integer value");
            return value != 0;
        };
        entry.name = model->Cell(row, kColName);
        entry.ipAddress = model->Cell(row, kColIPAddress);
        entry.comment = model->Cell(row, kColComment);
        entry.baseFile = model->Cell(row, kColBaseFile);
        entry.settingsFile = model->Cell(row, kColSettingsFile);
        entry.hotKeysFile = model->Cell(row, kColHotKeysFile);
        entry.logoFile = model->Cell(row, kColLogoFile);
        for (int j = 0; j < kLabelFormats; ++j) {
            entry.enLabel[j] = flag(kColFirstLabel + 2 * j);
            entry.labelFile[j] = model->Cell(row, kColFirstLabel + 2 * j + 1);
        }
        for (int j = 0; j < kFonts; ++j) {
            entry.enFont[j] = flag(kColFirstFont + 2 * j);
            entry.fontFile[j] = model->Cell(row, kColFirstFont + 2 * j + 1);
        }
    }
    seams_.equipment->Bind(ScaleDriver, settings_, seams_);
    if (!seams_.equipment->Run(this, add, addresses, entry)) return;

    if (add) {
        row = model->AppendRow();
        SelectRow(row);
        model->SetCell(row, kColNumber, QString::number(model->rowCount()));
    }
    // A row given another address: what it showed of its link was the old
    // address's answer, and a test under way asks the old address; the row
    // is tested anew for the address it has now.
    const bool moved = !add && model->Cell(row, kColIPAddress).trimmed() != entry.ipAddress.trimmed();
    const bool retest = moved && model->Cell(row, kColLink) == Str(kStrTesting);
    if (moved) {
        model->SetCell(row, kColLink, {});
        model->SetCell(row, kColSerialNo, {});
    }
    model->SetCell(row, kColName, entry.name);
    model->SetCell(row, kColIPAddress, entry.ipAddress);
    model->SetCell(row, kColComment, entry.comment);
    model->SetCell(row, kColBaseFile, entry.baseFile);
    model->SetCell(row, kColSettingsFile, entry.settingsFile);
    model->SetCell(row, kColHotKeysFile, entry.hotKeysFile);
    model->SetCell(row, kColLogoFile, entry.logoFile);
    for (int j = 0; j < kLabelFormats; ++j) {
        model->SetCell(row, kColFirstLabel + 2 * j, entry.enLabel[j] ? "1" : "0");
        model->SetCell(row, kColFirstLabel + 2 * j + 1, entry.labelFile[j]);
    }
    for (int j = 0; j < kFonts; ++j) {
        model->SetCell(row, kColFirstFont + 2 * j, entry.enFont[j] ? "1" : "0");
        model->SetCell(row, kColFirstFont + 2 * j + 1, entry.fontFile[j]);
    }
    model->SetCell(row, kColType, "0");
    AddRowButtons(row);
    ListChanged();
    if (retest) {
        SelectRow(row);
        ActionPopup_TestLinkExecute();
    }
    if (add &&
        seams_.prompter->AskYesNo(this, Str(kStrQuestionCaption), Str(kStrRunWizardAsk), BoxIcon::Question)) {
        // The list's pause ends first: the wizard pauses the polling itself, and
        // pauses do not nest (an inner resume would restart it under the outer
        // pause, and the outer resume would find the timers it saved stopped).
        resume.Now();
        RunAction("ActionPopup_NewScaleWizard");
    }
}

void TMainControlSoftForm::ActionPopup_DeleteExecute() {
    if (ListBusy()) return;
    if (!seams_.prompter->AskYesNo(this, Str(kStrConfirmationCaption), Str(kStrRemoveEquipmentAsk),
                                   BoxIcon::None))
        return;
    SetStatusText({});
    int row = CurrentRow();
    if (row >= 0) {
        model->SetButtons(row, false);
        model->RemoveRow(row);
    }
    ListChanged();
    remote_.StartWorkStatThread(model->Rows());
}

void TMainControlSoftForm::ActionFile_ClearListScaleExecute() {
    if (ListBusy()) return;
    // The whole list goes with one click and Exit saves it so: a misclick
    // must not cost the shop its list, so this asks, and Enter answers No.
    int devices = 0;
    for (const ScaleRow& row : model->Rows())
        if (row.buttons) ++devices;
    if (devices > 0 &&
        !seams_.prompter->AskYesNoDefaultNo(this, Str(kStrConfirmationCaption),
                                            Str(kStrClearListAsk).arg(devices), BoxIcon::Warning))
        return;
    model->ClearList();
    ListChanged();
    remote_.StartWorkStatThread(model->Rows());
}

void TMainControlSoftForm::ActionPopup_TestLinkExecute() {
    int row = CurrentRow();
    if (row < 0) return;
    const bool scale = IsScale(model->Row(row));
    const QString address = model->Cell(row, kColIPAddress);
    int port = 0;
    if (!text::TryStrToInt(model->Cell(row, kColIPPort).toStdString(), port)) port = 0;
    auto failed = [this, address](const QString& raised) {
        seams_.prompter->Show(this, Str(kStrErrorCaption), Str(kStrDriverCallError) + "(" + raised + ")",
                              BoxIcon::Error);
        SetStatusText(Str(kStrDriverCallError));
        ShowLinkResult(address, Str(kStrErrorCaption), {});
    };
    SetStatusText(Str(scale ? kStrScaleTestRunning : kStrTerminalTestRunning));
    model->SetCell(row, kColLink, Str(kStrTesting));
    // In service mode the service driver asks, on a worker of its own with an
    // object of its own, as the service list does: a silent device never
    // stops the window.
    ScaleWorker& worker = settings_.ServiceMode ? ServiceWorkerFor(address) : WorkerFor(address);
    if (worker.Busy()) return;  // the test under way answers for this one too
    worker.Post(
        this,
        [this, address, scale, port](const com::OleObject& driver) -> ScaleWorker::Reply {
            const LinkTest result = TestLinkOn(driver, address, scale, port);
            return [this, address, result] { ShowLinkTest(address, result); };
        },
        failed, ScaleWorker::AtClose::Drop, Str(kStrScaleTestRunning));
}

TMainControlSoftForm::LinkTest TMainControlSoftForm::TestLinkOn(const com::OleObject& driver,
                                                                const QString& address, bool scale,
                                                                int port) {
    LinkTest result;
    driver.Put("IPAddress", com::Variant(address.toStdU16String()));
    if (!scale) {
        driver.Put("IPMode", com::Variant(true));
        driver.Put("IPPort", com::Variant(port));
    }
    driver.Call("TestLink");
    result.error = driver.Get("LastError").ToInt();
    if (result.error != 0)
        result.message = QString::fromStdU16String(driver.Get("LastErrorMessage").ToText());
    else
        result.serial = driver.Get("SerialNumber").ToInt();
    return result;
}

void TMainControlSoftForm::ShowLinkTest(const QString& address, const LinkTest& result) {
    {
        if (result.error != 0) {
            SetStatusText(CommandErrorText(Str(kStrTestErrorOpen), result.error, result.message, address));
            ShowLinkResult(address, Str(kStrErrorCaption), {});
        } else {
            SetStatusText(Str(kStrTestOk));
            ShowLinkResult(address, "OK", QString::number(result.serial));
        }
    }
}

void TMainControlSoftForm::ShowLinkResult(const QString& address, const QString& link,
                                          const QString& serial) {
    // The list may have changed while the scale was asked: the result goes to
    // the rows that still hold the address.
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->Cell(row, kColIPAddress).trimmed() != address.trimmed()) continue;
        model->SetCell(row, kColLink, link);
        model->SetCell(row, kColSerialNo, serial);
    }
}

}  // namespace centre
