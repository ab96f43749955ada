#include "centre/remote/remote_control_impl.h"

#include "centre/remote/server_settings_form.h"

namespace remote {

bool TRemoteControl::ShowServerSettings(QWidget* owner, centre::MProgrammSettings& settings) {
    TSystemctlServiceManager services(RunProgram);
    // An error of the first settings load ends here: the dialog is not shown.
    TServerSettingsForm form(owner, settings, services, prompter_);
    return form.exec() == QDialog::Accepted;
}

}  // namespace remote
