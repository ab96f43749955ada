#pragma once
// The hot key map as gridHotKeys shows it: 14 columns, 16 rows, each band of
// two rows a key above the key 112 further on. Typed values are validated;
// every cell is centred.

#include <QAbstractTableModel>

#include "centre/editor/core/hot_keys.h"

namespace editor {

// What a key nobody gave shows (read neither from the scale nor from the file).
inline constexpr const char* kHotKeyNotRead = "-";

class HotKeyTableModel final : public QAbstractTableModel {
    Q_OBJECT
  public:
    // validate(row, column, text) decides whether a typed text is taken.
    HotKeyTableModel(THotKeyMap& map, std::function<bool(int, int, const QString&)> validate,
                     QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // The map changed as a whole.
    void Refresh();

  private:
    THotKeyMap& map_;
    std::function<bool(int, int, const QString&)> validate_;
};

}  // namespace editor
