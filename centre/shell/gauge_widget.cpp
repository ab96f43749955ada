/*
 * Paints a round dial from 0 to 15 with a needle and a digital readout for a value set from
 * outside. Every shape is drawn in face units (radius 100) and scaled to the smaller side of the
 * widget. OnDial turns a share of the dial and a radius into a point. The marks, the numbers and
 * the needle all go through OnDial, so they share one arc. SetValue and SetDigitColor repaint only
 * when the value changes.
 */
#include "centre/shell/gauge_widget.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace centre {

namespace {

// The dial runs clockwise from the lower left (225 degrees) to the lower
// right (-45 degrees), as a kitchen scale's does.
constexpr double kStartDegrees = 225;
// Example: share 0 gives 225° (lower left), 0.5 gives 90° (top) and 1 gives −45° (lower right).
constexpr double kSweepDegrees = 270;
// Everything is drawn on a face of radius 100 and scaled to the widget.
constexpr double kFace = 100;

QPointF OnDial(double share, double radius) {
    const double radians = (kStartDegrees - kSweepDegrees * share) * std::numbers::pi / 180;
    // The y value is negated because screen y grows downward. A negative radius gives the point on
    // the opposite side of the centre, which the needle's tail uses.
    return {radius * std::cos(radians), -radius * std::sin(radians)};
}

}  // namespace

QString GaugeReadoutText(double value) {
    // Rounded to grams first, so -0.0004 reads "00.000" and not "-00.000".
    const double grams = std::round(value * 1000);
    // Width 6 with zero padding keeps two whole digits. For example, 1.2345 rounds to 1235 grams
    // and reads "01.235", while −0.04 gives −40 grams and reads "−00.040".
    QString digits = QString::asprintf("%06.3f", std::fabs(grams) / 1000);
    return grams < 0 ? "-" + digits : digits;
}

TGaugeWidget::TGaugeWidget(QWidget* parent) : QWidget(parent) {
    setObjectName("Gauge");
    setFixedSize(600, 600);
}

void TGaugeWidget::SetValue(double value) {
    // NaN never equals itself, so setting NaN always repaints. NeedleShare then puts the needle at
    // 0.
    if (value == value_) return;
    value_ = value;
    update();
}

void TGaugeWidget::SetDigitColor(const QColor& color) {
    if (color == digitColor_) return;
    digitColor_ = color;
    update();
}

double TGaugeWidget::NeedleShare() const {
    if (!std::isfinite(value_)) return 0;
    // Example: 7.5 gives 0.5, and 20 or −3 stop the needle at 1 or 0.
    return std::clamp((value_ - kMinimum) / (kMaximum - kMinimum), 0.0, 1.0);
}

void TGaugeWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(width(), height());
    p.translate(width() / 2.0, height() / 2.0);
    p.scale(side / (2 * kFace), side / (2 * kFace));

    // Bezel and face.
    QRadialGradient bezel(QPointF(0, 0), kFace);
    bezel.setColorAt(0.9, QColor(120, 124, 130));
    bezel.setColorAt(1.0, QColor(40, 42, 46));
    p.setPen(Qt::NoPen);
    p.setBrush(bezel);
    p.drawEllipse(QPointF(0, 0), kFace, kFace);
    QRadialGradient face(QPointF(0, -20), 95);
    face.setColorAt(0, QColor(70, 76, 86));
    face.setColorAt(1, QColor(18, 20, 26));
    p.setBrush(face);
    p.drawEllipse(QPointF(0, 0), 92, 92);

    // Marks: a long one at each division, short ones between.
    const QColor red(255, 0, 0);
    // There are 15 × 5 = 75 steps. The loop includes both ends, so it draws 76 marks, and every
    // fifth one, 16 in all, is long.
    const int steps = kDivisions * kSubDivisions;
    for (int i = 0; i <= steps; ++i) {
        const double share = static_cast<double>(i) / steps;
        const bool major = i % kSubDivisions == 0;
        p.setPen(QPen(red, major ? 2.0 : 0.8, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(OnDial(share, major ? 76 : 81), OnDial(share, 87));
    }
    QFont numbers = font();
    numbers.setPixelSize(9);
    numbers.setBold(true);
    p.setFont(numbers);
    p.setPen(Qt::white);
    for (int i = 0; i <= kDivisions; ++i) {
        const QPointF at = OnDial(static_cast<double>(i) / kDivisions, 66);
        // One label is drawn at each long mark, at radius 66, showing 0 through 15.
        p.drawText(QRectF(at.x() - 10, at.y() - 6, 20, 12), Qt::AlignCenter,
                   QString::number(kMinimum + (kMaximum - kMinimum) * i / kDivisions));
    }

    // The dial's texts.
    QFont small = font();
    small.setPixelSize(6);
    p.setFont(small);
    p.setPen(QColor(210, 214, 220));
    p.drawText(QRectF(-45, -40, 90, 9), Qt::AlignCenter, "Max=6/15 kg Min=40 g");
    p.drawText(QRectF(-45, -31, 90, 9), Qt::AlignCenter, "e=d=2/5 g");
    QFont caption = font();
    caption.setPixelSize(8);
    caption.setBold(true);
    p.setFont(caption);
    p.setPen(Qt::white);
    p.drawText(QRectF(-45, 22, 90, 12), Qt::AlignCenter, "Weight, kg.");

    // The digital readout.
    const QRectF readout(-36, 40, 72, 20);
    p.setPen(QPen(QColor(90, 94, 100), 1));
    p.setBrush(QColor(8, 10, 12));
    p.drawRoundedRect(readout, 3, 3);
    QFont digits("Monospace");
    digits.setStyleHint(QFont::TypeWriter);
    digits.setPixelSize(15);
    digits.setBold(true);
    p.setFont(digits);
    p.setPen(digitColor_);
    p.drawText(readout, Qt::AlignCenter, ReadoutText());

    // The needle and its hub.
    const double share = NeedleShare();
    const QPointF tip = OnDial(share, 84);
    const QPointF tail = OnDial(share, -12);
    // An offset of one third of the dial is 90°, so the two side points sit across the needle, 3.5
    // units off its axis, giving a diamond from the tail at −12 to the tip at 84.
    const QPointF side1 = OnDial(share + 1.0 / 3, 3.5);
    const QPointF side2 = OnDial(share - 1.0 / 3, 3.5);
    QPainterPath needle;
    needle.moveTo(tip);
    needle.lineTo(side1);
    needle.lineTo(tail);
    needle.lineTo(side2);
    needle.closeSubpath();
    p.setPen(QPen(QColor(120, 0, 0), 0.6));
    p.setBrush(red);
    p.drawPath(needle);
    p.setBrush(QColor(60, 62, 66));
    p.drawEllipse(QPointF(0, 0), 6, 6);
}

}  // namespace centre
