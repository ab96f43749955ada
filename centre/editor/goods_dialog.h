#pragma once
// The goods dialog's logic, without widgets: the fields of one goods item as
// the person types them, their range checks, the character counters, when OK
// may be pressed and the caption; and the two ends the add and edit operation
// needs: a grid row into the fields, the fields back into a grid row. The
// window TAddEditPLUForm (goods_dialog_form.h) only shows this state.

#include <QImage>
#include <QLocale>
#include <QString>
#include <QStringList>

#include "centre/editor/core/goods_grid.h"
#include "centre/editor/core/scale_transfers.h"
#include "common/value_limits.h"
#include "platform/com/ole_object.h"

namespace editor {

// The fields' Tags: the range checks go by them.
enum GoodsFieldTag : int {
    kTagNumber = 1,
    kTagName = 2,
    kTagAddCode = 3,
    kTagPrice = 5,
    kTagDep = 7,
    kTagTare = 8,
    kTagShlefTime = 9,
    kTagPackageWeight = 13,
    kTagTolerance = 14,
    kTagIcePercent = 18,
};

// The name: the longest any scale keeps, in Windows-1251 characters.
inline constexpr int kNumberLength = 6, kNameLength = limits::GoodsName.MaxLength, kAddCodeLength = 10;
// Message lines a goods item keeps (grid columns 18..33).
inline constexpr int kMessageLines = 16;

// The dialog's fields. Texts are what the fields show; a list field holds
// its item index, -1 for none chosen.
struct GoodsEntry {
    QString hotKey, number, name, addCode, price, dep, tare, icePercent, shelfLife, packageWeight, tolerance;
    int barcode = 0, weightUnit = -1, label = -1, packageType = -1;
    bool productionDateTicked = false;
    double productionDate = 0;  // OLE date
    bool rebateByMode = false;
    QString rebatePercent = "0";
    int rebateMode = -1;  // 0..9: "Mode 1".."Mode 10"
    QStringList messages;
    QString addLine;
    int messageFont = 0;  // 0 "8x", 1 "16x", 2 "32x"
    QImage picture;
};

class TGoodsDialogLogic {
  public:
    enum class Mode { Add, Edit };

    // The fields filled with the driver's defaults, the memo with 16 empty lines.
    explicit TGoodsDialogLogic(const GoodsDefaults& defaults, const QLocale& locale = QLocale());

    GoodsEntry Entry;
    Mode DialogMode = Mode::Add;
    int PriceDecimals = 2;
    bool IcePercentOffered = false;
    bool ProductionDateOffered = false;
    // The driver's ice glaze, shown once the field is offered.
    double IceDefault = 0;

    // The range check of the field of that Tag; fields without one are valid.
    // Beside the dialog's own ranges a value must fit what the scale's goods
    // record carries (the shared limits table): no finer fraction than its
    // field keeps, a tare within the packed field where the ice glaze travels
    // with it, a name of Windows-1251 characters.
    bool FieldValid(int tag) const;
    // "Percents" needs a percent the record carries (0 to 99), "Mode" a chosen mode.
    bool RebateValid() const;
    // The message lines and the additional line hold only characters with a
    // Windows-1251 form, and together no more text than a message of the
    // scale keeps (the shared limits table).
    bool MessagesValid() const;
    // The memo as OK writes it into column 18.
    QString MemoCell() const;
    // A ticked production date is one the scale keeps: a whole hour from
    // 01.01.2000 00:00 on, within the record's field. The date an edited row
    // held is kept exactly while it is not changed (the send judges it), so
    // the dialog never alters what the person did not touch.
    bool ProductionDateValid() const;
    // Every checked field valid (the production date too), a name, a number other than 0.
    bool OkEnabled() const;
    // "Add PLU - " or "Edit PLU - ", the name, " [", the number, "]".
    QString Caption() const;

    // Characters still free in number, name, store code; the additional line's length.
    int NumberLeft() const { return kNumberLength - Entry.number.size(); }
    int NameLeft() const { return kNameLength - Entry.name.size(); }
    int AddCodeLeft() const { return kAddCodeLength - Entry.addCode.size(); }
    int AddLineCount() const { return Entry.addLine.size(); }
    // 56, 28 or 14 symbols a line for the fonts "8x", "16x", "32x".
    static int MaxSymbolsPerLine(int font);
    int MaxSymbolsPerLine() const { return MaxSymbolsPerLine(Entry.messageFont); }
    int SymbolsEntered() const;
    // May be negative.
    int SymbolsLeft() const { return MaxSymbolsPerLine() * kMessageLines - SymbolsEntered(); }
    // "( line, column)", both from 1.
    static QString CaretText(int line, int column);

    // Edit: the fields from grid row r. An integer cell that cannot be read
    // throws CellConversionError before any field changes; a floating cell
    // that cannot be read leaves its field as it was.
    void TakeRow(const TGoodsGrid& grid, int row);
    // OK: the fields into grid row r (columns 0..19; the list columns fall
    // back to the texts of the window driver's defaults). Message lines 3..16
    // (columns 20..33), which the dialog does not show, are left as they are.
    // Throws std::logic_error when OK is not enabled: a row is never half written.
    void WriteRow(TGoodsGrid& grid, int row, const GoodsDefaults& windowDefaults) const;

    // A floating field's value; false when the text is no number.
    bool FloatValue(const QString& text, double& value) const;
    // A value as a field shows it with that many decimals, without grouping.
    QString FixedText(double value, int decimals) const { return locale_.toString(value, 'f', decimals); }

  private:
    QLocale locale_;
    // The production date of the row the fields were taken from; 0 for none.
    double rowProductionDate_ = 0;
};

}  // namespace editor
