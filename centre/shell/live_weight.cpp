#include "centre/shell/live_weight.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

#include "centre/shell/gauge_widget.h"
#include "centre/shell/strings.h"

namespace centre {

const QColor TShowWeightForm::kStableColor = QColor(0, 255, 0);
const QColor TShowWeightForm::kUnstableColor = QColor(255, 0, 0);

namespace {

constexpr QSize kClientSize(800, 600);

}  // namespace

QPoint CentredOn(const QRect& monitor, const QSize& client) {
    // Integer division rounds toward zero, also when the window is larger
    // than the monitor.
    return {monitor.left() + (monitor.width() - client.width()) / 2,
            monitor.top() + (monitor.height() - client.height()) / 2};
}

TShowWeightForm::TShowWeightForm(QWidget* owner, const QString& ipAddress, const Seams& seams)
    : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint),
      prompter_(*seams.prompter),
      backOff_(std::chrono::milliseconds(kPollMs), kSilentPollMost) {
    setObjectName("ShowWeightForm");
    // The caption names the scale model; the window shows no caption bar.
    setWindowTitle(Str(kStrHintScale));
    setFixedSize(kClientSize);
    setStyleSheet("QDialog#ShowWeightForm { background: #1c1f24; }");
    Gauge = new TGaugeWidget(this);
    Gauge->SetDigitColor(kUnstableColor);
    labNoAnswer = new QLabel(QString(kScaleNoAnswerText), this);
    labNoAnswer->setObjectName("labNoAnswer");
    labNoAnswer->setStyleSheet("QLabel { color: #ff5050; font-size: 16px; }");
    labNoAnswer->setAlignment(Qt::AlignCenter);
    labNoAnswer->hide();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Gauge, 0, Qt::AlignCenter);
    layout->addWidget(labNoAnswer);

    // The second monitor when there are several: the first usually holds the
    // main window, and the dial is meant to be seen across the counter.
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (!screens.isEmpty())
        move(CentredOn(screens.value(screens.size() > 1 ? 1 : 0)->geometry(), kClientSize));

    TimerDisplayInfo = new QTimer(this);
    TimerDisplayInfo->setObjectName("TimerDisplayInfo");
    TimerDisplayInfo->setSingleShot(true);
    TimerDisplayInfo->setInterval(kPollMs);
    connect(TimerDisplayInfo, &QTimer::timeout, this, [this] { TimerDisplayInfoTimer(); });

    // Made here, so that a driver that cannot be made gives no window; these
    // puts only set the object's own fields and ask nothing of the scale.
    com::OleObject driver = seams.createObject("ZemtaDriver.ZemtaOLEDriver");
    try {
        // No progress window may pop up twenty times a second.
        driver.Put("Driver_EnableShowProgress", com::Variant(false));
    } catch (const std::exception&) {
    }
    driver.Put("IPAddress", com::Variant(ipAddress.toStdU16String()));
    // From here on only the worker's thread touches the object.
    worker_ = std::make_unique<ScaleWorker>(ScaleWorker::Given(std::move(driver)), ipAddress);
    Poll(true);
}

TShowWeightForm::~TShowWeightForm() {
    TimerDisplayInfo->stop();
}

void TShowWeightForm::TimerDisplayInfoTimer() {
    Poll(false);
}

void TShowWeightForm::Poll(bool testLinkFirst) {
    TimerDisplayInfo->stop();
    // Polls never pile up behind a slow scale: the next one is timed from the
    // answer of this one.
    if (worker_->Busy()) return;
    worker_->Post(
        this,
        [this, testLinkFirst](const com::OleObject& driver) -> ScaleWorker::Reply {
            if (testLinkFirst) {
                try {
                    driver.Call("TestLink");
                } catch (const std::exception&) {
                    // Only wakes the link; the polls tell the rest.
                }
            }
            driver.Call("GetDisplayInfo");
            const int error = driver.Get("LastError").ToInt();
            int weight = 0;
            bool stable = false;
            if (error == 0) {
                weight = driver.Get("DisplayInfo_IntWeight").ToInt();
                stable = driver.Get("DisplayInfo_WeightStable").ToBool();
            }
            return [this, error, weight, stable] { ShowReading(error, weight, stable); };
        },
        [this](const QString& raised) {
            ShowFailure(raised);
            PollAgain();
        });
}

void TShowWeightForm::ShowReading(int error, int weight, bool stable) {
    // A scale that does not answer leaves the dial as it was; the window says
    // so once, and the polls thin out until it answers again.
    const bool answered = error == 0;
    backOff_.Answered(answered);
    labNoAnswer->setVisible(backOff_.Silent());
    if (answered) {
        Gauge->SetValue(weight * 0.001);
        Gauge->SetDigitColor(stable ? kStableColor : kUnstableColor);
    }
    PollAgain();
}

void TShowWeightForm::PollAgain() {
    TimerDisplayInfo->setInterval(static_cast<int>(backOff_.Wait().count()));
    TimerDisplayInfo->start();
}

void TShowWeightForm::ShowFailure(const QString& message) {
    prompter_.Show(this, Str(kStrErrorCaption), Str(kStrAboutDriverCallError) + "(" + message + ")",
                   BoxIcon::Error);
}

void TShowWeightForm::mouseDoubleClickEvent(QMouseEvent* event) {
    // The window has no border and no button of its own.
    event->accept();
    reject();
}

}  // namespace centre
