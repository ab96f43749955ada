#include "centre/editor/goods_operations.h"

#include <algorithm>

#include "platform/text/text.h"

namespace editor {

void ClearGoods(TGoodsGrid& grid) {
    grid.SetRowCount(1);
}

void DeleteGoodsRows(TGoodsGrid& grid, std::vector<int> rows) {
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // One pass over the kept rows: deleting a large block one row at a time
    // would move the rest of the list once per row.
    std::vector<GoodsRow> kept;
    kept.reserve(static_cast<size_t>(grid.RowCount()));
    auto next = rows.begin();
    for (int row = 1; row < grid.RowCount(); ++row) {
        while (next != rows.end() && *next < row) ++next;
        if (next != rows.end() && *next == row) continue;
        kept.push_back(grid.Row(row));
    }
    grid.BeginUpdate();
    grid.ReplaceRows(std::move(kept));
    grid.RenumberRows();
    grid.EndUpdate();
}

bool CloneGoodsRow(TGoodsGrid& grid, int r) {
    if (r < 1 || r >= grid.RowCount()) return false;
    grid.BeginUpdate();
    grid.InsertRow(r);
    grid.RenumberRows();
    for (int c = 1; c < kGoodsColumns; ++c) grid.SetCell(r, c, grid.Cell(r + 1, c));
    grid.SetCell(r, kColButton, {});
    grid.SetCell(r, kColNN, {});
    grid.EndUpdate();
    return true;
}

QString Through8BitCodePage(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return QString::fromStdString(text::Cp1251ToUtf8(
        text::Utf8ToCp1251(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())))));
}

void GenerateGoods(TGoodsGrid& grid, const GeneratorParams& params, const GoodsDefaults& defaults,
                   const std::function<void(int i)>& progress, const std::function<void(int row)>& written) {
    const int count = std::clamp(params.count, 0, kMaxGeneratedGoods);
    const int first = grid.RowCount();
    const QString price = FloatText(10);
    grid.BeginUpdate();
    int filled = 0;
    try {
        grid.SetRowCount(first + count);
        for (int i = 1; i <= count; ++i) {
            const int row = first + i - 1;
            filled = i;
            const QString s = " (" + QString::number(i) + ")";
            grid.SetCell(row, kColNo, QString::number(row));
            grid.SetRowDefaults(row, 65001, defaults);
            grid.SetCell(row, kColName, params.numberInName ? params.name + s : params.name);
            grid.SetCell(row, kColPrice, price);
            grid.SetCell(row, kColMessage1, params.numberInMessages ? params.message1 + s : params.message1);
            grid.SetCell(row, kColMessage2, params.numberInMessages ? params.message2 + s : params.message2);
            if (written) written(row);
            if (progress && (i - 1) % 100 == 0) progress(i);
        }
    } catch (...) {
        // The rows made so far stay, as if appended one by one; none is left empty.
        grid.SetRowCount(first + filled);
        grid.EndUpdate();
        throw;
    }
    grid.EndUpdate();
}

}  // namespace editor
