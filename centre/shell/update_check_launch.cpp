// The update check from the Help menu and the first-run help: the wizard over
// the configured (or built-in) source and this program's version.

#include "centre/shell/main_window.h"
#include "centre/shell/update_check.h"
#include "common/system_utils.h"

namespace centre {

void TMainControlSoftForm::ActionHelp_CheckUpdateExecute() {
    const QString program = ProgramFile();
    TWebUpdateWizard wizard(this, LoadUpdateSource(settings_),
                            QString::fromStdString(GetFileVersionStr(program.toStdString())));
    RunModal(seams_, wizard);
}

}  // namespace centre
