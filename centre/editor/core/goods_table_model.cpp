/*
 * Presents grid rows 1.. as view rows 0.., with grid row 0 serving as the horizontal header. A
 * listener installed in the constructor turns the grid's cell changes and resets into Qt model
 * signals, so views follow edits made anywhere. Reads format decimal cells for display but return
 * the raw text for editing. Writes go through EditCell and then notify rowEdited.
 */
#include "centre/editor/core/goods_table_model.h"

namespace editor {

GoodsTableModel::GoodsTableModel(TGoodsGrid& grid, QObject* parent)
    : QAbstractTableModel(parent), grid_(grid) {
    TGoodsGrid::Listener listener;
    listener.cellChanged = [this](int row, int column) {
        // Row 0 holds the header texts, so a change there refreshes the header instead of a cell.
        if (row == 0) {
            emit headerDataChanged(Qt::Horizontal, column, column);
            return;
        }
        // Grid row n is view row n - 1.
        const QModelIndex at = index(row - 1, column);
        emit dataChanged(at, at);
    };
    listener.beginReset = [this] { beginResetModel(); };
    listener.endReset = [this] { endResetModel(); };
    grid_.SetListener(std::move(listener));
}

int GoodsTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : grid_.RowCount() - 1;
}

int GoodsTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kGoodsColumns;
}

void GoodsTableModel::SetPriceDecimals(int decimals) {
    priceDecimals_ = decimals;
    // Only the price column depends on the decimals; the row check avoids building indexes into an
    // empty model.
    if (rowCount() > 0) emit dataChanged(index(0, kColPrice), index(rowCount() - 1, kColPrice));
}

QString GoodsTableModel::DisplayText(int gridRow, int column) const {
    const QString& text = grid_.Cell(gridRow, column);
    int decimals = -1;
    // The price with the scale's decimals, the weights and the ice glaze with three.
    if (const TGoodsFieldRow* field = GoodsFieldOfColumn(column);
        field && field->Kind == TGoodsValueKind::Decimal)
        decimals = field->Id == gfPrice ? priceDecimals_ : 3;
    // Columns that are not decimal, and empty cells, are shown exactly as stored.
    if (decimals < 0 || text.isEmpty()) return text;
    try {
        // With 2 decimals, "12.5" shows as 12.50 with the current locale's decimal separator; text
        // that CellFloat rejects is shown unchanged.
        return QLocale().toString(CellFloat(text), 'f', decimals);
    } catch (const CellConversionError&) {
        return text;
    }
}

QVariant GoodsTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const int row = index.row() + 1, column = index.column();
    switch (role) {
        case Qt::DisplayRole:
            // The picture column shows no text, only the 16-pixel-high thumbnail from
            // DecorationRole.
            if (column == kColPicture) return {};
            return DisplayText(row, column);
        case Qt::EditRole:
            // The editor starts from the stored text rather than the formatted display text.
            return grid_.Cell(row, column);
        case Qt::DecorationRole:
            if (column == kColPicture && !grid_.Picture(row).isNull())
                return grid_.Picture(row).scaledToHeight(16);
            return {};
        case Qt::ToolTipRole:
            return CellHint(row, column, grid_.Cell(row, column));
        case Qt::TextAlignmentRole:
            if (column == kColButton || column == kColNumber || column == kColCode || column == kColNo)
                return int(Qt::AlignCenter);
            if (column == kColName) return int(Qt::AlignLeft | Qt::AlignVCenter);
            return int(Qt::AlignRight | Qt::AlignVCenter);
        default:
            return {};
    }
}

bool GoodsTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole || index.column() == kColNo) return false;
    QString text = value.toString();
    // Rebate text is converted before the comparison, so the check below sees the stored form.
    if (index.column() == kColRebate) text = RebateCellFromTyped(text);
    const int row = index.row() + 1;
    // Unchanged text is accepted without EditCell, which adds no undo step and does not call
    // rowEdited.
    if (grid_.Cell(row, index.column()) == text) return true;
    grid_.EditCell(row, index.column(), text);
    if (rowEdited) rowEdited(row);
    return true;
}

QVariant GoodsTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= kGoodsColumns) return {};
    if (role == Qt::DisplayRole) return grid_.Cell(0, section);
    if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
    return {};
}

Qt::ItemFlags GoodsTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() != kColNo) f |= Qt::ItemIsEditable;
    return f;
}

}  // namespace editor
