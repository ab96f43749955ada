#pragma once
// The dial of the live weight window: 0 to 15 kg over a 270-degree arc, a red
// needle, the dial's texts and a digital readout whose colour tells whether the
// weight is stable. Painted with QPainter; it holds no logic of its own.

#include <QColor>
#include <QWidget>

namespace centre {

// The readout's text for a value: at least two whole digits and three
// decimals ("01.234", "15.000", "-00.040").
QString GaugeReadoutText(double value);

class TGaugeWidget : public QWidget {
    Q_OBJECT
  public:
    static constexpr double kMinimum = 0;
    static constexpr double kMaximum = 15;
    static constexpr int kDivisions = 15;
    static constexpr int kSubDivisions = 5;

    explicit TGaugeWidget(QWidget* parent = nullptr);

    double Value() const { return value_; }
    void SetValue(double value);
    QColor DigitColor() const { return digitColor_; }
    void SetDigitColor(const QColor& color);
    QString ReadoutText() const { return GaugeReadoutText(value_); }
    // Where the needle points, as a share of the dial (0 at the minimum, 1 at
    // the end); a value outside the dial stops the needle at its edge.
    double NeedleShare() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    double value_ = 0;
    QColor digitColor_ = QColor(255, 0, 0);
};

}  // namespace centre
