/*
 * Sends and reads the label templates and font files through the driver, slot by slot, using the
 * check box and file name that ParamValues holds for each slot. The two tables fix the slot order;
 * a label's index is the number passed to the driver, while a font passes its fontType instead.
 * Each loop reads LastError after every call and returns at the first non-zero value, so later
 * slots are skipped and the error stays for the caller to report. StartLabelDesigner only wraps
 * the template name for RunLabelDesigner.
 */
#include "centre/editor/params/label_slots.h"

#include <filesystem>

#include "centre/shell/centre_utils.h"

namespace centre {

namespace {

com::Variant FileArg(const QString& name) {
    return com::Variant::FromUtf8(name.toStdString());
}

// Any non-zero LastError counts as a failure; the value itself is left on the driver for the
// caller.
bool Failed(const com::OleObject& d) {
    return d.Get("LastError").ToInt() != 0;
}

}  // namespace

const std::vector<LabelSlot>& LabelSlots() {
    static const std::vector<LabelSlot> table = {
        {"A0", "Label_a0.scr"}, {"A1", "Label_a1.scr"}, {"B0", "Label_b0.scr"}, {"B1", "Label_b1.scr"},
        {"C0", "Label_c0.scr"}, {"C1", "Label_c1.scr"}, {"D0", "Label_d0.scr"}, {"D1", "Label_d1.scr"},
    };
    return table;
}

const std::vector<FontSlot>& FontSlots() {
    static const std::vector<FontSlot> table = {
        {"8H16/12L24", 4, "8h16.fnt", false}, {"12x24", 3, "12x24.fnt", false},
        {"8x16", 0, "8x16.fnt", false},       {"8x24", 1, "8x24.fnt", false},
        {"16x24", 8, "16x24.fnt", true},      {"16x32", 2, "16x32.fnt", false},
        {"24x16", 5, "24x16.fnt", true},      {"24x24", 6, "24x24.fnt", true},
        {"24x32", 7, "24x32.fnt", true},
    };
    return table;
}

// The index into LabelSlots is the slot argument of SetLabelFileExt. For example, slot 2 ("B0")
// sends strLabelFileB0 with 2. An unchecked slot makes no call and so cannot stop the loop.
void SendLabels(const com::OleObject& driver, const ParamValues& values) {
    for (int slot = 0; slot < static_cast<int>(LabelSlots().size()); ++slot) {
        if (!values.Flag(LabelCheck(slot))) continue;
        driver.Call("SetLabelFileExt", {FileArg(values.Text(LabelFile(slot))), com::Variant(slot)});
        if (Failed(driver)) return;
    }
}

void GetLabels(const com::OleObject& driver, const ParamValues& values) {
    for (int slot = 0; slot < static_cast<int>(LabelSlots().size()); ++slot) {
        const QString file = values.Text(LabelFile(slot));
        // A folder that cannot be made is not reported here. A failure shows later, when
        // GetLabelFile writes to the missing folder.
        std::error_code ignored;
        std::filesystem::path folder = std::filesystem::path(file.toStdString()).parent_path();
        if (!folder.empty()) std::filesystem::create_directories(folder, ignored);
        // The folder is made before the check test, so an unchecked slot still gets its folder. A
        // file name with no folder part makes nothing.
        if (!values.Flag(LabelCheck(slot))) continue;
        driver.Call("GetLabelFile", {FileArg(file), com::Variant(slot)});
        if (Failed(driver)) return;
    }
}

void SendFonts(const com::OleObject& driver, const ParamValues& values) {
    for (int slot = 0; slot < static_cast<int>(FontSlots().size()); ++slot) {
        if (!values.Flag(FontCheck(slot))) continue;
        // A font is sent with its fontType, not with its place in the table. For example, slot 0
        // ("8H16/12L24") goes as type 4.
        driver.Call("SetFontFile",
                    {FileArg(values.Text(FontFile(slot))), com::Variant(FontSlots()[slot].fontType)});
        if (Failed(driver)) return;
    }
}

void CheckAllLabels(ParamValues& values) {
    for (int slot = 0; slot < static_cast<int>(LabelSlots().size()); ++slot)
        values.SetFlag(LabelCheck(slot), true);
}

void CheckAllFonts(ParamValues& values) {
    for (int slot = 0; slot < static_cast<int>(FontSlots().size()); ++slot)
        values.SetFlag(FontCheck(slot), true);
}

// Wrapping templateFile in a one-element list passes an empty name as one empty argument rather
// than as no arguments.
bool StartLabelDesigner(const MProgrammSettings& settings, const Seams& seams, QWidget* parent,
                        const QString& templateFile) {
    // One argument, the empty text when there is no template.
    return RunLabelDesigner(settings, seams, parent, QStringList{templateFile});
}

}  // namespace centre
