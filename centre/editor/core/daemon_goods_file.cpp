#include "centre/editor/core/daemon_goods_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "centre/editor/core/goods_grid_file.h"
#include "centre/editor/core/goods_transfer.h"
#include "platform/io/whole_file.h"
#include "platform/text/text.h"

namespace editor {

namespace {

// A number as the daemon reads it whatever its locale: "." as the decimal
// mark, no thousands separators, the shortest form of up to 15 digits.
std::string NumberText(double value) {
    QString text = QString::number(value, 'g', 15);
    if (text.contains('e')) {
        // Exponents are not read back; a fixed form is.
        text = QString::number(value, 'f', 15);
        while (text.endsWith('0')) text.chop(1);
        if (text.endsWith('.')) text.chop(1);
    }
    return text.toStdString();
}

// A text field in Windows-1251: quoted whole, inner quotes doubled and each
// line break one vertical tab, when it holds what would end the field or the line.
std::string TextField(const QString& cell) {
    std::string text = text::Utf8ToCp1251(cell.toStdString());
    if (text.find_first_of(";\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            quoted += "\"\"";
        } else if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            quoted += '\v';
        } else {
            quoted += c;
        }
    }
    return quoted + '"';
}

// The production date cell (a date-time number) as "hh:mm dd.MM.yyyy", the
// hour first, so the daemon loads the hour a direct send carries; empty for none.
std::string DateText(const QString& cell, const QLocale& locale) {
    if (cell.trimmed().isEmpty()) return {};
    const double value = CellFloat(cell, locale);
    if (value == 0) return {};
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
    text::DecodeDateTime(value, year, month, day, hour, minute, second, msec);
    char out[32];
    std::snprintf(out, sizeof out, "%02d:%02d %02d.%02d.%04d", hour, minute, day, month, year);
    return out;
}

// One goods row as a line; throws CellConversionError for a cell that is not
// the number its column needs.
std::string Line(const GoodsRow& row, const QLocale& locale) {
    std::string line;
    // The fields in the places the daemon's reader takes them from.
    for (const TGoodsFieldRow& field : kGoodsFields) {
        if (field.FilePosition < 0) continue;
        const QString& cell = row.cells[static_cast<size_t>(field.GridColumn)];
        switch (field.Kind) {
            case TGoodsValueKind::Whole:
                line += std::to_string(CellInt(cell));
                break;
            case TGoodsValueKind::Decimal:
                line += NumberText(CellFloat(cell, locale));
                break;
            case TGoodsValueKind::Text:
                line += TextField(cell);
                break;
            case TGoodsValueKind::Date:
                line += DateText(cell, locale);
                break;
            case TGoodsValueKind::ListCoded:
                line += std::to_string(CodeOfText(field.Codes, cell));
                break;
            case TGoodsValueKind::MessageNo:
                break;
        }
        line += ';';
    }
    // The 16 message lines by the rule of the direct send, one field each, so
    // goods print the same labels whichever way they reach the scale. A row
    // whose lines are blank sends no text directly and writes none here.
    const GoodsMessage message = GoodsMessageLines(row);
    if (message.any)
        for (const QString& text : message.lines) line += TextField(text) + ';';
    return line + "\r\n";
}

// Why the daemon will drop the row when it reads the file; empty when it
// loads it. The daemon drops an item without number, name or price, and
// anything a scale's record cannot carry.
QString DaemonSkips(const TGoodsGrid& grid, int row, const QLocale& locale) {
    const GoodsRow& goods = grid.Row(row);
    if (CellInt(goods.cells[kColNumber]) == 0) return "number 0";
    if (goods.cells[kColName].isEmpty()) return "no name";
    const QString misfit = GoodsRowThatDoesNotFit(grid, row);
    if (!misfit.isEmpty()) return "a value a scale cannot carry";
    if (CellFloat(goods.cells[kColPrice], locale) == 0) return "price 0";
    return {};
}

}  // namespace

DaemonGoodsFileResult DaemonGoodsFileBytes(const TGoodsGrid& grid, const QLocale& locale) {
    DaemonGoodsFileResult result;
    for (int row = 1; row < grid.RowCount(); ++row) {
        try {
            result.bytes += Line(grid.Row(row), locale);
            ++result.written;
            // Written all the same (the file is the grid's), but counted apart:
            // the administrator learns before the load which goods will not arrive.
            const QString why = DaemonSkips(grid, row, locale);
            if (!why.isEmpty()) {
                ++result.skipped;
                auto it = std::find_if(result.skips.begin(), result.skips.end(),
                                       [&](const DaemonGoodsSkip& s) { return s.reason == why; });
                if (it == result.skips.end())
                    result.skips.push_back({why, 1, row, GoodsRowThatDoesNotFit(grid, row)});
                else
                    ++it->count;
            }
        } catch (const CellConversionError&) {
            // The row is counted, never written half: the caller says how many
            // and which, so no goods go missing unseen.
            if (result.leftOut++ == 0) result.firstLeftOut = row;
        }
    }
    return result;
}

DaemonGoodsFileResult ExportGoodsToPluFile(const std::string& fileName, const TGoodsGrid& grid,
                                           const QLocale& locale) {
    // The daemon refuses a line whose production date has minutes, as the
    // direct send refuses the row: refused here too, before anything is written.
    for (int row = 1; row < grid.RowCount(); ++row) {
        const QString& cell = grid.Row(row).cells[kColProductionDate];
        double date = 0;
        try {
            date = cell.trimmed().isEmpty() ? 0 : CellFloat(cell, locale);
        } catch (const CellConversionError&) {
            continue;  // left out of the file and counted, as any cell that is not its number
        }
        if (const QString minutes = ProductionDateWithMinutes(row, date); !minutes.isEmpty())
            throw GoodsGridFileError(minutes.toStdString() + ": nothing was written to " + fileName);
    }
    DaemonGoodsFileResult result = DaemonGoodsFileBytes(grid, locale);
    try {
        io::ReplaceFileWhole(fileName, result.bytes);
    } catch (const std::system_error& e) {
        throw GoodsGridFileError("Cannot write file " + fileName + ": " + e.code().message());
    }
    return result;
}

}  // namespace editor
