// The live weight window of the selected scale, shown in the main window's
// stead, and the scale screen and keyboard window, which comes with the scale
// data editor.

#include <QGuiApplication>
#include <QScreen>
#include <memory>

#include "centre/shell/live_weight.h"
#include "centre/shell/main_window.h"
#include "centre/shell/polling_pause.h"

namespace centre {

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

}  // namespace centre
