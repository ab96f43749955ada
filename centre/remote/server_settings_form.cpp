/*
 * A Qt dialog that edits a remote daemon's settings and starts or stops its system service, with a
 * standalone helper, RunProgram, that runs a process without a shell under a time-out. Build lays
 * out four tab pages and routes button clicks through centre::Guarded. Slow work (the
 * service-manager query, start and stop, and the TCP exchanges for version, load and save) runs on
 * a std::async thread while the GUI thread keeps pumping events and mirrors the progress. Because
 * events are pumped during that work, the flags ServiceQuerying, ServiceBusy and ExchangeBusy keep
 * the same work from starting twice, and ReactToChanges keeps programmatic fills from marking the
 * dialog changed. ApplicationEvents1Idle runs every 100 ms and turns ServiceFound, ServiceRunning,
 * ServerAvailable and SettingsLoaded into enabled buttons and tabs. Values go from the controls
 * into a TRemoteSettings through ControlsToSettings and back through SettingsToControls.
 */
#include "centre/remote/server_settings_form.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QValidator>
#include <atomic>
#include <future>

#include "centre/remote/field_config_form.h"
#include "centre/shell/strings.h"

namespace remote {

using centre::Str;

namespace {

// The widget is parented to the page, so Qt deletes it with the page; the object name is its only
// other setting.
QLineEdit* Edit(QWidget* parent, const char* name) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    return e;
}

// Same as Edit, for a push button with its caption.
QPushButton* Button(QWidget* parent, const char* name, const QString& text) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    return b;
}

// Shown in labInputError each time TAsciiValidator refuses a keystroke.
const char* const kAsciiOnly =
    "The server's settings take ASCII characters only (Latin letters, digits and signs): "
    "other characters cannot be sent.";

// Refuses any text with a character outside 7-bit ASCII, and says so.
class TAsciiValidator final : public QValidator {
  public:
    // Parented to its line edit, so it is deleted with it; refused may be empty, and validate then
    // only refuses.
    TAsciiValidator(QObject* parent, std::function<void()> refused)
        : QValidator(parent), refused_(std::move(refused)) {}
    // One bad character makes the whole text Invalid, so Qt drops the edit that brought it and the
    // field keeps its former text. Control characters below 0x20 (a tab, a line break) are refused
    // as well as anything at or above 0x80. Example: typing "é" (0xE9) after "C:/q" leaves "C:/q"
    // and calls refused_. Empty text is Acceptable, and the cursor position is ignored.
    State validate(QString& input, int&) const override {
        for (QChar c : input)
            if (c.unicode() >= 0x80 || c.unicode() < 0x20) {
                if (refused_) refused_();
                return Invalid;
            }
        return Acceptable;
    }

  private:
    std::function<void()> refused_;
};

// The caller's text is HTML-escaped, so a "<" in it shows as written and is not read as markup.
QLabel* Note(QWidget* parent, const QString& italic) {
    auto* l = new QLabel("<span style='color:blue'><b>*</b> - <i>" + italic.toHtmlEscaped() + "</i></span>",
                         parent);
    return l;
}

}  // namespace

// The program is waited for twice, up to timeout to start and again up to timeout to finish, so
// the whole call may take about twice the time-out. A program that cannot start leaves ExitCode at
// its default and puts Qt's error text in Err. A program that overruns is killed and Err says
// "timed out". Otherwise Out and Err hold everything the program wrote.
TRunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                      std::chrono::milliseconds timeout) {
    QProcess p;
    QStringList list;
    for (const std::string& a : args) list << QString::fromStdString(a);
    p.start(QString::fromStdString(program), list);  // no shell: each argument stays one
    TRunResult r;
    // False when the program cannot be found or launched within the time.
    if (!p.waitForStarted(static_cast<int>(timeout.count()))) {
        r.Err = p.errorString().toStdString();
        return r;
    }
    if (!p.waitForFinished(static_cast<int>(timeout.count()))) {
        // The process is killed and then given up to a second to end, so it is not left running
        // after QProcess is destroyed.
        p.kill();
        p.waitForFinished(1000);
        r.Err = "timed out";
        return r;
    }
    // exitCode only means something after a normal exit, so a crash reports -1.
    r.ExitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.Out = p.readAllStandardOutput().toStdString();
    r.Err = p.readAllStandardError().toStdString();
    return r;
}

// Build must come first, because everything after it uses the widgets. ReactToChanges stays false
// here, so the setText calls below do not mark the dialog changed. Both of TCPClient's time-outs
// take the caller's timeout.
TServerSettingsForm::TServerSettingsForm(QWidget* owner, centre::MProgrammSettings& settings,
                                         TServiceManager& services, centre::Prompter& prompter,
                                         std::chrono::milliseconds timeout, bool loadNow)
    : QDialog(owner), settings_(settings), services_(services), prompter_(prompter) {
    TCPClient.ConnectTimeout = timeout;
    TCPClient.ReadTimeout = timeout;
    Build();
    ReactToChanges = false;
    EditingTarget = true;
    ResetModified();
    panelProgress->hide();
    Pages->setCurrentWidget(tabService);
    strServiceComputer->setText(QString::fromStdString(settings_.ServerComputer));
    TCPClient.Port = kCommandPort;
    FieldsConfig = settings_.FieldsConfig;
    EditingTarget = false;
    // Without loadNow the dialog contacts nothing yet and only shows its "checking" and "loading"
    // texts. The first real query and load are left to LoadFirst.
    if (!loadNow) {
        strServiceState->setText(kChecking);
        ShowVersionText(kLoading, palette().color(QPalette::WindowText));
        ApplicationEvents1Idle();
        return;
    }
    LoadFirst();
}

// Asks for the service state and the daemon's version, loads the settings only if the daemon
// answered, and opens the Common tab only if that load worked. ReactToChanges stays false the
// whole time so the loaded values do not count as edits; butLoadSettingsClick restores the false
// it found.
void TServerSettingsForm::LoadFirst() {
    ReactToChanges = false;
    RefreshServiceState();
    if (ServerAvailable) butLoadSettingsClick();
    if (ServerAvailable && SettingsLoaded) Pages->setCurrentWidget(tabCommon);
    ReactToChanges = true;
    ApplicationEvents1Idle();
}

// Closes any connection an exchange may have left open.
TServerSettingsForm::~TServerSettingsForm() {
    ForceDisconnect(TCPClient);
}

// Every widget is parented to the dialog or to one of its pages. Tabs are added in the order
// Service, Common, Import parameters, Import file format, so indexes 1 to 3 are the pages
// ApplicationEvents1Idle enables only after a load.
void TServerSettingsForm::Build() {
    setObjectName("TServerSettingsForm");
    resize(428, 294);
    Pages = new QTabWidget(this);
    Pages->setObjectName("Pages");

    // Service
    tabService = new QWidget;
    tabService->setObjectName("tabService");
    strServiceComputer = Edit(tabService, "strServiceComputer");
    strServiceComputer->setPlaceholderText("this computer");
    strUserName = Edit(tabService, "strUserName");
    strPassword = Edit(tabService, "strPassword");
    strPassword->setEchoMode(QLineEdit::Password);
    // Read-only: it only shows the state, and a click on it asks again through eventFilter, hence
    // the hand cursor.
    strServiceState = Edit(tabService, "strServiceState");
    strServiceState->setReadOnly(true);
    strServiceState->setCursor(Qt::PointingHandCursor);
    // Tag 1 is start and 2 is stop, the same values the click handlers pass to butStartClick.
    butStart = Button(tabService, "butStart", Str(centre::kStrStartDisabledMarked));
    butStart->setProperty("Tag", 1);
    butStop = Button(tabService, "butStop", "Stop");
    butStop->setProperty("Tag", 2);
    butInstall = Button(tabService, "butInstall", "Install service ");
    butInstall->setEnabled(false);
    butLoadSettings = Button(tabService, "butLoadSettings", "Get settings");
    butSaveSettings = Button(tabService, "butSaveSettings", "Set settings");
    // A click on this label asks the daemon for its version again, through eventFilter.
    labServerVersion = new QLabel(Str(centre::kStrNoServerVersion), tabService);
    labServerVersion->setObjectName("labServerVersion");
    labServerVersion->setAlignment(Qt::AlignCenter);
    labServerVersion->setCursor(Qt::PointingHandCursor);
    auto* serviceForm = new QFormLayout;
    serviceForm->addRow("Computer:", strServiceComputer);
    serviceForm->addRow("User:", strUserName);
    serviceForm->addRow("Password:", strPassword);
    serviceForm->addRow("Service state", strServiceState);
    auto* serviceButtons = new QHBoxLayout;
    for (QPushButton* b : {butStart, butStop, butInstall}) serviceButtons->addWidget(b);
    auto* settingsButtons = new QHBoxLayout;
    settingsButtons->addWidget(butLoadSettings);
    settingsButtons->addWidget(butSaveSettings);
    auto* serviceBox = new QVBoxLayout(tabService);
    serviceBox->addLayout(serviceForm);
    serviceBox->addLayout(serviceButtons);
    serviceBox->addWidget(labServerVersion);
    serviceBox->addLayout(settingsButtons);

    // Common
    tabCommon = new QWidget;
    tabCommon->setObjectName("tabCommon");
    strQueryPath = Edit(tabCommon, "strQueryPath");
    strJournalsPath = Edit(tabCommon, "strJournalsPath");
    chkEnableLogFile = new QCheckBox("Write program operation protocol", tabCommon);
    chkEnableLogFile->setObjectName("chkEnableLogFile");
    chkEnableQueryArchive = new QCheckBox("Save original files before loading", tabCommon);
    chkEnableQueryArchive->setObjectName("chkEnableQueryArchive");
    chkEnableJournals = new QCheckBox("Write transfer data journal", tabCommon);
    chkEnableJournals->setObjectName("chkEnableJournals");
    comboMaxLogEventLevel = new QComboBox(tabCommon);
    comboMaxLogEventLevel->setObjectName("comboMaxLogEventLevel");
    comboMaxLogEventLevel->addItems(
        {"No events", "Information", "Object create", "Object delete", "Warning", "Errors", "Unknown"});
    // No level is chosen until a load fills one in; ControlsToSettings then reads -1.
    comboMaxLogEventLevel->setCurrentIndex(-1);
    strSendThreadsCount = new QSpinBox(tabCommon);
    strSendThreadsCount->setObjectName("strSendThreadsCount");
    // Shows 5 until a load replaces it; the spin box holds the value within kThreadsMin to
    // kThreadsMax.
    strSendThreadsCount->setRange(kThreadsMin, kThreadsMax);
    strSendThreadsCount->setValue(5);
    auto* common = new QFormLayout(tabCommon);
    common->addRow("Path for send query*:", strQueryPath);
    common->addRow(chkEnableLogFile);
    common->addRow(chkEnableQueryArchive);
    common->addRow("Journal path*:", strJournalsPath);
    common->addRow(chkEnableJournals);
    common->addRow("Event levels in protocol:", comboMaxLogEventLevel);
    common->addRow("Quantity send threads:", strSendThreadsCount);
    common->addRow(Note(tabCommon, "folders are located on the computer, where server is started"));

    // Import parameters
    tabImport = new QWidget;
    tabImport->setObjectName("tabImport");
    strImportPath = Edit(tabImport, "strImportPath");
    strImportInterval = new QSpinBox(tabImport);
    strImportInterval->setObjectName("strImportInterval");
    strImportInterval->setRange(kIntervalMin, kIntervalMax);
    strImportInterval->setValue(20);
    strImportInterval->setSuffix(" sec.");
    strFileMask_DividerIP = Edit(tabImport, "strFileMask_DividerIP");
    // The IP divider is one character.
    strFileMask_DividerIP->setMaxLength(1);
    strFileMask_DividerIP->setText("#");
    // This mask field and the next are display-only: disabled, and not read by ControlsToSettings.
    auto* maskAll = Edit(tabImport, "strImportMaskAll");
    maskAll->setText("*.___");
    maskAll->setToolTip("File mask for load all scale");
    maskAll->setEnabled(false);
    auto* maskOne = Edit(tabImport, "strImportMaskOne");
    maskOne->setText("*#nnn.___");
    maskOne->setToolTip("File mask for load one scale");
    maskOne->setEnabled(false);
    // A fixed legend of the import file extensions.
    auto* legend = new QLabel(
        "<span style='color:#4a6a8a'>, legeng:<br>nnn - IP addres scale<br>Import files extention:<br>"
        ".plu - goods database files (full load mode)<br>.txu - goods database files (update mode)<br>"
        ".key - hotkeys map<br>.scr - label template<br>.ini - scale settings</span>",
        tabImport);
    auto* import = new QFormLayout(tabImport);
    import->addRow("Import path*:", strImportPath);
    import->addRow("Import interval:", strImportInterval);
    import->addRow("IP divider:", strFileMask_DividerIP);
    import->addRow("Import file mask:", maskAll);
    import->addRow("or", maskOne);
    import->addRow(new QLabel("for the certain scale download", tabImport));
    import->addRow(legend);
    import->addRow(Note(tabImport, "folder are located on the computer, where server is started"));

    // Import file format
    tabImportFormat = new QWidget;
    tabImportFormat->setObjectName("tabImportFormat");
    comboImportEncodingWindows = new QComboBox(tabImportFormat);
    comboImportEncodingWindows->setObjectName("comboImportEncodingWindows");
    comboImportEncodingWindows->addItems({"Windows", "DOS"});
    comboImportFileType = new QComboBox(tabImportFormat);
    comboImportFileType->setObjectName("comboImportFileType");
    comboImportFileType->addItems({"Text", "CVS"});
    // The user cannot change the file type, but SettingsToControls sets it and ControlsToSettings
    // reads it back, so a loaded value goes out unchanged on save.
    comboImportFileType->setEnabled(false);
    radioImportFileVariable = new QRadioButton("delimited", tabImportFormat);
    radioImportFileVariable->setObjectName("radioImportFileVariable");
    radioImportFileVariable->setChecked(true);
    radioImportFileFix = new QRadioButton("fixed", tabImportFormat);
    radioImportFileFix->setObjectName("radioImportFileFix");
    strImportSimpleSeparator = Edit(tabImportFormat, "strImportSimpleSeparator");
    strImportSimpleSeparator->setText(";");
    comboImportExtraFormat = new QComboBox(tabImportFormat);
    comboImportExtraFormat->setObjectName("comboImportExtraFormat");
    comboImportExtraFormat->addItems(
        {"Not used", "Digi scale. Program QLoad-SM. Simple", "Digi scale. Program QLoad-SM. CSV."});
    // No preset is chosen until a load; index 0, "Not used", is what setImportModify falls back
    // to.
    comboImportExtraFormat->setCurrentIndex(-1);
    butConfigureField = Button(tabImportFormat, "butConfigureField", "Set fields parameter");
    auto* kind = new QHBoxLayout;
    kind->addWidget(radioImportFileVariable);
    kind->addWidget(radioImportFileFix);
    auto* format = new QFormLayout(tabImportFormat);
    format->addRow("Encoding:", comboImportEncodingWindows);
    format->addRow("File type:", comboImportFileType);
    format->addRow(kind);
    format->addRow("Delimiter fields in file", strImportSimpleSeparator);
    format->addRow("Import format specific:", comboImportExtraFormat);
    format->addRow(butConfigureField);

    Pages->addTab(tabService, "Service");
    Pages->addTab(tabCommon, "Common");
    Pages->addTab(tabImport, "Import parameters");
    Pages->addTab(tabImportFormat, "Import file format");

    // The progress panel floats over the pages at a fixed place, outside every layout. Load and
    // save show it and raise it above the tabs.
    panelProgress = new QWidget(this);
    panelProgress->setObjectName("panelProgress");
    ProgressBar = new QProgressBar(panelProgress);
    ProgressBar->setObjectName("Progress");
    ProgressBar->setGeometry(0, 0, 240, 20);
    panelProgress->setGeometry(92, 80, 240, 20);

    // Why a typed value was refused, or which values the daemon holds that
    // the dialog could not read.
    labInputError = new QLabel(this);
    labInputError->setObjectName("labInputError");
    labInputError->setWordWrap(true);
    labInputError->setStyleSheet("color: red;");
    labInputError->hide();

    butOk = Button(this, "butOk", "OK");
    butCancel = Button(this, "butCancel", "Cancel");
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(butOk);
    bottom->addWidget(butCancel);
    auto* all = new QVBoxLayout(this);
    all->addWidget(Pages);
    all->addWidget(labInputError);
    all->addLayout(bottom);
    // The daemon's settings travel as 7-bit text: anything else would reach
    // it as question marks, so it is refused where it is typed.
    for (QLineEdit* e :
         {strQueryPath, strJournalsPath, strImportPath, strFileMask_DividerIP, strImportSimpleSeparator})
        e->setValidator(new TAsciiValidator(e, [this] { ShowInputError(kAsciiOnly); }));

    // Each wrapped handler runs inside centre::Guarded with the prompter and this dialog, so an
    // exception thrown by a handler goes to Guarded and not out through the Qt slot. The handler
    // is copied into the returned lambda.
    auto guard = [this](auto fn) { return [this, fn] { centre::Guarded(prompter_, this, [&] { fn(); }); }; };
    connect(butStart, &QPushButton::clicked, this, guard([this] { butStartClick(1); }));
    connect(butStop, &QPushButton::clicked, this, guard([this] { butStartClick(2); }));
    connect(butLoadSettings, &QPushButton::clicked, this, guard([this] { butLoadSettingsClick(); }));
    connect(butSaveSettings, &QPushButton::clicked, this, guard([this] { butSaveSettingsClick(); }));
    connect(butOk, &QPushButton::clicked, this, guard([this] { butOkClick(); }));
    // Cancel closes the dialog directly. It saves nothing, and it writes neither ServerComputer
    // nor FieldsConfig into the program's settings.
    connect(butCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(butConfigureField, &QPushButton::clicked, this, guard([this] { butConfigureFieldClick(); }));
    for (QLineEdit* e : {strQueryPath, strJournalsPath, strImportPath})
        connect(e, &QLineEdit::textChanged, this, [this] { setModifySettings(); });
    connect(comboMaxLogEventLevel, &QComboBox::currentIndexChanged, this, [this] { setModifySettings(); });
    connect(strSendThreadsCount, &QSpinBox::valueChanged, this, [this] { setModifySettings(); });
    connect(strImportInterval, &QSpinBox::valueChanged, this, [this] { setModifySettings(); });
    // Every edit of every control marks the dialog changed, by keyboard as by
    // mouse: an edit without the mark would not be sent on OK.
    connect(strFileMask_DividerIP, &QLineEdit::textChanged, this, [this] { setModifySettings(); });
    // A hand-edited separator goes through setImportModify, which also sets the preset combo back
    // to "Not used", since the format no longer matches a preset.
    connect(strImportSimpleSeparator, &QLineEdit::textChanged, this, [this] { setImportModify(); });
    for (QCheckBox* c : {chkEnableLogFile, chkEnableJournals, chkEnableQueryArchive})
        connect(c, &QCheckBox::toggled, this, [this] { setModifySettings(); });
    connect(comboImportEncodingWindows, &QComboBox::currentIndexChanged, this, [this] { setImportModify(); });
    connect(comboImportFileType, &QComboBox::currentIndexChanged, this, [this] { setImportModify(); });
    connect(radioImportFileVariable, &QRadioButton::toggled, this, [this] { setImportModify(); });
    connect(radioImportFileFix, &QRadioButton::toggled, this, [this] { setImportModify(); });
    // Guarded, because ApplyImportPreset may throw.
    connect(comboImportExtraFormat, &QComboBox::currentIndexChanged, this,
            guard([this] { comboImportExtraFormatChange(); }));
    // These six objects feed eventFilter: clicks on the first three and focus changes on the last
    // three.
    for (QObject* o :
         {static_cast<QObject*>(strServiceState), static_cast<QObject*>(labServerVersion),
          static_cast<QObject*>(strImportSimpleSeparator), static_cast<QObject*>(strServiceComputer),
          static_cast<QObject*>(strUserName), static_cast<QObject*>(strPassword)})
        o->installEventFilter(this);

    // The state refresh repeats every 5 seconds while ApplicationEvents1Idle keeps this timer
    // running; the idle pass itself runs every 100 ms.
    TimerRefreshServiceState.setInterval(5000);
    connect(&TimerRefreshServiceState, &QTimer::timeout, this, [this] { RefreshServiceState(); });
    connect(&idle_, &QTimer::timeout, this, [this] { ApplicationEvents1Idle(); });
    idle_.start(100);
}

// A press on the state field refreshes it, and its errors stay inside RefreshServiceState. A press
// on the version label refreshes under Guarded, because that refresh rethrows. A press on the
// separator sets the preset back even when nothing is typed. Focus in the computer, user or
// password field sets EditingTarget, which pauses the state refresh and greys the state text.
// Every event is still passed on to QDialog.
bool TServerSettingsForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
        if (watched == strServiceState) RefreshServiceState();
        if (watched == labServerVersion) centre::Guarded(prompter_, this, [this] { RefreshServerVersion(); });
        if (watched == strImportSimpleSeparator) setImportModify();
    }
    if (watched == strServiceComputer || watched == strUserName || watched == strPassword) {
        if (event->type() == QEvent::FocusIn) EditingTarget = true;
        if (event->type() == QEvent::FocusOut) EditingTarget = false;
    }
    return QDialog::eventFilter(watched, event);
}

// Puts back the plain caption, without the " (*)" mark.
void TServerSettingsForm::ResetModified() {
    SettingsModified = false;
    setWindowTitle(Str(centre::kStrServerSettingsCaption));
}

// The " (*)" is added only on the first change, so later edits do not append it again. The whole
// call does nothing while ReactToChanges is false.
void TServerSettingsForm::setModifySettings() {
    if (!ReactToChanges) return;
    if (!SettingsModified) setWindowTitle(windowTitle() + " (*)");
    SettingsModified = true;
}

// Signals are blocked so setting index 0 does not fire comboImportExtraFormatChange and apply a
// preset again.
void TServerSettingsForm::setImportModify() {
    if (!ReactToChanges) return;
    comboImportExtraFormat->blockSignals(true);
    comboImportExtraFormat->setCurrentIndex(0);
    comboImportExtraFormat->blockSignals(false);
    setModifySettings();
}

// Reads the controls, lets ApplyImportPreset change them and FieldsConfig for the chosen index,
// and writes them back. ReactToChanges is off during the write-back; otherwise each control it
// changes (the separator, for example) would call setImportModify and set the combo back to 0. It
// is turned on again on a throw as well, and the dialog is marked changed once.
void TServerSettingsForm::comboImportExtraFormatChange() {
    if (!ReactToChanges) return;
    ReactToChanges = false;
    try {
        TRemoteSettings s = ControlsToSettings();
        ApplyImportPreset(comboImportExtraFormat->currentIndex(), s, FieldsConfig);
        SettingsToControls(s);
    } catch (...) {
        ReactToChanges = true;
        throw;
    }
    ReactToChanges = true;
    setModifySettings();
}

// Does nothing while EditingTarget is set, so the user name field is not overwritten during
// typing. Failures are swallowed here, since the fields show them.
void TServerSettingsForm::RefreshServiceState() {
    TimerRefreshServiceState.stop();
    if (!EditingTarget) {
        try {
            QueryServiceState();
            RefreshServerVersion();
        } catch (...) {
            // A refresh runs from a timer: its failures show in the fields.
        }
    }
    // Stopped again because the event pumping during the query lets ApplicationEvents1Idle restart
    // the timer. The next idle pass starts it afresh, so the next refresh comes a full 5 seconds
    // after this one ends.
    TimerRefreshServiceState.stop();
}

// The computer name is copied into the worker, and the service manager is used by reference.
// Events are pumped every 20 ms, so clicks and timers can run during the wait; get() rethrows on
// this thread whatever Query threw.
TServiceInfo TServerSettingsForm::QueryOffThread(const std::string& computer) {
    // The service manager of another computer may take its whole time-out to
    // answer: the window keeps painting and answering meanwhile.
    TServiceManager& services = services_;
    auto query = std::async(std::launch::async, [&services, computer] { return services.Query(computer); });
    while (query.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return query.get();
}

// position starts at -1, so the first report always differs and the bar is drawn. maximum is
// stored before position, so a newly seen position already has its maximum: a report of (3, 10)
// shows 3 of 10. The bar is redrawn only when position changes, and a report made just before the
// work ends may never be shown.
void TServerSettingsForm::ExchangeOffThread(
    const std::function<void(const std::function<void(int, int)>&)>& exchange) {
    std::atomic<int> position{-1}, maximum{0};
    auto report = [&position, &maximum](int p, int m) {
        maximum = m;
        position = p;
    };
    auto work = std::async(std::launch::async, [&exchange, &report] { exchange(report); });
    int shown = -1;
    while (work.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        if (const int p = position.load(); p != shown) {
            shown = p;
            ProgressBar->setMaximum(maximum.load());
            ProgressBar->setValue(p);
        }
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    work.get();  // the exchange's error, if any, on this thread
}

// Returns true without asking while a start or stop is running, and false when a query is already
// on its way (re-entered through event pumping). A ServiceError shows its text, clears
// ServiceFound and returns false. Any other error puts back the earlier text and is rethrown. On
// success a state without text keeps the earlier text, and a Running value other than 0 or 1
// leaves ServiceRunning as it was. The user name field is overwritten with the service's user.
bool TServerSettingsForm::QueryServiceState() {
    if (ServiceBusy) return true;
    if (ServiceQuerying) return false;  // one query at a time; this one is already on its way
    std::string computer = strServiceComputer->text().trimmed().toStdString();
    const QString before = strServiceState->text();
    strServiceState->setText(kChecking);
    ServiceQuerying = true;
    TServiceInfo info;
    try {
        info = QueryOffThread(computer);
    } catch (const ServiceError& e) {
        ServiceQuerying = false;
        strServiceState->setText(Str(e.TextId));
        ServiceFound = false;
        return false;
    } catch (...) {
        ServiceQuerying = false;
        strServiceState->setText(before);
        throw;
    }
    ServiceQuerying = false;
    ServiceFound = true;
    TStateRow state = StateOf(info.ActiveState);
    strServiceState->setText(state.TextId ? Str(state.TextId) : before);
    if (state.Running == 1) ServiceRunning = true;
    if (state.Running == 0) ServiceRunning = false;
    TStartTypeRow start = StartTypeOf(info.UnitFileState);
    butStart->setText(Str(start.CaptionId));
    strUserName->setText(QString::fromStdString(info.User));
    strServiceState->setToolTip(Str(centre::kStrServiceInfoCaption) + Str(centre::kStrServiceInfoName) +
                                QString::fromStdString(info.Description) + Str(centre::kStrServiceInfoType) +
                                Str(centre::kStrServiceInfoRunMode) + Str(start.WordId) +
                                Str(centre::kStrServiceInfoErrorControl) + Str(centre::kStrServiceInfoPath) +
                                QString::fromStdString(info.ExecPath) + Str(centre::kStrServiceInfoUser) +
                                QString::fromStdString(info.User));
    return true;
}

// The state is asked for first; if the service is not found, or a query is already running,
// nothing is started. ServiceBusy then makes refreshes during the command return at once. Tag 1
// starts and 2 stops; any other tag does nothing. The wait cursor is taken down on every path.
void TServerSettingsForm::butStartClick(int tag) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (!QueryServiceState()) {
        QApplication::restoreOverrideCursor();
        return;
    }
    ServiceBusy = true;
    std::string computer = strServiceComputer->text().trimmed().toStdString();
    try {
        // systemctl may take its whole time-out on another computer: the
        // window keeps answering meanwhile, as it does for the query.
        TServiceManager& services = services_;
        ExchangeOffThread([&services, &computer, tag](const auto&) {
            if (tag == 1) services.Start(computer);
            if (tag == 2) services.Stop(computer);
        });
    } catch (const ServiceError& e) {
        strServiceState->setText(Str(e.TextId));
    } catch (...) {
        QApplication::restoreOverrideCursor();
        ServiceBusy = false;
        throw;
    }
    QApplication::restoreOverrideCursor();
    ServiceBusy = false;
}

// Sets the label's text and the WindowText colour of its own palette.
void TServerSettingsForm::ShowVersionText(const QString& text, const QColor& color) {
    labServerVersion->setText(text);
    QPalette p = labServerVersion->palette();
    p.setColor(QPalette::WindowText, color);
    labServerVersion->setPalette(p);
}

// Skipped while another exchange runs. A computer name with a problem shows that problem in red,
// clears ServerAvailable and SettingsLoaded, and connects to nothing. ServerAvailable stays false
// until a version arrives. A ConnectError is shown and not rethrown, and it also clears
// SettingsLoaded. Any other std::exception is shown with its text and rethrown. The connection is
// closed on each path that leaves.
void TServerSettingsForm::RefreshServerVersion() {
    if (ExchangeBusy) return;
    const std::string problem = ComputerProblem(strServiceComputer->text().trimmed().toStdString());
    if (!problem.empty()) {
        ServerAvailable = false;
        SettingsLoaded = false;
        ShowVersionText(QString::fromStdString(problem), Qt::red);
        return;
    }
    ExchangeBusy = true;
    TCPClient.Host = HostOfComputer(strServiceComputer->text().toStdString());
    ServerAvailable = false;
    ShowVersionText(kLoading, palette().color(QPalette::WindowText));
    try {
        std::string version;
        ExchangeOffThread([this, &version](const auto&) { version = QueryServerVersion(TCPClient); });
        ShowVersionText(Str(centre::kStrServerVersion) + QString::fromStdString(version), Qt::darkGreen);
        ServerAvailable = true;
    } catch (const ConnectError&) {
        ShowVersionText(Str(centre::kStrNoServerVersion), Qt::red);
        SettingsLoaded = false;
    } catch (const std::exception& e) {
        // A peer that answers wrongly or not in time: the label says so, and
        // the error goes on to whoever asked.
        ShowVersionText(Str(centre::kStrNoServerVersion) + " (" + QString::fromUtf8(e.what()) + ")", Qt::red);
        ExchangeBusy = false;
        ForceDisconnect(TCPClient);
        throw;
    }
    ExchangeBusy = false;
    ForceDisconnect(TCPClient);
}

// Combo indexes become settings: encoding index 0 means Windows, file type index 0 means Text, and
// the level and preset indexes go as they are, -1 included.
TRemoteSettings TServerSettingsForm::ControlsToSettings() const {
    TRemoteSettings s;
    s.QueryPath = strQueryPath->text().toStdString();
    s.EnableLogFile = chkEnableLogFile->isChecked();
    s.EnableQueryArchive = chkEnableQueryArchive->isChecked();
    s.JournalsPath = strJournalsPath->text().toStdString();
    s.EnableJournals = chkEnableJournals->isChecked();
    s.MaxLogLevelEvent = comboMaxLogEventLevel->currentIndex();
    s.SendThreadsCount = strSendThreadsCount->value();
    s.ImportPath = strImportPath->text().toStdString();
    s.ImportInterval = strImportInterval->value();
    s.FileMask_DividerIP = strFileMask_DividerIP->text().toStdString();
    s.ImportEncodingWindows = comboImportEncodingWindows->currentIndex() == 0;
    s.ImportSimpleText = comboImportFileType->currentIndex() == 0;
    s.ImportFileFixField = radioImportFileFix->isChecked();
    s.ImportSimpleSeparator = strImportSimpleSeparator->text().toStdString();
    s.ImportExtraFormat = comboImportExtraFormat->currentIndex();
    return s;
}

// Callers turn ReactToChanges off first, or each set here would mark the dialog changed. The spin
// boxes hold values within their ranges, so an interval or thread count outside them shows the
// nearest limit.
void TServerSettingsForm::SettingsToControls(const TRemoteSettings& s) {
    strQueryPath->setText(QString::fromStdString(s.QueryPath));
    chkEnableLogFile->setChecked(s.EnableLogFile);
    chkEnableQueryArchive->setChecked(s.EnableQueryArchive);
    strJournalsPath->setText(QString::fromStdString(s.JournalsPath));
    chkEnableJournals->setChecked(s.EnableJournals);
    // Seven levels are listed, so only -1 to 6 is kept; 9, for example, shows no selection.
    comboMaxLogEventLevel->setCurrentIndex(
        s.MaxLogLevelEvent >= -1 && s.MaxLogLevelEvent < 7 ? s.MaxLogLevelEvent : -1);
    strSendThreadsCount->setValue(s.SendThreadsCount);
    strImportPath->setText(QString::fromStdString(s.ImportPath));
    strImportInterval->setValue(s.ImportInterval);
    strFileMask_DividerIP->setText(QString::fromStdString(s.FileMask_DividerIP));
    comboImportEncodingWindows->setCurrentIndex(s.ImportEncodingWindows ? 0 : 1);
    comboImportFileType->setCurrentIndex(s.ImportSimpleText ? 0 : 1);
    (s.ImportFileFixField ? radioImportFileFix : radioImportFileVariable)->setChecked(true);
    strImportSimpleSeparator->setText(QString::fromStdString(s.ImportSimpleSeparator));
    comboImportExtraFormat->setCurrentIndex(
        s.ImportExtraFormat >= -1 && s.ImportExtraFormat < 3 ? s.ImportExtraFormat : -1);
}

// s starts as the current control values, so whatever LoadRemoteSettings leaves untouched keeps
// them. SettingsLines is filled for the next save. The flags and the panel are put back by cleanup
// on every path. On a ConnectError only the label changes, and SettingsLoaded keeps its value.
void TServerSettingsForm::butLoadSettingsClick() {
    if (ExchangeBusy) return;
    bool react = ReactToChanges;
    ReactToChanges = false;
    ExchangeBusy = true;
    ProgressBar->setMaximum(kLoadSteps);
    ProgressBar->setValue(0);
    panelProgress->show();
    panelProgress->raise();
    TCPClient.Host = HostOfComputer(strServiceComputer->text().toStdString());
    auto cleanup = [&] {
        ForceDisconnect(TCPClient);
        ExchangeBusy = false;
        panelProgress->hide();
        ReactToChanges = react;
    };
    try {
        TRemoteSettings s = ControlsToSettings();
        std::vector<TUnreadableSetting> unreadable;
        ExchangeOffThread([this, &s, &unreadable](const std::function<void(int, int)>& progress) {
            unreadable = LoadRemoteSettings(TCPClient, s, SettingsLines, progress);
        });
        SettingsToControls(s);
        SettingsLoaded = true;
        ResetModified();
        MarkUnreadable(unreadable);
        // The controls show their defaults in place of what could not be
        // read: saving writes those, which mends the daemon's settings.
        if (!unreadable.empty()) {
            ReactToChanges = true;
            setModifySettings();
        }
    } catch (const ConnectError&) {
        ShowVersionText(Str(centre::kStrServerConnectError), Qt::red);
    } catch (...) {
        cleanup();
        throw;
    }
    cleanup();
}

// Returns true only when SaveRemoteSettings finished. A ConnectError or ReplyError shows in the
// version label, an invalid value shows in labInputError, and all three return false with the
// caption still marked. Other errors are rethrown after cleanup. The values are read before the
// worker starts, so the worker never touches widgets.
bool TServerSettingsForm::butSaveSettingsClick() {
    if (ExchangeBusy) return false;
    ExchangeBusy = true;
    ProgressBar->setMaximum(kSaveSteps);
    ProgressBar->setValue(0);
    panelProgress->show();
    panelProgress->raise();
    TCPClient.Host = HostOfComputer(strServiceComputer->text().toStdString());
    bool saved = false;
    auto cleanup = [&] {
        ForceDisconnect(TCPClient);
        ExchangeBusy = false;
        panelProgress->hide();
    };
    try {
        const TRemoteSettings values = ControlsToSettings();
        ExchangeOffThread([this, &values](const std::function<void(int, int)>& progress) {
            SaveRemoteSettings(TCPClient, values, FieldsConfig, SettingsLines, progress);
        });
        ResetModified();
        saved = true;
    } catch (const ConnectError&) {
        ShowVersionText(Str(centre::kStrServerConnectError), Qt::red);
    } catch (const ReplyError&) {
        ShowVersionText(Str(centre::kStrServerSetParametersError), Qt::red);
    } catch (const std::invalid_argument& e) {
        // A value that cannot travel (a line break, a character outside
        // ASCII): nothing was sent, and the dialog says which.
        ShowInputError(QString::fromUtf8(e.what()));
    } catch (...) {
        cleanup();
        throw;
    }
    cleanup();
    return saved;
}

// Both buttons stay disabled during a save so its event pumping cannot take a second click. The
// computer name and FieldsConfig are written into the program's settings before the save, so they
// stay there even when it fails. The dialog saves only when the daemon answered, settings were
// loaded and something changed; otherwise it closes at once.
void TServerSettingsForm::butOkClick() {
    butOk->setEnabled(false);
    butCancel->setEnabled(false);
    try {
        settings_.ServerComputer = strServiceComputer->text().toStdString();
        settings_.FieldsConfig = FieldsConfig;
        // A failed save keeps the dialog open: closing would drop the
        // changes the daemon has not taken.
        if (ServerAvailable && SettingsLoaded && SettingsModified && !butSaveSettingsClick()) {
            butOk->setEnabled(true);
            butCancel->setEnabled(true);
            return;
        }
    } catch (...) {
        butOk->setEnabled(true);
        butCancel->setEnabled(true);
        throw;
    }
    butOk->setEnabled(true);
    butCancel->setEnabled(true);
    accept();
}

// The field table is read-only while preset 1 or 2 is chosen. The fixed-width radio picks
// TFixFieldConfigForm, and otherwise the delimited form is used. Both edit FieldsConfig through
// the pointer, and the form is deleted when this returns.
void TServerSettingsForm::butConfigureFieldClick() {
    bool editable =
        comboImportExtraFormat->currentIndex() != 1 && comboImportExtraFormat->currentIndex() != 2;
    std::unique_ptr<TDelimiterFieldConfigForm> form;
    if (radioImportFileFix->isChecked())
        form = std::make_unique<TFixFieldConfigForm>(this, editable, &FieldsConfig);
    else
        form = std::make_unique<TDelimiterFieldConfigForm>(this, editable, &FieldsConfig);
    ShowModal(*form);
    if (form->Modified()) setModifySettings();
}

// The label stays visible until MarkUnreadable hides it after a load that reads every value.
void TServerSettingsForm::ShowInputError(const QString& text) {
    labInputError->setText(text);
    labInputError->show();
}

// A key with no control (an unknown name) returns nullptr; that setting is then only listed in the
// label. Example: "ImportSimpleText" gives the file type combo.
QWidget* TServerSettingsForm::ControlOf(const std::string& key) const {
    const std::pair<const char*, QWidget*> controls[] = {
        {"QueryPath", strQueryPath},
        {"EnableLogFile", chkEnableLogFile},
        {"EnableQueryArchive", chkEnableQueryArchive},
        {"JournalsPath", strJournalsPath},
        {"EnableJournals", chkEnableJournals},
        {"MaxLogLevelEvent", comboMaxLogEventLevel},
        {"SendThreadsCount", strSendThreadsCount},
        {"ImportPath", strImportPath},
        {"ImportInterval", strImportInterval},
        {"FileMask_DividerIP", strFileMask_DividerIP},
        {"ImportEncodingWindows", comboImportEncodingWindows},
        {"ImportSimpleText", comboImportFileType},
        {"ImportFileFixField", radioImportFileFix},
        {"ImportSimpleSeparator", strImportSimpleSeparator},
        {"ImportExtraFormat", comboImportExtraFormat},
    };
    for (const auto& [name, control] : controls)
        if (key == name) return control;
    return nullptr;
}

// Earlier marks are cleared first, so a later clean load removes them. An empty list also hides
// any refusal message still in the label. Each entry is listed as key = "value", and its control,
// if any, is tinted and given a tooltip with the reason.
void TServerSettingsForm::MarkUnreadable(const std::vector<TUnreadableSetting>& unreadable) {
    for (QWidget* w : UnreadableControls) {
        w->setStyleSheet({});
        w->setToolTip({});
    }
    UnreadableControls.clear();
    if (unreadable.empty()) {
        labInputError->hide();
        return;
    }
    QString text =
        "Values on the server that cannot be read; the dialog shows the defaults, which saving writes:";
    for (const TUnreadableSetting& u : unreadable) {
        const QString line = QString::fromStdString(u.Key) + " = \"" + QString::fromStdString(u.Value) + "\"";
        text += "\n" + line;
        if (QWidget* w = ControlOf(u.Key)) {
            w->setStyleSheet("background: #ffc8c8;");
            w->setToolTip("The server holds " + line + " (" + QString::fromStdString(u.Why) +
                          "). Saving writes the value shown.");
            UnreadableControls.push_back(w);
        }
    }
    ShowInputError(text);
}

// enable touches a widget only when its state differs, so this 100 ms pass changes nothing when
// nothing changed. Stop depends only on ServiceRunning, and the refresh timer runs only while the
// service is found. Until settings are loaded the Service tab is forced and tabs 1 to 3 are
// disabled. The separator is off for fixed-width files, and the state text is greyed while
// EditingTarget is set.
void TServerSettingsForm::ApplicationEvents1Idle() {
    auto enable = [](QWidget* w, bool on) {
        if (w->isEnabled() != on) w->setEnabled(on);
    };
    enable(butStart, ServiceFound && !ServiceRunning);
    enable(butStop, ServiceRunning);
    if (ServiceFound && !TimerRefreshServiceState.isActive()) TimerRefreshServiceState.start();
    if (!ServiceFound && TimerRefreshServiceState.isActive()) TimerRefreshServiceState.stop();
    enable(butLoadSettings, ServerAvailable);
    enable(butSaveSettings, ServerAvailable && SettingsLoaded);
    if (!SettingsLoaded && Pages->currentWidget() != tabService) Pages->setCurrentWidget(tabService);
    for (int i = 1; i < 4; ++i)
        if (Pages->isTabEnabled(i) != SettingsLoaded) Pages->setTabEnabled(i, SettingsLoaded);
    enable(strImportSimpleSeparator, !radioImportFileFix->isChecked());
    QPalette p = strServiceState->palette();
    QColor wanted =
        EditingTarget ? palette().color(QPalette::Disabled, QPalette::Text) : palette().color(QPalette::Text);
    if (p.color(QPalette::Text) != wanted) {
        p.setColor(QPalette::Text, wanted);
        strServiceState->setPalette(p);
    }
}

}  // namespace remote
