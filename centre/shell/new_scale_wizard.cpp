// The new-scale settings wizard, which comes with the scale data editor.

#include "centre/shell/main_window.h"

namespace centre {

void TMainControlSoftForm::ActionPopup_NewScaleWizardExecute() {
    editors_->OpenNewScaleWizard(this, seams_);
}

}  // namespace centre
