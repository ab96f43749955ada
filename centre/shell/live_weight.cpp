#include "centre/shell/live_weight.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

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
    : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint), prompter_(*seams.prompter) {
    setObjectName("ShowWeightForm");
    // The caption names the scale model; the window shows no caption bar.
    setWindowTitle(Str(kStrHintScale));
    setFixedSize(kClientSize);
    setStyleSheet("QDialog#ShowWeightForm { background: #1c1f24; }");
    Gauge = new TGaugeWidget(this);
    Gauge->SetDigitColor(kUnstableColor);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Gauge, 0, Qt::AlignCenter);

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

    driver_ = seams.createObject("ZemtaDriver.ZemtaOLEDriver");
    try {
        // No progress window may pop up twenty times a second.
        driver_.Put("Driver_EnableShowProgress", com::Variant(false));
    } catch (const std::exception&) {
    }
    driver_.Put("IPAddress", com::Variant(ipAddress.toStdU16String()));
    try {
        driver_.Call("TestLink");
    } catch (const std::exception&) {
        // Only wakes the link; the polls tell the rest.
    }
    TimerDisplayInfoTimer();
}

TShowWeightForm::~TShowWeightForm() {
    TimerDisplayInfo->stop();
}

void TShowWeightForm::TimerDisplayInfoTimer() {
    TimerDisplayInfo->stop();
    // The next poll comes 50 ms after this one has ended, whatever happens in
    // it, so polls never pile up behind a slow scale or an open message.
    struct Restart {
        QTimer* timer;
        ~Restart() { timer->start(); }
    } restart{TimerDisplayInfo};
    try {
        driver_.Call("GetDisplayInfo");
    } catch (const std::exception& e) {
        ShowFailure(e);
        return;
    }
    try {
        // A scale that does not answer leaves the dial as it was, silently.
        if (driver_.Get("LastError").ToInt() != 0) return;
        Gauge->SetValue(driver_.Get("DisplayInfo_IntWeight").ToInt() * 0.001);
        Gauge->SetDigitColor(driver_.Get("DisplayInfo_WeightStable").ToBool() ? kStableColor
                                                                              : kUnstableColor);
    } catch (const std::exception& e) {
        ShowFailure(e);
    }
}

void TShowWeightForm::ShowFailure(const std::exception& e) {
    prompter_.Show(this, Str(kStrErrorCaption),
                   Str(kStrAboutDriverCallError) + "(" + QString::fromUtf8(e.what()) + ")", BoxIcon::Error);
}

void TShowWeightForm::mouseDoubleClickEvent(QMouseEvent* event) {
    // The window has no border and no button of its own.
    event->accept();
    reject();
}

}  // namespace centre
