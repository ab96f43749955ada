/*
 * Builds the scale's identity pages and shows on them what the scale link reports. The summary
 * page gets three scale pictures and a group of identity edits; a reading shows only the picture
 * matching its display type. The details page gets a headline, refresh, keyboard and close
 * buttons, a second set of identity edits, the display readout and the scale's error list. Each
 * value has an edit on both pages: ShowReading writes the first and copies it into the second.
 * Requests go to the link's RequestInfo, whose InfoRead and InfoFailed signals come back to
 * ShowReading and ShowCallError. The timer repeats the request only while TimerWanted holds.
 */
#include "centre/editor/scale_info.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "centre/editor/main_scale_data.h"
#include "centre/shell/strings.h"
#include "platform/text/text.h"

namespace editor {

namespace {

// Used for both pages' identity rows. Each edit is read-only and never narrower than the sample
// text plus a margin.
QLineEdit* InfoEdit(QWidget* parent, const QString& name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setReadOnly(true);
    // Identity values are read whole: a field too narrow for its text would
    // show only its right end after setText.
    edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("00000000.0000")) + 12);
    // After setText has put the cursor at the end.
    QObject::connect(
        edit, &QLineEdit::textChanged, edit, [edit] { edit->setCursorPosition(0); }, Qt::QueuedConnection);
    return edit;
}

// Display types 0 to 2 have names. Any other type shows the unknown text followed by its number
// and a closing bracket, so 5 ends in "5)".
QString DisplayTypeName(int type) {
    switch (type) {
        case 0:
            return centre::Str(centre::kStrDisplayBig);
        case 1:
            return centre::Str(centre::kStrDisplaySmall);
        case 2:
            return centre::Str(centre::kStrDisplayInternal);
        default:
            return centre::Str(centre::kStrDisplayUnknownOpen) + QString::number(type) + ")";
    }
}

}  // namespace

// ---- The scale pictures -----------------------------------------------------------

TScaleImage::TScaleImage(QWidget* parent, Kind kind, const char* name) : QWidget(parent), kind_(kind) {
    setObjectName(name);
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
    // The display, the hot keys and the goods keys, where each scale has them.
    switch (kind_) {
        case Big:
            // The order matters: spot 0 is painted as the display, spots 1 and 2 as key grids, and
            // a click reports the spot's index.
            hotSpots_ = {QRect(40, 20, 220, 40), QRect(40, 80, 120, 90), QRect(170, 80, 90, 90)};
            break;
        case Small:
            hotSpots_ = {QRect(90, 20, 120, 50), QRect(30, 90, 150, 80), QRect(190, 90, 80, 80)};
            break;
        case Internal:
            hotSpots_ = {QRect(20, 20, 110, 70), QRect(150, 20, 130, 150), QRect(20, 110, 110, 60)};
            break;
    }
    // Stays hidden until a reading shows the picture for its display type; ClearScaleInfo leaves
    // the pictures as they are.
    hide();
}

void TScaleImage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), palette().window());
    p.setPen(QPen(QColor(0x40, 0x40, 0x40), 2));
    p.setBrush(QColor(0xE8, 0xE8, 0xE8));
    p.drawRoundedRect(rect().adjusted(4, 4, -4, -4), 12, 12);
    // The display.
    p.setBrush(QColor(0x20, 0x40, 0x20));
    p.drawRect(hotSpots_[0]);
    p.setPen(QColor(0x60, 0xFF, 0x60));
    p.drawText(hotSpots_[0], Qt::AlignCenter, "0.000");
    // Key fields: hot keys and goods keys.
    const QColor keyColours[] = {QColor(0xB0, 0xC4, 0xDE), QColor(0xF0, 0xE6, 0x8C)};
    // Keys are 14-pixel squares on an 18-pixel pitch, with only whole ones drawn inside the spot.
    // The Big picture's hot keys, 120 by 90 from (40, 80), get 6 columns and 5 rows.
    for (int spot = 1; spot <= 2; ++spot) {
        const QRect area = hotSpots_[spot];
        p.setPen(QPen(QColor(0x40, 0x40, 0x40), 1));
        p.setBrush(keyColours[spot - 1]);
        for (int y = area.top(); y + 14 <= area.bottom(); y += 18)
            for (int x = area.left(); x + 14 <= area.right(); x += 18) p.drawRoundedRect(x, y, 14, 14, 3, 3);
    }
}

void TScaleImage::mousePressEvent(QMouseEvent* event) {
    // The first spot holding the point reports its index. A click outside every spot, or with no
    // onHotSpot set, does nothing.
    for (int id = 0; id < static_cast<int>(hotSpots_.size()); ++id) {
        if (hotSpots_[id].contains(event->position().toPoint())) {
            if (onHotSpot) onHotSpot(id);
            return;
        }
    }
}

// ---- The pages ----------------------------------------------------------------------

TScaleInfoPage::TScaleInfoPage(TMainScaleDataForm& form, const centre::Seams& seams)
    : QObject(&form), form_(form), seams_(seams) {
    // Parented to the form, so it goes with it. The refresh action is added to the form under the
    // name the buttons and the timer later run.
    BuildSummary();
    BuildDetails();
    auto* refresh = new QAction("Refresh info", &form_);
    refresh->setObjectName("Action_DisplayInfo_Get");
    connect(refresh, &QAction::triggered, this, [this] { Action_DisplayInfo_GetExecute(); });
    form_.addAction(refresh);
    // Each tick goes through TimerDisplayInfoTimer, which drops ticks while an error box is open.
    connect(form_.TimerDisplayInfo, &QTimer::timeout, this, [this] { TimerDisplayInfoTimer(); });
}

void TScaleInfoPage::Listen(TScaleLink& link) {
    // Each reading is shown inside centre::Guarded with the prompter and the form; a failed read
    // goes to ShowCallError.
    connect(&link, &TScaleLink::InfoRead, this, [this](const ScaleInfoReading& reading) {
        centre::Guarded(*seams_.prompter, &form_, [&] { ShowReading(reading); });
    });
    connect(&link, &TScaleLink::InfoFailed, this, [this](const QString& message) { ShowCallError(message); });
}

void TScaleInfoPage::AddInfoFields(QWidget* panel, QFormLayout* fields, bool details) {
    // The serial number is written on the summary page, every other value on the details page.
    struct Row {
        InfoValue value;
        const char *caption, *name;
    };
    static constexpr Row kRows[] = {
        {kModel, "Model:", "strInfo_ScaleModel"},
        {kSerial, "No", "strInfo_SerialNumber"},
        {kVersion, "Version No", "strInfo_ScaleVersion"},
        {kDate, "at", "strInfo_ScaleVersionDate"},
        {kExtTexts, "Ext text:", "strInfo_ExtTexts"},
        {kMessages, "Message loading/all:", "strInfo_MaxMessages"},
        {kDisplayType, "Display type", "strInfo_DisplayType"},
    };
    for (const Row& row : kRows) {
        // On the summary page only the serial number takes the first edit; on the details page
        // every value but it does. The other edits get the name with "1" appended, such as
        // strInfo_ScaleModel1 on the summary page.
        const bool first = (row.value == kSerial) != details;
        QLineEdit* edit = InfoEdit(panel, QString(row.name) + (first ? "" : "1"));
        (first ? info[row.value].first : info[row.value].second) = edit;
        fields->addRow(row.caption, edit);
    }
}

void TScaleInfoPage::BuildSummary() {
    QWidget* page = form_.tabSendReceiveData;
    auto* row = new QHBoxLayout;
    ScaleImageBig = new TScaleImage(page, TScaleImage::Big, "ScaleImageBig");
    ScaleImageSmall = new TScaleImage(page, TScaleImage::Small, "ScaleImageSmall");
    ScaleImageInternal = new TScaleImage(page, TScaleImage::Internal, "ScaleImageInternal");
    for (TScaleImage* image : {ScaleImageBig, ScaleImageSmall, ScaleImageInternal}) {
        // A click on any picture's spot goes to the form's ScaleImageHotSpotClick with the spot's
        // index.
        image->onHotSpot = [this](int id) { form_.ScaleImageHotSpotClick(id); };
        row->addWidget(image);
    }
    panelDisplayInfo_Ver1 = new QGroupBox(page);
    panelDisplayInfo_Ver1->setObjectName("panelDisplayInfo_Ver1");
    auto* fields = new QFormLayout(panelDisplayInfo_Ver1);
    AddInfoFields(panelDisplayInfo_Ver1, fields, false);
    butExtInfo = new QPushButton("...", panelDisplayInfo_Ver1);
    butExtInfo->setObjectName("butExtInfo");
    fields->addRow(butExtInfo);
    connect(butExtInfo, &QPushButton::clicked, this, [this] { butExtInfoClick(); });
    row->addWidget(panelDisplayInfo_Ver1, 1);
    // The row goes above whatever the page already holds, so the page must have a box layout by
    // this point.
    qobject_cast<QBoxLayout*>(page->layout())->insertLayout(0, row);
}

void TScaleInfoPage::BuildDetails() {
    QWidget* page = form_.tabExtInfo;
    auto* layout = new QVBoxLayout(page);
    auto* top = new QHBoxLayout;
    labDisplayInfoMain = new QLabel(page);
    labDisplayInfoMain->setObjectName("labDisplayInfoMain");
    QFont title = labDisplayInfoMain->font();
    title.setBold(true);
    title.setPointSizeF(title.pointSizeF() * 1.3);
    labDisplayInfoMain->setFont(title);
    // The headline wraps rather than widen the page: the long "did not answer"
    // line would push the buttons beside it past the window's right edge.
    labDisplayInfoMain->setWordWrap(true);
    // Lets the wrapping headline shrink below its text's width.
    labDisplayInfoMain->setMinimumWidth(1);
    top->addWidget(labDisplayInfoMain, 1);
    auto button = [&](const char* name, const QString& caption) {
        auto* b = new QPushButton(caption, page);
        b->setObjectName(name);
        top->addWidget(b);
        return b;
    };
    butRefreshInfo = button("butRefreshInfo", "Refresh info");
    butShowKeyboard = button("butShowScaleKeyboard", "Show scale keyboard");
    butCloseExtInfo = button("butCloseExtInfo", "Close");
    // Through the actions, so a disabled one does nothing.
    connect(butRefreshInfo, &QPushButton::clicked, this,
            [this] { form_.RunAction("Action_DisplayInfo_Get"); });
    connect(butShowKeyboard, &QPushButton::clicked, this,
            [this] { form_.RunAction("Action_ShowScaleKeyboard"); });
    connect(butCloseExtInfo, &QPushButton::clicked, this, [this] { butCloseExtInfoClick(); });
    layout->addLayout(top);

    auto* middle = new QHBoxLayout;
    panelDisplayInfo_Ver = new QGroupBox(page);
    panelDisplayInfo_Ver->setObjectName("panelDisplayInfo_Ver");
    auto* fields = new QFormLayout(panelDisplayInfo_Ver);
    AddInfoFields(panelDisplayInfo_Ver, fields, true);
    middle->addWidget(panelDisplayInfo_Ver);

    auto* display = new QVBoxLayout;
    panelDisplayInfo_Disp = new TDisplayPanel(page, ReadoutWindow::Editor);
    display->addWidget(panelDisplayInfo_Disp);
    chkAutoUpdateDisplayInfo = new QCheckBox("autoupdate", panelDisplayInfo_Disp);
    chkAutoUpdateDisplayInfo->setObjectName("chkAutoUpdateDisplayInfo");
    chkAutoUpdateDisplayInfo->setChecked(true);
    // The autoupdate box goes into the readout panel's grid at row 5, across four columns, so that
    // panel's layout must be a grid.
    qobject_cast<QGridLayout*>(panelDisplayInfo_Disp->layout())
        ->addWidget(chkAutoUpdateDisplayInfo, 5, 0, 1, 4);
    // A click starts or stops the timer at once rather than waiting for a page change.
    connect(chkAutoUpdateDisplayInfo, &QCheckBox::clicked, this, [this] { chkAutoUpdateDisplayInfoClick(); });
    middle->addLayout(display, 1);
    layout->addLayout(middle);

    panelDisplayInfo_Err = new QGroupBox(page);
    panelDisplayInfo_Err->setObjectName("panelDisplayInfo_Err");
    memoScaleErrors = new QPlainTextEdit(panelDisplayInfo_Err);
    memoScaleErrors->setObjectName("memoScaleErrors");
    memoScaleErrors->setReadOnly(true);
    memoScaleErrors->setLineWrapMode(QPlainTextEdit::NoWrap);
    memoScaleErrors->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memoScaleErrors->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    (new QVBoxLayout(panelDisplayInfo_Err))->addWidget(memoScaleErrors);
    layout->addWidget(panelDisplayInfo_Err, 1);
}

// ---- Clear and refresh ------------------------------------------------------------------

void TScaleInfoPage::ClearScaleInfo() {
    // Both edits of each pair end empty: the first is cleared and the second copies it.
    for (InfoPair& pair : info) {
        pair.first->clear();
        pair.second->setText(pair.first->text());
    }
    panelDisplayInfo_Disp->Clear();
    panelDisplayInfo_Ver1->setTitle(centre::Str(centre::kStrScaleInfoGroup));
    // The operations panel is the window's get/send group.
    if (auto* operations = form_.findChild<QGroupBox*>("grpOptions"))
        operations->setTitle(centre::Str(centre::kStrScaleOperationsGroup));
    panelDisplayInfo_Err->setTitle(centre::Str(centre::kStrScaleErrorsGroup));
    memoScaleErrors->clear();
}

void TScaleInfoPage::Action_DisplayInfo_GetExecute() {
    // The scale's worker reads it; the answer comes back to ShowReading. A
    // refresh asked while one is outstanding is that one.
    form_.ScaleLink().RequestInfo();
}

void TScaleInfoPage::ShowCallError(const QString& message) {
    // A tick that comes while the box is open is skipped: boxes never stack.
    boxOpen_ = true;
    // boxOpen_ stays set while the box is open. The Closed guard clears it when the function
    // leaves, also if Show throws.
    struct Closed {
        bool& open;
        ~Closed() { open = false; }
    } closed{boxOpen_};
    seams_.prompter->Show(&form_, centre::Str(centre::kStrErrorCaption),
                          centre::Str(centre::kStrAboutDriverCallError) + "(" + message + ")",
                          centre::BoxIcon::Error);
}

void TScaleInfoPage::ShowReading(const ScaleInfoReading& r) {
    // While the scale is silent the automatic refresh backs off.
    if (form_.TimerDisplayInfo->isActive())
        form_.TimerDisplayInfo->setInterval(form_.ScaleLink().InfoIntervalMs());
    if (!r.answered) {
        // A scale that did not answer says nothing about its firmware: its
        // identity and error list stay, but what it showed on its display is
        // no longer current and goes; the page and the status bar say what
        // happened.
        labDisplayInfoMain->setText(kNoAnswer);
        panelDisplayInfo_Disp->Clear();
        // A connection error says only that the scale did not answer. Any other error shows its
        // code, " - " and its escaped message.
        const QString said = r.lastError == kConnectionError
                                 ? QString(kNoAnswer)
                                 : QString::number(r.lastError) + " - " + r.lastErrorMessage.toHtmlEscaped();
        // silenceSaid_ keeps the exact status text, so a later answer can clear it only if nothing
        // has replaced it since.
        silenceSaid_ = r.lastError == kConnectionError
                           ? "<B><FONT color=\"#FF0000\">" + said + "</FONT></B>"
                           : centre::Str(centre::kStrCommandErrorOpen) + said + ")</FONT></B>";
        form_.SetStatusPanel(0, silenceSaid_);
        return;
    }
    // An answer ends the silence: the panel is cleared only if it is unchanged, and the kept text
    // is forgotten either way.
    if (!silenceSaid_.isEmpty() && form_.StatusPanel(0) == silenceSaid_) form_.SetStatusPanel(0, {});
    silenceSaid_.clear();
    form_.ApplyCapabilities(r.noAlignPLUName, r.noTareWeight, r.extFonts);
    for (TScaleImage* image : {ScaleImageBig, ScaleImageSmall, ScaleImageInternal})
        image->setAutoFillBackground(true);
    // A display type other than 0 to 2 leaves all three pictures hidden.
    ScaleImageBig->setVisible(r.displayType == 0);
    ScaleImageSmall->setVisible(r.displayType == 1);
    ScaleImageInternal->setVisible(r.displayType == 2);

    labDisplayInfoMain->setText(
        centre::Str(r.noDisplayInfo ? centre::kStrFirmwareNotSupported : centre::kStrScaleInfoDetail));
    // Firmware without display info hides the details fields, the readout, and both the keyboard
    // action and its button.
    panelDisplayInfo_Ver->setVisible(!r.noDisplayInfo);
    panelDisplayInfo_Disp->setVisible(!r.noDisplayInfo);
    if (QAction* keyboard = form_.Action("Action_ShowScaleKeyboard")) keyboard->setVisible(!r.noDisplayInfo);
    butShowKeyboard->setVisible(!r.noDisplayInfo);

    panelDisplayInfo_Err->setVisible(!r.noErrorStates);
    // The list is rebuilt on each reading that has error states. Each state gets one line with its
    // time, its code, one of two state texts chosen by fired, and its text.
    if (!r.noErrorStates) {
        memoScaleErrors->clear();
        for (const ScaleInfoReading::ErrorState& e : r.errorStates)
            memoScaleErrors->appendPlainText(
                QString::fromStdString(text::FormatDateTimeDMYHNS(e.dateTime)) +
                centre::Str(centre::kStrErrorCodeLabel) + QString::number(e.error) + " " +
                centre::Str(e.fired ? centre::kStrErrorNowOff : centre::kStrErrorNowOn) + " (" + e.text +
                ")");
    }

    info[kModel].first->setText(r.model);
    info[kSerial].first->setText(r.serialNumber);
    info[kVersion].first->setText(r.version);
    info[kDate].first->setText(QString::fromStdString(text::FormatDateDMY(r.versionDate)));
    // A block of -1 shows a fixed text instead of a number.
    info[kExtTexts].first->setText(r.extendedTextBlock == -1 ? QString("не поддерживаются")
                                                             : QString::number(r.extendedTextBlock));
    // Shown as last/maximum, for example 12/50.
    info[kMessages].first->setText(QString::number(r.lastMessageNo) + "/" + QString::number(r.maxMessages));
    info[kDisplayType].first->setText(DisplayTypeName(r.displayType));
    // The second edit of each pair copies the first, so both pages show the same.
    for (InfoPair& pair : info) {
        pair.second->setText(pair.first->text());
        // Read from the left, also when the text did not change (then no
        // textChanged comes to put the cursor back).
        pair.first->setCursorPosition(0);
        pair.second->setCursorPosition(0);
    }

    // The readout uses the decimals list's current index when the form has that list, and 0
    // otherwise, together with the form's no-tare flag and the system locale.
    const auto* decimals = form_.findChild<QComboBox*>("comboDecimalPosition");
    panelDisplayInfo_Disp->Apply(ReadOut(r.display, decimals ? decimals->currentIndex() : 0,
                                         form_.NoTareWeightFlag, ReadoutWindow::Editor,
                                         centre::SystemLocale(seams_)));
}

// ---- The automatic refresh and the pages ------------------------------------------------

bool TScaleInfoPage::TimerWanted() const {
    // True only while the main pages show tabSaveLoad, the info pages show the details page and
    // autoupdate is checked.
    return form_.pagesMain->currentWidget() == form_.tabSaveLoad &&
           form_.pagesInfo->currentWidget() == form_.tabExtInfo && chkAutoUpdateDisplayInfo->isChecked();
}

void TScaleInfoPage::TimerDisplayInfoTimer() {
    // A tick during the error box is dropped, not deferred; the next tick asks again.
    if (boxOpen_) return;
    form_.RunAction("Action_DisplayInfo_Get");
}

void TScaleInfoPage::chkAutoUpdateDisplayInfoClick() {
    QTimer* timer = form_.TimerDisplayInfo;
    // An active timer that is still wanted keeps its interval, which ShowReading adjusts on each
    // reading.
    if (!TimerWanted()) {
        timer->stop();
    } else if (!timer->isActive()) {
        timer->setInterval(form_.ScaleLink().InfoIntervalMs());
        timer->start();
    }
}

void TScaleInfoPage::pagesInfoChange() {
    chkAutoUpdateDisplayInfoClick();
    // A timer just started or left running asks at once, so the details page does not wait a full
    // interval.
    if (form_.TimerDisplayInfo->isActive()) TimerDisplayInfoTimer();
}

void TScaleInfoPage::butExtInfoClick() {
    form_.pagesInfo->setCurrentWidget(form_.tabExtInfo);
    pagesInfoChange();
    ShowFromTheLeft();
}

void TScaleInfoPage::ShowFromTheLeft() {
    // The page is wider than a small window: it opens at its left edge, where
    // its headline starts, whatever control took the focus on the way.
    auto* area = form_.findChild<QScrollArea*>("pagesInfoScroll");
    if (!area) return;
    // The scroll is set now and again after the event loop's turn, since pending focus changes may
    // have scrolled the area.
    area->horizontalScrollBar()->setValue(0);
    QTimer::singleShot(0, area, [area] { area->horizontalScrollBar()->setValue(0); });
}

void TScaleInfoPage::butCloseExtInfoClick() {
    form_.pagesInfo->setCurrentWidget(form_.tabSendReceiveData);
    pagesInfoChange();
}

// ---- The window's side ----

void TMainScaleDataForm::BuildInfoPage() {
    // The page object is parented to the form and builds both pages' controls in its constructor.
    Info = new TScaleInfoPage(*this, seams_);
}

void TMainScaleDataForm::RefreshScaleInfo(bool clear) {
    // With clear set, both pages empty first, so an earlier scale's values never show beside the
    // new request.
    if (clear) Info->ClearScaleInfo();
    Info->Action_DisplayInfo_GetExecute();
}

void TMainScaleDataForm::ListenToScale() {
    Info->Listen(*link_);
}

void TMainScaleDataForm::InfoPageChanged() {
    Info->pagesInfoChange();
}

}  // namespace editor
