/*
 * A six-page dialog that collects a new scale's settings, label templates and font choice, shows a
 * review, and leaves all driver work to a ScaleWorker that owns the driver. The constructor posts
 * a read of the driver's defaults. SetScaleAddress, when called, also posts a read of the scale's
 * own settings. The pages stay disabled until TakeDefaults, and TakeScaleSettings if it was asked
 * for, have come back and MakeReady runs. "Finish" copies the widgets with Choices, posts
 * RunWizardFinish, and EndFinish closes with 1 when all went in, stays open after a driver error,
 * or closes with 3 after a raise; a confirmed Exit closes with 2.
 */
#include "centre/editor/scale_setup_wizard.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <array>

#include "centre/editor/params/param_table.h"
#include "centre/shell/scale_worker.h"
#include "centre/shell/strings.h"

namespace editor {

namespace {

const centre::ParamControl& Row(const char* control) {
    return *centre::FindParamControl(control);
}

// The items come from the parameter table in table order, so a combo's current index is the item
// index that ParamValues stores and PutSetting converts to the driver's code. The object name is
// the key under which Choices and ShowSettings find the combo.
QComboBox* MakeList(QWidget* page, QFormLayout* form, const char* control) {
    const centre::ParamControl& row = Row(control);
    auto* combo = new QComboBox(page);
    combo->setObjectName(control);
    combo->addItems(row.items);
    form->addRow(QString::fromUtf8(row.caption), combo);
    return combo;
}

// The object name is the control's name, the key ShowSettings and Choices use. A tooltip is set
// only when the row's hint is not an empty string.
QCheckBox* MakeCheck(QWidget* page, const char* control) {
    auto* box = new QCheckBox(QString::fromUtf8(Row(control).caption), page);
    box->setObjectName(control);
    if (*Row(control).hint) box->setToolTip(QString::fromUtf8(Row(control).hint));
    return box;
}

// A page: its explanatory text on top, then the given controls.
QWidget* MakePage(QStackedWidget* pages, const QString& heading, const QString& text, QVBoxLayout*& body) {
    // Pages go onto the stack in call order, so the first call is index 0; ShowPage, Page and the
    // review's links all count on that order. body hands back the page's layout for the caller to
    // fill.
    auto* page = new QWidget(pages);
    body = new QVBoxLayout(page);
    auto* title = new QLabel("<b>" + heading + "</b><br>" + text, page);
    title->setWordWrap(true);
    body->addWidget(title);
    pages->addWidget(page);
    return page;
}

// An unset value, -1, leaves the combo with no current item.
void SetItem(QComboBox* combo, const WizardChoices& c) {
    combo->setCurrentIndex(c.params.Number(combo->objectName().toStdString(), -1));
}

}  // namespace

TNewScaleWizardForm::TNewScaleWizardForm(QWidget* owner, const com::OleObject& driver,
                                         const QString& settingsFolder, const centre::Seams& seams)
    : QDialog(owner), folder_(settingsFolder), seams_(seams) {
    setObjectName("NewScaleWizardForm");
    setWindowTitle("New scale settings wizard");
    Pages = new QStackedWidget(this);
    Pages->setObjectName("Pages");
    QVBoxLayout* body = nullptr;

    // Page 1: number format and rounding.
    QWidget* page = MakePage(Pages, "Number format and rounding",
                             "Choose where the scale puts the decimal divider of prices and how it rounds "
                             "the amounts it computes.",
                             body);
    auto* form = new QFormLayout;
    comboDecimalPosition = MakeList(page, form, "comboDecimalPosition");
    // Placeholders until the first ShowSettings, which sets every combo and box again; the pages
    // are disabled until then.
    comboDecimalPosition->setCurrentIndex(2);
    comboRounding = MakeList(page, form, "comboRounding");
    comboRounding->setCurrentIndex(1);
    body->addLayout(form);
    chkAntiWind = MakeCheck(page, "chkAntiWind");
    chkAntiWind->setChecked(true);
    body->addWidget(chkAntiWind);
    body->addStretch();

    // Page 2: dates and shelf life.
    page = MakePage(Pages, "Dates and shelf life",
                    "Choose how the scale prints dates and the shelf life on its labels.", body);
    chkUseExtShelfTime = MakeCheck(page, "chkUseExtShelfTime");
    chkPrintTime = MakeCheck(page, "chkPrintTime");
    body->addWidget(chkUseExtShelfTime);
    body->addWidget(chkPrintTime);
    form = new QFormLayout;
    comboDateFormat = MakeList(page, form, "comboDateFormat");
    comboYearFormat = MakeList(page, form, "comboYearFormat");
    body->addLayout(form);
    body->addStretch();

    // Page 3: password locks.
    page = MakePage(Pages, "Password locks",
                    "Choose the functions of the scale that ask for a password. A password has at most "
                    "four digits.",
                    body);
    auto* grid = new QGridLayout;
    // The scale keeps a password as a number of four digits: no leading 0.
    static const QRegularExpression kDigits(centre::kPasswordPattern);
    for (size_t i = 0; i < WizardLocks().size(); ++i) {
        chkLocks[i] = MakeCheck(page, WizardLocks()[i][0]);
        const centre::ParamControl& field = Row(WizardLocks()[i][1]);
        strPasswords[i] = new QLineEdit(page);
        strPasswords[i]->setObjectName(field.control);
        // The length limit and the validator only restrict typing; CheckWizardPasswords still
        // checks the text before anything is sent.
        strPasswords[i]->setMaxLength(centre::kPasswordLength);
        // Shown while typed, hidden once the field is left.
        strPasswords[i]->setEchoMode(QLineEdit::PasswordEchoOnEdit);
        // All six fields use the one pattern object; each validator is parented to its field and
        // goes with it.
        strPasswords[i]->setValidator(new QRegularExpressionValidator(kDigits, strPasswords[i]));
        strPasswords[i]->setToolTip(QString::fromUtf8(field.hint));
        const int r = static_cast<int>(i);
        grid->addWidget(chkLocks[i], r, 0);
        grid->addWidget(new QLabel(QString::fromUtf8(field.caption), page), r, 1);
        grid->addWidget(strPasswords[i], r, 2);
    }
    body->addLayout(grid);
    body->addStretch();

    // Page 4: label formats.
    page = MakePage(Pages, "Label formats",
                    "Choose how many label formats the scale uses and the template of each: the standard "
                    "one from the settings folder or a file of your own.",
                    body);
    form = new QFormLayout;
    comboLabelNum = new QComboBox(page);
    comboLabelNum->setObjectName("comboLabelNum");
    for (int n = 1; n <= kWizardLabelFormats; ++n) comboLabelNum->addItem(QString::number(n));
    form->addRow("Number of used label formats:", comboLabelNum);
    body->addLayout(form);
    grid = new QGridLayout;
    for (int f = 0; f < kWizardLabelFormats; ++f) {
        const size_t i = static_cast<size_t>(f);
        labFormats[i] = new QLabel("Format " + LabelFormatName(f) + ":", page);
        // Tags tie a button to its format: Standard buttons carry f + 1 (1 to 8), File buttons 11
        // + f (11 to 18). chkLabel_stdClick reads tag % 10 as the format number and a tag above 10
        // as a File button. For C1 (f = 5) the tags are 6 and 16.
        labFormats[i]->setProperty("Tag", f + 1);
        chkLabelStd[i] = new QRadioButton("Standard", page);
        chkLabelStd[i]->setProperty("Tag", f + 1);
        chkLabelStd[i]->setChecked(true);
        chkLabelFile[i] = new QRadioButton("File:", page);
        chkLabelFile[i]->setProperty("Tag", 11 + f);
        // The two buttons of one format are a group of their own.
        auto* group = new QButtonGroup(page);
        // Radio buttons with the same parent are otherwise exclusive among themselves. Giving each
        // pair its own QButtonGroup keeps File on one format from clearing the choice of another.
        group->addButton(chkLabelStd[i]);
        group->addButton(chkLabelFile[i]);
        strLabels[i] = new QLineEdit(page);
        strLabels[i]->setObjectName("strLabel" + LabelFormatName(f));
        strLabels[i]->setProperty("Tag", 11 + f);
        // Disabled until its File button is chosen and its format is in use.
        strLabels[i]->setEnabled(false);
        butLabels[i] = new QPushButton("...", page);
        butLabels[i]->setObjectName("butLabel" + LabelFormatName(f));
        grid->addWidget(labFormats[i], f, 0);
        grid->addWidget(chkLabelStd[i], f, 1);
        grid->addWidget(chkLabelFile[i], f, 2);
        grid->addWidget(strLabels[i], f, 3);
        grid->addWidget(butLabels[i], f, 4);
        // A click on either button re-evaluates the field, run through centre::Guarded with the
        // prompter.
        for (QRadioButton* b : {chkLabelStd[i], chkLabelFile[i]})
            connect(b, &QRadioButton::clicked, this,
                    [this, b] { centre::Guarded(*seams_.prompter, this, [&] { chkLabel_stdClick(b); }); });
        // Every edit re-marks the field, including a path set by ChooseLabelFile.
        connect(strLabels[i], &QLineEdit::textChanged, this, [this, f] { MarkLabelFile(f); });
        connect(butLabels[i], &QPushButton::clicked, this, [this, f] { ChooseLabelFile(f); });
        // The initial empty text counts as missing, so the field starts marked; the colour shows
        // only once it is enabled.
        MarkLabelFile(f);
    }
    body->addLayout(grid);
    body->addStretch();
    // Connected after the grid is built; the explicit call further down sets the initial enabling.
    connect(comboLabelNum, &QComboBox::currentIndexChanged, this, [this] { comboLabelNumChange(); });

    // Page 5: standard fonts.
    page = MakePage(Pages, "Standard fonts",
                    "The standard fonts from the settings folder can be loaded into the scale; a font "
                    "whose file is not there is left out.",
                    body);
    chkSendFonts = new QCheckBox("Download standard fonts", page);
    chkSendFonts->setObjectName("chkSendFonts");
    chkSendFonts->setChecked(true);
    body->addWidget(chkSendFonts);
    body->addStretch();

    // Page 6: the review.
    page = MakePage(Pages, "Ready",
                    "Check the chosen settings; a heading leads back to its step. \"Finish\" writes them "
                    "into the scale.",
                    body);
    butViewSettings = new QPushButton("Review the selected setting", page);
    butViewSettings->setObjectName("butViewSettings");
    // While checked, a built review is shown; unchecked, the next click hides it.
    butViewSettings->setCheckable(true);
    butViewSettings->setChecked(true);
    connect(butViewSettings, &QPushButton::clicked, this, [this] { butViewSettingsClick(); });
    body->addWidget(butViewSettings, 0, Qt::AlignLeft);
    PopupText = new QTextBrowser(page);
    PopupText->setObjectName("PopupText");
    // Links are not followed: an anchor's text goes to PopupTextAnchorClick, which reads it as a
    // step number.
    PopupText->setOpenLinks(false);
    PopupText->setMinimumHeight(320);
    PopupText->hide();
    connect(PopupText, &QTextBrowser::anchorClicked, this,
            [this](const QUrl& link) { PopupTextAnchorClick(link.toString()); });
    body->addWidget(PopupText, 1);

    // The bottom bar.
    labStep = new QLabel("Step No", this);
    labStepNo = new QLabel(this);
    labStepNo->setObjectName("labStepNo");
    butBack = new QPushButton("< Back", this);
    butBack->setObjectName("butBack");
    butNext = new QPushButton(centre::Str(centre::kStrWizardNextButton), this);
    butNext->setObjectName("butNext");
    butNext->setDefault(true);
    butCancel = new QPushButton("Exit", this);
    butCancel->setObjectName("butCancel");
    // Wraps a member handler so that each button click runs it through centre::Guarded with the
    // window's prompter.
    auto guarded = [this](void (TNewScaleWizardForm::*handler)()) {
        return [this, handler] { centre::Guarded(*seams_.prompter, this, [&] { (this->*handler)(); }); };
    };
    connect(butBack, &QPushButton::clicked, this, guarded(&TNewScaleWizardForm::butBackClick));
    connect(butNext, &QPushButton::clicked, this, guarded(&TNewScaleWizardForm::butNextClick));
    connect(butCancel, &QPushButton::clicked, this, guarded(&TNewScaleWizardForm::butCancelClick));
    labFinishStep = new QLabel(this);
    labFinishStep->setObjectName("labFinishStep");
    labFinishStep->hide();
    barFinish = new QProgressBar(this);
    barFinish->setObjectName("barFinish");
    barFinish->setRange(0, 0);  // the sends take what the scale takes: a busy bar
    barFinish->setTextVisible(false);
    barFinish->setFixedWidth(120);
    barFinish->hide();
    auto* bar = new QHBoxLayout;
    bar->addWidget(labStep);
    bar->addWidget(labStepNo);
    bar->addWidget(barFinish);
    bar->addWidget(labFinishStep);
    bar->addStretch();
    bar->addWidget(butBack);
    bar->addWidget(butNext);
    bar->addWidget(butCancel);
    labOrigin = new QLabel(this);
    labOrigin->setObjectName("labOrigin");
    labOrigin->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(labOrigin);
    layout->addWidget(Pages, 1);
    layout->addLayout(bar);
    resize(620, 560);

    // A filled combo starts at index 0, so at first only format A0 is enabled.
    comboLabelNumChange();
    Pages->setCurrentIndex(0);
    SetStepText();
    UpdateBar();

    // From here on the driver object is the worker's alone.
    worker_ = std::make_unique<centre::ScaleWorker>(centre::ScaleWorker::Given(driver));
    // Pages and Next stay disabled until the defaults come back; MakeReady or Unusable ends the
    // wait.
    SetBusy(true);
    // The first lambda runs with the worker's driver. The reply it returns hands a copy of the
    // defaults to TakeDefaults, and a raise goes to Unusable, which closes the dialog.
    worker_->Post(
        this,
        [this](const com::OleObject& d) -> centre::ScaleWorker::Reply {
            WizardChoices defaults;
            ReadWizardChoices(d, defaults);
            return [this, defaults] { TakeDefaults(defaults); };
        },
        [this](const QString& raised) { Unusable(raised); });
}

TNewScaleWizardForm::~TNewScaleWizardForm() = default;

void TNewScaleWizardForm::SetScaleAddress(const QString& address) {
    // From now on the wizard's exchanges take this scale's turn.
    worker_->SetAddress(address);
    // Posted ahead of the read below, so that the address is put into the driver first.
    worker_->Post(
        this,
        [address](const com::OleObject& d) -> centre::ScaleWorker::Reply {
            d.Put("IPAddress", com::Variant(address.toStdU16String()));
            return {};
        },
        [this](const QString& raised) { Unusable(raised); });
    // The pages start from what the scale holds: a scale set up before (or a
    // row added as a copy of another) keeps what nobody changes here. Until
    // the read ends the pages wait.
    readingScale_ = true;
    // Next does nothing while ready_ is false; TakeScaleSettings clears readingScale_, and
    // MakeReady runs once the defaults are in as well.
    ready_ = false;
    SetBusy(true);
    labOrigin->setText("Reading the settings of scale " + address.toHtmlEscaped() + "...");
    worker_->Post(
        this,
        [this, address](const com::OleObject& d) -> centre::ScaleWorker::Reply {
            // Shared with the reply. On any failure it is reset, so TakeScaleSettings gets a null
            // pointer and the failure text instead.
            auto read = std::make_shared<centre::ParamValues>();
            QString failure;
            try {
                // A driver error gives "code - message"; a raise gives the exception's text.
                if (!ReadWizardScaleSettings(d, *read))
                    failure = QString::number(d.Get("LastError").ToInt()) + " - " +
                              QString::fromStdU16String(d.Get("LastErrorMessage").ToText());
            } catch (const std::exception& e) {
                failure = QString::fromUtf8(e.what());
            }
            if (!failure.isEmpty()) read.reset();
            return [this, read, failure, address] { TakeScaleSettings(read.get(), address, failure); };
        },
        [this](const QString& raised) { Unusable(raised); });
}

// With values, they fill the pages and become fromScale_, so Finish sends only what differs.
// Without, fromScale_ is cleared, the pages keep the defaults, and the red note says that every
// setting of steps 1 to 3 will be sent.
void TNewScaleWizardForm::TakeScaleSettings(const centre::ParamValues* read, const QString& address,
                                            const QString& failure) {
    readingScale_ = false;
    if (read) {
        WizardChoices held;
        held.params = *read;
        // A value of the scale's that no item of its list shows: the page shows the
        // default, and "Finish" writes what the page shows.
        QStringList unshown;
        for (const char* control : WizardSettingControls()) {
            const centre::ParamControl& row = *centre::FindParamControl(control);
            // Example: the scale holds a rounding code that maps to no item (-1). The page shows
            // defaults_'s rounding and the caption is listed. fromScale_ keeps -1, so
            // WizardSettingsToSend finds the page's index different and Finish writes it.
            if (row.kind != centre::ParamKind::List || read->Number(control, -1) >= 0) continue;
            held.params.SetNumber(control, defaults_.params.Number(control, -1));
            unshown << QString::fromUtf8(row.caption);
        }
        ShowSettings(held);
        // The raw read, not held, so a value no item shows still differs from what the page shows.
        fromScale_ = *read;
        labOrigin->setText("The pages show the settings scale " + address.toHtmlEscaped() +
                           " holds now. \"Finish\" writes only what you change; every other setting stays "
                           "as the scale has it." +
                           (unshown.isEmpty()
                                ? QString()
                                : " The scale's own value of " + unshown.join(", ").toHtmlEscaped() +
                                      " is none of its items: the page shows the default, which "
                                      "\"Finish\" writes."));
    } else {
        fromScale_.reset();
        labOrigin->setText("<font color=\"#FF0000\">Scale " + address.toHtmlEscaped() + " did not answer (" +
                           failure.toHtmlEscaped() +
                           "), so these pages show the driver's defaults, not the scale's own settings. "
                           "\"Finish\" gives the scale these defaults for every setting of steps 1 to 3; "
                           "its other settings stay as it has them.</font>");
    }
    // Defaults and scale values can arrive in either order; whichever comes second calls
    // MakeReady.
    if (defaultsIn_) MakeReady();
}

void TNewScaleWizardForm::Unusable(const QString& raised) {
    // The caller raises it, as it would a wizard that could not be built.
    if (!defaultsError_.isEmpty()) return;
    // Even an empty raise leaves defaultsError_ non-empty, which the early return above relies on
    // to ignore later raises.
    defaultsError_ = raised.isEmpty() ? QString("error") : raised;
    // Result 3, the same code EndFinish uses for a raise during Finish.
    done(3);
}

void TNewScaleWizardForm::TakeDefaults(const WizardChoices& defaults) {
    defaultsIn_ = true;
    // Kept for TakeScaleSettings, which puts a default in place of a scale value that no list item
    // shows.
    defaults_ = defaults;
    // The scale's own values, read already, are what the pages show.
    if (!fromScale_) ShowSettings(defaults);
    // When no scale read is pending, the defaults alone make the pages ready.
    if (!readingScale_) MakeReady();
}

// Sets every settings control from params by its object name, leaving the label and font controls
// as they are. Used for the driver's defaults and for the scale's values alike.
void TNewScaleWizardForm::ShowSettings(const WizardChoices& defaults) {
    for (QComboBox* combo : {comboDateFormat, comboYearFormat, comboDecimalPosition, comboRounding})
        SetItem(combo, defaults);
    for (QCheckBox* box : {chkAntiWind, chkUseExtShelfTime, chkPrintTime})
        box->setChecked(defaults.params.Flag(box->objectName().toStdString()));
    for (size_t i = 0; i < WizardLocks().size(); ++i) {
        chkLocks[i]->setChecked(defaults.params.Flag(WizardLocks()[i][0]));
        strPasswords[i]->setText(defaults.params.Text(WizardLocks()[i][1]));
    }
}

void TNewScaleWizardForm::MakeReady() {
    ready_ = true;
    // Enables the pages and Next, and UpdateBar sets Back by the current page.
    SetBusy(false);
    // A review already shown is built again from the scale's values.
    if (Page() == Pages->count() - 1) butViewSettingsClick();
}

void TNewScaleWizardForm::SetBusy(bool busy) {
    Pages->setEnabled(!busy);
    butNext->setEnabled(!busy);
    // Exit is disabled only while Finish runs, not while waiting for the defaults, so it stays
    // usable while the scale is slow to answer.
    butCancel->setEnabled(!finishing_);
    // When busy, Back is off; otherwise it follows the current page.
    if (busy)
        butBack->setEnabled(false);
    else
        UpdateBar();
    // The step text and the busy bar show only while Finish runs.
    labFinishStep->setVisible(finishing_);
    barFinish->setVisible(finishing_);
}

int TNewScaleWizardForm::Page() const {
    return Pages->currentIndex();
}

bool TNewScaleWizardForm::PopupShown() const {
    return !PopupText->isHidden();
}

// Reads every widget back into a WizardChoices: combos and boxes under their object names, locks
// and passwords under the WizardLocks names. Example: comboLabelNum at index 2 gives labelCount 3.
// fromScale_ goes along so that WizardSettingsToSend can compare.
WizardChoices TNewScaleWizardForm::Choices() const {
    WizardChoices c;
    for (QComboBox* combo : {comboDateFormat, comboYearFormat, comboDecimalPosition, comboRounding})
        c.params.SetNumber(combo->objectName().toStdString(), combo->currentIndex());
    for (QCheckBox* box : {chkAntiWind, chkUseExtShelfTime, chkPrintTime})
        c.params.SetFlag(box->objectName().toStdString(), box->isChecked());
    for (size_t i = 0; i < WizardLocks().size(); ++i) {
        c.params.SetFlag(WizardLocks()[i][0], chkLocks[i]->isChecked());
        c.params.SetText(WizardLocks()[i][1], strPasswords[i]->text());
    }
    c.labelCount = comboLabelNum->currentIndex() + 1;
    for (size_t i = 0; i < c.labels.size(); ++i) {
        c.labels[i].standard = chkLabelStd[i]->isChecked();
        c.labels[i].file = strLabels[i]->text();
    }
    c.sendFonts = chkSendFonts->isChecked();
    c.fromScale = fromScale_;
    return c;
}

void TNewScaleWizardForm::SetStepText() {
    // Pages count from 1 in the step label.
    labStepNo->setText(StepText(Page() + 1));
}

void TNewScaleWizardForm::UpdateBar() {
    // On the last page the step label and number are hidden; Back is disabled only on the first
    // page.
    const bool last = Page() == Pages->count() - 1;
    butBack->setEnabled(Page() != 0);
    labStep->setVisible(!last);
    labStepNo->setVisible(!last);
}

void TNewScaleWizardForm::ShowPage(int index) {
    Pages->setCurrentIndex(index);
    UpdateBar();
}

void TNewScaleWizardForm::butNextClick() {
    if (!ready_) return;  // the pages wait for the scale's defaults
    const int last = Pages->count() - 1;
    // Before the last page, Next only moves on; arriving at the last page turns it into Finish and
    // builds the review.
    if (Page() < last) {
        ShowPage(Page() + 1);
        if (Page() == last) {
            butNext->setText(centre::Str(centre::kStrWizardFinishButton));
            butViewSettingsClick();
        } else {
            SetStepText();
        }
        return;
    }
    // finishing_ keeps a second Finish from being posted while one is running.
    if (ready_ && !finishing_) StartFinish();
}

void TNewScaleWizardForm::StartFinish() {
    // The widgets are read here on the window's thread; the worker gets only this copy.
    const WizardChoices choices = Choices();
    // A password the scale would not keep is told before anything is asked of it.
    if (const FinishReport misfit = CheckWizardPasswords(choices); !misfit.errorText.isEmpty()) {
        // The box is shown and the wizard stays on the review; nothing is posted.
        ShowFinishReport(misfit, *seams_.prompter, this);
        return;
    }
    // The window stays live while the worker sends; the bar waits, so that
    // no second "Finish" or "Exit" starts meanwhile.
    finishing_ = true;
    labFinishStep->setText("Sending to the scale...");
    SetBusy(true);
    // Told on the worker's thread; shown on the window's while "Finish" runs.
    QPointer<TNewScaleWizardForm> self(this);
    // self turns null if the window is destroyed before a queued message runs. Each message is
    // queued to the application object, so it runs in that object's thread rather than the
    // worker's.
    auto step = [self](const QString& what) {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return;
        QMetaObject::invokeMethod(
            app,
            [self, what] {
                // Messages arriving after EndFinish are dropped, so a late one cannot overwrite
                // the label.
                if (self && self->finishing_) self->labFinishStep->setText(what);
            },
            Qt::QueuedConnection);
    };
    worker_->Post(
        this,
        [this, choices, folder = folder_, step](const com::OleObject& d) -> centre::ScaleWorker::Reply {
            // choices, folder and step were captured by value, so the task reads nothing of the
            // window while it sends.
            const FinishReport report = RunWizardFinish(d, choices, folder, step);
            // The report goes back through the reply to EndFinish.
            return [this, report] { EndFinish(report); };
        },
        [this](const QString& raised) {
            // A raise that escapes RunWizardFinish is reported as Failed, in the same call-error
            // wording it uses.
            EndFinish(
                {FinishOutcome::Failed, centre::Str(centre::kStrAboutDriverCallError) + "(" + raised + ")"});
        });
}

void TNewScaleWizardForm::EndFinish(const FinishReport& report) {
    // finishing_ is cleared before SetBusy, so Exit comes back and the busy bar hides.
    finishing_ = false;
    SetBusy(false);
    // The box is shown before the dialog closes, so it appears over the wizard.
    ShowFinishReport(report, *seams_.prompter, this);
    switch (report.outcome) {
        case FinishOutcome::Stay:
            return;  // the error is shown; "Finish" or "Exit" again
        case FinishOutcome::Done:
            PopupText->hide();
            done(1);
            return;
        case FinishOutcome::Failed:
            // Result 3, as for an unusable driver.
            done(3);
            return;
    }
}

void TNewScaleWizardForm::butBackClick() {
    if (Page() == 0) return;
    // Leaving the review hides the popup and gives Next its caption back.
    const bool wasLast = Page() == Pages->count() - 1;
    PopupText->hide();
    ShowPage(Page() - 1);
    SetStepText();
    if (wasLast) butNext->setText(centre::Str(centre::kStrWizardNextButton));
}

// Result 2 only on Yes; No leaves the wizard where it was.
void TNewScaleWizardForm::butCancelClick() {
    if (seams_.prompter->AskYesNo(this, centre::Str(centre::kStrConfirmationCaption),
                                  centre::Str(centre::kStrWizardTerminateAsk) + "\n",
                                  centre::BoxIcon::Question))
        done(2);
}

// Escape and the title bar's close come here. During Finish they are ignored; otherwise they ask
// the same question as Exit.
void TNewScaleWizardForm::reject() {
    if (finishing_) return;  // "Finish" is sending
    centre::Guarded(*seams_.prompter, this, [this] { butCancelClick(); });
}

void TNewScaleWizardForm::butViewSettingsClick() {
    // Rebuilt from the widgets each time, so the review shows the current choices; review_ keeps
    // the lines.
    review_ = ReviewLines(Choices());
    PopupText->setHtml(ReviewRichText(review_));
    // Visible only while the toggle is checked.
    PopupText->setVisible(butViewSettings->isChecked());
}

// A link's text is a step number: "3" shows page index 2. Text that is not a number from 1 to the
// page count changes no page, but the popup still hides and Next gets its caption back.
void TNewScaleWizardForm::PopupTextAnchorClick(const QString& link) {
    bool ok = false;
    const int p = link.toInt(&ok);
    if (ok && p > 0 && p <= Pages->count()) ShowPage(p - 1);
    PopupText->hide();
    SetStepText();
    butNext->setText(centre::Str(centre::kStrWizardNextButton));
}

void TNewScaleWizardForm::comboLabelNumChange() {
    // Example: index 2 means three formats, so A0, A1 and B0 are in use and B1 to D1 are disabled.
    const int n = comboLabelNum->currentIndex() + 1;
    for (size_t i = 0; i < chkLabelStd.size(); ++i) {
        const bool used = static_cast<int>(i) + 1 <= n;
        for (QRadioButton* b : {chkLabelStd[i], chkLabelFile[i]}) {
            b->setEnabled(used);
            // The Standard button comes first, and its tag of 10 or less disables the field. The
            // File button's call then enables the field if File is checked, so the File choice
            // decides.
            if (used) chkLabel_stdClick(b);
        }
        // An unused format's field is disabled even when its File button is checked.
        if (!used) strLabels[i]->setEnabled(false);
        butLabels[i]->setEnabled(strLabels[i]->isEnabled());
        // The format label is greyed through its palette, taking the default palette's text colour
        // for the active or disabled state.
        QPalette palette = labFormats[i]->palette();
        palette.setColor(QPalette::WindowText, QPalette().color(used ? QPalette::Active : QPalette::Disabled,
                                                                QPalette::WindowText));
        labFormats[i]->setPalette(palette);
    }
}

void TNewScaleWizardForm::chkLabel_stdClick(QRadioButton* sender) {
    const int tag = sender->property("Tag").toInt();
    // Example: the File button of C1 has tag 16, which gives format 6 and index 5.
    const int format = tag % 10;
    // A button of a format beyond the used count is left as comboLabelNumChange set it.
    if (format > comboLabelNum->currentIndex() + 1) return;
    const size_t i = static_cast<size_t>(format - 1);
    // Only a checked File button enables the field; a click on Standard (tag 10 or less) disables
    // it.
    strLabels[i]->setEnabled(tag > 10 && sender->isChecked());
    butLabels[i]->setEnabled(strLabels[i]->isEnabled());
}

void TNewScaleWizardForm::ChooseLabelFile(int format) {
    const size_t i = static_cast<size_t>(format);
    // The filter lists description|pattern pairs; the field's current text and folder_ are passed
    // along.
    const QString file =
        seams_.files->OpenFile(this, "Open", "Label template files (*.scr)|*.scr|All files (*.*)|*.*",
                               strLabels[i]->text(), folder_);
    // An empty result, as on cancel, leaves the field as it was; setText re-marks the field
    // through textChanged.
    if (!file.isEmpty()) strLabels[i]->setText(file);
}

void TNewScaleWizardForm::MarkLabelFile(int format) {
    QLineEdit* field = strLabels[static_cast<size_t>(format)];
    // A file that is not there is marked; "Finish" would leave its format out.
    const bool missing = !QFileInfo(field->text()).isFile();
    // The background rule applies only to an enabled field, so unused or Standard formats are not
    // coloured; the same flag is kept in the dynamic property "missing".
    field->setStyleSheet(missing ? "QLineEdit:enabled { background: #FFD0D0; }" : QString());
    field->setProperty("missing", missing);
}

}  // namespace editor
