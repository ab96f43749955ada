#pragma once
// The new-scale wizard without its widgets: what its pages hold, the
// driver's defaults read into them, the review text, and "Finish", which
// writes the chosen settings, the label templates and the standard fonts
// into the scale.

#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "centre/editor/params/param_values.h"
#include "platform/com/ole_object.h"

class QWidget;

namespace centre {
class Prompter;
}

namespace editor {

inline constexpr int kWizardLabelFormats = 8;
inline constexpr int kWizardFontTypes = 9;

// One label format of page 4: its standard file or one of the user's choice.
struct WizardLabel {
    bool standard = true;
    QString file;  // the user's file, used when standard is false
};

struct WizardChoices {
    // The settings controls of pages 1 to 3 by object name (lists hold the
    // item index, -1 for none; boxes 0 or 1; passwords their text).
    centre::ParamValues params;
    int labelCount = 1;  // the first labelCount formats are sent, 1 to 8
    std::array<WizardLabel, kWizardLabelFormats> labels;
    bool sendFonts = true;
    // The values of the settings controls as the scale held them when the
    // pages were given them; none when the scale did not answer and the pages
    // show the driver's defaults. With them "Finish" writes only the settings
    // the person changed; without, every setting of pages 1 to 3 (the
    // defaults the person saw and kept included). Either way the scale's
    // other settings are read first and go back as it holds them.
    std::optional<centre::ParamValues> fromScale;
};

// The settings controls of pages 1 to 3 in the order "Finish" writes their
// properties: the four lists, the three boxes, the six locks, the six
// passwords. Captions, items and properties come from the parameter table.
const std::vector<const char*>& WizardSettingControls();
// The six password locks of page 3: {lock box, password field}.
const std::array<std::array<const char*, 2>, 6>& WizardLocks();

// "A0" .. "D1" of format 0 .. 7.
QString LabelFormatName(int format);
// Label_a0.scr .. Label_d1.scr in the settings folder.
QString StandardLabelFile(const QString& folder, int format);
// The standard font file of a font type (0 to 8) in the settings folder;
// type 4 depends on the scale's display type.
QString StandardFontFile(const QString& folder, int fontType, int displayType);
// The file format (0 .. 7) sends: its standard file or the user's.
QString LabelFileOf(const WizardChoices& choices, const QString& folder, int format);

// Fills the setting controls from the driver's defaults: InitBufferSettings,
// then every property. Errors of the driver reach the caller.
void ReadWizardChoices(const com::OleObject& driver, WizardChoices& choices);
// The setting controls from the scale: GetSettings, then every property;
// false (values unchanged) when the driver reports an error.
bool ReadWizardScaleSettings(const com::OleObject& driver, centre::ParamValues& values);
// The setting controls "Finish" writes, in WizardSettingControls' order: those
// whose value differs from choices.fromScale, or all without it.
std::vector<const char*> WizardSettingsToSend(const WizardChoices& choices);

// The text of a list control's item (empty for none).
QString WizardItemText(const WizardChoices& choices, const char* control);

// The label formats part of the review.
QString LabelFormatsSummary(const WizardChoices& choices);
// The review's lines, with the indent tags the wizard's texts carry.
QStringList ReviewLines(const WizardChoices& choices);
// The review as Qt rich text: each indent tag becomes a table cell's indent,
// the value column starting at the indent of 205.
QString ReviewRichText(const QStringList& lines);
// The step label's rich text for page number n (1 to 5).
QString StepText(int n);

enum class FinishOutcome {
    Stay,    // the driver reported an error (already shown): nothing more sent
    Done,    // everything chosen is in the scale
    Failed,  // a call raised; the error box has been shown
};

// What "Finish" found, for the window to tell: the outcome and the text of
// its error box (empty: no box).
struct FinishReport {
    FinishOutcome outcome = FinishOutcome::Done;
    QString errorText;
};

// A password to send that the scale would not keep as typed stops "Finish"
// before the scale is touched: the report of the first such lock, or Done with
// no text when all fit.
FinishReport CheckWizardPasswords(const WizardChoices& choices);

// The exchanges of "Finish" without a window, for a worker's thread: the
// passwords' check, TestLink, the scale's settings read (a failed read sends
// nothing) and written back with the settings to send put in (nothing written
// when there is none), the label templates of the first labelCount formats and
// (when chosen) the standard fonts, each checked before the next. Missing files are skipped. step, when
// given, is told what is about to be sent (on the calling thread).
FinishReport RunWizardFinish(const com::OleObject& driver, const WizardChoices& choices,
                             const QString& folder, const std::function<void(const QString&)>& step = {});

// Shows the report's error box, if any.
void ShowFinishReport(const FinishReport& report, centre::Prompter& prompter, QWidget* parent);

// RunWizardFinish and its box, on the calling thread.
FinishOutcome FinishWizard(const com::OleObject& driver, const WizardChoices& choices, const QString& folder,
                           centre::Prompter& prompter, QWidget* parent);

}  // namespace editor
