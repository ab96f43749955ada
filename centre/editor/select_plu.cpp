/*
 * Builds a modal goods picker. The constructor copies each goods grid row into Rows, keeping only
 * the columns in kPickerColumns, and the first row becomes the header. A read-only table model
 * views Rows in place. "Select" and a double click both go through gridDblClickCell with a Rows
 * index (view row plus one), which stores column 1's number in PLU and closes with result 1.
 * "Cancel" closes with 2.
 */
#include "centre/editor/select_plu.h"

#include <QAbstractTableModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "centre/editor/core/goods_grid.h"

namespace editor {

namespace {

// Column 0 and the goods columns 2..8: the columns the goods page shows,
// without the hot keys.
constexpr int kPickerColumns[] = {kColNo,          kColNumber, kColName,       kColCode,
                                  kColBarCodeType, kColPrice,  kColWeightUnit, kColDep};

// Holds a reference to Rows, not a copy, so Rows must stay unchanged while the view lives. Entry 0
// serves as the header and entry n+1 as view row n.
class RowsModel final : public QAbstractTableModel {
  public:
    RowsModel(const std::vector<QStringList>& rows, QObject* parent)
        : QAbstractTableModel(parent), rows_(rows) {}
    int rowCount(const QModelIndex& parent = {}) const override {
        // One less than the entries because entry 0 is the header: 5 entries in Rows show 4 rows.
        return parent.isValid() ? 0 : static_cast<int>(rows_.size()) - 1;
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(std::size(kPickerColumns));
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || role != Qt::DisplayRole) return {};
        // View row 0 reads Rows[1]. value() gives an empty string where a row has fewer cells than
        // columns.
        return rows_[static_cast<size_t>(index.row() + 1)].value(index.column());
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
        // Column titles come from the header entry; a section past its end shows empty.
        return rows_.front().value(section);
    }

  private:
    const std::vector<QStringList>& rows_;
};

}  // namespace

TSelectPLUForm::TSelectPLUForm(QWidget* owner, const TGoodsGrid& goods) : QDialog(owner) {
    setObjectName("SelectPLUForm");
    setWindowTitle("Select PLU...");
    Rows.reserve(static_cast<size_t>(goods.RowCount()));
    for (int r = 0; r < goods.RowCount(); ++r) {
        QStringList row;
        // Cells are taken in kPickerColumns order, so kColNumber lands at index 1, the column
        // gridDblClickCell reads.
        for (int c : kPickerColumns) row << goods.Cell(r, c);
        Rows.push_back(row);
    }
    auto* layout = new QVBoxLayout(this);
    grid = new QTableView(this);
    grid->setObjectName("grid");
    grid->setModel(new RowsModel(Rows, grid));
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->verticalHeader()->hide();
    // Preselects the first goods row so "Select" works without a click. With no goods rows nothing
    // is current, and butSelectClick returns at once.
    if (grid->model()->rowCount() > 0) grid->selectRow(0);
    layout->addWidget(grid);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    butSelect = new QPushButton("Select", this);
    butSelect->setObjectName("butSelect");
    butCancel = new QPushButton("Cancel", this);
    butCancel->setObjectName("butCancel");
    buttons->addWidget(butSelect);
    buttons->addWidget(butCancel);
    layout->addLayout(buttons);
    connect(butSelect, &QPushButton::clicked, this, [this] { butSelectClick(); });
    // Result 2 leaves PLU at 0.
    connect(butCancel, &QPushButton::clicked, this, [this] { done(2); });
    connect(grid, &QTableView::doubleClicked, this,
            [this](const QModelIndex& at) { gridDblClickCell(at.row() + 1, at.column()); });
    resize(640, 400);
}

void TSelectPLUForm::butSelectClick() {
    const QModelIndex current = grid->currentIndex();
    if (!current.isValid()) return;
    // Same path as a double click; the column is ignored there.
    gridDblClickCell(current.row() + 1, 0);
}

void TSelectPLUForm::gridDblClickCell(int row, int column) {
    (void)column;
    // The header (0) and indices past the end are refused, and the dialog stays open.
    if (row < 1 || row >= static_cast<int>(Rows.size())) return;
    // Column 1 holds the kColNumber text; CellInt turns it into the value kept in PLU.
    PLU = CellInt(Rows[static_cast<size_t>(row)].value(1));
    done(1);
}

}  // namespace editor
