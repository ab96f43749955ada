/*
 * Shows a progress window that is not modal and whose Cancel cannot be taken back. The first press
 * disables the button, adds "Cancelling..." to the text, calls cancel_ once and then starts a
 * timer that calls it again every 100 ms. Ended stops the timer and drops the callback, so it must
 * be called as soon as the operation's answer is in; after that no call can reach the scale's next
 * operation.
 */
#include "centre/shell/operation_progress.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace centre {

namespace {

// How often a cancel is asked again while the operation runs.
constexpr int kCancelAgainMs = 100;

}  // namespace

TOperationProgressForm::TOperationProgressForm(QWidget* owner, const QString& text,
                                               std::function<void()> cancel)
    : QDialog(owner, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint), cancel_(std::move(cancel)) {
    setObjectName("OperationProgressForm");
    setWindowTitle("Work in progress...");
    setModal(false);
    labDesc = new QLabel(text, this);
    labDesc->setObjectName("labDesc");
    labDesc->setAlignment(Qt::AlignCenter);
    labDesc->setWordWrap(true);
    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName("ProgressBar");
    ProgressBar->setRange(0, 0);  // the scale's own pace: a busy bar
    ProgressBar->setTextVisible(false);
    butCancel = new QPushButton("Cancel", this);
    butCancel->setObjectName("butCancel");
    again_ = new QTimer(this);
    again_->setInterval(kCancelAgainMs);
    // The timer is started only by CancelClick, so cancel_ is never called before Cancel is
    // pressed.
    connect(again_, &QTimer::timeout, this, [this] {
        if (cancel_) cancel_();
    });
    connect(butCancel, &QPushButton::clicked, this, [this] { CancelClick(); });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(butCancel);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(labDesc);
    layout->addWidget(ProgressBar);
    layout->addLayout(buttons);
    setMinimumWidth(300);
}

void TOperationProgressForm::Ended() {
    again_->stop();
    cancel_ = {};
    butCancel->setEnabled(false);
}

void TOperationProgressForm::CancelClick() {
    // A second press, or a press after Ended has cleared cancel_, does nothing.
    if (cancelling_ || !cancel_) return;
    cancelling_ = true;
    butCancel->setEnabled(false);
    labDesc->setText(labDesc->text() + "\nCancelling...");
    if (cancel_) cancel_();
    again_->start();
}

}  // namespace centre
