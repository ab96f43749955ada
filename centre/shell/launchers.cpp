// The main window's small launchers: keyboard lock and unlock, the new-scale
// wizard, the live weight window and the scale keyboard, and the update check.

#include <QAction>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <memory>

#include "centre/shell/live_weight.h"
#include "centre/shell/main_window.h"
#include "centre/shell/polling_pause.h"
#include "centre/shell/strings.h"
#include "centre/shell/update_check.h"
#include "common/system_utils.h"

namespace centre {

void TMainControlSoftForm::ConnectLauncherActions() {
    const std::pair<const char*, std::function<void()>> bound[] = {
        {"ActionPopup_LockScaleKeyboard", [this] { ActionPopup_LockScaleKeyboardExecute(1); }},
        {"ActionPopup_UnLockScaleKeyboard", [this] { ActionPopup_LockScaleKeyboardExecute(2); }},
        {"ActionPopup_NewScaleWizard", [this] { ActionPopup_NewScaleWizardExecute(); }},
        {"ActionPopup_ShowWeight", [this] { ActionPopup_ShowExecute(2); }},
        {"ActionPopup_ShowScaleKeyboard", [this] { ActionPopup_ShowExecute(3); }},
        {"ActionHelp_CheckUpdate", [this] { ActionHelp_CheckUpdateExecute(); }},
    };
    for (const auto& [name, handler] : bound)
        connect(Action(name), &QAction::triggered, this, [this, h = handler] { Guard(h); });
}

QString TMainControlSoftForm::ProgramFile() const {
    return QString::fromStdString(settings_.ProgramPath.empty() ? HostProgramPath() : settings_.ProgramPath);
}

void TMainControlSoftForm::ActionPopup_LockScaleKeyboardExecute(int tag) {
    const int row = CurrentRow();
    if (row < 0) return;
    const com::OleObject& driver = ScaleDriver;
    SetStatusText(Str(4508));
    QCoreApplication::processEvents();
    try {
        // Terminals get the same commands: the outcome is what the driver makes of them.
        const bool lock = tag == 1;
        // Each command's result is read: a scale that did not answer must
        // not look locked. The zones are not tried after a failed key
        // command, so a silent scale costs one wait, not two.
        auto failed = [&] {
            const int error = driver.Get("LastError").ToInt();
            if (error == 0) return false;
            SetStatusText(
                "<B><FONT color=\"#FF0000\">" + Str(lock ? 4509 : 4510) + " (" + QString::number(error) +
                " - " + QString::fromStdU16String(driver.Get("LastErrorMessage").ToText()) + ")</FONT></B>");
            return true;
        };
        driver.Put("IPAddress", com::Variant(model->Cell(row, kColIPAddress).toStdU16String()));
        driver.Call(lock ? "KeyboardLock" : "KeyboardUnlock");
        if (failed()) return;
        driver.Call("SSSKeyboardLock", {com::Variant(lock), com::Variant(lock), com::Variant(lock)});
        if (failed()) return;
        SetStatusText({});
    } catch (const std::exception& e) {
        ShowDriverCallError(e);
        SetStatusText(Str(4433));
    }
}

void TMainControlSoftForm::ActionPopup_NewScaleWizardExecute() {
    editors_->OpenNewScaleWizard(this, seams_);
}

void TMainControlSoftForm::ActionPopup_ShowExecute(int tag) {
    const int row = CurrentRow();
    if (row < 0) return;
    if (tag != 2) {
        editors_->OpenScaleKeyboard(this, model->Cell(row, kColIPAddress), seams_);
        return;
    }
    const QString address = model->Cell(row, kColIPAddress);
    // Undone in the reverse order on every way out: polling resumed, the main
    // window shown at its old place, then the weight window destroyed.
    std::unique_ptr<TShowWeightForm> window;
    struct ShowAgain {
        TMainControlSoftForm* form;
        QPoint at;
        ~ShowAgain() {
            form->show();
            const QScreen* first = QGuiApplication::screens().value(0);
            form->move((first ? first->geometry().topLeft() : QPoint()) + at);
        }
    } showAgain{this, pos()};
    PollingPause pause(remote_);
    hide();
    window = std::make_unique<TShowWeightForm>(this, address, seams_);
    RunModal(seams_, *window);
}

void TMainControlSoftForm::ActionHelp_CheckUpdateExecute() {
    const QString program = ProgramFile();
    TWebUpdateWizard wizard(this, LoadUpdateSource(settings_),
                            QString::fromStdString(GetFileVersionStr(program.toStdString())));
    RunModal(seams_, wizard);
}

}  // namespace centre
