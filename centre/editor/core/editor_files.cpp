#include "centre/editor/core/editor_files.h"

#include <QFileInfo>
#include <stdexcept>

#include "centre/editor/core/goods_grid_file.h"
#include "centre/shell/store/config_store.h"

namespace editor {

TEditorFiles::TEditorFiles(const std::string& settingsPath, const QString& address, const QString& goods,
                           const QString& settings, const QString& hotKeys) {
    const QString folder = QString::fromStdString(settingsPath) + "/" + address;
    goods_ = goods.isEmpty() ? folder + ".db" : goods;
    settings_ = settings.isEmpty() ? folder + ".ini" : settings;
    hotKeys_ = hotKeys.isEmpty() ? folder + ".key" : hotKeys;
}

void TEditorFiles::LoadGoods(TGoodsGrid& goods) {
    if (!QFileInfo::exists(goods_)) return;
    try {
        goods.ReplaceRows(LoadGoodsGridFile(goods_.toStdString()));
    } catch (...) {
        goodsBad_ = true;
        throw;
    }
}

void TEditorFiles::SaveGoods(const TGoodsGrid& goods) {
    if (goodsBad_) centre::KeepDamagedFile(goods_.toStdString());
    SaveGoodsGridFile(goods_.toStdString(), goods);
    goodsBad_ = false;
}

void TEditorFiles::LoadHotKeys(THotKeyMap& keys) {
    try {
        keys.LoadFromFile(hotKeys_.toStdString());
    } catch (...) {
        hotKeysBad_ = true;
        throw;
    }
}

void TEditorFiles::SaveHotKeys(const THotKeyMap& keys) {
    if (hotKeysBad_) centre::KeepDamagedFile(hotKeys_.toStdString());
    if (!keys.SaveToFile(hotKeys_.toStdString()))
        throw std::runtime_error("The hot keys file cannot be written: " + hotKeys_.toStdString());
    hotKeysBad_ = false;
}

}  // namespace editor
