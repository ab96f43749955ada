#pragma once
// The four parameter pages as one table: each row is a control, the driver
// property it stands for, how its value converts, the settings file key that
// keeps it and where the page shows it. Send, Get, Reset and the settings
// file's defaults all walk this table.

#include <QString>
#include <QStringList>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "centre/editor/params/param_values.h"
#include "platform/com/ole_object.h"

namespace centre {

class UserBarCodeComposer;

enum class ParamKind { List, Check, Spin, Password, UserBarCode };

// A function password: at most this many digits.
inline constexpr int kPasswordLength = 4;
// What a password field takes while it is typed: the scale keeps a password as a
// number of four digits, so "0007" would come back as "7" and an empty one as the
// scale's own default.
inline constexpr const char* kPasswordPattern = "0|[1-9][0-9]{0,3}";
// Why a password cannot reach the scale as it stands; empty when it can.
QString PasswordDoesNotFit(const QString& password);

// How a list's item index and the driver's code convert.
enum class ParamMap {
    Index,                // the code is the index
    BarCodeType,          // the code at the start of the format row's text
    TotalPricePrecision,  // index + 1
    Rounding,             // item 0: 1, items 1..6: 6..11
    AlignPaper,           // index + 1 (1..17, 9 is "0")
};

struct ParamControl {
    const char* control;   // object name of the control
    const char* property;  // the driver's property, as the editor asks for it
    ParamKind kind;
    const char* fileKey;  // key in the per-scale settings file
    int page;             // 1 to 4
    const char* group;    // group box on the page; "" for none
    const char* caption;  // label or check box caption
    QStringList items;    // a list's items
    ParamMap map = ParamMap::Index;
    int minimum = 0, maximum = 0;  // a spin's range
    const char* hint = "";
    bool nameAlignment = false;  // only while the name-alignment controls are shown
};

// In the order Send puts them; the user bar code comes after the thirteen
// weight units, then the two name-alignment rows.
const std::vector<ParamControl>& ParamControls();
const ParamControl* FindParamControl(std::string_view control);

// The list index that shows a driver code (-1 when no item does) and the code
// an index sends.
int ParamItemFromCode(const ParamControl& row, int code);
int ParamCodeFromItem(const ParamControl& row, int item);

// The window's capability: whether the name-alignment controls are shown.
struct ParamScope {
    ParamValues& values;
    UserBarCodeComposer& barCode;
    bool nameAlignment = true;
    // Controls a Send leaves out: the scale keeps its own value for them.
    const std::set<std::string>* scaleKeeps = nullptr;
};

// Send: GetSettings (when it fails, nothing more: its error is the send's),
// every property in the table's order, SetSettings.
// Anything raised before the last call leaves the scale untouched; a user bar
// code of more than 18 digits, a number the settings block cannot carry or a
// password it cannot keep as typed raises before the first.
void SendParams(const com::OleObject& driver, ParamScope scope);
// Get: GetSettings; false (controls untouched) when LastError is not 0.
bool GetParams(const com::OleObject& driver, ParamScope scope);
// Reset: the driver's defaults into the controls, nothing sent.
void ResetParams(const com::OleObject& driver, ParamScope scope);
// The same from defaults kept (the settings buffer's members by property).
using SettingsGetter = std::function<com::Variant(const std::string& property)>;
void ResetParams(const SettingsGetter& defaults, ParamScope scope);
// The driver's settings buffer into the controls (no scale traffic).
void SettingsToControls(const com::OleObject& driver, ParamScope scope);
void SettingsToControls(const SettingsGetter& get, ParamScope scope);
// The settings buffer's members the controls show.
std::vector<std::string> SettingsProperties();

}  // namespace centre
