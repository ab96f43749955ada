#pragma once
// The two-language name tables the service and the control centre share.
//
// Every row holds two Windows-1251 texts: column 0 English, column 1 Russian;
// the caller chooses the column. Every table but the goods field table ends
// with a row of two empty texts, so a caller may walk a table until the text
// in its column is empty. Nothing changes the tables once built.

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "common/goods_fields.h"

using TNameRow = std::array<std::string, 2>;
using TNameTable = std::vector<TNameRow>;

enum : int { kEnglishColumn = 0, kRussianColumn = 1 };

// The goods fields of common/goods_fields.h with a place in a goods file line, then
// the 16 message lines; no end row. Column 0 is the goods field key ("Number", ...
// "ShlefTime", ... "MessageString16"); the row number indexes the field layout entries.
inline constexpr int kGoodsFieldCount = kGoodsFileValueFields + kGoodsMessageLineFields;
const TNameTable& GoodsFieldNames();

const TNameTable& ReportColumnNames();     // 10 rows and the end row
const TNameTable& WeightUnitNames();       // 13 rows and the end row, by unit number
const TNameTable& PackageTypeNames();      // 4 rows and the end row
const TNameTable& LabelFormatNames();      // 8 rows and the end row
const TNameTable& RebateModeNames();       // 10 rows and the end row
const TNameTable& BarCodeFormatNames();    // 43 rows and the end row; row 39 is format 50
const TNameTable& UserBarCodePartNames();  // 11 rows and the end row

// The goods field key of a row (column 0), e.g. "ShlefTime" for row 9.
const std::string& GoodsFieldKey(int index);

// Hints with simple HTML markup: first English, second Russian.
const std::pair<std::u16string, std::u16string>& BarCodeLegendHint();
const std::pair<std::u16string, std::u16string>& LogoFileHint();
