/*
 * Runs the add/edit goods window built in code around a TGoodsDialogLogic, which holds all the
 * state. Build creates three tabs of controls, gives each checked line edit a "Tag" property that
 * Refresh passes to FieldValid, and connects every change signal to TakeControls. TakeControls
 * copies all the controls into Logic.Entry and then calls Refresh, which redraws the counters,
 * error colours, OK state and caption. ShowEntry goes the other way: it sets showing_ so the
 * signals its own setText calls raise copy nothing back, and then runs Refresh once. The Set...
 * methods change what the logic offers and call ShowEntry again when a field's text changed.
 */
#include "centre/editor/goods_dialog_form.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QTabWidget>
#include <QTextBlock>
#include <QVBoxLayout>

#include "centre/editor/params/cp1251_text.h"
#include "centre/shell/strings.h"
#include "common/name_tables.h"
#include "platform/text/text.h"

namespace editor {

namespace {

// Takes English names from the name table in order and stops at the first empty one, so rows after
// a gap are never read. A name's place in the list is the combo index that rebateMode holds.
QStringList RebateModes() {
    QStringList modes;
    for (const TNameRow& row : RebateModeNames()) {
        if (row[kEnglishColumn].empty()) break;
        modes << QString::fromStdString(row[kEnglishColumn]);
    }
    return modes;
}

// The variables start at 30.12.1899 00:00, the OLE epoch, and the result uses whatever they hold
// if decoding throws. Milliseconds are decoded but dropped, so the result keeps only whole
// seconds.
QDateTime FromOleDate(double date) {
    int y = 1899, mo = 12, d = 30, h = 0, mi = 0, s = 0, ms = 0;
    try {
        text::DecodeDateTime(date, y, mo, d, h, mi, s, ms);
    } catch (const std::exception&) {
    }
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}

// Milliseconds are always encoded as 0, and a date the encoder refuses turns into 0.
double ToOleDate(const QDateTime& at) {
    try {
        return text::EncodeDateTime(at.date().year(), at.date().month(), at.date().day(), at.time().hour(),
                                    at.time().minute(), at.time().second(), 0);
    } catch (const std::exception&) {
        return 0;
    }
}

// The message memo with a margin line after the most symbols a label line takes.
class MessageMemo final : public QPlainTextEdit {
  public:
    using QPlainTextEdit::QPlainTextEdit;
    // Repaints the viewport so the margin line moves at once, not at the next repaint.
    void SetMargin(int symbols) {
        margin_ = symbols;
        viewport()->update();
    }

  protected:
    // Draws after the base class has painted, so the line lies over the text. x is the content
    // offset, which follows horizontal scrolling, plus the document margin plus the width of
    // margin_ 'W's. In the monospace font that is margin_ character cells: with 56, the line sits
    // right after the 56th column.
    void paintEvent(QPaintEvent* event) override {
        QPlainTextEdit::paintEvent(event);
        QPainter painter(viewport());
        painter.setPen(QColor(0xC0, 0xC0, 0xC0));
        const int x = static_cast<int>(contentOffset().x()) + static_cast<int>(document()->documentMargin()) +
                      fontMetrics().horizontalAdvance(QString(margin_, 'W'));
        painter.drawLine(x, 0, x, viewport()->height());
    }

  private:
    // 56 is the 8x font's limit, which matches messageFont 0 in a fresh entry.
    int margin_ = 56;
};

// Tooltip text for a length limit: for 6 it is the "maximum" string, then "6", then the
// "characters" string.
QString LengthHint(int length) {
    return centre::Str(centre::kStrLengthHintMaximum) + QString::number(length) +
           centre::Str(centre::kStrLengthHintCharacters);
}

}  // namespace

// Logic is filled with the driver defaults before Build, so the ShowEntry that follows puts those
// defaults into the new controls. prompter_ may be null; the validator callback checks it before
// use.
TAddEditPLUForm::TAddEditPLUForm(QWidget* owner, const centre::Seams& seams, const GoodsDefaults& defaults)
    : QDialog(owner), Logic(defaults), prompter_(seams.prompter) {
    setObjectName("AddEditPLUForm");
    setWindowTitle("Add/Edit PLU");
    Build();
    ShowEntry();
    Pages->setCurrentWidget(tabCommon);
    strNumber->setFocus();
}

// Creates and lays out every control once. It must run before ShowEntry or Refresh, because both
// use the controls without null checks.
void TAddEditPLUForm::Build() {
    auto* layout = new QVBoxLayout(this);
    Pages = new QTabWidget(this);
    Pages->setObjectName("Pages");
    layout->addWidget(Pages);
    // Tabs are added in call order (Common, Messages, picture), and the picture tab is then
    // hidden.
    auto page = [&](const char* name, const QString& caption) {
        auto* w = new QWidget;
        w->setObjectName(name);
        Pages->addTab(w, caption);
        return w;
    };
    tabCommon = page("tabCommon", "Common");
    tabMessages = page("tabMessages", "Messages");
    tabPicture = page("tabPicture", "Self-service mode settings");
    Pages->setTabVisible(Pages->indexOf(tabPicture), false);

    // The "Tag" property is the only link between a line edit and its range check in the logic. A
    // Tag of 0 means the field has no FieldValid check.
    auto edit = [&](QWidget* parent, const char* name, int tag, const QString& hint) {
        auto* e = new QLineEdit(parent);
        e->setObjectName(name);
        e->setProperty("Tag", tag);
        e->setToolTip(hint);
        return e;
    };
    auto combo = [&](QWidget* parent, const char* name, const QStringList& items, const QString& hint = {}) {
        auto* c = new QComboBox(parent);
        c->setObjectName(name);
        c->addItems(items);
        c->setToolTip(hint);
        return c;
    };
    auto counter = [&](QWidget* parent, const char* name) {
        auto* l = new QLabel(parent);
        l->setObjectName(name);
        l->setMinimumWidth(30);
        return l;
    };
    auto withCounter = [](QWidget* field, QLabel* count) {
        auto* row = new QHBoxLayout;
        row->addWidget(field, 1);
        row->addWidget(count);
        return row;
    };
    const GoodsLists& lists = GoodsLists::English();
    // The validators only limit which characters can be typed. Ranges, fractions and signs are
    // judged by FieldValid. The decimal pattern accepts both '.' and ',' and lets through texts
    // like "1.2.3", which FloatValue then has to reject.
    static const QRegularExpression digits("[0-9]*"), signedDigits("[-0-9]*"), decimal("[-+0-9.,]*");

    // ---- Common ----
    auto* form = new QFormLayout(tabCommon);
    strNumber = edit(tabCommon, "strNumber", kTagNumber, LengthHint(kNumberLength));
    strName = edit(tabCommon, "strName", kTagName,
                   centre::Str(centre::kStrNameLineBreakHint) + LengthHint(kNameLength));
    strAddCode = edit(tabCommon, "strAddCode", kTagAddCode, LengthHint(kAddCodeLength));
    // Display only: it is disabled, ShowEntry writes hotKey into it, TakeControls never reads it
    // back, and it is not in Refresh's checked list.
    strHotKey = edit(tabCommon, "strHotKey", 3, {});
    strHotKey->setEnabled(false);
    labCount_Number = counter(tabCommon, "labCount_Number");
    labCount_Name = counter(tabCommon, "labCount_Name");
    labCount_AddCode = counter(tabCommon, "labCount_AddCode");
    form->addRow("No*:", withCounter(strNumber, labCount_Number));
    form->addRow("Name*:", withCounter(strName, labCount_Name));
    form->addRow("Store code:", withCounter(strAddCode, labCount_AddCode));
    form->addRow("Button:", strHotKey);
    comboBarCodeType = combo(tabCommon, "comboBarCodeType", lists.barcodes,
                             QString::fromStdU16String(BarCodeLegendHint().first));
    form->addRow("Barcode structure No:", comboBarCodeType);
    strPrice = edit(tabCommon, "strPrice", kTagPrice, "9 to 9999999 (99999,99)");
    form->addRow("Price:", strPrice);
    comboWeightUnit = combo(tabCommon, "comboWeightUnit", lists.weightUnits);
    form->addRow("Item type:", comboWeightUnit);
    strDep = edit(tabCommon, "strDep", kTagDep, "0 to 99");
    form->addRow("Department:", strDep);
    strTare = edit(tabCommon, "strTare", kTagTare, "0 to 15,000");
    // 121 is the width with no ice field beside it; SetIcePercentEnabled switches between 121 and
    // 59.
    strTare->setFixedWidth(121);
    strIcePercent = edit(tabCommon, "strIcePercent", kTagIcePercent, "Ice percent<BR> 0% to 99,9%");
    // Stays hidden until SetIcePercentEnabled(true).
    strIcePercent->hide();
    auto* tareRow = new QHBoxLayout;
    tareRow->addWidget(strTare);
    tareRow->addWidget(strIcePercent);
    tareRow->addStretch();
    form->addRow("Tare weight:", tareRow);
    strShlefTime = edit(tabCommon, "strShlefTime", kTagShlefTime,
                        "-9999 to 9999.<BR>364 - Dont print best to terms.<BR>365 - Dont print packing date "
                        "and best to date.");
    form->addRow("Shlef time:", strShlefTime);
    comboLabel = combo(tabCommon, "comboLabel", lists.labelFormats);
    form->addRow("Label type:", comboLabel);
    chkProductionDate = new QCheckBox(tabCommon);
    chkProductionDate->setObjectName("chkProductionDate");
    strProductionDate = new QDateTimeEdit(tabCommon);
    strProductionDate->setObjectName("strProductionDate");
    strProductionDate->setDisplayFormat("dd.MM.yyyy HH:mm");
    strProductionDate->setToolTip("The scale keeps the production date in whole hours, from 01.01.2000 on.");
    auto* dateRow = new QHBoxLayout;
    dateRow->addWidget(chkProductionDate);
    dateRow->addWidget(strProductionDate, 1);
    // Both date controls stay disabled until SetProductionDateEnabled(true), so a driver that
    // doesn't offer the date can't be ticked here.
    chkProductionDate->setEnabled(false);
    strProductionDate->setEnabled(false);
    form->addRow("Production date:", dateRow);
    auto* fixed = new QGroupBox("Fixed weight/price item", tabCommon);
    auto* fixedForm = new QFormLayout(fixed);
    comboPackageType = combo(fixed, "comboPackageType", lists.packageTypes);
    strPackageWeight = edit(fixed, "strPackageWeight", kTagPackageWeight, "0 to 15,000");
    strTolerance = edit(fixed, "strTolerance", kTagTolerance, "0 to 20");
    fixedForm->addRow("Type:", comboPackageType);
    fixedForm->addRow("Fixed weight:", strPackageWeight);
    fixedForm->addRow("Weight tolerance (%):", strTolerance);
    form->addRow(fixed);
    auto* rebate = new QGroupBox("Rebate", tabCommon);
    auto* rebateForm = new QFormLayout(rebate);
    chkRebateVariantProc = new QRadioButton("Percents", rebate);
    chkRebateVariantProc->setObjectName("chkRebateVariantProc");
    // Tag 0, so it gets no FieldValid colouring. Refresh colours it from RebateValid instead.
    strRebateProc = edit(rebate, "strRebateProc", 0, "0 to 99");
    chkRebateVariantMode = new QRadioButton("Mode", rebate);
    chkRebateVariantMode->setObjectName("chkRebateVariantMode");
    comboRebateMode = combo(rebate, "comboRebateMode", RebateModes());
    rebateForm->addRow(chkRebateVariantProc, strRebateProc);
    rebateForm->addRow(chkRebateVariantMode, comboRebateMode);
    form->addRow(rebate);
    for (QLineEdit* e : {strNumber, strAddCode, strDep, strTolerance})
        e->setValidator(new QRegularExpressionValidator(digits, e));
    for (QLineEdit* e : {strShlefTime, strRebateProc})
        e->setValidator(new QRegularExpressionValidator(signedDigits, e));
    for (QLineEdit* e : {strPrice, strTare, strIcePercent, strPackageWeight})
        e->setValidator(new QRegularExpressionValidator(decimal, e));

    // ---- Messages ----
    auto* messages = new QVBoxLayout(tabMessages);
    auto* messageForm = new QFormLayout;
    // The order of the items has to match messageFont 0, 1, 2 and the 56/28/14 widths in
    // MaxSymbolsPerLine.
    comboMessageFont = combo(tabMessages, "comboMessageFont", {"8x", "16x", "32x"});
    messageForm->addRow("Message font:", comboMessageFont);
    strMaxMessageLineLength =
        edit(tabMessages, "strMaxMessageLineLength", 0,
             "With a font size 8x you can fit 56 symbols on a label.<BR>With a font size "
             "16х you can fit 28 symbols on a label.<BR>With a font size 32х you can fit 14 "
             "symbols on a label.");
    strMaxMessageLineLength->setEnabled(false);
    // Two digits are enough, since 56 is the largest width.
    strMaxMessageLineLength->setMaxLength(2);
    messageForm->addRow("Maximum number of symbols in a line :", strMaxMessageLineLength);
    messages->addLayout(messageForm);
    memoMessages = new MessageMemo(tabMessages);
    memoMessages->setObjectName("memoMessages");
    // With no wrapping, each text block is one message line. The caret's blockNumber and the
    // margin line both depend on that.
    memoMessages->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont fixedFont("Monospace");
    fixedFont.setStyleHint(QFont::TypeWriter);
    memoMessages->setFont(fixedFont);
    messages->addWidget(memoMessages, 1);
    labCursorPos = counter(tabMessages, "labCursorPos");
    messages->addWidget(labCursorPos);
    auto* counts = new QFormLayout;
    strMessageSymbEntered = edit(tabMessages, "strMessageSymbEntered", 0, {});
    strMessageSymbLeftAll = edit(tabMessages, "strMessageSymbLeftAll", 0, {});
    strMessageSymbEntered->setReadOnly(true);
    strMessageSymbLeftAll->setReadOnly(true);
    counts->addRow("Symbols in line so far:", strMessageSymbEntered);
    counts->addRow("Symbols left:", strMessageSymbLeftAll);
    strAddMessage = edit(tabMessages, "strAddMessage", 0, {});
    // The scale keeps names and message texts as Windows-1251 bytes: a character
    // without that form is refused as it is typed, and a box says which. The memo
    // cannot refuse a keystroke; it is marked and OK stays disabled.
    for (QLineEdit* e : {strName, strAddMessage})
        e->setValidator(new centre::TCp1251Validator(e, [this](const QString& characters) {
            // No box while ShowEntry is filling the controls, and none at all without a prompter.
            // Either way the refused character is still kept out of the field.
            if (prompter_ && !showing_)
                prompter_->Show(this, centre::Str(centre::kStrErrorCaption),
                                centre::Cp1251RefusedText(characters), centre::BoxIcon::Error);
        }));
    labAddMessage_Count = counter(tabMessages, "labAddMessage_Count");
    counts->addRow("Add. line:", withCounter(strAddMessage, labAddMessage_Count));
    messages->addLayout(counts);

    auto* picture = new QVBoxLayout(tabPicture);
    auto* pictureLabel = new QLabel(tabPicture);
    pictureLabel->setObjectName("PLUPicture");
    picture->addWidget(pictureLabel);

    // ---- Note and buttons ----
    auto* bottom = new QHBoxLayout;
    // The asterisk matches the "No*" and "Name*" labels; OkEnabled requires both fields.
    auto* note = new QLabel("<FONT color=\"#0000FF\"><B>* </B>-<I> required parameters</I></FONT>", this);
    note->setTextFormat(Qt::RichText);
    bottom->addWidget(note, 1);
    butOk = new QPushButton("OK", this);
    butOk->setObjectName("butOk");
    butCancel = new QPushButton("Cancel", this);
    butCancel->setObjectName("butCancel");
    bottom->addWidget(butOk);
    bottom->addWidget(butCancel);
    layout->addLayout(bottom);
    ActionOk = new QAction("OK", this);
    ActionOk->setObjectName("ActionOk");
    // F10 and Ctrl with either Enter key act as OK. With the window context they work from any
    // control in the dialog, which is why butOkClick checks the button state again.
    ActionOk->setShortcuts({QKeySequence(Qt::Key_F10), QKeySequence(Qt::CTRL | Qt::Key_Return),
                            QKeySequence(Qt::CTRL | Qt::Key_Enter)});
    ActionOk->setShortcutContext(Qt::WindowShortcut);
    addAction(ActionOk);
    connect(ActionOk, &QAction::triggered, this, [this] { butOkClick(); });
    connect(butOk, &QPushButton::clicked, this, [this] { butOkClick(); });
    connect(butCancel, &QPushButton::clicked, this, &QDialog::reject);

    // Every change of a control goes into the logic.
    auto changed = [this] {
        if (!showing_) TakeControls();
    };
    for (QLineEdit* e : {strNumber, strName, strAddCode, strPrice, strDep, strTare, strIcePercent,
                         strShlefTime, strPackageWeight, strTolerance, strRebateProc, strAddMessage})
        connect(e, &QLineEdit::textChanged, this, changed);
    for (QComboBox* c :
         {comboBarCodeType, comboWeightUnit, comboLabel, comboPackageType, comboRebateMode, comboMessageFont})
        connect(c, &QComboBox::currentIndexChanged, this, changed);
    for (QAbstractButton* b : {static_cast<QAbstractButton*>(chkProductionDate),
                               static_cast<QAbstractButton*>(chkRebateVariantProc),
                               static_cast<QAbstractButton*>(chkRebateVariantMode)})
        connect(b, &QAbstractButton::toggled, this, changed);
    connect(strProductionDate, &QDateTimeEdit::dateTimeChanged, this, changed);
    connect(memoMessages, &QPlainTextEdit::textChanged, this, changed);
    connect(memoMessages, &QPlainTextEdit::cursorPositionChanged, this,
            [this] { memoMessagesStatusChange(); });
    // Switching to Messages gives the memo the focus, so typing goes straight into it.
    connect(Pages, &QTabWidget::currentChanged, this, [this] {
        if (Pages->currentWidget() == tabMessages) memoMessages->setFocus();
    });
    resize(440, 640);
}

// Copies every control into the entry, whatever changed, and then calls Refresh. The logic
// therefore always matches the whole form.
void TAddEditPLUForm::TakeControls() {
    GoodsEntry& e = Logic.Entry;
    e.number = strNumber->text();
    e.name = strName->text();
    e.addCode = strAddCode->text();
    e.price = strPrice->text();
    e.dep = strDep->text();
    e.tare = strTare->text();
    e.icePercent = strIcePercent->text();
    e.shelfLife = strShlefTime->text();
    e.packageWeight = strPackageWeight->text();
    e.tolerance = strTolerance->text();
    e.barcode = comboBarCodeType->currentIndex();
    e.weightUnit = comboWeightUnit->currentIndex();
    e.label = comboLabel->currentIndex();
    e.packageType = comboPackageType->currentIndex();
    e.productionDateTicked = chkProductionDate->isChecked();
    // The picker keeps whole seconds: a date the person did not change keeps its exact
    // value. A changed one is what the picker shows, without seconds it does not show.
    if (const QDateTime picked = strProductionDate->dateTime(); picked != FromOleDate(e.productionDate))
        e.productionDate =
            ToOleDate(QDateTime(picked.date(), QTime(picked.time().hour(), picked.time().minute())));
    e.rebateByMode = chkRebateVariantMode->isChecked();
    e.rebatePercent = strRebateProc->text();
    e.rebateMode = comboRebateMode->currentIndex();
    // Split by line breaks and not padded, so an empty memo gives one empty line, not 16.
    e.messages = memoMessages->toPlainText().split('\n');
    e.addLine = strAddMessage->text();
    // An empty combo reports -1, and messageFont must stay a valid index for MaxSymbolsPerLine.
    e.messageFont = std::max(0, comboMessageFont->currentIndex());
    Refresh();
}

// Writes every field into its control under showing_, then runs Refresh once. A list index of -1
// leaves its combo with nothing chosen.
void TAddEditPLUForm::ShowEntry() {
    showing_ = true;
    const GoodsEntry& e = Logic.Entry;
    strHotKey->setText(e.hotKey);
    strNumber->setText(e.number);
    strName->setText(e.name);
    strAddCode->setText(e.addCode);
    strPrice->setText(e.price);
    strDep->setText(e.dep);
    strTare->setText(e.tare);
    strIcePercent->setText(e.icePercent);
    strShlefTime->setText(e.shelfLife);
    strPackageWeight->setText(e.packageWeight);
    strTolerance->setText(e.tolerance);
    comboBarCodeType->setCurrentIndex(e.barcode);
    comboWeightUnit->setCurrentIndex(e.weightUnit);
    comboLabel->setCurrentIndex(e.label);
    comboPackageType->setCurrentIndex(e.packageType);
    chkProductionDate->setChecked(e.productionDateTicked);
    // A new date starts at the current hour: the scale keeps whole hours.
    const QDateTime now = QDateTime::currentDateTime();
    // A stored date is shown only when it is ticked. Otherwise the picker starts at the current
    // whole hour.
    strProductionDate->setDateTime(e.productionDateTicked
                                       ? FromOleDate(e.productionDate)
                                       : QDateTime(now.date(), QTime(now.time().hour(), 0)));
    chkRebateVariantMode->setChecked(e.rebateByMode);
    chkRebateVariantProc->setChecked(!e.rebateByMode);
    strRebateProc->setText(e.rebatePercent);
    comboRebateMode->setCurrentIndex(e.rebateMode);
    comboMessageFont->setCurrentIndex(e.messageFont);
    memoMessages->setPlainText(e.messages.join('\n'));
    strAddMessage->setText(e.addLine);
    // The picture label has no member of its own, so it is found by the object name Build gave it.
    if (auto* picture = findChild<QLabel*>("PLUPicture")) picture->setPixmap(QPixmap::fromImage(e.picture));
    showing_ = false;
    Refresh();
}

// Styles are changed only when the "error" property flips, so a keystroke that doesn't change
// validity doesn't restyle the widget.
void TAddEditPLUForm::Refresh() {
    const TGoodsDialogLogic& l = Logic;
    labCount_Number->setText(QString::number(l.NumberLeft()));
    labCount_Name->setText(QString::number(l.NameLeft()));
    labCount_AddCode->setText(QString::number(l.AddCodeLeft()));
    labAddMessage_Count->setText(QString::number(l.AddLineCount()));
    // The rebate radio rule.
    strRebateProc->setEnabled(!l.Entry.rebateByMode);
    comboRebateMode->setEnabled(l.Entry.rebateByMode);
    // The margin line is moved only when the font's width changes, so the memo isn't repainted on
    // every keystroke.
    if (strMaxMessageLineLength->text() != QString::number(l.MaxSymbolsPerLine())) {
        strMaxMessageLineLength->setText(QString::number(l.MaxSymbolsPerLine()));
        static_cast<MessageMemo*>(memoMessages)->SetMargin(l.MaxSymbolsPerLine());
    }
    strMessageSymbEntered->setText(QString::number(l.SymbolsEntered()));
    strMessageSymbLeftAll->setText(QString::number(l.SymbolsLeft()));
    for (QLineEdit* e : {strNumber, strName, strAddCode, strPrice, strDep, strTare, strIcePercent,
                         strShlefTime, strPackageWeight, strTolerance}) {
        const bool error = !l.FieldValid(e->property("Tag").toInt());
        if (e->property("error").toBool() != error) {
            e->setProperty("error", error);
            e->setStyleSheet(error ? "QLineEdit { background: #FFC0C0; }" : QString());
        }
    }
    const bool memoError = !l.MessagesValid();
    if (memoMessages->property("error").toBool() != memoError) {
        memoMessages->setProperty("error", memoError);
        memoMessages->setStyleSheet(memoError ? "QPlainTextEdit { background: #FFC0C0; }" : QString());
    }
    const bool dateError = !l.ProductionDateValid();
    if (strProductionDate->property("error").toBool() != dateError) {
        strProductionDate->setProperty("error", dateError);
        strProductionDate->setStyleSheet(dateError ? "QDateTimeEdit { background: #FFC0C0; }" : QString());
    }
    const bool rebateError = !l.RebateValid();
    // The percent field shows an error only while "Percents" is chosen. Under "Mode", a missing
    // mode shows only as a disabled OK. This field is restyled on every Refresh.
    strRebateProc->setProperty("error", rebateError && !l.Entry.rebateByMode);
    strRebateProc->setStyleSheet(rebateError && !l.Entry.rebateByMode ? "QLineEdit { background: #FFC0C0; }"
                                                                      : QString());
    // The OK state and caption are updated last, after every check above.
    ApplicationEvents1Idle();
}

// The button and the shortcut action are enabled together from OkEnabled. The title is set only
// when the caption text differs.
void TAddEditPLUForm::ApplicationEvents1Idle() {
    const bool ok = Logic.OkEnabled();
    butOk->setEnabled(ok);
    ActionOk->setEnabled(ok);
    const QString caption = Logic.Caption();
    if (windowTitle() != caption) setWindowTitle(caption);
}

// Buttons and shortcuts both end here. accept() only closes the dialog with an accepted result and
// writes nothing itself.
void TAddEditPLUForm::butOkClick() {
    // The shortcuts act only while OK may be pressed.
    if (!butOk->isEnabled()) return;
    accept();
}

void TAddEditPLUForm::memoMessagesStatusChange() {
    const QTextCursor cursor = memoMessages->textCursor();
    labCursorPos->setText(
        TGoodsDialogLogic::CaretText(cursor.blockNumber() + 1, cursor.positionInBlock() + 1));
}

// Reformats the price text to the new number of decimals in the dialog's locale. With 3 decimals,
// a price of 12.5 becomes 12.500 with the locale's separator. A text that isn't a number is left
// as typed. ShowEntry puts the new text into the field.
void TAddEditPLUForm::SetDecimalPosition(int decimals) {
    if (decimals == Logic.PriceDecimals) return;
    Logic.PriceDecimals = decimals;
    double value = 0;
    if (Logic.FloatValue(Logic.Entry.price, value)) Logic.Entry.price = Logic.FixedText(value, decimals);
    ShowEntry();
}

// Turning the field on replaces the ice text with the driver's IceDefault. Turning it off only
// hides the field and narrows nothing back until the next switch; the entry keeps its text.
void TAddEditPLUForm::SetIcePercentEnabled(bool on) {
    if (on == Logic.IcePercentOffered) return;
    Logic.IcePercentOffered = on;
    strIcePercent->setVisible(on);
    strTare->setFixedWidth(on ? 59 : 121);
    if (on) {
        // The glaze a fresh driver gives, as the scale's link read it when the editor opened.
        Logic.Entry.icePercent = FloatText(Logic.IceDefault);
        ShowEntry();
    }
}

// Only enables or disables the date controls; there is no Refresh here.
void TAddEditPLUForm::SetProductionDateEnabled(bool on) {
    if (on == Logic.ProductionDateOffered) return;
    Logic.ProductionDateOffered = on;
    chkProductionDate->setEnabled(on);
    strProductionDate->setEnabled(on);
}

// The mode changes only the caption, so ApplicationEvents1Idle is enough and the fields are not
// shown again.
void TAddEditPLUForm::SetEditMode(bool edit) {
    Logic.DialogMode = edit ? TGoodsDialogLogic::Mode::Edit : TGoodsDialogLogic::Mode::Add;
    ApplicationEvents1Idle();
}

}  // namespace editor
