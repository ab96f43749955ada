/*
 * Builds the scale parameter, text, rebate and label pages into the window's existing tabs and
 * ties each control to a named value in Values. A user edit goes through Bind's handlers into
 * Values and then UserChanged. A program change to Values comes back through Values.Changed to
 * Show, with showing_ set so no handler runs again. Reading the settings file records where each
 * value came from; scaleKeeps_ holds the names that are neither written nor sent, and the origin
 * notes and grey text follow it. Commands run on the worker with copies of the values, and
 * RunSteps chains actions through after_. Build must run before any lookup by name.
 */
#include "centre/editor/params/param_pages.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <memory>
#include <set>
#include <utility>

#include "centre/editor/params/cp1251_text.h"
#include "centre/editor/params/label_slots.h"
#include "centre/editor/params/label_texts.h"
#include "centre/editor/params/logo_address.h"
#include "centre/editor/params/param_table.h"
#include "centre/editor/params/rebates.h"
#include "centre/editor/params/settings_file.h"
#include "centre/shell/scale_worker.h"
#include "centre/shell/strings.h"
#include "common/name_tables.h"
#include "common/value_limits.h"

namespace centre {

namespace {

// A table row's page number is 1-based and picks its tab as kParamPages[page - 1]. Only the first
// of these tabs gets the settings origin note.
const char* const kParamPages[] = {"tabSettings_Group1", "tabSettings_Group2", "AdvTabSheet1",
                                   "tabSettings_Security"};

// A maxLength of 0 or less leaves the edit's default limit.
QLineEdit* Edit(QWidget* parent, const std::string& name, int maxLength = 0) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromStdString(name));
    if (maxLength > 0) edit->setMaxLength(maxLength);
    return edit;
}

// A text the scale keeps as Windows-1251 bytes: a character without that form
// is refused as it is typed, and the box says which. A text the program shows
// (*quiet set) is judged by the send instead.
QLineEdit* ScaleTextEdit(QWidget* parent, const TextControl& text, Prompter& prompter, QWidget* window,
                         const bool* quiet) {
    // The refusal box uses the prompter and window captured here, and reads *quiet at each
    // refusal. The callers pass showing_, so a text the program puts in through Show is not
    // reported. Both must live as long as the edit.
    QLineEdit* edit = Edit(parent, text.control, text.maxLength);
    edit->setValidator(new TCp1251Validator(edit, [&prompter, window, quiet](const QString& characters) {
        if (*quiet) return;
        prompter.Show(window, Str(kStrErrorCaption), Cp1251RefusedText(characters), BoxIcon::Error);
    }));
    return edit;
}

QPushButton* Button(QWidget* parent, const char* name, const QString& caption) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    return button;
}

// Where a page's values came from when the settings file lacks them.
QLabel* OriginLabel(QWidget* page, const char* name) {
    // The label stays hidden until ShowNotes gives it a non-empty note.
    auto* origin = new QLabel(page);
    origin->setObjectName(name);
    origin->setWordWrap(true);
    origin->setStyleSheet("color: #0000A0;");
    origin->hide();
    return origin;
}

// The controls of each record besides the settings block.
std::vector<std::string> TextRecord() {
    // The three extra messages go to the scale as one record; SendRecord checks them together.
    return {TextControls()[0].control, TextControls()[1].control, TextControls()[2].control};
}

// The fields come mode by mode and section by section, each value before its time. The last
// section has a time and no value, so a mode has one value fewer than times.
std::vector<std::string> RebateRecord() {
    std::vector<std::string> fields;
    for (int m = 0; m < kRebateModes; ++m)
        for (int s = 0; s < kRebateSections; ++s) {
            if (s < kRebateSections - 1) fields.push_back(RebateValue(m, s));
            fields.push_back(RebateTime(m, s));
        }
    return fields;
}

std::vector<std::string> SettingsRecord() {
    std::vector<std::string> controls;
    for (const ParamControl& row : ParamControls()) controls.emplace_back(row.control);
    return controls;
}

// rfind(prefix, 0) == 0 is a prefix test: RebateVal… and RebateTime… names match, other names do
// not.
bool IsRebateField(const std::string& name) {
    return name.rfind("RebateVal", 0) == 0 || name.rfind("RebateTime", 0) == 0;
}

// The "wrong" property makes repeated calls with the same state do nothing, so Idle can call this
// on every pass without resetting style sheets.
void MarkWrong(QWidget* w, bool wrong) {
    if (!w || w->property("wrong").toBool() == wrong) return;
    w->setProperty("wrong", wrong);
    w->setStyleSheet(wrong ? "QLineEdit { color: #C00000; background: #FFE8E8; }" : QString());
}

}  // namespace

TParamPages::TParamPages(QWidget* window, const editor::DriverDefaults& defaults, const Seams& seams,
                         MProgrammSettings& settings, RunCommand run)
    : QObject(window),
      window_(window),
      defaults_(defaults),
      seams_(seams),
      settings_(settings),
      run_(std::move(run)) {
    // Every program-side Set on Values now updates the bound control. Bind seeding a value from
    // its control also passes through here.
    Values.Changed = [this](const std::string& name) { Show(name); };
}

// Returns null for a name that was never bound, including every name before Build has run.
QWidget* TParamPages::Control(const std::string& name) const {
    auto it = controls_.find(name);
    return it == controls_.end() ? nullptr : it->second;
}

// A combo that is missing or hidden counts as not shown. Reads, sends and the settings file then
// leave the name alignment pair out.
bool TParamPages::NameAlignmentShown() const {
    QWidget* align = Control("comboAlignPLUName");
    return align && !align->isHidden();
}

void TParamPages::Guard(const std::function<void()>& action) {
    Guarded(*seams_.prompter, window_, action);
}

// The action is parented to and added on the window, so RunAction finds it by object name.
// Triggering it runs the body through Guard.
QAction* TParamPages::AddAction(const char* name, const QString& caption, const std::function<void()>& run) {
    auto* action = new QAction(caption, window_);
    action->setObjectName(name);
    connect(action, &QAction::triggered, this, [this, run] { Guard(run); });
    window_->addAction(action);
    return action;
}

// A missing or disabled action runs nothing. RunSteps then finds after_ still set and goes on with
// the next step at once.
void TParamPages::RunAction(const char* name) {
    QAction* action = window_->findChild<QAction*>(name);
    if (action && action->isEnabled()) action->trigger();
}

// ---- Controls and values -------------------------------------------------------------

void TParamPages::Bind(QWidget* widget, const std::string& name) {
    // The widget is registered before its current value is seeded into Values below. The seed's
    // Changed callback therefore finds the control and shows the same value back.
    widget->setObjectName(QString::fromStdString(name));
    controls_[name] = widget;
    // All four widget kinds share this handler. While showing_ is set, a signal caused by the
    // program is dropped, so a value shown from Values is never written back or treated as the
    // user's.
    auto changed = [this, name](auto apply) {
        if (showing_) return;
        Guard([&] {
            apply();
            UserChanged(name);
        });
    };
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        connect(combo, &QComboBox::currentIndexChanged, this,
                [this, name, changed](int index) { changed([&] { Values.SetNumber(name, index); }); });
        // Seeds Values from the control's initial state. A combo with no items seeds -1.
        Values.SetNumber(name, combo->currentIndex());
    } else if (auto* box = qobject_cast<QCheckBox*>(widget)) {
        connect(box, &QCheckBox::toggled, this,
                [this, name, changed](bool on) { changed([&] { Values.SetFlag(name, on); }); });
        Values.SetFlag(name, box->isChecked());
    } else if (auto* spin = qobject_cast<QSpinBox*>(widget)) {
        connect(spin, &QSpinBox::valueChanged, this,
                [this, name, changed](int value) { changed([&] { Values.SetNumber(name, value); }); });
        Values.SetNumber(name, spin->value());
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        connect(edit, &QLineEdit::textChanged, this,
                [this, name, changed](const QString& text) { changed([&] { Values.SetText(name, text); }); });
        Values.SetText(name, edit->text());
    }
}

// A value changed by the program: the control shows it without running any
// change handler.
void TParamPages::Show(const std::string& name) {
    // Only bound names have a control; any other name in Values is ignored here.
    QWidget* widget = Control(name);
    if (!widget) return;
    // The earlier flag is restored rather than cleared, so a Show nested inside another keeps the
    // outer one quiet.
    const bool was = showing_;
    showing_ = true;
    QSignalBlocker block(widget);
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        int index = Values.Number(name, -1);
        // An index past the items shows no selection. For example, index 5 on a 3-item combo shows
        // -1. A missing value reads as -1 too.
        combo->setCurrentIndex(index < combo->count() ? index : -1);
    } else if (auto* box = qobject_cast<QCheckBox*>(widget)) {
        box->setChecked(Values.Flag(name));
    } else if (auto* spin = qobject_cast<QSpinBox*>(widget)) {
        spin->setValue(Values.Number(name));
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        // Edits marked "number" (the rebate percentages) hold a Number in Values and show it as
        // text.
        const QString text =
            edit->property("number").toBool() ? QString::number(Values.Number(name)) : Values.Text(name);
        // Setting equal text is skipped, so an edit showing its own value keeps its cursor where
        // the user left it.
        if (edit->text() != text) edit->setText(text);
    }
    showing_ = was;
    if (name.rfind("strTextMessages_", 0) == 0 || name == "strServiceMessage") ShowCounters();
}

// Called when a value becomes the user's or the scale's. It ends the name's "kept by the scale"
// state and marks it known since the last origin report.
void TParamPages::NowKnown(const std::string& name) {
    // The user bar code is one value: a list changed or read makes the whole
    // composition known, the lists the file lacked included.
    if (name.rfind("comboBarCodeF", 0) == 0) {
        // The whole composition becomes known with any one list, including lists of fields the
        // file never held.
        scaleKeeps_.erase("grpUserBarcode");
        for (int i = 1; i <= 6; ++i)
            for (const std::string& list :
                 {UserBarCodeComposer::TypeList(i), UserBarCodeComposer::LengthList(i),
                  UserBarCodeComposer::DecimalsList(i)})
                scaleKeeps_.erase(list);
    }
    // knownSince_ drops the name from the origin notes, and grpUserBarcode stands for the whole
    // composition there.
    knownSince_.insert(name);
    if (name.rfind("comboBarCodeF", 0) == 0) knownSince_.insert("grpUserBarcode");
    // Its own hint again: the note on where it came from no longer holds.
    if (scaleKeeps_.erase(name) > 0)
        if (QWidget* w = Control(name); w && w->property("hint").isValid())
            w->setToolTip(w->property("hint").toString());
}

// NowKnown runs before RefreshOrigin, so the note no longer lists the value just changed.
void TParamPages::UserChanged(const std::string& name) {
    NowKnown(name);
    RefreshOrigin();
    // The composer recomputes from the changed list; ShowComposer then shows the dependent length
    // items, visibility and hex.
    if (name.rfind("comboBarCodeF", 0) == 0) {
        BarCode.ListChanged(name);
        ShowComposer();
    }
    // A typed logo name gets the same size check and preview as one chosen in the dialog.
    if (name == "strLogoFileName") strLogoFileNameChange();
}

// Each field's length list depends on its type, so the items are rebuilt when they differ. Show
// then reapplies the stored length and decimals to the new items.
void TParamPages::ShowComposer() {
    for (int i = 1; i <= 6; ++i) {
        auto* length = qobject_cast<QComboBox*>(Control(UserBarCodeComposer::LengthList(i)));
        auto* decimals = Control(UserBarCodeComposer::DecimalsList(i));
        if (!length || !decimals) continue;
        // Blocking the combo keeps the clear and refill from reporting index changes as a user
        // edit.
        QSignalBlocker block(length);
        const QStringList items = BarCode.LengthItems(i);
        QStringList shown;
        for (int k = 0; k < length->count(); ++k) shown << length->itemText(k);
        if (shown != items) {
            length->clear();
            length->addItems(items);
        }
        Show(UserBarCodeComposer::LengthList(i));
        Show(UserBarCodeComposer::DecimalsList(i));
        length->setVisible(BarCode.LengthShown(i));
        decimals->setVisible(BarCode.DecimalsShown(i));
        if (auto* label = window_->findChild<QLabel*>(QString("labBarCodeFL%1").arg(i)))
            label->setText(BarCode.LengthLabel(i));
    }
    if (auto* total = window_->findChild<QLabel*>("panelLenBarCod")) total->setText(BarCode.LengthHtml());
    if (auto* warning = window_->findChild<QWidget*>("panelBadLenBarCode"))
        warning->setVisible(BarCode.TooLong());
    // The hex edit is bound, so setting it by hand fires textChanged. Values follows through the
    // bound handler unless showing_ is set.
    if (auto* hex = window_->findChild<QLineEdit*>("strCustomBarCode")) hex->setText(BarCode.Hex());
}

// Only the four counted texts have a counter name; the weight units have "" and are skipped.
void TParamPages::ShowCounters() {
    for (const TextControl& text : TextControls()) {
        if (!*text.counter) continue;
        if (auto* counter = window_->findChild<QLabel*>(text.counter))
            counter->setText(QString::number(TextRoomLeft(Values, text)));
    }
}

// ---- Layout ---------------------------------------------------------------------------

void TParamPages::Build() {
    // The window's own option boxes go to the settings file too.
    for (const char* option : {"chkSetPLUs", "chkSetSettings", "chkSetLabels", "chkSetFonts",
                               "chkAutoSendHotKeys", "chkClearAfterGetReports"})
        if (auto* box = window_->findChild<QCheckBox*>(option)) Bind(box, option);
    // The parameter pages create the page layouts that the address and bar code groups append to,
    // so they go first. The buttons add a stretch and come after the groups.
    BuildParameterPages();
    BuildAddressGroup();
    BuildUserBarCodeGroup();
    BuildParameterButtons();
    BuildTextsPage();
    BuildRebatesPage();
    BuildLabelsPage();
    // The composer and counters fill in only after every control is bound and seeded.
    ShowComposer();
    ShowCounters();
}

// The parameter pages: one form per group, in the table's order.
void TParamPages::BuildParameterPages() {
    // Forms are keyed by page and group, so rows of one group share a box even when other rows
    // come between them. For example, "2/Print parameters" gets one box named grpPrint; other
    // groups are named "grp" plus the group, and an empty group gets a plain widget.
    std::map<std::string, QFormLayout*> forms;
    auto formOf = [&](int page, const std::string& group) {
        const std::string key = std::to_string(page) + "/" + group;
        if (auto it = forms.find(key); it != forms.end()) return it->second;
        QWidget* owner = window_->findChild<QWidget*>(kParamPages[page - 1]);
        // The tab's layout is reused when it is already a vertical box; otherwise one is made.
        auto* layout = qobject_cast<QVBoxLayout*>(owner->layout());
        if (!layout) layout = new QVBoxLayout(owner);
        QFormLayout* form;
        if (group.empty()) {
            auto* plain = new QWidget(owner);
            form = new QFormLayout(plain);
            layout->addWidget(plain);
        } else {
            auto* box = new QGroupBox(QString::fromStdString(group), owner);
            box->setObjectName(group == "Print parameters" ? "grpPrint"
                                                           : QString::fromStdString("grp" + group));
            form = new QFormLayout(box);
            layout->addWidget(box);
        }
        return forms[key] = form;
    };
    for (const ParamControl& row : ParamControls()) {
        // The user bar code rows are built by BuildUserBarCodeGroup.
        if (row.kind == ParamKind::UserBarCode) continue;
        QFormLayout* form = formOf(row.page, row.group);
        QWidget* owner = form->parentWidget();
        QWidget* control = nullptr;
        switch (row.kind) {
            case ParamKind::List: {
                auto* combo = new QComboBox(owner);
                combo->addItems(row.items);
                control = combo;
                break;
            }
            case ParamKind::Check:
                control = new QCheckBox(QString::fromUtf8(row.caption), owner);
                break;
            case ParamKind::Spin: {
                auto* spin = new QSpinBox(owner);
                spin->setRange(row.minimum, row.maximum);
                control = spin;
                break;
            }
            case ParamKind::Password: {
                // The text given here is seeded into Values by Bind below, as the field's starting
                // value.
                auto* edit = new QLineEdit("8154", owner);
                edit->setMaxLength(kPasswordLength);
                // Shown while typed, hidden once the field is left.
                edit->setEchoMode(QLineEdit::PasswordEchoOnEdit);
                edit->setValidator(
                    new QRegularExpressionValidator(QRegularExpression(kPasswordPattern), edit));
                control = edit;
                break;
            }
            // Never reached: such rows were skipped above.
            case ParamKind::UserBarCode:
                break;
        }
        control->setToolTip(QString::fromUtf8(row.hint));
        // A check box carries its caption itself, so its row has no separate label.
        if (row.kind == ParamKind::Check)
            form->addRow(control);
        else
            form->addRow(QString::fromUtf8(row.caption), control);
        // Bind comes after the control is set up, so the seeded value is the control's starting
        // state (a spin's minimum, the password's text).
        Bind(control, row.control);
    }
    if (auto* barCode = Control("comboBarCodeType"))
        barCode->setToolTip(QString::fromStdU16String(BarCodeLegendHint().first));
    // Set after Bind: when 5 differs from the spin's start, valueChanged goes through the bound
    // handler, so Values holds 5 and the name is marked known.
    if (auto* tolerance = qobject_cast<QSpinBox*>(Control("strPackageTolerance"))) tolerance->setValue(5);
}

// The address group on page 2.
void TParamPages::BuildAddressGroup() {
    // Page 2 is assumed to have the vertical layout that BuildParameterPages made for it.
    QWidget* page = window_->findChild<QWidget*>("tabSettings_Group2");
    auto* box = new QGroupBox("Set scale IP address", page);
    box->setObjectName("grpIP");
    auto* row = new QHBoxLayout(box);
    row->addWidget(new QLabel("IP address:", box));
    QLineEdit* address = Edit(box, "strScaleIPAddress", kScaleAddressLength);
    // The validator lets only digits and dots in; ScaleAddressValid judges the parts.
    address->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9.]*"), address));
    row->addWidget(address);
    QPushButton* set = Button(box, "BitBtn23", "Set IP address");
    row->addWidget(set);
    connect(set, &QPushButton::clicked, this,
            [this] { Guard([this] { Action_SetScaleIPAddressExecute(); }); });
    // An empty field is not marked. A partial address like "10.0.0" is marked, since it has three
    // parts.
    connect(address, &QLineEdit::textChanged, this, [address](const QString& text) {
        MarkWrong(address, !text.isEmpty() && !ScaleAddressValid(text));
    });
    qobject_cast<QVBoxLayout*>(page->layout())->addWidget(box);
    Bind(address, "strScaleIPAddress");
}

// The user bar code on page 3.
void TParamPages::BuildUserBarCodeGroup() {
    // Length items are empty here; ShowComposer fills them from each field's type after Bind.
    QWidget* page = window_->findChild<QWidget*>("AdvTabSheet1");
    auto* box = new QGroupBox("Use barcode (99)", page);
    box->setObjectName("grpUserBarcode");
    auto* grid = new QGridLayout(box);
    for (int i = 1; i <= 6; ++i) {
        grid->addWidget(new QLabel(QString("Field %1:").arg(i), box), i, 0);
        auto* type = new QComboBox(box);
        type->addItems(UserBarCodeComposer::TypeItems());
        type->setToolTip("Field name");
        type->setProperty("Tag", 100 + i);
        grid->addWidget(type, i, 1);
        auto* lengthLabel = new QLabel(Str(kStrBarcodeLength), box);
        lengthLabel->setObjectName(QString("labBarCodeFL%1").arg(i));
        grid->addWidget(lengthLabel, i, 2);
        auto* length = new QComboBox(box);
        length->setToolTip("Common field length");
        length->setProperty("Tag", 110 + i);
        grid->addWidget(length, i, 3);
        grid->addWidget(new QLabel("After \".\"", box), i, 4);
        auto* decimals = new QComboBox(box);
        decimals->addItems({"1", "2", "3"});
        decimals->setToolTip("Decimal position");
        decimals->setProperty("Tag", 120 + i);
        grid->addWidget(decimals, i, 5);
        QLineEdit* result = Edit(box, UserBarCodeComposer::ResultEdit(i));
        result->setReadOnly(true);
        result->setProperty("Tag", 100 + i);
        grid->addWidget(result, i, 6);
        Bind(type, UserBarCodeComposer::TypeList(i));
        Bind(length, UserBarCodeComposer::LengthList(i));
        Bind(decimals, UserBarCodeComposer::DecimalsList(i));
        Bind(result, UserBarCodeComposer::ResultEdit(i));
    }
    auto* total = new QLabel(box);
    total->setObjectName("panelLenBarCod");
    total->setTextFormat(Qt::RichText);
    grid->addWidget(total, 7, 0, 1, 4);
    auto* warning = new QLabel(
        "<P align=\"center\"><B><FONT color=\"#FF0080\">Barcode leigth limit.</FONT></B></P>", box);
    warning->setObjectName("panelBadLenBarCode");
    warning->setTextFormat(Qt::RichText);
    warning->hide();
    grid->addWidget(warning, 7, 4, 1, 3);
    // Where the fields the settings file lacks came from.
    QLabel* origin = OriginLabel(box, "labBarCodeOrigin");
    // The origin note is placed on row 9, below the hex row 8, although it is added first.
    grid->addWidget(origin, 9, 0, 1, 7);
    grid->addWidget(new QLabel("Data for send to scale:", box), 8, 0, 1, 2);
    QLineEdit* hex = Edit(box, "strCustomBarCode");
    hex->setReadOnly(true);
    grid->addWidget(hex, 8, 2, 1, 2);
    QPushButton* reset = Button(box, "AdvGlowButton13", "Reset barcode");
    grid->addWidget(reset, 8, 6);
    QAction* resetAction =
        AddAction("Action_ResetUserBarCode", "Reset barcode", [this] { Action_ResetUserBarCodeExecute(); });
    // The button triggers the action rather than the slot, so the reset runs through Guard.
    connect(reset, &QPushButton::clicked, resetAction, &QAction::trigger);
    qobject_cast<QVBoxLayout*>(page->layout())->addWidget(box);
}

// The three buttons of each parameter page.
void TParamPages::BuildParameterButtons() {
    // One set of actions serves all four pages. Each page gets its own buttons, which follow the
    // action's enabled state, so Idle disabling the send disables every copy.
    QAction* get = AddAction("Action_UploadSettings", "Get all settings (pages 1, 2, 3, 4)",
                             [this] { Action_UploadSettingsExecute(); });
    get->setToolTip("Get settings from page 1, 2, and 3 from scale");
    QAction* send = AddAction("Action_DownloadSettings", "Send all settings (page 1, 2, 3, 4)",
                              [this] { Action_DownloadSettingsExecute(); });
    send->setToolTip("Send settings from pages 1, 2 and 3 to scale");
    QAction* reset = AddAction("Action_InitSettings", "Reset", [this] { Action_InitSettingsExecute(); });
    reset->setToolTip("Reset settings to default.");
    for (const char* pageName : kParamPages) {
        QWidget* page = window_->findChild<QWidget*>(pageName);
        auto* layout = qobject_cast<QVBoxLayout*>(page->layout());
        // The stretch goes before the buttons, so the buttons stay at the page's foot.
        layout->addStretch();
        // Where the parameters the settings file does not hold came from,
        // first on the page, where it is seen.
        if (pageName == kParamPages[0]) layout->insertWidget(0, OriginLabel(page, "labSettingsOrigin"));
        auto* row = new QHBoxLayout;
        for (QAction* action : {get, send, reset}) {
            auto* button = new QPushButton(action->text(), page);
            button->setToolTip(action->toolTip());
            connect(button, &QPushButton::clicked, action, &QAction::trigger);
            connect(action, &QAction::enabledChanged, button, &QPushButton::setEnabled);
            row->addWidget(button);
        }
        layout->addLayout(row);
    }
}

// Texts, service string and weight units, then the logo.
void TParamPages::BuildTextsPage() {
    // The texts page is given a new layout here, so it must not already have one.
    QWidget* page = window_->findChild<QWidget*>("tabSettings_TextMessages");
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(OriginLabel(page, "labTextsOrigin"));
    auto* texts = new QGroupBox("Text for label", page);
    texts->setObjectName("groupTexts");
    auto* form = new QGridLayout(texts);
    const char* hints[] = {"Text string for display and label. <BR> Length maximum 32 characters.",
                           "Text string for label. <BR>Length maximum 28 characters.",
                           "Text string for label. <BR>Length maximum 28 characters."};
    for (int i = 0; i < 3; ++i) {
        const TextControl& t = TextControls()[i];
        form->addWidget(new QLabel(QString(t.caption) + ":", texts), i, 0);
        // &showing_ keeps a text the program shows from raising the refusal box.
        QLineEdit* edit = ScaleTextEdit(texts, t, *seams_.prompter, window_, &showing_);
        edit->setToolTip(hints[i]);
        form->addWidget(edit, i, 1);
        auto* counter = new QLabel(texts);
        counter->setObjectName(t.counter);
        form->addWidget(counter, i, 2);
        Bind(edit, t.control);
    }
    auto* textButtons = new QHBoxLayout;
    QPushButton* getTexts = Button(texts, "BitBtn20", "Get texts");
    QPushButton* sendTexts = Button(texts, "BitBtn19", "Send text");
    textButtons->addWidget(getTexts);
    textButtons->addWidget(sendTexts);
    form->addLayout(textButtons, 3, 1);
    // Each button triggers an action created on the spot, so the command can also be started by
    // name through RunAction.
    connect(
        getTexts, &QPushButton::clicked,
        AddAction("Action_UploadExtraMessages", "Get texts", [this] { Action_UploadExtraMessagesExecute(); }),
        &QAction::trigger);
    connect(sendTexts, &QPushButton::clicked,
            AddAction("Action_DownloadExtraMessages", "Send text",
                      [this] { Action_DownloadExtraMessagesExecute(); }),
            &QAction::trigger);
    layout->addWidget(texts);

    auto* service = new QGroupBox("Service string", page);
    auto* serviceRow = new QHBoxLayout(service);
    const TextControl& s = TextControls()[3];
    QLineEdit* serviceEdit = ScaleTextEdit(service, s, *seams_.prompter, window_, &showing_);
    serviceEdit->setToolTip("Service text string. <BR>Length maximum 8 characters.");
    serviceRow->addWidget(serviceEdit);
    auto* serviceCounter = new QLabel(service);
    serviceCounter->setObjectName(s.counter);
    serviceRow->addWidget(serviceCounter);
    QPushButton* getService = Button(service, "BitBtn36", "Get");
    QPushButton* sendService = Button(service, "BitBtn37", "Send");
    serviceRow->addWidget(getService);
    serviceRow->addWidget(sendService);
    connect(getService, &QPushButton::clicked,
            AddAction("Action_UploadServiceMessage", "Get", [this] { Action_UploadServiceMessageExecute(); }),
            &QAction::trigger);
    connect(sendService, &QPushButton::clicked,
            AddAction("Action_DownloadServiceMessage", "Send",
                      [this] { Action_DownloadServiceMessageExecute(); }),
            &QAction::trigger);
    Bind(serviceEdit, s.control);
    layout->addWidget(service);

    auto* units = new QGroupBox("Weight units", page);
    auto* unitRow = new QHBoxLayout(units);
    // Entries 4 and 5 are the currency and kilogram texts; they have no counter.
    for (int i = 4; i < 6; ++i) {
        const TextControl& t = TextControls()[i];
        unitRow->addWidget(new QLabel(QString(t.caption) + ":", units));
        QLineEdit* edit = ScaleTextEdit(units, t, *seams_.prompter, window_, &showing_);
        edit->setToolTip("String length maximum 8 characters.");
        unitRow->addWidget(edit);
        Bind(edit, t.control);
    }
    QPushButton* sendUnits = Button(units, "AdvGlowButton16", "Send");
    unitRow->addWidget(sendUnits);
    connect(sendUnits, &QPushButton::clicked,
            AddAction("Action_DownloadWeightUnits", "Send", [this] { Action_DownloadWeightUnitsExecute(); }),
            &QAction::trigger);
    layout->addWidget(units);
    BuildLogoGroup(page, layout);
    layout->addStretch();
}

// The logo group at the foot of the texts page.
void TParamPages::BuildLogoGroup(QWidget* page, QVBoxLayout* layout) {
    auto* logo = new QGroupBox("Graphics logo for display", page);
    logo->setObjectName("groupLogo");
    logo->setToolTip(QString::fromStdU16String(LogoFileHint().first));
    auto* logoGrid = new QGridLayout(logo);
    QLineEdit* logoFile = Edit(logo, "strLogoFileName");
    logoGrid->addWidget(logoFile, 0, 0, 1, 2);
    QPushButton* choose = Button(logo, "butLogoFileName", "...");
    choose->setToolTip("Open select file dialog");
    logoGrid->addWidget(choose, 0, 2);
    logoGrid->addWidget(new QLabel("Size:", logo), 1, 0);
    QLineEdit* size = Edit(logo, "strLogoSize");
    size->setReadOnly(true);
    logoGrid->addWidget(size, 1, 1);
    auto* picture = new QLabel(logo);
    picture->setObjectName("LogoPicture");
    picture->setFixedSize(256, 64);
    picture->setAlignment(Qt::AlignCenter);
    picture->setFrameShape(QFrame::Box);
    logoGrid->addWidget(picture, 2, 0, 1, 2);
    QPushButton* sendLogo = Button(logo, "butSendLogo", "Send");
    logoGrid->addWidget(sendLogo, 2, 2);
    QAction* logoAction =
        AddAction("Action_DownloadLogoFile", "Send", [this] { Action_DownloadLogoFileExecute(); });
    connect(sendLogo, &QPushButton::clicked, logoAction, &QAction::trigger);
    connect(logoAction, &QAction::enabledChanged, sendLogo, &QPushButton::setEnabled);
    // Setting Values here goes through Changed to Show with showing_ set, so the bound handler
    // does not run. The size check and preview must therefore be called by hand.
    connect(choose, &QPushButton::clicked, this, [this] {
        Guard([this] {
            const QString chosen =
                seams_.files->OpenFile(window_, "Open", "BMP-files (*.bmp)|*.bmp|All files (*.*)|*.*",
                                       Values.Text("strLogoFileName"), {});
            // A cancelled dialog returns empty and leaves the name as it was.
            if (chosen.isEmpty()) return;
            Values.SetText("strLogoFileName", chosen);
            strLogoFileNameChange();
        });
    });
    Bind(logoFile, "strLogoFileName");
    Bind(size, "strLogoSize");
    layout->addWidget(logo);
}

// Rebates: ten modes of five times and four percentages.
void TParamPages::BuildRebatesPage() {
    // The page gets a new layout and one grid row per mode.
    QWidget* page = window_->findChild<QWidget*>("tabSettings_Rebate");
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(OriginLabel(page, "labRebatesOrigin"));
    auto* grid = new QGridLayout;
    for (int m = 0; m < kRebateModes; ++m) {
        auto* label = new QLabel(QString("Mode %1:").arg(m + 1), page);
        label->setObjectName(QString("Label%1").arg(m + 1));
        grid->addWidget(label, m, 0);
        for (int s = 0; s < kRebateSections; ++s) {
            QLineEdit* time = Edit(page, RebateTime(m, s), 5);
            // The mask needs two digits on each side of the colon; RebateMaskComplete on
            // editingFinished puts back "00:00" when RebateTimeAccepted refuses the text.
            time->setInputMask("99:99;_");
            time->setText("00:00");
            time->setFixedWidth(56);
            time->setProperty("Tag", RebateTag(m, s));
            grid->addWidget(time, m, 1 + 2 * s);
            const std::string name = RebateTime(m, s);
            connect(time, &QLineEdit::editingFinished, this,
                    [this, name] { Guard([&] { RebateMaskComplete(name); }); });
            Bind(time, name);
            // The last section has a time and no percentage.
            if (s == kRebateSections - 1) continue;
            QLineEdit* value = Edit(page, RebateValue(m, s), 3);
            value->setValidator(new QIntValidator(0, kRebateMaxPercent, value));
            value->setText("0");
            value->setFixedWidth(40);
            value->setProperty("Tag", RebateTag(m, s));
            // The "number" property makes Show write Values.Number back as text into this edit.
            value->setProperty("number", true);
            grid->addWidget(value, m, 2 + 2 * s);
            const std::string valueName = RebateValue(m, s);
            // Not bound through Bind: the text is stored as a Number, and toInt makes an empty
            // field 0.
            connect(value, &QLineEdit::textChanged, this, [this, valueName](const QString& text) {
                if (showing_) return;
                Values.SetNumber(valueName, text.toInt());
                UserChanged(valueName);
            });
            // Registered by hand so that Control and Show find the percentage like a bound edit.
            controls_[valueName] = value;
        }
    }
    layout->addLayout(grid);
    auto* buttons = new QHBoxLayout;
    QPushButton* sendRebates = Button(page, "butSendRebates", "Send rebates");
    QPushButton* getRebates = Button(page, "butGetRebates", "Get rabates");
    buttons->addWidget(getRebates);
    buttons->addWidget(sendRebates);
    connect(sendRebates, &QPushButton::clicked,
            AddAction("Action_DownloadRebateSchedules", "Send rebates",
                      [this] { Action_DownloadRebateSchedulesExecute(); }),
            &QAction::trigger);
    connect(getRebates, &QPushButton::clicked,
            AddAction("Action_UploadRebateSchedules", "Get rabates",
                      [this] { Action_UploadRebateSchedulesExecute(); }),
            &QAction::trigger);
    layout->addLayout(buttons);
    layout->addStretch();
    // Reset after the controls exist, so Changed shows each cleared value in its edit.
    ClearRebates(Values);
}

// Label templates and fonts.
void TParamPages::BuildLabelsPage() {
    QWidget* page = window_->findChild<QWidget*>("tabLabels");
    auto* layout = new QVBoxLayout(page);
    auto* grid = new QGridLayout;
    const char* editButtons[] = {"AdvGlowButton1", "AdvGlowButton3",  "AdvGlowButton4",  "AdvGlowButton5",
                                 "AdvGlowButton6", "AdvGlowButton10", "AdvGlowButton11", "AdvGlowButton12"};
    auto fileRow = [&](int row, int column, const std::string& check, const QString& caption,
                       const std::string& file, const QString& filter) {
        auto* box = new QCheckBox(caption, page);
        // Checked before Bind, so every slot starts checked in Values.
        box->setChecked(true);
        grid->addWidget(box, row, column);
        QLineEdit* edit = Edit(page, file);
        grid->addWidget(edit, row, column + 1);
        QPushButton* open = Button(page, ("but" + file).c_str(), "...");
        open->setToolTip("Open select file dialog");
        grid->addWidget(open, row, column + 2);
        connect(open, &QPushButton::clicked, this, [this, file, filter] {
            Guard([&] {
                // Only Values is set; Show puts the chosen name into the edit.
                const QString chosen = seams_.files->OpenFile(window_, "Open", filter, Values.Text(file), {});
                if (!chosen.isEmpty()) Values.SetText(file, chosen);
            });
        });
        Bind(box, check);
        Bind(edit, file);
    };
    for (int slot = 0; slot < static_cast<int>(LabelSlots().size()); ++slot) {
        fileRow(slot, 0, LabelCheck(slot), LabelSlots()[slot].name, LabelFile(slot),
                "Label template files (*.scr)|*.scr|All files (*.*)|*.*");
        // The eight button names follow the eight label slots by index.
        QPushButton* edit = Button(page, editButtons[slot], "Edit");
        edit->setToolTip("Edit label template...");
        edit->setProperty("Tag", slot);
        grid->addWidget(edit, slot, 3);
        connect(edit, &QPushButton::clicked, this,
                [this, slot] { Guard([&] { ActionLabels_EditLabelExecute(slot); }); });
    }
    for (int slot = 0; slot < static_cast<int>(FontSlots().size()); ++slot)
        fileRow(slot, 4, FontCheck(slot), FontSlots()[slot].caption, FontFile(slot),
                "Font files (*.fnt)|*.fnt|All files (*.*)|*.*");
    layout->addLayout(grid);
    auto* bar = new QHBoxLayout;
    const struct {
        const char* action;
        const char* caption;
        std::function<void()> run;
    } bottom[] = {
        {"Action_UploadLabels", "Get labels template", [this] { Action_UploadLabelsExecute(); }},
        {"Action_DownloadLabels", "Send labels template", [this] { Action_DownloadLabelsExecute(); }},
        {"Action_DownloadFontFiles", "Send fonts", [this] { Action_DownloadFontFilesExecute(); }},
        {"Action_RunLabelDesigner", "Run label template editor...",
         [this] { ActionLabels_EditLabelExecute(9999); }},
    };
    for (const auto& b : bottom) {
        QAction* action = AddAction(b.action, b.caption, b.run);
        auto* button = new QPushButton(b.caption, page);
        connect(button, &QPushButton::clicked, action, &QAction::trigger);
        bar->addWidget(button);
    }
    layout->addStretch();
    layout->addLayout(bar);
}

// ---- The settings file -------------------------------------------------------------------

SettingsGetter TParamPages::SettingsDefaults() const {
    // The getter refers to defaults_.settings, so it must not outlive these pages.
    return [&settings = defaults_.settings](const std::string& property) { return settings.Get(property); };
}

// A non-null scale means the file is read together with a scale read. The origin lists,
// scaleKeeps_ and the notes are all rebuilt from this read.
void TParamPages::ReadSettingsFile(const QString& fileName, const ScaleSettingsRead* scale, bool tellBad) {
    SettingsFileOrigin origin;
    const QStringList bad = centre::ReadSettingsFile(
        fileName.toStdString(),
        SettingsFileScope{Values, BarCode, nullptr, settings_.SettingsPath, NameAlignmentShown(),
                          scale != nullptr, &origin, scale, SettingsDefaults()});
    // Neither written into the file nor sent: what the scale keeps that no
    // control can show, what nobody gave, and the bar code lists the file
    // lacks beside others. (A parameter read whose value the settings block
    // cannot carry takes the default shown, as the daemon sends it.)
    scaleKeeps_.clear();
    // scaleKeeps_ is replaced, not merged: names left from an earlier file do not stay unread.
    for (const QStringList* names : {&origin.scaleKeeps, &origin.unread, &origin.fileLacks})
        for (const QString& control : *names) scaleKeeps_.insert(control.toStdString());
    ShowOrigin(origin, scale);
    ShowComposer();
    ShowCounters();
    // The logo name may have changed with the file; this refreshes size, preview and marks.
    strLogoFileNameChange();
    if (!bad.isEmpty() && tellBad)
        seams_.prompter->Show(window_, Str(kStrErrorCaption),
                              Str(kStrAboutDriverCallError) + "(" + bad.join("; ") + ")", BoxIcon::Error);
}

// Bar code lists are named once per field by their type list, and rebate fields once per mode.
// Both come after the other names.
QStringList TParamPages::Names(const std::vector<std::string>& controls) const {
    QStringList names;
    QStringList modes, fields;
    for (const std::string& control : controls) {
        if (control.rfind("comboBarCodeF", 0) == 0) {
            // A field of the user bar code, named once by its type list.
            for (int i = 1; i <= 6; ++i)
                if (control == UserBarCodeComposer::TypeList(i)) fields << QString::number(i);
        } else if (IsRebateField(control)) {
            // 9 and 10 are the lengths of "RebateVal" and "RebateTime". The number after the
            // prefix gives the mode: 712 gives (712 - 700) / 10 + 1 = 2.
            const int digits = control.rfind("RebateVal", 0) == 0 ? 9 : 10;
            const QString mode = QString::number((std::stoi(control.substr(digits)) - 700) / 10 + 1);
            if (!modes.contains(mode)) modes << mode;
        } else if (control == "grpUserBarcode") {
            names << "User barcode";
        } else if (const ParamControl* row = FindParamControl(control)) {
            names << QString::fromUtf8(row->caption).remove(':');
        } else {
            for (const TextControl& text : TextControls())
                if (control == text.control) names << text.caption;
        }
    }
    if (!fields.isEmpty())
        names << (fields.size() == 1 ? "User barcode field " : "User barcode fields ") + fields.join(", ");
    if (!modes.isEmpty())
        names << (modes.size() == 1 ? "rebates of mode " : "rebates of modes ") + modes.join(", ");
    return names;
}

// Empty when no control of the list is kept by the scale; the command then carries an empty note.
QString TParamPages::LeftAsTheScaleHasThem(const std::vector<std::string>& controls) const {
    std::vector<std::string> unread;
    for (const std::string& control : controls)
        if (scaleKeeps_.count(control)) unread.push_back(control);
    return Names(unread).join(", ");
}

void TParamPages::ShowOrigin(const SettingsFileOrigin& origin, const ScaleSettingsRead* scale) {
    origin_ = origin;
    originScale_.reset();
    if (scale) originScale_ = *scale;
    // A new origin starts with nothing known since, so every name in it shows again.
    knownSince_.clear();
    RefreshOrigin();
}

void TParamPages::RefreshOrigin() {
    // A name known since the report drops out. Names in the unread lists also drop out once they
    // leave scaleKeeps_, which is how values taken in TakeUnreadFromScale disappear.
    auto still = [this](const QStringList& names, bool unread) {
        QStringList kept;
        for (const QString& name : names) {
            const std::string control = name.toStdString();
            if (knownSince_.count(control)) continue;
            if (unread && !scaleKeeps_.count(control)) continue;
            kept << name;
        }
        return kept;
    };
    SettingsFileOrigin shown = origin_;
    shown.fromScale = still(origin_.fromScale, false);
    shown.driverDefaults = still(origin_.driverDefaults, false);
    shown.scaleKeeps = still(origin_.scaleKeeps, true);
    shown.unread = still(origin_.unread, true);
    shown.fileLacks = still(origin_.fileLacks, true);
    ShowNotes(shown, originScale_ ? &*originScale_ : nullptr);
}

// The hint property keeps the control's own tooltip the first time a note replaces it, so NowKnown
// can put it back later.
void TParamPages::ShowNotes(const SettingsFileOrigin& origin, const ScaleSettingsRead* scale) {
    const QString tipScale = "Not in the settings file: the scale's own value";
    const QString tipKeeps = "Not in the settings file: the scale keeps its own value";
    // The controls of one page among a list, each given its tooltip.
    auto on = [this](const QStringList& controls, const std::function<bool(const std::string&)>& page,
                     const QString& tip) {
        std::vector<std::string> found;
        for (const QString& control : controls) {
            const std::string name = control.toStdString();
            if (!page(name)) continue;
            found.push_back(name);
            if (QWidget* w = Control(name)) {
                if (!w->property("hint").isValid()) w->setProperty("hint", w->toolTip());
                w->setToolTip(tip);
            }
        }
        return found;
    };
    auto show = [this](const char* label, const QString& note) {
        if (auto* l = window_->findChild<QLabel*>(label)) {
            l->setText(note);
            l->setVisible(!note.isEmpty());
        }
    };
    auto add = [](QString& note, const QString& sentence) {
        if (!sentence.isEmpty()) note += (note.isEmpty() ? "" : " ") + sentence;
    };
    // With no scale read the reason is that it has not answered yet. A negative error, or
    // kScaleNoAnswerError, means no answer; any other error is given by number.
    auto why = [scale](int error) -> QString {
        if (!scale) return "the scale has not answered yet";
        if (error < 0 || error == kScaleNoAnswerError) return "the scale did not answer";
        return "the scale could not give them (error " + QString::number(error) + ")";
    };

    // The parameter pages (the user bar code with them).
    auto settings = [](const std::string& name) { return FindParamControl(name) != nullptr; };
    QString note;
    if (const auto read = on(origin.fromScale, settings, tipScale); !read.empty())
        note = "Not in the settings file, read from the scale: " + Names(read).join(", ") + ".";
    if (const auto keeps = on(origin.scaleKeeps, settings, tipKeeps); !keeps.empty())
        add(note,
            "Not in the settings file, and the scale's value is none the page can show; the scale keeps it "
            "unless you change it: " +
                Names(keeps).join(", ") + ".");
    if (const auto defaults =
            on(origin.driverDefaults, settings, "Not in the settings file: the driver's default");
        !defaults.empty())
        add(note,
            "Not in the settings file, and the scale's value is none the page can show, the driver's "
            "defaults: " +
                Names(defaults).join(", ") + ".");
    // The first matching case gives the reason: no scale read yet, a read that succeeded, no
    // answer (kScaleNoAnswerError or a negative error), or an error number.
    if (const auto unread = on(origin.unread, settings, "Not in the settings file: the driver's default");
        !unread.empty())
        add(note,
            (!scale          ? QString("Not in the settings file, until the scale answers")
             : scale->Read() ? QString("Not in the settings file and not read from the scale")
             : scale->lastError == kScaleNoAnswerError
                 ? QString(kScaleNoAnswerText) + " Not in the settings file"
             : scale->lastError < 0 ? QString(kScaleNoAnswerText) + " Not in the settings file"
                                    : "The scale's settings could not be read (" +
                                          QString::number(scale->lastError) + "): not in the settings file") +
                ", the driver's defaults: " + Names(unread).join(", ") +
                ". They are neither saved nor sent unless you change them.");
    show("labSettingsOrigin", note);

    // The user bar code's fields the file lacks beside others, by field.
    auto barCodeField = [](const std::string& name) {
        for (int i = 1; i <= 6; ++i)
            if (name == UserBarCodeComposer::TypeList(i)) return true;
        return false;
    };
    QString barCode;
    if (const auto read = on(origin.fromScale, barCodeField, tipScale); !read.empty())
        barCode = "Not in the settings file, read from the scale: " + Names(read).join(", ") + ".";
    if (const auto lacks = on(origin.fileLacks, barCodeField, tipKeeps); !lacks.empty())
        add(barCode, "Not in the settings file and not read from the scale (" +
                         why(scale ? scale->lastError : -1) + "): " + Names(lacks).join(", ") +
                         ". They show no field; \"Send to scale\" and \"Send all settings\" read the scale's "
                         "user barcode first and leave them as the scale has them.");
    show("labBarCodeOrigin", barCode);

    // The texts page and the rebates page.
    const QString tipUnread =
        "Not read from the scale: only a default, neither saved nor sent unless you change it";
    struct Page {
        const char* label;
        std::function<bool(const std::string&)> on;
        int error;
        const char* get;
    };
    const Page pages[] = {
        {"labTextsOrigin",
         [](const std::string& name) {
             for (int i = 0; i < 4; ++i)
                 if (name == TextControls()[i].control) return true;
             return false;
         },
         scale ? (scale->textsError != 0 ? scale->textsError : scale->serviceError) : -1,
         "\"Get texts\" and \"Get\" read them"},
        {"labRebatesOrigin", IsRebateField, scale ? scale->rebatesError : -1, "\"Get rabates\" reads them"},
    };
    for (const Page& page : pages) {
        QString text;
        if (const auto read = on(origin.fromScale, page.on, tipScale); !read.empty())
            text = "Not in the settings file, read from the scale: " + Names(read).join(", ") + ".";
        if (const auto blank = on(origin.driverDefaults, page.on, "Not in the settings file: the default");
            !blank.empty())
            add(text,
                "Not in the settings file, and what the scale holds is none it could take back (a blank "
                "memory), so the defaults show and are sent: " +
                    Names(blank).join(", ") + ".");
        if (const auto unread = on(origin.unread, page.on, tipUnread); !unread.empty())
            add(text, "Not read from the scale (" + why(page.error) +
                          ") and not in the settings file: " + Names(unread).join(", ") +
                          ". What they show is only a default: it is neither saved nor sent to the scale "
                          "unless you change it, and \"Send to scale\" leaves the scale's own. " +
                          page.get + ".");
        show(page.label, text);
    }
    ShowUnread();
}

// Only a change of the "unread" property touches the style sheet.
void TParamPages::ShowUnread() {
    // The controls whose value is nobody's (the parameters, the texts, the
    // rebates) are greyed, the rest as they were; a field marked wrong keeps
    // its mark.
    std::vector<std::string> controls = RebateRecord();
    for (int i = 0; i < 4; ++i) controls.emplace_back(TextControls()[i].control);
    for (const ParamControl& row : ParamControls())
        if (row.kind != ParamKind::UserBarCode) controls.emplace_back(row.control);
    for (const std::string& name : controls) {
        QWidget* w = Control(name);
        if (!w) continue;
        const bool unread = scaleKeeps_.count(name) > 0;
        if (w->property("unread").toBool() == unread) continue;
        w->setProperty("unread", unread);
        if (w->property("wrong").toBool()) continue;
        // The selector comes from the widget's class, giving for example "QComboBox { color:
        // #808080; }".
        w->setStyleSheet(unread ? QString("%1 { color: #808080; }").arg(w->metaObject()->className())
                                : QString());
    }
}

// Reads the file again beside the scale's answer into separate values. Only names still in
// scaleKeeps_ that the scale gave are taken over, so values the user set meanwhile stay.
void TParamPages::TakeUnreadFromScale(const QString& fileName, const ScaleSettingsRead& scale) {
    if (scaleKeeps_.empty()) return;
    ParamValues read;
    UserBarCodeComposer barCode{read};
    SettingsFileOrigin origin;
    centre::ReadSettingsFile(
        fileName.toStdString(),
        SettingsFileScope{read, barCode, nullptr, settings_.SettingsPath, NameAlignmentShown(), true, &origin,
                          &scale, SettingsDefaults()});
    // The user bar code's fields the file lacks take the scale's own, each at its place.
    std::array<bool, 6> fields{};
    bool anyField = false;
    for (int i = 1; i <= 6; ++i) {
        const std::string type = UserBarCodeComposer::TypeList(i);
        // A field is taken only when its type list is still unread and the scale gave it, so a
        // field the file held keeps its place.
        fields[i - 1] = scaleKeeps_.count(type) && origin.fromScale.contains(QString::fromStdString(type));
        anyField = anyField || fields[i - 1];
    }
    if (anyField) BarCode.TakeFieldsFromHex(barCode.Hex(), fields);
    for (const QString& control : origin.fromScale) {
        const std::string name = control.toStdString();
        if (!scaleKeeps_.count(name)) continue;
        if (name.rfind("comboBarCodeF", 0) == 0) {
            // Taken above with its field, or a list of a field the file holds.
            const int field = control.back().digitValue();
            if (field >= 1 && field <= 6 && fields[field - 1]) scaleKeeps_.erase(name);
            continue;
        }
        if (name == "grpUserBarcode")
            BarCode.FromHex(barCode.Hex());
        else
            Values.Take(read, name);
        scaleKeeps_.erase(name);
        if (QWidget* w = Control(name)) w->setToolTip("Not in the settings file: the scale's own value");
    }
    // The notes follow: what was taken now is the scale's own, said as such.
    for (const QString& control : origin.fromScale) {
        if (scaleKeeps_.count(control.toStdString())) continue;
        // A name taken now moves from the unread lists into fromScale, so the note reports it as
        // the scale's value.
        for (QStringList* list : {&origin_.unread, &origin_.fileLacks, &origin_.scaleKeeps})
            if (list->removeAll(control) > 0 && !origin_.fromScale.contains(control))
                origin_.fromScale << control;
    }
    originScale_ = scale;
    RefreshOrigin();
    ShowComposer();
}

centre::ParamValues TParamPages::FileValues() const {
    // The copy has no callbacks, so laying it out below shows nothing in the controls.
    centre::ParamValues values = Values;
    values.Changed = {};
    values.Written = {};
    // When the lists no longer match the composer's bytes, the file gets lists laid out from the
    // bytes. Only the eighteen list values are replaced.
    if (BarCode.ListBytes() != BarCode.Bytes()) {
        // Laid out as the bytes are; the rest of the values stay as they are.
        centre::ParamValues laidOut;
        centre::UserBarCodeComposer composer{laidOut};
        composer.FromHex(BarCode.Hex());
        for (int i = 1; i <= 6; ++i)
            for (const std::string& list :
                 {UserBarCodeComposer::TypeList(i), UserBarCodeComposer::LengthList(i),
                  UserBarCodeComposer::DecimalsList(i)})
                values.Take(laidOut, list);
    }
    return values;
}

// scaleKeeps_ is passed so that those names are left out of the file.
void TParamPages::WriteSettingsFile(const QString& fileName) {
    // An error is not shown: the file keeps what it held.
    centre::WriteSettingsFile(fileName.toStdString(), FileValues(), &scaleKeeps_);
}

std::vector<std::string> TParamPages::SettingsFileLines() const {
    return centre::SettingsFileLines(FileValues(), &scaleKeeps_);
}

// ---- Send to scale, Get from scale, idle ---------------------------------------------------

std::vector<const char*> TParamPages::SendAllActions(bool settings, bool labels, bool fonts) const {
    std::vector<const char*> actions;
    // No logo file where the page names one: there is no logo to send, and
    // nothing to ask about its size.
    const bool logo = QFileInfo(Values.Text("strLogoFileName")).isFile();
    if (settings)
        for (const char* action :
             {"Action_DownloadSettings", "Action_DownloadServiceMessage", "Action_DownloadLogoFile",
              "Action_DownloadExtraMessages", "Action_DownloadRebateSchedules"})
            if (logo || std::string_view(action) != "Action_DownloadLogoFile") actions.push_back(action);
    if (labels) actions.push_back("Action_DownloadLabels");
    if (fonts) actions.push_back("Action_DownloadFontFiles");
    return actions;
}

void TParamPages::SendAll(bool settings, bool labels, bool fonts, const StepRunner& runStep) {
    // Idle first brings the enabled states up to date, so a settings send blocked by a too long
    // bar code is skipped by RunAction.
    Idle();
    std::vector<Step> steps;
    for (const char* action : SendAllActions(settings, labels, fonts)) {
        std::function<void()> before;
        // A send-all sends every slot, so every check is set in Values just before that action
        // runs.
        if (std::string_view(action) == "Action_DownloadLabels") before = [this] { CheckAllLabels(Values); };
        if (std::string_view(action) == "Action_DownloadFontFiles")
            before = [this] { CheckAllFonts(Values); };
        steps.push_back({action, std::move(before)});
    }
    RunSteps(std::move(steps), runStep);
}

void TParamPages::GetAll(bool settings, bool labels, const StepRunner& runStep) {
    std::vector<Step> steps;
    if (settings)
        for (const char* action : {"Action_UploadSettings", "Action_UploadServiceMessage",
                                   "Action_UploadExtraMessages", "Action_UploadRebateSchedules"})
            steps.push_back({action, {}});
    if (labels) steps.push_back({"Action_UploadLabels", [this] { CheckAllLabels(Values); }});
    RunSteps(std::move(steps), runStep);
}

// Runs the first step and leaves the rest in after_. An action that starts a command takes after_
// with it through Command, and run_ gets it as the command's follow-up.
void TParamPages::RunSteps(std::vector<Step> steps, StepRunner run) {
    if (steps.empty()) return;
    if (!run) run = [this](const char* action) { RunAction(action); };
    const Step step = steps.front();
    steps.erase(steps.begin());
    if (step.before) step.before();
    // The command the action starts takes the rest with it; an action that
    // started none (disabled, declined) leaves it here, to go on at once.
    QPointer<TParamPages> self(this);
    // The QPointer makes a follow-up that runs after the pages are gone do nothing.
    after_ = [self, steps = std::move(steps), run]() mutable {
        if (self) self->RunSteps(std::move(steps), std::move(run));
    };
    run(step.action);
    // after_ still set means no command took it, so the rest goes on now.
    if (after_) std::exchange(after_, {})();
}

void TParamPages::Idle() {
    if (QAction* send = window_->findChild<QAction*>("Action_DownloadSettings"))
        if (send->isEnabled() == BarCode.TooLong()) send->setEnabled(!BarCode.TooLong());
    // The logo send is enabled by a non-empty name alone; a missing file is handled when the send
    // runs.
    if (QAction* logo = window_->findChild<QAction*>("Action_DownloadLogoFile")) {
        const bool named = !Values.Text("strLogoFileName").isEmpty();
        if (logo->isEnabled() != named) logo->setEnabled(named);
    }
    // A password the scale cannot keep as it stands (an emptied field) shows it.
    for (const ParamControl& row : ParamControls())
        if (row.kind == ParamKind::Password)
            MarkWrong(Control(row.control), !PasswordDoesNotFit(Values.Text(row.control)).isEmpty());
    // A file name field whose file is missing shows it.
    for (int slot = 0; slot < static_cast<int>(LabelSlots().size()); ++slot)
        MarkWrong(Control(LabelFile(slot)), !QFileInfo(Values.Text(LabelFile(slot))).isFile());
    // An empty name is not a file, so an empty slot is marked too.
    for (int slot = 0; slot < static_cast<int>(FontSlots().size()); ++slot)
        MarkWrong(Control(FontFile(slot)), !QFileInfo(Values.Text(FontFile(slot))).isFile());
}

// ---- Commands -----------------------------------------------------------------------------

// The worker's own copy of the values and of the composer over them; a get
// keeps the names it set (also to the value they held), so only those are
// taken over and a value the person changed meanwhile elsewhere stays.
struct TParamPages::Copy {
    // values is declared before barCode, so barCode is built over the initialized copy. Written
    // captures this and barCode points into values, which is why Copy is neither copied nor
    // assigned.
    ParamValues values;
    UserBarCodeComposer barCode;
    std::set<std::string> read;
    Copy(const ParamValues& v, const UserBarCodeComposer& b) : values(v), barCode(b, values) {
        values.Changed = {};
        values.Written = [this](const std::string& name) { read.insert(name); };
    }
    Copy(const Copy&) = delete;
    Copy& operator=(const Copy&) = delete;
};

void TParamPages::Command(const QString& progress, WorkerBody body, const QString& note) {
    // after_ is cleared here, so the follow-up goes with this command and no later one.
    run_(progress, std::move(body), std::exchange(after_, {}), note);
}

void TParamPages::SendCopy(Send send, const QString& note) {
    // The values and unread names are taken when the command is asked for, so later edits do not
    // change what the worker sends.
    auto values = std::make_shared<const ParamValues>([this] {
        ParamValues v = Values;
        v.Changed = {};
        v.Written = {};
        return v;
    }());
    auto unread = std::make_shared<const std::set<std::string>>(scaleKeeps_);
    Command(
        Str(kStrSendingToScale),
        [send = std::move(send), values, unread](const com::OleObject& d) -> std::function<void()> {
            send(d, *values, *unread);
            return {};
        },
        note);
}

void TParamPages::SendRecord(const std::vector<std::string>& controls, Send send) {
    const QString note = LeftAsTheScaleHasThem(controls);
    bool anyKnown = false;
    for (const std::string& control : controls) anyKnown = anyKnown || !scaleKeeps_.count(control);
    // Nothing of it was read: the scale keeps the record as it is.
    if (!anyKnown) {
        // The command still runs without a body, keeping the note and any follow-up in after_.
        Command(Str(kStrSendingToScale), {}, note);
        return;
    }
    SendCopy(std::move(send), note);
}

// The read works on a copy. It returns no main-thread step when it fails; otherwise only the names
// it wrote are taken back and marked known, then taken runs and the notes refresh.
void TParamPages::GetCopy(const QString& progress, Read read, std::function<void(const Copy&)> taken) {
    auto copy = std::make_shared<Copy>(Values, BarCode);
    QPointer<TParamPages> self(this);
    Command(progress,
            [copy, read = std::move(read), taken = std::move(taken),
             self](const com::OleObject& d) -> std::function<void()> {
                if (!read(d, *copy)) return {};
                return [copy, taken, self] {
                    if (!self) return;
                    for (const std::string& name : copy->read) {
                        self->Values.Take(copy->values, name);
                        self->NowKnown(name);
                    }
                    if (taken) taken(*copy);
                    self->RefreshOrigin();
                };
            });
}

void TParamPages::Action_UploadSettingsExecute() {
    const bool align = NameAlignmentShown();
    GetCopy(
        Str(kStrReceivingFromScale),
        [align](const com::OleObject& d, Copy& c) {
            return GetParams(d, ParamScope{c.values, c.barCode, align});
        },
        [this](const Copy& c) {
            // The names taken above do not carry the composer's bytes, so the bar code is set from
            // the copy's hex.
            BarCode.FromHex(c.barCode.Hex());
            NowKnown("grpUserBarcode");
            ShowComposer();
        });
}

void TParamPages::Action_DownloadSettingsExecute() {
    auto copy = std::make_shared<Copy>(Values, BarCode);
    auto keeps = std::make_shared<const std::set<std::string>>(scaleKeeps_);
    const bool align = NameAlignmentShown();
    // The pair the window hides is never sent, read or not.
    std::vector<std::string> sent;
    for (const ParamControl& row : ParamControls())
        if (!row.nameAlignment || align) sent.emplace_back(row.control);
    // The six type lists stand for the bar code in the note.
    for (int i = 1; i <= 6; ++i) sent.push_back(UserBarCodeComposer::TypeList(i));
    Command(
        Str(kStrSendingToScale),
        [copy, keeps, align](const com::OleObject& d) -> std::function<void()> {
            // keeps lets SendParams leave the unread names as the scale has them.
            SendParams(d, ParamScope{copy->values, copy->barCode, align, keeps.get()});
            return {};
        },
        LeftAsTheScaleHasThem(sent));
}

void TParamPages::Action_InitSettingsExecute() {
    // Each parameter then counts as chosen. NowKnown on the first type list marks the whole bar
    // code known.
    ResetParams(SettingsDefaults(), ParamScope{Values, BarCode, NameAlignmentShown()});
    // The person chose the driver's defaults for the parameter pages.
    for (const std::string& control : SettingsRecord()) NowKnown(control);
    NowKnown(UserBarCodeComposer::TypeList(1));
    RefreshOrigin();
    ShowComposer();
}

void TParamPages::Action_ResetUserBarCodeExecute() {
    BarCode.Reset();
    NowKnown(UserBarCodeComposer::TypeList(1));
    RefreshOrigin();
    ShowComposer();
}

void TParamPages::Action_DownloadRebateSchedulesExecute() {
    // The unread names go with the send, so rebates never read stay as the scale has them.
    SendRecord(RebateRecord(), [](const com::OleObject& d, const ParamValues& v,
                                  const std::set<std::string>& unread) { SendRebates(d, v, &unread); });
}

void TParamPages::Action_UploadRebateSchedulesExecute() {
    // The rebates read are shown on their page; a get that read none leaves
    // the person where the report of its failure is.
    GetCopy(
        Str(kStrGettingFromScale), [](const com::OleObject& d, Copy& c) { return GetRebates(d, c.values); },
        [this](const Copy&) {
            // taken runs only after a successful read, so a failed get leaves the tabs as they
            // are.
            if (auto* pages = window_->findChild<QTabWidget*>("pagesMain"))
                if (auto* tab = window_->findChild<QWidget*>("tabSettings")) pages->setCurrentWidget(tab);
            if (auto* pages = window_->findChild<QTabWidget*>("pagesSettings"))
                if (auto* tab = window_->findChild<QWidget*>("tabSettings_Rebate"))
                    pages->setCurrentWidget(tab);
        });
}

void TParamPages::Action_UploadExtraMessagesExecute() {
    GetCopy(Str(kStrGettingFromScale),
            [](const com::OleObject& d, Copy& c) { return GetExtraMessages(d, c.values); });
}

void TParamPages::Action_DownloadExtraMessagesExecute() {
    SendRecord(TextRecord(), [](const com::OleObject& d, const ParamValues& v,
                                const std::set<std::string>& unread) { SendExtraMessages(d, v, &unread); });
}

void TParamPages::Action_UploadServiceMessageExecute() {
    GetCopy(Str(kStrGettingFromScale),
            [](const com::OleObject& d, Copy& c) { return GetServiceMessage(d, c.values); });
}

void TParamPages::Action_DownloadServiceMessageExecute() {
    // The unread set is not used by this send. SendRecord still skips the send when the service
    // string was never read.
    SendRecord({"strServiceMessage"}, [](const com::OleObject& d, const ParamValues& v,
                                         const std::set<std::string>&) { SendServiceMessage(d, v); });
}

namespace {
// A send that takes no unread values: none of its controls can be.
TParamPages::Send Whole(void (*send)(const com::OleObject&, const ParamValues&)) {
    return
        [send](const com::OleObject& d, const ParamValues& v, const std::set<std::string>&) { send(d, v); };
}
}  // namespace

void TParamPages::Action_DownloadWeightUnitsExecute() {
    // The scale takes its weight-unit names as one table the driver cannot
    // read: the names the page has no field for would go blank. Asked first,
    // No the answer by default.
    const int all = static_cast<int>(kWeightUnitNameCount);
    // The count in the question is the table's size minus the two names this page holds.
    const int others = all - 2;
    if (!seams_.prompter->AskYesNoDefaultNo(
            window_, Str(kStrWarningCaption),
            "The scale keeps " + QString::number(all) +
                " weight-unit names in one table, and the driver cannot read it. This page holds two of them "
                "(Currency \"" +
                Values.Text("strWeightUnitTextsCurrency") + "\", Kg \"" +
                Values.Text("strWeightUnitTextsKg") + "\"): \"Send\" writes these two and sets the other " +
                QString::number(others) +
                " names of the scale blank.\n\nSend the two names and blank the other " +
                QString::number(others) + "?",
            BoxIcon::Warning))
        return;
    SendCopy(Whole(SendWeightUnits));
}

void TParamPages::Action_DownloadLabelsExecute() {
    SendCopy(Whole(SendLabels));
}

void TParamPages::Action_UploadLabelsExecute() {
    // The templates read go to the files the slots name; the page keeps its values.
    GetCopy(Str(kStrGettingFromScale), [](const com::OleObject& d, Copy& c) {
        // GetLabels writes only files, so it always returns true and no names are taken back.
        GetLabels(d, c.values);
        return true;
    });
}

void TParamPages::Action_DownloadFontFilesExecute() {
    SendCopy(Whole(SendFonts));
}

void TParamPages::ActionLabels_EditLabelExecute(int tag) {
    // A tag outside the label slots gives an empty template name.
    const QString file =
        tag >= 0 && tag < static_cast<int>(LabelSlots().size()) ? Values.Text(LabelFile(tag)) : "";
    StartLabelDesigner(settings_, seams_, window_, file);
}

void TParamPages::Action_DownloadLogoFileExecute() {
    // A file that is not there has no size to ask about: the driver says it is missing.
    if (logoSizeWrong_ && QFileInfo(Values.Text("strLogoFileName")).isFile() &&
        !seams_.prompter->AskYesNo(window_, Str(kStrFinalWarningCaption), Str(kStrLogoSizeWrongAsk),
                                   BoxIcon::Error))
        return;
    // Asked above: the worker only sends.
    Command(Str(kStrSendingToScale), [file = Values.Text("strLogoFileName")](const com::OleObject& d) {
        SendLogoFile(d, file);
        return std::function<void()>{};
    });
}

void TParamPages::Action_SetScaleIPAddressExecute() {
    // The text goes as typed; the field's mark does not block the send.
    Command(Str(kStrSendingToScale), [address = Values.Text("strScaleIPAddress")](const com::OleObject& d) {
        SendScaleAddress(d, address);
        return std::function<void()>{};
    });
}

void TParamPages::strLogoFileNameChange() {
    const QString file = Values.Text("strLogoFileName");
    // Judged as the driver will judge it: a file cut short or no BMP shows no
    // size and no preview (the preview keeps the last good picture).
    QString problem;
    const QImage logo = ReadLogoPicture(file, &problem);
    // Setting strLogoSize through Values shows it in the read-only edit.
    Values.SetText("strLogoSize", logo.isNull() ? QString() : LogoSizeText(file));
    if (!logo.isNull())
        if (auto* picture = window_->findChild<QLabel*>("LogoPicture"))
            picture->setPixmap(QPixmap::fromImage(logo));
    // The fit uses defaults_.displayType, and the result is kept for the question asked before a
    // logo send.
    logoSizeWrong_ = !LogoSizeFits(defaults_.displayType, file);
    MarkWrong(Control("strLogoSize"), logoSizeWrong_);
    MarkWrong(Control("strLogoFileName"), logo.isNull());
    // An empty problem clears the tooltip after a good file.
    if (QWidget* size = Control("strLogoSize")) size->setToolTip(problem);
}

void TParamPages::RebateMaskComplete(const std::string& field) {
    // An unaccepted time becomes "00:00" through Values, which Show puts back in the edit.
    if (!RebateTimeAccepted(Values.Text(field))) Values.SetText(field, "00:00");
}

}  // namespace centre
