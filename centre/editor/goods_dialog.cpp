/*
 * Holds the goods dialog's field logic apart from its widgets: TGoodsDialogLogic starts Entry from
 * the window's defaults, fills it from a grid row with TakeRow, judges each field as text and
 * writes the entry back with WriteRow. FieldValid judges one field by its tag, and OkEnabled
 * combines all of them with the rebate, the messages and the production date; WriteRow throws
 * unless OkEnabled holds. Numbers pass through FloatValue with the dialog's locale, and list
 * choices are kept as indexes into the English goods lists. rowProductionDate_ remembers the date
 * read from the row, so that date passes ProductionDateValid unchanged.
 */
#include "centre/editor/goods_dialog.h"

#include <cmath>
#include <stdexcept>

#include "centre/editor/params/cp1251_text.h"
#include "centre/shell/strings.h"

namespace editor {

namespace {

// An integer field: blanks trimmed, empty is 0; false when it is no integer.
bool IntValue(const QString& text, int& value) {
    // CellInt throws CellConversionError on text it cannot read; that becomes false here, with
    // value not assigned.
    try {
        value = CellInt(text);
        return true;
    } catch (const CellConversionError&) {
        return false;
    }
}

// Within the dialog's range, and carried by the record's field as it is (no finer
// fraction, no more digits).
bool InRange(const TGoodsDialogLogic& logic, const QString& text, double low, double high,
             const TValueLimit& field) {
    double value = 0;
    if (!logic.FloatValue(text, value)) return false;
    // A hair of slack for the binary form of decimal limits (99.9, 9999.999).
    const double slack = std::max(std::fabs(high), 1.0) * 1e-12;
    // E.g. a high of 99.9 gives a slack near 1e-10, so "99.9" read as binary still passes;
    // ValueFits then applies the record field's own limits.
    return value >= low - slack && value <= high + slack && ValueFits(field, value);
}

// The last list item whose code is code; -1 when none.
int LastBarcodeIndex(int code) {
    // Searched from the end so the last item wins when two share a code; items shorter than two
    // characters are skipped.
    const QStringList& list = GoodsLists::English().barcodes;
    for (int i = static_cast<int>(list.size()) - 1; i >= 0; --i)
        if (list[i].size() >= 2 && BarcodeCodeFromText(list[i]) == code) return i;
    return -1;
}

// The list index of a code; -1 (none chosen) when the list has no such item.
int ListIndexOr(const QStringList& list, int code) {
    // The code itself is the index, so the list is taken to be in code order; an out-of-range code
    // leaves no choice.
    return code >= 0 && code < list.size() ? code : -1;
}

// The rebate fields of a rebate code: a mode for a negative code, else a percentage.
void TakeRebate(GoodsEntry& e, int rebate) {
    // Negative codes count modes from 1: -1 gives mode 0, -10 gives mode 9, and -11 or lower gives
    // -1, no mode; a mode sets the percentage to "0", a percentage clears the mode.
    if (rebate < 0) {
        e.rebateByMode = true;
        e.rebateMode = -rebate - 1 < 10 ? -rebate - 1 : -1;
        e.rebatePercent = "0";
    } else {
        e.rebateByMode = false;
        e.rebatePercent = QString::number(rebate);
        e.rebateMode = -1;
    }
}

QString ChosenOrDefault(const QStringList& list, int chosen, int defaultCode) {
    // A valid choice gives its item; otherwise ListText picks the text by the window's default
    // code.
    if (chosen >= 0 && chosen < list.size()) return list[chosen];
    return ListText(list, defaultCode, defaultCode);
}

}  // namespace

TGoodsDialogLogic::TGoodsDialogLogic(const GoodsDefaults& d, const QLocale& locale) : locale_(locale) {
    // Group separators would make a large number's text unreadable to FloatValue, so all number
    // texts are written without them.
    locale_.setNumberOptions(QLocale::OmitGroupSeparator);
    // The defaults' ice percent is kept apart, while the field itself starts at 0.
    IceDefault = d[gfIcePercent];
    GoodsEntry& e = Entry;
    e.number = "0";
    e.addCode = "0";
    // The first item when the driver's code names none.
    e.barcode = std::max(0, LastBarcodeIndex(d.Whole(gfBarCodeType)));
    e.dep = QString::number(d.Whole(gfDep));
    // The price is written with exactly PriceDecimals decimals.
    e.price = FixedText(d[gfPrice], PriceDecimals);
    e.weightUnit = ListIndexOr(GoodsLists::English().weightUnits, d.Whole(gfWeightUnit));
    e.shelfLife = QString::number(d.Whole(gfShlefTime));
    e.tare = FloatText(d[gfTare], locale_);
    e.icePercent = FloatText(0, locale_);
    e.packageType = ListIndexOr(GoodsLists::English().packageTypes, d.Whole(gfPackageType));
    e.packageWeight = FloatText(d[gfPackageWeight], locale_);
    e.tolerance = QString::number(d.Whole(gfTolerance));
    e.label = ListIndexOr(GoodsLists::English().labelFormats, d.Whole(gfLabel));
    TakeRebate(e, d.Whole(gfRebate));
    // The memo starts with kMessageLines empty lines.
    for (int i = 0; i < kMessageLines; ++i) e.messages << QString();
}

bool TGoodsDialogLogic::FloatValue(const QString& text, double& value) const {
    QString t = text.trimmed();
    if (t.isEmpty()) {
        value = 0;
        return true;
    }
    // The locale's decimal separator, and "." which every keyboard has.
    const QString decimal = locale_.decimalPoint();
    // With a "," locale "1,5" becomes "1.5", and a typed "." is kept, so either separator is
    // accepted.
    if (!decimal.isEmpty() && decimal != ".") t.replace(decimal, ".");
    for (QChar c : t)
        if (!(c.isDigit() && c.unicode() < 128) && c != '.' && c != '-' && c != '+') return false;
    bool ok = false;
    value = t.toDouble(&ok);
    // A result that reads but is infinite is refused.
    return ok && std::isfinite(value);
}

bool TGoodsDialogLogic::FieldValid(int tag) const {
    const GoodsEntry& e = Entry;
    int value = 0;
    switch (tag) {
        case kTagNumber:
            // The text's length is capped by kNumberLength besides the value limit, so leading
            // zeros count against it.
            return e.number.size() <= kNumberLength && IntValue(e.number, value) && value >= 0 &&
                   ValueFits(limits::GoodsNumber, int64_t{value});
        case kTagName:
            // The name block's room and Windows-1251 characters only.
            return !Utf8TextDoesNotFit(limits::GoodsName, e.name.toStdString());
        case kTagAddCode:
            return e.addCode.size() <= kAddCodeLength && IntValue(e.addCode, value) && value >= 0 &&
                   ValueFits(limits::GoodsAddCode, int64_t{value});
        case kTagDep:
            return IntValue(e.dep, value) && ValueFits(limits::GoodsDep, int64_t{value});
        case kTagPrice:
            // The top shrinks with the decimals: with 2 decimals it is 99999.99, seven digits in
            // all.
            return InRange(*this, e.price, 0, 9999999 / std::pow(10.0, PriceDecimals), limits::GoodsPrice);
        case kTagTare: {
            // Goods offering the ice glaze use the packed tare limit; the top is at most 999
            // either way.
            const TValueLimit& tare = IcePercentOffered ? limits::GoodsPackedTare : limits::GoodsTare;
            return InRange(*this, e.tare, 0, std::min(999.0, tare.Max), tare);
        }
        case kTagShlefTime: {
            bool ok = false;
            int days = e.shelfLife.trimmed().toInt(&ok);
            // Text that is no integer, an empty field included, becomes 10000 and fails the range.
            if (!ok) days = 10000;
            return days >= -9999 && days <= 9999;
        }
        case kTagPackageWeight:
            return InRange(*this, e.packageWeight, 0, 15, limits::GoodsPackageWeight);
        case kTagTolerance:
            // Tolerance is a whole number from 0 to 20.
            return IntValue(e.tolerance, value) && value >= 0 && value <= 20;
        case kTagIcePercent:
            return InRange(*this, e.icePercent, 0, 99.9, limits::GoodsIcePercent);
        default:
            return true;
    }
}

bool TGoodsDialogLogic::RebateValid() const {
    // A mode must be one of 0..9.
    if (Entry.rebateByMode) return Entry.rebateMode >= 0 && Entry.rebateMode < 10;
    bool ok = false;
    const int percent = Entry.rebatePercent.trimmed().toInt(&ok);
    // 100 % would travel as the byte of "no rebate".
    return ok && percent >= 0 && ValueFits(limits::GoodsRebate, int64_t{percent});
}

bool TGoodsDialogLogic::MessagesValid() const {
    // A message with any character CharactersWithoutCp1251Form reports fails before its length is
    // counted.
    if (!centre::CharactersWithoutCp1251Form(Entry.messages.join(QString()) + Entry.addLine).isEmpty())
        return false;
    // The scale counts a message's text without its line breaks, over the lines
    // OK writes: the additional line and the memo's first 16.
    const QString text = MemoCell().remove('\r').remove('\n') + Entry.addLine;
    return !Utf8TextDoesNotFit(limits::MessageText, text.toStdString());
}

QString TGoodsDialogLogic::MemoCell() const {
    // The scale keeps 16 lines: the memo's first 16, without what trails
    // after the last printed character.
    QString memo = Entry.messages.mid(0, kMessageLines).join("\r\n");
    // E.g. lines "A", "B " and "" join to "A\r\nB \r\n", and the trailing blank and breaks are cut
    // to "A\r\nB".
    while (!memo.isEmpty() &&
           (memo.back() == ' ' || memo.back() == '\r' || memo.back() == '\n' || memo.back() == '\t'))
        memo.chop(1);
    return memo;
}

bool TGoodsDialogLogic::ProductionDateValid() const {
    const GoodsEntry& e = Entry;
    // An unticked or zero date is not sent, so it needs no check.
    if (!e.productionDateTicked || e.productionDate == 0) return true;
    // A date still as read from the row passes without the checks below.
    if (rowProductionDate_ != 0 && e.productionDate == rowProductionDate_) return true;
    return ProductionDateKept(e.productionDate) && !ProductionDateDoesNotFit(e.productionDate);
}

bool TGoodsDialogLogic::OkEnabled() const {
    for (int tag : {kTagShlefTime, kTagDep, kTagPrice, kTagAddCode, kTagName, kTagNumber, kTagTare,
                    kTagIcePercent, kTagPackageWeight, kTagTolerance})
        if (!FieldValid(tag)) return false;
    int number = 0;
    // Beyond FieldValid, which accepts a number of 0, the name must not be empty and the number
    // not 0.
    return !Entry.name.isEmpty() && IntValue(Entry.number, number) && number != 0 && RebateValid() &&
           MessagesValid() && ProductionDateValid();
}

QString TGoodsDialogLogic::Caption() const {
    return centre::Str(DialogMode == Mode::Edit ? centre::kStrEditGoodsCaption
                                                : centre::kStrAddGoodsCaption) +
           Entry.name + " [" + Entry.number + "]";
}

int TGoodsDialogLogic::MaxSymbolsPerLine(int font) {
    switch (font) {
        case 1:
            return 28;
        case 2:
            return 14;
        default:
            return 56;
    }
}

int TGoodsDialogLogic::SymbolsEntered() const {
    int total = 0;
    // Counts the characters of every line, the line breaks not included, past the first
    // kMessageLines as well.
    for (const QString& line : Entry.messages) total += line.size();
    return total;
}

QString TGoodsDialogLogic::CaretText(int line, int column) {
    return "( " + QString::number(line) + ", " + QString::number(column) + ")";
}

void TGoodsDialogLogic::TakeRow(const TGoodsGrid& grid, int row) {
    auto cell = [&](int c) -> const QString& { return grid.Cell(row, c); };
    // The integer cells first: one that cannot be read stops the edit with
    // the fields untouched.
    const int number = CellInt(cell(kColNumber));
    const int addCode = CellInt(cell(kColCode));
    const int shelfLife = CellInt(cell(kColShlefTime));
    GoodsEntry& e = Entry;
    // A float cell that cannot be read leaves its field as it was; one that reads is rewritten in
    // the dialog's locale.
    auto floatField = [&](int c, QString& field) {
        try {
            field = FloatText(CellFloat(cell(c), locale_), locale_);
        } catch (const CellConversionError&) {
            // The field keeps its default.
        }
    };
    e.hotKey = cell(kColButton);
    e.number = QString::number(number);
    e.name = cell(kColName);
    e.addCode = QString::number(addCode);
    floatField(kColPrice, e.price);
    e.dep = cell(kColDep);
    floatField(kColTare, e.tare);
    floatField(kColIcePercent, e.icePercent);
    e.shelfLife = QString::number(shelfLife);
    // The date starts unticked and rowProductionDate_ cleared, so only a readable nonzero date
    // cell ticks it and marks it as the row's own.
    e.productionDateTicked = false;
    rowProductionDate_ = 0;
    if (!cell(kColProductionDate).trimmed().isEmpty()) {
        try {
            const double date = CellFloat(cell(kColProductionDate), locale_);
            if (date != 0) {
                e.productionDateTicked = true;
                e.productionDate = rowProductionDate_ = date;
            }
        } catch (const CellConversionError&) {
        }
    }
    floatField(kColPackageWeight, e.packageWeight);
    e.tolerance = cell(kColTolerance);
    // A barcode code missing from the list keeps the earlier choice.
    if (const int barcode = LastBarcodeIndex(BarcodeCodeFromText(cell(kColBarCodeType))); barcode >= 0)
        e.barcode = barcode;
    const GoodsLists& lists = GoodsLists::English();
    // indexOf gives -1 for a cell text not in the list, which leaves no choice, and WriteRow then
    // writes the window's default.
    e.weightUnit = static_cast<int>(lists.weightUnits.indexOf(cell(kColWeightUnit)));
    e.label = static_cast<int>(lists.labelFormats.indexOf(cell(kColLabel)));
    e.packageType = static_cast<int>(lists.packageTypes.indexOf(cell(kColPackageType)));
    TakeRebate(e, RebateCodeFromText(cell(kColRebate)));
    QString memo = cell(kColMessage1);
    // Breaks are made LF before the split, so each memo line becomes one entry; a three-line memo
    // gives three entries, not padded to kMessageLines.
    memo.replace("\r\n", "\n");
    e.messages = memo.split('\n');
    e.addLine = cell(kColMessage2);
    e.picture = grid.Picture(row);
}

void TGoodsDialogLogic::WriteRow(TGoodsGrid& grid, int row, const GoodsDefaults& windowDefaults) const {
    // Callers must check OkEnabled first; an incomplete entry is refused with logic_error before
    // any cell changes.
    if (!OkEnabled()) throw std::logic_error("the goods dialog's fields are not complete");
    const GoodsEntry& e = Entry;
    const GoodsLists& lists = GoodsLists::English();
    auto set = [&](int c, const QString& text) { grid.SetCell(row, c, text); };
    auto floatText = [&](const QString& field) {
        double value = 0;
        // The fields written through this passed FieldValid, so FloatValue reads them; FloatText
        // is called here without the dialog's locale.
        FloatValue(field, value);
        return FloatText(value);
    };
    set(kColNo, QString::number(row));
    set(kColNumber, QString::number(CellInt(e.number)));
    set(kColName, e.name);
    set(kColCode, QString::number(CellInt(e.addCode)));
    set(kColBarCodeType,
        e.barcode >= 0 && e.barcode < lists.barcodes.size() ? lists.barcodes[e.barcode] : QString());
    set(kColPrice, floatText(e.price));
    set(kColWeightUnit, ChosenOrDefault(lists.weightUnits, e.weightUnit, windowDefaults.Whole(gfWeightUnit)));
    set(kColDep, QString::number(CellInt(e.dep)));
    set(kColTare, floatText(e.tare));
    set(kColIcePercent, floatText(e.icePercent));
    set(kColShlefTime, QString::number(e.shelfLife.trimmed().toInt()));
    set(kColProductionDate,
        e.productionDateTicked && e.productionDate != 0 ? FloatText(e.productionDate) : QString());
    set(kColLabel, ChosenOrDefault(lists.labelFormats, e.label, windowDefaults.Whole(gfLabel)));
    // A mode goes out counted from 1, so mode 0 is written as the mode text followed by "1".
    if (e.rebateByMode) {
        set(kColRebate, centre::Str(centre::kStrRebateMode) + QString::number(e.rebateMode + 1));
    } else {
        // A percentage below 1 is written as the no-rebates text, otherwise as the percent text
        // with the number and "%".
        const int percent = e.rebatePercent.trimmed().toInt();
        set(kColRebate, percent < 1
                            ? centre::Str(centre::kStrNoRebates)
                            : centre::Str(centre::kStrRebatePercent) + QString::number(percent) + "%");
    }
    set(kColPackageType,
        ChosenOrDefault(lists.packageTypes, e.packageType, windowDefaults.Whole(gfPackageType)));
    set(kColPackageWeight, floatText(e.packageWeight));
    set(kColTolerance, QString::number(CellInt(e.tolerance)));
    set(kColMessage1, MemoCell());
    set(kColMessage2, e.addLine);
}

}  // namespace editor
