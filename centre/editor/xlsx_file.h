#pragma once
// Excel workbooks (".xlsx") of the list files: written with libxlsxwriter,
// every cell as a text so that it reads back exactly; read from the first
// sheet by our own reader over libzip and libxml2. The reader takes shared,
// inline and formula-result strings and numbers (a number shows as the grid
// shows numbers); each entry it reads has a size cap, and its XML is read
// without network, DTD or entity expansion.

#include <cstddef>
#include <string>

#include <QString>
#include <vector>

#include "centre/editor/core/goods_grid.h"

namespace editor {

// A list file's table: rows of cell texts, the header row first.
using ListTable = std::vector<std::vector<QString>>;

struct XlsxLimits {
    size_t sheetBytes = size_t(256) << 20;          // the sheet's XML, unpacked
    size_t sharedStringsBytes = size_t(128) << 20;  // the shared strings' XML, unpacked
    size_t partBytes = size_t(4) << 20;             // the workbook and its relations
    int columns = kGoodsColumns;                    // cells right of these are not read
};

// Writes fileName whole (platform/io/whole_file.h), owner-only; throws
// GoodsGridFileError.
void WriteXlsxFile(const std::string& fileName, const ListTable& table);
// The first sheet: row 0 is the sheet's first row, then its rows that hold
// cells, in order. Throws GoodsGridFileError.
ListTable ReadXlsxFile(const std::string& fileName, const XlsxLimits& limits = {});

}  // namespace editor
