#pragma once
// The sales report of the scale data editor, without widgets: the scale's
// sales records read through the driver's account members into rows of ten
// texts, and the report written to a file. The report page (gridAccounts)
// shows these rows.
//
// The filling cannot stop part-way: every driver member is looked up before
// the scale is asked (with "Clear database on get data" the scale drops its
// records once they are read, so the rows are then their only copy), and
// every value has a text (a weight-unit code outside the table shows as its
// number, a time that is no date as its number).

#include <QString>
#include <array>
#include <string>
#include <vector>

#include "platform/com/ole_object.h"

namespace editor {

inline constexpr int kReportColumns = 10;
using ReportRow = std::array<QString, kReportColumns>;

struct TSalesReport {
    std::vector<ReportRow> rows;  // the sales, without the header
    // The rows are their only copy: the scale dropped its records when they
    // were read, and they have not been saved to a file since.
    bool onlyCopy = false;
    // "No", "PLU number", "Price", ... "Quantity" (the editor's language).
    static ReportRow Header();
};

// The weight unit's name ("Kg" for 4, "pcs lb" for 12), or the code as a number.
QString ReportWeightUnit(int code);
// "dd.mm.yyyy hh:nn:ss", or the number when it is no date.
QString ReportTime(double oleDate);
// "%.2f" and "%.3f" with the process's decimal separator.
QString ReportAmount(double value, int decimals);

// Get reports: ClearAccountAfterUpload := clearAfter, GetAccount, then one row
// per record. False when the driver reports an error (LastError not 0): the
// report keeps its rows. onlyCopy tells whether the scale dropped the records read. A missing member raises
// before anything reaches the scale; a failure while reading the buffer keeps the rows read so far.
bool GetSalesReport(const com::OleObject& driver, bool clearAfter, TSalesReport& report);

}  // namespace editor
