#include "centre/shell/status_label.h"

#include <QFontMetrics>
#include <QTextDocumentFragment>

namespace centre {

TStatusLabel::TStatusLabel(QWidget* parent) : QLabel(parent) {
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
    if (metrics.horizontalAdvance(plain) <= room) {
        setText(html_);
        setToolTip({});
        return;
    }
    // Cut as plain text: a cut through markup would not be HTML any more.
    setText(look + metrics.elidedText(plain, Qt::ElideRight, room).toHtmlEscaped());
    setToolTip(plain);
}

}  // namespace centre
