// Memory dumps of a scale in service mode: the choice dialog and the main
// window's action that reads the chosen areas into files or writes them back.

#include "centre/shell/memory_dump.h"

#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <utility>
#include <vector>

#include "centre/shell/main_window.h"
#include "centre/shell/polling_pause.h"
#include "centre/shell/strings.h"

namespace centre {

namespace {

// One row of the dialog: the object names of its check box and file field, its caption, and the
// two keys under which its file name and its tick are remembered in the "SelectRAWData" node.
struct Area {
    const char* check;
    const char* caption;
    const char* field;
    const char* fileKey;
    const char* selectKey;
};

// The index of a row is the area number the driver receives as the second argument of GetRAWData
// or SetRAWData, so ROM goes as 0 and EEPROM as 3. Check and FileField must list their widgets in
// this same order.
constexpr Area kAreas[kMemoryAreas] = {
    {"chkROM", "ROM", "strROM", "FileNameROM", "SelectROM"},
    {"chkNAND", "NAND", "strNAND", "FileNameNAND", "SelectNAND"},
    {"chkSPARE", "NAND SPARE", "strSPARE", "FileNameSPARE", "SelectSPARE"},
    {"chkEEPROM", "EEPROM", "strEEPROM", "FileNameEEPROM", "SelectEEPROM"},
};

}  // namespace

// The rows are built first and the remembered values are loaded after them. A file key that is
// missing keeps the field's current text, which is still empty here. A select key that is missing
// leaves the area ticked.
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
        // The area is captured by value, so each "..." button opens the file dialog for its own
        // row.
        connect(browse_[area], &QToolButton::clicked, this, [this, area] { BrowseFile(area); });
        grid->addWidget(checks[area], area, 0);
        grid->addWidget(fields[area], area, 1);
        grid->addWidget(browse_[area], area, 2);
    }
    // The named members point at the same widgets as the local arrays; Check and FileField rebuild
    // the area order from them.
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

// The choice is stored whenever the dialog is destroyed, whether it was accepted or cancelled,
// because a destructor is the one place every way out passes through.
TSelectRAWDataForm::~TSelectRAWDataForm() {
    try {
        StoreChoice();
    } catch (...) {
        // A folder that cannot hold the file loses the remembered choice only.
    }
}

// area must be 0 to kMemoryAreas - 1; the index is not checked.
QCheckBox* TSelectRAWDataForm::Check(int area) const {
    QCheckBox* const checks[] = {chkROM, chkNAND, chkSPARE, chkEEPROM};
    return checks[area];
}

QLineEdit* TSelectRAWDataForm::FileField(int area) const {
    QLineEdit* const fields[] = {strROM, strNAND, strSPARE, strEEPROM};
    return fields[area];
}

// The configuration document is opened afresh, all eight values are written, and the document is
// saved to settings_.ConfigFileName; a failing save throws to the destructor.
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
    // Cancelling the dialog, or an empty selection, leaves the field as it was.
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        FileField(area)->setText(dialog.selectedFiles().first());
}

// ---- The action --------------------------------------------------------------

void TMainControlSoftForm::ConnectMemoryDumpActions() {
    // Tag 1 reads the scale into files and tag 2 writes files into the scale.
    connect(Action("ActionPopup_GetRAWData"), &QAction::triggered, this,
            [this] { Guard([this] { ActionPopup_RAWDataExecute(1); }); });
    connect(Action("ActionPopup_SetRAWData"), &QAction::triggered, this,
            [this] { Guard([this] { ActionPopup_RAWDataExecute(2); }); });
}

// This runs only in service mode and with a row selected; otherwise it returns silently.
void TMainControlSoftForm::ActionPopup_RAWDataExecute(int tag) {
    if (!settings_.ServiceMode) return;
    const int row = CurrentRow();
    if (row < 0) return;
    // Any tag other than 1 counts as a write.
    const bool read = tag == 1;
    const QString address = model->Cell(row, kColIPAddress);
    // The transfer runs on the service-mode driver's worker for this scale:
    // one at a time, and the window never waits for it.
    ScaleWorker& worker = ServiceWorkerFor(address);
    // Busy is checked before the dialog so that nobody fills it in for nothing. It is checked
    // again after the dialog, since the worker may have taken another job while the modal dialog
    // was running events.
    if (worker.Busy()) {
        SetStatusText(Str(kStrCommandRunning));
        return;
    }
    // The areas chosen, in area order, with their files. The dialog is
    // modal: the polling rests while it is open, and its choice is stored
    // when it goes, whatever the answer.
    std::vector<std::pair<int, QString>> areas;
    {
        // The pause and the dialog share this block. The polling therefore resumes, and the choice
        // is stored, as soon as the dialog closes, before the transfer is posted.
        PollingPause pause(remote_);
        TSelectRAWDataForm dialog(this, read, settings_);
        // On Cancel, the destructors of the dialog and the pause still run on the way out.
        if (RunModal(seams_, dialog) != QDialog::Accepted) return;
        for (int area = 0; area < kMemoryAreas; ++area)
            if (dialog.Check(area)->isChecked()) areas.emplace_back(area, dialog.FileField(area)->text());
    }
    if (worker.Busy()) {
        SetStatusText(Str(kStrCommandRunning));
        return;
    }
    SetStatusText(Str(kStrDumpWork) + Str(read ? kStrDumpReceiving : kStrDumpRecording) + Str(kStrDumpData));
    // Writing into the scale is not to be ended half way by closing the program.
    if (!read) devices_->WriteStarted();
    worker.Post(
        this,
        [this, read, address, areas](const com::OleObject& driver) -> ScaleWorker::Reply {
            driver.Put("IPAddress", com::Variant(address.toStdU16String()));
            // The first area that fails ends the transfer; those before it stay done.
            for (const auto& [area, file] : areas) {
                driver.Call(read ? "GetRAWData" : "SetRAWData",
                            {com::Variant(file.toStdU16String()), com::Variant(area)});
                // LastError is read after each area. A non-zero code stops the loop before the
                // next area is touched.
                const int error = driver.Get("LastError").ToInt();
                if (error != 0) {
                    const QString message =
                        QString::fromStdU16String(driver.Get("LastErrorMessage").ToText());
                    // The message is turned into a QString here, so the reply never touches the
                    // driver again.
                    return [this, read, error, message, address] {
                        if (!read) devices_->WriteEnded();
                        SetStatusText(CommandErrorText(Str(kStrDumpErrorOpen), error, message, address));
                    };
                }
            }
            return [this, read] {
                if (!read) devices_->WriteEnded();
                const QString done = Str(read ? kStrDumpSavedToDisk : kStrDumpSavedToScale);
                SetStatusText(done);
                seams_.prompter->Show(this, Str(kStrCongratulationsCaption), done, BoxIcon::Information);
            };
        },
        [this, read](const QString& raised) {
            if (!read) devices_->WriteEnded();
            devices_->ShowDriverCallError(raised);
            SetStatusText(Str(kStrDumpError));
        });
}

}  // namespace centre
