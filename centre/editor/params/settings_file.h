#pragma once
// The per-scale settings file: one table of keys, each tied to a control of
// the editor, read when the editor opens and written when it closes. Lists
// keep item indexes; the daemon's settings job reads the same section.

#include <QString>
#include <QStringList>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "centre/editor/params/param_table.h"
#include "centre/editor/params/param_values.h"
#include "platform/com/ole_object.h"

namespace centre {

class UserBarCodeComposer;

inline constexpr const char* kScaleSettingsSection = "ScaleSettings";

enum class SettingsKeyKind { Flag, Number, Text };

// Where a key's default comes from when the file lacks it.
enum class SettingsDefault {
    Fixed,           // number or text of the row
    Driver,          // the driver's value after InitBufferSettings, as the parameter pages show it
    SettingsFolder,  // the row's file name in the settings folder
    String,          // the numbered text of the row
};

// Which of the scale's own records a key stands for; None: the editor's own
// choice (send options, file names, the new address), which no scale holds.
enum class ScaleBlock { None, Settings, BarCode, Texts, Service, Rebates };

// What a text key's edit lets a person type: the file may hold only the same,
// or the edit would show one thing and the send give the scale another.
enum class SettingsTextRule {
    Any,
    Password,   // a function password (PasswordDoesNotFit)
    TimeOfDay,  // a rebate time "hh:mm"
};

struct SettingsKey {
    std::string key;
    std::string control;
    SettingsKeyKind kind;
    SettingsDefault from = SettingsDefault::Fixed;
    int number = 0;               // Fixed number; String: the text's number
    std::string text;             // Fixed text; SettingsFolder: the file's name
    bool emptyIsDefault = false;  // an empty text reads as the default
    bool nameAlignment = false;   // taken from the driver only while those controls are shown
    // A number's range (a list: -1 for no item to its last item; a spin: its
    // range; a rebate: 0 to 99). A value outside does not convert.
    bool ranged = false;
    int minimum = 0, maximum = 0;
    int maxLength = 0;  // a text: the most characters its edit holds (0: no limit)
    SettingsTextRule textRule = SettingsTextRule::Any;
    int userBarCodeField = 0;  // 1..6 for the composer's lists, then restored through it
    ScaleBlock block = ScaleBlock::None;
};

// Every key but Version, in the order the editor takes them over.
const std::vector<SettingsKey>& SettingsKeys();

// Where the scale's parameters the file does not hold came from.
struct SettingsFileOrigin {
    bool scaleRead = false;  // the scale's own settings were read
    QStringList fromScale;   // controls showing the scale's value
    // Controls showing the driver's default (the user bar code: the composer's
    // empty one): a value read neither from the file nor from the scale.
    QStringList driverDefaults;
    // Controls that cannot show the scale's value (a brightness of 255 on a
    // list of 0 to 7): they show the driver's default, and the scale keeps its
    // own value (a Send leaves them out) until a person changes them.
    QStringList scaleKeeps;
    // Controls whose value is nobody's: not in the file, and not read from the
    // scale (it did not answer, or its record could not be read). They show a
    // default that is neither written into the file nor sent.
    QStringList unread;
    // The user bar code's lists the file does not hold while it holds others:
    // the file's composition says "no field" there; the file goes on not
    // holding them unless the composition changes.
    QStringList fileLacks;
};

// The scale's own settings as one GetSettings read them: what the editor's
// worker reads when the editor opens, for the parameters a file does not hold.
struct ScaleSettingsRead {
    int lastError = -1;  // the driver's result of GetSettings (0: read)
    // The driver's settings properties ("Settings_PrintTime") the file's keys
    // stand for, and Settings_UserBarCode, as the scale holds them.
    std::map<std::string, com::Variant> values;
    bool Read() const { return lastError == 0; }
    // The results of the other records' reads (-1: not asked), and what they
    // read (the texts, the service string, the rebates) under their controls.
    int textsError = -1, serviceError = -1, rebatesError = -1;
    ParamValues held;
    bool BlockRead(ScaleBlock block) const;
};
// The records to read besides the settings block.
struct ScaleBlocksWanted {
    bool texts = true, service = true, rebates = true;
};
// The records of which the settings file lacks a key (a missing file lacks all).
ScaleBlocksWanted BlocksTheFileLacks(const std::string& fileName);
// One GetSettings on driver and the values the settings file's keys read, then
// the other records wanted; a member that raises throws.
ScaleSettingsRead ReadScaleSettings(const com::OleObject& driver, ScaleBlocksWanted wanted = {});

struct SettingsFileScope {
    ParamValues& values;
    UserBarCodeComposer& barCode;
    // For the parameters' defaults (its settings buffer reset), unless
    // defaults are given; and for the scale's own values when the scale
    // answered and no read of them is given. May be null with defaults.
    const com::OleObject* driver;
    std::string settingsPath;  // the program's settings folder
    bool nameAlignment = true;
    // The scale answered: a parameter the file does not hold is read from it,
    // as the daemon's settings job keeps the scale's value.
    bool scaleAnswered = false;
    SettingsFileOrigin* origin = nullptr;
    // What the scale's worker read already; with it (and scaleAnswered) the
    // reader asks the scale nothing itself, driver serving only the defaults.
    const ScaleSettingsRead* scale = nullptr;
    // The settings buffer's defaults kept from a driver, by property: when
    // given, driver is not asked for them.
    SettingsGetter defaults;
};

// Reads the section into the controls; a missing file or key gives the key's
// default. A value of the scale the file does not hold (a parameter, the user
// bar code when the file holds none of its keys, a text, the service string, a
// rebate) is the scale's own when the scale answered and that record was read,
// as the daemon sends such a file: a parameter the settings block cannot carry
// back gives the driver's default, and a value not read is named unread. A value that does not convert, or
// that its control cannot show (outside a list's items or a spin's range, longer than its edit, a password
// the scale would not keep as typed, not a time of day), gives the default too and reading goes on; the
// result names each such key once (empty: all read).
QStringList ReadSettingsFile(const std::string& fileName, SettingsFileScope scope);

// The section's lines from the controls: Version=1 first, then every key; an
// empty text gives no line.
// Keys of the controls in leaveOut are not written: the file goes on not
// holding them.
std::vector<std::string> SettingsFileLines(const ParamValues& values,
                                           const std::set<std::string>* leaveOut = nullptr);

// Writes the section, other sections kept. The file is left readable by its
// owner alone (it holds the function passwords), an existing one too; a file
// that exists but may not be written is left as it is. False when nothing
// was written.
bool WriteSettingsFile(const std::string& fileName, const ParamValues& values,
                       const std::set<std::string>* leaveOut = nullptr);

}  // namespace centre
