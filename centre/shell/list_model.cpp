/*
 * Serves the equipment rows to Qt views: cell text decoded from UTF-8, alignment, the colour and
 * bold of the Load and Link state cells, tooltips built from BalloonOf, and in-place editing of
 * names and addresses. The rows live in one vector, and every change goes through the reset,
 * insert or remove calls or dataChanged, so attached views stay in step. While filling_ is set,
 * nothing can be edited or sorted. Removing a row renumbers the rows after it, and ClearList
 * leaves one numbered empty row.
 */
#include "centre/shell/list_model.h"

#include <QFont>
#include <algorithm>
#include <iterator>

#include "centre/shell/strings.h"
#include "platform/text/text.h"

namespace centre {

namespace {

QString Text(const std::string& utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

}  // namespace

CellLook LookOfStateCell(const QString& text) {
    CellLook look;
    // "OK" is tested first, so a text holding both "OK" and the error caption is drawn green and
    // bold; a text holding neither keeps the window text colour.
    if (text.contains("OK")) {
        look.colour = CellLook::Green;
        look.bold = true;
    } else if (text.contains(Str(kStrErrorCaption))) {
        look.colour = CellLook::Red;
    }
    return look;
}

ListScaleModel::ListScaleModel(QObject* parent) : QAbstractTableModel(parent) {}

int ListScaleModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ListScaleModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant ListScaleModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const int column = index.column();
    const ScaleRow& row = rows_[static_cast<size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            return Text(row.Cell(column));
        case Qt::TextAlignmentRole: {
            // Centring goes by column index: the number column and every column from kColIPAddress
            // through kColTest.
            bool centred = column == kColNumber || (column >= kColIPAddress && column <= kColTest);
            return QVariant::fromValue(Qt::AlignVCenter | (centred ? Qt::AlignHCenter : Qt::AlignLeft));
        }
        case Qt::ForegroundRole:
            if (column == kColLoad || column == kColLink) {
                switch (LookOfStateCell(Text(row.Cell(column))).colour) {
                    case CellLook::Green:
                        return QColor(0, 128, 0);
                    case CellLook::Red:
                        return QColor(255, 0, 0);
                    case CellLook::WindowText:
                        break;
                }
            }
            return {};
        case Qt::FontRole:
            if ((column == kColLoad || column == kColLink) && LookOfStateCell(Text(row.Cell(column))).bold) {
                QFont font;
                font.setBold(true);
                return font;
            }
            return {};
        case Qt::ToolTipRole: {
            // BalloonOf is not const, hence the cast. A cell whose balloon has no title gets no
            // tooltip, and the title and text are HTML-escaped before they go into the rich-text
            // tooltip.
            Balloon balloon = const_cast<ListScaleModel*>(this)->BalloonOf(index.row(), column);
            if (balloon.title.isEmpty()) return {};
            return "<b>" + balloon.title.toHtmlEscaped() + "</b><br>" + balloon.text.toHtmlEscaped();
        }
        default:
            return {};
    }
}

QVariant ListScaleModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const int numbered[] = {kStrHeaderNumber,
                                   kStrHeaderName,
                                   kStrHeaderAddress,
                                   kStrHeaderLoad,
                                   kStrHeaderLink,
                                   kStrHeaderSerial,
                                   0,
                                   kStrHeaderComment};
    // Sections 0 to 7 take their captions from the table, where the 0 entry gives section 6 an
    // empty caption; later sections use ColumnCaption.
    if (section >= 0 && section < 8) return numbered[section] ? Str(numbered[section]) : QString();
    return Text(ColumnCaption(section));
}

Qt::ItemFlags ListScaleModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    // Only the name and the address are edited in place.
    if (!filling_ && (index.column() == kColName || index.column() == kColIPAddress))
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool ListScaleModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable)) return false;
    // Writing back the same text succeeds without dataChanged or ListEdited, so an edit that
    // changes nothing does not mark the list edited.
    if (Cell(index.row(), index.column()) == value.toString()) return true;
    SetCell(index.row(), index.column(), value.toString());
    emit ListEdited();
    return true;
}

void ListScaleModel::sort(int column, Qt::SortOrder order) {
    if (filling_ || rows_.size() < 2 || column < 0 || column >= kColumnCount) return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    QModelIndexList before = persistentIndexList();
    // order_[i] is the old row that lands at place i, and newPlace is its inverse. With order_ =
    // {2,0,1}, old row 2 goes to place 0, row 0 to place 1 and row 1 to place 2, so a persistent
    // index on old row 0 moves to row 1. The stable sort keeps rows with equal text in their
    // previous order.
    std::vector<int> order_(rows_.size());
    for (size_t i = 0; i < order_.size(); ++i) order_[i] = static_cast<int>(i);
    std::stable_sort(order_.begin(), order_.end(), [&](int a, int b) {
        int c = Text(rows_[a].Cell(column)).localeAwareCompare(Text(rows_[b].Cell(column)));
        return order == Qt::AscendingOrder ? c < 0 : c > 0;
    });
    std::vector<ScaleRow> sorted;
    sorted.reserve(rows_.size());
    std::vector<int> newPlace(rows_.size());
    for (size_t i = 0; i < order_.size(); ++i) {
        sorted.push_back(std::move(rows_[order_[i]]));
        newPlace[order_[i]] = static_cast<int>(i);
    }
    rows_ = std::move(sorted);
    QModelIndexList after;
    for (const QModelIndex& index : before) after << this->index(newPlace[index.row()], index.column());
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void ListScaleModel::ResetRows(std::vector<ScaleRow> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void ListScaleModel::AppendRows(std::vector<ScaleRow> rows) {
    if (rows.empty()) return;
    const int first = rowCount();
    beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
    // An empty model takes the given vector whole instead of moving its rows across one by one.
    if (rows_.empty())
        rows_ = std::move(rows);
    else
        std::move(rows.begin(), rows.end(), std::back_inserter(rows_));
    endInsertRows();
}

QString ListScaleModel::Cell(int row, int column) const {
    if (row < 0 || row >= rowCount()) return {};
    return Text(rows_[static_cast<size_t>(row)].Cell(column));
}

void ListScaleModel::SetCell(int row, int column, const QString& text) {
    if (row < 0 || row >= rowCount()) return;
    rows_[static_cast<size_t>(row)].SetCell(column, text.toStdString());
    emit dataChanged(index(row, column), index(row, column));
}

int ListScaleModel::AppendRow() {
    int row = rowCount();
    beginInsertRows({}, row, row);
    rows_.emplace_back();
    endInsertRows();
    return row;
}

void ListScaleModel::RemoveRow(int row) {
    if (row < 0 || row >= rowCount()) return;
    // The rows numbered after it move down one, in whatever order the list is sorted, so
    // the numbers stay 1 to n as a load gives them.
    int gone = 0;
    // gone holds the removed row's number; if its number cell is not an integer, nothing is
    // renumbered. With rows numbered 1 to 5, removing the row numbered 3 turns 4 and 5 into 3 and
    // 4, wherever those rows sit.
    const bool numbered = text::TryStrToInt(Cell(row, kColNumber).trimmed().toStdString(), gone);
    beginRemoveRows({}, row, row);
    rows_.erase(rows_.begin() + row);
    endRemoveRows();
    if (!numbered) return;
    for (int r = 0; r < rowCount(); ++r) {
        int number = 0;
        if (text::TryStrToInt(Cell(r, kColNumber).trimmed().toStdString(), number) && number > gone)
            SetCell(r, kColNumber, QString::number(number - 1));
    }
}

void ListScaleModel::SetButtons(int row, bool on) {
    if (row < 0 || row >= rowCount()) return;
    rows_[static_cast<size_t>(row)].buttons = on;
    // The buttons flag has no column of its own, so the whole row is reported changed and the
    // delegate repaints its buttons.
    RowChanged(row);
}

void ListScaleModel::ClearList() {
    beginResetModel();
    // resize(1) keeps only the first row, or makes one in an empty list. That row is then cleared,
    // stripped of buttons and numbered 1, and the model reset tells views that every other row is
    // gone.
    rows_.resize(1);
    rows_[0].Clear();
    rows_[0].buttons = false;
    rows_[0].SetCell(kColNumber, "1");
    endResetModel();
}

void ListScaleModel::RowChanged(int row) {
    emit dataChanged(index(row, 0), index(row, kColumnCount - 1));
}

Balloon ListScaleModel::BalloonOf(int row, int column) {
    // A row outside the list, the header's -1 included, counts as a scale and has empty cell text.
    bool scale = row < 0 || row >= rowCount() || IsScale(rows_[static_cast<size_t>(row)]);
    QString cell = row >= 0 ? Cell(row, column) : QString();
    switch (column) {
        case kColNumber:
            return {Str(kStrHintEquipmentType), Str(scale ? kStrHintScale : kStrHintTerminal)};
        case kColName:
            return {Str(kStrHintName), cell};
        case kColIPAddress:
            return {Str(kStrHintAddress), cell};
        case kColLoad:
            return {Str(kStrHintLoadState), cell};
        case kColLink:
            // The Link balloon reports that no test has run for an empty cell, success when the
            // cell holds "OK", and otherwise an error with icon 2 (warning).
            if (cell.isEmpty()) return {Str(kStrHintLinkResult), Str(kStrHintTestNotRun)};
            if (cell.contains("OK")) return {Str(kStrHintLinkResult), Str(kStrHintTestOk)};
            return {Str(kStrHintLinkResult), Str(kStrHintTestError), 2};
        case kColSerialNo:
            return {Str(kStrHintSerial), cell};
        case kColTest:
            // The Test column's balloon uses the comment hint and shows that cell's own text.
            return {Str(kStrHintComment), cell};
        default:
            return {};
    }
}

}  // namespace centre
