/*
 * Builds and drives the terminal data window: a file page with this computer's current folder
 * listed on the left and the terminal's files on the right. The terminal list is filled through
 * calls on the terminal driver object. The constructor creates the driver, gives it the address,
 * builds the widgets and connects each action to its handler through Guard. The list that last had
 * focus sets PCSideActive in ListEnter, and that flag decides what the shared refresh button and
 * the copy action do. Every file operation ends by reloading both lists.
 */
#include "centre/shell/terminal_window.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <stdexcept>

#include "centre/shell/strings.h"
#include "platform/text/text.h"

namespace centre {

namespace {

// Each list stores its tag as a "tag" property, which eventFilter reads back; ListEnter treats
// only 1 as the PC side, so any other tag counts as the terminal.
constexpr int kTagPC = 1;
constexpr int kTagTerminal = 2;
// Qt's pattern for the local list; it gives the same hours:minutes.seconds day.month.year layout
// as FileDateTimeText's printf form for the terminal list.
constexpr const char* kDateTimeFormat = "hh:mm.ss dd.MM.yyyy";

QTableWidget* NewFileList(const char* name, int tag) {
    // Created with one empty row; each refresh empties the list with setRowCount(0) before filling
    // it, so the blank row only shows until that side is first refreshed.
    auto* list = new QTableWidget(1, 3);
    list->setObjectName(name);
    list->setProperty("tag", tag);
    list->setHorizontalHeaderLabels({"Name", "Size", "Date/time"});
    list->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    list->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    list->setColumnWidth(0, 150);
    list->setColumnWidth(1, 80);
    // Wide enough for the whole date and time in the list's own font.
    list->setColumnWidth(2, std::max(124, list->fontMetrics().horizontalAdvance("00:00.00 00.00.0000") + 16));
    list->verticalHeader()->hide();
    list->verticalHeader()->setDefaultSectionSize(20);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    // Read-only, one row at a time: SelectedName reads column 0 of the current row, and that row
    // is what the copy and delete actions act on.
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setDragEnabled(false);
    list->setAcceptDrops(false);
    return list;
}

// Adds a row at the end; the table takes ownership of the three new items.
void AppendRow(QTableWidget* list, const QString& name, const QString& size, const QString& date) {
    const int row = list->rowCount();
    list->insertRow(row);
    list->setItem(row, 0, new QTableWidgetItem(name));
    list->setItem(row, 1, new QTableWidgetItem(size));
    list->setItem(row, 2, new QTableWidgetItem(date));
}

// Converts the text to UTF-16 and wraps it in a com::Variant for the driver calls.
com::Variant Var(const QString& text) {
    return com::Variant(text.toStdU16String());
}

// The hourglass for as long as it lives, also when an error leaves early.
struct BusyCursor {
    // Qt stacks override cursors, so each push here is matched by exactly one restore in the
    // destructor, which also runs when an exception leaves the scope.
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

}  // namespace

// "data.txt" passes, while "", "a/b", "a\\b" and "../x" are refused; any name containing "..",
// such as "a..b", is refused too.
bool IsPlainTerminalFileName(const QString& name) {
    return !name.isEmpty() && !name.contains('/') && !name.contains('\\') && !name.contains("..") &&
           !name.contains(QChar(0));
}

// Splits the OLE date value into its fields with text::DecodeDateTime and prints them zero-padded,
// two digits each and four for the year; the milliseconds are dropped.
QString FileDateTimeText(double value) {
    int year, month, day, hour, minute, second, msec;
    text::DecodeDateTime(value, year, month, day, hour, minute, second, msec);
    return QString::asprintf("%02d:%02d.%02d %02d.%02d.%04d", hour, minute, second, day, month, year);
}

TMainTVRDataForm::TMainTVRDataForm(QWidget* parent, const QString& ipAddress, const QString& ipPort,
                                   const QString& baseFile, const QString& settingsFile,
                                   const MProgrammSettings& settings, const Seams& seams)
    : QDialog(parent), seams_(seams) {
    (void)baseFile, (void)settingsFile;
    // Each failure to create the driver becomes a runtime_error that carries a message for the
    // user, so the constructor throws instead of building a window without a driver.
    try {
        TerminalDriver = seams_.createObject(kTerminalDriverProgId);
    } catch (const com::OleError& e) {
        // Not registered: the registry's own hint names the scale driver's
        // library, which is not the one missing here.
        if (e.Code() == com::CO_E_CLASSSTRING)
            throw std::runtime_error(std::string("The terminal driver (") + kTerminalDriverProgId +
                                     ") is not installed on this computer, so the terminal data window "
                                     "cannot open.\n\nThe terminal driver comes from the terminal's maker; "
                                     "once installed, register its library with zemta-regsvr.");
        // Any other OLE failure keeps the driver's own message in parentheses, and so do non-OLE
        // exceptions below.
        throw std::runtime_error(std::string("The terminal driver (") + kTerminalDriverProgId +
                                 ") cannot be started, so the terminal data window cannot open.\n\n(" +
                                 e.what() + ")");
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("The terminal driver (") + kTerminalDriverProgId +
                                 ") cannot be started, so the terminal data window cannot open.\n\n(" +
                                 e.what() + ")");
    }
    // The progress setting, address and port are given to the driver once, before any list call
    // needs them.
    TerminalDriver.Put("Driver_EnableShowProgress", com::Variant(settings.EnableShowProgress));
    TerminalDriver.Put("IPAddress", Var(ipAddress));
    TerminalDriver.Put("IPPort", Var(ipPort));

    setObjectName("MainTVRDataForm");
    setWindowTitle("MainTVRDataForm");
    resize(777, 621);

    auto* layout = new QVBoxLayout(this);
    pagesMain = new QTabWidget;
    pagesMain->setObjectName("pagesMain");
    layout->addWidget(pagesMain);
    tabCommon = new QWidget;
    tabCommon->setObjectName("tabCommon");
    tabFileList = new QWidget;
    tabFileList->setObjectName("tabFileList");
    tabSettings = new QWidget;
    tabSettings->setObjectName("tabSettings");
    // The general and parameter pages carry no behaviour of their own yet.
    auto* commonLayout = new QVBoxLayout(tabCommon);
    commonLayout->addWidget(new QLabel("Terminal " + ipAddress + ":" + ipPort));
    commonLayout->addStretch();
    new QVBoxLayout(tabSettings);
    pagesMain->addTab(tabCommon, "General information");
    pagesMain->addTab(tabFileList, "File manager");
    pagesMain->addTab(tabSettings, "Terminal parameters");
    auto* status = new QStatusBar;
    status->setObjectName("StatusBar");
    status->setSizeGripEnabled(false);
    layout->addWidget(status);

    ActionTVR_RefreshFileList = new QAction("Refresh TVR", this);
    ActionTVR_RefreshFileList->setObjectName("ActionTVR_RefreshFileList");
    ActionPC_RefreshFileList = new QAction(QString::fromUtf8("Обновить PC"), this);
    ActionPC_RefreshFileList->setObjectName("ActionPC_RefreshFileList");
    ActionTVR_DeleteFile = new QAction("Delete file", this);
    ActionTVR_DeleteFile->setObjectName("ActionTVR_DeleteFile");
    ActionTVR_CopyFile = new QAction(QString::fromUtf8("Копировать файл"), this);
    ActionTVR_CopyFile->setObjectName("ActionTVR_CopyFile");
    const std::pair<QAction*, void (TMainTVRDataForm::*)()> bound[] = {
        {ActionTVR_RefreshFileList, &TMainTVRDataForm::ActionTVR_RefreshFileListExecute},
        {ActionPC_RefreshFileList, &TMainTVRDataForm::ActionPC_RefreshFileListExecute},
        {ActionTVR_DeleteFile, &TMainTVRDataForm::ActionTVR_DeleteFileExecute},
        {ActionTVR_CopyFile, &TMainTVRDataForm::ActionTVR_CopyFileExecute},
    };
    // The handler pointer is copied into each lambda because the array ends with the constructor;
    // every action therefore runs inside Guard.
    for (const auto& [action, handler] : bound)
        connect(action, &QAction::triggered, this,
                [this, h = handler] { Guard([this, h] { (this->*h)(); }); });

    // The file page: a folder of this computer on the left, the terminal on the right.
    auto* fileLayout = new QVBoxLayout(tabFileList);
    auto* splitter = new QSplitter(Qt::Horizontal);
    fileLayout->addWidget(splitter);
    auto* left = new QWidget;
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    auto* dirRow = new QHBoxLayout;
    strPCCurentDir = new QLineEdit;
    strPCCurentDir->setObjectName("strPCCurentDir");
    strPCCurentDir->setReadOnly(true);  // chosen with the browse button, not typed
    butBrowseDir = new QToolButton;
    butBrowseDir->setObjectName("butBrowsePCCurentDir");
    butBrowseDir->setText("...");
    dirRow->addWidget(strPCCurentDir);
    dirRow->addWidget(butBrowseDir);
    leftLayout->addLayout(dirRow);
    ListLeft = NewFileList("ListLeft", kTagPC);
    leftLayout->addWidget(ListLeft);
    ListRight = NewFileList("ListRight", kTagTerminal);
    splitter->addWidget(left);
    splitter->addWidget(ListRight);
    auto* buttons = new QHBoxLayout;
    but_Refresh = new QPushButton;
    but_Refresh->setObjectName("but_Refresh");
    butTVR_Delete = new QPushButton(ActionTVR_DeleteFile->text());
    butTVR_Delete->setObjectName("butTVR_Delete");
    but_Copy = new QPushButton(ActionTVR_CopyFile->text());
    but_Copy->setObjectName("but_Copy");
    buttons->addWidget(but_Refresh);
    buttons->addStretch();
    buttons->addWidget(butTVR_Delete);
    buttons->addWidget(but_Copy);
    fileLayout->addLayout(buttons);
    // One refresh button serves both sides: it triggers the action of the list that last had
    // focus, and ListEnter sets its text to match.
    connect(but_Refresh, &QPushButton::clicked, this,
            [this] { (PCSideActive ? ActionPC_RefreshFileList : ActionTVR_RefreshFileList)->trigger(); });
    // The buttons trigger the actions instead of calling the handlers directly, so the Guard on
    // the action connections covers the buttons as well.
    connect(butTVR_Delete, &QPushButton::clicked, ActionTVR_DeleteFile, &QAction::trigger);
    connect(but_Copy, &QPushButton::clicked, ActionTVR_CopyFile, &QAction::trigger);
    connect(butBrowseDir, &QToolButton::clicked, this, [this] { Guard([this] { BrowseFolder(); }); });
    // eventFilter catches focus on either list and uses it to switch the active side.
    ListLeft->installEventFilter(this);
    ListRight->installEventFilter(this);

    // Chosen before currentChanged is connected below, so opening on the general page starts no
    // refresh.
    pagesMain->setCurrentWidget(tabCommon);
    // Set before textChanged is connected, so building the window lists no folder; the first
    // listing comes when the file page is opened.
    strPCCurentDir->setText(QDir::currentPath());
    connect(strPCCurentDir, &QLineEdit::textChanged, this,
            [this] { Guard([this] { strPCCurentDirChange(); }); });
    connect(pagesMain, &QTabWidget::currentChanged, this,
            [this](int index) { Guard([this, index] { pagesMainChange(index); }); });
    // Starts with the PC side active, which sets the refresh button's text and the list frames
    // before the user focuses anything.
    ListEnter(kTagPC);
}

TMainTVRDataForm::~TMainTVRDataForm() = default;

// The action handlers, the browse button, folder-text changes and tab changes all reach their code
// through here, passed to Guarded together with the prompter and this window.
void TMainTVRDataForm::Guard(const std::function<void()>& action) {
    Guarded(*seams_.prompter, this, action);
}

// Only FocusIn on the two lists is acted on; whether the event is then filtered is left to
// QDialog::eventFilter.
bool TMainTVRDataForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn && (watched == ListLeft || watched == ListRight))
        ListEnter(watched->property("tag").toInt());
    return QDialog::eventFilter(watched, event);
}

// Only a switch to the file page reloads anything, the terminal list first and then the PC list.
void TMainTVRDataForm::pagesMainChange(int index) {
    if (pagesMain->widget(index) != tabFileList) return;
    ActionTVR_RefreshFileListExecute();
    ActionPC_RefreshFileListExecute();
}

// For example, focus on ListRight gives tag 2: PCSideActive becomes false, the button shows the
// terminal refresh text, and only ListRight has a frame.
void TMainTVRDataForm::ListEnter(int tag) {
    PCSideActive = tag == kTagPC;
    QAction* refresh = PCSideActive ? ActionPC_RefreshFileList : ActionTVR_RefreshFileList;
    but_Refresh->setText(refresh->text());
    // The active list wears a frame, the other none.
    ListLeft->setFrameShape(PCSideActive ? QFrame::Box : QFrame::NoFrame);
    ListRight->setFrameShape(PCSideActive ? QFrame::NoFrame : QFrame::Box);
}

// Every change of the folder text, whether from the browse dialog or set in code, lists the new
// folder.
void TMainTVRDataForm::strPCCurentDirChange() {
    ActionPC_RefreshFileListExecute();
}

// The dialog opens in the shown folder; cancelling returns an empty string, which leaves the
// folder and its list as they were.
void TMainTVRDataForm::BrowseFolder() {
    const QString folder = QFileDialog::getExistingDirectory(this, "Select catalog", strPCCurentDir->text(),
                                                             QFileDialog::ShowDirsOnly);
    if (!folder.isEmpty()) strPCCurentDir->setText(folder);
}

// QDir::setCurrent changes the current directory of the whole process, and the list is then read
// from QDir::current(), wherever that ended up.
void TMainTVRDataForm::ActionPC_RefreshFileListExecute() {
    BusyCursor busy;
    // A folder that cannot be entered leaves the current one, whose files show.
    QDir::setCurrent(strPCCurentDir->text());
    ListLeft->setRowCount(0);
    // Lists files only, hidden and system ones included, sorted by name, with sizes in bytes.
    const QFileInfoList files = QDir::current().entryInfoList(
        QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& file : files)
        AppendRow(ListLeft, file.fileName(), QString::number(file.size()),
                  file.lastModified().toString(kDateTimeFormat));
}

// Repaints of the terminal list are off while rows are added one by one; the Repaint guard turns
// them back on when the method leaves, also when a driver call throws.
void TMainTVRDataForm::ActionTVR_RefreshFileListExecute() {
    BusyCursor busy;
    ListRight->setUpdatesEnabled(false);
    struct Repaint {
        QWidget* list;
        ~Repaint() { list->setUpdatesEnabled(true); }
    } repaint{ListRight};
    ListRight->setRowCount(0);
    // GetFileList makes the driver fetch the list; each file is then read by setting
    // Files_Current, counted from 1, and reading File_Name, File_Size and File_Date.
    TerminalDriver.Call("GetFileList");
    // Files_Count is read from the driver again before every row.
    for (int i = 1; i <= TerminalDriver.Get("Files_Count").ToInt(); ++i) {
        TerminalDriver.Put("Files_Current", com::Variant(i));
        const QString name = QString::fromStdU16String(TerminalDriver.Get("File_Name").ToText());
        const QString size = QString::fromStdU16String(TerminalDriver.Get("File_Size").ToText());
        const double date = TerminalDriver.Get("File_Date").ToDate();
        // A date of 0 is shown as "---" instead of being decoded.
        AppendRow(ListRight, name, size, date == 0 ? QString("---") : FileDateTimeText(date));
    }
}

// Returns empty when there is no current row or its first cell has no item; callers treat that as
// nothing selected.
QString TMainTVRDataForm::SelectedName(QTableWidget* list) const {
    const int row = list->currentRow();
    if (row < 0 || row >= list->rowCount() || !list->item(row, 0)) return {};
    return list->item(row, 0)->text();
}

// With nothing selected no delete is sent, but both lists are still reloaded.
void TMainTVRDataForm::ActionTVR_DeleteFileExecute() {
    const QString name = SelectedName(ListRight);
    if (!name.isEmpty()) TerminalDriver.Call("DelFile", {Var(name)});
    ActionPC_RefreshFileListExecute();
    ActionTVR_RefreshFileListExecute();
}

// The direction follows the active side. From the PC list the file goes to the terminal with
// PutFile(local path, name, 0); from the terminal list it comes here with GetFile(name, local
// path). Either way the local file is in the folder shown on the left.
void TMainTVRDataForm::ActionTVR_CopyFileExecute() {
    const QString folder = strPCCurentDir->text();
    if (PCSideActive) {
        const QString name = SelectedName(ListLeft);
        if (!name.isEmpty())
            TerminalDriver.Call("PutFile", {Var(folder + "/" + name), Var(name), com::Variant(0)});
    } else {
        const QString name = SelectedName(ListRight);
        // The name comes from the terminal: only a plain name may become a
        // file here, so nothing lands outside the shown folder.
        if (!name.isEmpty() && !IsPlainTerminalFileName(name))
            seams_.prompter->Show(this, Str(kStrErrorCaption),
                                  "The terminal file \"" + name +
                                      "\" has a name that is not a plain file name; it was not copied.",
                                  BoxIcon::Error);
        else if (!name.isEmpty())
            TerminalDriver.Call("GetFile", {Var(name), Var(folder + "/" + name)});
    }
    // Both lists reload after every copy, even one that was refused or had nothing selected.
    ActionPC_RefreshFileListExecute();
    ActionTVR_RefreshFileListExecute();
}

}  // namespace centre
