// The goods page of the scale data editor: gridPLU with its editors and row
// check, and the goods commands to and from the scale.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include "centre/editor/goods_dialog.h"
#include "centre/editor/goods_table_model.h"
#include "centre/editor/hot_key_model.h"
#include "centre/editor/main_scale_data.h"
#include "centre/editor/wait_small.h"
#include "centre/shell/strings.h"

namespace editor {

namespace {

// The inline editors by column: lists for the list columns, digits for the
// integer columns, plain text elsewhere.
class GoodsDelegate final : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        const GoodsLists& lists = GoodsLists::English();
        const QStringList* items = nullptr;
        switch (index.column()) {
            case kColBarCodeType:
                items = &lists.barcodes;
                break;
            case kColWeightUnit:
                items = &lists.weightUnits;
                break;
            case kColLabel:
                items = &lists.labelFormats;
                break;
            case kColPackageType:
                items = &lists.packageTypes;
                break;
            default:
                break;
        }
        if (items) {
            auto* combo = new QComboBox(parent);
            combo->addItems(*items);
            return combo;
        }
        auto* edit = new QLineEdit(parent);
        static const QRegularExpression positive("[0-9]*"), integer("-?[0-9]*");
        switch (index.column()) {
            case kColButton:
            case kColNumber:
            case kColCode:
            case kColDep:
                edit->setValidator(new QRegularExpressionValidator(positive, edit));
                break;
            case kColShlefTime:
            case kColRebate:
            case kColTolerance:
                edit->setValidator(new QRegularExpressionValidator(integer, edit));
                break;
            default:
                break;
        }
        (void)option;
        return edit;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        const QString text = index.data(Qt::EditRole).toString();
        if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            combo->setCurrentIndex(combo->findText(text));
            return;
        }
        auto* edit = static_cast<QLineEdit*>(editor);
        // The rebate cell is typed as its code.
        edit->setText(index.column() == kColRebate ? QString::number(RebateCodeFromText(text)) : text);
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
        if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            model->setData(index, combo->currentText());
            return;
        }
        model->setData(index, static_cast<QLineEdit*>(editor)->text());
    }
};

}  // namespace

// The goods table: the row check keeps the person in a row until its number
// and name are filled; Delete and Enter run the list actions on a data cell.
class TGoodsView final : public QTableView {
  public:
    explicit TGoodsView(TMainScaleDataForm& form) : QTableView(&form), form_(form) {}

  protected:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override {
        if (!restoring_ && previous.isValid() && current.row() != previous.row() &&
            previous.row() < model()->rowCount() && !form_.gridPLURowChanging(previous.row() + 1)) {
            restoring_ = true;
            setCurrentIndex(previous);
            restoring_ = false;
            return;
        }
        QTableView::currentChanged(current, previous);
    }
    void keyPressEvent(QKeyEvent* event) override {
        const QModelIndex at = currentIndex();
        if (state() != EditingState && at.isValid() && at.column() > 0) {
            if (event->key() == Qt::Key_Delete) {
                form_.RunAction("ActionPLUGrid_Delete");
                return;
            }
            if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
                form_.RunAction("ActionPLUGrid_Edit");
                return;
            }
        }
        QTableView::keyPressEvent(event);
    }

  private:
    TMainScaleDataForm& form_;
    bool restoring_ = false;
};

void TMainScaleDataForm::BuildGoodsPage() {
    auto* page = new QVBoxLayout(tabPLU);
    auto* view = new TGoodsView(*this);
    gridPLU = view;
    gridPLU->setObjectName("gridPLU");
    gridPLU->setProperty("Tag", 100);
    GoodsModel = new GoodsTableModel(Goods, this);
    GoodsModel->rowEdited = [this](int row) { StoreGoodsRow(row); };
    gridPLU->setModel(GoodsModel);
    gridPLU->setItemDelegate(new GoodsDelegate(gridPLU));
    gridPLU->verticalHeader()->hide();
    gridPLU->verticalHeader()->setDefaultSectionSize(20);
    // A double click opens the goods dialog on the row (as Enter does), so it
    // does not also start typing into the cell.
    gridPLU->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    connect(gridPLU, &QTableView::doubleClicked, this, [this](const QModelIndex& at) {
        if (at.isValid()) RunAction("ActionPLUGrid_Edit");
    });
    // The layout's own widths until stored ones (if kept) replace them.
    gridPLU->setColumnWidth(kColNo, kRowNumberColumnWidth);
    for (int c = 1; c <= 8; ++c) gridPLU->setColumnWidth(c, kDefaultColumnWidths[c - 1]);
    page->addWidget(gridPLU);
    auto* bar = new QHBoxLayout;
    chkAutoSendHotKeys = new QCheckBox("Send/receive hotkeys", tabPLU);
    chkAutoSendHotKeys->setObjectName("chkAutoSendHotKeys");
    bar->addWidget(chkAutoSendHotKeys);
    bar->addStretch();
    AddActionButtons(tabPLU, bar,
                     {{"butPLUGridAdd", "Add", "ActionPLUGrid_Add"},
                      {"butPLUGridEdit", "Edit...", "ActionPLUGrid_Edit"},
                      {"butPLU_Clear", "Clear all goods", "ActionPLU_ClearPLUAndMessage"},
                      {"butPLU_Upload", "Get goods database", "ActionPLU_UploadPLU"},
                      {"butPLU_Download", "Send goods database", "ActionPLU_DownloadPLU"}});
    page->addLayout(bar);
}

void TMainScaleDataForm::InitGoodsGridColumns() {
    const auto header = TGoodsGrid::HeaderTexts();
    for (int c = 0; c < kGoodsColumns; ++c) {
        Goods.SetCell(0, c, header[c]);
        gridPLU->setColumnHidden(c, c >= kFirstHiddenColumn);
    }
    gridPLU->setColumnWidth(kColNo, kRowNumberColumnWidth);
    if (!settings_.SaveGridSettings)
        for (int c = 1; c <= 8; ++c) gridPLU->setColumnWidth(c, kDefaultColumnWidths[c - 1]);
}

void TMainScaleDataForm::FinishGoodsMenu() {
    Action("ActionPLUGrid_Undo")->setShortcut(QKeySequence::Undo);
    Action("ActionPLUGrid_Redo")->setShortcut(QKeySequence::Redo);
    for (const char* name : {"ActionPLUGrid_Undo", "ActionPLUGrid_Redo"})
        Action(name)->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // The grid's context menu: the list files, then printing, then the
    // whole list, then the edits of the grid.
    for (QAction* action : gridPLU->actions()) gridPLU->removeAction(action);
    auto separator = [this] {
        auto* line = new QAction(gridPLU);
        line->setSeparator(true);
        return line;
    };
    for (const char* name : {"ActionPLU_LoadList", "ActionPLU_SaveList", "", "ActionPLUGrid_PrintPLU", "",
                             "ActionPLU_ClearList", "", "ActionPLUGrid_Undo", "ActionPLUGrid_Redo", "",
                             "ActionPLUGrid_Delete", "ActionPLUGrid_Clone", "ActionPLUGrid_GenPLU"}) {
        QAction* action = *name ? Action(name) : separator();
        if (action) gridPLU->addAction(action);
    }
}

void TMainScaleDataForm::GoodsUndoRedo(bool undo) {
    // A cell editor open in the grid undoes its own typing.
    if (QWidget* focus = QApplication::focusWidget();
        focus && focus != gridPLU && gridPLU->isAncestorOf(focus))
        return;
    const int row = undo ? Goods.Undo() : Goods.Redo();
    if (row > 0 && row < Goods.RowCount()) StoreGoodsRow(row);
}

GoodsDefaults TMainScaleDataForm::DriverGoodsDefaults() const {
    return ReadGoodsDefaults(driver_);
}

// ---- Send ----------------------------------------------------------------------------

namespace {

// The goods properties, looked up once per command: a long list sets
// seventeen of them per item.
struct GoodsMembers {
    explicit GoodsMembers(const com::OleObject& d)
        : add(d.Lookup("AddPLUToBuffer")),
          current(d.Lookup("PLU_CurrentNo")),
          lastError(d.Lookup("LastError")),
          number(d.Lookup("PLU_Number")),
          name(d.Lookup("PLU_Name")),
          addCode(d.Lookup("PLU_AddCode")),
          barCode(d.Lookup("PLU_BarCodeType")),
          price(d.Lookup("PLU_Price")),
          weightUnit(d.Lookup("PLU_WeightUnit")),
          dep(d.Lookup("PLU_Dep")),
          tare(d.Lookup("PLU_Tare")),
          ice(d.Lookup("PLU_IcePercent")),
          shelf(d.Lookup("PLU_ShlefTime")),
          date(d.Lookup("PLU_ProductionDate")),
          label(d.Lookup("PLU_Label")),
          rebate(d.Lookup("PLU_Rebate")),
          packageType(d.Lookup("PLU_PackageType")),
          packageWeight(d.Lookup("PLU_PackageWeight")),
          tolerance(d.Lookup("PLU_Tolerance")),
          message(d.Lookup("PLU_Message")),
          textNo(d.Lookup("LabelText_CurrentNo")),
          message1(d.Lookup("LabelText_Message1")),
          message2(d.Lookup("LabelText_Message2")) {}
    com::OleObject::Member add, current, lastError, number, name, addCode, barCode, price, weightUnit, dep,
        tare, ice, shelf, date, label, rebate, packageType, packageWeight, tolerance, message, textNo,
        message1, message2;
};

com::Variant Int(int value) {
    return com::Variant(int32_t(value));
}

com::Variant Text(const QString& text) {
    return com::Variant(text.toStdU16String());
}

QString TextOf(const com::Variant& value) {
    return QString::fromStdU16String(value.ToText());
}

}  // namespace

void TMainScaleDataForm::ActionPLU_DownloadPLUExecute() {
    if (Goods.RowCount() <= 1) {
        // Nothing to send: the report shows the driver's last result.
        StartCommandTimer();
        ReportCommandResult();
        return;
    }
    frame_.Run(centre::Str(4709), [this] {
        const com::OleObject& d = driver_;
        const GoodsLists& lists = GoodsLists::English();
        const GoodsMembers m(d);
        // The buffers are filled first: a cell that cannot be read, or a list
        // longer than the scale holds, stops the command before the scale's
        // goods are erased or written.
        d.Call("InitBufferPLU");
        d.Call("InitBufferLabelTexts");
        int texts = 0;
        for (int i = 1; i < Goods.RowCount(); ++i) {
            const GoodsRow& row = Goods.Row(i);
            auto cell = [&](int c) -> const QString& { return row.cells[c]; };
            d.Call(m.add);
            if (d.Get(m.lastError).ToInt() != 0) return;  // past the scale's capacity
            d.Put(m.current, Int(i));
            d.Put(m.number, Int(CellInt(cell(kColNumber))));
            d.Put(m.name, Text(cell(kColName)));
            d.Put(m.addCode, Int(CellInt(cell(kColCode))));
            d.Put(m.barCode, Int(BarcodeCodeFromText(cell(kColBarCodeType))));
            d.Put(m.price, com::Variant(CellFloat(cell(kColPrice))));
            d.Put(m.weightUnit, Int(static_cast<int>(lists.weightUnits.indexOf(cell(kColWeightUnit)))));
            d.Put(m.dep, Int(CellInt(cell(kColDep))));
            d.Put(m.tare, com::Variant(CellFloat(cell(kColTare))));
            d.Put(m.ice, com::Variant(CellFloat(cell(kColIcePercent))));
            d.Put(m.shelf, Int(CellInt(cell(kColShlefTime))));
            if (!cell(kColProductionDate).trimmed().isEmpty()) {
                const double date = CellFloat(cell(kColProductionDate));
                if (date != 0) d.Put(m.date, com::Variant::FromDate(date));
            }
            d.Put(m.label, Int(static_cast<int>(lists.labelFormats.indexOf(cell(kColLabel)))));
            d.Put(m.rebate, Int(RebateCodeFromText(cell(kColRebate))));
            d.Put(m.packageType, Int(static_cast<int>(lists.packageTypes.indexOf(cell(kColPackageType)))));
            d.Put(m.packageWeight, com::Variant(CellFloat(cell(kColPackageWeight))));
            d.Put(m.tolerance, Int(CellInt(cell(kColTolerance))));
            if (!cell(kColMessage1).trimmed().isEmpty() || !cell(kColMessage2).trimmed().isEmpty()) {
                // The driver would drop the lines past the scale's room and
                // report success: the send stops here instead, before the
                // scale's goods are touched.
                if (LabelTextLines(cell(kColMessage1)).size() > kLabelTextLines)
                    throw std::runtime_error("Goods row " + std::to_string(i) +
                                             ": the message has more than " +
                                             std::to_string(kLabelTextLines) +
                                             " lines; a label holds that many under the additional line.");
                ++texts;
                d.Put(m.message, Int(texts));
                d.Put(m.textNo, Int(texts));
                d.Put(m.message1, Text(cell(kColMessage1)));
                d.Put(m.message2, Text(cell(kColMessage2)));
            }
        }
        if (settings_.ClearPLUBeforeDownload) {
            ShowCommandProgress(centre::Str(4457));
            d.Call("ClearAllPLUAndLabelTexts");
            if (d.Get(m.lastError).ToInt() != 0) return;
            ShowCommandProgress(centre::Str(4709));
        }
        d.Call("SetAllPLU");
        if (d.Get(m.lastError).ToInt() != 0) return;
        d.Call("SetAllLabelTexts");
        if (d.Get(m.lastError).ToInt() != 0) return;
        if (chkAutoSendHotKeys->isChecked()) frame_.RunNested([this] { Action_DownloadHotKeyExecute(); });
    });
}

// ---- Get -----------------------------------------------------------------------------

void TMainScaleDataForm::ActionPLU_UploadPLUExecute() {
    frame_.Run(centre::Str(4710), [this] {
        const com::OleObject& d = driver_;
        const GoodsMembers m(d);
        const bool withHotKeys = chkAutoSendHotKeys->isChecked();
        d.Call("GetAllPLU");
        if (d.Get(m.lastError).ToInt() != 0) return;
        d.Call("GetAllLabelTexts");
        if (d.Get(m.lastError).ToInt() != 0) return;
        if (withHotKeys) {
            d.Call("GetHotKeys");
            if (d.Get(m.lastError).ToInt() != 0) return;
            HotKeys.SetAll(0);
            HotKeysModel->Refresh();
        }
        const int count = std::max(0, d.Get("PLUCount").ToInt());
        const GoodsDefaults defaults = DriverGoodsDefaults();
        const GoodsLists& lists = GoodsLists::English();
        Goods.SetRowCount(count + 1);
        // The stored goods become the scale's (none when it holds none).
        if (count == 0) {
            StoreAllGoods();
            return;
        }
        TWaitSmallWorkDataForm wait(this);
        wait.ShowNow();
        struct Update {
            TGoodsGrid& grid;
            explicit Update(TGoodsGrid& g) : grid(g) { grid.BeginUpdate(); }
            ~Update() { grid.EndUpdate(); }
        } update(Goods);
        for (int n = 1; n <= count; ++n) {
            d.Put(m.current, Int(n));
            auto set = [&](int c, const QString& text) { Goods.SetCell(n, c, text); };
            set(kColNo, QString::number(n));
            set(kColButton, {});
            set(kColNumber, QString::number(d.Get(m.number).ToInt()));
            set(kColName, TextOf(d.Get(m.name)));
            set(kColCode, QString::number(d.Get(m.addCode).ToInt()));
            set(kColBarCodeType, BarcodeTextFromCode(d.Get(m.barCode).ToInt()));
            set(kColPrice, FloatText(d.Get(m.price).ToDouble()));
            set(kColWeightUnit,
                ListText(lists.weightUnits, d.Get(m.weightUnit).ToInt(), defaults.weightUnit));
            set(kColDep, QString::number(d.Get(m.dep).ToInt()));
            set(kColTare, FloatText(d.Get(m.tare).ToDouble()));
            set(kColIcePercent, FloatText(d.Get(m.ice).ToDouble()));
            set(kColShlefTime, QString::number(d.Get(m.shelf).ToInt()));
            const double date = d.Get(m.date).ToDate();
            set(kColProductionDate, date == 0 ? QString() : FloatText(date));
            set(kColLabel, ListText(lists.labelFormats, d.Get(m.label).ToInt(), defaults.label));
            set(kColRebate, RebateTextFromCode(d.Get(m.rebate).ToInt()));
            set(kColPackageType,
                ListText(lists.packageTypes, d.Get(m.packageType).ToInt(), defaults.packageType));
            set(kColPackageWeight, FloatText(d.Get(m.packageWeight).ToDouble()));
            set(kColTolerance, QString::number(d.Get(m.tolerance).ToInt()));
            // No item keeps another's message lines or picture.
            for (int c = kColMessage1; c <= kColMessage16; ++c) set(c, {});
            if (!Goods.Picture(n).isNull()) Goods.SetPicture(n, QImage());
            const int message = d.Get(m.message).ToInt();
            if (message != 0) {
                d.Put(m.textNo, Int(message));
                set(kColMessage1, TextOf(d.Get(m.message1)));
                set(kColMessage2, TextOf(d.Get(m.message2)));
            }
        }
        // The map is taken from the driver only when it was read with the
        // goods; otherwise the driver's buffer holds nothing of this scale
        // and the map stays, with column 1 rebuilt for the new goods.
        if (withHotKeys)
            ReadHotKeyValues();
        else
            HotKeys.RebuildButtons(Goods);
        StoreAllGoods();
    });
}

void TMainScaleDataForm::ActionPLU_ClearPLUAndMessageExecute() {
    if (!seams_.prompter->AskYesNo(this, centre::Str(4450), centre::Str(4711), centre::BoxIcon::Question))
        return;
    frame_.Run(centre::Str(4457), [this] { driver_.Call("ClearAllPLUAndLabelTexts"); });
}

void TMainScaleDataForm::ActionPLUGrid_PrintPLUExecute() {
    const QModelIndex current = gridPLU->currentIndex();
    if (!current.isValid()) return;
    const int row = current.row() + 1;
    frame_.Run(centre::Str(4748),
               [&] { driver_.Call("PrintLabel", {Int(CellInt(Goods.Cell(row, kColNumber)))}); });
}

}  // namespace editor
