#include "centre/editor/params/label_texts.h"

#include <algorithm>
#include <string_view>

namespace centre {

namespace {

// What the scale's two text pages hold (the driver cuts longer texts).
constexpr int kDisplayTextRoom = 249;
constexpr int kPrintLinesRoom = 247;

void PutText(const com::OleObject& d, const char* property, const QString& text) {
    d.Put(property, com::Variant::FromUtf8(text.toStdString()));
}

// The scale pads its text pages with NUL bytes; the text ends at the first.
QString GetText(const com::OleObject& d, const char* property) {
    QString value = QString::fromStdString(d.Get(property).ToUtf8());
    int end = value.indexOf(QChar(0));
    return end < 0 ? value : value.left(end);
}

}  // namespace

const std::vector<TextControl>& TextControls() {
    static const std::vector<TextControl> table = {
        {"strTextMessages_Top", "ExtraMessage_DisplayAndPrint", 255, kDisplayTextRoom,
         "labCountTextMessages_Top"},
        {"strTextMessages_Bottom1", "ExtraMessage_PrintLine1", 125, 125, "labCountTextMessages_Bottom1"},
        {"strTextMessages_Bottom2", "ExtraMessage_PrintLine2", 125, 125, "labCountTextMessages_Bottom2"},
        {"strServiceMessage", "ServiceMessage", 28, 8, "labCountServiceMessage"},
        {"strWeightUnitTextsCurrency", "WeightUnit_Currency", 8, 0, ""},
        {"strWeightUnitTextsKg", "WeightUnit_Kg", 8, 0, ""},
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

void SendExtraMessages(const com::OleObject& driver, const ParamValues& values) {
    for (int i = 0; i < 3; ++i)
        PutText(driver, TextControls()[i].property, values.Text(TextControls()[i].control));
    driver.Call("SetExtraMessages");
}

bool GetServiceMessage(const com::OleObject& driver, ParamValues& values) {
    driver.Call("GetServiceMessage");
    if (driver.Get("LastError").ToInt() != 0) return false;
    values.SetText("strServiceMessage", GetText(driver, "ServiceMessage"));
    return true;
}

void SendServiceMessage(const com::OleObject& driver, const ParamValues& values) {
    PutText(driver, "ServiceMessage", values.Text("strServiceMessage"));
    driver.Call("SetServiceMessage");
}

void SendWeightUnits(const com::OleObject& driver, const ParamValues& values) {
    PutText(driver, "WeightUnit_Currency", values.Text("strWeightUnitTextsCurrency"));
    PutText(driver, "WeightUnit_Kg", values.Text("strWeightUnitTextsKg"));
    driver.Call("SetWeightUnit");
}

}  // namespace centre
