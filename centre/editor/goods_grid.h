#pragma once
// The goods grid of the scale data editor, without widgets: row 0 is the
// header, every other row one goods item of 36 texts and a picture. The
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

namespace editor {

inline constexpr int kGoodsColumns = 36;
enum GoodsColumn : int {
    kColNo = 0,
    kColButton = 1,
    kColNumber = 2,
    kColName = 3,
    kColCode = 4,
    kColBarCodeType = 5,
    kColPrice = 6,
    kColWeightUnit = 7,
    kColDep = 8,
    kColTare = 9,
    kColIcePercent = 10,
    kColShlefTime = 11,
    kColProductionDate = 12,
    kColLabel = 13,
    kColRebate = 14,
    kColPackageType = 15,
    kColPackageWeight = 16,
    kColTolerance = 17,
    kColMessage1 = 18,
    kColMessage2 = 19,
    kColMessage16 = 33,
    kColNN = 34,
    kColPicture = 35,
};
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

// The goods defaults of the driver (its *_Def properties).
struct GoodsDefaults {
    int barCodeType = 7, weightUnit = 4, dep = 0, shelfTime = 364, label = 6, rebate = 0, packageType = 0,
        tolerance = 5;
    double price = 0, tare = 0, icePercent = 0, packageWeight = 0;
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
    QImage picture;  // column 35
};

// The numbers of a goods row (columns 2, 4, 6, 8..11, 16, 17) read by the
// cells' rules, as the store, the transfers and the dialog read them. Throws
// CellConversionError naming the column: column "Number": '12a' is not a
// valid integer value. The production date is read apart (an empty cell is no date).
struct GoodsNumbers {
    int number = 0, code = 0, dep = 0, shelfTime = 0, tolerance = 0;
    double price = 0, tare = 0, icePercent = 0, packageWeight = 0;
};
GoodsNumbers ReadGoodsNumbers(const GoodsRow& row, const QLocale& locale = QLocale());
// The first value of a goods row that no scale's record can carry, by the
// shared limits table, named with its field and value (the name too: its
// length and characters); nothing when the row fits. Throws
// CellConversionError for a cell without its number. The message number
// and the packed tare of particular scales are the send's to check.
std::optional<std::string> GoodsRowDoesNotFit(const GoodsRow& row, const QLocale& locale = QLocale());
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
    // Takes many rows at once without a view update per row.
    void BeginUpdate();
    void EndUpdate();

    bool CanUndo() const { return !undo_.empty(); }
    bool CanRedo() const { return !redo_.empty(); }
    // The row the edit undone or redone was in; 0 when there was none.
    int Undo();
    int Redo();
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
    };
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
