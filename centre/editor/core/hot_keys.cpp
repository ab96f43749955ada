#include "centre/editor/core/hot_keys.h"

#include <QStringList>
#include <unordered_map>
#include <vector>

#include "centre/editor/core/goods_grid.h"
#include "centre/shell/store/config_store.h"
#include "common/service_records.h"
#include "platform/ini/ini_file.h"

namespace editor {

HotKeyCell CellOfKey(int key) {
    if (key <= 112) return {2 * ((key - 1) / kHotKeyColumns), (key - 1) % kHotKeyColumns};
    return {2 * ((key - 113) / kHotKeyColumns) + 1, (key - 113) % kHotKeyColumns};
}

int KeyOfCell(int row, int column) {
    if (row < 0 || row >= kHotKeyRows || column < 0 || column >= kHotKeyColumns) return 0;
    const int band = row / 2;
    return kHotKeyColumns * band + column + 1 + (row % 2 == 1 ? 112 : 0);
}

bool HotKeyValueAccepted(const QString& text) {
    if (text.isEmpty()) return true;
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok && value >= 0 && value <= kMaxHotKeyValue;
}

bool HotKeyValueAccepted(int key, const QString& text) {
    if (key > kScaleHotKeys) return text.trimmed().isEmpty() || text.trimmed() == "0";
    return HotKeyValueAccepted(text);
}

THotKeyMap::THotKeyMap() {
    SetAll(0);
}

void THotKeyMap::SetAll(int value) {
    for (QString& v : values_) v = QString::number(value);
}

int THotKeyMap::Number(int key) const {
    return CellInt(Value(key));
}

void THotKeyMap::RebuildButtons(TGoodsGrid& goods) const {
    // Goods number -> keys in ascending order; one pass over the keys and one
    // over the rows, so a long goods list is rebuilt at once.
    std::unordered_map<int, QStringList> keysOf;
    for (int key = 1; key <= kHotKeys; ++key) {
        bool ok = false;
        const QString t = Value(key).trimmed();
        const int v = t.isEmpty() ? 0 : t.toInt(&ok);
        if (ok || t.isEmpty()) keysOf[v] << QString::number(key);
    }
    for (int row = 1; row < goods.RowCount(); ++row) {
        bool ok = false;
        const QString t = goods.Cell(row, kColNumber).trimmed();
        const int number = t.isEmpty() ? 0 : t.toInt(&ok);
        const auto it = (ok || t.isEmpty()) ? keysOf.find(number) : keysOf.end();
        goods.SetCell(row, kColButton, it == keysOf.end() ? QString() : it->second.join(", "));
    }
}

void THotKeyMap::TakeScaleKeys(const THotKeyMap& read) {
    for (int key = 1; key <= kScaleHotKeys; ++key) SetValue(key, read.Value(key));
}

void THotKeyMap::ClearScaleKeys() {
    for (int key = 1; key <= kScaleHotKeys; ++key) SetValue(key, "0");
}

void THotKeyMap::ReadFromDriver(const com::OleObject& driver) {
    const com::OleObject::Member get = driver.Lookup("GetHotKeyValue");
    for (int key = 1; key <= kScaleHotKeys; ++key)
        SetValue(key, QString::number(driver.Call(get, {com::Variant(int32_t(key))}).ToInt()));
}

void THotKeyMap::PutIntoDriver(const com::OleObject& driver) const {
    driver.Call("InitBufferHotKey");
    const com::OleObject::Member set = driver.Lookup("SetHotKeyValue");
    for (int key = 1; key <= kScaleHotKeys; ++key)
        driver.Call(set, {com::Variant(int32_t(key)), com::Variant(int32_t(Number(key)))});
}

std::vector<int> THotKeyMap::KeysTheScaleLoses() const {
    std::vector<int> keys;
    for (int key = kScaleHotKeys + 1; key <= kHotKeys; ++key)
        if (!HotKeyValueAccepted(key, Value(key))) keys.push_back(key);
    return keys;
}

void THotKeyMap::LoadFromFile(const std::string& fileName) {
    const ini::TMemIniFile file(fileName);
    for (int key = 1; key <= kHotKeys; ++key) {
        const std::string text = file.ReadString("HotKeys", "Key" + std::to_string(key), "");
        int value = 0;
        if (!TryTextToInt(text, value)) value = 0;
        SetValue(key, QString::number(value));
    }
}

bool THotKeyMap::SaveToFile(const std::string& fileName) const {
    TTextLines lines;
    for (int key = 1; key <= kHotKeys; ++key)
        centre::SetStringListValue(lines, "Key" + std::to_string(key), Number(key));
    centre::SetStringListValue(lines, "Version", 1);
    return WriteIniSection(fileName, "HotKeys", lines);
}

}  // namespace editor
