#include "centre/shell/status_label.h"

#include <QFontMetrics>
#include <QTextDocumentFragment>
#include <algorithm>

namespace centre {

TStatusLabel::TStatusLabel(QWidget* parent, int mostLines)
    : QLabel(parent), mostLines_(std::max(1, mostLines)) {
    setTextFormat(Qt::RichText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void TStatusLabel::SetHtml(const QString& html) {
    html_ = html;
    Fit();
}

QSize TStatusLabel::sizeHint() const {
    return {0, QLabel::sizeHint().height()};
}

QSize TStatusLabel::minimumSizeHint() const {
    return {0, QLabel::minimumSizeHint().height()};
}

void TStatusLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    Fit();
}

void TStatusLabel::Fit() {
    const QString plain = QTextDocumentFragment::fromHtml(html_).toPlainText();
    const int room = contentsRect().width();
    // The tags the text opens with (bold, a colour) give its look: a cut
    // text keeps them, so an error stays bold red however long it is.
    qsizetype lead = 0;
    while (lead < html_.size() && html_[lead] == '<') {
        const qsizetype close = html_.indexOf('>', lead);
        if (close < 0) break;
        lead = close + 1;
    }
    const QString look = html_.left(lead);
    QFont shown = font();
    if (look.contains(QLatin1String("<b>"), Qt::CaseInsensitive)) shown.setBold(true);
    const QFontMetrics metrics(shown);
    if (room <= 0 || metrics.horizontalAdvance(plain) <= room) {
        setText(html_);
        setToolTip({});
        return;
    }
    // Further lines, each broken at a space: a failure's last words (what the scale
    // holds now, say) are read without widening the window. What the last line cannot
    // hold either is cut there with "…"; the tooltip keeps the whole text. Cut as
    // plain text: a cut through markup would not be HTML any more.
    QStringList lines;
    QString rest = plain;
    while (lines.size() < mostLines_ - 1 && metrics.horizontalAdvance(rest) > room) {
        qsizetype lineEnd = 0;
        for (qsizetype space = rest.indexOf(' '); space > 0; space = rest.indexOf(' ', space + 1)) {
            if (metrics.horizontalAdvance(rest.left(space)) > room) break;
            lineEnd = space;
        }
        if (lineEnd == 0) {
            // No space to break at: as many characters as fit (one at least).
            while (lineEnd < rest.size() && metrics.horizontalAdvance(rest.left(lineEnd + 1)) <= room)
                ++lineEnd;
            lineEnd = std::max<qsizetype>(lineEnd, 1);
        }
        lines << rest.left(lineEnd).toHtmlEscaped();
        rest = rest.mid(lineEnd).trimmed();
    }
    lines << metrics.elidedText(rest, Qt::ElideRight, room).toHtmlEscaped();
    setText(look + lines.join("<br>"));
    setToolTip(plain);
}

}  // namespace centre
