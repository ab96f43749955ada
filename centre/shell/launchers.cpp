// The main window's small launchers and the actions that start them: keyboard
// lock and unlock (keyboard_lock.cpp), the new-scale wizard (new_scale_wizard.cpp),
// the live weight window and the scale keyboard (live_weight_launch.cpp), and the
// update check (update_check_launch.cpp).

#include <QAction>

#include "centre/shell/main_window.h"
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

}  // namespace centre
