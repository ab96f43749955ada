#pragma once
// The files the editor keeps for one scale: the goods grid file (".db"), the
// settings file (".ini") and the hot keys file (".key"), named after the
// scale's address in the settings folder unless other names are given. A file
// that exists but could not be read is kept aside (as a damaged copy) before
// a new one replaces it, so a bad file is never lost by the close.

#include <QString>
#include <string>

#include "centre/editor/core/goods_grid.h"
#include "centre/editor/core/hot_keys.h"

namespace editor {

class TEditorFiles {
  public:
    // Empty names select settingsPath + "/" + address + ".db", ".ini" or ".key".
    TEditorFiles(const std::string& settingsPath, const QString& address, const QString& goods,
                 const QString& settings, const QString& hotKeys);

    const QString& Goods() const { return goods_; }
    const QString& Settings() const { return settings_; }
    const QString& HotKeys() const { return hotKeys_; }

    // The goods grid file's rows into goods when the file exists; throws what
    // reading raised (the file is then kept aside at the next save).
    void LoadGoods(TGoodsGrid& goods);
    // Throws what writing raised.
    void SaveGoods(const TGoodsGrid& goods);
    // The hot keys file into keys (none: every key 0); throws what reading
    // raised, as LoadGoods.
    void LoadHotKeys(THotKeyMap& keys);
    // Throws std::runtime_error when the file cannot be written.
    void SaveHotKeys(const THotKeyMap& keys);

  private:
    QString goods_, settings_, hotKeys_;
    bool goodsBad_ = false, hotKeysBad_ = false;
};

}  // namespace editor
