#pragma once
// The editor's goods grid mirrored into the scale's goods and message tables
// of the goods database: every change of goods rows is written at once, and
// the grid is filled from the tables when the editor opens. Each operation
// opens the scale's tables and closes them before it returns (also after an
// error), except a row written with keepOpen, whose caller closes them once
// at the end of its run (TMainData_DM::CloseScaleTables), which commits the
// whole run as one transaction. A failure gives false and the reason in
// error; the grid keeps its rows and the database what was written before.

#include <QString>
#include <vector>

#include "centre/editor/core/goods_grid.h"
#include "centre/editor/goods_database.h"

namespace editor {

// What the list columns are read against and fall back to.
struct GoodsMirrorLists {
    GoodsLists texts = GoodsLists::English();  // list texts matched without regard to case
    GoodsDefaults defaults;                    // the driver's PLU_*_Def
};

// Appends one grid row per goods record, in record order.
bool LoadGoodsFromDatabase(TMainData_DM& dm, const QString& address, TGoodsGrid& grid,
                           const GoodsMirrorLists& lists, QString* error = nullptr);
// Deletes every goods and message record of the scale.
bool ClearGoodsDatabase(TMainData_DM& dm, const QString& address, QString* error = nullptr);
// Appends a goods record (and a message record) per grid row and writes its
// NN into column 34; stops at the first row that fails, the rows before it stay.
bool SaveAllGoodsToDatabase(TMainData_DM& dm, const QString& address, TGoodsGrid& grid,
                            const GoodsMirrorLists& lists, QString* error = nullptr);
// Replaces the scale's goods and message records by rows, as one
// transaction: every row is read first (a cell without its number is named
// by row and column and nothing changes), and the old records go only
// together with the new ones' commit, so a failure, or the program killed
// part-way, leaves the old goods as they were. On success each row's
// column 34 holds its new record's NN.
bool ReplaceAllGoodsInDatabase(TMainData_DM& dm, const QString& address, std::vector<GoodsRow>& rows,
                               const GoodsMirrorLists& lists, QString* error = nullptr);
// Writes one row: updates the record column 34 names, else appends one.
bool SaveGoodsRowToDatabase(TMainData_DM& dm, const QString& address, TGoodsGrid& grid, int row,
                            bool keepOpen, const GoodsMirrorLists& lists, QString* error = nullptr);
// Deletes the row's goods record and its message record; a row never stored deletes nothing.
bool DeleteGoodsRowFromDatabase(TMainData_DM& dm, const QString& address, const TGoodsGrid& grid, int row,
                                QString* error = nullptr);

}  // namespace editor
