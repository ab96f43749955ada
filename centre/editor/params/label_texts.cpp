#include "centre/editor/params/label_texts.h"

#include "centre/editor/params/cp1251_text.h"
#include "common/value_limits.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>

namespace centre {

namespace {

// What the scale's two text pages hold: the driver refuses a longer text rather
// than cut it, so an edit takes no more than its page keeps.
constexpr int kDisplayTextRoom = limits::ExtraMessageDisplay.MaxLength;
constexpr int kPrintLine1Room = limits::ExtraMessagePrintLine1.MaxLength;
constexpr int kPrintLinesRoom = limits::ExtraMessagePrintLines.MaxLength;
constexpr int kServiceRoom = limits::ServiceMessage.MaxLength;
constexpr int kCurrencyRoom = limits::kShortWeightUnitName;

void PutText(const com::OleObject& d, const char* property, const QString& text) {
    d.Put(property, com::Variant::FromUtf8(text.toStdString()));
}

// The scale pads its text pages with NUL bytes; the text ends at the first.
QString GetText(const com::OleObject& d, const char* property) {
    QString value = QString::fromStdString(d.Get(property).ToUtf8());
    int end = value.indexOf(QChar(0));
    return end < 0 ? value : value.left(end);
}

// A text whose counter is negative is more than the scale keeps (the driver would
// refuse it), one with a character without a Windows-1251 form would arrive
// changed: neither is sent.
void RefuseTooLong(const ParamValues& values, const TextControl& text) {
    RefuseWithoutCp1251Form(text.caption, values.Text(text.control));
    if (text.room == 0) return;
    const int left = TextRoomLeft(values, text);
    if (left >= 0) return;
    throw std::runtime_error(std::string(text.caption) + ": the text is " + std::to_string(-left) +
                             " characters longer than the scale keeps; nothing was sent.");
}

}  // namespace

const std::vector<TextControl>& TextControls() {
    static const std::vector<TextControl> table = {
        {"Reclame string", "strTextMessages_Top", "ExtraMessage_DisplayAndPrint", kDisplayTextRoom,
         kDisplayTextRoom, "labCountTextMessages_Top"},
        {"String 1", "strTextMessages_Bottom1", "ExtraMessage_PrintLine1", kPrintLine1Room, kPrintLine1Room,
         "labCountTextMessages_Bottom1"},
        // Line 2 shares its page with line 1: its counter shows what line 1 leaves.
        {"String 2", "strTextMessages_Bottom2", "ExtraMessage_PrintLine2", kPrintLine1Room, kPrintLine1Room,
         "labCountTextMessages_Bottom2"},
        {"Service string", "strServiceMessage", "ServiceMessage", kServiceRoom, kServiceRoom,
         "labCountServiceMessage"},
        {"Currency", "strWeightUnitTextsCurrency", "WeightUnit_Currency", kCurrencyRoom, 0, ""},
        // The kilogram's name has 14 bytes at the scale; its edit keeps the 8 of the other units.
        {"Kg", "strWeightUnitTextsKg", "WeightUnit_Kg", 8, 0, ""},
    };
    return table;
}

int TextRoomLeft(const ParamValues& values, const TextControl& text) {
    int room = text.room;
    if (std::string_view(text.control) == "strTextMessages_Bottom2")
        room =
            std::min(room, kPrintLinesRoom - static_cast<int>(values.Text("strTextMessages_Bottom1").size()));
    return room - static_cast<int>(values.Text(text.control).size());
}

bool GetExtraMessages(const com::OleObject& driver, ParamValues& values) {
    driver.Call("GetExtraMessages");
    if (driver.Get("LastError").ToInt() != 0) return false;
    for (int i = 0; i < 3; ++i)
        values.SetText(TextControls()[i].control, GetText(driver, TextControls()[i].property));
    return true;
}

void SendExtraMessages(const com::OleObject& driver, const ParamValues& values,
                       const std::set<std::string>* unread) {
    auto known = [unread](int i) { return !unread || !unread->count(TextControls()[i].control); };
    for (int i = 0; i < 3; ++i)
        if (known(i)) RefuseTooLong(values, TextControls()[i]);
    if (!known(0) || !known(1) || !known(2)) {
        driver.Call("GetExtraMessages");
        if (driver.Get("LastError").ToInt() != 0) return;
    }
    for (int i = 0; i < 3; ++i)
        if (known(i)) PutText(driver, TextControls()[i].property, values.Text(TextControls()[i].control));
    driver.Call("SetExtraMessages");
}

bool GetServiceMessage(const com::OleObject& driver, ParamValues& values) {
    driver.Call("GetServiceMessage");
    if (driver.Get("LastError").ToInt() != 0) return false;
    values.SetText("strServiceMessage", GetText(driver, "ServiceMessage"));
    return true;
}

void SendServiceMessage(const com::OleObject& driver, const ParamValues& values) {
    RefuseTooLong(values, TextControls()[3]);
    PutText(driver, "ServiceMessage", values.Text("strServiceMessage"));
    driver.Call("SetServiceMessage");
}

void SendWeightUnits(const com::OleObject& driver, const ParamValues& values) {
    RefuseTooLong(values, TextControls()[4]);
    RefuseTooLong(values, TextControls()[5]);
    PutText(driver, "WeightUnit_Currency", values.Text("strWeightUnitTextsCurrency"));
    PutText(driver, "WeightUnit_Kg", values.Text("strWeightUnitTextsKg"));
    driver.Call("SetWeightUnit");
}

}  // namespace centre
