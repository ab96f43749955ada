// The new-scale settings wizard, which comes with the scale data editor.

#include "centre/shell/main_window.h"

namespace centre {

void TMainControlSoftForm::ActionPopup_NewScaleWizardExecute() {
    // The wizard comes with the scale data editor, which this build does not have.
    seams_.prompter->Show(this, "New scale settings wizard",
                          "The new scale settings wizard is not available in this version.",
                          BoxIcon::Information);
}

}  // namespace centre
