/*
 * Turns the new-scale wizard's choices into driver calls and review text. Each setting passes
 * between a driver property and a ParamValues through its parameter table row: list item indexes
 * are converted to and from driver codes, and flags and password text go as they are.
 * RunWizardFinish is the path that writes to the scale. It checks the passwords, calls TestLink,
 * loads the scale's whole settings block with GetSettings, puts only the controls that differ,
 * calls SetSettings, then sends label templates and fonts, reading LastError after each call.
 * ReviewLines builds the review with indent tags, which ReviewRichText lays out as a two-column
 * table.
 */
#include "centre/editor/scale_setup.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "centre/editor/params/param_table.h"
#include "centre/shell/centre_utils.h"
#include "centre/shell/strings.h"

namespace editor {

namespace {

// Shown in the review in place of any set password, whatever its length.
const QString kHiddenPassword = "****";

// The parameter table row of a control; a name the table lacks throws logic_error, so it surfaces
// as an exception instead of a null row.
const centre::ParamControl& Row(const char* control) {
    const centre::ParamControl* row = centre::FindParamControl(control);
    if (!row) throw std::logic_error(std::string("no parameter control ") + control);
    return *row;
}

// Writes one control's value into the driver property its row names. A list stores the item index,
// which ParamCodeFromItem turns into the driver's code (an unset list passes -1). A password goes
// as UTF-8 text, and every other kind is sent as the control's flag.
void PutSetting(const com::OleObject& driver, const centre::ParamControl& row,
                const centre::ParamValues& values) {
    switch (row.kind) {
        case centre::ParamKind::List:
            driver.Put(row.property,
                       com::Variant(centre::ParamCodeFromItem(row, values.Number(row.control, -1))));
            break;
        case centre::ParamKind::Password:
            // Digits only, as the field takes them; never written to any log.
            driver.Put(row.property, com::Variant::FromUtf8(values.Text(row.control).toStdString()));
            break;
        default:
            driver.Put(row.property, com::Variant(values.Flag(row.control)));
            break;
    }
}

// The reverse of PutSetting: reads the property once and stores it under the control's name.
// ParamItemFromCode maps a list's driver code back to its item index, so the wizard's combo boxes
// can use the stored number directly as their index.
void GetSetting(const com::OleObject& driver, const centre::ParamControl& row, centre::ParamValues& values) {
    const com::Variant v = driver.Get(row.property);
    switch (row.kind) {
        case centre::ParamKind::List:
            values.SetNumber(row.control, centre::ParamItemFromCode(row, v.ToInt()));
            break;
        case centre::ParamKind::Password:
            values.SetText(row.control, QString::fromStdString(v.ToUtf8()));
            break;
        default:
            values.SetFlag(row.control, v.ToBool());
            break;
    }
}

QString YesNo(bool yes) {
    return centre::Str(yes ? centre::kStrReviewYes : centre::kStrReviewNo);
}

// The review caption of format 0 .. 7, A0 to D1.
QString FormatCaption(int format) {
    // Indexed by format number, in the same A0, A1, B0 ... order as LabelFormatName.
    static const centre::StrId kCaptions[kWizardLabelFormats] = {
        centre::kStrReviewFormatA0, centre::kStrReviewFormatA1, centre::kStrReviewFormatB0,
        centre::kStrReviewFormatB1, centre::kStrReviewFormatC0, centre::kStrReviewFormatC1,
        centre::kStrReviewFormatD0, centre::kStrReviewFormatD1};
    return centre::Str(kCaptions[format]);
}

}  // namespace

// Built once on first call: the seven list and box controls, then the first name of each
// WizardLocks pair (the six lock boxes), then the second (the six password fields), 19 names in
// all. This order is the order of the puts before SetSettings and of the comparisons in
// WizardSettingsToSend.
const std::vector<const char*>& WizardSettingControls() {
    static const std::vector<const char*> controls = [] {
        std::vector<const char*> c = {"comboDateFormat",   "comboYearFormat", "comboDecimalPosition",
                                      "comboRounding",     "chkAntiWind",     "chkPrintTime",
                                      "chkUseExtShelfTime"};
        for (const auto& lock : WizardLocks()) c.push_back(lock[0]);
        for (const auto& lock : WizardLocks()) c.push_back(lock[1]);
        return c;
    }();
    return controls;
}

const std::array<std::array<const char*, 2>, 6>& WizardLocks() {
    // Row i here goes with caption i of kLockCaptions in ReviewLines, so the two lists must keep
    // the same order.
    static const std::array<std::array<const char*, 2>, 6> locks = {{
        {"chkSystemPas", "strSystemPas"},
        {"chkAccountPas", "strAccountPas"},
        {"chkPLUPas", "strPLUPas"},
        {"chkDiscountPas", "strDiscountPas"},
        {"chkPricePas", "strPricePas"},
        {"chkTarePas", "strTarePas"},
    }};
    return locks;
}

// Two formats per letter: format 5 gives 'A' + 5 / 2 = 'C' and 5 % 2 = 1, so "C1"; format 0 gives
// "A0".
QString LabelFormatName(int format) {
    return QString("%1%2").arg(QChar('A' + format / 2)).arg(format % 2);
}

QString StandardLabelFile(const QString& folder, int format) {
    // The name is lower-cased: format 5 gives folder + "/Label_c1.scr".
    return folder + "/Label_" + LabelFormatName(format).toLower() + ".scr";
}

QString StandardFontFile(const QString& folder, int fontType, int displayType) {
    static const char* const kFiles[kWizardFontTypes] = {"8x16.fnt",  "8x24.fnt",  "16x32.fnt",
                                                         "12x24.fnt", "8h16.fnt",  "24x16.fnt",
                                                         "24x24.fnt", "24x32.fnt", "16x24.fnt"};
    // A type outside 0 to 8 gives an empty path, where QFileInfo finds no file.
    if (fontType < 0 || fontType >= kWizardFontTypes) return {};
    // Only type 4 on a scale of display type 2 takes a file other than its table entry;
    // RunWizardFinish reads the display type from the driver.
    const char* file = fontType == 4 && displayType == 2 ? "12l24.fnt" : kFiles[fontType];
    return folder + "/" + file;
}

QString LabelFileOf(const WizardChoices& choices, const QString& folder, int format) {
    // at() throws std::out_of_range for a format outside 0 to 7; a non-standard format returns the
    // user's path as typed, without checking it here.
    const WizardLabel& label = choices.labels.at(static_cast<size_t>(format));
    return label.standard ? StandardLabelFile(folder, format) : label.file;
}

void ReadWizardChoices(const com::OleObject& driver, WizardChoices& choices) {
    // Called first, so the property reads that follow see the buffer this call sets up.
    driver.Call("InitBufferSettings");
    for (const char* control : WizardSettingControls()) GetSetting(driver, Row(control), choices.params);
}

bool ReadWizardScaleSettings(const com::OleObject& driver, centre::ParamValues& values) {
    // GetSettings comes before the getters. A non-zero LastError returns false before values is
    // touched.
    driver.Call("GetSettings");
    if (driver.Get("LastError").ToInt() != 0) return false;
    // The values go into a separate set first and are copied with Take only after every property
    // has been read, so a getter that throws midway leaves values as they were.
    centre::ParamValues read;
    for (const char* control : WizardSettingControls()) GetSetting(driver, Row(control), read);
    for (const char* control : WizardSettingControls()) values.Take(read, control);
    return true;
}

std::vector<const char*> WizardSettingsToSend(const WizardChoices& choices) {
    std::vector<const char*> send;
    for (const char* control : WizardSettingControls()) {
        const centre::ParamControl& row = Row(control);
        const centre::ParamValues& p = choices.params;
        // A control counts as unchanged only when fromScale is there and its value equals the
        // scale's, compared by its kind: text for passwords, item index for lists (unset as -1),
        // flag for the rest. Without fromScale nothing is the same, so all 19 controls go.
        // Example: if only chkAntiWind is turned off where the scale had it on, the result is
        // {"chkAntiWind"}.
        const bool same =
            choices.fromScale &&
            (row.kind == centre::ParamKind::Password ? p.Text(control) == choices.fromScale->Text(control)
             : row.kind == centre::ParamKind::List
                 ? p.Number(control, -1) == choices.fromScale->Number(control, -1)
                 : p.Flag(control) == choices.fromScale->Flag(control));
        if (!same) send.push_back(control);
    }
    return send;
}

QString WizardItemText(const WizardChoices& choices, const char* control) {
    // items.value gives an empty string for -1 or any index past the list, so an unset list shows
    // nothing.
    return Row(control).items.value(choices.params.Number(control, -1));
}

QString LabelFormatsSummary(const WizardChoices& choices) {
    QString out;
    // Both bounds hold: a labelCount above 8 still stops at format D1.
    for (int f = 0; f < choices.labelCount && f < kWizardLabelFormats; ++f) {
        const WizardLabel& label = choices.labels[static_cast<size_t>(f)];
        out += FormatCaption(f);
        // The name is the user's: escaped, so that it shows as typed and adds no markup.
        out += label.standard ? centre::Str(centre::kStrReviewStandardLabel)
                              : centre::Str(centre::kStrReviewLabelFileOpen) +
                                    QFileInfo(label.file).fileName().toHtmlEscaped() + "&gt;";
        out += "<BR>";
    }
    return out;
}

QStringList ReviewLines(const WizardChoices& choices) {
    using centre::Str;
    const centre::ParamValues& p = choices.params;
    QStringList lines;
    // The first four entries are separate strings and the rest is one long string. ReviewRichText
    // joins them all before splitting on <BR>, so where an entry ends has no effect on the layout.
    lines << Str(centre::kStrReviewCommon);
    lines << Str(centre::kStrReviewDecimalPosition) + WizardItemText(choices, "comboDecimalPosition") +
                 "<BR>";
    lines << Str(centre::kStrReviewRounding) + WizardItemText(choices, "comboRounding") + "<BR>";
    lines << Str(centre::kStrReviewAntiWind) + YesNo(p.Flag("chkAntiWind")) + "<BR>";
    QString line = Str(centre::kStrReviewDateFormat) + WizardItemText(choices, "comboDateFormat") + "<BR>";
    line += Str(centre::kStrReviewYearFormat) + WizardItemText(choices, "comboYearFormat") + "<BR>";
    line += Str(centre::kStrReviewNewShelfMode) + YesNo(p.Flag("chkUseExtShelfTime")) + "<BR>";
    line += Str(centre::kStrReviewPrintShelfTime) + YesNo(p.Flag("chkPrintTime")) + "<BR>";
    line += Str(centre::kStrReviewSecurity);
    // Indexed in step with WizardLocks: caption i belongs to lock box i.
    static const centre::StrId kLockCaptions[6] = {
        centre::kStrReviewSystemLock, centre::kStrReviewAccountLock,   centre::kStrReviewEditLock,
        centre::kStrReviewRebateLock, centre::kStrReviewPriceEditLock, centre::kStrReviewTareLock};
    for (size_t i = 0; i < WizardLocks().size(); ++i) {
        line += Str(kLockCaptions[i]);
        // The review is on screen for anyone near it: it says that a password
        // is set, not which.
        line += p.Flag(WizardLocks()[i][0]) ? Str(centre::kStrReviewPassword) + kHiddenPassword + "<BR>"
                                            : Str(centre::kStrReviewNoPassword);
    }
    line += Str(centre::kStrReviewLabels);
    line += Str(centre::kStrReviewUsedFormats) + QString::number(choices.labelCount) + "<BR>";
    line += LabelFormatsSummary(choices);
    line += Str(centre::kStrReviewFonts);
    line += Str(centre::kStrReviewStandardFonts) + YesNo(choices.sendFonts);
    line += "<BR><BR>";
    lines << line;
    return lines;
}

QString ReviewRichText(const QStringList& lines) {
    // Matches one indent tag and captures its x value, for example 205 from <IND x="205">.
    static const QRegularExpression kIndent(R"re(<IND x="(\d+)">)re");
    constexpr int kValueColumn = 205;
    QString html = "<table cellspacing=\"0\" cellpadding=\"1\">";
    // Kept across segments: a segment with no tag below the value column keeps the indent of the
    // segment before it.
    int indent = 0;
    // The lines are joined with nothing between them, so each table row is the text between two
    // <BR>s. Example: <IND x="20">Rounding<IND x="205">nearest gives the label "Rounding", indent
    // 20 and the value "nearest", which become a row of two cells, the first 205 wide and padded
    // 20.
    for (const QString& segment : lines.join(QString()).split("<BR>")) {
        // The text before a tag of x below the value column is the label at
        // that indent; whatever follows a tag at the column is the value.
        QString label, value;
        bool inValue = false, indented = false;
        qsizetype at = 0;
        for (auto m = kIndent.globalMatch(segment); m.hasNext();) {
            const QRegularExpressionMatch tag = m.next();
            (inValue ? value : label) += segment.mid(at, tag.capturedStart() - at);
            at = tag.capturedEnd();
            const int x = tag.captured(1).toInt();
            // Only the first tag below the column in a segment sets the indent; later ones only
            // split the text.
            if (x >= kValueColumn) {
                inValue = true;
            } else if (!indented) {
                indent = x;
                indented = true;
            }
        }
        (inValue ? value : label) += segment.mid(at);
        // An empty segment, such as the one between the closing <BR>s, gets a non-breaking space
        // so its row still has content.
        if (label.isEmpty()) label = "&nbsp;";
        // With no tag at the value column, the text spans both columns.
        if (!inValue)
            html += QString("<tr><td colspan=\"2\" style=\"padding-left:%1px\">%2</td></tr>")
                        .arg(indent)
                        .arg(label);
        else
            html += QString("<tr><td width=\"%1\" style=\"padding-left:%2px\">%3</td><td>%4</td></tr>")
                        .arg(kValueColumn)
                        .arg(indent)
                        .arg(label, value);
    }
    return html + "</table>";
}

QString StepText(int n) {
    // The number goes inside the opened bold font markup, followed by the localized rest of the
    // step text.
    return "<P align=\"left\"><B><FONT color=\"#FF00FF\" face=\"Verdana\" size=\"11\">" + QString::number(n) +
           centre::Str(centre::kStrWizardStepOfFiveClose);
}

FinishReport CheckWizardPasswords(const WizardChoices& choices) {
    // Only passwords that go to the scale are checked, so a password left as the scale holds it
    // passes even if PasswordDoesNotFit would reject it.
    const std::vector<const char*> send = WizardSettingsToSend(choices);
    for (const auto& lock : WizardLocks()) {
        // A password left as the scale holds it goes back as it is.
        if (std::find(send.begin(), send.end(), std::string_view(lock[1])) == send.end()) continue;
        // The first misfit ends the check. The report names that lock box's caption and the
        // reason, and Stay keeps the wizard open.
        if (const QString misfit = centre::PasswordDoesNotFit(choices.params.Text(lock[1]));
            !misfit.isEmpty())
            return {FinishOutcome::Stay, QString::fromUtf8(Row(lock[0]).caption) + ": " + misfit + "."};
    }
    // An empty report is Done with no text, so no box is shown.
    return {};
}

FinishReport RunWizardFinish(const com::OleObject& driver, const WizardChoices& choices,
                             const QString& folder, const std::function<void(const QString&)>& step) {
    // step is optional; with an empty function every tell does nothing.
    auto tell = [&step](const QString& what) {
        if (step) step(what);
    };
    // The driver's result told in the wizard's own language (the shell's
    // check speaks the equipment list's Russian).
    QString driverError;
    // Checks LastError after a call, where 0 is success. Otherwise driverError gets the code and
    // LastErrorMessage: code 5 gives "Command execution error.\n\n(5 - message)".
    auto ok = [&] {
        const int code = driver.Get("LastError").ToInt();
        if (code == 0) return true;
        driverError = "Command execution error.\n\n(" + QString::number(code) + " - " +
                      QString::fromStdU16String(driver.Get("LastErrorMessage").ToText()) + ")";
        return false;
    };
    // A password the scale would not keep as typed (emptied, "0007") stops the
    // finish before the scale is touched; the person corrects it and finishes again.
    if (FinishReport misfit = CheckWizardPasswords(choices); !misfit.errorText.isEmpty()) return misfit;
    // Collects the SetLabelFile calls that raised; a raise anywhere else in the try replaces them
    // with its own message.
    QStringList labelErrors;
    try {
        tell("Testing the link to the scale...");
        // The first call on the scale; a driver error here returns before any setting is read or
        // sent.
        driver.Call("TestLink");
        if (!ok()) return {FinishOutcome::Stay, driverError};
        // The scale's settings are one block: what the wizard does not show, and
        // what it shows that the person left as the scale has it, go back as the
        // scale holds them, read just now. A scale whose settings cannot be read
        // is sent nothing.
        tell("Reading the scale's settings...");
        driver.Call("GetSettings");
        if (!ok())
            return {FinishOutcome::Stay,
                    driverError + "\n\nThe scale's own settings could not be read, so nothing was sent."};
        // The puts change only the chosen properties of the block GetSettings just loaded, so
        // SetSettings writes back the rest exactly as read.
        if (const std::vector<const char*> send = WizardSettingsToSend(choices); !send.empty()) {
            tell("Sending the settings...");
            for (const char* control : send) PutSetting(driver, Row(control), choices.params);
            driver.Call("SetSettings");
            if (!ok()) return {FinishOutcome::Stay, driverError};
        }

        for (int f = 0; f < choices.labelCount && f < kWizardLabelFormats; ++f) {
            // Example: labelCount 3 sends A0, A1 and B0, each from its standard file or from the
            // user's path.
            const QString file = LabelFileOf(choices, folder, f);
            if (!QFileInfo(file).isFile()) continue;  // a missing template is skipped
            tell("Sending label format " + LabelFormatName(f) + "...");
            try {
                driver.Call("SetLabelFile", {com::Variant::FromUtf8(file.toStdString())});
            } catch (const std::exception& e) {
                // The next format still goes; the failure is told at the end, so
                // a template that did not arrive is never reported as sent.
                labelErrors << LabelFormatName(f) + ": " + QString::fromUtf8(e.what());
                continue;
            }
            // A raise from SetLabelFile moves on to the next format, but a LastError after a call
            // that returned stops everything with Stay.
            if (!ok()) return {FinishOutcome::Stay, driverError};
        }

        if (choices.sendFonts) {
            // Read once before the fonts, for StandardFontFile's choice of the type 4 file.
            const int displayType = driver.Get("DisplayType").ToInt();
            for (int type = 0; type < kWizardFontTypes; ++type) {
                const QString file = StandardFontFile(folder, type, displayType);
                if (!QFileInfo(file).isFile()) continue;
                tell("Sending font " + QFileInfo(file).fileName() + "...");
                driver.Call("SetFontFile", {com::Variant::FromUtf8(file.toStdString()), com::Variant(type)});
                if (!ok()) return {FinishOutcome::Stay, driverError};
            }
        }
        // Reached only when nothing raised outside the label loop; any label failure falls through
        // to the Failed report below.
        if (labelErrors.isEmpty()) return {};
    } catch (const std::exception& e) {
        // A raise outside the label loop replaces the gathered label failures, so only its own
        // message is reported.
        labelErrors.clear();
        labelErrors << QString::fromUtf8(e.what());
    }
    // Failed rather than Stay. Example: two label raises give the call-error text followed by
    // "(B0: ...; C1: ...)".
    return {FinishOutcome::Failed,
            centre::Str(centre::kStrAboutDriverCallError) + "(" + labelErrors.join("; ") + ")"};
}

void ShowFinishReport(const FinishReport& report, centre::Prompter& prompter, QWidget* parent) {
    // A Done report has empty text and shows nothing.
    if (report.errorText.isEmpty()) return;
    prompter.Show(parent, centre::Str(centre::kStrErrorCaption), report.errorText, centre::BoxIcon::Error);
}

FinishOutcome FinishWizard(const com::OleObject& driver, const WizardChoices& choices, const QString& folder,
                           centre::Prompter& prompter, QWidget* parent) {
    // Runs without step, so nothing is reported during the sends, and the calling thread waits
    // until they end.
    const FinishReport report = RunWizardFinish(driver, choices, folder);
    ShowFinishReport(report, prompter, parent);
    return report.outcome;
}

}  // namespace editor
