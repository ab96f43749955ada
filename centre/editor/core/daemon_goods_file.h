#pragma once
// The loading daemon's goods file (".plu") written from the goods grid: one
// line per goods row, every field closed with ";", in the order of the goods
// field names, so that the daemon reads it delimited with the separator ";"
// and field i at position i. Windows-1251, numbers with ".", the production
// date with its hour as "hh:mm dd.MM.yyyy", a text holding ";", a quote or a line break quoted
// whole with its line breaks as vertical tabs, which the daemon turns back
// into line breaks. The message lines follow the direct send's rule, one
// field each.

#include <QLocale>
#include <QString>
#include <string>
#include <vector>

#include "centre/editor/core/goods_grid.h"

namespace editor {

// Rows the daemon will read and drop, by reason.
struct DaemonGoodsSkip {
    QString reason;  // "number 0", "no name", "price 0", "a value a scale cannot carry"
    int count = 0;
    int firstRow = 0;  // grid row of the first one
    QString detail;    // for a value: the first row's field and value
};

struct DaemonGoodsFileResult {
    std::string bytes;     // the file's content
    int written = 0;       // goods rows written
    int leftOut = 0;       // goods rows left out: a cell that is not the number its column needs
    int firstLeftOut = 0;  // grid row of the first one; 0 when none
    // Of the rows written, those the daemon will drop when it reads the file.
    int skipped = 0;
    std::vector<DaemonGoodsSkip> skips;
};

// The file's content for rows 1.. of the grid; cells are read with the
// locale's decimal separator, as the grid shows them.
DaemonGoodsFileResult DaemonGoodsFileBytes(const TGoodsGrid& grid, const QLocale& locale = QLocale());

// Writes that content to fileName through a temporary file beside it, so a
// failed write leaves the old file as it was. Throws GoodsGridFileError when the
// file cannot be written; the caller reports the rows left out.
DaemonGoodsFileResult ExportGoodsToPluFile(const std::string& fileName, const TGoodsGrid& grid,
                                           const QLocale& locale = QLocale());

}  // namespace editor
