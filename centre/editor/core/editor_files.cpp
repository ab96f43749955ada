/*
 * Works out the paths of one scale's goods, settings and hot keys files, and loads and saves the
 * goods grid and the hot key map through them. A failed load sets a flag for that file. The next
 * save first keeps the old file aside as a damaged copy, then writes over it. A save that returns
 * clears the flag.
 */
#include "centre/editor/core/editor_files.h"

#include <QFileInfo>
#include <stdexcept>

#include "centre/editor/core/goods_grid_file.h"
#include "centre/shell/store/config_store.h"

namespace editor {

namespace {

// A folder where the editor keeps one of its files: said as such, and left as it is (it is
// neither read, nor kept aside as a damaged file, nor written over).
void RefuseFolder(const QString& path, const char* what) {
    if (!QFileInfo(path).isDir()) return;
    throw std::runtime_error("The " + std::string(what) + " file " + path.toStdString() +
                             " is a folder, not a file: nothing was read from it, and it is left as it is. "
                             "Rename or remove the folder.");
}

}  // namespace

TEditorFiles::TEditorFiles(const std::string& settingsPath, const QString& address, const QString& goods,
                           const QString& settings, const QString& hotKeys) {
    const QString folder = QString::fromStdString(settingsPath) + "/" + address;
    // For example, settingsPath "/cfg", address "12" and an empty goods name give "/cfg/12.db".
    goods_ = goods.isEmpty() ? folder + ".db" : goods;
    settings_ = settings.isEmpty() ? folder + ".ini" : settings;
    hotKeys_ = hotKeys.isEmpty() ? folder + ".key" : hotKeys;
}

void TEditorFiles::LoadGoods(TGoodsGrid& goods) {
    // A missing goods file leaves the grid as it is and is not an error; LoadHotKeys makes no such
    // check.
    if (!QFileInfo::exists(goods_)) return;
    RefuseFolder(goods_, "goods");
    try {
        goods.ReplaceRows(LoadGoodsGridFile(goods_.toStdString()));
    } catch (...) {
        // The flag is set before rethrowing, so the next SaveGoods keeps the unreadable file aside
        // instead of writing over it.
        goodsBad_ = true;
        throw;
    }
}

void TEditorFiles::SaveGoods(const TGoodsGrid& goods) {
    RefuseFolder(goods_, "goods");
    if (goodsBad_) centre::KeepDamagedFile(goods_.toStdString());
    SaveGoodsGridFile(goods_.toStdString(), goods);
    // Reached only when the write returned; if SaveGoodsGridFile throws, the flag stays set.
    goodsBad_ = false;
}

void TEditorFiles::LoadHotKeys(THotKeyMap& keys) {
    RefuseFolder(hotKeys_, "hot keys");
    try {
        keys.LoadFromFile(hotKeys_.toStdString());
    } catch (...) {
        hotKeysBad_ = true;
        throw;
    }
}

void TEditorFiles::SaveHotKeys(const THotKeyMap& keys) {
    RefuseFolder(hotKeys_, "hot keys");
    if (hotKeysBad_) centre::KeepDamagedFile(hotKeys_.toStdString());
    if (!keys.SaveToFile(hotKeys_.toStdString()))
        throw std::runtime_error("The hot keys file cannot be written: " + hotKeys_.toStdString());
    hotKeysBad_ = false;
}

}  // namespace editor
