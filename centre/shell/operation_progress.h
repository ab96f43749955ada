#pragma once
// The small window of a firmware update or a full reset that runs on a
// scale's worker: what runs, a busy bar and "Cancel". The window stays live
// meanwhile; it goes when the operation's answer is in.

#include <QDialog>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace centre {

class TOperationProgressForm final : public QDialog {
  public:
    // cancel runs on this thread when "Cancel" is pressed.
    TOperationProgressForm(QWidget* owner, const QString& text, std::function<void()> cancel);

    // "Cancel" was pressed.
    bool Cancelling() const { return cancelling_; }
    // The operation's answer is in: nothing is asked of cancel any more, even
    // before the window is gone (the next operation may already run).
    void Ended();

    QLabel* labDesc;
    QProgressBar* ProgressBar;
    QPushButton* butCancel;

  protected:
    // The window goes with the operation's answer, never by Esc or its close box.
    void reject() override {}

  private:
    void CancelClick();

    std::function<void()> cancel_;
    // Presses "Cancel" again until the answer is in, as the driver's own
    // "Terminate" stays pressed for its window's life: an operation that
    // clears the request when a step of its own begins still takes it.
    QTimer* again_;
    bool cancelling_ = false;
};

}  // namespace centre
