/*
 * Presents the shared hot key map as a Qt table model and holds no values of its own. Each cell is
 * turned into its key through KeyOfCell, and that key's value and given flag are read from the
 * referenced THotKeyMap. Edits never write the map here: setData passes the typed text to the
 * validate callback, which decides and stores it. After the map changes as a whole, call Refresh
 * so that views repaint every cell.
 */
#include "centre/editor/core/hot_key_model.h"

#include <QColor>

namespace editor {

// The map is held by reference, so it must outlive the model.
HotKeyTableModel::HotKeyTableModel(THotKeyMap& map, std::function<bool(int, int, const QString&)> validate,
                                   QObject* parent)
    : QAbstractTableModel(parent), map_(map), validate_(std::move(validate)) {}

int HotKeyTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kHotKeyRows;
}

int HotKeyTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kHotKeyColumns;
}

QVariant HotKeyTableModel::data(const QModelIndex& index, int role) const {
    // An invalid index and a cell outside the map both give key 0, which shows nothing in any
    // role.
    const int key = index.isValid() ? KeyOfCell(index.row(), index.column()) : 0;
    if (key == 0) return {};
    switch (role) {
        case Qt::DisplayRole:
            // A key nobody gave shows no number: it has none of its own here.
            return map_.Known(key) ? map_.Value(key) : QString(kHotKeyNotRead);
        // Editing a key nobody gave starts from an empty text rather than the placeholder, so the
        // placeholder is not offered back as a value.
        case Qt::EditRole:
            return map_.Known(key) ? map_.Value(key) : QString();
        case Qt::ToolTipRole: {
            QString tip = key > kScaleHotKeys ? QString("Key %1: the scale does not keep this key").arg(key)
                                              : QString("Key %1").arg(key);
            // Keys past kScaleHotKeys can only come from the file, so their note differs from that
            // of a scale key nobody gave.
            if (!map_.Known(key))
                tip += key > kScaleHotKeys ? QString(": not in the hot keys file")
                                           : QString(
                                                 ": not read from the scale and not in the hot keys file; "
                                                 "neither saved nor sent, the scale keeps its own");
            return tip;
        }
        case Qt::ForegroundRole:
            if (!map_.Known(key)) return QColor(0x80, 0x80, 0x80);
            return {};
        case Qt::BackgroundRole:
            // Keys the scale does not keep are shown, greyed, and take no goods.
            if (key > kScaleHotKeys) return QColor(Qt::lightGray);
            return {};
        case Qt::TextAlignmentRole:
            return int(Qt::AlignCenter);
        default:
            return {};
    }
}

bool HotKeyTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole) return false;
    // The callback, not the model, writes the map; its result tells the view whether the edit was
    // taken.
    return validate_(index.row(), index.column(), value.toString());
}

Qt::ItemFlags HotKeyTableModel::flags(const QModelIndex& index) const {
    // Keys the scale does not keep are editable too; HotKeyValueAccepted limits them to no goods.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable : Qt::NoItemFlags;
}

void HotKeyTableModel::Refresh() {
    // One signal covers the whole grid, from cell (0, 0) to cell (15, 13).
    emit dataChanged(index(0, 0), index(kHotKeyRows - 1, kHotKeyColumns - 1));
}

}  // namespace editor
