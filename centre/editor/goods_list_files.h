#pragma once
// The goods list files of "Save goods list..." and "Load goods list...", and
// the report's "Save report to file...", without widgets. A list is a table
// of texts in grid order, row 0 the header; the goods grid gives its table
// through the save conversion (codes for the list columns) and takes a read
// table back through the load conversion.
//
// Formats, by the position of the chooser's filter:
//   CSV: ";" between fields, CR LF between records, a field holding ";", a
//        quote or a line break quoted whole with inner quotes doubled.
//   text form: "<columns> <rows>", optional "cw <column> <width>" lines, then
//        "<column> <row> <text>" for each non-empty cell, the text with "\\",
//        "\r" and "\n" standing for a backslash, CR and LF.
//   ".db": the per-scale goods file (goods_grid_file.h), cells as they are.
//   RTF and HTML: a table, written only.
//   XML: list element "MainDataGrid", one "Data" element per row holding one
//        "Cell" element per column; read without network, DTD or entities.
//   ".xlsx": xlsx_file.h.
// The 8-bit files are written as Windows-1251. On reading, a byte-order mark
// (UTF-8, UTF-16) is honoured, and a file without one that is valid UTF-8
// with characters outside ASCII is read as UTF-8. A CSV whose last row is cut
// short, and a cell longer than any goods field, refuse the file; such a
// cell as soon as it is read. Every reader reads the whole file before
// anything changes, and throws
// GoodsGridFileError when it cannot.

#include <QIODevice>
#include <QLocale>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "centre/editor/core/daemon_goods_file.h"
#include "centre/editor/core/goods_grid.h"
#include "centre/editor/core/goods_grid_file.h"
#include "centre/editor/xlsx_file.h"
#include "common/value_limits.h"

namespace editor {

// The 1-based positions of the save chooser's filters.
enum ListSaveFilter : int {
    kSaveCsv = 1,
    kSaveText = 2,
    kSaveBinary = 3,
    kSaveWord = 4,
    kSaveExcel = 5,
    kSaveHtml = 6,
    kSaveXml = 7,
    kSavePlu = 8,  // goods only: the loading daemon's goods file
};
// The 1-based positions of the load chooser's filters; any other reads the text form.
enum ListLoadFilter : int { kLoadCsv = 1, kLoadExcel = 2, kLoadXml = 3 };

// The largest list file read.
inline constexpr size_t kMaxListFileBytes = size_t(256) << 20;
// The longest cell a list may hold: the longest text any goods field holds
// (the limits table's message text, held in column 18 with the 15 line
// breaks between its 16 lines). A longer cell refuses the file.
inline constexpr int kMaxListCellLength = limits::MessageText.MaxLength + 2 * 15;

// Rows 0.. of the grid, every column; data cells through SaveConversion when convert.
ListTable GridListTable(const TGoodsGrid& grid, bool convert);
// The goods rows of a read table: row 0 (the header) and empty rows left out,
// columns past the grid's dropped and missing ones empty, every data cell
// through LoadConversion, column 0 numbered 1.. .
std::vector<GoodsRow> GoodsRowsOfTable(ListTable table, const GoodsDefaults& defaults);

std::string CsvBytes(const ListTable& table);
ListTable ReadCsv(std::string_view bytes);
// The same, each record handed over as it is read (take may move its cells).
void ReadCsvRows(std::string_view bytes, const std::function<void(std::vector<QString>& row)>& take);
std::string TextFormBytes(const ListTable& table);
ListTable ReadTextForm(std::string_view bytes);
std::string XmlBytes(const ListTable& table);
ListTable ReadXml(std::string_view bytes);
std::string HtmlBytes(const ListTable& table);
std::string RtfBytes(const ListTable& table);

// A file's bytes, at most maxBytes; throws GoodsGridFileError.
std::string ReadWholeFile(const std::string& fileName, size_t maxBytes = kMaxListFileBytes);
// A list file's bytes from device for the load filter's reader (CSV, XML or
// the text form), at most maxBytes, read in pieces: a cell longer than any
// goods field (kMaxListCellLength) refuses the file as soon as the part of it
// that passes the cap is read, without reading the rest. Throws GoodsGridFileError.
std::string ReadListBytes(QIODevice& device, int filter, size_t maxBytes = kMaxListFileBytes);
// The same from a file.
std::string ReadListFile(const std::string& fileName, int filter);

// A table in the format of save filter 1, 2, 4, 5, 6 or 7.
void SaveListTable(const std::string& fileName, int filter, const ListTable& table);
// The goods grid in the format of any save filter; filter 8 gives what the
// daemon's goods file left out.
std::optional<DaemonGoodsFileResult> SaveGoodsList(const std::string& fileName, int filter,
                                                   const TGoodsGrid& grid, const QLocale& locale = QLocale());
// A list file's table read by the load filter's reader.
ListTable ReadListTable(const std::string& fileName, int filter);
// Every row can be taken into the grid and the goods database and reach a
// scale: it has a name and a number, each number cell reads as one, and
// every value fits the shared limits table (the send's own check,
// GoodsRowDoesNotFit, but for the label, which the send judges); throws
// GoodsGridFileError naming the first row and the field that does not.
void CheckGoodsRows(const std::vector<GoodsRow>& rows);
// The goods rows of a list file read by the load filter's reader and
// checked whole (CheckGoodsRows); the error names the file.
std::vector<GoodsRow> ReadGoodsList(const std::string& fileName, int filter, const GoodsDefaults& defaults);

}  // namespace editor
