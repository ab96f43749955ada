#pragma once

// The message buffer of the state record (message number n lives in entry n - 1; the
// same entries serve as label texts) and the rules of Message_CurrentNo and
// Message_OneNo. A message that stores no lines stands for 16 empty lines, so the
// 10,999 empty messages of a fresh buffer cost one small object each.

#include <string>

#include "common/goods_limits.h"
#include "driver/engine/scale_data.h"

inline constexpr int kMessageLineCount = 16;
// Message numbers run 1..10999: the buffer's size and the range of Message_OneNo.
inline constexpr int kMaxMessageNo = kMaxGoodsMessageNo;

// The result code of a Message_OneNo outside 1..10999.
inline constexpr int kResultMessageNumber = 412;

// Line 1..16 of a message; an empty text for a line not stored or out of range.
const std::string& MessageLine(const MMessage& message, int line);
// Sets line 1..16, storing the 16 lines only once one of them holds text; a line number
// out of range changes nothing.
void SetMessageLine(MMessage& message, int line, std::string text);
// Sum of the lengths of the 16 lines.
int MessageTextTotal(const MMessage& message);
// True when the message has 16 lines (stored, or standing for 16 empty ones).
bool HasSixteenLines(const MMessage& message);

// Empties the single-message lines, re-creates the buffer as 10999 empty messages,
// Message_CurrentNo 0, result code 400.
void InitBufferMessages(MScaleData& data);
// Message_CurrentNo + 1 (no upper bound: a number past the buffer selects nothing), 400.
void AddMessageToBuffer(MScaleData& data);

// The message Message_CurrentNo selects: SingleMessage for 0, a buffer entry for
// 1..count, none for a number the buffer does not reach.
MMessage* SelectedMessage(MScaleData& data);
const MMessage* SelectedMessage(const MScaleData& data);
// Stores number when it is 1..count, else 0.
void SetMessageCurrentNo(MScaleData& data, int number);
// The buffer's count; reading it makes Message_CurrentNo 0.
int MessageCount(MScaleData& data);
// Stores number in Message_OneNo when it is 1..10999 (400); else keeps the old value (412).
void SetMessageOneNo(MScaleData& data, int number);
