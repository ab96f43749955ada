#pragma once
// The scale's 224 hot keys, without widgets: the value of every key as its
// cell holds it, whether anybody gave it (read from the scale, read from the
// hot keys file or set by a person), where each key sits in the 14 x 16 map,
// the goods grid's column 1 (the keys that call each goods item) and the hot
// keys file. A key nobody gave is nobody's value: it is neither written into
// the file nor sent, and the scale keeps its own.

#include <QString>
#include <array>
#include <string>
#include <vector>

#include "common/value_limits.h"
#include "platform/com/ole_object.h"

namespace editor {

class TGoodsGrid;

inline constexpr int kHotKeys = 224;
inline constexpr int kHotKeyColumns = 14;
inline constexpr int kHotKeyRows = 16;
inline constexpr int kMaxHotKeyValue = 999999;
// The keys a scale keeps (two pages of 84): the map shows 224 places, but a
// value in keys 169 to 224 would be lost.
inline constexpr int kScaleHotKeys = static_cast<int>(limits::HotKeyNumber.Max);

struct HotKeyCell {
    int row, column;
};
// The cell of key n (1..224): keys 1..112 in the upper row of each band of
// two rows, 113..224 in the lower one.
HotKeyCell CellOfKey(int key);
// The key of a cell; 0 outside the map.
int KeyOfCell(int row, int column);

// A typed key value is taken: empty, or a whole number 0..999999.
bool HotKeyValueAccepted(const QString& text);
// The same for a key: one the scale does not keep takes only "no goods".
bool HotKeyValueAccepted(int key, const QString& text);

// Keys for a person: "hot key 5", "hot keys 1-168", "hot keys 1-3, 7"; empty for none.
QString HotKeyNames(const std::vector<int>& keys);

class THotKeyMap {
  public:
    // Every key 0 and not read.
    THotKeyMap();
    const QString& Value(int key) const { return values_.at(static_cast<size_t>(key - 1)); }
    // The key's value, now given (typed, read or loaded).
    void SetValue(int key, const QString& text) {
        values_.at(static_cast<size_t>(key - 1)) = text;
        known_.at(static_cast<size_t>(key - 1)) = true;
    }
    // Whether the key's value was read from the scale or the file, or set.
    bool Known(int key) const { return known_.at(static_cast<size_t>(key - 1)); }
    // The keys the scale keeps (1..168) that nobody gave, ascending.
    std::vector<int> UnreadScaleKeys() const;
    // Whether any key the scale keeps was given.
    bool AnyScaleKeyKnown() const;
    // The key's goods number; an empty cell is 0. Throws CellConversionError
    // for a cell that does not hold an integer.
    int Number(int key) const;
    // Every key := value, given.
    void SetAll(int value);

    // Column 1 of every goods row: the keys whose value is the row's goods
    // number, ascending, joined by ", " (a key nobody gave calls no goods).
    void RebuildButtons(TGoodsGrid& goods) const;
    // Keys 1..168 := read's (what a read from the scale set); the keys the
    // scale does not keep stay as they are here.
    void TakeScaleKeys(const THotKeyMap& read);
    // Copies the driver's hot key buffer into the map, for the keys the scale
    // keeps: the others the driver reads as 0 whatever they held, and the
    // hot keys file keeps them.
    void ReadFromDriver(const com::OleObject& driver);
    // SetHotKeyValue for every key the scale keeps that was given (empty: 0),
    // over what the driver's buffer holds: InitBufferHotKey first when every
    // one was given, else the buffer must hold the scale's own keys.
    void PutIntoDriver(const com::OleObject& driver) const;
    // The keys past the scale's that were given goods (a cell that is no number too).
    std::vector<int> KeysTheScaleLoses() const;

    // The section HotKeys of the file: each key it holds is given; a key it
    // lacks (a missing file or section: every key) is 0 and not read. Throws
    // ini::IniError when the file exists but cannot be read.
    void LoadFromFile(const std::string& fileName);
    // Writes the section (the keys given, Version=1) through a temporary file,
    // keeping the file's other sections; false when it could not be written.
    // With no key given nothing is written (no file is made).
    bool SaveToFile(const std::string& fileName) const;

  private:
    std::array<QString, kHotKeys> values_;
    std::array<bool, kHotKeys> known_{};
};

}  // namespace editor
