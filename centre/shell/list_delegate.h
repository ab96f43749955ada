#pragma once
// The delegate of the equipment grid: it paints the rows' "Open" and "Test"
// buttons (no widget per row, so a list of a hundred thousand devices opens and
// scrolls as fast as a short one) and reports a click on one.

#include <QStyledItemDelegate>

namespace centre {

class ListScaleDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Where a row button sits in its cell (column 1: right edge, column 6: centred).
    static QRect ButtonRect(const QRect& cell, int column);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

  signals:
    void ButtonClicked(int column, int row);
};

}  // namespace centre
