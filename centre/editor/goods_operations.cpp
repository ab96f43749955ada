/*
 * Operations that change the goods grid in memory without talking to the scale, each working only
 * through TGoodsGrid's own calls. Cloning wraps its inserts in BeginUpdate/EndUpdate, and
 * generation builds all new rows before one AppendRows, then hands each one to the caller's
 * callback in turn.
 */
#include "centre/editor/goods_operations.h"

#include <algorithm>

#include "platform/text/text.h"

namespace editor {

void ClearGoods(TGoodsGrid& grid) {
    // Row 0 is the header, so a count of 1 leaves no goods.
    grid.SetRowCount(1);
}

void DeleteGoodsRows(TGoodsGrid& grid, std::vector<int> rows) {
    grid.DeleteRows(std::move(rows));
}

bool CloneGoodsRow(TGoodsGrid& grid, int r) {
    // Row 0 and rows past the end are refused before anything changes.
    if (r < 1 || r >= grid.RowCount()) return false;
    grid.BeginUpdate();
    grid.InsertRow(r);
    grid.RenumberRows();
    // InsertRow pushed the source down to r + 1, so the copy reads from there; column 0 is skipped
    // because RenumberRows has just set it.
    for (int c = 1; c < kGoodsColumns; ++c) grid.SetCell(r, c, grid.Cell(r + 1, c));
    grid.SetCell(r, kColButton, {});
    grid.SetCell(r, kColNN, {});
    grid.EndUpdate();
    return true;
}

QString Through8BitCodePage(const QString& text) {
    // The text goes through CP1251 and back, so it ends up as whatever the 8-bit conversion leaves
    // of it.
    const QByteArray utf8 = text.toUtf8();
    return QString::fromStdString(text::Cp1251ToUtf8(
        text::Utf8ToCp1251(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())))));
}

void GenerateGoods(TGoodsGrid& grid, const GeneratorParams& params, const GoodsDefaults& defaults,
                   const std::function<void(int i)>& progress, const std::function<void(int row)>& written) {
    // A count below 0 gives 0 and one above kMaxGeneratedGoods gives the maximum; first is the
    // grid row the first new goods lands in.
    const int count = std::clamp(params.count, 0, kMaxGeneratedGoods);
    const int first = grid.RowCount();
    // The defaults are the same for every item: made once, then copied (the
    // texts are shared, not duplicated).
    TGoodsGrid scratch;
    scratch.SetRowCount(2);
    scratch.SetRowDefaults(1, 65001, defaults);
    GoodsRow model = scratch.Row(1);
    model.cells[kColPrice] = FloatText(10);
    std::vector<GoodsRow> rows;
    rows.reserve(static_cast<size_t>(count));
    for (int i = 1; i <= count; ++i) {
        // With a header and 3 goods, first is 4, so item 1 gets number and code "4" and the suffix
        // " (1)".
        const QString number = QString::number(first + i - 1);
        const QString s = " (" + QString::number(i) + ")";
        GoodsRow& row = rows.emplace_back(model);
        row.cells[kColNo] = row.cells[kColNumber] = row.cells[kColCode] = number;
        row.cells[kColName] = params.numberInName ? params.name + s : params.name;
        row.cells[kColMessage1] = params.numberInMessages ? params.message1 + s : params.message1;
        row.cells[kColMessage2] = params.numberInMessages ? params.message2 + s : params.message2;
    }
    grid.AppendRows(std::move(rows));
    for (int i = 1; i <= count; ++i) {
        try {
            if (written) written(first + i - 1);
        } catch (...) {
            // The rows made before stay, and the one that failed, as if
            // appended one by one; none after it.
            grid.SetRowCount(first + i);
            throw;
        }
        // Runs for i = 1, 101, 201 and so on.
        if (progress && (i - 1) % 100 == 0) progress(i);
    }
}

}  // namespace editor
