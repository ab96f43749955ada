#pragma once
// The new-scale settings wizard: five steps (number format and rounding,
// dates, password locks, label formats, standard fonts) and a review page
// whose "Finish" writes them into the scale. Modal results: 1 the scale is
// ready, 2 left with "Exit", 3 "Finish" failed with an error.

#include <QDialog>
#include <array>

#include "centre/editor/scale_setup.h"
#include "centre/shell/seams.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTextBrowser;

namespace editor {

class TNewScaleWizardForm final : public QDialog {
  public:
    // Reads the driver's defaults into the pages (InitBufferSettings); an
    // error of the driver reaches the caller and no wizard is shown. The
    // caller sets the driver's IPAddress afterwards.
    TNewScaleWizardForm(QWidget* owner, const com::OleObject& driver, const QString& settingsFolder,
                        const centre::Seams& seams);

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
    QPushButton *butBack, *butNext, *butCancel, *butViewSettings;
    QTextBrowser* PopupText;

  private:
    void SetStepText();
    // The bar's state for the shown page ("< Back", the step labels).
    void UpdateBar();
    void ShowPage(int index);
    void ChooseLabelFile(int format);
    void MarkLabelFile(int format);

    com::OleObject driver_;
    QString folder_;
    centre::Seams seams_;
    QStringList review_;
};

}  // namespace editor
