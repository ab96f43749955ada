#pragma once

// The checks every write makes of the state record against the shared value limits
// (common/value_limits.h) before it sends or erases anything. Each names the first value
// that does not fit (its item or key, the field and the value), or gives nothing.

#include <optional>
#include <string>

struct MScaleData;

// The code of a write refused for a value that does not fit ("Received data contains a
// mistake"), as goods writes end with it.
inline constexpr int kResultValueRefused = 416;

// The settings block: every number and password against the field it travels in, the
// server's address and the user bar code against their rules. A password is named, never
// shown: it is a secret.
std::optional<std::string> SettingsValueThatDoesNotFit(const MScaleData& data);

// The hot keys: the goods numbers of keys 1 to 168, and no goods on keys 169 to 224,
// which the scale does not keep.
std::optional<std::string> HotKeyValueThatDoesNotFit(const MScaleData& data);

// The rebate schedules: hours, minutes and percentages.
std::optional<std::string> RebateValueThatDoesNotFit(const MScaleData& data);

// What a message write may refuse before its session opens: a text longer than a message
// holds (TooLong) or with a character that has no Windows-1251 form (Unencodable).
struct MessageMisfit {
    enum Kind { TooLong, Unencodable } kind;
    std::string text;
};
std::optional<MessageMisfit> MessageValueThatDoesNotFit(const MScaleData& data, bool all);

// The weight-unit names against the room of their fields.
std::optional<std::string> WeightUnitNameThatDoesNotFit(const MScaleData& data);

// The extra messages: the display text against its page, print line 1 and both print
// lines together against theirs.
std::optional<MessageMisfit> ExtraMessageThatDoesNotFit(const MScaleData& data);

// Once the scale's identity is known: a message with text numbered past the count of
// messages the scale holds (MaxMessages, when the scale gives one).
std::optional<std::string> MessageNumberPastScale(const MScaleData& data, bool all);

// Ends an operation refused for misfit: LastCmdOk 0, the code, and a level-5 line that
// names what did not fit and what became of it. Gives false, for the operation to return.
bool RefuseValue(MScaleData& data, const std::string& operation, const std::string& misfit, int code,
                 const char* outcome = "Nothing was sent.");
