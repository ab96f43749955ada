#pragma once
// The new-scale settings wizard: five steps (number format and rounding,
// dates, password locks, label formats, standard fonts) and a review page
// whose "Finish" writes them into the scale. Modal results: 1 the scale is
// ready, 2 left with "Exit", 3 "Finish" failed with an error.
//
// The driver object handed over is used on a worker of the wizard's own from
// the construction on: the window never waits on the scale. The pages take
// the driver's defaults when they come in, then the scale's own settings once
// its address is set and it answers (labOrigin says which they show);
// "Finish" sends while the window shows what goes and stays live, and nothing
// else can be started meanwhile.

#include <QDialog>
#include <array>
#include <memory>
#include <optional>

#include "centre/editor/scale_setup.h"
#include "centre/shell/seams.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTextBrowser;

namespace centre {
class ScaleWorker;
}

namespace editor {

class TNewScaleWizardForm final : public QDialog {
  public:
    // Asks the driver for its defaults (InitBufferSettings) on the worker;
    // the pages take them when they come in (Ready). From now on the driver
    // object is the worker's: the caller aims it through SetScaleAddress.
    TNewScaleWizardForm(QWidget* owner, const com::OleObject& driver, const QString& settingsFolder,
                        const centre::Seams& seams);
    ~TNewScaleWizardForm() override;

    // Puts the driver's IPAddress, after the defaults, on the worker, and reads
    // the scale's settings into the pages.
    void SetScaleAddress(const QString& address);
    // The defaults, and the scale's settings once asked for, are in: the pages can be used.
    bool Ready() const { return ready_; }
    // The driver could not give its defaults: its message (the wizard closed
    // itself; the caller raises it).
    QString DefaultsError() const { return defaultsError_; }
    // "Finish" is sending.
    bool Finishing() const { return finishing_; }

    void butNextClick();
    void butBackClick();
    void butCancelClick();
    void butViewSettingsClick();
    void PopupTextAnchorClick(const QString& link);
    void comboLabelNumChange();
    void chkLabel_stdClick(QRadioButton* sender);

    // What the pages hold now.
    WizardChoices Choices() const;
    // The review as last built (with its indent tags).
    QStringList ReviewText() const { return review_; }
    int Page() const;  // 0 .. 5
    bool PopupShown() const;

    // "Exit", the title bar's close and Esc all ask first.
    void reject() override;

    QStackedWidget* Pages;
    QComboBox *comboDecimalPosition, *comboRounding, *comboDateFormat, *comboYearFormat, *comboLabelNum;
    QCheckBox *chkAntiWind, *chkUseExtShelfTime, *chkPrintTime, *chkSendFonts;
    std::array<QCheckBox*, 6> chkLocks{};
    std::array<QLineEdit*, 6> strPasswords{};
    std::array<QLabel*, kWizardLabelFormats> labFormats{};
    std::array<QRadioButton*, kWizardLabelFormats> chkLabelStd{}, chkLabelFile{};
    std::array<QLineEdit*, kWizardLabelFormats> strLabels{};
    std::array<QPushButton*, kWizardLabelFormats> butLabels{};
    QLabel *labStep, *labStepNo;
    // Where the settings the pages show come from: the scale, or the driver's
    // defaults because the scale did not answer.
    QLabel* labOrigin;
    QPushButton *butBack, *butNext, *butCancel, *butViewSettings;
    QTextBrowser* PopupText;
    // What "Finish" is sending now, shown while it runs.
    QLabel* labFinishStep;
    QProgressBar* barFinish;

  private:
    void SetStepText();
    // The bar's state for the shown page ("< Back", the step labels).
    void UpdateBar();
    void ShowPage(int index);
    void ChooseLabelFile(int format);
    void MarkLabelFile(int format);
    void TakeDefaults(const WizardChoices& defaults);
    // The settings controls of pages 1 to 3 given the values.
    void ShowSettings(const WizardChoices& values);
    // The scale's settings read at the opening (null: not read, failure says why).
    void TakeScaleSettings(const centre::ParamValues* read, const QString& address, const QString& failure);
    // The defaults and the scale's settings are in: the pages can be used.
    void MakeReady();
    // The driver could not give its defaults or take the address: the wizard closes.
    void Unusable(const QString& raised);
    void StartFinish();
    void EndFinish(const FinishReport& report);
    // The pages and the bar while nothing or something is under way.
    void SetBusy(bool busy);

    std::unique_ptr<centre::ScaleWorker> worker_;
    bool ready_ = false;
    bool defaultsIn_ = false;
    WizardChoices defaults_;  // the driver's, once in
    bool readingScale_ = false;
    // What the scale held at the opening, when it answered.
    std::optional<centre::ParamValues> fromScale_;
    bool finishing_ = false;
    QString defaultsError_;
    QString folder_;
    centre::Seams seams_;
    QStringList review_;
};

}  // namespace editor
