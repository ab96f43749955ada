/*
 * Paints the Open and Test buttons of the equipment grid's rows straight onto their cells, and
 * turns a left-button release inside one into a ButtonClicked signal. Both paint and editorEvent
 * place the button through ButtonRect, so the drawn button and the clickable area always match. A
 * row shows buttons only while its buttons flag is set in ListScaleModel.
 */
#include "centre/shell/list_delegate.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

#include "centre/shell/list_model.h"
#include "centre/shell/strings.h"

namespace centre {

namespace {

bool ShowsButton(int column) {
    return column == kColName || column == kColTest;
}

}  // namespace

QRect ListScaleDelegate::ButtonRect(const QRect& cell, int column) {
    // The button is 18 px high and centred vertically: in a 30 px cell its top sits 6 px below the
    // cell's top.
    const int top = cell.top() + (cell.height() - 18) / 2;
    // In the name column a 62 px button ends flush with the cell's right edge; in the Test column
    // a 42 px button is centred in the cell.
    if (column == kColName) return QRect(cell.right() + 1 - 62, top, 62, 18);
    return QRect(cell.left() + (cell.width() - 42) / 2, top, 42, 18);
}

void ListScaleDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    auto* model = qobject_cast<const ListScaleModel*>(index.model());
    const bool hasButton =
        ShowsButton(index.column()) && model && model->Rows()[static_cast<size_t>(index.row())].buttons;
    if (hasButton && index.column() == kColName) {
        // The name ends (elided) before the Open button instead of under it.
        QStyleOptionViewItem text = option;
        text.rect.setRight(ButtonRect(option.rect, kColName).left() - 2);
        QStyledItemDelegate::paint(painter, text, index);
    } else {
        QStyledItemDelegate::paint(painter, option, index);
    }
    if (!hasButton) return;
    QStyleOptionButton button;
    button.rect = ButtonRect(option.rect, index.column());
    button.text = Str(index.column() == kColName ? kStrOpenButton : kStrTestButton);
    // Disabled buttons are drawn like enabled ones.
    button.state = QStyle::State_Enabled | QStyle::State_Raised;
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_PushButton, &button, painter, widget);
}

bool ListScaleDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                    const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event->type() == QEvent::MouseButtonRelease && ShowsButton(index.column())) {
        auto* listModel = qobject_cast<ListScaleModel*>(model);
        auto* mouse = static_cast<QMouseEvent*>(event);
        // A click counts only on a row with buttons, with the left button, and inside the painted
        // button's rectangle; any other release goes to the base delegate.
        if (listModel && listModel->Rows()[static_cast<size_t>(index.row())].buttons &&
            mouse->button() == Qt::LeftButton &&
            ButtonRect(option.rect, index.column()).contains(mouse->position().toPoint())) {
            emit ButtonClicked(index.column(), index.row());
            // Returning true keeps the base delegate from also handling this release.
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

}  // namespace centre
