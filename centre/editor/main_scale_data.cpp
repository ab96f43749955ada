#include "centre/editor/main_scale_data.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "centre/editor/core/goods_grid_file.h"
#include "centre/editor/core/goods_table_model.h"
#include "centre/editor/core/hot_key_model.h"
#include "centre/editor/core/scale_link.h"
#include "centre/editor/core/scale_transfers.h"
#include "centre/editor/goods_database.h"
#include "centre/editor/params/param_table.h"
#include "centre/editor/params/settings_file.h"
#include "centre/editor/scale_keyboard.h"
#include "centre/editor/wait_small.h"
#include "centre/shell/scale_queue.h"
#include "centre/shell/status_label.h"
#include "centre/shell/string_ids.h"
#include "centre/shell/strings.h"

namespace editor {

namespace {

QWidget* Page(QTabWidget* pages, const char* name, const QString& caption) {
    auto* page = new QWidget;
    page->setObjectName(name);
    pages->addTab(page, caption);
    return page;
}

QCheckBox* Check(QWidget* parent, const char* name, const QString& caption, bool checked) {
    auto* box = new QCheckBox(caption, parent);
    box->setObjectName(name);
    box->setChecked(checked);
    return box;
}

}  // namespace

TMainScaleDataForm::TMainScaleDataForm(QWidget* owner, const QString& address, const QString& goodsFile,
                                       const QString& settingsFile, const QString& hotKeysFile,
                                       centre::MProgrammSettings& settings, const centre::Seams& seams,
                                       TickSource& ticks)
    : QDialog(owner),
      settings_(settings),
      seams_(seams),
      ticks_(ticks),
      files_(settings.SettingsPath, address, goodsFile, settingsFile, hotKeysFile),
      frame_([this] { return link_->Defaults().idle; }, *seams_.prompter, this, ticks_,
             [this](int i, const QString& html) { SetStatusPanel(i, html); }) {
    // The default file names, and later the goods tables, are built from the
    // address alone: anything but four plain numbers could reach other folders.
    if (!IsCanonicalIPv4(address))
        throw std::invalid_argument("\"" + address.toStdString() +
                                    "\" is not a scale address (four numbers 0 to 255 separated by dots).");
    setObjectName("MainScaleDataForm");
    setProperty("Tag", 0);
    // The scale's worker, with the scale's driver object: every driver call
    // runs there, never on this thread; what the object held before it
    // talked to the scale (the defaults the pages show) the link keeps. A
    // failure ends the construction before any file is read.
    link_ = new TScaleLink(ScaleDriver(seams_.createObject, address), centre::SettingsProperties(), this,
                           address);
    scaleAddress_ = address;
    // The layout.
    BuildPages();
    BuildActions();
    BuildGoodsListActions();
    FinishGoodsMenu();
    ListenToScale();
    // A command's progress, as the frame shows it, without running events.
    connect(link_, &TScaleLink::CommandProgress, this, [this](const QString& text) {
        commandProgress_ = text;
        SetStatusPanel(1, {});
        SetStatusPanel(0, text);
    });
    connect(link_, &TScaleLink::WaitingForScale, this,
            [this](bool waiting, const QString& busyWith) { ShowWaitingForScale(waiting, busyWith); });
    connect(link_, &TScaleLink::WaitingForProgram, this,
            [this](bool waiting, const QString& holder) { ShowWaitingForProgram(waiting, holder); });
    // Stood aside for the close question: the status says the scale is left to others.
    connect(link_, &TScaleLink::CommandStoodAside, this, [this] {
        standingAsideText_ = ("\"" + link_->CommandName() +
                              "\" waits for your answer and keeps no place in line for the scale meanwhile.")
                                 .toHtmlEscaped();
        SetStatusPanel(0, standingAsideText_);
    });
    modified_ = false;
    if (settings_.DatabaseMode) goodsDb_ = dynamic_cast<TMainData_DM*>(settings_.MainDataModule);
    Construct();
    idleTimer_ = new QTimer(this);
    idleTimer_->setInterval(200);
    connect(idleTimer_, &QTimer::timeout, this, [this] { Guard([this] { ApplicationEvents1Idle(); }); });
    idleTimer_->start();
    // The actions show their state from the first paint, not the first tick.
    ApplicationEvents1Idle();
    // What the settings file gave: a file that cannot take the settings at
    // the close loses nothing unless they changed.
    settingsAtOpen_ = Params->SettingsFileLines();
    constructed_ = true;
    AskScaleSettings();
    // A scale silent at the opening is read once it answers: until then what
    // the file does not hold is nobody's value, neither saved nor sent.
    connect(link_, &TScaleLink::InfoRead, this, [this](const ScaleInfoReading& reading) {
        if (reading.answered) AskScaleSettings();
    });
}

void TMainScaleDataForm::AskScaleSettings() {
    if (scaleSettingsAsked_ || scaleSettingsRead_) return;
    scaleSettingsAsked_ = true;
    // Read on the scale's worker; shown when they come.
    auto apply = [this](const centre::ScaleSettingsRead& read) {
        scaleSettingsAsked_ = false;
        scaleSettingsRead_ = read.Read();
        Guard([&] {
            // A person who changed the page before the scale answered keeps
            // what they see; only what is still unread takes the scale's value.
            if (Params->SettingsFileLines() != settingsAtOpen_) {
                Params->TakeUnreadFromScale(files_.Settings(), read);
                return;
            }
            Params->ReadSettingsFile(files_.Settings(), &read, false);
            settingsAtOpen_ = Params->SettingsFileLines();
        });
    };
    // Besides the settings block, the records of which the file lacks a key.
    const centre::ScaleBlocksWanted wanted = centre::BlocksTheFileLacks(files_.Settings().toStdString());
    link_->Post(
        [apply, wanted](const com::OleObject& d) -> centre::ScaleWorker::Reply {
            return [apply, read = centre::ReadScaleSettings(d, wanted)] { apply(read); };
        },
        [apply](const QString&) { apply(centre::ScaleSettingsRead{}); });
}

void TMainScaleDataForm::Construct() {
    // 9. Status panels empty.
    for (int i = 0; i < 3; ++i) SetStatusPanel(i, {});
    // 10. Caption.
    setWindowTitle(centre::Str(centre::kStrScaleDataTitle) + scaleAddress_);
    // 11. Active pages.
    pagesMain->setCurrentWidget(tabSaveLoad);
    pagesSettings->setCurrentWidget(tabSettings_Group1);
    pagesInfo->setCurrentWidget(tabSendReceiveData);
    // 12. The goods grid cut to its header.
    Goods.SetRowCount(1);
    InitReportGridColumns();
    // 13. The wait window, freed when construction ends, also on failure.
    TWaitSmallLoadForm wait(this);
    wait.ShowNow();
    // 16.-17. Stored widths, then the columns.
    if (settings_.SaveGridSettings) LoadGridWidths();
    InitGoodsGridColumns();
    // 18. Goods and hot keys.
    LoadGoodsAndHotKeys();
    ShowHotKeysOrigin();
    // 19.
    InitGoodsGridColumns();
    // 21. What the driver knew before the scale answered; the scale's
    // answer to the information read below corrects it.
    const DriverDefaults& known = link_->Defaults();
    ApplyCapabilities(known.noAlignPLUName, known.noTareWeight, known.extFonts);
    // 22. The settings file; what it does not hold shows the driver's
    // defaults until the scale's worker has read the scale's own.
    Params->ReadSettingsFile(files_.Settings());
    // 20., 23. The scale identifies itself on its worker: the window opens at
    // once, whatever the scale does, and shows the answer when it comes.
    RefreshScaleInfo(true);
    // 25. The custom barcode edit only in service mode.
    if (!settings_.ServiceMode) HideControl("strCustomBarCode");
}

void TMainScaleDataForm::LoadGoodsAndHotKeys() {
    // In database mode the goods come from the scale's tables (a failure has
    // its own box), otherwise from the goods file.
    LoadStoredGoods();
    try {
        if (!goodsDb_) files_.LoadGoods(Goods);
        ActionKeys_LoadFromFileExecute();
    } catch (const std::exception& e) {
        seams_.prompter->Show(
            this, centre::Str(centre::kStrErrorCaption),
            centre::Str(centre::kStrGoodsDbLoadError) + "(" + QString::fromUtf8(e.what()) + ")",
            centre::BoxIcon::Error);
    }
}

void TMainScaleDataForm::HideControl(const char* name) {
    if (auto* control = findChild<QWidget*>(name)) control->hide();
}

void TMainScaleDataForm::ApplyCapabilities(std::optional<bool> noAlignPLUName,
                                           std::optional<bool> noTareWeight, std::optional<bool> extFonts) {
    auto show = [this](const char* name, bool shown) {
        if (auto* control = findChild<QWidget*>(name)) control->setVisible(shown);
    };
    AlignPLUNameShown = noAlignPLUName.has_value() && !*noAlignPLUName;
    show("comboAlignPLUName", AlignPLUNameShown);
    show("chkPrintTestLabel", AlignPLUNameShown);
    if (auto* group = findChild<QWidget*>("grpPrint")) {
        if (!AlignPLUNameShown)
            group->setFixedHeight(208);
        else
            group->setMinimumHeight(0), group->setMaximumHeight(QWIDGETSIZE_MAX);
    }
    NoTareWeightFlag = !noTareWeight.has_value() || *noTareWeight;
    show("strDisplayInfo_IntTareWeight1", !NoTareWeightFlag);
    if (auto* label = findChild<QLabel*>("DisLabel5"))
        label->setText(centre::Str(NoTareWeightFlag ? centre::kStrInternalWeight : centre::kStrWeightTare));
    // A driver without NoTareWeight is an old one: its fonts are left shown.
    if (!noTareWeight.has_value()) return;
    const bool shownBefore = ExtFontsShown;
    ExtFontsShown = extFonts.value_or(false);
    if (ExtFontsShown == shownBefore) return;
    for (const char* name : {"4", "6", "7", "8"}) {
        show(QByteArray("strFontFile").append(name).constData(), ExtFontsShown);
        if (auto* box = findChild<QCheckBox*>(QByteArray("chkEnFont").append(name))) {
            if (!ExtFontsShown) box->setChecked(false);
            box->setVisible(ExtFontsShown);
        }
    }
}

TMainScaleDataForm::~TMainScaleDataForm() {
    try {
        FormDestroy();
    } catch (...) {
        // Closing never throws out of the window.
    }
    // The views go with the window's base, after the goods and the map they
    // show: they must not ask for them then.
    gridPLU->setModel(nullptr);
    gridHotKeys->setModel(nullptr);
    Goods.SetListener({});
    delete GoodsModel;
    delete HotKeysModel;
}

void TMainScaleDataForm::FormCloseQuery(bool& canClose) {
    canClose = UnsavedReportMayGo(false) && RunningCommandMayGo();
    // A run's step held while the question stood goes on only in a window that stays.
    if (std::function<void()> step = std::exchange(stepAfterQuestion_, {}); step && !canClose && !closing_)
        QTimer::singleShot(0, this, [this, step] { Guard(step); });
}

namespace {

// How a command ended, in a sentence of the windows' questions and boxes.
QString OutcomeText(const CommandResult& result) {
    if (result.raised) return "It failed: " + result.failure;
    if (!result.read) return "Its result could not be read: " + result.readFailure;
    if (result.lastError != 0)
        return "It failed: " + QString::number(result.lastError) + " - " + result.lastErrorMessage +
               (result.note.isEmpty() ? QString() : ". " + result.note);
    return "It ended without error.";
}

// The lines the status bar's first panel grows to before it cuts a text.
constexpr int kStatusLines = 5;

// How often the question looks whether the program a command stood aside from still holds
// the scale.
constexpr int kHolderLookMs = 1000;

}  // namespace

bool TMainScaleDataForm::RunningCommandMayGo() {
    if (!link_ || !link_->CommandRunning()) return true;
    const QString what = link_->CommandName();
    const QString scale = "scale " + scaleAddress_;
    // The steps of a "Send to scale" before this one have reached the scale.
    const QStringList earlier = frame_.EarlierSteps();
    const QString done = earlier.isEmpty() ? QString()
                                           : " The steps before it (" + earlier.join(", ") +
                                                 ") have already reached the scale.";
    const QString andAfter = earlier.isEmpty() ? QString() : " and the steps after it";
    // Held back first, then asked: while the question is up the command does not begin,
    // whatever comes meanwhile (its turn, the end of the other program's load), so what
    // the question says stays true until it is answered. Nor does it hold anything: it
    // stands aside, and the scale serves every other program meanwhile.
    if (link_->HoldCommandBack()) {
        const bool forProgram = link_->CommandWaitingForProgram();
        const QString aside = "\n\nWhile this question is up, \"" + what +
                              "\" keeps no place in line: the scale serves every other program "
                              "meanwhile, and No puts \"" +
                              what + "\" in line again with a fresh wait.";
        const QString ask = "\n\nClose the window and cancel \"" + what + "\"" + andAfter + "?";
        auto text = [=](const QString& why) {
            return "\"" + what + "\" has not started yet: " + why + done + aside + ask;
        };
        auto holding = [=](const QString& holder) {
            return "another program holds " + scale + (holder.isEmpty() ? QString() : " (" + holder + ")") +
                   ", and nothing of \"" + what + "\" has reached the scale.";
        };
        QString why;
        if (forProgram)
            why = holding(programHolder_);
        else if (link_->CommandWaiting())
            why = scale + " is busy with another window's work.";
        else
            why = "nothing of it has reached " + scale + ".";
        auto question = std::make_shared<centre::LiveText>(text(why));
        // The holder named is looked at again while the box stands: a holder that ended
        // is no longer named as holding, a new one is named.
        QTimer look;
        if (forProgram) {
            const QString heldBy = programHolder_;
            auto lookNow = [this, question, text, holding, heldBy, what, scale] {
                if (!link_->CommandStandsAside()) return;
                link_->ProbeHolder(
                    [question, text, holding, heldBy, what, scale](bool free, const QString& holder) {
                        if (!free) {
                            question->Set(text(holding(holder)));
                            return;
                        }
                        question->Set(text("the program that held " + scale +
                                           (heldBy.isEmpty() ? QString() : " (" + heldBy + ")") +
                                           " has finished since, and the scale is free now; nothing of \"" +
                                           what + "\" has reached it."));
                    });
            };
            connect(&look, &QTimer::timeout, this, lookNow);
            look.start(kHolderLookMs);
        }
        const bool yes =
            AskAtClose(centre::Str(centre::kStrConfirmationCaption), *question, centre::BoxIcon::Question);
        look.stop();
        if (!yes) {
            link_->ResumeCommand();
            if (StatusPanel(0) == standingAsideText_) SetStatusPanel(0, commandProgress_);
            return false;
        }
        // Given up, it never begins: a clear first included, nothing of it goes.
        link_->GiveUpCommandWait();
        closing_ = true;
        return true;
    }
    // It has begun: what it is doing now is what the scale is getting.
    // A progress text ending in dots ("in progress...") takes no full stop of its own.
    const QString now = commandProgress_.isEmpty()
                            ? QString()
                            : " It is at: " + commandProgress_ + (commandProgress_.endsWith('.') ? "" : ".");
    // A run closed now ends with this step: the steps after it are never sent.
    const QStringList later = frame_.LaterSteps();
    const QString notSent = later.isEmpty() ? QString() : "\"" + later.join("\", \"") + "\"";
    auto question = std::make_shared<centre::LiveText>(
        "\"" + what + "\" is still running on " + scale +
        ": it has begun, so part of it may be on the scale already." + now + done +
        " Stopped halfway it would leave the scale with part of the data, so it goes on to its "
        "end.\n\nWait for it here? (Yes: this window stays open until it ends. No: the window "
        "closes now" +
        (later.isEmpty() ? QString() : ", the steps after it (" + notSent + ") are not sent") +
        ", and the result is shown when the command ends.)");
    // It may end while the box stands: the question then says how, and asks what is left.
    commandEndedWhileAsked_ = [this, question, what, scale, notSent](const CommandResult& result) {
        const QString after =
            stepAfterQuestion_ ? " The steps after it have not started: Yes keeps this window open and they "
                                 "go on; No closes it now, and they" +
                                     (notSent.isEmpty() ? QString() : " (" + notSent + ")") + " are not sent."
                               : QString();
        question->Set("\"" + what + "\" on " + scale + " has ended while this question was up. " +
                      OutcomeText(result) + after +
                      "\n\nKeep this window open? (Yes: it stays open. No: it closes now.)");
    };
    const bool waitHere =
        AskAtClose(centre::Str(centre::kStrWarningCaption), *question, centre::BoxIcon::Warning);
    commandEndedWhileAsked_ = {};
    if (waitHere) return false;
    closing_ = true;
    centre::Prompter* prompter = seams_.prompter;
    closedReport_ = [prompter, what, scale, notSent](const CommandResult& result) {
        QString outcome = OutcomeText(result);
        if (!notSent.isEmpty()) outcome += "\n\nNot sent, as the window was closed: " + notSent + ".";
        prompter->Show(nullptr, result.Ok() ? QString("Information") : centre::Str(centre::kStrErrorCaption),
                       "\"" + what + "\" on " + scale + ", whose window was closed, has ended.\n\n" + outcome,
                       result.Ok() ? centre::BoxIcon::Information : centre::BoxIcon::Error);
    };
    // Ended while the question was up: its result is told now. Else whoever sees its end
    // tells it, the link once the window is gone or the window while it is still there.
    if (!link_->CommandRunning())
        std::exchange(closedReport_, {})(lastResult_);
    else
        link_->ReportAfterClose(closedReport_);
    return true;
}

bool TMainScaleDataForm::AskAtClose(const QString& caption, centre::LiveText& text, centre::BoxIcon icon) {
    // The running command may end while the box stands (its events go on): the step of a
    // run after it then waits for the answer instead of starting behind the question.
    askingClose_ = true;
    struct Asked {
        TMainScaleDataForm& form;
        ~Asked() { form.askingClose_ = false; }
    } asked{*this};
    return seams_.prompter->AskYesNoLive(this, caption, text, icon);
}

void TMainScaleDataForm::ShowWaitingForScale(bool waiting, const QString& busyWith) {
    ShowWaiting(waiting, centre::ScaleQueue::WaitingText(scaleAddress_, busyWith));
}

void TMainScaleDataForm::ShowWaitingForProgram(bool waiting, const QString& holder) {
    // The holder the wait under way named last; a wait beginning names none yet.
    if (waiting) programHolder_ = holder;
    ShowWaiting(waiting, QString(kWaitingForProgram) + (holder.isEmpty() ? QString() : " (" + holder + ")"));
}

void TMainScaleDataForm::ShowWaiting(bool waiting, const QString& text) {
    if (waiting) {
        waitingText_ = text;
        SetStatusPanel(0, waitingText_.toHtmlEscaped());
        return;
    }
    // The turn came: the command's own progress again, or nothing.
    if (StatusPanel(0) != waitingText_.toHtmlEscaped()) return;
    SetStatusPanel(0, link_->CommandRunning() ? commandProgress_ : QString());
}

void TMainScaleDataForm::closeEvent(QCloseEvent* event) {
    bool canClose = true;
    FormCloseQuery(canClose);
    if (canClose)
        event->accept();
    else
        event->ignore();
}

void TMainScaleDataForm::reject() {
    bool canClose = true;
    FormCloseQuery(canClose);
    if (canClose) QDialog::reject();
}

void TMainScaleDataForm::FormDestroy() {
    if (destroyed_) return;
    destroyed_ = true;
    // A construction that did not finish loaded only part of the files:
    // nothing of it may replace them.
    if (!constructed_) return;
    if (idleTimer_) idleTimer_->stop();
    TimerDisplayInfo->stop();
    TWaitSmallForm wait(this);
    wait.ShowNow();
    // 3. Grid widths.
    if (settings_.SaveGridSettings) {
        try {
            SaveGridWidths();
        } catch (const std::exception&) {
            // The widths are a convenience: the files below still matter.
        }
    }
    // 4. The goods file; the goods database already holds every change.
    if (!goodsDb_) {
        try {
            files_.SaveGoods(Goods);
        } catch (const std::exception& e) {
            seams_.prompter->Show(
                this, centre::Str(centre::kStrErrorCaption),
                centre::Str(centre::kStrGoodsDbSaveError) + "(" + QString::fromUtf8(e.what()) + ")",
                centre::BoxIcon::Error);
        }
    }
    // 5. The hot keys file; an error is not shown, as before.
    try {
        ActionKeys_SaveToFileExecute();
    } catch (const std::exception&) {
    }
    // 6. The settings file.
    SaveSettingsFile();
}

void TMainScaleDataForm::SaveSettingsFile() {
    if (centre::WriteSettingsFile(files_.Settings().toStdString(), Params->FileValues(),
                                  &Params->ScaleKeeps()))
        return;
    // The file keeps what it held; unless the settings were changed since it
    // was read, nothing is lost by that.
    if (Params->SettingsFileLines() == settingsAtOpen_) return;
    QString file = files_.Settings();
    for (;;) {
        const QFileInfo info(file);
        const bool readOnly =
            info.exists() && (!(info.permissions() & QFileDevice::WriteOwner) || !info.isWritable());
        const QString reason =
            readOnly ? "the file " + file + " is read-only" : "the file " + file + " cannot be written";
        if (!seams_.prompter->AskYesNo(this, centre::Str(centre::kStrWarningCaption),
                                       "The changes made to the settings of scale " + scaleAddress_ +
                                           " cannot be saved: " + reason +
                                           ".\n\nSave them to another file? (No: they are lost.)",
                                       centre::BoxIcon::Warning))
            return;
        file = seams_.files->SaveFile(this, "Save the scale settings", "Settings files (*.ini)|*.ini",
                                      QFileInfo(files_.Settings()).fileName());
        if (file.isEmpty()) return;
        if (centre::WriteSettingsFile(file.toStdString(), Params->FileValues(), &Params->ScaleKeeps())) {
            seams_.prompter->Show(this, centre::Str(centre::kStrWarningCaption),
                                  "The settings of scale " + scaleAddress_ + " were saved to " + file +
                                      ". The file " + files_.Settings() + " is unchanged.",
                                  centre::BoxIcon::Information);
            return;
        }
    }
}

void TMainScaleDataForm::LoadGridWidths() {
    for (QTableView* grid : findChildren<QTableView*>()) {
        if (grid->property("Tag").toInt() != 100 || !grid->model()) continue;
        std::vector<int> widths;
        for (int c = 0; c < grid->model()->columnCount(); ++c) widths.push_back(grid->columnWidth(c));
        centre::LoadGridColumns(settings_, std::string(kGridOwner) + "." + grid->objectName().toStdString(),
                                widths);
        for (int c = 0; c < static_cast<int>(widths.size()); ++c) grid->setColumnWidth(c, widths[c]);
    }
}

void TMainScaleDataForm::SaveGridWidths() {
    for (QTableView* grid : findChildren<QTableView*>()) {
        if (grid->property("Tag").toInt() != 100 || !grid->model()) continue;
        std::vector<int> widths;
        // A hidden column reports width 0: its width as set is kept instead.
        for (int c = 0; c < grid->model()->columnCount(); ++c)
            widths.push_back(grid->isColumnHidden(c) ? grid->horizontalHeader()->sectionSize(c)
                                                     : grid->columnWidth(c));
        centre::SaveGridColumns(settings_, std::string(kGridOwner) + "." + grid->objectName().toStdString(),
                                widths);
    }
}

// ---- Status bar and the command frame ----------------------------------------------

QString TMainScaleDataForm::StatusPanel(int index) const {
    if (auto* panel = dynamic_cast<centre::TStatusLabel*>(statusPanels[index])) return panel->Html();
    return statusPanels[index]->text();
}

void TMainScaleDataForm::SetStatusPanel(int index, const QString& html) {
    if (auto* panel = dynamic_cast<centre::TStatusLabel*>(statusPanels[index]))
        panel->SetHtml(html);
    else
        statusPanels[index]->setText(html);
}

void TMainScaleDataForm::Guard(const std::function<void()>& action) {
    centre::Guarded(*seams_.prompter, this, action);
}

QAction* TMainScaleDataForm::Action(const char* name) const {
    return findChild<QAction*>(name);
}

void TMainScaleDataForm::RunAction(const char* name) {
    QAction* action = Action(name);
    if (action && action->isEnabled()) action->trigger();
}

void TMainScaleDataForm::AddActionButtons(QWidget* page, QBoxLayout* bar,
                                          std::initializer_list<ActionButton> buttons) {
    for (const ActionButton& b : buttons) {
        auto* button = new QPushButton(b.caption, page);
        button->setObjectName(b.name);
        // Through the action, so a disabled one does nothing; and drawn as
        // its action is (the idle rules follow it).
        connect(button, &QPushButton::clicked, this, [this, action = b.action] { RunAction(action); });
        button->setProperty("ActionName", QByteArray(b.action));
        if (QAction* action = Action(b.action)) button->setEnabled(action->isEnabled());
        bar->addWidget(button);
    }
}

// ---- Idle rules, pages, whole-scale commands -------------------------------------------

void TMainScaleDataForm::ApplicationEvents1Idle() {
    const bool goods = Goods.RowCount() > 1;
    const int current = gridPLU->currentIndex().isValid() ? gridPLU->currentIndex().row() + 1 : 0;
    if (QAction* a = Action("ActionPLUGrid_Delete")) a->setEnabled(goods);
    const bool onRow = goods && current != 0;
    for (const char* name : {"ActionPLUGrid_Clone", "ActionPLUGrid_Edit", "ActionPLUGrid_PrintPLU"})
        if (QAction* a = Action(name)) a->setEnabled(onRow);
    if (QAction* a = Action("ActionPLUGrid_Undo")) a->setEnabled(Goods.CanUndo());
    if (QAction* a = Action("ActionPLUGrid_Redo")) a->setEnabled(Goods.CanRedo());
    // The buttons of the actions are drawn as their actions are.
    for (QPushButton* button : findChildren<QPushButton*>()) {
        const QByteArray name = button->property("ActionName").toByteArray();
        if (name.isEmpty()) continue;
        if (QAction* a = Action(name.constData()); a && button->isEnabled() != a->isEnabled())
            button->setEnabled(a->isEnabled());
    }
    Params->Idle();
    // The label and font file edits follow their boxes.
    for (QCheckBox* box : findChildren<QCheckBox*>(QRegularExpression("^chkEn(Label|Font)"))) {
        const QString edit =
            box->objectName().replace("chkEnLabel", "strLabelFile").replace("chkEnFont", "strFontFile");
        if (QWidget* w = findChild<QWidget*>(edit); w && w->isEnabled() != box->isChecked())
            w->setEnabled(box->isChecked());
    }
}

void TMainScaleDataForm::pagesMainChange() {
    // "Refresh info" and the live display belong to the information page.
    if (pagesMain->currentWidget() == tabSaveLoad)
        RefreshScaleInfo(false);
    else
        pagesInfo->setCurrentWidget(tabSendReceiveData);
    InfoPageChanged();
}

void TMainScaleDataForm::ScaleImageHotSpotClick(int id) {
    switch (id) {
        case 0: {
            // The details page's own re-evaluation refreshes; the main page's would do it twice.
            const QSignalBlocker quiet(pagesMain);
            pagesMain->setCurrentWidget(tabSaveLoad);
            pagesInfo->setCurrentWidget(tabExtInfo);
            InfoPageChanged();
            break;
        }
        case 1:
            pagesMain->setCurrentWidget(tabHotKeys);
            break;
        case 2:
            pagesMain->setCurrentWidget(tabPLU);
            break;
        default:
            break;
    }
}

void TMainScaleDataForm::Action_FullResetScaleExecute() {
    // Everything on the scale goes: Enter must not be the way to say yes.
    if (!seams_.prompter->AskYesNoDefaultNo(nullptr, centre::Str(centre::kStrFinalWarningCaption),
                                            centre::Str(centre::kStrFullResetWarning),
                                            centre::BoxIcon::Error))
        return;
    RunOnScale(centre::Str(centre::kStrFullResetRunning), DriverCommand("FullResetScale"));
}

namespace {

// "Send to scale" and "Get from scale": each step reports on its own and a
// failed one does not stop the next, but the last report names every step
// that failed, so a late success never hides an early failure. The goods step
// runs on the scale's worker; the steps after it go on when it has ended, and
// the run ends with the last of them (never after the window is gone).
struct TSteps {
    TCommandFrame& frame;
    QPointer<QWidget> window;
    explicit TSteps(TCommandFrame& f, QWidget& w) : frame(f), window(&w) { frame.BeginSteps(); }
    ~TSteps() {
        if (window) frame.EndSteps();
    }
    // The named action, when enabled, as its step; false when disabled.
    bool Name(const char* name) const {
        QAction* action = window ? window->findChild<QAction*>(name) : nullptr;
        if (!action || !action->isEnabled()) return false;
        frame.Step(action->text());
        return true;
    }
    // The named action as its step, run the platform's way (a disabled one is skipped).
    void Run(const char* name) const {
        if (Name(name)) window->findChild<QAction*>(name)->trigger();
    }
};

}  // namespace

void TMainScaleDataForm::Action_SetAllExecute() {
    auto steps = std::make_shared<TSteps>(frame_, *this);
    // What a close during the run would leave unsent is named by the close question.
    QStringList plan;
    if (chkSetPLUs->isChecked()) plan << Action("ActionPLU_DownloadPLU")->text();
    for (const char* action : Params->SendAllActions(chkSetSettings->isChecked(), chkSetLabels->isChecked(),
                                                     chkSetFonts->isChecked()))
        if (QAction* a = Action(action)) plan << a->text();
    frame_.Plan(plan);
    auto rest = [this, steps, settings = chkSetSettings->isChecked(), labels = chkSetLabels->isChecked(),
                 fonts = chkSetFonts->isChecked()] {
        Params->SendAll(settings, labels, fonts, [this, steps](const char* action) {
            // After a failed step the logo's size question would stand over that
            // failure's report and ask about a send the scale may not take.
            if (std::string_view(action) == "Action_DownloadLogoFile" && frame_.StepFailed()) return;
            steps->Run(action);
        });
    };
    if (chkSetPLUs->isChecked() && steps->Name("ActionPLU_DownloadPLU"))
        ActionPLU_DownloadPLUExecute(rest);
    else
        rest();
}

void TMainScaleDataForm::Action_GetAllExecute() {
    auto steps = std::make_shared<TSteps>(frame_, *this);
    auto rest = [this, steps, settings = chkSetSettings->isChecked(), labels = chkSetLabels->isChecked()] {
        Params->GetAll(settings, labels, [steps](const char* action) { steps->Run(action); });
    };
    if (chkSetPLUs->isChecked() && steps->Name("ActionPLU_UploadPLU"))
        ActionPLU_UploadPLUExecute(rest);
    else
        rest();
}

void TMainScaleDataForm::Action_ShowScaleKeyboardExecute() {
    // No refresh of this window's may meet the keyboard's polls; on every way
    // out the live-display timer is evaluated anew.
    TimerDisplayInfo->stop();
    struct Again {
        TMainScaleDataForm& form;
        ~Again() {
            try {
                form.InfoPageChanged();
            } catch (...) {
            }
        }
    } again{*this};
    TScaleKeyboardForm keyboard(this, scaleAddress_, seams_);
    QPointer<TMainScaleDataForm> self(this);
    keyboard.TellUnlockFailed = [self](const QString& html) {
        if (self) self->SetStatusPanel(0, html);
    };
    centre::RunModal(seams_, keyboard);
}

// ---- Layout ----------------------------------------------------------------------

namespace {

// Pages taller or wider than a small screen scroll inside the window
// instead of making the window larger than the screen.
QScrollArea* Scrolled(QWidget* content) {
    auto* area = new QScrollArea;
    area->setObjectName(content->objectName() + "Scroll");
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setWidget(content);
    return area;
}

}  // namespace

void TMainScaleDataForm::BuildPages() {
    auto* layout = new QVBoxLayout(this);
    pagesMain = new QTabWidget(this);
    pagesMain->setObjectName("pagesMain");
    layout->addWidget(pagesMain);

    tabSaveLoad = Page(pagesMain, "tabSaveLoad", "Send data to scale");
    pagesInfo = new QTabWidget(tabSaveLoad);
    pagesInfo->setObjectName("pagesInfo");
    pagesInfo->tabBar()->hide();
    (new QVBoxLayout(tabSaveLoad))->addWidget(Scrolled(pagesInfo));
    tabSendReceiveData = Page(pagesInfo, "tabSendReceiveData", {});
    tabExtInfo = Page(pagesInfo, "tabExtInfo", {});
    {
        auto* page = new QVBoxLayout(tabSendReceiveData);
        auto* options = new QGroupBox("Get/send options", tabSendReceiveData);
        options->setObjectName("grpOptions");
        // Two by two: the page fits the window's own size without scrolling.
        auto* boxes = new QGridLayout(options);
        chkSetPLUs = Check(options, "chkSetPLUs", "Database goods", true);
        chkSetSettings = Check(options, "chkSetSettings", "Scale parameters", false);
        chkSetLabels = Check(options, "chkSetLabels", "Labels", false);
        chkSetFonts = Check(options, "chkSetFonts", "Fonts", false);
        boxes->addWidget(chkSetPLUs, 0, 0);
        boxes->addWidget(chkSetSettings, 1, 0);
        boxes->addWidget(chkSetLabels, 0, 1);
        boxes->addWidget(chkSetFonts, 1, 1);
        page->addWidget(options);
        auto* buttons = new QHBoxLayout;
        AddActionButtons(tabSendReceiveData, buttons,
                         {{"butFullClear", "Full clear scale data", "Action_FullResetScale"},
                          {"butRcvAll", "Get from scale", "Action_GetAll"},
                          {"butSendAll", "Send to scale", "Action_SetAll"}});
        butFullClear = tabSendReceiveData->findChild<QPushButton*>("butFullClear");
        butRcvAll = tabSendReceiveData->findChild<QPushButton*>("butRcvAll");
        butSendAll = tabSendReceiveData->findChild<QPushButton*>("butSendAll");
        page->addLayout(buttons);
        page->addStretch();
    }

    tabPLU = Page(pagesMain, "tabPLU", "Database goods");
    BuildGoodsPage();

    tabSettings = Page(pagesMain, "tabSettings", "Scale parameters");
    pagesSettings = new QTabWidget(tabSettings);
    pagesSettings->setObjectName("pagesSettings");
    (new QVBoxLayout(tabSettings))->addWidget(Scrolled(pagesSettings));
    tabSettings_Group1 = Page(pagesSettings, "tabSettings_Group1", "Group 1 (1)");
    tabSettings_Group2 = Page(pagesSettings, "tabSettings_Group2", "Group 2 (2)");
    AdvTabSheet1 = Page(pagesSettings, "AdvTabSheet1", "Barcode (3)");
    tabSettings_Security = Page(pagesSettings, "tabSettings_Security", "Security (4)");
    tabSettings_TextMessages = Page(pagesSettings, "tabSettings_TextMessages", "Text strings and logo");
    tabSettings_Rebate = Page(pagesSettings, "tabSettings_Rebate", "Rebates");

    // "&&": a single "&" would be taken for a shortcut mark.
    tabLabels = Page(pagesMain, "tabLabels", "Labels && fonts");
    tabAccounts = Page(pagesMain, "tabAccounts", "Report sales");
    BuildReportPage();
    tabHotKeys = Page(pagesMain, "tabHotKeys", "Hotkeys map");
    BuildHotKeysPage();
    // The pages' commands run on the scale's worker like the goods'; the
    // step of "Send to scale" waiting on one goes on also when it is refused.
    Params = new centre::TParamPages(
        this, link_->Defaults(), seams_, settings_,
        [this](const QString& progress, centre::TParamPages::WorkerBody body, std::function<void()> then,
               const QString& note) {
            if (closing_) return;
            if (frame_.Running() || link_->CommandRunning()) {
                frame_.Refused();
                if (then) then();
                return;
            }
            if (!body) {
                // Nothing to send: the report says what stays as the scale has it.
                frame_.NothingSent(note);
                if (then) then();
                return;
            }
            RunOnScale(
                progress,
                [body = std::move(body)](const com::OleObject& d, const TScaleLink::Progress&) {
                    return body(d);
                },
                [this, note, then = std::move(then)] {
                    frame_.LeftUnread(note);
                    if (then) then();
                });
        });
    Params->Build();
    connect(pagesMain, &QTabWidget::currentChanged, this, [this] { Guard([this] { pagesMainChange(); }); });

    auto* status = new QStatusBar(this);
    status->setObjectName("StatusBar");
    status->setSizeGripEnabled(false);
    for (int i = 0; i < 3; ++i) {
        // The results panel: a long text is cut, never a wider window.
        // A result names each step and what each left on the scale: it is read whole.
        statusPanels[i] = i == 0 ? new centre::TStatusLabel(status, kStatusLines) : new QLabel(status);
        statusPanels[i]->setObjectName(QString("StatusPanel%1").arg(i));
        statusPanels[i]->setTextFormat(Qt::RichText);
        status->addWidget(statusPanels[i], i == 0 ? 1 : 0);
    }
    statusPanels[2]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(status);

    TimerDisplayInfo = new QTimer(this);
    TimerDisplayInfo->setObjectName("TimerDisplayInfo");
    TimerDisplayInfo->setInterval(5000);
    BuildInfoPage();
    // The send page and the details page share one scroll area: it is sized
    // for the page shown, so the small send page fits the window without
    // scroll bars however large the details page is.
    auto fitShownInfoPage = [this] {
        for (int i = 0; i < pagesInfo->count(); ++i) {
            QWidget* page = pagesInfo->widget(i);
            const auto policy =
                page == pagesInfo->currentWidget() ? QSizePolicy::Preferred : QSizePolicy::Ignored;
            page->setSizePolicy(policy, policy);
        }
        pagesInfo->updateGeometry();
    };
    fitShownInfoPage();
    connect(pagesInfo, &QTabWidget::currentChanged, this, fitShownInfoPage);
    resize(900, 560);
    FitDetailsPageWidth();
}

void TMainScaleDataForm::FitDetailsPageWidth() {
    // The details page is the widest: the window opens wide enough to show it whole, as
    // far as the screen allows (with a larger desktop font its Close button lay past the
    // right edge of a window 900 pixels wide).
    auto* area = findChild<QScrollArea*>("pagesInfoScroll");
    if (!area || !layout()) return;
    layout()->activate();
    const int chrome = width() - area->viewport()->width();
    const int wanted = tabExtInfo->minimumSizeHint().width() + chrome;
    int most = wanted;
    if (const QScreen* shown = screen()) most = shown->availableGeometry().width();
    const int fitted = std::max(width(), std::min(wanted, most));
    if (fitted != width()) resize(fitted, height());
}

void TMainScaleDataForm::BuildActions() {
    struct Def {
        const char* name;
        const char* caption;
        std::function<void()> run;
    };
    const Def defs[] = {
        {"Action_SetAll", "Send to scale", [this] { Action_SetAllExecute(); }},
        {"Action_GetAll", "Get from scale", [this] { Action_GetAllExecute(); }},
        {"Action_FullResetScale", "Full clear scale data", [this] { Action_FullResetScaleExecute(); }},
        {"Action_ShowScaleKeyboard", "Show scale keyboard", [this] { Action_ShowScaleKeyboardExecute(); }},
        {"ActionPLU_DownloadPLU", "Send goods database", [this] { ActionPLU_DownloadPLUExecute(); }},
        {"ActionPLU_UploadPLU", "Get goods database", [this] { ActionPLU_UploadPLUExecute(); }},
        {"ActionPLU_ClearPLUAndMessage", "Clear all goods",
         [this] { ActionPLU_ClearPLUAndMessageExecute(); }},
        {"ActionPLUGrid_PrintPLU", "Print label", [this] { ActionPLUGrid_PrintPLUExecute(); }},
        {"ActionPLUGrid_Undo", "Undo", [this] { GoodsUndoRedo(true); }},
        {"ActionPLUGrid_Redo", "Redo", [this] { GoodsUndoRedo(false); }},
        // The goods list operations and the goods dialog bind these.
        {"ActionPLUGrid_Delete", "Delete", nullptr},
        {"ActionPLUGrid_Clone", "Clone", nullptr},
        {"ActionPLUGrid_Add", "Add", [this] { ActionPLUGrid_AddExecute(1); }},
        {"ActionPLUGrid_Edit", "Edit...", [this] { ActionPLUGrid_AddExecute(2); }},
        {"Action_UploadAccount", "Get reports", [this] { Action_UploadAccountExecute(); }},
        {"Action_UploadHotKey", "Get hotkeys map", [this] { Action_UploadHotKeyExecute(); }},
        {"Action_DownloadHotKey", "Send hotkeys map", [this] { Action_DownloadHotKeyExecute(); }},
        {"ActionKeys_SaveToFile", "Save hotkeys", [this] { ActionKeys_SaveToFileExecute(); }},
        {"ActionKeys_LoadFromFile", "Load hotkeys", [this] { ActionKeys_LoadFromFileExecute(); }},
    };
    for (const Def& def : defs) {
        auto* action = new QAction(def.caption, this);
        action->setObjectName(def.name);
        if (def.run) connect(action, &QAction::triggered, this, [this, run = def.run] { Guard(run); });
        addAction(action);
    }
}

}  // namespace editor
