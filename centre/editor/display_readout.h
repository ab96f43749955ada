#pragma once
// The scale's display as the editor's details page and the virtual keyboard
// show it: one pure read-out from what the driver last read of the display
// to texts and caption colours, and the panel both windows show it in.

#include <QColor>
#include <QGroupBox>
#include <QLocale>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>

#include "platform/com/ole_object.h"

class QLabel;

namespace editor {

// What the driver's DisplayInfo_ members and DisplayType gave.
struct DisplaySnapshot {
    QString status;  // up to 128 digits "0" to "3"
    QString text, pluNumber, price, total;
    double weight = 0;
    int32_t intWeight = 0, intTareWeight = 0;
    bool weightStable = false, autoPrint = false;
    int displayType = 0;
};

// Reads the snapshot from the driver's properties; a driver call that fails throws.
DisplaySnapshot ReadDisplaySnapshot(const com::OleObject& driver);

enum class ReadoutWindow { Editor, Keyboard };

// The two caption colours of a smooth label: start and end of its gradient.
struct CaptionColours {
    QColor start, end;
    bool operator==(const CaptionColours&) const = default;
};

inline const QColor kIndicatorOff{0xC0, 0xC0, 0xC0};  // silver
inline const QColor kIndicatorOn{0x00, 0x00, 0x80};   // navy

// The six state indicators, in this order, and the status digit each follows.
enum Indicator { kIndAuto, kIndTare, kIndZero, kIndOpenPrice, kIndFixWeight, kIndFixPrice, kIndicators };
inline constexpr int kIndicatorDigit[kIndicators] = {23, 24, 25, 26, 19, 20};

struct DisplayReadout {
    QString text, code, weight, intWeight, price, total;
    // Not filled (kept as it is) when the scale has no tare read-out.
    std::optional<QString> tareWeight;
    // Kept as they are when the status text has 28 digits or fewer.
    std::optional<std::array<CaptionColours, kIndicators>> indicators;
    // The editor only: the keyboard window has no auto-print indicator.
    std::optional<CaptionColours> autoPrint;
    CaptionColours weightColours;
};

// decimals: the scale's decimal position, the number of decimals of price
// and total. locale: the regional format of numbers and money.
DisplayReadout ReadOut(const DisplaySnapshot& display, int decimals, bool noTareWeight, ReadoutWindow window,
                       const QLocale& locale);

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
