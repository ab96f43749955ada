#pragma once
// The panel in which the editor's details page and the virtual keyboard show
// the scale's display read-out (centre/editor/core/display_readout.h).

#include <QGroupBox>

#include "centre/editor/core/display_readout.h"

class QLabel;

namespace editor {

// The caption colours a label shows (set by SetCaptionColours).
CaptionColours CaptionColoursOf(const QLabel* label);
void SetCaptionColours(QLabel* label, const CaptionColours& colours);

// "Info on scale display": the read-out labels and the state indicators, as
// both windows name them. The editor's panel has the auto-print indicator.
class TDisplayPanel : public QGroupBox {
    Q_OBJECT
  public:
    TDisplayPanel(QWidget* parent, ReadoutWindow window);
    // The labels' texts emptied; the colours stay.
    void Clear();
    void Apply(const DisplayReadout& readout);
    // "Internal weight:" without the tare read-out, "Weight/tare:" with it.
    void SetNoTareWeight(bool noTare);

    QLabel *strDisplayInfo_Text, *strDisplayInfo_Code, *strDisplayInfo_Price, *strDisplayInfo_Total,
        *strDisplayInfo_Weight, *strDisplayInfo_IntWeight1, *strDisplayInfo_IntTareWeight1, *DisLabel5;
    std::array<QLabel*, kIndicators> indicators{};
    QLabel* strDisplayInfo_symbAutoPrint = nullptr;
};

}  // namespace editor
