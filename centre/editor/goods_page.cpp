// The goods page of the scale data editor: gridPLU with its editors and row
// check, and the goods commands to and from the scale.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <utility>

#include "centre/editor/core/goods_table_model.h"
#include "centre/editor/core/hot_key_model.h"
#include "centre/editor/core/scale_link.h"
#include "centre/editor/core/scale_transfers.h"
#include "centre/editor/goods_dialog.h"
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
        const TGoodsFieldRow* field = GoodsFieldOfColumn(index.column());
        const QStringList* items = field ? ChoiceList(field->Codes, lists) : nullptr;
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
            previous.row() < model()->rowCount() && !form_.Goods.RowChangeAllowed(previous.row() + 1)) {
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
    SetDefaultGoodsWidths(true);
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
    SetDefaultGoodsWidths(!settings_.SaveGridSettings);
}

void TMainScaleDataForm::SetDefaultGoodsWidths(bool fieldColumns) {
    // Each as the layout has it, but never narrower than its header: "Number" and
    // "WeightUnit" were cut at the layout's widths.
    const auto header = TGoodsGrid::HeaderTexts();
    const QFontMetrics metrics(gridPLU->horizontalHeader()->font());
    const int margins =
        2 * gridPLU->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, gridPLU->horizontalHeader()) + 8;
    auto fitted = [&](int column, int width) {
        return std::max(width, metrics.horizontalAdvance(header[static_cast<size_t>(column)]) + margins);
    };
    gridPLU->setColumnWidth(kColNo, fitted(kColNo, kRowNumberColumnWidth));
    if (fieldColumns)
        for (int c = 1; c <= 8; ++c) gridPLU->setColumnWidth(c, fitted(c, kDefaultColumnWidths[c - 1]));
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
    // A deletion redone leaves the goods database first, while the grid
    // still holds the rows' keys.
    if (const std::vector<int> gone = undo ? std::vector<int>{} : Goods.RedoDeletes();
        !gone.empty() && !DeleteStoredGoodsRows(gone))
        return;
    std::vector<int> back;
    const int row = undo ? Goods.Undo(&back) : Goods.Redo();
    // Rows a deletion undone put back are stored anew.
    for (size_t i = 0; i < back.size();) {
        size_t j = i + 1;
        while (j < back.size() && back[j] == back[j - 1] + 1) ++j;
        StoreGoodsRows(back[i], back[j - 1]);
        i = j;
    }
    if (back.empty() && row > 0 && row < Goods.RowCount()) StoreGoodsRow(row);
}

// ---- Send and get: the core's commands on the scale's worker, the window the frame --------

void TMainScaleDataForm::RunOnScale(const QString& progress, ScaleBody body, std::function<void()> then,
                                    const QString& what, bool writes) {
    // The window is going: what has not started stays unsent.
    if (closing_) return;
    if (frame_.Running() || link_->CommandRunning()) {
        frame_.Refused();
        return;
    }
    commandProgress_ = progress;
    frame_.Begin(progress);
    link_->Command(
        std::move(body),
        [this, then = std::move(then)](const CommandResult& result) {
            Guard([&] {
                lastResult_ = result;
                // Closed with the question answered "No": its result is told once.
                if (closing_ && closedReport_) std::exchange(closedReport_, {})(result);
                frame_.Finish(result);
                // The question about it, when up, says how it ended (after the run's next step is held).
                if (commandEndedWhileAsked_)
                    QTimer::singleShot(0, this, [this, result] {
                        if (commandEndedWhileAsked_) commandEndedWhileAsked_(result);
                    });
                // A run's next step starts only in a window that stays: while the close
                // question is up it waits for the answer.
                if (!then || closing_) return;
                if (askingClose_)
                    stepAfterQuestion_ = then;
                else
                    then();
            });
        },
        what.isEmpty() ? progress : what, writes);
}

void TMainScaleDataForm::ActionPLU_DownloadPLUExecute(std::function<void()> then) {
    if (Goods.RowCount() <= 1) {
        // Nothing to send: the report shows the driver's last result.
        frame_.StartCommandTimer();
        frame_.ReportCommandResult();
        if (then) then();
        return;
    }
    // What goes is what the window holds now: the options, the rows and the
    // keys are taken once, so nothing the person changes meanwhile changes a
    // send under way.
    // Its time is the whole send's, the hot keys' included: the person waited for both.
    const bool withHotKeys = chkAutoSendHotKeys->isChecked();
    // The hot keys nobody gave stay as the scale has them, and the report says so.
    const QString unread = withHotKeys ? UnreadHotKeys() : QString();
    RunOnScale(
        centre::Str(centre::kStrSendingToScale),
        SendGoodsCommand(Goods, withHotKeys ? std::make_shared<const THotKeyMap>(HotKeys) : nullptr,
                         GoodsSendOptions{settings_.ClearPLUBeforeDownload}),
        [this, unread, then = std::move(then)] {
            frame_.LeftUnread(unread);
            if (then) then();
        },
        Action("ActionPLU_DownloadPLU")->text());
}

void TMainScaleDataForm::ActionPLU_UploadPLUExecute(std::function<void()> then) {
    const bool withHotKeys = chkAutoSendHotKeys->isChecked();
    RunOnScale(centre::Str(centre::kStrGettingFromScale),
               GetGoodsCommand(HotKeys, withHotKeys,
                               [this, withHotKeys](std::vector<GoodsRow> rows, const THotKeyMap& keys) {
                                   TakeOverGoods(Goods, HotKeys, std::move(rows), keys, withHotKeys);
                                   HotKeysModel->Refresh();
                                   // The stored goods become the scale's (none when it holds none).
                                   StoreAllGoods();
                               }),
               std::move(then), Action("ActionPLU_UploadPLU")->text(), false);
}

void TMainScaleDataForm::ActionPLU_ClearPLUAndMessageExecute() {
    if (!seams_.prompter->AskYesNo(this, centre::Str(centre::kStrConfirmationCaption),
                                   centre::Str(centre::kStrClearScaleGoodsAsk), centre::BoxIcon::Question))
        return;
    RunOnScale(centre::Str(centre::kStrFullResetRunning), DriverCommand("ClearAllPLUAndLabelTexts"));
}

void TMainScaleDataForm::ActionPLUGrid_PrintPLUExecute() {
    const QModelIndex current = gridPLU->currentIndex();
    if (!current.isValid()) return;
    RunOnScale(centre::Str(centre::kStrPrintRunning),
               PrintLabelCommand(Goods.Cell(current.row() + 1, kColNumber)));
}

}  // namespace editor
