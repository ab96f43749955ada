#pragma once
// The two import field layout dialogs: the delimited one (order and default
// values) and the fixed-width one (also the start and end columns). Rows
// are moved with the buttons; column 1 always shows the row number, which
// becomes the field's position on OK.

#include <QDialog>
#include <QStandardItemModel>

#include "centre/remote/remote_settings.h"

class QTableView;
class QPushButton;

namespace remote {

class TDelimiterFieldConfigForm : public QDialog {
    Q_OBJECT
  public:
    TDelimiterFieldConfigForm(QWidget* owner, bool positionsEditable, TFieldsConfig* fieldsConfig);
    bool Modified() const { return modified_; }

    // Handlers, public for the tests.
    void butUpClick();
    void butDownClick();
    void AdvGlowButton1Click();  // "As default"
    void butOkClick();
    void butCancelClick();
    void SelectRow(int row);  // 1..32
    int CurrentRow() const;
    QStandardItemModel* Grid() { return &model_; }
    // Column of the default value; the fixed-width form has two more before it.
    int DefValColumn() const { return fixed_ ? 4 : 2; }

  protected:
    TDelimiterFieldConfigForm(QWidget* owner, bool positionsEditable, TFieldsConfig* fieldsConfig,
                              bool fixed);
    void FormCreate();
    void RenumberRows();
    void FieldsModified();
    void MoveRow(int from, int to);
    void ApplicationEvents1Idle();

    TFieldsConfig* fieldsConfig_;
    bool positionsEditable_;
    bool modified_ = false;
    bool fixed_;
    bool filling_ = false;
    QStandardItemModel model_;
    QTableView* FieldsGrid;
    QPushButton *butUp, *butDown, *AdvGlowButton1, *butOk, *butCancel;
    QString caption_;
};

class TFixFieldConfigForm final : public TDelimiterFieldConfigForm {
    Q_OBJECT
  public:
    TFixFieldConfigForm(QWidget* owner, bool positionsEditable, TFieldsConfig* fieldsConfig);
};

// Index of the field named exactly so in the goods field table; -1 for none.
int FieldIndexByName(const QString& name);
// The grid's integer reading: trimmed; empty or "-" is 0; otherwise a whole
// decimal number or false.
bool ReadCellInt(const QString& text, int& value);
// A default value the daemon could take for the end of the list or a second line.
bool BadDefaultValue(const QString& text);

}  // namespace remote
