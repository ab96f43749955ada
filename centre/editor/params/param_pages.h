#pragma once
// The editor's parameter pages as widgets: the four parameter pages, the user
// bar code composer, the texts and logo page, the rebates page and the label
// and font page, built into the editor window's empty pages (found by name),
// each control named as the pages' tables name it. The controls show
// ParamValues; every command runs through the window's command frame.

#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "centre/editor/core/driver_defaults.h"
#include "centre/editor/params/param_values.h"
#include "centre/editor/params/settings_file.h"
#include "centre/editor/params/user_barcode.h"
#include "centre/shell/seams.h"
#include "centre/shell/store/config_store.h"
#include "platform/com/ole_object.h"

class QAction;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace centre {

class TParamPages : public QObject {
    Q_OBJECT
  public:
    // What a command does on the open scale's worker, with the driver given
    // there: it gives back what the pages take over on this thread when the
    // command did not raise (what a get read), or nothing.
    using WorkerBody = std::function<std::function<void()>(const com::OleObject& driver)>;
    // The window's command frame: runs body on the scale's worker under the
    // progress text, reports, then calls then on this thread whatever the
    // outcome (also when refused because another command runs). note, when
    // not empty, is added to a report of success (what the command left as
    // the scale has it); an empty body sends nothing and reports the note.
    // A send on the worker: the driver, a copy of the values, and the
    // controls never read (which it leaves as the scale has them).
    using Send = std::function<void(const com::OleObject&, const ParamValues&, const std::set<std::string>&)>;
    using RunCommand = std::function<void(const QString& progress, WorkerBody body,
                                          std::function<void()> then, const QString& note)>;

    // defaults: what the open scale's driver held before it talked to the
    // scale (the settings' defaults, the display type of the logo check).
    TParamPages(QWidget* window, const editor::DriverDefaults& defaults, const Seams& seams,
                MProgrammSettings& settings, RunCommand run);

    // Fills the window's pages tabSettings_Group1, tabSettings_Group2,
    // AdvTabSheet1, tabSettings_Security, tabSettings_TextMessages,
    // tabSettings_Rebate and tabLabels, and adds the pages' actions to it.
    void Build();

    ParamValues Values;
    UserBarCodeComposer BarCode{Values};

    // Construction step 22 and closing step 6 of the window: the per-scale
    // settings file. A value that does not convert is named in one error box
    // (unless tellBad is false: the same file read again). The parameters the
    // file does not hold show the scale's values when its worker read them
    // (scale, read), else the driver's defaults: for now when scale is null
    // (the scale not asked yet), for good when it did not answer. The first
    // page says which (labSettingsOrigin), each such control in its tooltip.
    void ReadSettingsFile(const QString& fileName, const ScaleSettingsRead* scale = nullptr,
                          bool tellBad = true);
    // The scale's own settings read later, into a page a person has changed
    // meanwhile: only the parameters still unread (neither in the file nor
    // read from the scale) take the scale's values; the rest stays as shown.
    void TakeUnreadFromScale(const QString& fileName, const ScaleSettingsRead& scale);
    void WriteSettingsFile(const QString& fileName);
    // Values as the settings file keeps them: the user bar code's fields laid
    // out as the scale gets them (a change of a list packs the fields; the
    // file then holds them packed), so that the file reopened sends the same
    // bytes. Nobody listens to the copy.
    centre::ParamValues FileValues() const;
    // The settings file's lines as the close writes them.
    std::vector<std::string> SettingsFileLines() const;
    // Values none of the file, the scale or a person gave (see ReadSettingsFile),
    // and values the scale keeps that no control can show: never written into
    // the file nor sent.
    const std::set<std::string>& ScaleKeeps() const { return scaleKeeps_; }

    // "Send to scale" and "Get from scale": the steps of the ticked boxes,
    // each action run through runStep when given (the window names the step
    // in its report), else run the platform's way. A step starts when the
    // one before it has ended on the scale's worker; these return at once.
    using StepRunner = std::function<void(const char* action)>;
    void SendAll(bool settings, bool labels, bool fonts, const StepRunner& runStep = {});
    // The actions SendAll runs for these boxes, in order.
    std::vector<const char*> SendAllActions(bool settings, bool labels, bool fonts) const;
    void GetAll(bool settings, bool labels, const StepRunner& runStep = {});
    // Enabled states that follow the controls.
    void Idle();

    // ---- The pages' commands ----
    void Action_UploadSettingsExecute();
    void Action_DownloadSettingsExecute();
    void Action_InitSettingsExecute();
    void Action_ResetUserBarCodeExecute();
    void Action_DownloadRebateSchedulesExecute();
    void Action_UploadRebateSchedulesExecute();
    void Action_UploadExtraMessagesExecute();
    void Action_DownloadExtraMessagesExecute();
    void Action_UploadServiceMessageExecute();
    void Action_DownloadServiceMessageExecute();
    void Action_DownloadWeightUnitsExecute();
    void Action_DownloadLabelsExecute();
    void Action_UploadLabelsExecute();
    void Action_DownloadFontFilesExecute();
    // tag 0..7: that label slot's template; any other: none.
    void ActionLabels_EditLabelExecute(int tag);
    void Action_DownloadLogoFileExecute();
    void Action_SetScaleIPAddressExecute();
    // Preview and size of the logo named by strLogoFileName.
    void strLogoFileNameChange();
    // A rebate time field completed by the user.
    void RebateMaskComplete(const std::string& field);

    bool NameAlignmentShown() const;
    bool LogoSizeWrong() const { return logoSizeWrong_; }
    QWidget* Control(const std::string& name) const;

  private:
    // The pages, one each; Build runs them in this order.
    void BuildParameterPages();
    void BuildAddressGroup();
    void BuildUserBarCodeGroup();
    void BuildParameterButtons();
    void BuildTextsPage();
    void BuildLogoGroup(QWidget* page, QVBoxLayout* layout);
    void BuildRebatesPage();
    void BuildLabelsPage();

    void Bind(QWidget* widget, const std::string& name);
    void Show(const std::string& name);
    void UserChanged(const std::string& name);
    void ShowComposer();
    void ShowCounters();
    void RunAction(const char* name);
    // The steps in order, each one's before (when given) just before it.
    struct Step {
        const char* action;
        std::function<void()> before;
    };
    void RunSteps(std::vector<Step> steps, StepRunner run);
    // A command through run_; the step waiting for it goes on when it ends.
    void Command(const QString& progress, WorkerBody body, const QString& note = {});
    // A send of the values as they are now (the worker has a copy, and of the
    // values never read, which it leaves as the scale has them).
    void SendCopy(Send send, const QString& note = {});
    // A send of the controls of one record: when every one of them is unread
    // nothing is sent, else what is read goes and the report names the rest.
    void SendRecord(const std::vector<std::string>& controls, Send send);
    // What a person calls the given controls ("Paper type", "Service string",
    // "rebates of modes 1, 3").
    QStringList Names(const std::vector<std::string>& controls) const;
    // The names of the unread among controls, for the report; empty when none is.
    QString LeftAsTheScaleHasThem(const std::vector<std::string>& controls) const;
    // The controls no longer unread: what a person changed or a get read.
    void NowKnown(const std::string& name);
    // Each page's note on where the values the file lacks came from, and the
    // unread edits shown in grey.
    void ShowOrigin(const SettingsFileOrigin& origin, const ScaleSettingsRead* scale);
    // The notes again, for what is still as the reading left it: a value a
    // person changed or a get read since is named no more.
    void RefreshOrigin();
    void ShowNotes(const SettingsFileOrigin& origin, const ScaleSettingsRead* scale);
    void ShowUnread();
    // A get into a copy of the values; when read gives true the values it
    // set are taken over, then taken (when given) runs.
    struct Copy;
    using Read = std::function<bool(const com::OleObject&, Copy&)>;
    void GetCopy(const QString& progress, Read read, std::function<void(const Copy&)> taken = {});
    QAction* AddAction(const char* name, const QString& caption, const std::function<void()>& run);
    void Guard(const std::function<void()>& action);

    QWidget* window_;
    const editor::DriverDefaults& defaults_;
    SettingsGetter SettingsDefaults() const;
    Seams seams_;
    MProgrammSettings& settings_;
    RunCommand run_;
    std::map<std::string, QWidget*> controls_;
    bool showing_ = false;
    bool logoSizeWrong_ = true;
    // What goes on when the command the running step starts has ended.
    std::function<void()> after_;
    // Parameters the settings file does not hold whose scale value no control
    // can show, or that were never read from the scale (it did not answer):
    // the scale keeps its own until a person changes them or it is read.
    std::set<std::string> scaleKeeps_;
    // What the last reading of the settings file found, the scale's read it
    // had (when it had one), and the controls changed or read since.
    SettingsFileOrigin origin_;
    std::optional<ScaleSettingsRead> originScale_;
    std::set<std::string> knownSince_;
};

}  // namespace centre
