// The main window's side of the device actions: their QActions, the windows
// they open and the information panel. What the actions do is TDeviceActions'.

#include <QAction>
#include <QCheckBox>
#include <QCursor>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableView>
#include <QToolButton>

#include "centre/shell/about_box.h"
#include "centre/shell/device_actions.h"
#include "centre/shell/firmware_choice.h"
#include "centre/shell/info_panel.h"
#include "centre/shell/main_window.h"
#include "centre/shell/operation_progress.h"
#include "centre/shell/search_dialog.h"
#include "centre/shell/settings_dialog.h"
#include "centre/shell/terminal_window.h"

namespace centre {

// Creates TDeviceActions on the window's model, drivers, settings, seams and remote control. It
// then binds each named QAction to its handler through Guard, so an exception from a handler
// reaches an error box rather than the event loop. It must run before any of these actions fires,
// because every handler dereferences devices_.
void TMainControlSoftForm::ConnectDeviceActions() {
    DeviceActionsView& view = *this;
    devices_ = std::make_unique<TDeviceActions>(view, *model, ScaleDriver, ServiceDriver, settings_, seams_,
                                                remote_, EditorOpen);
    const std::pair<const char*, void (TMainControlSoftForm::*)()> bound[] = {
        {"ActionPopup_TestLinkAll", &TMainControlSoftForm::ActionPopup_TestLinkAllExecute},
        {"ActionPopup_Open", &TMainControlSoftForm::ActionPopup_OpenExecute},
        {"Action_Open", &TMainControlSoftForm::ActionPopup_OpenExecute},
        {"ActionPopup_UpdateFirmware", &TMainControlSoftForm::ActionPopup_UpdateFirmwareExecute},
        {"ActionPopup_FullResetScale", &TMainControlSoftForm::ActionPopup_FullResetScaleExecute},
        {"Action_Search", &TMainControlSoftForm::Action_SearchExecute},
        {"ActionFile_Settings_ControlProgramm",
         &TMainControlSoftForm::ActionFile_Settings_ControlProgrammExecute},
        {"ActionFile_RunLabelDesigner", &TMainControlSoftForm::ActionFile_RunLabelDesignerExecute},
        {"ActionHelp_About", &TMainControlSoftForm::ActionHelp_AboutExecute},
        {"ActionSystemInfo_Refresh", &TMainControlSoftForm::ActionSystemInfo_RefreshExecute},
    };
    // The refresh action is made here when the form lacks it, because it is in the bound list
    // below and also serves as the default action of the refresh button.
    if (!Action("ActionSystemInfo_Refresh")) MakeAction("ActionSystemInfo_Refresh", "Update");
    for (const auto& [name, handler] : bound)
        connect(Action(name), &QAction::triggered, this,
                [this, h = handler] { Guard([this, h] { (this->*h)(); }); });
    // Bound on its own because its handler takes the cursor position, mapped into the list's
    // viewport at the moment the action fires.
    connect(Action("ActionPopup_GetInfo"), &QAction::triggered, this, [this] {
        Guard([this] { ActionPopup_GetInfoExecute(ListScale->viewport()->mapFromGlobal(QCursor::pos())); });
    });

    panelDisplayInfo_Ver = new TDeviceInfoPanel(ListScale->viewport(), 10);
    panelDisplayTVRInfo_Ver = new TDeviceInfoPanel(ListScale->viewport(), 20);
    // The panel answers "Information" alone: any other action of the window
    // puts it away, so it never stands over what that action shows or asks.
    for (QAction* action : findChildren<QAction*>())
        if (action->objectName() != "ActionPopup_GetInfo")
            connect(action, &QAction::triggered, this, [this] {
                panelDisplayInfo_Ver->hide();
                panelDisplayTVRInfo_Ver->hide();
            });
    // The memo may be absent from the form; the refresh path and its reply both check for null.
    MemoIPList = findChild<QPlainTextEdit*>("MemoIPList");
    auto* refresh = new QToolButton;
    refresh->setObjectName("butSystemInfoRefresh");
    refresh->setDefaultAction(Action("ActionSystemInfo_Refresh"));
    if (tabSystemInfo->layout()) tabSystemInfo->layout()->addWidget(refresh);
    if (MemoIPList) {
        MemoIPList->setReadOnly(true);
        MemoIPList->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    }
}

// True while the list is being filled or a link test is running.
bool TMainControlSoftForm::ListBusy() const {
    return ListFilling() || devices_->Testing();
}

void TMainControlSoftForm::ShowDriverCallError(const std::exception& e) {
    devices_->ShowDriverCallError(e);
}

void TMainControlSoftForm::ActionPopup_TestLinkAllExecute() {
    devices_->TestLinkAll();
}

void TMainControlSoftForm::ActionPopup_OpenExecute() {
    devices_->Open();
}

void TMainControlSoftForm::ActionPopup_UpdateFirmwareExecute() {
    devices_->UpdateFirmware();
}

void TMainControlSoftForm::ActionPopup_FullResetScaleExecute() {
    devices_->FullResetScale();
}

void TMainControlSoftForm::Action_SearchExecute() {
    devices_->Search();
}

void TMainControlSoftForm::ActionFile_Settings_ControlProgrammExecute() {
    devices_->ProgramSettings();
}

void TMainControlSoftForm::ActionFile_RunLabelDesignerExecute() {
    devices_->RunLabelDesigner();
}

void TMainControlSoftForm::ActionHelp_AboutExecute() {
    devices_->About();
}

void TMainControlSoftForm::ActionPopup_GetInfoExecute(QPoint mouse) {
    DeviceInfo info;
    QString address;
    int port = 0;
    // PrepareInfo fails when there is no current row or the current column is 0 or less; then
    // nothing is asked.
    if (!devices_->PrepareInfo(info, address, port)) return;
    // The device is asked on its worker: a silent one costs the driver's
    // reply time, which the window does not wait for. The panel shows when
    // the answer is in.
    ScaleWorker& worker = WorkerFor(address);
    // A busy worker makes the request a no-op: nothing is queued and nothing is shown.
    if (worker.Busy()) return;
    // The worker reads into its own copy of info; the returned closure then runs in the window's
    // context. An error box comes first, then the panel with whatever was read before the raise.
    worker.Post(this, [this, info, address, port, mouse](const com::OleObject& driver) -> ScaleWorker::Reply {
        DeviceInfo read = info;
        const QString raised = TDeviceActions::ReadDeviceInfo(driver, address, port, read);
        return [this, read, raised, mouse] {
            if (!raised.isEmpty()) ShowDriverCallError(std::runtime_error(raised.toStdString()));
            ShowDeviceInfo(read, mouse);
        };
    });
}

void TMainControlSoftForm::ShowDeviceInfo(const DeviceInfo& info, QPoint mouse) {
    // The scale panel is cleared every time, but the terminal panel only when a terminal answered.
    // A link error marks both panels; the error mark is cleared only after a complete read.
    TDeviceInfoPanel* panel = info.scale ? panelDisplayInfo_Ver : panelDisplayTVRInfo_Ver;
    panelDisplayInfo_Ver->ClearFields();
    if (info.linkError) {
        panelDisplayInfo_Ver->ShowLinkError(true);
        panelDisplayTVRInfo_Ver->ShowLinkError(true);
    } else if (info.answered) {
        if (!info.scale) panel->ClearFields();
        for (const auto& [name, text] : info.fields) panel->Field(name)->setText(text);
        if (info.complete) panel->ShowLinkError(false);
    }
    // Places the panel's corner 30 pixels up and left of the click, in viewport coordinates.
    panel->move(mouse.x() - 30, mouse.y() - 30);
    panel->SetCaption(info.caption);
    panel->show();
    panel->raise();
}

void TMainControlSoftForm::ActionSystemInfo_RefreshExecute() {
    if (!settings_.ServiceMode || !MemoIPList) return;
    // The service-mode driver is asked on a worker of its own; the memo is
    // cleared at once and filled when the list is in (it stays cleared when
    // the call raises). A refresh while one runs asks nothing more.
    ScaleWorker& worker = ServiceWorkerFor({});
    if (worker.Busy()) return;
    MemoIPList->clear();
    worker.Post(
        this,
        [this](const com::OleObject& driver) -> ScaleWorker::Reply {
            const QString list = QString::fromStdU16String(driver.Get("ScaleList").ToText());
            return [this, list] {
                if (MemoIPList) MemoIPList->setPlainText(list);
            };
        },
        [this](const QString& raised) { devices_->ShowDriverCallError(raised); });
}

// ---- What the device actions ask of the window ---------------------------------------

QWidget* TMainControlSoftForm::BoxParent() {
    return this;
}

int TMainControlSoftForm::CurrentColumn() const {
    return ListScale->currentIndex().column();
}

void TMainControlSoftForm::OpenTerminalWindow(int row) {
    TMainTVRDataForm window(nullptr, model->Cell(row, kColIPAddress), model->Cell(row, kColIPPort),
                            model->Cell(row, kColBaseFile), model->Cell(row, kColSettingsFile), settings_,
                            seams_);
    RunModal(seams_, window);
}

void TMainControlSoftForm::OpenScaleEditor(const ScaleEditorFiles& files) {
    editors_->OpenScaleEditor(nullptr, files, settings_, seams_);
}

bool TMainControlSoftForm::ChooseTerminalFirmware(TerminalFirmwareChoice& choice) {
    TSelectCOMPortForm form(this, settings_, seams_);
    // On cancel, choice is left untouched and false is returned.
    if (RunModal(seams_, form) != QDialog::Accepted) return false;
    choice.port = form.SelectedPort;
    choice.notSave = form.chkNotSave->isChecked();
    choice.file = form.SelectedFileName;
    return true;
}

QStringList TMainControlSoftForm::SearchScales() {
    TScaleSearchForm dialog(this, false, ScaleDriver, settings_);
    // The search dialog gets a factory that creates a new driver object of the same registered
    // class on each call, through the seams.
    dialog.CreateProbeDriver = [create = seams_.createObject] {
        return create("ZemtaDriver.ZemtaOLEDriver");
    };
    // A cancelled search yields an empty list, which Search treats as nothing found.
    if (RunModal(seams_, dialog) != QDialog::Accepted) return {};
    return dialog.SelectedAddresses;
}

void TMainControlSoftForm::EditProgramSettings() {
    TProgrammSettingsForm dialog(this, settings_, seams_);
    RunModal(seams_, dialog);
}

void TMainControlSoftForm::ShowAbout() {
    TAboutControlSoftForm about(this, ScaleDriver, SecondDriver, ServiceDriver, ProgramFile(),
                                *seams_.prompter);
    RunModal(seams_, about);
}

void TMainControlSoftForm::BeginOperation(const QString& address, const QString& text,
                                          std::function<void()> cancel) {
    // Any operation still shown for this address is ended first, so each address has at most one
    // progress form.
    EndOperation(address);
    auto* form = new TOperationProgressForm(this, text + "\n" + address, [this, cancel] {
        // An empty cancel function is ignored, and an exception thrown by the cancel goes to
        // Guard's error handling.
        Guard([&cancel] {
            if (cancel) cancel();
        });
    });
    operations_[address] = form;
    form->show();
}

void TMainControlSoftForm::EndOperation(const QString& address) {
    const auto running = operations_.find(address);
    if (running == operations_.end()) return;
    // Not close(): the window refuses to be closed while its operation runs.
    if (running->second) {
        running->second->Ended();
        running->second->hide();
        // deleteLater defers the deletion until control is back in the event loop, so ending an
        // operation from inside the form's own callback does not delete the form beneath it.
        running->second->deleteLater();
    }
    operations_.erase(running);
}

}  // namespace centre
