#pragma once
// The rows of the equipment list, without any window: one row per scale or
// shop terminal, forty text cells each (most of them hidden, holding the
// device's files). Texts are UTF-8.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace centre {

// Columns of the equipment list.
enum Column : int {
    kColNumber = 0,
    kColName = 1,
    kColIPAddress = 2,
    kColLoad = 3,
    kColLink = 4,
    kColSerialNo = 5,
    kColTest = 6,
    kColComment = 7,
    kColType = 8,
    kColIPPort = 9,
    kColBaseFile = 10,
    kColSettingsFile = 11,
    kColHotKeysFile = 12,
    kColLogoFile = 13,
    kColFirstLabel = 14,  // enable flag of label format j at 14 + 2j, its file at 15 + 2j
    kColFirstFont = 30,   // enable flag of font j at 30 + 2j, its file at 31 + 2j
    kColumnCount = 40,
};

inline constexpr int kLabelFormats = 8;
inline constexpr int kFonts = 5;
inline constexpr const char* kLabelFormatNames[kLabelFormats] = {"A0", "A1", "B0", "B1",
                                                                 "C0", "C1", "D0", "D1"};

// Captions of the forty columns; those of 8 to 39 are also the element names
// under which the configuration keeps the cells.
const std::string& ColumnCaption(int column);

// One row. Only the cells that hold text take memory, so a list of a hundred
// thousand devices with a handful of filled cells each stays small.
class ScaleRow {
  public:
    const std::string& Cell(int column) const;
    void SetCell(int column, std::string text);
    void Clear() { cells_.clear(); }
    // Room for that many filled cells (a loader that knows them in advance).
    void Reserve(size_t cells) { cells_.reserve(cells); }

    // The row shows its "Open" and "Test" buttons.
    bool buttons = false;

  private:
    std::vector<std::pair<uint8_t, std::string>> cells_;  // sorted by column
};

// Reads a cell as an integer the way the list does: surrounding blanks
// removed, empty text or "-" counting as 0. False when it is not an integer.
bool ReadCellInt(std::string_view text, int& value);

// The row-type rule: 0 scale, any other value a shop terminal. A Type cell
// that is not an integer is rewritten to "0" and the row counts as a scale.
int RowType(ScaleRow& row);
inline bool IsScale(ScaleRow& row) {
    return RowType(row) == 0;
}

}  // namespace centre
