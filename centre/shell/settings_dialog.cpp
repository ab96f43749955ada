/*
 * Shows the program settings in four tabs. Some choices belong to MProgrammSettings and the
 * driver's choices belong to the registry key kDriverSettingsKey. Opening reads the settings
 * record first, then overwrites the driver boxes with any values the registry holds. OK goes
 * through Guarded: it writes the registry first, then copies the boxes into the record and
 * accepts. A registry failure throws before the record is touched, and the error box appears while
 * the dialog stays open.
 */
#include "centre/shell/settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "centre/shell/seams.h"
#include "platform/registry/registry.h"

namespace centre {

namespace {

QCheckBox* AddCheck(QVBoxLayout* layout, const char* name, const char* caption) {
    auto* box = new QCheckBox(QString::fromUtf8(caption));
    box->setObjectName(name);
    layout->addWidget(box);
    return box;
}

// Creates a tab page and gives back its vertical layout through the reference, so the caller can
// fill the page that was just added.
QWidget* AddPage(QTabWidget* pages, const char* name, const char* caption, QVBoxLayout*& layout) {
    auto* page = new QWidget;
    page->setObjectName(name);
    layout = new QVBoxLayout(page);
    pages->addTab(page, QString::fromUtf8(caption));
    return page;
}

// Converts with the string's explicit length, as UTF-8.
QString Q(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

TProgrammSettingsForm::TProgrammSettingsForm(QWidget* parent, MProgrammSettings& settings, const Seams& seams)
    : QDialog(parent), settings_(settings), seams_(seams) {
    setObjectName("ProgrammSettingsForm");
    setWindowTitle("Settings");
    auto* layout = new QVBoxLayout(this);
    Pages = new QTabWidget;
    Pages->setObjectName("Pages");
    // Every tab's caption shows whole: no scroll arrows, no cut words.
    Pages->setUsesScrollButtons(false);
    Pages->setElideMode(Qt::ElideNone);
    layout->addWidget(Pages);

    QVBoxLayout* page;
    tabSaveLoad = AddPage(Pages, "tabSaveLoad", "Common", page);
    chkAutoUpdateScaleGridInfo =
        AddCheck(page, "chkAutoUpdateScaleGridInfo", "Refresh scale information automatically");
    chkAutoUpdateServerState =
        AddCheck(page, "chkAutoUpdateServerState", "Refresh server information automatically");
    chkSaveGridSettings = AddCheck(page, "chkSaveGridSettings", "Save/restore list parameters automatically");
    chkEnAutoUpdate = AddCheck(page, "chkEnAutoUpdate", "Check for program updates on startup");
    page->addStretch();

    tabScale = AddPage(Pages, "tabScale", "Scale settings", page);
    chkClearPLUBeforeDownload =
        AddCheck(page, "chkClearPLUBeforeDownload", "Clear PLU data before new PLU data downloads");
    page->addStretch();

    tabDriver = AddPage(Pages, "tabDriver", "Driver settings", page);
    chkEnableShowProgress = AddCheck(page, "chkEnableShowProgress", "Show progress bar");
    chkEnableLogFile = AddCheck(page, "chkEnableLogFile", "Log driver operation protocol");
    chkReWriteLog = AddCheck(page, "chkReWriteLog", "Rewrite the driver operation protocol");
    chkEnableDebug = AddCheck(page, "chkEnableDebug", "Creat a debugging file for download/upload");
    auto* levelRow = new QHBoxLayout;
    levelRow->addWidget(new QLabel("Event levels in protocol:"));
    comboLogMaxEvent = new QComboBox;
    comboLogMaxEvent->setObjectName("comboLogMaxEvent");
    comboLogMaxEvent->addItems(
        {"No events", "Information", "Object create", "Object delete", "Warning", "Errors", "Unknown"});
    // No level is selected until the registry supplies one. A dialog opened without the key
    // therefore shows an empty list.
    comboLogMaxEvent->setCurrentIndex(-1);
    levelRow->addWidget(comboLogMaxEvent, 1);
    page->addLayout(levelRow);
    chkEnableLongText = AddCheck(page, "chkEnableLongText", "Enable extended names on goods and messages");
    page->addStretch();

    tabExternal = AddPage(Pages, "tabExternal", "External programs", page);
    auto* form = new QFormLayout;
    auto* pathRow = new QHBoxLayout;
    strLabelDesignerPath = new QLineEdit;
    strLabelDesignerPath->setObjectName("strLabelDesignerPath");
    butLabelDesignerPath = new QToolButton;
    butLabelDesignerPath->setText("...");
    pathRow->addWidget(strLabelDesignerPath);
    pathRow->addWidget(butLabelDesignerPath);
    form->addRow("Label editor path:", pathRow);
    auto* fileRow = new QHBoxLayout;
    strLabelDesignerFileName = new QLineEdit;
    strLabelDesignerFileName->setObjectName("strLabelDesignerFileName");
    butLabelDesignerFileName = new QToolButton;
    butLabelDesignerFileName->setText("...");
    fileRow->addWidget(strLabelDesignerFileName);
    fileRow->addWidget(butLabelDesignerFileName);
    form->addRow("Label editor file name:", fileRow);
    page->addLayout(form);
    page->addStretch();
    // The file name is shown, not edited here.
    strLabelDesignerFileName->setEnabled(false);
    // The button is disabled along with the field, so BrowseLabelEditor is not reached by a click
    // here.
    butLabelDesignerFileName->setEnabled(false);
    connect(butLabelDesignerPath, &QToolButton::clicked, this, [this] {
        QString folder =
            QFileDialog::getExistingDirectory(this, "Select Directory", strLabelDesignerPath->text());
        if (!folder.isEmpty()) strLabelDesignerPath->setText(folder);
    });
    connect(butLabelDesignerFileName, &QToolButton::clicked, this, [this] { BrowseLabelEditor(); });

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("butOK");
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("butCancel");
    layout->addWidget(buttons);
    // A failed write is shown; the dialog stays open and the record is untouched.
    connect(buttons, &QDialogButtonBox::accepted, this,
            [this] { Guarded(*seams_.prompter, this, [this] { butOKClick(); }); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The form's size, widened when the tab captions need more in this font.
    const QMargins margins = layout->contentsMargins();
    // The width is at least 428. For example, a tab bar hint of 450 with margins of 9 and 9 gives
    // 450 + 18 + 8 = 476. The height is fixed at 294.
    setFixedSize(std::max(428, Pages->tabBar()->sizeHint().width() + margins.left() + margins.right() + 8),
                 294);

    // Opening.
    Pages->setCurrentIndex(0);
    // The record is loaded first. "Show progress bar" appears in both sources, so the registry's
    // value, when present, replaces the record's below.
    chkSaveGridSettings->setChecked(settings_.SaveGridSettings);
    chkEnableShowProgress->setChecked(settings_.EnableShowProgress);
    chkClearPLUBeforeDownload->setChecked(settings_.ClearPLUBeforeDownload);
    chkAutoUpdateScaleGridInfo->setChecked(settings_.AutoUpdateScaleGridInfo);
    chkAutoUpdateServerState->setChecked(settings_.AutoUpdateServerState);
    chkEnAutoUpdate->setChecked(settings_.EnAutoUpdate);
    strLabelDesignerFileName->setText(Q(settings_.LabelDesignerFileName));
    strLabelDesignerPath->setText(Q(settings_.LabelDesignerPath));

    // The key is opened with creation allowed. Any value missing from the key leaves the box as
    // the record or the default set it.
    registry::TRegistry reg;
    // Without the rights to create the key, only the program settings are shown.
    if (reg.OpenKey(kDriverSettingsKey, true)) {
        const std::pair<const char*, QCheckBox*> flags[] = {{"EnableShowProgress", chkEnableShowProgress},
                                                            {"EnableLogFile", chkEnableLogFile},
                                                            {"ReWriteLog", chkReWriteLog},
                                                            {"EnableDebug", chkEnableDebug}};
        for (const auto& [name, box] : flags)
            if (reg.ValueExists(name)) box->setChecked(reg.ReadBool(name));
        if (reg.ValueExists("LogMaxEvent")) {
            // For example, 4 selects "Warning", while 7 or -2 leave the list empty.
            int level = reg.ReadInteger("LogMaxEvent");
            // A level the list does not hold leaves it without a selection.
            comboLogMaxEvent->setCurrentIndex(level >= 0 && level < comboLogMaxEvent->count() ? level : -1);
        }
        if (reg.ValueExists("EnableLongText")) chkEnableLongText->setChecked(reg.ReadBool("EnableLongText"));
        reg.CloseKey();
    }
}

void TProgrammSettingsForm::BrowseLabelEditor() {
    // The folder in the path field is the starting folder. Only the chosen file's name is kept,
    // not its folder.
    QString chosen = seams_.files->OpenFile(this, "Choosing a label editor", "Execution files (*.exe)|*.exe",
                                            {}, strLabelDesignerPath->text());
    if (!chosen.isEmpty()) strLabelDesignerFileName->setText(QFileInfo(chosen).fileName());
}

void TProgrammSettingsForm::butOKClick() {
    registry::TRegistry reg;
    // If the key cannot be opened, the exception reaches Guarded before anything is written, so
    // the record and accept() are skipped.
    if (!reg.OpenKey(kDriverSettingsKey, true))
        throw registry::RegistryError("Failed to set data for 'EnableDebug'");
    reg.WriteBool("EnableDebug", chkEnableDebug->isChecked());
    reg.WriteBool("EnableLogFile", chkEnableLogFile->isChecked());
    reg.WriteBool("ReWriteLog", chkReWriteLog->isChecked());
    // currentIndex is -1 when nothing is selected, and that -1 is written as is.
    reg.WriteInteger("LogMaxEvent", comboLogMaxEvent->currentIndex());
    reg.WriteBool("EnableLongText", chkEnableLongText->isChecked());
    reg.CloseKey();

    // The record is only changed after the registry writes have returned.
    settings_.SaveGridSettings = chkSaveGridSettings->isChecked();
    settings_.EnableShowProgress = chkEnableShowProgress->isChecked();
    settings_.ClearPLUBeforeDownload = chkClearPLUBeforeDownload->isChecked();
    settings_.AutoUpdateScaleGridInfo = chkAutoUpdateScaleGridInfo->isChecked();
    settings_.AutoUpdateServerState = chkAutoUpdateServerState->isChecked();
    settings_.EnAutoUpdate = chkEnAutoUpdate->isChecked();
    settings_.LabelDesignerFileName = strLabelDesignerFileName->text().toStdString();
    settings_.LabelDesignerPath = strLabelDesignerPath->text().toStdString();
    // accept() comes last, so the dialog closes only after both the registry and the record have
    // been written.
    accept();
}

}  // namespace centre
