#pragma once
// The program settings dialog: the control centre's own settings, which go
// into the in-memory record (saved when the main window closes), and the
// driver's settings, which go into the machine's settings hive at once on OK,
// where every driver object reads them when it is created.

#include <QDialog>

#include "centre/shell/seams.h"
#include "centre/shell/store/config_store.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QTabWidget;
class QToolButton;

namespace centre {

// The driver's key in the hive; the dialog opens it with full access and
// creates it when missing.
inline constexpr char kDriverSettingsKey[] = "Software\\ZEMTA\\ZemtaDriver\\Settings\\";

class TProgrammSettingsForm : public QDialog {
    Q_OBJECT
  public:
    // Fills the controls from the record and the hive. Throws
    // registry::RegistryError when a driver value there is not a number (the
    // dialog is then not shown).
    TProgrammSettingsForm(QWidget* parent, MProgrammSettings& settings, const Seams& seams);

    // OK: the driver's values to the hive, then the record; the dialog closes.
    // Throws registry::RegistryError when the hive cannot be written; then
    // nothing of the record has changed and the dialog stays open.
    void butOKClick();
    void BrowseLabelEditor();

    QTabWidget* Pages;
    QWidget *tabSaveLoad, *tabScale, *tabDriver, *tabExternal;
    QCheckBox *chkAutoUpdateScaleGridInfo, *chkAutoUpdateServerState, *chkSaveGridSettings, *chkEnAutoUpdate,
        *chkClearPLUBeforeDownload, *chkEnableShowProgress, *chkEnableLogFile, *chkReWriteLog,
        *chkEnableDebug, *chkEnableLongText;
    QComboBox* comboLogMaxEvent;
    QLineEdit *strLabelDesignerPath, *strLabelDesignerFileName;
    QToolButton *butLabelDesignerPath, *butLabelDesignerFileName;

  private:
    MProgrammSettings& settings_;
    Seams seams_;
};

}  // namespace centre
