/*
 * Turns goods cell texts into numbers and list codes and back, checks whole rows against the
 * shared limits, and holds the grid model with its undo history. List-coded columns map through
 * English lists that are built once from the name tables. GoodsRowDoesNotFit reads a row column by
 * column, following kGoodsFields. TGoodsGrid keeps the header apart from the goods rows and
 * reports changes to a listener. Nested BeginUpdate/EndUpdate pairs let only the outermost pair
 * signal. Changes to the set of rows go through Reset, which empties the undo and redo history.
 */
#include "centre/editor/core/goods_grid.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "centre/shell/strings.h"
#include "common/goods_limits.h"
#include "common/name_tables.h"
#include "platform/text/text.h"

namespace editor {

namespace {

QStringList EnglishList(const TNameTable& table) {
    QStringList list;
    for (const TNameRow& row : table) {
        // The list ends at the first row with no English text; rows after it are not taken.
        if (row[kEnglishColumn].empty()) break;
        list << QString::fromStdString(text::Cp1251ToUtf8(row[kEnglishColumn]));
    }
    return list;
}

// A list-file value read as an integer; fallback when it is not one.
int IntOr(const QString& text, int fallback) {
    bool ok = false;
    // An empty value or one with non-digits fails toInt, so it gives the fallback.
    const int value = text.trimmed().toInt(&ok);
    return ok ? value : fallback;
}

}  // namespace

const TGoodsFieldRow* GoodsFieldOfColumn(int column) {
    // Filled on the first call; a column that no field maps to stays nullptr, and fields with a
    // negative GridColumn are left out.
    static const auto fields = [] {
        std::array<const TGoodsFieldRow*, kGoodsColumns> byColumn{};
        for (const TGoodsFieldRow& field : kGoodsFields)
            if (field.GridColumn >= 0) byColumn[static_cast<size_t>(field.GridColumn)] = &field;
        return byColumn;
    }();
    return column >= 0 && column < kGoodsColumns ? fields[static_cast<size_t>(column)] : nullptr;
}

const GoodsLists& GoodsLists::English() {
    static const GoodsLists lists = [] {
        GoodsLists l;
        l.barcodes = EnglishList(BarCodeFormatNames());
        l.weightUnits = EnglishList(WeightUnitNames());
        l.labelFormats = EnglishList(LabelFormatNames());
        l.packageTypes = EnglishList(PackageTypeNames());
        l.barcodeFieldNames = EnglishList(UserBarCodePartNames());
        return l;
    }();
    return lists;
}

int RebateCodeFromText(const QString& text) {
    const QString rebate = centre::Str(centre::kStrRebatePercent);  // "Rebate "
    const QString none = centre::Str(centre::kStrNoRebates);        // "No rebates"
    const QString mode = centre::Str(centre::kStrRebateMode);       // "Mode rebate No"
    if (text.startsWith(rebate)) {
        // After the first blank, up to but not including a final "%".
        QString number = text.mid(text.indexOf(' ') + 1);
        if (number.endsWith('%')) number.chop(1);
        bool ok = false;
        const int code = number.toInt(&ok);
        return ok ? code : 0;
    }
    if (text.startsWith(none)) return 0;
    if (text.startsWith(mode)) {
        bool ok = false;
        const int number = text.mid(mode.size()).toInt(&ok);
        // "Mode rebate No3" leaves "3" and gives -3; an unreadable number after the prefix gives
        // -1.
        return -(ok ? number : 1);
    }
    return 0;
}

QString RebateTextFromCode(int code) {
    if (code > 0) return centre::Str(centre::kStrRebatePercent) + QString::number(code) + "%";
    if (code == 0) return centre::Str(centre::kStrNoRebates);
    // The negation is done in long long so that even the smallest int gets a positive number in
    // the text.
    return centre::Str(centre::kStrRebateMode) + QString::number(-static_cast<long long>(code));
}

QString RebateCellFromTyped(const QString& typed) {
    bool ok = false;
    const int code = typed.trimmed().toInt(&ok);
    // " 15 " becomes the "Rebate 15%" text, "-2" becomes the text of rebate mode 2, and "abc"
    // stays as typed.
    return ok ? RebateTextFromCode(code) : typed;
}

int BarcodeCodeFromText(const QString& text) {
    if (text.size() < 2) return 0;
    bool ok = false;
    const int code = text.left(2).toInt(&ok);
    return ok ? code : 0;
}

QString BarcodeTextFromCode(int code, const QStringList& list) {
    for (const QString& item : list)
        if (BarcodeCodeFromText(item) == code) return item;
    return {};
}

int BarcodeIndexFromCode(int code, const QStringList& list) {
    for (int i = 0; i < list.size(); ++i)
        if (BarcodeCodeFromText(list[i]) == code) return i;
    // A code with no item gives 0, which cannot be told apart from a match at the first item.
    return 0;
}

int CellInt(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty() || t == "-") return 0;
    bool ok = false;
    // Base 10 is given explicitly, so a leading zero or an "0x" prefix is not read as another
    // base.
    const int value = t.toInt(&ok, 10);
    if (!ok) throw CellConversionError(("'" + t + "' is not a valid integer value").toStdString());
    return value;
}

double CellFloat(const QString& text, const QLocale& locale) {
    const QString t = text.trimmed();
    const QChar decimal = locale.decimalPoint().isEmpty() ? QChar('.') : locale.decimalPoint().at(0);
    const QChar thousand = locale.groupSeparator().isEmpty() ? QChar() : locale.groupSeparator().at(0);
    // These characters can open the number; anything before the first of them, such as a currency
    // sign, "(" or "-", is skipped.
    auto starts = [&](QChar c) { return c.isDigit() || c == decimal || c == 'E' || c == 'e'; };
    // The accounting form "(12.5)" is negative.
    bool negative = t.size() >= 2 && t.front() == '(' && t.back() == ')';
    int first = 0;
    while (first < t.size() && !starts(t[first])) ++first;
    // At least one character stays.
    if (first >= t.size()) first = t.isEmpty() ? 0 : t.size() - 1;
    // A minus in the skipped prefix, as in "$-5", makes the value negative.
    if (t.left(first).contains('-')) negative = true;
    QString kept;
    for (int i = first; i < t.size(); ++i) {
        const QChar c = t[i];
        // Group separators are dropped wherever they stand; if the locale uses the same character
        // for both, it is read as the decimal separator.
        if (!thousand.isNull() && c == thousand && c != decimal) continue;
        if (c == decimal) {
            kept += '.';
        } else if (c.isDigit() && c.unicode() < 128) {
            kept += c;
        } else if (c == '+' || c == '-' || c == '.' || c == 'E' || c == 'e') {
            kept += c;
        } else {
            // The first other character ends the number and the rest of the cell is ignored: "12.5
            // kg" gives 12.5.
            break;
        }
    }
    if (kept.isEmpty() || kept == "-") return 0;
    bool ok = false;
    const double value = kept.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        throw CellConversionError(("'" + text + "' is not a valid floating point value").toStdString());
    // Using -fabs makes a marked value negative once, whatever signs it carried: "(-3)" skips
    // "(-", keeps "3" and gives -3.
    return negative ? -std::fabs(value) : value;
}

QStringList LabelTextLines(const QString& cell) {
    // Unlike GoodsMessageLines, a lone carriage return does not break the line here.
    return QString(cell).replace("\r\n", "\n").split('\n', Qt::SkipEmptyParts);
}

GoodsMessage GoodsMessageLines(const GoodsRow& row) {
    GoodsMessage message;
    // A lone carriage return breaks the line too: the daemon's goods file
    // carries every break alike.
    auto breaks = [](const QString& cell) { return QString(cell).replace("\r\n", "\n").replace('\r', '\n'); };
    // These pieces keep empty lines, so each one takes a message line; LabelTextLines drops them.
    auto pieces = [&](const QString& cell) { return breaks(cell).split('\n'); };
    int at = 0;
    // Each block starts at max(at, home), so a block that ran long pushes the next block down
    // instead of being overwritten by it.
    auto place = [&](int home, const QStringList& texts) {
        at = std::max(at, home);
        for (const QString& text : texts) {
            if (at < kGoodsMessageLines) {
                message.lines[static_cast<size_t>(at)] = text;
                message.any = message.any || !text.trimmed().isEmpty();
            } else if (!text.trimmed().isEmpty()) {
                throw CellConversionError("the message needs more than the " +
                                          std::to_string(kGoodsMessageLines) +
                                          " lines a label holds (line 1 is the additional line, the "
                                          "message's own lines follow it)");
            }
            ++at;
        }
    };
    place(0, row.cells[kColMessage2].isEmpty() ? QStringList{} : pieces(row.cells[kColMessage2]));
    place(1, LabelTextLines(breaks(row.cells[kColMessage1])));
    for (int c = kColMessage2 + 1; c <= kColMessage16; ++c)
        if (!row.cells[static_cast<size_t>(c)].isEmpty())
            place(c - kColMessage1, pieces(row.cells[static_cast<size_t>(c)]));
    return message;
}

bool ProductionDateKept(double date) {
    if (!std::isfinite(date)) return false;
    // The fraction of a date number is the part of the day, so times 24 gives hours: 10.5 is hour
    // 12 and is kept, while 10.51 gives 12.24 hours and is not.
    const double hours = (date - std::floor(date)) * 24;
    // A date number carries milliseconds; less than one is the same hour.
    return std::fabs(hours - std::round(hours)) * 3600000 < 1;
}

QString FloatText(double value, const QLocale& locale) {
    QLocale plain = locale;
    // Without group separators, CellFloat reads the text back to the same value.
    plain.setNumberOptions(QLocale::OmitGroupSeparator);
    return plain.toString(value, 'g', 15);
}

QString CellHint(int row, int column, const QString& text) {
    // Only data rows get the length, counted in QChar units, and only for the name and for the
    // columns from the tolerance on.
    if (row > 0 && (column == kColName || column >= kColTolerance) && !text.isEmpty())
        return text + " (" + QString::number(text.size()) + " )";
    return text;
}

QString ListText(const QStringList& list, int code, int defaultCode) {
    // With 3 items, code 5 and default 1 give item 1; if both are outside the list the result is
    // empty.
    if (code >= 0 && code < list.size()) return list[code];
    if (defaultCode >= 0 && defaultCode < list.size()) return list[defaultCode];
    return {};
}

const QStringList* ChoiceList(TGoodsCodeMap codes, const GoodsLists& lists) {
    // Bar-code formats are chosen from a list but coded by their leading number, so only they
    // differ from IndexedCodeList.
    if (codes == TGoodsCodeMap::BarCodeFormat) return &lists.barcodes;
    return IndexedCodeList(codes, lists);
}

const QStringList* IndexedCodeList(TGoodsCodeMap codes, const GoodsLists& lists) {
    switch (codes) {
        case TGoodsCodeMap::WeightUnit:
            return &lists.weightUnits;
        case TGoodsCodeMap::LabelFormat:
            return &lists.labelFormats;
        case TGoodsCodeMap::PackageType:
            return &lists.packageTypes;
        default:
            return nullptr;
    }
}

int CodeOfText(TGoodsCodeMap codes, const QString& text) {
    if (codes == TGoodsCodeMap::BarCodeFormat) return BarcodeCodeFromText(text);
    if (codes == TGoodsCodeMap::Rebate) return RebateCodeFromText(text);
    const QStringList* list = IndexedCodeList(codes, GoodsLists::English());
    // A text not in its English list gives -1, and so does a field whose codes have no list.
    return list ? static_cast<int>(list->indexOf(text)) : -1;
}

QString TextOfCode(TGoodsCodeMap codes, int code, int fallback) {
    if (codes == TGoodsCodeMap::BarCodeFormat) return BarcodeTextFromCode(code);
    if (codes == TGoodsCodeMap::Rebate) return RebateTextFromCode(code);
    const QStringList* list = IndexedCodeList(codes, GoodsLists::English());
    return list ? ListText(*list, code, fallback) : QString();
}

QString SaveConversion(int column, const QString& text) {
    const TGoodsFieldRow* field = GoodsFieldOfColumn(column);
    // Only list-coded columns are converted; every other text goes to the file as it is.
    if (field == nullptr || field->Kind != TGoodsValueKind::ListCoded) return text;
    return QString::number(CodeOfText(field->Codes, text));
}

QString LoadConversion(int column, const QString& text, const GoodsDefaults& defaults) {
    const TGoodsFieldRow* field = GoodsFieldOfColumn(column);
    if (field == nullptr || field->Kind != TGoodsValueKind::ListCoded) return text;
    const int fallback = defaults.Whole(field->Id);
    // A value in the file that is not a number takes the field's default; a code outside the list
    // falls back to the same default.
    return TextOfCode(field->Codes, IntOr(text, fallback), fallback);
}

// ---- TGoodsGrid ------------------------------------------------------------------

namespace {

template <typename Read>
auto InColumn(int column, Read read) {
    try {
        // Conversion errors get the column's header text in front; other exceptions pass through
        // unchanged.
        return read();
    } catch (const CellConversionError& e) {
        throw CellConversionError("column \"" + TGoodsGrid::HeaderTexts()[column].toStdString() +
                                  "\": " + e.what());
    }
}

}  // namespace

int ColumnInt(const GoodsRow& row, int column) {
    return InColumn(column, [&] { return CellInt(row.cells[column]); });
}

double ColumnFloat(const GoodsRow& row, int column, const QLocale& locale) {
    return InColumn(column, [&] { return CellFloat(row.cells[column], locale); });
}

void ReadGoodsNumbers(const GoodsRow& row, GoodsValues& values, const QLocale& locale) {
    for (const TGoodsFieldRow& field : kGoodsFields) {
        if (field.Kind == TGoodsValueKind::Whole)
            values[field.Id] = ColumnInt(row, field.GridColumn);
        else if (field.Kind == TGoodsValueKind::Decimal)
            values[field.Id] = ColumnFloat(row, field.GridColumn, locale);
    }
}

std::optional<GoodsRowMisfit> GoodsRowDoesNotFit(const GoodsRow& row, const GoodsRowCheck& check,
                                                 GoodsValues* read, GoodsMessage* readMessage,
                                                 const QLocale& locale) {
    GoodsValues values;
    GoodsMessage message;
    // Tracks the column being read, so a caught error is reported at the right column.
    int column = kColNumber;
    try {
        for (const TGoodsFieldRow& field : kGoodsFields) {
            if (field.GridColumn < 0) continue;
            column = field.GridColumn;
            const QString& cell = row.cells[static_cast<size_t>(column)];
            switch (field.Kind) {
                case TGoodsValueKind::Whole:
                    values[field.Id] = CellInt(cell);
                    break;
                case TGoodsValueKind::Decimal:
                    values[field.Id] = CellFloat(cell, locale);
                    break;
                case TGoodsValueKind::Date:
                    // An empty cell is no date.
                    values[field.Id] = cell.trimmed().isEmpty() ? 0 : CellFloat(cell, locale);
                    break;
                case TGoodsValueKind::ListCoded:
                    values[field.Id] = CodeOfText(field.Codes, cell);
                    // A rebate mode's code is negative; a list's index is not.
                    if (values[field.Id] < 0 && IndexedCodeList(field.Codes, GoodsLists::English()))
                        return GoodsRowMisfit{
                            column, ("'" + cell + "' is none of the items of its list").toStdString()};
                    break;
                case TGoodsValueKind::Text:
                case TGoodsValueKind::MessageNo:
                    break;
            }
        }
        if (check.label) {
            // A message that has too many lines is reported at column kColMessage1.
            column = kColMessage1;
            message = GoodsMessageLines(row);
        }
    } catch (const CellConversionError& e) {
        return GoodsRowMisfit{column, e.what()};
    }
    // What the scale's record cannot carry, by the table the driver and the
    // daemon check with: the driver would refuse it only after the clear.
    TGoodsFieldValues v;
    for (const TGoodsFieldRow& field : kGoodsFields)
        if (field.LimitsMember) v.*field.LimitsMember = values[field.Id];
    // Without the label check, the date is set to 0 so that the limits leave it alone.
    if (!check.label) v.ProductionDate = 0;
    v.PackedTare = check.packedTare;
    // Column -1 because the text itself names the field.
    if (std::optional<std::string> misfit = GoodsFieldThatDoesNotFit(v)) return GoodsRowMisfit{-1, *misfit};
    // A plain ASCII name is one byte a character in Windows-1251 too: only its
    // length can break the limit (long lists are mostly such names).
    const QString& name = row.cells[kColName];
    const bool ascii = std::all_of(name.begin(), name.end(), [](QChar ch) { return ch.unicode() < 0x80; });
    // A short all-ASCII name cannot break the limit, so the conversion and check are skipped for
    // it.
    if (!ascii || name.size() > limits::GoodsName.MaxLength)
        if (std::optional<std::string> misfit = Utf8TextDoesNotFit(limits::GoodsName, name.toStdString()))
            return GoodsRowMisfit{-1, *misfit};
    if (message.any) {
        std::string text;  // the lines without separators, as the scale counts them
        for (const QString& line : message.lines) text += line.toStdString();
        if (std::optional<std::string> misfit = Utf8TextDoesNotFit(limits::MessageText, text))
            return GoodsRowMisfit{-1, *misfit};
    }
    // The outputs are written only when the row fits; a misfit leaves them as they were.
    if (read) *read = values;
    if (readMessage) *readMessage = std::move(message);
    return std::nullopt;
}

std::array<QString, kGoodsColumns> TGoodsGrid::HeaderTexts() {
    std::array<QString, kGoodsColumns> header;
    header[kColNo] = centre::Str(centre::kStrGoodsHeaderNumber);
    header[kColButton] = centre::Str(centre::kStrGoodsHeaderButton);
    for (int i = 0; i < kGoodsFieldCount; ++i)
        header[kColNumber + i] = QString::fromStdString(text::Cp1251ToUtf8(GoodsFieldKey(i)));
    return header;
}

TGoodsGrid::TGoodsGrid() {
    header_.cells = HeaderTexts();
}

void TGoodsGrid::Changed(int row, int column) {
    // During an update, no cell is reported; the end of the reset covers the changes.
    if (updating_ == 0 && listener_.cellChanged) listener_.cellChanged(row, column);
}

void TGoodsGrid::Reset(const std::function<void()>& change) {
    // A Reset inside BeginUpdate/EndUpdate does not signal itself, but it still empties the
    // history.
    if (updating_ == 0 && listener_.beginReset) listener_.beginReset();
    change();
    ClearHistory();
    if (updating_ == 0 && listener_.endReset) listener_.endReset();
}

void TGoodsGrid::BeginUpdate() {
    // Only the first of nested calls begins the reset.
    if (updating_++ == 0 && listener_.beginReset) listener_.beginReset();
}

void TGoodsGrid::EndUpdate() {
    // An EndUpdate with no matching BeginUpdate does nothing.
    if (updating_ > 0 && --updating_ == 0 && listener_.endReset) listener_.endReset();
}

void TGoodsGrid::SetCell(int row, int column, const QString& text) {
    QString& cell = MutableRow(row).cells.at(column);
    if (cell == text) return;
    cell = text;
    Changed(row, column);
}

void TGoodsGrid::SetPicture(int row, const QImage& picture) {
    MutableRow(row).picture = picture;
    // Unlike SetCell, the picture is not compared first, so every call reports a change.
    Changed(row, kColPicture);
}

void TGoodsGrid::EditCell(int row, int column, const QString& text) {
    QString& cell = MutableRow(row).cells.at(column);
    if (cell == text) return;
    // The old and new texts are kept so Undo and Redo can swap them; past kUndoLevels, the oldest
    // step is dropped, and any new edit empties the redo list.
    undo_.push_back({row, column, cell, text});
    if (static_cast<int>(undo_.size()) > kUndoLevels) undo_.pop_front();
    redo_.clear();
    cell = text;
    Changed(row, column);
}

void TGoodsGrid::RemoveRows(const std::vector<int>& sortedRows) {
    // One pass over the kept rows: deleting a large block one row at a time
    // would move the rest of the list once per row.
    std::vector<GoodsRow> kept;
    kept.reserve(goods_.size());
    auto next = sortedRows.begin();
    // sortedRows must be ascending grid rows. Grid row r lives at goods_[r - 1], so deleting {2,
    // 4} out of rows 1 to 5 keeps rows 1, 3 and 5.
    for (int row = 1; row < RowCount(); ++row) {
        while (next != sortedRows.end() && *next < row) ++next;
        if (next != sortedRows.end() && *next == row) continue;
        kept.push_back(std::move(goods_[static_cast<size_t>(row - 1)]));
    }
    // RenumberRows works through SetCell, whose per-cell reports are held back inside the update.
    BeginUpdate();
    goods_.swap(kept);
    RenumberRows();
    EndUpdate();
}

void TGoodsGrid::DeleteRows(std::vector<int> rows) {
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // Sorted, free of duplicates and limited to goods rows, so that Undo can put the rows back in
    // ascending order.
    rows.erase(std::remove_if(rows.begin(), rows.end(), [&](int r) { return r < 1 || r >= RowCount(); }),
               rows.end());
    if (rows.empty()) return;
    Edit edit{rows.front(), kColNo, {}, {}, {}};
    edit.deleted.reserve(rows.size());
    // The rows are copied before RemoveRows moves them out.
    for (const int row : rows) edit.deleted.emplace_back(row, Row(row));
    RemoveRows(rows);
    // The history is emptied before the push, so the deletion becomes the only undo step.
    ClearHistory();
    undo_.push_back(std::move(edit));
}

int TGoodsGrid::Undo(std::vector<int>* back) {
    if (undo_.empty()) return 0;
    Edit edit = std::move(undo_.back());
    undo_.pop_back();
    if (!edit.deleted.empty()) {
        BeginUpdate();
        // Ascending, each row goes back to its place before the deletion.
        for (const auto& [row, cells] : edit.deleted) {
            GoodsRow restored = cells;
            // Its database record went with the deletion: it is stored anew.
            restored.cells[kColNN].clear();
            // Reinserting in ascending order restores the old layout: deleted {2, 4} go in at
            // index 1 and then at index 3.
            goods_.insert(goods_.begin() + (row - 1), std::move(restored));
            if (back) back->push_back(row);
        }
        RenumberRows();
        EndUpdate();
    } else {
        MutableRow(edit.row).cells.at(edit.column) = edit.before;
        Changed(edit.row, edit.column);
    }
    const int row = edit.row;
    redo_.push_back(std::move(edit));
    // For a deletion, this is the first row deleted.
    return row;
}

int TGoodsGrid::Redo() {
    if (redo_.empty()) return 0;
    Edit edit = std::move(redo_.back());
    redo_.pop_back();
    if (!edit.deleted.empty()) {
        std::vector<int> rows;
        for (const auto& deleted : edit.deleted) rows.push_back(deleted.first);
        // The rows are ascending, as DeleteRows stored them, which RemoveRows needs.
        RemoveRows(rows);
    } else {
        MutableRow(edit.row).cells.at(edit.column) = edit.after;
        Changed(edit.row, edit.column);
    }
    // A deletion redone leaves no row to store.
    const int row = edit.deleted.empty() ? edit.row : 0;
    undo_.push_back(std::move(edit));
    return row;
}

std::vector<int> TGoodsGrid::RedoDeletes() const {
    std::vector<int> rows;
    if (!redo_.empty())
        for (const auto& deleted : redo_.back().deleted) rows.push_back(deleted.first);
    return rows;
}

void TGoodsGrid::ClearHistory() {
    undo_.clear();
    redo_.clear();
}

void TGoodsGrid::SetRowCount(int count) {
    // The header always stays, so there is at least one row.
    if (count < 1) count = 1;
    Reset([&] { goods_.resize(static_cast<size_t>(count - 1)); });
}

void TGoodsGrid::InsertRow(int before) {
    // An out-of-range place appends the row after the last one.
    if (before < 1 || before > RowCount()) before = RowCount();
    Reset([&] { goods_.insert(goods_.begin() + (before - 1), GoodsRow{}); });
}

void TGoodsGrid::DeleteRow(int row) {
    // The header and out-of-range rows are ignored.
    if (row < 1 || row >= RowCount()) return;
    Reset([&] { goods_.erase(goods_.begin() + (row - 1)); });
}

void TGoodsGrid::ReplaceRows(std::vector<GoodsRow> goodsRows) {
    // The old rows leave with the parameter when it is destroyed.
    Reset([&] { goods_.swap(goodsRows); });
}

std::vector<GoodsRow> TGoodsGrid::TakeRows() {
    std::vector<GoodsRow> rows;
    Reset([&] { rows.swap(goods_); });
    return rows;
}

void TGoodsGrid::AppendRows(std::vector<GoodsRow> goodsRows) {
    Reset([&] {
        goods_.insert(goods_.end(), std::make_move_iterator(goodsRows.begin()),
                      std::make_move_iterator(goodsRows.end()));
    });
}

bool TGoodsGrid::RowChangeAllowed(int row) const {
    // With no goods rows, or a row outside them, leaving the row is allowed.
    if (RowCount() <= 1 || row < 1 || row >= RowCount()) return true;
    return !Cell(row, kColNumber).isEmpty() && !Cell(row, kColName).isEmpty();
}

void TGoodsGrid::RenumberRows() {
    for (int row = 1; row < RowCount(); ++row) SetCell(row, kColNo, QString::number(row));
}

void TGoodsGrid::ClearButtons() {
    for (int row = 1; row < RowCount(); ++row) SetCell(row, kColButton, {});
}

void TGoodsGrid::SetRowDefaults(int row, int column, const GoodsDefaults& d) {
    // Any column of 65001 or more means every column.
    const bool all = column >= 65001;
    auto put = [&](int c, const QString& text) {
        if (all || column == c) SetCell(row, c, text);
    };
    put(kColButton, {});
    // The number and the store code start as the row's number; the name, the
    // production date and the message have no default.
    for (const TGoodsFieldRow& field : kGoodsFields) {
        if (field.GridColumn < 0) continue;
        if (NumberedByRow(field.Id)) {
            // Copies the text in column kColNo, so the row must already be numbered.
            put(field.GridColumn, Cell(row, kColNo));
            continue;
        }
        switch (field.Kind) {
            case TGoodsValueKind::Whole:
                put(field.GridColumn, QString::number(d.Whole(field.Id)));
                break;
            case TGoodsValueKind::Decimal:
                put(field.GridColumn, FloatText(d[field.Id]));
                break;
            case TGoodsValueKind::ListCoded:
                put(field.GridColumn,
                    TextOfCode(field.Codes, d.Whole(field.Id), static_cast<int>(field.Default)));
                break;
            default:
                break;
        }
    }
}

}  // namespace editor
