#pragma once
// The live weight window: one scale's weight on a large dial, read every 50 ms
// through the window's own driver object. Its readout is lime while the weight
// is stable and red while it settles. It has no border and no button: Esc or a
// double click closes it.

#include <QDialog>
#include <QPoint>
#include <QRect>
#include <QSize>

#include "centre/shell/seams.h"
#include "platform/com/ole_object.h"

class QTimer;

namespace centre {

class TGaugeWidget;

// The top-left corner that centres a window of the given client size on the
// monitor, each half rounded toward zero.
QPoint CentredOn(const QRect& monitor, const QSize& client);

class TShowWeightForm : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kPollMs = 50;
    static const QColor kStableColor;
    static const QColor kUnstableColor;

    // Creates the driver object through the seams (its failure reaches the
    // caller and no window exists), points it at the scale, tests the link
    // once, polls once and starts the timer.
    TShowWeightForm(QWidget* owner, const QString& ipAddress, const Seams& seams);
    ~TShowWeightForm() override;

    // One poll: what each tick of TimerDisplayInfo runs.
    void TimerDisplayInfoTimer();

    TGaugeWidget* Gauge;
    QTimer* TimerDisplayInfo;

  protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    void ShowFailure(const std::exception& e);

    com::OleObject driver_;
    Prompter& prompter_;
};

}  // namespace centre
