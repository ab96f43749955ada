#pragma once
// The small wait windows: a borderless, always-on-top red-to-orange plate with
// one bold caption, shown while the caller works on the window's thread. They
// show no progress and handle no events; the caller creates one, lets the
// application paint it (ShowNow), works and frees it, also after an error.

#include <QString>
#include <QWidget>

class QLabel;

namespace editor {

class TWaitSmallForm : public QWidget {
  public:
    explicit TWaitSmallForm(QWidget* owner, const QString& caption = QStringLiteral("Save settings..."));
    // Centres the window on the screen, shows it and processes the pending
    // events once so that it is painted before the work blocks.
    void ShowNow();
    QString Caption() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QLabel* PanelText;
};

// "Loading settings...": the editor's construction.
class TWaitSmallLoadForm final : public TWaitSmallForm {
  public:
    explicit TWaitSmallLoadForm(QWidget* owner)
        : TWaitSmallForm(owner, QStringLiteral("Loading settings...")) {}
};

// "Calculate data": the rows of a goods read are being filled.
class TWaitSmallWorkDataForm final : public TWaitSmallForm {
  public:
    explicit TWaitSmallWorkDataForm(QWidget* owner)
        : TWaitSmallForm(owner, QStringLiteral("Calculate data")) {}
};

}  // namespace editor
