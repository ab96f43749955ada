#pragma once
// The ten rebate modes: five time points and four percentages each, kept in
// ParamValues under the fields' tags t = 700 + 10 * mode + section as
// "RebateVal<t>" (sections 0..3, a number) and "RebateTime<t>" (sections
// 0..4, "hh:mm").

#include <QString>
#include <set>
#include <string>

#include "centre/editor/params/param_values.h"
#include "common/value_limits.h"
#include "platform/com/ole_object.h"

namespace centre {

inline constexpr int kRebateModes = 10;
inline constexpr int kRebateSections = 5;
// The scale takes 100 - r as one byte: 100 % would be the byte of "no rebate".
inline constexpr int kRebateMaxPercent = static_cast<int>(limits::RebatePercent.Max);

inline int RebateTag(int mode, int section) {
    return 700 + 10 * mode + section;
}
inline std::string RebateValue(int mode, int section) {
    return Named("RebateVal", RebateTag(mode, section));
}
inline std::string RebateTime(int mode, int section) {
    return Named("RebateTime", RebateTag(mode, section));
}

// Every field at its start: rebate 0, time "00:00".
void ClearRebates(ParamValues& values);

// GetRebateSchedules, then for every mode and section the rebate (sections 1
// to 4), hour and minute, then SetRebateSchedules. A percentage outside 0..99
// or a time the scale cannot keep raises before anything is put, so nothing is
// sent. The scale takes the table as one record, which the fields do not hold
// whole: the fifth rebate of each mode, and the fields named in unread (never
// read), go back as the scale holds them; when the read fails nothing is sent
// and LastError is the read's.
void SendRebates(const com::OleObject& driver, const ParamValues& values,
                 const std::set<std::string>* unread = nullptr);
// GetRebateSchedules; false (fields untouched) when LastError is not 0.
bool GetRebates(const com::OleObject& driver, ParamValues& values);

// A completed time field: true when it is a time of day; otherwise the field
// is to show "00:00".
bool RebateTimeAccepted(const QString& text);
// The hour and minute of a field's text; 0 and 0 when it is no time of day.
void RebateHourMinute(const QString& text, int& hour, int& minute);

}  // namespace centre
