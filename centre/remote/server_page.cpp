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
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease) action_();
        return QObject::eventFilter(watched, event);
    }

  private:
    std::function<void()> action_;
};

}  // namespace

TServerPage::TServerPage(centre::RemoteControlView& view, std::function<void()> onLabelClick)
    : w_(view.ServerPage()) {
    const centre::ServerPageWidgets& w = w_;
    QWidget* control = w.strServiceComputer->parentWidget();
    auto* form = qobject_cast<QFormLayout*>(control->layout());

    // Address, version and error labels, the two main buttons.
    labServerVersion = new QLabel(kNoVersion, control);
    labServerVersion->setObjectName("labServerVersion");
    QFont bold = labServerVersion->font();
    bold.setBold(true);
    labServerVersion->setFont(bold);
    labServerError = new QLabel(kNoVersion, control);
    labServerError->setObjectName("labServerError");
    for (QLabel* label : {labServerVersion, labServerError})
        label->installEventFilter(new ClickFilter(label, onLabelClick));
    view.Action("ActionServer_TestLink")->setText("Test server connection");
    auto* testButton = new QToolButton(control);
    testButton->setObjectName("butServerTestLink");
    testButton->setDefaultAction(view.Action("ActionServer_TestLink"));
    testButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    auto* sendButton = new QToolButton(control);
    sendButton->setObjectName("butSendToServer");
    sendButton->setDefaultAction(view.Action("ActionServer_SendToServer"));
    sendButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    if (auto* label = qobject_cast<QLabel*>(form->labelForField(w.strServiceComputer)))
        label->setText("Server IP-address:");
    int addressRow = 0;
    form->getWidgetPosition(w.strServiceComputer, &addressRow, nullptr);
    form->insertRow(addressRow + 1, testButton, labServerVersion);
    form->insertRow(addressRow + 2, QString(), labServerError);
    w.chkSendScaleList->setText("Transfer scale list");
    w.chkSendScaleSettings->setText("Transfer scale settings");
    w.chkSendScaleHotKeys->setText("Transfer keyboard layout");
    w.chkSendScaleLogo->setText("Transfer logo");
    w.chkSendScaleLabels->setText("Transfer label templates");
    w.chkSendScaleFonts->setText("Transfer fonts");
    int fontsRow = 0;
    form->getWidgetPosition(w.chkSendScaleFonts, &fontsRow, nullptr);
    form->insertRow(fontsRow + 1, sendButton);

    // The statistics grid.
    ServerStatList = new QTableWidget(7, 2, w.grpStat);
    ServerStatList->setObjectName("ServerStatList");
    ServerStatList->horizontalHeader()->hide();
    ServerStatList->verticalHeader()->hide();
    ServerStatList->setColumnWidth(0, 160);
    ServerStatList->setColumnWidth(1, 110);
    ServerStatList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ServerStatList->verticalHeader()->setDefaultSectionSize(20);
    ServerStatList->setMinimumHeight(7 * 20 + 6);
    // The daemon's own word on its state, under the counters.
    labServerState = new QLabel(w.grpStat);
    labServerState->setObjectName("labServerState");
    labServerState->setWordWrap(true);
    auto* statLayout = new QVBoxLayout(w.grpStat);
    statLayout->addWidget(ServerStatList);
    statLayout->addWidget(labServerState);

    // Commands and the two feed switches, in service mode only.
    auto* addOns = new QTabWidget(w.grpServerCmd);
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
        view.Action(c.action)->setText(c.caption);
        auto* button = new QToolButton(commands);
        button->setDefaultAction(view.Action(c.action));
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        commandLayout->addWidget(button);
    }
    addOns->addTab(commands, "Commands");
    auto* parameters = new QWidget;
    parameters->setObjectName("tabServerAddOns_Param");
    auto* parameterLayout = new QVBoxLayout(parameters);
    w.chkEnOnLineServerLog->setText("Connect to On-line protocol");
    w.chkEnOnLineServerStat->setText("Connect to On-line stats");
    for (QCheckBox* box : {w.chkEnOnLineServerLog, w.chkEnOnLineServerStat}) {
        form->takeRow(box);
        box->setParent(parameters);
        parameterLayout->addWidget(box);
    }
    addOns->addTab(parameters, "Parameters");
    (new QVBoxLayout(w.grpServerCmd))->addWidget(addOns);

    // The wait and progress panels.
    auto* wait = new QLabel("Acquiring information from the server.", w.PanelWait);
    (new QVBoxLayout(w.PanelWait))->addWidget(wait);
    w.PanelWait->setFrameStyle(QFrame::Panel | QFrame::Raised);
    w.PanelWait->setAutoFillBackground(true);
    w.PanelWait->resize(400, 60);
    Progress = new QProgressBar(w.panelProgress);
    Progress->setObjectName("Progress");
    (new QVBoxLayout(w.panelProgress))->addWidget(Progress);
    w.panelProgress->setFrameStyle(QFrame::Panel | QFrame::Raised);
    w.panelProgress->setAutoFillBackground(true);
    w.panelProgress->resize(220, 40);

    // The log view.
    MemoServerLog = w.MemoServerLog;
    MemoServerLog->setReadOnly(true);
    MemoServerLog->setMaximumBlockCount(kMaxLogLines);
    MemoServerLog->setContextMenuPolicy(Qt::CustomContextMenu);
    ServerLogPopupMenu = new QMenu(MemoServerLog);
    ServerLogPopupMenu->setObjectName("ServerLogPopupMenu");
    ActionServerLog_SaveLog = ServerLogPopupMenu->addAction("Save torrent in to file");
    ActionServerLog_SaveLog->setObjectName("ActionServerLog_SaveLog");
    ActionServerLog_ClearLog = ServerLogPopupMenu->addAction("Cleanup protocol");
    ActionServerLog_ClearLog->setObjectName("ActionServerLog_ClearLog");
    QObject::connect(MemoServerLog, &QWidget::customContextMenuRequested, view.BoxParent(),
                     [this](const QPoint& at) { ServerLogPopupMenu->popup(MemoServerLog->mapToGlobal(at)); });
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
    SetLabel(labServerVersion, labServerVersion->text(), kRed);
}

QColor TServerPage::LinkColour() const {
    return labServerVersion->palette().color(QPalette::WindowText);
}

bool TServerPage::AddressInvalid() const {
    return w_.strServiceComputer->property("invalid").toBool();
}

void TServerPage::MarkAddress(const QString& problem) {
    const bool invalid = !problem.isEmpty();
    QLineEdit* field = w_.strServiceComputer;
    if (field->property("invalid").toBool() != invalid) {
        field->setProperty("invalid", invalid);
        // Only the background is the field's own; everything else follows the window.
        QPalette palette;
        if (invalid) palette.setColor(QPalette::Base, QColor(0xff, 0xc8, 0xc8));
        field->setPalette(palette);
    }
    field->setToolTip(problem);
}

TTransferKinds TServerPage::SendChoices() const {
    TTransferKinds kinds;
    kinds.Settings = w_.chkSendScaleSettings->isChecked();
    kinds.HotKeys = w_.chkSendScaleHotKeys->isChecked();
    kinds.Logo = w_.chkSendScaleLogo->isChecked();
    kinds.Labels = w_.chkSendScaleLabels->isChecked();
    kinds.Fonts = w_.chkSendScaleFonts->isChecked();
    return kinds;
}

void TServerPage::StoreSendChoices(centre::MProgrammSettings& settings) const {
    settings.SendScaleList = w_.chkSendScaleList->isChecked();
    settings.SendScaleSettings = w_.chkSendScaleSettings->isChecked();
    settings.SendScaleHotKeys = w_.chkSendScaleHotKeys->isChecked();
    settings.SendScaleLogo = w_.chkSendScaleLogo->isChecked();
    settings.SendScaleLabels = w_.chkSendScaleLabels->isChecked();
    settings.SendScaleFonts = w_.chkSendScaleFonts->isChecked();
}

QWidget* TServerPage::PanelWidget(Panel panel) const {
    switch (panel) {
        case Panel::Wait:
            return w_.PanelWait;
        case Panel::Progress:
            return w_.panelProgress;
        case Panel::None:
            break;
    }
    return nullptr;
}

void TServerPage::ShowPanel(Panel panel) {
    if (QWidget* widget = PanelWidget(panel)) {
        widget->show();
        widget->raise();
    }
}

void TServerPage::HidePanel(Panel panel) {
    if (QWidget* widget = PanelWidget(panel)) widget->hide();
}

void TServerPage::StartProgress(int steps) {
    Progress->setMaximum(steps);
    Progress->setValue(0);
    w_.panelProgress->show();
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
    if (logEmpty_)
        cursor.setBlockCharFormat(format);
    else
        cursor.insertBlock(QTextBlockFormat(), format);
    cursor.insertText(line, format);
    cursor.endEditBlock();
    logEmpty_ = false;
    cursor.block().setUserState(marked ? 1 : 0);
    QTextCursor caret(MemoServerLog->document()->lastBlock());
    MemoServerLog->setTextCursor(caret);
    MemoServerLog->ensureCursorVisible();
}

QStringList TServerPage::LogLines() const {
    QStringList lines;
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
    MemoServerLog->clear();
    logEmpty_ = true;
}

void TServerPage::InitStatGrid() {
    if (!ServerStatList) return;
    ServerStatList->clearContents();
    ServerStatList->setRowCount(7);
    for (int row = 0; row < 7; ++row) {
        ServerStatList->setItem(row, 0, new QTableWidgetItem(centre::Str(StatRows()[row].CaptionId)));
        ServerStatList->setItem(row, 1, new QTableWidgetItem(QString()));
    }
    // The captions whole, however the font draws them; the values keep their width.
    ServerStatList->resizeColumnToContents(0);
    ServerStatList->setColumnWidth(0, std::max(160, ServerStatList->columnWidth(0) + 8));
    ServerStatList->setMinimumWidth(ServerStatList->columnWidth(0) + ServerStatList->columnWidth(1) +
                                    2 * ServerStatList->frameWidth() + 4);
}

void TServerPage::ClearStatGrid() {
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
    ServerStatList->setItem(row, 1, new QTableWidgetItem(value));
}

}  // namespace remote
