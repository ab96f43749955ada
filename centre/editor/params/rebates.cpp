/*
 * Moves the ten rebate modes between ParamValues fields and the scale's driver. GetRebates reads
 * the whole schedule table into the fields. SendRebates checks every known field first, then reads
 * the table again so that fields it has no value for keep the scale's values, puts each rebate and
 * time, and writes the table back with SetRebateSchedules. The two time helpers judge and split
 * "hh:mm" text.
 */
#include "centre/editor/params/rebates.h"

#include <QStringList>
#include <stdexcept>

namespace centre {

using com::Variant;

void ClearRebates(ParamValues& values) {
    for (int m = 0; m < kRebateModes; ++m)
        for (int s = 0; s < kRebateSections; ++s) {
            // The last section has a time but no rebate field, so only sections 0 to 3 get a
            // number.
            if (s < kRebateSections - 1) values.SetNumber(RebateValue(m, s), 0);
            values.SetText(RebateTime(m, s), "00:00");
        }
}

void RebateHourMinute(const QString& text, int& hour, int& minute) {
    // Both outputs are zeroed first, so any rejected text yields 0 and 0; e.g. " 7:05 " gives 7
    // and 5, while "24:00" or "7" gives 0 and 0.
    hour = minute = 0;
    const QStringList parts = text.trimmed().split(':');
    if (parts.size() != 2) return;
    bool okHour = false, okMinute = false;
    int h = parts[0].trimmed().toInt(&okHour), m = parts[1].trimmed().toInt(&okMinute);
    if (!okHour || !okMinute || h < 0 || h > 23 || m < 0 || m > 59) return;
    hour = h, minute = m;
}

bool RebateTimeAccepted(const QString& text) {
    const QStringList parts = text.split(':');
    // Text without exactly one colon is refused; each part is trimmed and must parse as an integer
    // within the RebateHour and RebateMinute limits.
    if (parts.size() != 2) return false;
    bool okHour = false, okMinute = false;
    int h = parts[0].trimmed().toInt(&okHour), m = parts[1].trimmed().toInt(&okMinute);
    return okHour && okMinute && ValueFits(limits::RebateHour, int64_t{h}) &&
           ValueFits(limits::RebateMinute, int64_t{m});
}

void SendRebates(const com::OleObject& driver, const ParamValues& values,
                 const std::set<std::string>* unread) {
    // A null unread set makes every field known.
    auto known = [unread](const std::string& field) { return !unread || !unread->count(field); };
    // Both checking passes finish before the first driver call, so a throw leaves the scale's
    // table untouched.
    for (int m = 0; m < kRebateModes; ++m)
        for (int s = 0; s < kRebateSections - 1; ++s) {
            if (!known(RebateValue(m, s))) continue;
            int r = values.Number(RebateValue(m, s));
            if (r < 0 || r > kRebateMaxPercent)
                throw std::runtime_error("Rebate " + std::to_string(r) + "% of mode " +
                                         std::to_string(m + 1) + " is outside 0 to " +
                                         std::to_string(kRebateMaxPercent) + ".");
        }
    for (int m = 0; m < kRebateModes; ++m)
        for (int s = 0; s < kRebateSections; ++s)
            if (const QString time = values.Text(RebateTime(m, s));
                known(RebateTime(m, s)) && !RebateTimeAccepted(time))
                throw std::runtime_error("Time " + time.toStdString() + " of mode " + std::to_string(m + 1) +
                                         " is no time of day.");
    // The scale takes the table as one record, and the pages never hold it
    // whole: the fifth rebate of each mode has no field. The scale's table is
    // read first, so that one and every field never read go back as the
    // scale holds them; a scale whose table cannot be read is sent nothing.
    driver.Call("GetRebateSchedules");
    // A failed read returns quietly, leaving LastError as the read set it.
    if (driver.Get("LastError").ToInt() != 0) return;
    for (int m = 0; m < kRebateModes; ++m) {
        for (int s = 0; s < kRebateSections; ++s) {
            const Variant mode(m + 1), section(s + 1);
            // The fifth rebate is never put, so it goes back with the value just read.
            if (s < kRebateSections - 1 && known(RebateValue(m, s)))
                driver.Call("SetRebateScheduleRebate",
                            {mode, section, Variant(values.Number(RebateValue(m, s)))});
            // An unread time keeps the hour and minute the scale holds.
            if (!known(RebateTime(m, s))) continue;
            int hour = 0, minute = 0;
            RebateHourMinute(values.Text(RebateTime(m, s)), hour, minute);
            driver.Call("SetRebateScheduleHour", {mode, section, Variant(hour)});
            driver.Call("SetRebateScheduleMin", {mode, section, Variant(minute)});
        }
    }
    driver.Call("SetRebateSchedules");
}

bool GetRebates(const com::OleObject& driver, ParamValues& values) {
    driver.Call("GetRebateSchedules");
    if (driver.Get("LastError").ToInt() != 0) return false;
    for (int m = 0; m < kRebateModes; ++m)
        for (int s = 0; s < kRebateSections; ++s) {
            const Variant mode(m + 1), section(s + 1);
            // All three values are read for every section, but the fifth section's rebate is
            // dropped below.
            int rebate = driver.Call("GetRebateScheduleRebate", {mode, section}).ToInt();
            int hour = driver.Call("GetRebateScheduleHour", {mode, section}).ToInt();
            int minute = driver.Call("GetRebateScheduleMin", {mode, section}).ToInt();
            if (s < kRebateSections - 1) values.SetNumber(RebateValue(m, s), rebate);
            // Two-digit padding: hour 7, minute 5 becomes "07:05".
            values.SetText(RebateTime(m, s), QString::asprintf("%.2d:%.2d", hour, minute));
        }
    return true;
}

}  // namespace centre
