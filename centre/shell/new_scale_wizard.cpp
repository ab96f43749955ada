// The new-scale settings wizard of the selected scale, which comes with the
// scale data editor, and its outcome.

#include "centre/shell/main_window.h"
#include "centre/shell/polling_pause.h"
#include "centre/shell/strings.h"

namespace centre {

void TMainControlSoftForm::ActionPopup_NewScaleWizardExecute() {
    const int row = CurrentRow();
    if (row < 0) return;
    // The daemon's polling waits while the wizard talks to the scale, and
    // resumes on every way out, a wizard that could not open included.
    PollingPause pause(remote_);
    const int result =
        editors_->OpenNewScaleWizard(this, ScaleDriver, model->Cell(row, kColIPAddress), settings_, seams_);
    if (result == 1)
        seams_.prompter->Show(this, Str(kStrCongratulationsCaption), Str(kStrWizardDone),
                              BoxIcon::Information);
    else if (result == 3)
        seams_.prompter->Show(this, Str(kStrErrorCaption), Str(kStrWizardError), BoxIcon::Error);
}

}  // namespace centre
