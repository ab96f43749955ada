/*
 * Shows a small wait plate that paints itself. The widget is frameless with a transparent
 * background, and paintEvent draws a lime rounded rectangle offset by kShadow beneath a
 * red-to-orange one. A centred bold label on top carries the caption. ShowNow centres the plate on
 * the primary screen and flushes events so it appears before the caller blocks.
 */
#include "centre/editor/wait_small.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

namespace editor {

namespace {
// Plate size in pixels; the widget is kShadow larger each way so the offset shadow fits, giving
// 202 by 39.
constexpr int kWidth = 199, kHeight = 36, kShadow = 3;
}

TWaitSmallForm::TWaitSmallForm(QWidget* owner, const QString& caption)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName("WaitSmallForm");
    // Keeps the corners outside the rounded rectangles see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    setCursor(Qt::WaitCursor);
    setFixedSize(kWidth + kShadow, kHeight + kShadow);
    PanelText = new QLabel(caption, this);
    PanelText->setObjectName("PanelText");
    PanelText->setAlignment(Qt::AlignCenter);
    PanelText->setGeometry(0, 0, kWidth, kHeight);
    QFont font("Tahoma");
    font.setPixelSize(13);
    font.setBold(true);
    PanelText->setFont(font);
    QPalette palette = PanelText->palette();
    // Draws the caption in the palette's highlighted-text colour.
    palette.setColor(QPalette::WindowText, palette.color(QPalette::HighlightedText));
    PanelText->setPalette(palette);
}

QString TWaitSmallForm::Caption() const {
    return PanelText->text();
}

void TWaitSmallForm::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1-pixel blue border on pixel centres, so antialiasing does not
    // blur it.
    const QRectF plate(0.5, 0.5, kWidth - 1, kHeight - 1);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 255, 0));  // the lime shadow
    painter.drawRoundedRect(plate.translated(kShadow, kShadow), 10, 10);
    QLinearGradient fill(plate.topLeft(), plate.topRight());
    fill.setColorAt(0, QColor(217, 0, 0));
    fill.setColorAt(1, QColor(255, 102, 0));
    painter.setBrush(fill);
    painter.setPen(QPen(Qt::blue, 1));
    painter.drawRoundedRect(plate, 10, 10);
}

void TWaitSmallForm::ShowNow() {
    // With no primary screen the window is shown where it already is.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - QPoint(width() / 2, height() / 2));
    show();
    raise();
    QCoreApplication::processEvents();
}

}  // namespace editor
