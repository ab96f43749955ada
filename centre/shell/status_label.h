#pragma once
// A status bar panel for texts of any length: a text wider than the panel is
// shown cut with "…" and whole in its tooltip, so that a long result never
// widens the window (and pushes its buttons off the screen).

#include <QLabel>
#include <QString>

namespace centre {

class TStatusLabel final : public QLabel {
  public:
    explicit TStatusLabel(QWidget* parent = nullptr);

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
};

}  // namespace centre
