#pragma once
// The goods grid as a table view shows it: rows 1.. of TGoodsGrid are the
// view's rows, row 0 its header. Cells are edited through the grid's undo
// history; the row-number column is not editable. Alignment, float formats
// and hints follow the goods grid's display rules.

#include <QAbstractTableModel>
#include <QLocale>
#include <functional>

#include "centre/editor/core/goods_grid.h"

namespace editor {

class GoodsTableModel final : public QAbstractTableModel {
    Q_OBJECT
  public:
    explicit GoodsTableModel(TGoodsGrid& grid, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Decimals of the price column (the price decimal position of the parameters page).
    void SetPriceDecimals(int decimals);
    // The text a cell shows: floats of columns 6, 9, 10 and 16 in their formats.
    QString DisplayText(int gridRow, int column) const;
    TGoodsGrid& Grid() { return grid_; }
    // Called with the grid row after the person changed one of its cells.
    std::function<void(int gridRow)> rowEdited;

  private:
    TGoodsGrid& grid_;
    int priceDecimals_ = 2;
};

}  // namespace editor
