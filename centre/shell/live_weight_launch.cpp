// The live weight window and the scale screen and keyboard window (which
// comes with the scale data editor) of the selected scale, each shown in the
// main window's stead.

#include <memory>

#include "centre/shell/live_weight.h"
#include "centre/shell/main_window.h"
#include "centre/shell/polling_pause.h"

namespace centre {

void TMainControlSoftForm::ActionPopup_ShowExecute(int tag) {
    const int row = CurrentRow();
    if (row < 0) return;
    const QString address = model->Cell(row, kColIPAddress);
    // Undone in the reverse order on every way out: polling resumed, the main
    // window shown at its old place, then the weight window destroyed (the
    // keyboard window is gone when its opener returns).
    std::unique_ptr<TShowWeightForm> window;
    struct ShowAgain {
        TMainControlSoftForm* form;
        QPoint at;
        ~ShowAgain() {
            form->show();
            form->move(ScreenRects(form->seams_).value(0).topLeft() + at);
        }
    } showAgain{this, pos()};
    PollingPause pause(remote_);
    hide();
    if (tag == 2) {
        window = std::make_unique<TShowWeightForm>(this, address, seams_);
        RunModal(seams_, *window);
    } else {
        editors_->OpenScaleKeyboard(this, address, seams_);
    }
}

}  // namespace centre
