/*
 * Reads the scale's sales records through the driver's account members and turns each record into
 * ten display texts. AccountMembers resolves every member up front, so a missing member throws
 * before ClearAccountAfterUpload or GetAccount reach the scale. GetSalesReport then selects each
 * record by number and reads its fields. A scoped guard moves whatever rows were read into the
 * report on every exit, including an exception. The formatting helpers give every value a text and
 * fall back to the raw number when no unit name or date can be made.
 */
#include "centre/editor/core/sales_report.h"

#include <cstdio>

#include "centre/editor/core/goods_grid_file.h"
#include "common/format_settings.h"
#include "common/name_tables.h"
#include "platform/text/text.h"

namespace editor {

namespace {

QString English(const TNameRow& row) {
    // The name tables hold Windows-1251 bytes, which are converted to UTF-8 before they become a
    // QString.
    return QString::fromStdString(text::Cp1251ToUtf8(row[kEnglishColumn]));
}

// The account members, looked up before the scale is asked.
struct AccountMembers {
    // All fourteen lookups happen in the constructor, before any member is called.
    explicit AccountMembers(const com::OleObject& d)
        : clearAfter(d.Lookup("ClearAccountAfterUpload")),
          get(d.Lookup("GetAccount")),
          lastError(d.Lookup("LastError")),
          count(d.Lookup("AccountCount")),
          current(d.Lookup("Account_CurrentNo")),
          plu(d.Lookup("Account_PLUNumber")),
          unitPrice(d.Lookup("Account_UnitPrice")),
          weightUnit(d.Lookup("Account_WeightUnit")),
          totalPrice(d.Lookup("Account_TotalPrice")),
          weight(d.Lookup("Account_Weight")),
          saleTime(d.Lookup("Account_SaleTime")),
          rebate(d.Lookup("Account_Rebate")),
          onLineTime(d.Lookup("Account_OnLineTime")),
          quantity(d.Lookup("Account_Quantity")) {}
    com::OleObject::Member clearAfter, get, lastError, count, current, plu, unitPrice, weightUnit, totalPrice,
        weight, saleTime, rebate, onLineTime, quantity;
};

}  // namespace

ReportRow TSalesReport::Header() {
    ReportRow header;
    const TNameTable& names = ReportColumnNames();
    // Header column c is row c of the column-name table.
    for (int c = 0; c < kReportColumns; ++c) header[c] = English(names.at(static_cast<size_t>(c)));
    return header;
}

QString ReportWeightUnit(int code) {
    const TNameTable& names = WeightUnitNames();
    // The table ends with an empty row, which names no unit.
    if (code >= 0 && code + 1 < static_cast<int>(names.size()))
        return English(names[static_cast<size_t>(code)]);
    return QString::number(code);
}

QString ReportTime(double oleDate) {
    try {
        return QString::fromStdString(text::FormatDateTimeDMYHNS(oleDate));
    } catch (const std::exception&) {
        // A value the formatter rejects shows with 15 significant digits instead of failing the
        // whole report.
        return QString::number(oleDate, 'g', 15);
    }
}

QString ReportAmount(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    QString textValue = QString::fromLatin1(buffer);
    // For example, 12.5 with 2 decimals becomes "12.50", then "12,50" where the separator is a
    // comma.
    textValue.replace('.', QChar(DecimalSeparator()));
    return textValue;
}

bool GetSalesReport(const com::OleObject& d, bool clearAfter, TSalesReport& report) {
    const AccountMembers m(d);
    // The flag is set before GetAccount, the call that fetches the records.
    d.Put(m.clearAfter, com::Variant(clearAfter));
    d.Call(m.get);
    // An error returns before the guard exists, so the report's rows stay as they were.
    if (d.Get(m.lastError).ToInt() != 0) return false;
    // A negative count is read as no records.
    const int count = std::max(0, d.Get(m.count).ToInt());
    std::vector<ReportRow> rows;
    rows.reserve(static_cast<size_t>(count));
    struct Keep {
        // What was read stays shown, also when a read fails part-way.
        std::vector<ReportRow>& rows;
        TSalesReport& report;
        bool clearAfter;
        // The destructor runs on the return and on any exception from the reads below. onlyCopy
        // stays false when nothing was read, even with clearing asked.
        ~Keep() {
            report.rows = std::move(rows);
            report.onlyCopy = clearAfter && !report.rows.empty();
        }
    } keep{rows, report, clearAfter};
    for (int n = 1; n <= count; ++n) {
        // Account_CurrentNo selects the record, counting from 1, before its fields are read.
        d.Put(m.current, com::Variant(int32_t(n)));
        ReportRow row;
        // Column 0 is the record's position, not a value read from the scale.
        row[0] = QString::number(n);
        row[1] = QString::number(d.Get(m.plu).ToInt());
        row[2] = ReportAmount(d.Get(m.unitPrice).ToDouble(), 2);
        row[3] = ReportWeightUnit(d.Get(m.weightUnit).ToInt());
        row[4] = ReportAmount(d.Get(m.totalPrice).ToDouble(), 2);
        // Weight takes three decimals, while the prices take two.
        row[5] = ReportAmount(d.Get(m.weight).ToDouble(), 3);
        row[6] = ReportTime(d.Get(m.saleTime).ToDate());
        row[7] = QString::number(d.Get(m.rebate).ToInt());
        row[8] = ReportTime(d.Get(m.onLineTime).ToDate());
        row[9] = QString::number(d.Get(m.quantity).ToInt());
        rows.push_back(std::move(row));
    }
    return true;
}

}  // namespace editor
