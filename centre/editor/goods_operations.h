#pragma once
// The goods list operations that change the goods grid without talking to
// the scale: clearing, deleting rows, cloning a row and generating goods.
// Widget-free, so the window's handlers stay thin and tests drive them
// directly.

#include <QString>
#include <functional>
#include <vector>

#include "centre/editor/core/goods_grid.h"

namespace editor {

// Keeps only the header row.
void ClearGoods(TGoodsGrid& grid);

// Removes the given goods rows (any order, repeats and row 0 ignored) in one
// pass, then numbers the rows again; an undo puts them back.
void DeleteGoodsRows(TGoodsGrid& grid, std::vector<int> rows);

// Inserts a copy of goods row r before it, so the source moves to r + 1: the
// copy has the source's texts but no hot keys (column 1), no database key
// (column 34) and no picture. Rows are numbered again. False when r is no
// goods row.
bool CloneGoodsRow(TGoodsGrid& grid, int r);

struct GeneratorParams {
    int count = 1;  // 1..100000
    QString name, message1, message2;
    bool numberInName = true, numberInMessages = true;
};
inline constexpr int kMaxGeneratedGoods = 100000;
// A generator text as the scale keeps it: through the 8-bit code page.
QString Through8BitCodePage(const QString& text);

// Appends params.count goods: each with the defaults (number and store code
// its row number), the name, price 10 and the two message lines, " (i)"
// appended where the flags say. written(row) runs for each new row in turn
// (where the goods database takes it), and progress(i) after rows 1, 101,
// 201, ...; when written raises, the rows after that one are taken away.
void GenerateGoods(TGoodsGrid& grid, const GeneratorParams& params, const GoodsDefaults& defaults,
                   const std::function<void(int i)>& progress = {},
                   const std::function<void(int row)>& written = {});

}  // namespace editor
