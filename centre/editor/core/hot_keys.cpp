/*
 * Keeps each hot key's text value and its given flag, and moves them between the 14 x 16 map, the
 * goods grid's button column, the scale driver and the hot keys file. Keys 1 to kScaleHotKeys are
 * the ones the driver reads and writes; the rest exist only in the map and the file. The given
 * flag steers every transfer: a key nobody gave is skipped when saving, skipped when putting into
 * the driver, and calls no goods in RebuildButtons. TakeScaleKeys merges a map read from the
 * driver into this one and keeps the keys past the scale's.
 */
#include "centre/editor/core/hot_keys.h"

#include <QStringList>
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "centre/editor/core/goods_grid.h"
#include "centre/shell/store/config_store.h"
#include "common/service_records.h"
#include "platform/ini/ini_file.h"

namespace editor {

// Key 15 is band 1, so it sits at row 2, column 0; key 127 is band 1 of the lower half, so it sits
// at row 3, column 0.
HotKeyCell CellOfKey(int key) {
    if (key <= 112) return {2 * ((key - 1) / kHotKeyColumns), (key - 1) % kHotKeyColumns};
    return {2 * ((key - 113) / kHotKeyColumns) + 1, (key - 113) % kHotKeyColumns};
}

int KeyOfCell(int row, int column) {
    if (row < 0 || row >= kHotKeyRows || column < 0 || column >= kHotKeyColumns) return 0;
    const int band = row / 2;
    // This is the inverse of CellOfKey: row 3, column 0 is band 1, so 14 + 0 + 1 + 112 = 127.
    return kHotKeyColumns * band + column + 1 + (row % 2 == 1 ? 112 : 0);
}

bool HotKeyValueAccepted(const QString& text) {
    if (text.isEmpty()) return true;
    bool ok = false;
    // Base 10 is given explicitly, so "0x10" is refused instead of being read as hex.
    const int value = text.toInt(&ok, 10);
    return ok && value >= 0 && value <= kMaxHotKeyValue;
}

bool HotKeyValueAccepted(int key, const QString& text) {
    // Surrounding spaces are ignored here, so " 0 " counts as no goods.
    if (key > kScaleHotKeys) return text.trimmed().isEmpty() || text.trimmed() == "0";
    return HotKeyValueAccepted(text);
}

QString HotKeyNames(const std::vector<int>& keys) {
    QStringList runs;
    // The keys must be ascending for the runs to form: {1, 2, 3, 7} gives "1-3" and then "7",
    // which reads "hot keys 1-3, 7".
    for (size_t i = 0; i < keys.size();) {
        size_t j = i;
        while (j + 1 < keys.size() && keys[j + 1] == keys[j] + 1) ++j;
        runs << (j == i ? QString::number(keys[i]) : QString("%1-%2").arg(keys[i]).arg(keys[j]));
        i = j + 1;
    }
    if (runs.isEmpty()) return {};
    // Only a single key makes the word singular, so {5, 6} reads "hot keys 5-6".
    return (keys.size() == 1 ? "hot key " : "hot keys ") + runs.join(", ");
}

THotKeyMap::THotKeyMap() {
    // Values start as "0", and known_ is value-initialised to false.
    values_.fill(QStringLiteral("0"));
}

void THotKeyMap::SetAll(int value) {
    // Keys past the scale's are marked given as well, so any value other than 0 puts them in
    // KeysTheScaleLoses.
    values_.fill(QString::number(value));
    known_.fill(true);
}

std::vector<int> THotKeyMap::UnreadScaleKeys() const {
    std::vector<int> keys;
    for (int key = 1; key <= kScaleHotKeys; ++key)
        if (!Known(key)) keys.push_back(key);
    return keys;
}

bool THotKeyMap::AnyScaleKeyKnown() const {
    for (int key = 1; key <= kScaleHotKeys; ++key)
        if (Known(key)) return true;
    return false;
}

int THotKeyMap::Number(int key) const {
    return CellInt(Value(key));
}

void THotKeyMap::RebuildButtons(TGoodsGrid& goods) const {
    // Goods number -> keys in ascending order; one pass over the keys and one
    // over the rows, so a long goods list is rebuilt at once.
    std::unordered_map<int, QStringList> keysOf;
    for (int key = 1; key <= kHotKeys; ++key) {
        // A key's text that is not an integer is left out, and an empty text counts as goods
        // number 0.
        if (!Known(key)) continue;
        bool ok = false;
        const QString t = Value(key).trimmed();
        const int v = t.isEmpty() ? 0 : t.toInt(&ok);
        if (ok || t.isEmpty()) keysOf[v] << QString::number(key);
    }
    // Row 0 is left untouched. An empty goods number matches the keys holding 0, and a number that
    // is not an integer gets an empty column. Keys were added in ascending order, so keys 3 and
    // 115 both holding 42 give "3, 115".
    for (int row = 1; row < goods.RowCount(); ++row) {
        bool ok = false;
        const QString t = goods.Cell(row, kColNumber).trimmed();
        const int number = t.isEmpty() ? 0 : t.toInt(&ok);
        const auto it = (ok || t.isEmpty()) ? keysOf.find(number) : keysOf.end();
        goods.SetCell(row, kColButton, it == keysOf.end() ? QString() : it->second.join(", "));
    }
}

void THotKeyMap::TakeScaleKeys(const THotKeyMap& read) {
    for (int key = 1; key <= kScaleHotKeys; ++key) {
        // The flag is copied too, so a key that the read left not given becomes not given here.
        values_[static_cast<size_t>(key - 1)] = read.Value(key);
        known_[static_cast<size_t>(key - 1)] = read.Known(key);
    }
}

void THotKeyMap::ReadFromDriver(const com::OleObject& driver) {
    // The member is looked up once and reused for every key. SetValue marks each scale key as
    // given.
    const com::OleObject::Member get = driver.Lookup("GetHotKeyValue");
    for (int key = 1; key <= kScaleHotKeys; ++key)
        SetValue(key, QString::number(driver.Call(get, {com::Variant(int32_t(key))}).ToInt()));
}

void THotKeyMap::PutIntoDriver(const com::OleObject& driver) const {
    // The buffer is reset only when nothing is missing, because the keys skipped below rely on
    // what the buffer already holds.
    if (UnreadScaleKeys().empty()) driver.Call("InitBufferHotKey");
    const com::OleObject::Member set = driver.Lookup("SetHotKeyValue");
    for (int key = 1; key <= kScaleHotKeys; ++key)
        if (Known(key)) driver.Call(set, {com::Variant(int32_t(key)), com::Variant(int32_t(Number(key)))});
}

std::vector<int> THotKeyMap::KeysTheScaleLoses() const {
    std::vector<int> keys;
    for (int key = kScaleHotKeys + 1; key <= kHotKeys; ++key)
        if (Known(key) && !HotKeyValueAccepted(key, Value(key))) keys.push_back(key);
    return keys;
}

void THotKeyMap::LoadFromFile(const std::string& fileName) {
    const ini::TMemIniFile file(fileName);
    for (int key = 1; key <= kHotKeys; ++key) {
        const std::string name = "Key" + std::to_string(key);
        // A missing entry resets the key, so values from an earlier load do not linger.
        if (!file.ValueExists("HotKeys", name)) {
            values_[static_cast<size_t>(key - 1)] = QStringLiteral("0");
            known_[static_cast<size_t>(key - 1)] = false;
            continue;
        }
        int value = 0;
        // An entry that is not an integer loads as 0 but is still marked given.
        if (!TryTextToInt(file.ReadString("HotKeys", name, ""), value)) value = 0;
        SetValue(key, QString::number(value));
    }
}

bool THotKeyMap::SaveToFile(const std::string& fileName) const {
    // Nothing given, nothing to keep: a silent close makes no file of zeros.
    if (std::none_of(known_.begin(), known_.end(), [](bool known) { return known; })) return true;
    TTextLines lines;
    for (int key = 1; key <= kHotKeys; ++key)
        if (Known(key)) centre::SetStringListValue(lines, "Key" + std::to_string(key), Number(key));
    centre::SetStringListValue(lines, "Version", 1);
    return WriteIniSection(fileName, "HotKeys", lines);
}

}  // namespace editor
