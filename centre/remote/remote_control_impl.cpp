#include "centre/remote/remote_control_impl.h"

#include "centre/remote/server_settings_form.h"
#include "centre/remote/systemd_bus.h"

namespace remote {

bool TRemoteControl::ShowServerSettings(QWidget* owner, centre::MProgrammSettings& settings) {
    // This computer's systemd over the system bus; another's through systemctl.
    TComputerServiceManager services(std::make_unique<TSystemdBusServiceManager>(),
                                     std::make_unique<TSystemctlServiceManager>(RunProgram));
    // An error of the first settings load ends here: the dialog is not shown.
    TServerSettingsForm form(owner, settings, services, prompter_);
    return form.exec() == QDialog::Accepted;
}

}  // namespace remote
