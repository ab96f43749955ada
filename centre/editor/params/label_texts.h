#pragma once
// The scale's free texts: the advertising line, two label lines, the service
// string and the two weight-unit texts, kept in ParamValues under the edits'
// names.

#include <QString>
#include <set>
#include <string>
#include <vector>

#include "centre/editor/params/param_values.h"
#include "platform/com/ole_object.h"

namespace centre {

struct TextControl {
    const char* caption;  // the edit's label, without the colon
    const char* control;
    const char* property;
    int maxLength;        // what the edit (and the settings file) takes, never more than the scale keeps
    int room;             // what the scale keeps (the counter's start); 0: no counter
    const char* counter;  // the counter's label; "" for none
};

// The four counted texts (advertising line, lines 1 and 2, service string),
// then the currency and kilogram texts.
const std::vector<TextControl>& TextControls();

// The room left at the scale for each counted text: room minus the length;
// negative when the scale cannot keep the text. The edits take no more than
// the scale keeps (common/value_limits.h); only line 2 can go negative, as
// the scale's page holds both label lines together (line 1 first), so line
// 2's room is what line 1 leaves, at most 125. A text set another way (a
// value held before) is counted the same.
int TextRoomLeft(const ParamValues& values, const TextControl& text);

// Get texts / Send text: the three extra messages. The send raises before
// anything is put while a text's counter is negative: the driver would refuse
// the text. The scale takes the three as one record: the texts named in unread
// (never read) go back as the scale holds them, read first; when that read
// fails nothing is sent and LastError is the read's.
bool GetExtraMessages(const com::OleObject& driver, ParamValues& values);
void SendExtraMessages(const com::OleObject& driver, const ParamValues& values,
                       const std::set<std::string>* unread = nullptr);
// Get / Send of the service string; the send raises as above.
bool GetServiceMessage(const com::OleObject& driver, ParamValues& values);
void SendServiceMessage(const com::OleObject& driver, const ParamValues& values);
// The currency and kilogram texts; the driver sends its whole unit table (the
// other names blank). A
// character without a Windows-1251 form in any of these texts raises before
// anything is put.
void SendWeightUnits(const com::OleObject& driver, const ParamValues& values);

}  // namespace centre
