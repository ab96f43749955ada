/*
 * Checks parts of the scale's state record against value limits, each check giving a description
 * of the first value that does not fit, or nothing. Each walks its part of MScaleData in a fixed
 * order and stops at the first misfit, prefixing the limit's own wording with the field, key,
 * section or message it concerns. The message checks also say whether the text was too long or
 * unencodable. RefuseValue is the common end of a refused operation: it marks the record failed,
 * sets the code, logs the line and gives false.
 */
#include "driver/engine/value_checks.h"

#include "common/system_log.h"
#include "common/value_limits.h"
#include "driver/engine/message_buffer.h"
#include "driver/engine/scale_data.h"
#include "driver/engine/scale_tables.h"
#include "driver/engine/settings_block.h"

namespace {

std::string Key(int key) {
    return "hot key " + std::to_string(key);
}

// Mode and section arrive already counted from 1, as the caller adds one to each index.
std::string Section(int mode, int section) {
    return "rebate schedule mode " + std::to_string(mode) + " section " + std::to_string(section);
}

}  // namespace

// Works in two passes over the same field list. Every number, and every password with a limit, is
// checked first, so a number misfit is reported before any text misfit wherever the fields stand.
// A field with no limit is skipped in the first pass only.
std::optional<std::string> SettingsValueThatDoesNotFit(const MScaleData& data) {
    const MScaleSettings& s = data.SettingsData;
    for (const SettingsField& f : SettingsFields()) {
        const std::optional<TValueLimit> limit = SettingsLimit(f.name);
        if (!limit) continue;
        if (f.number) {
            if (std::optional<std::string> misfit = ValueDoesNotFit(*limit, int64_t{s.*f.number}))
                return "Settings_" + *misfit;
        } else if (f.kind == SettingsKind::Password && f.text) {
            // The refusal names the password field but never carries its text.
            if (TextValueDoesNotFit(*limit, s.*f.text))
                return std::string("Settings_") + f.name + " is no whole number from 0 to 9999";
        }
    }
    // Non-password texts go to SettingsTextDoesNotFit by name, which gives its own full wording
    // with no "Settings_" prefix added.
    for (const SettingsField& f : SettingsFields())
        if (f.text && f.kind != SettingsKind::Password)
            if (std::optional<std::string> misfit = SettingsTextDoesNotFit(f.name, s.*f.text)) return misfit;
    return std::nullopt;
}

std::optional<std::string> WeightUnitNameThatDoesNotFit(const MScaleData& data) {
    const auto& names = data.WeightUnitNames.Names;
    for (size_t i = 0; i < names.size(); ++i)
        if (std::optional<std::string> misfit = TextDoesNotFit(WeightUnitNameLimit(i), names[i]))
            return misfit;
    return std::nullopt;
}

std::optional<MessageMisfit> ExtraMessageThatDoesNotFit(const MScaleData& data) {
    const auto& texts = data.ExtraMessages;
    // The two print lines are joined with no separator, so each can fit alone while the pair is
    // still refused by the fourth, combined limit.
    const std::string lines = texts[1] + texts[2];
    for (const auto& [limit, text] : {std::pair{&limits::ExtraMessageDisplay, &texts[0]},
                                      {&limits::ExtraMessagePrintLine1, &texts[1]},
                                      {&limits::ExtraMessagePrintLine2, &texts[2]},
                                      {&limits::ExtraMessagePrintLines, &lines}}) {
        // The kind comes from the byte length alone: text longer than MaxLength is TooLong, and
        // any other refusal is taken as Unencodable.
        if (std::optional<std::string> misfit = TextDoesNotFit(*limit, *text))
            return MessageMisfit{text->size() > static_cast<size_t>(limit->MaxLength)
                                     ? MessageMisfit::TooLong
                                     : MessageMisfit::Unencodable,
                                 *misfit};
    }
    return std::nullopt;
}

std::optional<std::string> HotKeyValueThatDoesNotFit(const MScaleData& data) {
    // Keys past the kept count must hold 0. If kept were 168, key 169 holding goods 5 is refused,
    // while key 169 holding 0 passes.
    const int kept = static_cast<int>(limits::HotKeyNumber.Max);
    for (int key = 1; key <= static_cast<int>(data.HotKeyTable.size()); ++key) {
        // Keys count from 1, so key k reads slot k - 1.
        const int value = data.HotKeyTable[static_cast<size_t>(key) - 1];
        if (key > kept) {
            if (value != 0)
                return Key(key) + ": goods " + std::to_string(value) + " on a key past the " +
                       std::to_string(kept) + " keys the scale keeps";
            continue;
        }
        if (std::optional<std::string> misfit = ValueDoesNotFit(limits::HotKeyGoods, int64_t{value}))
            return Key(key) + ": " + *misfit;
    }
    return std::nullopt;
}

std::optional<std::string> RebateValueThatDoesNotFit(const MScaleData& data) {
    for (size_t mode = 0; mode < data.RebateTable.size(); ++mode) {
        for (size_t section = 0; section < data.RebateTable[mode].size(); ++section) {
            const MRebateEntry& e = data.RebateTable[mode][section];
            // Hour, minute and percent are checked in that order, and only the first failing one
            // is reported.
            std::optional<std::string> misfit = ValueDoesNotFit(limits::RebateHour, int64_t{e.Hour});
            if (!misfit) misfit = ValueDoesNotFit(limits::RebateMinute, int64_t{e.Min});
            if (!misfit) misfit = ValueDoesNotFit(limits::RebatePercent, int64_t{e.Rebate});
            if (misfit)
                return Section(static_cast<int>(mode) + 1, static_cast<int>(section) + 1) + ": " + *misfit;
        }
    }
    return std::nullopt;
}

std::optional<MessageMisfit> MessageValueThatDoesNotFit(const MScaleData& data, bool all) {
    auto check = [](const MMessage& message, int number) -> std::optional<MessageMisfit> {
        // A write of all messages checks every slot of the buffer (10,999), most of them
        // empty: the lines are joined and the refusal built only for one that breaks a rule.
        if (message.Lines.empty()) return std::nullopt;
        // A cheap first pass sums line sizes and looks for the kNoCp1251Form marker. Only a
        // message that is over length or marked is joined and checked in full.
        size_t total = 0;
        bool marked = false;
        for (int line = 1; line <= kMessageLineCount; ++line) {
            const std::string& part = MessageLine(message, line);
            total += part.size();
            marked = marked || part.find(kNoCp1251Form) != std::string::npos;
        }
        if (total <= static_cast<size_t>(limits::MessageText.MaxLength) && !marked) return std::nullopt;
        std::string text;
        for (int line = 1; line <= kMessageLineCount; ++line) text += MessageLine(message, line);
        const std::string what = "message " + std::to_string(number) + ": ";
        // Over-length is reported ahead of an encoding problem in the same text.
        if (text.size() > static_cast<size_t>(limits::MessageText.MaxLength))
            return MessageMisfit{MessageMisfit::TooLong, what + *TextDoesNotFit(limits::MessageText, text)};
        if (std::optional<std::string> misfit = TextDoesNotFit(limits::MessageText, text))
            return MessageMisfit{MessageMisfit::Unencodable, what + *misfit};
        // A marked text that TextDoesNotFit still accepts passes.
        return std::nullopt;
    };
    // A single message is numbered by Message_OneNo, not by a buffer slot.
    if (!all) return check(data.SingleMessage, data.Message_OneNo);
    for (size_t i = 0; i < data.MessageBuffer.size(); ++i)
        if (std::optional<MessageMisfit> misfit = check(data.MessageBuffer[i], static_cast<int>(i) + 1))
            return misfit;
    return std::nullopt;
}

std::optional<std::string> MessageNumberPastScale(const MScaleData& data, bool all) {
    if (data.MaxMessages <= 0) return std::nullopt;  // the scale gave no count
    int highest = 0;
    if (!all) {
        // The single message counts only if it holds text, so an empty one never trips the check.
        if (MessageTextTotal(data.SingleMessage) > 0) highest = data.Message_OneNo;
    } else {
        // Searches from the end for the highest slot with text. With text only in indices 2 and 6
        // and MaxMessages 5, highest becomes 7, and message 7 is refused.
        for (size_t i = data.MessageBuffer.size(); i > 0; --i)
            if (MessageTextTotal(data.MessageBuffer[i - 1]) > 0) {
                highest = static_cast<int>(i);
                break;
            }
    }
    if (highest <= data.MaxMessages) return std::nullopt;
    return "message " + std::to_string(highest) + " is past the " + std::to_string(data.MaxMessages) +
           " messages the scale holds";
}

bool RefuseValue(MScaleData& data, const std::string& operation, const std::string& misfit, int code,
                 const char* outcome) {
    data.LastCmdOk = false;
    data.ResultCode = code;
    // The line is written only when a log is attached, at level 5.
    if (data.SystemLog != nullptr)
        data.SystemLog->WriteEvent("UDPModule: " + operation + ": " + misfit + ". " + outcome, 5);
    // Always false, so a caller can write return RefuseValue(...).
    return false;
}
