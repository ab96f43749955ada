#pragma once
// One goods row of the grid filled as the editor's defaults would fill it,
// with its own number, name and price, the numbers in the locale's form.

#include <QLocale>

#include "centre/editor/core/goods_grid.h"

namespace editortest {

// Store code number + codeOffset, barcode of code 7, "Kg", department 1,
// shelf life 364, label "D0", no rebates, package "Normal", tolerance 5.
inline void FillGoodsRow(editor::TGoodsGrid& grid, int row, int number, const QString& name, double price,
                         int codeOffset, const QLocale& locale) {
    using namespace editor;
    const GoodsLists& lists = GoodsLists::English();
    grid.SetCell(row, kColNumber, QString::number(number));
    grid.SetCell(row, kColName, name);
    grid.SetCell(row, kColCode, QString::number(number + codeOffset));
    grid.SetCell(row, kColBarCodeType, BarcodeTextFromCode(7));
    grid.SetCell(row, kColPrice, FloatText(price, locale));
    grid.SetCell(row, kColWeightUnit, ListText(lists.weightUnits, 4, 4));
    grid.SetCell(row, kColDep, "1");
    grid.SetCell(row, kColTare, FloatText(0, locale));
    grid.SetCell(row, kColIcePercent, FloatText(0, locale));
    grid.SetCell(row, kColShlefTime, "364");
    grid.SetCell(row, kColLabel, ListText(lists.labelFormats, 6, 6));
    grid.SetCell(row, kColRebate, RebateTextFromCode(0));
    grid.SetCell(row, kColPackageType, ListText(lists.packageTypes, 0, 0));
    grid.SetCell(row, kColPackageWeight, FloatText(0, locale));
    grid.SetCell(row, kColTolerance, "5");
}

// A goods row as the person adds it: the defaults, then the row number,
// goods number, store code (number + 100) and name.
inline void PersonRow(editor::TGoodsGrid& g, int r, int number, const QString& name) {
    using namespace editor;
    g.SetCell(r, kColNo, QString::number(r));
    g.SetRowDefaults(r, 65001, GoodsDefaults{});
    g.SetCell(r, kColNumber, QString::number(number));
    g.SetCell(r, kColCode, QString::number(number + 100));
    g.SetCell(r, kColName, name);
}

}  // namespace editortest
