#pragma once
// The floating panel that shows what a device told about itself: model,
// serial number, firmware, extended texts, messages and display type for a
// scale; flash memory for a terminal. Clicking the panel, its error label or
// any of its labels hides it.

#include <QFrame>
#include <map>

class QLabel;
class QLineEdit;

namespace centre {

class TDeviceInfoPanel : public QFrame {
    Q_OBJECT
  public:
    // tag 10: the scale panel; 20: the terminal panel.
    TDeviceInfoPanel(QWidget* parent, int tag);

    int Tag() const { return tag_; }
    void SetCaption(const QString& caption);
    QString Caption() const;
    // The error label shown, every field hidden; or the other way round.
    void ShowLinkError(bool error);
    bool LinkErrorShown() const;
    // The field of a control name (strInfo_ScaleModel, ...).
    QLineEdit* Field(const QString& name) const;
    QLabel* LabelOf(const QString& name) const;
    void ClearFields();
    // Any click inside the panel (on itself, its error label or a label).
    void PanelClicked();

    QLabel* strInfo_ErrorLink;

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    int tag_;
    QLabel* caption_;
    std::map<QString, std::pair<QLabel*, QLineEdit*>> fields_;
};

}  // namespace centre
