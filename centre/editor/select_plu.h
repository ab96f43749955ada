#pragma once
// The goods picker of the hot key map ("Select PLU..."): a read-only list of
// the goods rows as the goods page shows them, without the hot keys column;
// "Select" or a double click on a goods row takes its number.

#include <QDialog>
#include <QStringList>
#include <vector>

class QTableView;
class QPushButton;

namespace editor {

class TGoodsGrid;

class TSelectPLUForm final : public QDialog {
  public:
    // rows: the goods grid's rows as shown (row 0 the header); the hot keys
    // column is left out, so the goods number is in column 1.
    TSelectPLUForm(QWidget* owner, const TGoodsGrid& goods);
    void butSelectClick();
    void gridDblClickCell(int row, int column);  // row 0 is the header
    // The picked goods number; 0 until one is picked.
    int PLU = 0;
    QTableView* grid;
    QPushButton *butSelect, *butCancel;
    // The picker's rows, header first.
    std::vector<QStringList> Rows;
};

}  // namespace editor
