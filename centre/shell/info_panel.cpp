/*
 * Builds a framed, initially hidden panel of read-only fields: the scale set when the tag is 10,
 * the terminal set for any other tag. Each field's label and edit are kept in a map under the
 * edit's object name, for lookup by Field and LabelOf. The panel hides itself on a press on its
 * frame, its caption, its error label or a row label.
 */
#include "centre/shell/info_panel.h"

#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>

namespace centre {

TDeviceInfoPanel::TDeviceInfoPanel(QWidget* parent, int tag) : QFrame(parent), tag_(tag) {
    // Only 10 selects the scale layout. Every other tag builds the terminal panel.
    const bool scale = tag == 10;
    setObjectName(scale ? "panelDisplayInfo_Ver" : "panelDisplayTVRInfo_Ver");
    setProperty("Tag", tag);
    setFrameShape(QFrame::Box);
    setAutoFillBackground(true);
    auto* grid = new QGridLayout(this);
    caption_ = new QLabel(scale ? "Scale info" : "Terminal info");
    caption_->setStyleSheet("font-weight: bold; background: #3060A0; color: white; padding: 2px;");
    // The caption, the error label and each row label are filtered so that a press on them hides
    // the panel. The edits have no filter.
    caption_->installEventFilter(this);
    grid->addWidget(caption_, 0, 0, 1, 2);
    strInfo_ErrorLink =
        new QLabel(scale ? "Connection to the scale is missing" : "Connection to the terminal is missing");
    strInfo_ErrorLink->setObjectName(scale ? "strInfo_ErrorLink" : "strInfo_TVRErrorLink");
    strInfo_ErrorLink->setStyleSheet("color: #C00000; font-weight: bold;");
    strInfo_ErrorLink->setProperty("Tag", tag);
    strInfo_ErrorLink->installEventFilter(this);
    grid->addWidget(strInfo_ErrorLink, 1, 0, 1, 2);

    std::vector<std::pair<const char*, const char*>> rows;
    if (scale)
        rows = {{"strInfo_ScaleModel", "Model:"},       {"strInfo_SerialNumber", "No"},
                {"strInfo_ScaleVersion", "Version No"}, {"strInfo_ScaleVersionDate", "at"},
                {"strInfo_ExtTexts", "Ext text:"},      {"strInfo_MaxMessages", "Message loading/all:"},
                {"strInfo_DisplayType", "Display type"}};
    else
        rows = {{"strInfo_TVRModel", "Model:"},
                {"strInfo_TVRVersion", "Version No"},
                {"strInfo_TVRVersionDate", "at"},
                {"strInfo_TVRTotalFlash", "Total Flash-memory:"},
                {"strInfo_TVRFreeFlash", "Free Flash-memory:"}};
    // The rows start at grid row 2, under the caption (row 0) and the error label (row 1).
    int r = 2;
    for (const auto& [name, text] : rows) {
        auto* label = new QLabel(text);
        label->setProperty("Tag", tag);
        label->installEventFilter(this);
        auto* edit = new QLineEdit;
        edit->setObjectName(name);
        edit->setReadOnly(true);
        edit->setProperty("Tag", tag);
        grid->addWidget(label, r, 0);
        grid->addWidget(edit, r, 1);
        // The key is the edit's object name. Field() and LabelOf() return null for a name not
        // built here, such as a scale name on the terminal panel.
        fields_[name] = {label, edit};
        ++r;
    }
    hide();
}

void TDeviceInfoPanel::SetCaption(const QString& caption) {
    caption_->setText(caption);
}

QString TDeviceInfoPanel::Caption() const {
    return caption_->text();
}

void TDeviceInfoPanel::ShowLinkError(bool error) {
    strInfo_ErrorLink->setVisible(error);
    for (auto& [name, pair] : fields_) {
        pair.first->setVisible(!error);
        pair.second->setVisible(!error);
    }
    // The panel shrinks to its visible contents, since the error label and the field rows swap
    // places.
    adjustSize();
}

bool TDeviceInfoPanel::LinkErrorShown() const {
    // isHidden() reflects the label's own flag, so the answer holds even while the whole panel is
    // hidden.
    return !strInfo_ErrorLink->isHidden();
}

QLineEdit* TDeviceInfoPanel::Field(const QString& name) const {
    auto it = fields_.find(name);
    return it == fields_.end() ? nullptr : it->second.second;
}

QLabel* TDeviceInfoPanel::LabelOf(const QString& name) const {
    auto it = fields_.find(name);
    return it == fields_.end() ? nullptr : it->second.first;
}

void TDeviceInfoPanel::ClearFields() {
    // Only the edits are cleared; the row labels keep their text.
    for (auto& [name, pair] : fields_) pair.second->clear();
}

void TDeviceInfoPanel::PanelClicked() {
    hide();
}

void TDeviceInfoPanel::mousePressEvent(QMouseEvent* event) {
    PanelClicked();
    event->accept();
}

bool TDeviceInfoPanel::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
        PanelClicked();
        // Returning true consumes the press or double-click, so the watched label never sees it.
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

}  // namespace centre
