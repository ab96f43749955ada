/*
 * Shows a field layout as a 32-row grid whose row number is the field's position, lets the user
 * reorder rows and edit default values (in the fixed-width form also the start and end columns),
 * and writes the result back into the caller's TFieldsConfig on OK. FormCreate fills the model
 * from the config, the move and reset handlers reshape it, and butOkClick reads it back. The
 * filling_ flag keeps these programmatic changes from counting as user edits through the
 * itemChanged connection. A 100 ms timer enables the up and down buttons only where a move is
 * possible, and fixed_ picks the column set and DefValColumn.
 */
#include "centre/remote/field_config_form.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <stdexcept>

#include "common/service_protocol.h"

namespace remote {

// Linear search over the goods field keys; the match is exact and case-sensitive, so a name with
// trailing spaces finds nothing.
int FieldIndexByName(const QString& name) {
    for (int i = 0; i < centre::kGoodsFieldCount; ++i)
        if (QString::fromStdString(GoodsFieldKey(i)) == name) return i;
    return -1;
}

// Example: " 12 " gives 12 and true, "-" gives 0 and true, and "1a" gives false and leaves value
// as it was.
bool ReadCellInt(const QString& text, int& value) {
    QString t = text.trimmed();
    if (t.isEmpty() || t == "-") {
        value = 0;
        return true;
    }
    bool ok = false;
    int v = t.toInt(&ok, 10);
    if (ok) value = v;
    return ok;
}

// A carriage return or line feed would split the value over two protocol lines; IsListEndLine
// catches a value that would read as the list's closing line.
bool BadDefaultValue(const QString& text) {
    return text.contains('\r') || text.contains('\n') ||
           IsListEndLine(text.toStdString());
}

// Public constructor: the delimited form, reached through the protected one with fixed set to
// false.
TDelimiterFieldConfigForm::TDelimiterFieldConfigForm(QWidget* owner, bool positionsEditable,
                                                     TFieldsConfig* fieldsConfig)
    : TDelimiterFieldConfigForm(owner, positionsEditable, fieldsConfig, false) {}

TDelimiterFieldConfigForm::TDelimiterFieldConfigForm(QWidget* owner, bool positionsEditable,
                                                     TFieldsConfig* fieldsConfig, bool fixed)
    : QDialog(owner), fieldsConfig_(fieldsConfig), positionsEditable_(positionsEditable), fixed_(fixed) {
    setObjectName(fixed ? "TFixFieldConfigForm" : "TDelimiterFieldConfigForm");
    caption_ = fixed ? "Setting import - fix fields" : "Settings for Import from separated fields";
    setWindowTitle(caption_);
    resize(457, 323);
    FieldsGrid = new QTableView(this);
    FieldsGrid->setObjectName("FieldsGrid");
    FieldsGrid->setModel(&model_);
    FieldsGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    FieldsGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    FieldsGrid->verticalHeader()->setDefaultSectionSize(22);
    FieldsGrid->verticalHeader()->hide();
    butUp = new QPushButton(QString::fromUtf8("\u25B2"), this);
    butUp->setObjectName("butUp");
    butUp->setToolTip("Move the field up");
    butDown = new QPushButton(QString::fromUtf8("\u25BC"), this);
    butDown->setObjectName("butDown");
    butDown->setToolTip("Move the field down");
    AdvGlowButton1 = new QPushButton("As default", this);
    AdvGlowButton1->setObjectName("AdvGlowButton1");
    AdvGlowButton1->setToolTip("Reset to default");
    butOk = new QPushButton("Ok", this);
    butOk->setObjectName("butOk");
    butCancel = new QPushButton("Cancel", this);
    butCancel->setObjectName("butCancel");
    auto* side = new QVBoxLayout;
    side->addWidget(butUp);
    side->addWidget(butDown);
    side->addStretch();
    auto* top = new QHBoxLayout;
    top->addWidget(FieldsGrid, 1);
    top->addLayout(side);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(AdvGlowButton1);
    bottom->addStretch();
    bottom->addWidget(butOk);
    bottom->addWidget(butCancel);
    auto* all = new QVBoxLayout(this);
    all->addLayout(top);
    all->addLayout(bottom);

    connect(butUp, &QPushButton::clicked, this, [this] { butUpClick(); });
    connect(butDown, &QPushButton::clicked, this, [this] { butDownClick(); });
    connect(AdvGlowButton1, &QPushButton::clicked, this, [this] { AdvGlowButton1Click(); });
    // An exception from butOkClick, such as a bad integer or default value, is shown as a message,
    // and the dialog stays open because accept() is never reached.
    connect(butOk, &QPushButton::clicked, this, [this] {
        try {
            butOkClick();
        } catch (const std::exception& e) {
            QMessageBox::critical(this, "Error", QString::fromStdString(e.what()));
        }
    });
    connect(butCancel, &QPushButton::clicked, this, [this] { butCancelClick(); });
    // Only edits made by the user mark the form modified; code that changes items sets filling_
    // first so it stays silent.
    connect(&model_, &QStandardItemModel::itemChanged, this, [this] {
        if (!filling_) FieldsModified();
    });
    auto* idle = new QTimer(this);
    connect(idle, &QTimer::timeout, this, [this] { ApplicationEvents1Idle(); });
    idle->start(100);
    // The grid is filled only after itemChanged is connected, which is why FormCreate must set
    // filling_ itself; the direct idle call sets the button states before the timer first fires.
    FormCreate();
    SelectRow(1);
    ApplicationEvents1Idle();
}

TFixFieldConfigForm::TFixFieldConfigForm(QWidget* owner, bool positionsEditable, TFieldsConfig* fieldsConfig)
    : TDelimiterFieldConfigForm(owner, positionsEditable, fieldsConfig, true) {}

void TDelimiterFieldConfigForm::FormCreate() {
    filling_ = true;
    // clear() drops headers, rows and any order the user made, so a reset through
    // AdvGlowButton1Click rebuilds the grid from the config alone.
    model_.clear();
    QStringList headers = fixed_ ? QStringList{"Field name", "No field", "Home", "End", "Default value"}
                                 : QStringList{"Field name", "No field", "Default value"};
    model_.setColumnCount(headers.size());
    model_.setRowCount(32);
    model_.setHorizontalHeaderLabels(headers);
    // Every cell gets an item up front, so later code can call item(r, c) without a null check;
    // the name and number columns are read-only, so a row's field changes only by moving the row.
    for (int r = 0; r < 32; ++r)
        for (int c = 0; c < headers.size(); ++c) {
            auto* item = new QStandardItem;
            if (c < 2) item->setEditable(false);
            item->setTextAlignment(Qt::AlignVCenter | (c == 1 ? Qt::AlignHCenter : Qt::AlignLeft));
            model_.setItem(r, c, item);
        }
    for (int i = 0; i < centre::kGoodsFieldCount; ++i) {
        const centre::MFieldConfig& f = (*fieldsConfig_)[i];
        // Position 0 is "absent"; a position outside the grid has no row.
        if (f.Pos < 1 || f.Pos > 32) continue;
        int r = f.Pos - 1;  // a later field on the same position wins
        model_.item(r, 0)->setText(QString::fromStdString(GoodsFieldKey(i)));
        model_.item(r, 1)->setText(QString::number(f.Pos));
        if (fixed_) {
            model_.item(r, 2)->setText(QString::number(f.PosHome));
            model_.item(r, 3)->setText(QString::number(f.PosEnd));
        }
        model_.item(r, DefValColumn())->setText(QString::fromStdU16String(f.DefVal));
    }
    // Start and end cells that are not a positive integer are painted red; for example, an empty
    // cell reads as 0, so it is red too.
    if (fixed_) {
        for (int r = 0; r < 32; ++r)
            for (int c = 2; c <= 3; ++c) {
                int v = 0;
                bool ok = ReadCellInt(model_.item(r, c)->text(), v);
                model_.item(r, c)->setForeground(ok && v > 0 ? Qt::black : Qt::red);
            }
    }
    // Empty rows get their numbers here as well, so column 1 reads 1 to 32 from top to bottom.
    RenumberRows();
    FieldsGrid->setColumnWidth(0, fixed_ ? 126 : 150);
    FieldsGrid->setColumnWidth(1, fixed_ ? 62 : 61);
    if (fixed_) {
        FieldsGrid->setColumnWidth(2, 54);
        FieldsGrid->setColumnWidth(3, 46);
    }
    FieldsGrid->setColumnWidth(DefValColumn(), fixed_ ? 152 : 154);
    // Every column in view, the vertical scroll bar beside them: the
    // "Default value" column must not hide behind a horizontal scroll bar.
    int width = 2 * FieldsGrid->frameWidth() + FieldsGrid->verticalScrollBar()->sizeHint().width();
    // Example for the delimited form: 150 + 61 + 154 pixels of columns, plus both frame edges and
    // the scroll bar's width.
    for (int c = 0; c < model_.columnCount(); ++c) width += FieldsGrid->columnWidth(c);
    FieldsGrid->setMinimumWidth(width);
    FieldsGrid->horizontalHeader()->setStretchLastSection(true);
    filling_ = false;
}

// Saves and restores filling_, so a call from inside an already silent block does not end it
// early.
void TDelimiterFieldConfigForm::RenumberRows() {
    bool was = filling_;
    filling_ = true;
    for (int r = 0; r < 32; ++r) model_.item(r, 1)->setText(QString::number(r + 1));
    filling_ = was;
}

// Recolouring changes items and fires itemChanged again; filling_ stops that from recursing. The
// asterisk is added to the title only once.
void TDelimiterFieldConfigForm::FieldsModified() {
    if (fixed_) {
        filling_ = true;
        for (int r = 0; r < 32; ++r)
            for (int c = 2; c <= 3; ++c) {
                int v = 0;
                bool ok = ReadCellInt(model_.item(r, c)->text(), v);
                model_.item(r, c)->setForeground(ok && v > 0 ? Qt::black : Qt::red);
            }
        filling_ = false;
    }
    if (!modified_) setWindowTitle(caption_ + " (*)");
    modified_ = true;
}

// Rows are counted from 1 here; 0 means there is no current cell.
int TDelimiterFieldConfigForm::CurrentRow() const {
    QModelIndex i = FieldsGrid->currentIndex();
    return i.isValid() ? i.row() + 1 : 0;
}

void TDelimiterFieldConfigForm::SelectRow(int row) {
    FieldsGrid->setCurrentIndex(model_.index(row - 1, 0));
}

// takeRow and insertRow move the row's items with their texts and colours; the number column is
// then rewritten to follow the new order, and the move counts as a user change.
void TDelimiterFieldConfigForm::MoveRow(int from, int to) {
    filling_ = true;
    QList<QStandardItem*> items = model_.takeRow(from - 1);
    model_.insertRow(to - 1, items);
    filling_ = false;
    RenumberRows();
    SelectRow(to);
    FieldsModified();
}

// Row 1 cannot move up, and with no current row (0) nothing moves.
void TDelimiterFieldConfigForm::butUpClick() {
    int row = CurrentRow();
    if (row > 1) MoveRow(row, row - 1);
    RenumberRows();
}

// Row 32 cannot move down, and 0 (no current row) is excluded.
void TDelimiterFieldConfigForm::butDownClick() {
    int row = CurrentRow();
    if (row >= 1 && row < 32) MoveRow(row, row + 1);
    RenumberRows();
}

// Writes straight into the caller's config, before OK: each field's position becomes its index
// plus one and its default value empty, while start and end columns keep their values.
void TDelimiterFieldConfigForm::AdvGlowButton1Click() {
    for (int i = 0; i < centre::kGoodsFieldCount; ++i) {
        (*fieldsConfig_)[i].Pos = i + 1;
        (*fieldsConfig_)[i].DefVal.clear();
    }
    // The current row is kept across the rebuild, falling back to row 1.
    int row = CurrentRow();
    FormCreate();
    SelectRow(row > 0 ? row : 1);
    FieldsModified();
}

void TDelimiterFieldConfigForm::butOkClick() {
    // Everything is read and checked before the caller's layout changes, so
    // a bad cell leaves it untouched and the dialog open.
    TFieldsConfig result = *fieldsConfig_;
    // Rows whose name matches no field, such as empty rows, are skipped; fields not in the grid
    // keep their values from the copy.
    for (int r = 0; r < 32; ++r) {
        int index = FieldIndexByName(model_.item(r, 0)->text());
        if (index < 0) continue;
        QString defVal = model_.item(r, DefValColumn())->text();
        if (BadDefaultValue(defVal))
            throw std::runtime_error("The default value of " + model_.item(r, 0)->text().toStdString() +
                                     " cannot be \"" + defVal.toStdString() +
                                     "\": the service would take it for the end of the list.");
        centre::MFieldConfig& f = result[index];
        // Without editable positions only default values are taken; otherwise the position is the
        // row number in column 1.
        if (positionsEditable_) {
            int v = 0;
            ReadCellInt(model_.item(r, 1)->text(), v);
            f.Pos = v;
            if (fixed_) {
                for (int c = 2; c <= 3; ++c) {
                    QString text = model_.item(r, c)->text();
                    // Example: a start cell "abc" throws with 'abc' in the message, while "" or
                    // "-" is taken as 0.
                    if (!ReadCellInt(text, v))
                        throw std::runtime_error("'" + text.trimmed().toStdString() +
                                                 "' is not a valid integer value");
                    (c == 2 ? f.PosHome : f.PosEnd) = v;
                }
            }
        }
        f.DefVal = defVal.toStdU16String();
    }
    *fieldsConfig_ = result;
    accept();
}

// Clears the flag, so a caller checking Modified() after rejection sees no change.
void TDelimiterFieldConfigForm::butCancelClick() {
    modified_ = false;
    reject();
}

// setEnabled is called only when the state differs, since this runs every 100 ms.
void TDelimiterFieldConfigForm::ApplicationEvents1Idle() {
    int row = CurrentRow();
    if (butUp->isEnabled() != (row > 1)) butUp->setEnabled(row > 1);
    if (butDown->isEnabled() != (row >= 1 && row < 32)) butDown->setEnabled(row >= 1 && row < 32);
}

}  // namespace remote
