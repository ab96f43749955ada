/*
 * Builds the goods-generator dialog in code: a count spinner, three text lines each with a live
 * character counter, two checkboxes, and Generate and Cancel buttons wired to accept and reject.
 * The constructor creates every widget and fills each counter once through strPLUNameChange.
 * Params reads the widgets back after the dialog closes.
 */
#include "centre/editor/clone_plu_param.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "centre/shell/strings.h"

namespace editor {

TClonePLUParamForm::TClonePLUParamForm(QWidget* owner) : QDialog(owner) {
    setObjectName("TClonePLUParamForm");
    setWindowTitle("Items generation parameters");
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    // Sets a widget's object name and returns the widget, so creating, naming and storing it fit
    // in one expression.
    auto named = [this](auto* w, const char* name) {
        w->setObjectName(name);
        return w;
    };
    strPLUNumber = named(new QSpinBox(this), "strPLUNumber");
    // The spinner clamps any typed value into 1..kMaxGeneratedGoods.
    strPLUNumber->setRange(1, kMaxGeneratedGoods);
    strPLUNumber->setValue(1);
    grid->addWidget(new QLabel("Number of Items*:", this), 0, 0);
    grid->addWidget(strPLUNumber, 0, 1);
    // Holds references to the member pointers, so assigning through t.edit and t.counter in the
    // loop sets the members themselves.
    struct Text {
        QLineEdit*& edit;
        QLabel*& counter;
        const char *editName, *counterName, *label;
        int id;
    };
    const Text texts[] = {
        {strPLUName, labCount_Name, "strPLUName", "labCount_Name",
         "PLU name:", centre::kStrGeneratedGoodsName},
        {strPLUMes1, labCount_Mes1, "strPLUMes1", "labCount_Mes1",
         "1st line in the message:", centre::kStrGeneratedMessage1},
        {strPLUMes2, labCount_Mes2, "strPLUMes2", "labCount_Mes2",
         "2nd line in the message:", centre::kStrGeneratedMessage2},
    };
    // The tag is both the grid row (row 0 holds the count) and the number strPLUNameChange maps
    // back to a pair: 1 is the name, 2 the first message line, 3 the second.
    int tag = 1;
    for (const Text& t : texts) {
        t.edit = named(new QLineEdit(centre::Str(t.id), this), t.editName);
        t.edit->setProperty("Tag", tag);
        t.edit->setMinimumWidth(260);
        t.counter = named(new QLabel(this), t.counterName);
        t.counter->setMinimumWidth(30);
        grid->addWidget(new QLabel(t.label, this), tag, 0);
        grid->addWidget(t.edit, tag, 1);
        grid->addWidget(t.counter, tag, 2);
        // The tag is captured by value, so each edit's handler keeps its own number and not the
        // loop's final 4.
        connect(t.edit, &QLineEdit::textChanged, this, [this, tag] { strPLUNameChange(tag); });
        // The edit was built with its default text before the connection existed, so no
        // textChanged fires for it; this call fills the counter at the start.
        strPLUNameChange(tag);
        ++tag;
    }
    layout->addLayout(grid);
    chkNoInName = named(new QCheckBox("Sequence No in the name of the Item", this), "chkNoInName");
    chkNoInMes =
        named(new QCheckBox(QString::fromUtf8("Consequence \u2116 in the messages"), this), "chkNoInMes");
    chkNoInName->setChecked(true);
    chkNoInMes->setChecked(true);
    layout->addWidget(chkNoInName);
    layout->addWidget(chkNoInMes);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    butGenerate = named(new QPushButton("Generate items", this), "butGenerate");
    butCancel = named(new QPushButton("Cancel", this), "butCancel");
    butGenerate->setDefault(true);
    connect(butGenerate, &QPushButton::clicked, this, &QDialog::accept);
    connect(butCancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(butGenerate);
    buttons->addWidget(butCancel);
    layout->addLayout(buttons);
}

void TClonePLUParamForm::strPLUNameChange(int tag) {
    // Any tag other than 1 or 2 falls through to the second message line.
    QLineEdit* edit = tag == 1 ? strPLUName : tag == 2 ? strPLUMes1 : strPLUMes2;
    QLabel* counter = tag == 1 ? labCount_Name : tag == 2 ? labCount_Mes1 : labCount_Mes2;
    // QString::size counts UTF-16 units, so a character outside the basic plane counts as two.
    counter->setText(QString::number(edit->text().size()));
}

// The texts are returned exactly as typed, with no trimming.
GeneratorParams TClonePLUParamForm::Params() const {
    GeneratorParams p;
    p.count = strPLUNumber->value();
    p.name = strPLUName->text();
    p.message1 = strPLUMes1->text();
    p.message2 = strPLUMes2->text();
    p.numberInName = chkNoInName->isChecked();
    p.numberInMessages = chkNoInMes->isChecked();
    return p;
}

}  // namespace editor
