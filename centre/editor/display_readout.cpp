/*
 * Builds the "Info on scale display" group box, a grid of bold value labels, captions and a row of
 * state indicators. Caption colours live on each label as the dynamic properties StartColor and
 * EndColor and are drawn as a vertical gradient style sheet. Apply copies a DisplayReadout into
 * the labels, and Clear empties their texts.
 */
#include "centre/editor/display_readout.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>

#include "centre/shell/strings.h"

namespace editor {

// A label never given these properties yields two invalid, default-constructed QColors.
CaptionColours CaptionColoursOf(const QLabel* label) {
    return {label->property("StartColor").value<QColor>(), label->property("EndColor").value<QColor>()};
}

void SetCaptionColours(QLabel* label, const CaptionColours& colours) {
    // Skipping equal colours avoids setting the style sheet again, which would make Qt restyle the
    // label on every Apply.
    if (CaptionColoursOf(label) == colours) return;
    label->setProperty("StartColor", colours.start);
    label->setProperty("EndColor", colours.end);
    // QColor::name gives #RRGGBB, so black to red becomes "stop:0 #000000, stop:1 #ff0000".
    label->setStyleSheet(QString("color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %1, stop:1 %2);")
                             .arg(colours.start.name(), colours.end.name()));
}

TDisplayPanel::TDisplayPanel(QWidget* parent, ReadoutWindow window)
    : QGroupBox("Info on scale display", parent) {
    setObjectName("panelDisplayInfo_Disp");
    auto* grid = new QGridLayout(this);
    // Value labels carry the object names both windows look them up by, and start black on black.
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
    // Caption labels get no object name and keep the default style.
    auto caption = [this](const QString& text) { return new QLabel(text, this); };
    strDisplayInfo_Text = value("strDisplayInfo_Text");
    strDisplayInfo_Code = value("strDisplayInfo_Code");
    strDisplayInfo_Price = value("strDisplayInfo_Price");
    strDisplayInfo_Total = value("strDisplayInfo_Total");
    strDisplayInfo_Weight = value("strDisplayInfo_Weight");
    strDisplayInfo_IntWeight1 = value("strDisplayInfo_IntWeight1");
    strDisplayInfo_IntTareWeight1 = value("strDisplayInfo_IntTareWeight1");
    // Starts as the internal-weight caption; SetNoTareWeight swaps it.
    DisLabel5 = caption(centre::Str(centre::kStrInternalWeight));
    DisLabel5->setObjectName("DisLabel5");
    grid->addWidget(caption("Text:"), 0, 0);
    // The text spans columns 1 to 3; the rows below pair a caption with a value twice.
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
    // Indicators are added to states in the order they are created, so the auto-print one, when
    // present, comes first.
    auto indicator = [&](const char* name, const QString& text) {
        auto* label = new QLabel(text, this);
        label->setObjectName(name);
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
        // Every indicator starts in the off colour until an Apply gives it one.
        SetCaptionColours(label, {kIndicatorOff, kIndicatorOff});
        states->addWidget(label);
        return label;
    };
    // Only the editor's panel has this label; elsewhere it stays null, and Apply checks for that.
    if (window == ReadoutWindow::Editor)
        strDisplayInfo_symbAutoPrint = indicator("strDisplayInfo_symbAutoPrint", "А");
    indicators[kIndAuto] = indicator("strDisplayInfo_symbAuto", "Auto");
    indicators[kIndTare] = indicator("strDisplayInfo_symbTare", "Tare");
    indicators[kIndZero] = indicator("strDisplayInfo_symbZero", "> 0 <");
    indicators[kIndOpenPrice] = indicator("strDisplayInfo_symbOpenPrice", "Open price");
    indicators[kIndFixWeight] = indicator("strDisplayInfo_symbFixWeight", "Fix weight");
    indicators[kIndFixPrice] = indicator("strDisplayInfo_symbFixPrice", "Fix price");
    // The stretch keeps the indicators packed to the left.
    states->addStretch();
    grid->addLayout(states, 4, 1, 1, 3);
}

void TDisplayPanel::Clear() {
    // Only the seven value labels are emptied; the indicators and DisLabel5 keep their texts.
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
    // Without indicator colours in the read-out, the indicators keep the colours they have; index
    // i matches the indicators array.
    if (r.indicators)
        for (int i = 0; i < kIndicators; ++i) SetCaptionColours(indicators[i], (*r.indicators)[i]);
    strDisplayInfo_Text->setText(r.text);
    strDisplayInfo_Code->setText(r.code);
    strDisplayInfo_Weight->setText(r.weight);
    strDisplayInfo_IntWeight1->setText(r.intWeight);
    // A missing tare read-out leaves the previous tare text in place.
    if (r.tareWeight) strDisplayInfo_IntTareWeight1->setText(*r.tareWeight);
    strDisplayInfo_Price->setText(r.price);
    strDisplayInfo_Total->setText(r.total);
    if (r.autoPrint && strDisplayInfo_symbAutoPrint)
        SetCaptionColours(strDisplayInfo_symbAutoPrint, *r.autoPrint);
    // The weight colours are applied on every read-out.
    SetCaptionColours(strDisplayInfo_Weight, r.weightColours);
}

}  // namespace editor
