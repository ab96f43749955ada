// Memory dumps of a scale in service mode: the choice dialog and the main
// window's action that reads the chosen areas into files or writes them back.

#include "centre/shell/memory_dump.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

#include "centre/shell/main_window.h"
#include "centre/shell/strings.h"

namespace centre {

namespace {

struct Area {
    const char* check;
    const char* caption;
    const char* field;
    const char* fileKey;
    const char* selectKey;
};

constexpr Area kAreas[kMemoryAreas] = {
    {"chkROM", "ROM", "strROM", "FileNameROM", "SelectROM"},
    {"chkNAND", "NAND", "strNAND", "FileNameNAND", "SelectNAND"},
    {"chkSPARE", "NAND SPARE", "strSPARE", "FileNameSPARE", "SelectSPARE"},
    {"chkEEPROM", "EEPROM", "strEEPROM", "FileNameEEPROM", "SelectEEPROM"},
};

}  // namespace

TSelectRAWDataForm::TSelectRAWDataForm(QWidget* parent, bool read, MProgrammSettings& settings)
    : QDialog(parent), Read(read), settings_(settings) {
    setObjectName("SelectRAWDataForm");
    setWindowTitle("Choosing data");
    setWindowFlags(windowFlags() | Qt::MSWindowsFixedSizeDialogHint);
    resize(440, 200);

    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    layout->addLayout(grid);
    QCheckBox* checks[kMemoryAreas];
    QLineEdit* fields[kMemoryAreas];
    for (int area = 0; area < kMemoryAreas; ++area) {
        checks[area] = new QCheckBox(kAreas[area].caption);
        checks[area]->setObjectName(kAreas[area].check);
        fields[area] = new QLineEdit;
        fields[area]->setObjectName(kAreas[area].field);
        browse_[area] = new QToolButton;
        browse_[area]->setText("...");
        browse_[area]->setToolTip("Display file choosing dialog");
        connect(browse_[area], &QToolButton::clicked, this, [this, area] { BrowseFile(area); });
        grid->addWidget(checks[area], area, 0);
        grid->addWidget(fields[area], area, 1);
        grid->addWidget(browse_[area], area, 2);
    }
    chkROM = checks[0], chkNAND = checks[1], chkSPARE = checks[2], chkEEPROM = checks[3];
    strROM = fields[0], strNAND = fields[1], strSPARE = fields[2], strEEPROM = fields[3];

    auto* buttons = new QDialogButtonBox;
    butOk = buttons->addButton("Start", QDialogButtonBox::AcceptRole);
    butOk->setObjectName("butOk");
    butOk->setDefault(true);
    butCancel = buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
    butCancel->setObjectName("butCancel");
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    cfg::Document doc = OpenConfigDocument(settings_);
    cfg::Node& node = GetOrCreateChildNode(*doc.Root(), "SelectRAWData");
    for (int area = 0; area < kMemoryAreas; ++area)
        fields[area]->setText(QString::fromStdString(
            ReadConfigValue(node, kAreas[area].fileKey, fields[area]->text().toStdString())));
    for (int area = 0; area < kMemoryAreas; ++area)
        checks[area]->setChecked(ReadConfigValue(node, kAreas[area].selectKey, true));
}

TSelectRAWDataForm::~TSelectRAWDataForm() {
    try {
        StoreChoice();
    } catch (...) {
        // A folder that cannot hold the file loses the remembered choice only.
    }
}

QCheckBox* TSelectRAWDataForm::Check(int area) const {
    QCheckBox* const checks[] = {chkROM, chkNAND, chkSPARE, chkEEPROM};
    return checks[area];
}

QLineEdit* TSelectRAWDataForm::FileField(int area) const {
    QLineEdit* const fields[] = {strROM, strNAND, strSPARE, strEEPROM};
    return fields[area];
}

void TSelectRAWDataForm::StoreChoice() {
    cfg::Document doc = OpenConfigDocument(settings_);
    cfg::Node& node = GetOrCreateChildNode(*doc.Root(), "SelectRAWData");
    for (int area = 0; area < kMemoryAreas; ++area)
        WriteConfigValue(node, kAreas[area].fileKey, FileField(area)->text().toStdString());
    for (int area = 0; area < kMemoryAreas; ++area)
        WriteConfigValue(node, kAreas[area].selectKey, Check(area)->isChecked());
    doc.Save(settings_.ConfigFileName);
}

void TSelectRAWDataForm::BrowseFile(int area) {
    // The same dialog both ways: the file need not exist, its folder must,
    // and an existing file is only replaced after a question.
    QFileDialog dialog(this, "Choosing data file", QFileInfo(FileField(area)->text()).absolutePath());
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters({"BIN-files (*.bin)", "All files (*)"});
    dialog.setDefaultSuffix("bin");
    dialog.selectFile(FileField(area)->text());
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        FileField(area)->setText(dialog.selectedFiles().first());
}

// ---- The action --------------------------------------------------------------

void TMainControlSoftForm::ConnectMemoryDumpActions() {
    connect(Action("ActionPopup_GetRAWData"), &QAction::triggered, this,
            [this] { Guard([this] { ActionPopup_RAWDataExecute(1); }); });
    connect(Action("ActionPopup_SetRAWData"), &QAction::triggered, this,
            [this] { Guard([this] { ActionPopup_RAWDataExecute(2); }); });
}

void TMainControlSoftForm::ActionPopup_RAWDataExecute(int tag) {
    if (!settings_.ServiceMode) return;
    const int row = CurrentRow();
    if (row < 0) return;
    const bool read = tag == 1;
    remote_.SuspendServerPolling();
    std::unique_ptr<TSelectRAWDataForm> dialog;
    // Every way out resumes the polling and drops the dialog, which stores the choice.
    struct Resume {
        RemoteControl& remote;
        std::unique_ptr<TSelectRAWDataForm>& dialog;
        ~Resume() {
            dialog.reset();
            try {
                remote.ResumeServerPolling();
            } catch (...) {
                // The next action tries again.
            }
        }
    } resume{remote_, dialog};
    try {
        ServiceDriver.Put("IPAddress", com::Variant(model->Cell(row, kColIPAddress).toStdU16String()));
        dialog = std::make_unique<TSelectRAWDataForm>(this, read, settings_);
        if (RunModal(seams_, *dialog) != QDialog::Accepted) return;
        SetStatusText(Str(kStrDumpWork) + Str(read ? kStrDumpReceiving : kStrDumpRecording) +
                      Str(kStrDumpData));
        QCoreApplication::processEvents();
        for (int area = 0; area < kMemoryAreas; ++area) {
            if (!dialog->Check(area)->isChecked()) continue;
            const com::Variant file(dialog->FileField(area)->text().toStdU16String());
            ServiceDriver.Call(read ? "GetRAWData" : "SetRAWData", {file, com::Variant(area)});
            const int error = ServiceDriver.Get("LastError").ToInt();
            if (error != 0) {
                SetStatusText(Str(kStrDumpErrorOpen) + QString::number(error) + " - " +
                              QString::fromStdU16String(ServiceDriver.Get("LastErrorMessage").ToText()) +
                              ")</FONT></B>");
                return;
            }
        }
        dialog.reset();
        const QString done = Str(read ? kStrDumpSavedToDisk : kStrDumpSavedToScale);
        SetStatusText(done);
        seams_.prompter->Show(this, Str(kStrCongratulationsCaption), done, BoxIcon::Information);
    } catch (const std::exception& e) {
        ShowDriverCallError(e);
        SetStatusText(Str(kStrDumpError));
    }
}

}  // namespace centre
