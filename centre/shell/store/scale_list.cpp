/*
 * Builds the column captions once, keeps a row's filled cells sparsely in a vector sorted by
 * column and searched by binary search, and reads the Type cell as an integer.
 */
#include "centre/shell/store/scale_list.h"

#include <algorithm>
#include <array>

#include "platform/text/text.h"

namespace centre {

const std::string& ColumnCaption(int column) {
    // Built on the first call. Labels fill columns 14 to 29 and fonts 30 to 39: label j = 1 gives
    // 16 "EnLabelA1" and 17 "LabelFileA1", and font 1 gives 33 "FontFile1".
    static const std::array<std::string, kColumnCount> captions = [] {
        std::array<std::string, kColumnCount> c{
            "No",      "Name", "IP address", "Load",     "Link",         "Serial No",   "",
            "Comment", "Type", "IPPort",     "BaseFile", "SettingsFile", "HotKeysFile", "LogoFile"};
        for (int j = 0; j < kLabelFormats; ++j) {
            c[kColFirstLabel + 2 * j] = std::string("EnLabel") + kLabelFormatNames[j];
            c[kColFirstLabel + 2 * j + 1] = std::string("LabelFile") + kLabelFormatNames[j];
        }
        for (int j = 0; j < kFonts; ++j) {
            c[kColFirstFont + 2 * j] = "EnFont" + std::to_string(j);
            c[kColFirstFont + 2 * j + 1] = "FontFile" + std::to_string(j);
        }
        return c;
    }();
    static const std::string none;
    return column >= 0 && column < kColumnCount ? captions[column] : none;
}

const std::string& ScaleRow::Cell(int column) const {
    static const std::string empty;
    // Binary search over the column-sorted cells; an unfilled column returns the shared empty
    // string.
    auto it = std::lower_bound(cells_.begin(), cells_.end(), column,
                               [](const auto& cell, int c) { return cell.first < c; });
    return it != cells_.end() && it->first == column ? it->second : empty;
}

void ScaleRow::SetCell(int column, std::string text) {
    // This bound also keeps the column within the uint8_t key.
    if (column < 0 || column >= kColumnCount) return;
    auto it = std::lower_bound(cells_.begin(), cells_.end(), column,
                               [](const auto& cell, int c) { return cell.first < c; });
    bool found = it != cells_.end() && it->first == column;
    // Empty text erases the cell rather than storing it. Inserting at the lower_bound position
    // keeps the vector sorted.
    if (text.empty()) {
        if (found) cells_.erase(it);
    } else if (found) {
        it->second = std::move(text);
    } else {
        cells_.insert(it, {static_cast<uint8_t>(column), std::move(text)});
    }
}

bool ReadCellInt(std::string_view cell, int& value) {
    std::string trimmed = text::Trim(cell);
    if (trimmed.empty() || trimmed == "-") {
        value = 0;
        return true;
    }
    return text::TryStrToInt(trimmed, value);
}

int RowType(ScaleRow& row) {
    int type = 0;
    // A bad Type is written back into the row, so later reads see "0".
    if (!ReadCellInt(row.Cell(kColType), type)) {
        row.SetCell(kColType, "0");
        return 0;
    }
    return type;
}

}  // namespace centre
