#pragma once
// "Items generation parameters": how many goods the generator adds, their
// name and two message lines, and whether the sequence number follows them.

#include <QDialog>

#include "centre/editor/goods_operations.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace editor {

class TClonePLUParamForm : public QDialog {
    Q_OBJECT
  public:
    explicit TClonePLUParamForm(QWidget* owner);
    // The values as chosen (the texts as typed).
    GeneratorParams Params() const;
    // A text's counter follows it: tag 1 the name, 2 and 3 the message lines.
    void strPLUNameChange(int tag);

    QSpinBox* strPLUNumber = nullptr;
    QLineEdit *strPLUName = nullptr, *strPLUMes1 = nullptr, *strPLUMes2 = nullptr;
    QLabel *labCount_Name = nullptr, *labCount_Mes1 = nullptr, *labCount_Mes2 = nullptr;
    QCheckBox *chkNoInName, *chkNoInMes;
    QPushButton *butGenerate, *butCancel;
};

}  // namespace editor
