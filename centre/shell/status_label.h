#pragma once
// A status bar panel for texts of any length: a text wider than the panel takes
// further lines, up to its most, and what those cannot hold either is cut with
// "…"; the tooltip shows it whole. A long result never widens the window (and pushes its
// buttons off the screen).

#include <QLabel>
#include <QString>

namespace centre {

class TStatusLabel final : public QLabel {
  public:
    // mostLines: the lines the panel grows to before it cuts (at least 1).
    explicit TStatusLabel(QWidget* parent = nullptr, int mostLines = 2);

    // The text as given (HTML allowed), and what the panel was given last.
    void SetHtml(const QString& html);
    const QString& Html() const { return html_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void Fit();

    QString html_;
    int mostLines_;
};

}  // namespace centre
