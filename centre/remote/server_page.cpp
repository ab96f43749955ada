/*
 * Builds the server tab of the remote-control window and gives the rest of the program a small set
 * of methods over its widgets. The constructor creates every control inside the view's server tab,
 * plus the wait and progress panels that float over the view's box parent; every other method
 * works on widgets it made. The remaining methods show stored settings, the link state, statistics
 * and log lines, and read back the user's choices. Colours always go through palettes. The log
 * keeps one text block per line: logEmpty_ tells the single empty block of a fresh document from a
 * real empty line, and each block's user state holds its mark.
 */
#include "centre/remote/server_page.h"

#include <QAction>
#include <QCheckBox>
#include <QEvent>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "centre/remote/server_feeds.h"
#include "centre/shell/store/config_store.h"
#include "centre/shell/strings.h"

namespace remote {

namespace {

// The first text of both link labels, and the version text again after a failed link.
const char* const kNoVersion = "No data on server version.";
const QColor kRed(Qt::red);
const QColor kGreen(0, 128, 0);

// Colours go through the palette, never a style sheet: a widget with a style
// sheet takes its font from the sheet's rules instead of the window, and the
// page's controls would change size and shift after each link test.
void SetLabel(QLabel* label, const QString& text, const QColor& colour) {
    label->setText(text);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

// Runs an action when the label is clicked.
class ClickFilter final : public QObject {
  public:
    ClickFilter(QObject* parent, std::function<void()> action)
        : QObject(parent), action_(std::move(action)) {}
    // The event is not consumed: the base filter lets the release go on to the label. A release of
    // any mouse button runs the action.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease) action_();
        return QObject::eventFilter(watched, event);
    }

  private:
    std::function<void()> action_;
};

// A raised panel over the window, hidden.
QFrame* FloatingPanel(QWidget* window, const char* name, QSize size, QPoint at) {
    // The panel is a child of the window, which owns it; it is placed at fixed window coordinates,
    // outside any layout.
    auto* panel = new QFrame(window);
    panel->setObjectName(name);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setAutoFillBackground(true);
    panel->resize(size);
    panel->move(at);
    panel->hide();
    return panel;
}

}  // namespace

// Every other method uses widgets created here, so the page must be built before any of them is
// called.
TServerPage::TServerPage(centre::RemoteControlView& view, std::function<void()> onLabelClick)
    : MainPage(view.ServerPage().MainPage), tabServerControl(view.ServerPage().tabServerControl) {
    // The page's own tabs: the controls and, in service mode, the live log.
    serverPages = new QTabWidget(tabServerControl);
    serverPages->setObjectName("pageServer");
    (new QVBoxLayout(tabServerControl))->addWidget(serverPages);
    auto* control = new QWidget;
    control->setObjectName("tabServerControlPage");
    auto* form = new QFormLayout(control);

    // Address, version and error labels, the two main buttons.
    strServiceComputer = new QLineEdit(control);
    strServiceComputer->setObjectName("strServiceComputer");
    form->addRow("Server IP-address:", strServiceComputer);
    labServerVersion = new QLabel(kNoVersion, control);
    labServerVersion->setObjectName("labServerVersion");
    QFont bold = labServerVersion->font();
    bold.setBold(true);
    labServerVersion->setFont(bold);
    labServerError = new QLabel(kNoVersion, control);
    labServerError->setObjectName("labServerError");
    // Each filter is parented to its label and deleted with it; a click on either label runs
    // onLabelClick.
    for (QLabel* label : {labServerVersion, labServerError})
        label->installEventFilter(new ClickFilter(label, onLabelClick));
    // The action is shared, so this text also appears on every other widget that shows it.
    view.Action("ActionServer_TestLink")->setText("Test server connection");
    auto* testButton = new QToolButton(control);
    testButton->setObjectName("butServerTestLink");
    testButton->setDefaultAction(view.Action("ActionServer_TestLink"));
    testButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    form->addRow(testButton, labServerVersion);
    form->addRow(QString(), labServerError);
    // The references bind to the member pointers, so the loop below fills the members themselves.
    const struct {
        QCheckBox*& box;
        const char* name;
        const char* caption;
    } sendBoxes[] = {{chkSendScaleList, "chkSendScaleList", "Transfer scale list"},
                     {chkSendScaleSettings, "chkSendScaleSettings", "Transfer scale settings"},
                     {chkSendScaleHotKeys, "chkSendScaleHotKeys", "Transfer keyboard layout"},
                     {chkSendScaleLogo, "chkSendScaleLogo", "Transfer logo"},
                     {chkSendScaleLabels, "chkSendScaleLabels", "Transfer label templates"},
                     {chkSendScaleFonts, "chkSendScaleFonts", "Transfer fonts"}};
    for (const auto& b : sendBoxes) {
        b.box = new QCheckBox(b.caption, control);
        b.box->setObjectName(b.name);
        form->addRow(b.box);
    }
    auto* sendButton = new QToolButton(control);
    sendButton->setObjectName("butSendToServer");
    sendButton->setDefaultAction(view.Action("ActionServer_SendToServer"));
    sendButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    form->addRow(sendButton);

    // The statistics grid and the daemon's state under it.
    grpStat = new QGroupBox("Server stats", control);
    grpStat->setObjectName("grpStat");
    form->addRow(grpStat);
    // Seven rows, one for each entry of StatRows; with 20-pixel rows the minimum height is 7 * 20
    // + 6 = 146.
    ServerStatList = new QTableWidget(7, 2, grpStat);
    ServerStatList->setObjectName("ServerStatList");
    ServerStatList->horizontalHeader()->hide();
    ServerStatList->verticalHeader()->hide();
    ServerStatList->setColumnWidth(0, 160);
    ServerStatList->setColumnWidth(1, 110);
    ServerStatList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ServerStatList->verticalHeader()->setDefaultSectionSize(20);
    ServerStatList->setMinimumHeight(7 * 20 + 6);
    labServerState = new QLabel(grpStat);
    labServerState->setObjectName("labServerState");
    labServerState->setWordWrap(true);
    auto* statLayout = new QVBoxLayout(grpStat);
    statLayout->addWidget(ServerStatList);
    statLayout->addWidget(labServerState);

    // Commands and the two feed switches, in service mode only.
    grpServerCmd = new QGroupBox("Additonal commands and parameters", control);
    grpServerCmd->setObjectName("grpServerCmd");
    form->addRow(grpServerCmd);
    auto* addOns = new QTabWidget(grpServerCmd);
    addOns->setObjectName("pageServerAddOns");
    auto* commands = new QWidget;
    commands->setObjectName("tabServerAddOns_Cmd");
    auto* commandLayout = new QHBoxLayout(commands);
    const struct {
        const char* action;
        const char* caption;
    } commandActions[] = {{"ActionServer_DeleteSendQueries", "Clean up trasfer queue"},
                          {"ActionServer_RestartTCPServers", "Restart server TCP"},
                          {"ActionServer_RestartQueryThreads", "Restart transfer torrents"}};
    for (const auto& c : commandActions) {
        // The buttons show the icon text; the menu keeps its own words.
        view.Action(c.action)->setIconText(c.caption);
        auto* button = new QToolButton(commands);
        button->setDefaultAction(view.Action(c.action));
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        commandLayout->addWidget(button);
    }
    addOns->addTab(commands, "Commands");
    auto* parameters = new QWidget;
    parameters->setObjectName("tabServerAddOns_Param");
    auto* parameterLayout = new QVBoxLayout(parameters);
    chkEnOnLineServerLog = new QCheckBox("Connect to On-line protocol", parameters);
    chkEnOnLineServerLog->setObjectName("chkEnOnLineServerLog");
    chkEnOnLineServerStat = new QCheckBox("Connect to On-line stats", parameters);
    chkEnOnLineServerStat->setObjectName("chkEnOnLineServerStat");
    parameterLayout->addWidget(chkEnOnLineServerLog);
    parameterLayout->addWidget(chkEnOnLineServerStat);
    addOns->addTab(parameters, "Parameters");
    (new QVBoxLayout(grpServerCmd))->addWidget(addOns);
    serverPages->addTab(control, "Server control");

    // The log view, on a page of its own.
    tabServerLog = new QWidget;
    tabServerLog->setObjectName("tabServerLog");
    MemoServerLog = new QPlainTextEdit(tabServerLog);
    MemoServerLog->setObjectName("MemoServerLog");
    (new QVBoxLayout(tabServerLog))->addWidget(MemoServerLog);
    serverPages->addTab(tabServerLog, "Work protocol");
    MemoServerLog->setReadOnly(true);
    // Once kMaxLogLines blocks are reached, the oldest blocks are removed, so LogLines and
    // LogMarks return only the newest lines.
    MemoServerLog->setMaximumBlockCount(kMaxLogLines);
    MemoServerLog->setContextMenuPolicy(Qt::CustomContextMenu);
    ServerLogPopupMenu = new QMenu(MemoServerLog);
    ServerLogPopupMenu->setObjectName("ServerLogPopupMenu");
    ActionServerLog_SaveLog = ServerLogPopupMenu->addAction("Save torrent in to file");
    ActionServerLog_SaveLog->setObjectName("ActionServerLog_SaveLog");
    ActionServerLog_ClearLog = ServerLogPopupMenu->addAction("Cleanup protocol");
    ActionServerLog_ClearLog->setObjectName("ActionServerLog_ClearLog");
    // Passing view.BoxParent() as the context ends the connection when that widget goes.
    QObject::connect(MemoServerLog, &QWidget::customContextMenuRequested, view.BoxParent(),
                     [this](const QPoint& at) { ServerLogPopupMenu->popup(MemoServerLog->mapToGlobal(at)); });

    // The wait and progress panels float over the window, hidden until an exchange runs.
    PanelWait = FloatingPanel(view.BoxParent(), "PanelWait", QSize(400, 60), QPoint(160, 209));
    (new QVBoxLayout(PanelWait))->addWidget(new QLabel("Acquiring information from the server.", PanelWait));
    panelProgress = FloatingPanel(view.BoxParent(), "panelProgress", QSize(220, 40), QPoint(253, 249));
    Progress = new QProgressBar(panelProgress);
    Progress->setObjectName("Progress");
    (new QVBoxLayout(panelProgress))->addWidget(Progress);
}

void TServerPage::ShowSettings(const centre::MProgrammSettings& settings) {
    strServiceComputer->setText(QString::fromStdString(settings.ServerComputer));
    chkSendScaleList->setChecked(settings.SendScaleList);
    chkSendScaleSettings->setChecked(settings.SendScaleSettings);
    chkSendScaleHotKeys->setChecked(settings.SendScaleHotKeys);
    chkSendScaleLogo->setChecked(settings.SendScaleLogo);
    chkSendScaleLabels->setChecked(settings.SendScaleLabels);
    chkSendScaleFonts->setChecked(settings.SendScaleFonts);
    // Both feeds start off, whatever was stored.
    chkEnOnLineServerLog->setChecked(false);
    chkEnOnLineServerStat->setChecked(false);
}

void TServerPage::ShowServiceMode(bool on) {
    // The tab is hidden, not removed, so the log page and its text survive leaving service mode.
    serverPages->setTabVisible(serverPages->indexOf(tabServerLog), on);
    grpStat->setVisible(on);
    grpServerCmd->setVisible(on);
}

void TServerPage::UpdateEnabled() {
    // The five kinds go with the list.
    const bool sendList = chkSendScaleList->isChecked();
    for (QCheckBox* box :
         {chkSendScaleSettings, chkSendScaleHotKeys, chkSendScaleLogo, chkSendScaleLabels, chkSendScaleFonts})
        if (box->isEnabled() != sendList) box->setEnabled(sendList);
}

void TServerPage::ShowVersion(const QString& version) {
    SetLabel(labServerError, "Server connection established.", kGreen);
    SetLabel(labServerVersion, version, kGreen);
}

void TServerPage::ShowNoLink(const QString& error) {
    SetLabel(labServerError, error, kRed);
    SetLabel(labServerVersion, kNoVersion, kRed);
}

void TServerPage::ShowLinkUnknown() {
    SetLabel(labServerError, "...", kRed);
    // The version text stays but turns red, so LinkColour reports no confirmed link until the next
    // test.
    SetLabel(labServerVersion, labServerVersion->text(), kRed);
}

// The version label's text colour is the link state: green after ShowVersion, red after ShowNoLink
// or ShowLinkUnknown, the palette default before either.
QColor TServerPage::LinkColour() const {
    return labServerVersion->palette().color(QPalette::WindowText);
}

bool TServerPage::AddressInvalid() const {
    // A dynamic property that only MarkAddress sets; until the first mark it is unset, which
    // converts to false.
    return strServiceComputer->property("invalid").toBool();
}

void TServerPage::MarkAddress(const QString& problem) {
    const bool invalid = !problem.isEmpty();
    QLineEdit* field = strServiceComputer;
    // The palette is replaced only when the state changes.
    if (field->property("invalid").toBool() != invalid) {
        field->setProperty("invalid", invalid);
        // Only the background is the field's own; everything else follows the window.
        QPalette palette;
        // A default-constructed palette is the application's, so clearing the mark gives back
        // every colour.
        if (invalid) palette.setColor(QPalette::Base, QColor(0xff, 0xc8, 0xc8));
        field->setPalette(palette);
    }
    // The tooltip is set on every call; an empty problem removes it.
    field->setToolTip(problem);
}

TTransferKinds TServerPage::SendChoices() const {
    // The list box is not among the kinds; only the five boxes that UpdateEnabled ties to it are
    // copied.
    TTransferKinds kinds;
    kinds.Settings = chkSendScaleSettings->isChecked();
    kinds.HotKeys = chkSendScaleHotKeys->isChecked();
    kinds.Logo = chkSendScaleLogo->isChecked();
    kinds.Labels = chkSendScaleLabels->isChecked();
    kinds.Fonts = chkSendScaleFonts->isChecked();
    return kinds;
}

void TServerPage::StoreSendChoices(centre::MProgrammSettings& settings) const {
    settings.SendScaleList = chkSendScaleList->isChecked();
    settings.SendScaleSettings = chkSendScaleSettings->isChecked();
    settings.SendScaleHotKeys = chkSendScaleHotKeys->isChecked();
    settings.SendScaleLogo = chkSendScaleLogo->isChecked();
    settings.SendScaleLabels = chkSendScaleLabels->isChecked();
    settings.SendScaleFonts = chkSendScaleFonts->isChecked();
}

QWidget* TServerPage::PanelWidget(Panel panel) const {
    switch (panel) {
        case Panel::Wait:
            return PanelWait;
        case Panel::Progress:
            return panelProgress;
        // None, like any unlisted value, gives nullptr, which ShowPanel and HidePanel skip.
        case Panel::None:
            break;
    }
    return nullptr;
}

void TServerPage::ShowPanel(Panel panel) {
    if (QWidget* widget = PanelWidget(panel)) {
        widget->show();
        // Raised so that the panel is drawn over sibling widgets created after it.
        widget->raise();
    }
}

void TServerPage::HidePanel(Panel panel) {
    if (QWidget* widget = PanelWidget(panel)) widget->hide();
}

// The panel is shown here, but nothing here hides it; that is left to HidePanel(Panel::Progress).
void TServerPage::StartProgress(int steps) {
    Progress->setMaximum(steps);
    Progress->setValue(0);
    panelProgress->show();
}

void TServerPage::SetProgress(int step) {
    Progress->setValue(step);
}

void TServerPage::AppendLogLine(const QString& line, bool marked) {
    // Every line gets its format explicitly: text inserted at the end would
    // otherwise take the format of the line before it, and one marked line
    // would turn every later one red.
    QTextCharFormat format;
    if (marked) {
        format.setForeground(Qt::red);
        format.setBackground(Qt::white);
    }
    QTextCursor cursor(MemoServerLog->document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    // A fresh document already holds one empty block; the first line goes into it rather than
    // leaving an empty line above it.
    if (logEmpty_)
        cursor.setBlockCharFormat(format);
    else
        cursor.insertBlock(QTextBlockFormat(), format);
    cursor.insertText(line, format);
    cursor.endEditBlock();
    logEmpty_ = false;
    // After the edit the cursor is still in the block just written, so its user state 1 marks that
    // line for LogMarks.
    cursor.block().setUserState(marked ? 1 : 0);
    // The caret moves to the last block so that ensureCursorVisible scrolls to the newest line.
    QTextCursor caret(MemoServerLog->document()->lastBlock());
    MemoServerLog->setTextCursor(caret);
    MemoServerLog->ensureCursorVisible();
}

QStringList TServerPage::LogLines() const {
    QStringList lines;
    // An empty log still holds one empty block, which would otherwise come back as one empty line.
    if (logEmpty_) return lines;
    for (QTextBlock b = MemoServerLog->document()->begin(); b.isValid(); b = b.next()) lines << b.text();
    return lines;
}

std::vector<bool> TServerPage::LogMarks() const {
    std::vector<bool> marks;
    if (logEmpty_) return marks;
    for (QTextBlock b = MemoServerLog->document()->begin(); b.isValid(); b = b.next())
        marks.push_back(b.userState() == 1);
    return marks;
}

void TServerPage::ClearLog() {
    // clear leaves one empty block, so logEmpty_ goes back to true and the next line fills that
    // block.
    MemoServerLog->clear();
    logEmpty_ = true;
}

void TServerPage::InitStatGrid() {
    if (!ServerStatList) return;
    ServerStatList->clearContents();
    ServerStatList->setRowCount(7);
    for (int row = 0; row < 7; ++row) {
        // Captions come from the string table by each StatRows entry's id, in StatRows order.
        ServerStatList->setItem(row, 0, new QTableWidgetItem(centre::Str(StatRows()[row].CaptionId)));
        ServerStatList->setItem(row, 1, new QTableWidgetItem(QString()));
    }
    // The captions whole, however the font draws them; the values keep their width.
    ServerStatList->resizeColumnToContents(0);
    // Column 0 is widened to fit its longest caption plus 8, never below 160: a caption 190 wide
    // gives 198, one 100 wide gives 160.
    ServerStatList->setColumnWidth(0, std::max(160, ServerStatList->columnWidth(0) + 8));
    // The grid is at least as wide as both columns, both frame edges and 4 more pixels, so neither
    // column is clipped.
    ServerStatList->setMinimumWidth(ServerStatList->columnWidth(0) + ServerStatList->columnWidth(1) +
                                    2 * ServerStatList->frameWidth() + 4);
}

void TServerPage::ClearStatGrid() {
    // Only the value column is emptied; the captions stay.
    for (int row = 0; row < ServerStatList->rowCount(); ++row)
        ServerStatList->setItem(row, 1, new QTableWidgetItem(QString()));
    labServerState->clear();
}

void TServerPage::ShowServerState(const QString& state) {
    // Anything but "Working." is a reason the daemon loads nothing: red.
    SetLabel(labServerState, "Server state: " + state,
             state == kServerWorking ? QPalette().color(QPalette::WindowText) : kRed);
}

QString TServerPage::ServerState() const {
    return labServerState->text();
}

void TServerPage::SetStatValue(int row, const QString& value) {
    // The new item replaces the one already in that cell, which the table deletes; rows follow
    // StatRows order.
    ServerStatList->setItem(row, 1, new QTableWidgetItem(value));
}

}  // namespace remote
