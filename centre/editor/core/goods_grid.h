#pragma once
// The goods grid of the scale data editor, without widgets: row 0 is the
// header, every other row one goods item of kGoodsColumns texts and a picture. The
// transfer to and from the scale, the goods file, the hot key map and the
// list files read and write goods only through this model and the
// conversions below; the window shows it through GoodsTableModel.

#include <QImage>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <array>
#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/goods_fields.h"

namespace editor {

// The row's number and hot key, the goods fields, the message lines, the
// record's key in the goods database and the picture.
inline constexpr int kGoodsColumns = 2 + kGoodsFileValueFields + kGoodsMessageLineFields + 2;
// The goods fields' columns are those of the shared goods-field table.
constexpr int GridColumnOf(TGoodsFieldId field) {
    return GoodsField(field).GridColumn;
}
enum GoodsColumn : int {
    kColNo = 0,
    kColButton = 1,
    kColNumber = GridColumnOf(gfNumber),
    kColName = GridColumnOf(gfName),
    kColCode = GridColumnOf(gfAddCode),
    kColBarCodeType = GridColumnOf(gfBarCodeType),
    kColPrice = GridColumnOf(gfPrice),
    kColWeightUnit = GridColumnOf(gfWeightUnit),
    kColDep = GridColumnOf(gfDep),
    kColTare = GridColumnOf(gfTare),
    kColIcePercent = GridColumnOf(gfIcePercent),
    kColShlefTime = GridColumnOf(gfShlefTime),
    kColProductionDate = GridColumnOf(gfProductionDate),
    kColLabel = GridColumnOf(gfLabel),
    kColRebate = GridColumnOf(gfRebate),
    kColPackageType = GridColumnOf(gfPackageType),
    kColPackageWeight = GridColumnOf(gfPackageWeight),
    kColTolerance = GridColumnOf(gfTolerance),
    // The message lines follow the fields, one column each.
    kColMessage1 = 2 + kGoodsFileValueFields,
    kColMessage2 = kColMessage1 + 1,
    kColMessage16 = kColMessage1 + kGoodsMessageLineFields - 1,
    kColNN = kColMessage16 + 1,
    kColPicture = kColNN + 1,
};
static_assert(kColPicture + 1 == kGoodsColumns);
// The columns shown while the grid is not being saved or loaded whole.
inline constexpr int kFirstHiddenColumn = 9;
// Default widths of columns 1..8 when stored widths are not used.
inline constexpr std::array<int, 8> kDefaultColumnWidths = {60, 60, 130, 85, 110, 70, 70, 70};
inline constexpr int kRowNumberColumnWidth = 40;
// Undo and redo levels of cell edits.
inline constexpr int kUndoLevels = 9;

// A cell that does not hold the number its column needs.
class CellConversionError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The list texts the goods columns hold, English, built once from the shared
// name tables; the index of an item is its code (barcodes: the number in the
// first two characters).
struct GoodsLists {
    QStringList barcodes, weightUnits, labelFormats, packageTypes;
    QStringList barcodeFieldNames;
    static const GoodsLists& English();
};

// The fields a new row numbers with its row's number instead of a default.
constexpr bool NumberedByRow(TGoodsFieldId field) {
    return field == gfNumber || field == gfAddCode;
}

// The goods defaults of the driver (its *_Def properties), by field; a
// field the driver was not asked for holds the documented default.
struct GoodsDefaults {
    std::array<double, kGoodsFieldRows> values = [] {
        std::array<double, kGoodsFieldRows> v{};
        for (const TGoodsFieldRow& field : kGoodsFields) v[static_cast<size_t>(field.Id)] = field.Default;
        return v;
    }();
    double& operator[](TGoodsFieldId field) { return values[static_cast<size_t>(field)]; }
    double operator[](TGoodsFieldId field) const { return values[static_cast<size_t>(field)]; }
    // A whole field's default (a code, a number of days).
    int Whole(TGoodsFieldId field) const { return static_cast<int>((*this)[field]); }
};

// ---- Cell texts and numbers ---------------------------------------------------

// The rebate code of a rebate text: "Rebate 15%" 15, "No rebates" 0,
// "Mode rebate No3" -3, anything else 0.
int RebateCodeFromText(const QString& text);
QString RebateTextFromCode(int code);
// What a typed rebate cell becomes: a bare number is taken as a code and
// turned into its text; any other text stays as typed.
QString RebateCellFromTyped(const QString& typed);

// The structure code of a barcode format text (its first two characters; 0
// when shorter or not a number).
int BarcodeCodeFromText(const QString& text);
// The first list item of that code; empty when none.
QString BarcodeTextFromCode(int code, const QStringList& list = GoodsLists::English().barcodes);
// The index of the first list item of that code; 0 when none.
int BarcodeIndexFromCode(int code, const QStringList& list = GoodsLists::English().barcodes);

// An integer cell: blanks trimmed, "" and "-" are 0; throws CellConversionError.
int CellInt(const QString& text);
// A floating cell by the grid's reading rules, with the locale's decimal and
// thousand separators; throws CellConversionError.
double CellFloat(const QString& text, const QLocale& locale = QLocale());
// A floating number as a cell shows it: 15 significant digits, the locale's
// decimal separator, no thousand separators.
QString FloatText(double value, const QLocale& locale = QLocale());
// Column 18 as the scale keeps it under the additional line (column 19, the
// label's first line): its lines without the empty ones. The scale has room
// for kLabelTextLines of them.
inline constexpr int kLabelTextLines = 15;
QStringList LabelTextLines(const QString& cell);

// The 16 lines of a goods row's message, by the one rule the direct send and
// the loading daemon's goods file both follow, so a row prints the same label
// whichever way it reaches the scale: line 1 is column 19 (the additional
// line), the non-empty lines of column 18 follow it, then columns 20 to 33
// each in its own line (message lines 3 to 16), moved down by as many lines
// as column 18 took beyond one.
inline constexpr int kGoodsMessageLines = 16;
struct GoodsRow;
struct GoodsMessage {
    std::array<QString, kGoodsMessageLines> lines;
    // Some line holds more than blanks; a row without it sends no message.
    bool any = false;
};
// Throws CellConversionError when text finds no line (more than 16 lines).
GoodsMessage GoodsMessageLines(const GoodsRow& row);

// Whether a production date (a date number) is one the scale keeps: it
// keeps whole hours, so a time with minutes or seconds would arrive changed.
bool ProductionDateKept(double date);

// The cell's hint: its text, and for names and messages " (<length> )" after it.
QString CellHint(int row, int column, const QString& text);

// The list-file conversions of a data cell (header row and column 0 are not converted).
QString SaveConversion(int column, const QString& text);
QString LoadConversion(int column, const QString& text, const GoodsDefaults& defaults);

// The item of index code in list, or of the default index when outside it.
QString ListText(const QStringList& list, int code, int defaultCode);

// ---- The grid -------------------------------------------------------------------

struct GoodsRow {
    std::array<QString, kGoodsColumns> cells;
    QImage picture;  // column kColPicture
};

// The values of a goods row by field, as the send, the daemon's file, the
// database and the limits check take them: numbers read by the cells' rules
// (the locale's separators), a list-coded field its code (-1 for a list text
// that is none of its list's), the production date 0 for an empty cell. The
// name and the message lines stay in their cells.
struct GoodsValues {
    std::array<double, kGoodsFieldRows> values{};
    double& operator[](TGoodsFieldId field) { return values[static_cast<size_t>(field)]; }
    double operator[](TGoodsFieldId field) const { return values[static_cast<size_t>(field)]; }
    int Whole(TGoodsFieldId field) const { return static_cast<int>((*this)[field]); }
};
// The whole and decimal fields of a goods row (the number, the codes and
// weights), in the table's order. Throws CellConversionError naming the
// column: column "Number": '12a' is not a valid integer value.
void ReadGoodsNumbers(const GoodsRow& row, GoodsValues& values, const QLocale& locale = QLocale());

// The field a grid column holds; nullptr for the columns of none (the row's
// number, its hot key, the message lines, the record key, the picture).
const TGoodsFieldRow* GoodsFieldOfColumn(int column);

// The code of a list-coded field's cell text, and the cell text of a code
// (a code outside its list gives the text of fallback), by the English lists.
int CodeOfText(TGoodsCodeMap codes, const QString& text);
QString TextOfCode(TGoodsCodeMap codes, int code, int fallback);
// The list of the codes that index one (weight units, label formats, package
// types); nullptr for bar-code formats and rebates, whose codes are their own.
const QStringList* IndexedCodeList(TGoodsCodeMap codes, const GoodsLists& lists);
// The texts a list-coded cell is chosen from; nullptr for rebates, which are typed.
const QStringList* ChoiceList(TGoodsCodeMap codes, const GoodsLists& lists);

// What a goods row cannot carry to a scale, whichever way it goes (the
// direct send, the daemon's goods file, a list file taken in), with the
// column it was found in (-1 for a value of the record, named in the text).
struct GoodsRowMisfit {
    int column = -1;
    std::string text;
};
struct GoodsRowCheck {
    // The scale's record packs the tare with the ice percentage (a smaller
    // tare); false checks the wide field, as the daemon's reader does.
    bool packedTare = false;
    // The label too: the production date against what the record carries
    // and the message lines against what a label holds. A list taken into
    // the grid keeps them as they are (the date must read as one) for the
    // send to judge.
    bool label = true;
};
// The row's values read and checked against the shared limits table: every
// number and code, the name (its length and characters), and by check the
// production date and the message. The message number is the send's to
// check. Nothing when the row goes whole; values and message (when given)
// then hold what was read.
std::optional<GoodsRowMisfit> GoodsRowDoesNotFit(const GoodsRow& row, const GoodsRowCheck& check,
                                                 GoodsValues* values, GoodsMessage* message,
                                                 const QLocale& locale = QLocale());
// The cell's reading with its column named in the error.
int ColumnInt(const GoodsRow& row, int column);
double ColumnFloat(const GoodsRow& row, int column, const QLocale& locale = QLocale());

class TGoodsGrid {
  public:
    // What a view must do after a change: a cell changed, or rows came and went.
    struct Listener {
        std::function<void(int row, int column)> cellChanged;
        std::function<void()> beginReset, endReset;
    };

    TGoodsGrid();

    int RowCount() const { return static_cast<int>(goods_.size()) + 1; }
    const QString& Cell(int row, int column) const { return Row(row).cells.at(column); }
    const GoodsRow& Row(int row) const {
        return row == 0 ? header_ : goods_.at(static_cast<size_t>(row - 1));
    }
    const QImage& Picture(int row) const { return Row(row).picture; }

    // A change that is no edit of the person (transfer, files, hot keys):
    // the history is left alone.
    void SetCell(int row, int column, const QString& text);
    void SetPicture(int row, const QImage& picture);
    // The person's edit of one cell: it can be undone.
    void EditCell(int row, int column, const QString& text);

    // Rows: each of these empties the history, so that an undo never lands in
    // another row than the one edited.
    void SetRowCount(int count);  // header kept; new rows empty
    void InsertRow(int before);
    void DeleteRow(int row);
    void ReplaceRows(std::vector<GoodsRow> goodsRows);  // rows 1..n
    void AppendRows(std::vector<GoodsRow> goodsRows);   // after the last row
    // Rows 1..n handed over; the grid keeps its header alone.
    std::vector<GoodsRow> TakeRows();
    // Takes many rows at once without a view update per row.
    void BeginUpdate();
    void EndUpdate();

    // The person's deletion of rows 1..n (any order, repeats ignored), renumbered
    // after: it can be undone, the rows coming back in their places. The
    // history before it is emptied, as for any other change of the rows.
    void DeleteRows(std::vector<int> rows);

    bool CanUndo() const { return !undo_.empty(); }
    bool CanRedo() const { return !redo_.empty(); }
    // The row the edit undone or redone was in; 0 when there was none. An
    // undone deletion puts its rows back without their database key, and
    // gives their rows in back.
    int Undo(std::vector<int>* back = nullptr);
    int Redo();
    // The rows the next Redo deletes; none when it redoes a cell edit.
    std::vector<int> RedoDeletes() const;
    void ClearHistory();

    // The row check: leaving row may be refused while its number or name is empty.
    bool RowChangeAllowed(int row) const;
    // Column 0 := 1..n.
    void RenumberRows();
    // The goods defaults into one column (column < 65001) or all listed ones.
    void SetRowDefaults(int row, int column, const GoodsDefaults& defaults);
    // Empties column 1 of every goods row.
    void ClearButtons();

    void SetListener(Listener listener) { listener_ = std::move(listener); }
    // The header texts of row 0: "No", "Button", the 32 goods field names, two empty.
    static std::array<QString, kGoodsColumns> HeaderTexts();

  private:
    struct Edit {
        int row, column;
        QString before, after;
        // A deletion of rows: each row's place before it, ascending, with the row.
        std::vector<std::pair<int, GoodsRow>> deleted;
    };
    void RemoveRows(const std::vector<int>& sortedRows);
    void Changed(int row, int column);
    void Reset(const std::function<void()>& change);
    GoodsRow& MutableRow(int row) { return row == 0 ? header_ : goods_.at(static_cast<size_t>(row - 1)); }
    // Row 0, and rows 1..n at 0..n-1: a long list is taken over without a copy.
    GoodsRow header_;
    std::vector<GoodsRow> goods_;
    std::deque<Edit> undo_, redo_;
    Listener listener_;
    int updating_ = 0;
};

}  // namespace editor
