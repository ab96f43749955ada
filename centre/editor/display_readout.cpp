#include "centre/editor/display_readout.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <cmath>

#include "centre/shell/strings.h"

namespace editor {

namespace {

QString Text(const com::OleObject& driver, const char* name) {
    return QString::fromStdU16String(driver.Get(name).ToText());
}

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

DisplaySnapshot ReadDisplaySnapshot(const com::OleObject& driver) {
    DisplaySnapshot s;
    s.status = Text(driver, "DisplayInfo_Status");
    s.text = Text(driver, "DisplayInfo_Text");
    s.pluNumber = Text(driver, "DisplayInfo_PLUNumber");
    s.weight = driver.Get("DisplayInfo_Weight").ToDouble();
    s.intWeight = driver.Get("DisplayInfo_IntWeight").ToInt();
    s.intTareWeight = driver.Get("DisplayInfo_IntTareWeight").ToInt();
    s.displayType = driver.Get("DisplayType").ToInt();
    s.price = Text(driver, "DisplayInfo_Price");
    s.total = Text(driver, "DisplayInfo_Total");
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

CaptionColours CaptionColoursOf(const QLabel* label) {
    return {label->property("StartColor").value<QColor>(), label->property("EndColor").value<QColor>()};
}

void SetCaptionColours(QLabel* label, const CaptionColours& colours) {
    if (CaptionColoursOf(label) == colours) return;
    label->setProperty("StartColor", colours.start);
    label->setProperty("EndColor", colours.end);
    label->setStyleSheet(QString("color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %1, stop:1 %2);")
                             .arg(colours.start.name(), colours.end.name()));
}

TDisplayPanel::TDisplayPanel(QWidget* parent, ReadoutWindow window)
    : QGroupBox("Info on scale display", parent) {
    setObjectName("panelDisplayInfo_Disp");
    auto* grid = new QGridLayout(this);
    auto value = [this](const char* name) {
        auto* label = new QLabel(this);
        label->setObjectName(name);
        label->setMinimumWidth(110);
        // The scale's texts are shown as they are, never as markup.
        label->setTextFormat(Qt::PlainText);
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
        SetCaptionColours(label, {Qt::black, Qt::black});
        return label;
    };
    auto caption = [this](const QString& text) { return new QLabel(text, this); };
    strDisplayInfo_Text = value("strDisplayInfo_Text");
    strDisplayInfo_Code = value("strDisplayInfo_Code");
    strDisplayInfo_Price = value("strDisplayInfo_Price");
    strDisplayInfo_Total = value("strDisplayInfo_Total");
    strDisplayInfo_Weight = value("strDisplayInfo_Weight");
    strDisplayInfo_IntWeight1 = value("strDisplayInfo_IntWeight1");
    strDisplayInfo_IntTareWeight1 = value("strDisplayInfo_IntTareWeight1");
    DisLabel5 = caption(centre::Str(centre::kStrInternalWeight));
    DisLabel5->setObjectName("DisLabel5");
    grid->addWidget(caption("Text:"), 0, 0);
    grid->addWidget(strDisplayInfo_Text, 0, 1, 1, 3);
    grid->addWidget(caption("PLU No:"), 1, 0);
    grid->addWidget(strDisplayInfo_Code, 1, 1);
    grid->addWidget(caption("Weight:"), 1, 2);
    grid->addWidget(strDisplayInfo_Weight, 1, 3);
    grid->addWidget(caption("Price:"), 2, 0);
    grid->addWidget(strDisplayInfo_Price, 2, 1);
    grid->addWidget(caption("Total:"), 2, 2);
    grid->addWidget(strDisplayInfo_Total, 2, 3);
    grid->addWidget(DisLabel5, 3, 0);
    grid->addWidget(strDisplayInfo_IntWeight1, 3, 1);
    grid->addWidget(strDisplayInfo_IntTareWeight1, 3, 2);
    grid->addWidget(caption("State:"), 4, 0);
    auto* states = new QHBoxLayout;
    auto indicator = [&](const char* name, const QString& text) {
        auto* label = new QLabel(text, this);
        label->setObjectName(name);
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
        SetCaptionColours(label, Flat(kIndicatorOff));
        states->addWidget(label);
        return label;
    };
    if (window == ReadoutWindow::Editor)
        strDisplayInfo_symbAutoPrint = indicator("strDisplayInfo_symbAutoPrint", "А");
    indicators[kIndAuto] = indicator("strDisplayInfo_symbAuto", "Auto");
    indicators[kIndTare] = indicator("strDisplayInfo_symbTare", "Tare");
    indicators[kIndZero] = indicator("strDisplayInfo_symbZero", "> 0 <");
    indicators[kIndOpenPrice] = indicator("strDisplayInfo_symbOpenPrice", "Open price");
    indicators[kIndFixWeight] = indicator("strDisplayInfo_symbFixWeight", "Fix weight");
    indicators[kIndFixPrice] = indicator("strDisplayInfo_symbFixPrice", "Fix price");
    states->addStretch();
    grid->addLayout(states, 4, 1, 1, 3);
}

void TDisplayPanel::Clear() {
    for (QLabel* label :
         {strDisplayInfo_Text, strDisplayInfo_Code, strDisplayInfo_Weight, strDisplayInfo_IntWeight1,
          strDisplayInfo_IntTareWeight1, strDisplayInfo_Price, strDisplayInfo_Total})
        label->clear();
}

void TDisplayPanel::SetNoTareWeight(bool noTare) {
    strDisplayInfo_IntTareWeight1->setVisible(!noTare);
    DisLabel5->setText(centre::Str(noTare ? centre::kStrInternalWeight : centre::kStrWeightTare));
}

void TDisplayPanel::Apply(const DisplayReadout& r) {
    if (r.indicators)
        for (int i = 0; i < kIndicators; ++i) SetCaptionColours(indicators[i], (*r.indicators)[i]);
    strDisplayInfo_Text->setText(r.text);
    strDisplayInfo_Code->setText(r.code);
    strDisplayInfo_Weight->setText(r.weight);
    strDisplayInfo_IntWeight1->setText(r.intWeight);
    if (r.tareWeight) strDisplayInfo_IntTareWeight1->setText(*r.tareWeight);
    strDisplayInfo_Price->setText(r.price);
    strDisplayInfo_Total->setText(r.total);
    if (r.autoPrint && strDisplayInfo_symbAutoPrint)
        SetCaptionColours(strDisplayInfo_symbAutoPrint, *r.autoPrint);
    SetCaptionColours(strDisplayInfo_Weight, r.weightColours);
}

}  // namespace editor
