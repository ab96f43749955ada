/*
 * Reads and writes the message lines of the state record, and the numbers that pick which message
 * the line calls work on. A message with no stored lines reads as sixteen empty ones.
 * SetMessageLine stores all sixteen lines only once a line holds text. InitBufferMessages gives
 * the buffer its entries, so SelectedMessage reaches entries 1..10999 after it has run.
 */
#include "driver/engine/message_buffer.h"

#include <utility>

namespace {
// Static, so the reference MessageLine returns for an absent line stays valid after the call.
const std::string kEmptyLine;
}

const std::string& MessageLine(const MMessage& message, int line) {
    if (line < 1 || static_cast<size_t>(line) > message.Lines.size()) return kEmptyLine;
    return message.Lines[static_cast<size_t>(line) - 1];
}

void SetMessageLine(MMessage& message, int line, std::string text) {
    if (line < 1 || line > kMessageLineCount) return;
    if (message.Lines.size() < kMessageLineCount) {
        if (text.empty() && static_cast<size_t>(line) > message.Lines.size()) return;
        message.Lines.resize(kMessageLineCount);
    }
    message.Lines[static_cast<size_t>(line) - 1] = std::move(text);
}

int MessageTextTotal(const MMessage& message) {
    // A write of all messages asks this of every slot of the buffer, and most slots are
    // the empty ones the buffer was made with.
    if (message.Lines.empty()) return 0;
    long long total = 0;
    for (int line = 1; line <= kMessageLineCount; ++line) total += MessageLine(message, line).size();
    // Summed as long long and capped at the int maximum, so sixteen very long lines cannot wrap to
    // a negative total.
    return total > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(total);
}

bool HasSixteenLines(const MMessage& message) {
    return message.Lines.empty() || message.Lines.size() == kMessageLineCount;
}

void InitBufferMessages(MScaleData& data) {
    data.SingleMessage.Lines.assign(kMessageLineCount, std::string());
    data.MessageBuffer.clear();
    data.MessageBuffer.resize(kMaxMessageNo);
    data.Message_CurrentNo = 0;
    data.ResultCode = 400;
}

void AddMessageToBuffer(MScaleData& data) {
    // Stops at the int maximum so the increment cannot overflow.
    if (data.Message_CurrentNo < 0x7FFFFFFF) ++data.Message_CurrentNo;
    data.ResultCode = 400;
}

const MMessage* SelectedMessage(const MScaleData& data) {
    if (data.Message_CurrentNo == 0) return &data.SingleMessage;
    if (data.Message_CurrentNo > 0 &&
        static_cast<size_t>(data.Message_CurrentNo) <= data.MessageBuffer.size())
        return &data.MessageBuffer[static_cast<size_t>(data.Message_CurrentNo) - 1];
    return nullptr;
}

MMessage* SelectedMessage(MScaleData& data) {
    return const_cast<MMessage*>(SelectedMessage(static_cast<const MScaleData&>(data)));
}

void SetMessageCurrentNo(MScaleData& data, int number) {
    data.Message_CurrentNo =
        (number >= 1 && static_cast<size_t>(number) <= data.MessageBuffer.size()) ? number : 0;
}

int MessageCount(MScaleData& data) {
    // Reading the count also moves the selection back to SingleMessage.
    data.Message_CurrentNo = 0;
    return static_cast<int>(data.MessageBuffer.size());
}

void SetMessageOneNo(MScaleData& data, int number) {
    if (number >= 1 && number <= kMaxMessageNo) {
        data.Message_OneNo = number;
        data.ResultCode = 400;
    } else {
        data.ResultCode = kResultMessageNumber;
    }
}
