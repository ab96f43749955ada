#pragma once
// TAddEditPLUForm: the modal window over TGoodsDialogLogic in which one goods
// item is entered or changed. Every change of a field goes into the logic and
// the window shows again what the logic says: counters, error marks, OK and
// the caption. Out-of-range texts stay as typed, marked, with OK disabled.

#include <QDialog>

#include "centre/editor/goods_dialog.h"
#include "centre/shell/seams.h"

class QAction;
class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace editor {

class TAddEditPLUForm : public QDialog {
    Q_OBJECT
  public:
    // defaults: the goods defaults the opening page's link holds (the driver's,
    // read once when the editor opened); the dialog makes no driver object.
    TAddEditPLUForm(QWidget* owner, const centre::Seams& seams, const GoodsDefaults& defaults);

    TGoodsDialogLogic Logic;

    // The opener's calls, in the order it makes them.
    void SetDecimalPosition(int decimals);
    void SetIcePercentEnabled(bool on);
    void SetProductionDateEnabled(bool on);
    void SetEditMode(bool edit);
    // The logic's fields into the controls (after the opener filled them).
    void ShowEntry();

    // Counters, error marks, OK and caption from the logic.
    void ApplicationEvents1Idle();
    void butOkClick();

    QTabWidget* Pages;
    QWidget *tabCommon, *tabMessages, *tabPicture;
    QLineEdit *strNumber, *strName, *strAddCode, *strHotKey, *strPrice, *strDep, *strTare, *strIcePercent,
        *strShlefTime, *strPackageWeight, *strTolerance, *strRebateProc, *strMaxMessageLineLength,
        *strMessageSymbEntered, *strMessageSymbLeftAll, *strAddMessage;
    QComboBox *comboBarCodeType, *comboWeightUnit, *comboLabel, *comboPackageType, *comboRebateMode,
        *comboMessageFont;
    QCheckBox* chkProductionDate;
    QDateTimeEdit* strProductionDate;
    QRadioButton *chkRebateVariantProc, *chkRebateVariantMode;
    QPlainTextEdit* memoMessages;
    QLabel *labCount_Number, *labCount_Name, *labCount_AddCode, *labAddMessage_Count, *labCursorPos;
    QPushButton *butOk, *butCancel;
    QAction* ActionOk;

  private:
    void Build();
    void TakeControls();
    void Refresh();
    void memoMessagesStatusChange();
    bool showing_ = false;
    centre::Prompter* prompter_ = nullptr;
};

}  // namespace editor
