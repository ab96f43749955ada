#pragma once
// The eight label template slots and nine font slots: a check box and a file
// name each, kept in ParamValues as chkEnLabelA0.. / strLabelFileA0.. and
// chkEnFont0..8 / strFontFile0..8.

#include <QString>
#include <QStringList>
#include <string>
#include <vector>

#include "centre/editor/params/param_values.h"
#include "platform/com/ole_object.h"

class QWidget;

namespace centre {

struct Seams;
struct MProgrammSettings;

struct LabelSlot {
    const char* name;         // "A0" .. "D1"; the slot number is the label type
    const char* defaultFile;  // in the settings folder
};
struct FontSlot {
    const char* caption;
    int fontType;  // AFontType of SetFontFile
    const char* defaultFile;
    bool extended;  // shown only when the scale has extended fonts
};

const std::vector<LabelSlot>& LabelSlots();
const std::vector<FontSlot>& FontSlots();

inline std::string LabelCheck(int slot) {
    return std::string("chkEnLabel") + LabelSlots()[slot].name;
}
inline std::string LabelFile(int slot) {
    return std::string("strLabelFile") + LabelSlots()[slot].name;
}
inline std::string FontCheck(int slot) {
    return Named("chkEnFont", slot);
}
inline std::string FontFile(int slot) {
    return Named("strFontFile", slot);
}

// Each sends or reads the checked slots in order and stops at the first
// slot after which LastError is not 0. Get makes every slot's folder first,
// checked or not.
void SendLabels(const com::OleObject& driver, const ParamValues& values);
void GetLabels(const com::OleObject& driver, const ParamValues& values);
void SendFonts(const com::OleObject& driver, const ParamValues& values);

// Every label slot (all true) or every font slot checked, hidden ones too,
// as "Send to scale" and "Get from scale" do.
void CheckAllLabels(ParamValues& values);
void CheckAllFonts(ParamValues& values);

// Starts the label designer of the program settings without a shell, the
// template as its one argument (empty for none) and its folder as working
// folder. A designer that is not there gives the shell's box (4428); false then.
bool StartLabelDesigner(const MProgrammSettings& settings, const Seams& seams, QWidget* parent,
                        const QString& templateFile);

}  // namespace centre
