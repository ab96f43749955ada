#pragma once
// The live weight window: one scale's weight on a large dial, read every 50 ms
// through the window's own driver object, which lives on a worker of the
// window's own: the window never waits for a poll. Its readout is lime while
// the weight is stable and red while it settles. A scale that does not answer
// is told once on the window, and polled less often until it answers again. It
// has no border and no button: Esc or a double click closes it.

#include <QDialog>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <chrono>
#include <memory>

#include "centre/shell/scale_worker.h"
#include "centre/shell/seams.h"
#include "platform/com/ole_object.h"

class QLabel;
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
    // The longest wait between two polls of a scale that does not answer.
    static constexpr std::chrono::milliseconds kSilentPollMost{1600};
    static const QColor kStableColor;
    static const QColor kUnstableColor;

    // Creates the driver object through the seams (its failure reaches the
    // caller and no window exists) and points it at the scale; then hands it to
    // the window's worker, which tests the link once and polls once.
    TShowWeightForm(QWidget* owner, const QString& ipAddress, const Seams& seams);
    // Lets go of the worker without waiting for a poll under way.
    ~TShowWeightForm() override;

    // One poll: what each tick of TimerDisplayInfo runs. It asks the worker
    // and returns; the answer shows when it is in, and the timer starts again
    // then. Nothing is asked while a poll is outstanding.
    void TimerDisplayInfoTimer();
    // A poll is on its way (asked, its answer not shown yet).
    bool Polling() const { return worker_->Busy(); }
    // The scale's last poll found it silent (the window says so).
    bool Silent() const { return backOff_.Silent(); }

    TGaugeWidget* Gauge;
    QTimer* TimerDisplayInfo;
    // "The scale did not answer…", shown while it is silent.
    QLabel* labNoAnswer;

  protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    void Poll(bool testLinkFirst);
    void ShowFailure(const QString& message);
    // The answer of a poll, on the window's thread.
    void ShowReading(int error, int weight, bool stable);
    void PollAgain();

    Prompter& prompter_;
    std::unique_ptr<ScaleWorker> worker_;
    PollBackOff backOff_;
};

}  // namespace centre
