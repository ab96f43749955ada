#pragma once
// The scale's display as the editor's details page and the virtual keyboard
// show it: what the driver last read of the display, and one pure read-out
// from it to texts and caption colours. The panel that shows it is the
// windows' (centre/editor/display_readout.h).

#include <QColor>
#include <QLocale>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>

#include "platform/com/ole_object.h"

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

// A text member of the driver, as Qt text.
QString DriverText(const com::OleObject& driver, const char* name);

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

}  // namespace editor
