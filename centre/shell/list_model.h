#pragma once
// The equipment list as a Qt model over its rows; no widget here. The grid's
// delegate that paints the rows' buttons is list_delegate.h.

#include <QAbstractTableModel>
#include <QColor>
#include <vector>

#include "centre/shell/store/scale_list.h"

namespace centre {

// How a Load or Link cell is drawn.
struct CellLook {
    enum Colour { WindowText, Green, Red } colour = WindowText;
    bool bold = false;
};
CellLook LookOfStateCell(const QString& text);

struct Balloon {
    QString title, text;
    int icon = 0;  // 2: warning
};

class ListScaleModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    explicit ListScaleModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    void sort(int column, Qt::SortOrder order) override;

    const std::vector<ScaleRow>& Rows() const { return rows_; }
    // Replaces every row at once (start-up).
    void ResetRows(std::vector<ScaleRow> rows);
    // Adds rows after the last (a list that fills in while its file is read).
    void AppendRows(std::vector<ScaleRow> rows);
    // While the list fills in, nothing edits or sorts it in the grid.
    void SetFilling(bool on) { filling_ = on; }
    bool Filling() const { return filling_; }
    ScaleRow& Row(int row) { return rows_[static_cast<size_t>(row)]; }
    QString Cell(int row, int column) const;
    void SetCell(int row, int column, const QString& text);
    int AppendRow();
    // The row goes; the rows numbered after it move down one.
    void RemoveRow(int row);
    void SetButtons(int row, bool on);
    // One empty row numbered 1, without buttons.
    void ClearList();
    // The balloon of a cell; row -1 is the header, which counts as a scale.
    Balloon BalloonOf(int row, int column);

  signals:
    // A name or address was edited in the grid, or the rows were sorted: the
    // stored list no longer matches.
    void ListEdited();

  private:
    void RowChanged(int row);
    std::vector<ScaleRow> rows_;
    bool filling_ = false;
};

}  // namespace centre
