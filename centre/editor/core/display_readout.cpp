#include "centre/editor/core/display_readout.h"

#include <cmath>

namespace editor {

namespace {

// Three decimals in the regional format, without group separators.
QString Grams(const QLocale& locale, double value) {
    return locale.toString(value, 'f', 3);
}

// A price or total: the driver's text as a number, tenths of the scale's
// units on a small display, as money with the scale's decimals; the
// driver's own text when any of that fails.
QString Money(const QString& text, int decimals, int displayType, const QLocale& locale) {
    if (decimals < 0 || decimals > 18) return text;
    // Digits grouped by thousands are not a number here, as the system reads them.
    QLocale reading = locale;
    reading.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    double value = reading.toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(value)) return text;
    if (displayType == 1) value /= std::pow(10.0, decimals);
    return locale.toCurrencyString(value, locale.currencySymbol(), decimals);
}

CaptionColours Flat(const QColor& colour) {
    return {colour, colour};
}

}  // namespace

QString DriverText(const com::OleObject& driver, const char* name) {
    return QString::fromStdU16String(driver.Get(name).ToText());
}

DisplaySnapshot ReadDisplaySnapshot(const com::OleObject& driver) {
    DisplaySnapshot s;
    s.status = DriverText(driver, "DisplayInfo_Status");
    s.text = DriverText(driver, "DisplayInfo_Text");
    s.pluNumber = DriverText(driver, "DisplayInfo_PLUNumber");
    s.weight = driver.Get("DisplayInfo_Weight").ToDouble();
    s.intWeight = driver.Get("DisplayInfo_IntWeight").ToInt();
    s.intTareWeight = driver.Get("DisplayInfo_IntTareWeight").ToInt();
    s.displayType = driver.Get("DisplayType").ToInt();
    s.price = DriverText(driver, "DisplayInfo_Price");
    s.total = DriverText(driver, "DisplayInfo_Total");
    s.autoPrint = driver.Get("DisplayInfo_AutoPrint").ToBool();
    s.weightStable = driver.Get("DisplayInfo_WeightStable").ToBool();
    return s;
}

DisplayReadout ReadOut(const DisplaySnapshot& d, int decimals, bool noTareWeight, ReadoutWindow window,
                       const QLocale& regional) {
    QLocale locale = regional;
    locale.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    DisplayReadout r;
    if (d.status.size() > 28) {
        std::array<CaptionColours, kIndicators> colours;
        for (int i = 0; i < kIndicators; ++i)
            colours[i] = Flat(d.status[kIndicatorDigit[i]] == '0' ? kIndicatorOff : kIndicatorOn);
        r.indicators = colours;
    }
    r.text = d.text;
    r.code = d.pluNumber;
    r.weight = Grams(locale, d.weight);
    if (window == ReadoutWindow::Keyboard) r.weight += " кг.";
    r.intWeight = Grams(locale, d.intWeight * 0.001);
    if (!noTareWeight) r.tareWeight = Grams(locale, d.intTareWeight * 0.001);
    // Money keeps the regional grouping, as the system's money format has it.
    r.price = Money(d.price, decimals, d.displayType, regional);
    r.total = Money(d.total, decimals, d.displayType, regional);
    if (window == ReadoutWindow::Editor) r.autoPrint = Flat(d.autoPrint ? kIndicatorOn : kIndicatorOff);
    r.weightColours = d.weightStable ? CaptionColours{QColor(0x00, 0x80, 0x00), QColor(0x00, 0xFF, 0x00)}
                                     : Flat(QColor(0xFF, 0x00, 0x00));
    return r;
}

}  // namespace editor
