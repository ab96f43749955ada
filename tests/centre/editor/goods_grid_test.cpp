// The goods grid's model: rebate and barcode texts, the reading rules of
// number cells under point and comma locales, the list-file conversions, the
// hints, the row check and the nine-level undo.

#include <gtest/gtest.h>

#include <QLocale>
#include <limits>
#include <utility>
#include <vector>

#include "centre/editor/core/goods_grid.h"

using namespace editor;

// Rebate texts map to codes by shape. "Rebate N%" gives N, "Mode rebate NoN" gives −N, and a text
// of neither shape gives 0, including an empty text and a bare "7". "Mode rebate Nox" gives −1, so
// a mode text whose number does not read still comes out negative.
TEST(GoodsGrid, RebateCodeFromText) {
    const struct {
        QString text;
        int code;
    } cases[] = {
        {"Rebate 15%", 15},
        {"No rebates", 0},
        {"Mode rebate No10", -10},
        {"Mode rebate Nox", -1},
        {"Rebate %", 0},
        {"abc", 0},
        {"", 0},
        {"7", 0},
        {"Mode rebate No3", -3},
        {"Rebate 99%", 99},
    };
    for (const auto& c : cases) EXPECT_EQ(RebateCodeFromText(c.text), c.code) << c.text.toStdString();
    // Each code, positive, zero or negative, survives the trip to its text and back, so a code
    // kept in a cell as text reads back unchanged.
    for (int code : {15, 0, -3, -10, 1, 99}) EXPECT_EQ(RebateCodeFromText(RebateTextFromCode(code)), code);
    EXPECT_EQ(RebateTextFromCode(15), "Rebate 15%");
    EXPECT_EQ(RebateTextFromCode(0), "No rebates");
    EXPECT_EQ(RebateTextFromCode(-3), "Mode rebate No3");
    // A number typed into the cell becomes its text; a text stays.
    EXPECT_EQ(RebateCellFromTyped("15"), "Rebate 15%");
    EXPECT_EQ(RebateCellFromTyped("0"), "No rebates");
    EXPECT_EQ(RebateCellFromTyped("-3"), "Mode rebate No3");
    EXPECT_EQ(RebateCellFromTyped("Rebate 5%"), "Rebate 5%");
}

// Only a list text yields a barcode code: a bare "7" reads as 0 although it is a number. Code 40
// has no text at all, while 99 has a user text.
TEST(GoodsGrid, BarcodeHelpers) {
    EXPECT_EQ(BarcodeCodeFromText("7"), 0);
    EXPECT_EQ(BarcodeCodeFromText(""), 0);
    EXPECT_EQ(BarcodeCodeFromText("07 - EAN13, DD(2) IIIII(5) X QQ.QQQ(5) C"), 7);
    EXPECT_EQ(BarcodeTextFromCode(7), "07 - EAN13, DD(2) IIIII(5) X QQ.QQQ(5) C");
    EXPECT_EQ(BarcodeTextFromCode(40), "");
    EXPECT_EQ(BarcodeTextFromCode(99), "99 - user barcode");
    // The index is the entry's place in the list of 43 texts, not its code: code 50 sits at index
    // 39. A code with no entry, such as 40, falls to index 0.
    EXPECT_EQ(BarcodeIndexFromCode(50), 39);
    EXPECT_EQ(BarcodeIndexFromCode(40), 0);
    EXPECT_EQ(GoodsLists::English().barcodes.size(), 43);
}

// CellInt trims blanks and reads an empty text or a lone "-" as 0. A fraction, letters, a trailing
// letter, or a value past the int range (99999999999 is over 2147483647) each throw
// CellConversionError.
TEST(GoodsGrid, NumberCellsUnderPointAndCommaLocales) {
    const QLocale point(QLocale::English, QLocale::UnitedStates);
    const QLocale comma(QLocale::German, QLocale::Germany);
    EXPECT_EQ(CellInt(" 12 "), 12);
    EXPECT_EQ(CellInt(""), 0);
    EXPECT_EQ(CellInt("-"), 0);
    EXPECT_EQ(CellInt("-5"), -5);
    for (const char* bad : {"1.5", "abc", "12a", "99999999999"})
        EXPECT_THROW(CellInt(bad), CellConversionError) << bad;
    const struct {
        QString text;
        double point, comma;
    } cases[] = {
        {"1234567.891", 1234567.891, 1234567891},  // "." groups thousands under a comma locale
        {"1234567,891", 1234567891, 1234567.891},
        {"1,234.5", 1234.5, 1.2345},
        {"$12.50", 12.5, 1250},
        {"-3.25", -3.25, -325},
        {"(2.5)", -2.5, -25},
        {"", 0, 0},
        {"-", 0, 0},
        {"12.5 kg", 12.5, 125},
        {"1e3", 1000, 1000},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(CellFloat(c.text, point), c.point) << c.text.toStdString();
        EXPECT_DOUBLE_EQ(CellFloat(c.text, comma), c.comma) << c.text.toStdString();
    }
    // A date text keeps characters that do not form a number.
    EXPECT_THROW(CellFloat("12.03.2024", point), CellConversionError);
    // An exponent mark with no digits after it does not form a number.
    EXPECT_THROW(CellFloat("1e", point), CellConversionError);
    // 15 significant digits: written and read back unchanged, in both locales.
    for (const QLocale& locale : {point, comma}) {
        for (double value : {1234567.891, 45291.520833, 0.001, -12.5, 999999.99}) {
            const QString text = FloatText(value, locale);
            EXPECT_DOUBLE_EQ(CellFloat(text, locale), value) << text.toStdString();
        }
    }
    // FloatText writes no grouping separators and uses the locale's own decimal sign, so the comma
    // locale writes "45291,520833".
    EXPECT_EQ(FloatText(1234567.891, point), "1234567.891");
    EXPECT_EQ(FloatText(45291.520833, comma), "45291,520833");
}

// List files keep codes for the list columns. SaveConversion turns a cell's text into its code,
// and LoadConversion turns a code back into the cell's text.
TEST(GoodsGrid, ListFileConversions) {
    GoodsDefaults d;  // the driver's standard defaults
    EXPECT_EQ(SaveConversion(kColBarCodeType, "07 - EAN13, DD(2) IIIII(5) X QQ.QQQ(5) C"), "7");
    // An unknown text saves as "0" for the barcode column but as "-1" for the weight unit.
    EXPECT_EQ(SaveConversion(kColBarCodeType, "x"), "0");
    EXPECT_EQ(SaveConversion(kColWeightUnit, "Kg"), "4");
    EXPECT_EQ(SaveConversion(kColWeightUnit, "stone"), "-1");
    EXPECT_EQ(SaveConversion(kColLabel, "D0"), "6");
    EXPECT_EQ(SaveConversion(kColPackageType, "Fix price"), "2");
    EXPECT_EQ(SaveConversion(kColRebate, "Mode rebate No4"), "-4");
    EXPECT_EQ(SaveConversion(kColName, "Milk"), "Milk");
    EXPECT_EQ(LoadConversion(kColBarCodeType, "7", d), "07 - EAN13, DD(2) IIIII(5) X QQ.QQQ(5) C");
    EXPECT_EQ(LoadConversion(kColBarCodeType, "40", d), "");
    // A code that does not read loads as the text a new row gets by default (barcode 7, label D0,
    // "No rebates"). An unlisted weight-unit code such as 99 loads as "Kg".
    EXPECT_EQ(LoadConversion(kColBarCodeType, "x", d), BarcodeTextFromCode(7));
    EXPECT_EQ(LoadConversion(kColWeightUnit, "99", d), "Kg");
    EXPECT_EQ(LoadConversion(kColWeightUnit, "1", d), "G");
    EXPECT_EQ(LoadConversion(kColLabel, "x", d), "D0");
    EXPECT_EQ(LoadConversion(kColPackageType, "3", d), "Fix weight & price");
    EXPECT_EQ(LoadConversion(kColRebate, "15", d), "Rebate 15%");
    EXPECT_EQ(LoadConversion(kColRebate, "x", d), "No rebates");
    // Columns outside the lists pass through unchanged in both directions.
    EXPECT_EQ(LoadConversion(kColName, "15", d), "15");
}

// In data rows the name and message columns show their length in characters after the text, as
// "Milk (4 )". Other columns, header row 0 and an empty text show the text alone.
TEST(GoodsGrid, HintsHeaderAndDefaults) {
    EXPECT_EQ(CellHint(1, kColName, "Milk"), "Milk (4 )");
    EXPECT_EQ(CellHint(1, kColMessage1, "ab"), "ab (2 )");
    EXPECT_EQ(CellHint(1, kColPrice, "12"), "12");
    EXPECT_EQ(CellHint(0, kColName, "Name"), "Name");
    EXPECT_EQ(CellHint(1, kColName, ""), "");
    EXPECT_TRUE(CellHint(1, kColName, QString(248, 'a')).endsWith(" (248 )"));
    // HeaderTexts gives names for columns 0 to 33 and an empty text at index 34. "ShlefTime" is
    // spelled as the code spells it.
    const auto header = TGoodsGrid::HeaderTexts();
    EXPECT_EQ(header[0], "No");
    EXPECT_EQ(header[1], "Button");
    EXPECT_EQ(header[2], "Number");
    EXPECT_EQ(header[11], "ShlefTime");
    EXPECT_EQ(header[33], "MessageString16");
    EXPECT_EQ(header[34], "");
    TGoodsGrid grid;
    grid.SetRowCount(3);
    grid.RenumberRows();
    // A column argument past every column, such as 65001, fills the whole row with defaults, and
    // here Number and Code both take 2 in row 2. A real column, as in the call below, fills only
    // that cell, which is why Tolerance stays empty there.
    grid.SetRowDefaults(2, 65001, GoodsDefaults{});
    EXPECT_EQ(grid.Cell(2, kColNumber), "2");
    EXPECT_EQ(grid.Cell(2, kColCode), "2");
    EXPECT_EQ(grid.Cell(2, kColBarCodeType), BarcodeTextFromCode(7));
    EXPECT_EQ(grid.Cell(2, kColWeightUnit), "Kg");
    EXPECT_EQ(grid.Cell(2, kColShlefTime), "364");
    EXPECT_EQ(grid.Cell(2, kColLabel), "D0");
    EXPECT_EQ(grid.Cell(2, kColRebate), "No rebates");
    EXPECT_EQ(grid.Cell(2, kColPackageType), "Normal");
    EXPECT_EQ(grid.Cell(2, kColTolerance), "5");
    EXPECT_EQ(grid.Cell(2, kColName), "");
    EXPECT_EQ(grid.Cell(1, kColNumber), "");  // the other row is untouched
    grid.SetRowDefaults(1, kColShlefTime, GoodsDefaults{});
    EXPECT_EQ(grid.Cell(1, kColShlefTime), "364");
    EXPECT_EQ(grid.Cell(1, kColTolerance), "");
}

// A data row may be left only once it has both a number and a name. Row 0, and an index past the
// last row, pass without a check.
TEST(GoodsGrid, RowCheck) {
    TGoodsGrid grid;
    EXPECT_TRUE(grid.RowChangeAllowed(0));
    EXPECT_TRUE(grid.RowChangeAllowed(1));  // only the header row: no check
    grid.SetRowCount(3);
    EXPECT_FALSE(grid.RowChangeAllowed(1));
    grid.SetCell(1, kColNumber, "5");
    EXPECT_FALSE(grid.RowChangeAllowed(1));  // the name is still empty
    grid.SetCell(1, kColName, "Milk");
    EXPECT_TRUE(grid.RowChangeAllowed(1));
    grid.SetCell(1, kColNumber, "");
    EXPECT_FALSE(grid.RowChangeAllowed(1));
    EXPECT_TRUE(grid.RowChangeAllowed(0));
    EXPECT_TRUE(grid.RowChangeAllowed(3));  // a row no longer there
}

TEST(GoodsGrid, TenEditsUndoNineDeepAndRedo) {
    TGoodsGrid grid;
    grid.SetRowCount(3);
    // Ten edits go to row 1's name and one to row 2's price, which makes eleven in all.
    for (int i = 1; i <= 10; ++i) grid.EditCell(1, kColName, QString("name %1").arg(i));
    grid.EditCell(2, kColPrice, "1.5");  // the eleventh edit, in another row
    int undone = 0;
    while (grid.CanUndo()) {
        grid.Undo();
        ++undone;
    }
    // Only nine steps are kept. The undos take back the price edit and then names 10 down to 3,
    // which leaves "name 2" in the cell.
    EXPECT_EQ(undone, 9);
    EXPECT_EQ(grid.Cell(2, kColPrice), "");
    EXPECT_EQ(grid.Cell(1, kColName), "name 2");  // the oldest two edits are out of reach
    int redone = 0;
    while (grid.CanRedo()) {
        grid.Redo();
        ++redone;
    }
    EXPECT_EQ(redone, 9);
    EXPECT_EQ(grid.Cell(1, kColName), "name 10");
    EXPECT_EQ(grid.Cell(2, kColPrice), "1.5");
    // A new edit after an undo drops the redo history.
    grid.Undo();
    grid.EditCell(1, kColCode, "9");
    EXPECT_FALSE(grid.CanRedo());
    // Deleting a row empties the history: an undo never lands in another row.
    grid.DeleteRow(1);
    EXPECT_FALSE(grid.CanUndo());
    EXPECT_FALSE(grid.CanRedo());
    grid.EditCell(1, kColName, "x");
    // Inserting a row clears the history, just as deleting one does.
    grid.InsertRow(1);
    EXPECT_FALSE(grid.CanUndo());
    grid.EditCell(1, kColName, "y");
    grid.SetRowCount(grid.RowCount());  // replacing the rows (a get) does the same
    EXPECT_FALSE(grid.CanUndo());
}

// A person's row deletion is undone like a cell edit: the rows come back in
// their places, numbered again, without their database key; an edit made
// after it is undone first.
TEST(GoodsGrid, DeletedRowsComeBackByUndoAndGoAgainByRedo) {
    TGoodsGrid grid;
    grid.SetRowCount(6);
    for (int r = 1; r <= 5; ++r) {
        grid.SetCell(r, kColName, QString("Goods %1").arg(r));
        grid.SetCell(r, kColNN, QString::number(100 + r));
    }
    grid.RenumberRows();
    // Each data row is listed as "No:Name", so a single list shows both the order of the rows and
    // their renumbering.
    auto names = [&] {
        QStringList all;
        for (int r = 1; r < grid.RowCount(); ++r) all << grid.Cell(r, kColNo) + ":" + grid.Cell(r, kColName);
        return all;
    };
    // Row 0, the duplicate 2 and the row 9 past the end are ignored, so only rows 2 and 4 go and
    // the three left are numbered 1 to 3. Nothing is waiting to be redone yet.
    grid.DeleteRows({4, 2, 2, 0, 9});
    EXPECT_EQ(names(), (QStringList{"1:Goods 1", "2:Goods 3", "3:Goods 5"}));
    EXPECT_EQ(grid.RedoDeletes(), std::vector<int>{});
    grid.EditCell(2, kColPrice, "1.5");
    // Undo returns the row its step touched, and the later price edit comes off first.
    EXPECT_EQ(grid.Undo(), 2);
    EXPECT_EQ(grid.Cell(2, kColPrice), "");
    std::vector<int> back;
    // Undoing the deletion reports the restored rows in ascending order. Restored row 2 comes back
    // without its key, while the key 103 moves along with row 3.
    grid.Undo(&back);
    EXPECT_EQ(back, (std::vector<int>{2, 4}));
    EXPECT_EQ(names(), (QStringList{"1:Goods 1", "2:Goods 2", "3:Goods 3", "4:Goods 4", "5:Goods 5"}));
    EXPECT_EQ(grid.Cell(2, kColNN), "");
    EXPECT_EQ(grid.Cell(3, kColNN), "103");
    EXPECT_FALSE(grid.CanUndo());
    // RedoDeletes names the rows the next redo would delete. Redo then returns 0 for the deletion
    // step and 2 for the price edit that follows it.
    EXPECT_EQ(grid.RedoDeletes(), (std::vector<int>{2, 4}));
    EXPECT_EQ(grid.Redo(), 0);
    EXPECT_EQ(names(), (QStringList{"1:Goods 1", "2:Goods 3", "3:Goods 5"}));
    EXPECT_EQ(grid.Redo(), 2);
    EXPECT_EQ(grid.Cell(2, kColPrice), "1.5");
    EXPECT_FALSE(grid.CanRedo());
}

TEST(GoodsGrid, MessageLinesOneRuleForEveryPath) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, QString>> cells;
        std::vector<QString> lines;  // the first lines; the rest are empty
        bool any;
        bool refused = false;
    } cases[] = {
        {"no text", {}, {}, false},
        {"blanks only", {{kColMessage1, "   "}, {kColMessage2 + 1, " "}}, {"", "   ", " "}, false},
        {"the additional line alone", {{kColMessage2, "Title"}}, {"Title"}, true},
        {"column 18 under it, its empty lines dropped",
         {{kColMessage2, "Title"}, {kColMessage1, "one\r\n\r\ntwo\nthree\n"}},
         {"Title", "one", "two", "three"},
         true},
        {"a lone carriage return breaks the line too",
         {{kColMessage1, "one\rtwo"}},
         {"", "one", "two"},
         true},
        {"lines 3 to 16 in their places",
         {{kColMessage2 + 1, "Third"}, {kColMessage16, "Last"}},
         {"", "", "Third", "", "", "", "", "", "", "", "", "", "", "", "", "Last"},
         true},
        {"column 18's lines move the later ones down",
         {{kColMessage1, "a\r\nb\r\nc"}, {kColMessage2 + 1, "Third"}},
         {"", "a", "b", "c", "Third"},
         true},
        {"text past line 16 is refused",
         {{kColMessage1, "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n14\n15"}, {kColMessage16, "x"}},
         {},
         true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GoodsRow row;
        // A fresh GoodsRow has empty cells, so only the listed columns hold text.
        for (const auto& [column, text] : c.cells) row.cells[static_cast<size_t>(column)] = text;
        if (c.refused) {
            EXPECT_THROW(GoodsMessageLines(row), CellConversionError);
            continue;
        }
        const GoodsMessage message = GoodsMessageLines(row);
        EXPECT_EQ(message.any, c.any);
        for (size_t line = 0; line < message.lines.size(); ++line)
            EXPECT_EQ(message.lines[line], line < c.lines.size() ? c.lines[line] : QString()) << line;
    }
}

// Only times on a whole hour are kept: 12.0/24 and 23.0/24 past the day pass, but 12:30, one
// second past midnight and infinity fail.
TEST(GoodsGrid, ProductionDatesTheScaleKeeps) {
    const double day = 45291;  // 31 December 2023
    EXPECT_TRUE(ProductionDateKept(day));
    EXPECT_TRUE(ProductionDateKept(day + 12.0 / 24));
    // As a cell keeps it: 15 digits.
    EXPECT_TRUE(ProductionDateKept(CellFloat(FloatText(day + 13.0 / 24, QLocale::c()), QLocale::c())));
    EXPECT_TRUE(ProductionDateKept(day + 23.0 / 24));
    EXPECT_FALSE(ProductionDateKept(day + 12.5 / 24));        // 12:30
    EXPECT_FALSE(ProductionDateKept(day + 1.0 / 24 / 3600));  // one second past midnight
    EXPECT_FALSE(ProductionDateKept(std::numeric_limits<double>::infinity()));
}

// The one row check of the send, the daemon's goods file and the lists: a
// value is named with its column when its cell does not read, with its field
// when the scale's record cannot carry it; the label is judged only when asked.
TEST(GoodsGrid, TheRowCheckOfEveryPath) {
    struct Case {
        const char* what;
        int column;
        QString text;
        bool packedTare;
        // −1 means the misfit names the record's field (price, tare, name, message) rather than a
        // column.
        int misfitColumn;       // -2: the row fits
        const char* misfitHas;  // part of the misfit's text
        bool labelOnly;         // fits when the label is not judged
    };
    // The 1031-character message is refused only when the label is judged.
    const QString longMessage = QString(1031, 'm');
    const Case cases[] = {
        {"defaults", kColNo, "1", false, -2, "", false},
        {"a rebate mode's negative code", kColRebate, RebateTextFromCode(-3), false, -2, "", false},
        {"a text of no list", kColWeightUnit, "stone", false, kColWeightUnit, "none of the items", false},
        {"a number that is none", kColNumber, "12a", false, kColNumber, "not a valid integer", false},
        {"a fraction finer than the price keeps", kColPrice, "12.345", false, -1, "Price", false},
        {"a tare of the wide field", kColTare, "20", false, -2, "", false},
        {"the same tare packed with the ice glaze", kColTare, "20", true, -1, "Tare", false},
        {"a name longer than a scale keeps", kColName, QString(247, 'n'), false, -1, "Name", false},
        {"a production date before the first the record keeps", kColProductionDate, "1000", false, -1, "",
         true},
        {"a message longer than a label", kColMessage1, longMessage, false, -1, "Message text", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TGoodsGrid grid;
        grid.SetRowCount(2);
        grid.SetCell(1, kColNo, "1");
        // The whole row gets its defaults and a name, so each case changes one cell of a row that
        // otherwise fits.
        grid.SetRowDefaults(1, 65001, GoodsDefaults{});
        grid.SetCell(1, kColName, "Milk");
        grid.SetCell(1, c.column, c.text);
        GoodsValues values;
        // The pair holds the packed-tare flag and whether the label is judged. The values are
        // filled only for the first call, and the second call judges the same row as a list does,
        // without the label.
        const std::optional<GoodsRowMisfit> misfit =
            GoodsRowDoesNotFit(grid.Row(1), {c.packedTare, true}, &values, nullptr, QLocale::c());
        const std::optional<GoodsRowMisfit> listMisfit =
            GoodsRowDoesNotFit(grid.Row(1), {c.packedTare, false}, nullptr, nullptr, QLocale::c());
        if (c.misfitColumn == -2) {
            // In a fitting row the values carry the defaults as numbers: weight unit Kg becomes 4
            // and the shelf time becomes 364.
            EXPECT_FALSE(misfit) << misfit->text;
            EXPECT_EQ(values[gfNumber], 1);
            EXPECT_EQ(values[gfWeightUnit], 4);
            EXPECT_EQ(values[gfShlefTime], 364);
            continue;
        }
        ASSERT_TRUE(misfit);
        EXPECT_EQ(misfit->column, c.misfitColumn);
        EXPECT_NE(misfit->text.find(c.misfitHas), std::string::npos) << misfit->text;
        // The cases marked labelOnly (the early production date and the long message) fit once the
        // label is not judged, while every other misfit shows in both calls.
        EXPECT_EQ(listMisfit.has_value(), !c.labelOnly);
    }
}
