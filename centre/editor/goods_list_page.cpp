// The goods list operations of the goods page: save and load list files,
// clear, delete, clone and generate goods. The work is done by the widget-free
// goods_list_files and goods_operations; here are the questions, the status
// texts and the grid view.
//
// In database mode each operation also changes the scale's goods tables
// (goods_store.cpp); outside it those calls do nothing.

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <set>

#include "centre/editor/clone_plu_param.h"
#include "centre/editor/core/goods_table_model.h"
#include "centre/editor/core/scale_link.h"
#include "centre/editor/goods_list_files.h"
#include "centre/editor/goods_operations.h"
#include "centre/editor/main_scale_data.h"
#include "centre/shell/strings.h"

namespace editor {

namespace {

// The hourglass for as long as the work runs, also when it raises.
struct WaitCursor {
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

// A grid view's table as shown: its header, then its rows.
ListTable ViewTable(const QAbstractItemModel& model) {
    ListTable table;
    std::vector<QString> header;
    for (int c = 0; c < model.columnCount(); ++c)
        header.push_back(model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
    table.push_back(std::move(header));
    for (int r = 0; r < model.rowCount(); ++r) {
        std::vector<QString> row;
        for (int c = 0; c < model.columnCount(); ++c) row.push_back(model.index(r, c).data().toString());
        table.push_back(std::move(row));
    }
    return table;
}

QString LeftOutText(const DaemonGoodsFileResult& result) {
    // The rows the loading service will drop when it reads the file, and why.
    QString skipped;
    if (result.skipped > 0) {
        QStringList why;
        for (const DaemonGoodsSkip& skip : result.skips)
            why << skip.reason + ": " + QString::number(skip.count) + " (the first: row " +
                       QString::number(skip.firstRow) + (skip.detail.isEmpty() ? "" : ", " + skip.detail) +
                       ")";
        skipped = " The loading service will skip " + QString::number(result.skipped) +
                  " of them: " + why.join("; ").toHtmlEscaped() + ".";
    }
    if (result.leftOut == 0 && result.skipped == 0)
        return "<FONT color=\"#008080\">Goods written to the file: " + QString::number(result.written) +
               ".</FONT>";
    if (result.leftOut == 0)
        return "<B><FONT color=\"#FF0000\">Goods written to the file: " + QString::number(result.written) +
               "." + skipped + "</FONT></B>";
    return "<B><FONT color=\"#FF0000\">Goods rows left out of the file: " + QString::number(result.leftOut) +
           " (the first: row " + QString::number(result.firstLeftOut) +
           ", a cell that is not a number). Written: " + QString::number(result.written) + "." + skipped +
           "</FONT></B>";
}

}  // namespace

void TMainScaleDataForm::BuildGoodsListActions() {
    struct Def {
        const char* name;
        const char* caption;
        std::function<void()> run;
    };
    const Def defs[] = {
        {"ActionPLU_SaveList", "Save goods list...", [this] { Action_SaveListExecute(1); }},
        {"ActionAccount_SaveList", "Save report to file...", [this] { Action_SaveListExecute(3); }},
        {"ActionPLU_LoadList", "Load goods list...", [this] { Action_LoadListExecute(); }},
        {"ActionPLU_ClearList", "Clear goods database", [this] { Action_ClearListExecute(); }},
        {"ActionPLUGrid_GenPLU", "Goods generator", [this] { ActionPLUGrid_GenPLUExecute(); }},
    };
    const int tags[] = {1, 3, 1, 1, 0};
    QList<QAction*> listActions;
    for (size_t i = 0; i < std::size(defs); ++i) {
        auto* action = new QAction(defs[i].caption, this);
        action->setObjectName(defs[i].name);
        action->setProperty("Tag", tags[i]);
        connect(action, &QAction::triggered, this, [this, run = defs[i].run] { Guard(run); });
        addAction(action);
        if (i != 1) listActions << action;
    }
    // Delete and Clone exist with the grid's keys; their work is here.
    connect(Action("ActionPLUGrid_Delete"), &QAction::triggered, this,
            [this] { Guard([this] { ActionPLUGrid_DeleteExecute(); }); });
    connect(Action("ActionPLUGrid_Clone"), &QAction::triggered, this,
            [this] { Guard([this] { ActionPLUGrid_CloneExecute(); }); });
    // The report grid's pop-up menu saves it.
    if (QAction* save = Action("ActionAccount_SaveList"); save && gridAccounts) {
        save->setToolTip("Save report to file on disk");
        gridAccounts->addAction(save);
    }

    // The goods page's top panel and the grid's context menu.
    auto* top = new QHBoxLayout;
    top->setObjectName("panPLUTop");
    AddActionButtons(tabPLU, top,
                     {{"butPLUGridDelete", "Delete", "ActionPLUGrid_Delete"},
                      {"butPLUGridClone", "Clone", "ActionPLUGrid_Clone"},
                      {"butPLUGridGenPLU", "Goods generator", "ActionPLUGrid_GenPLU"},
                      {"butPLU_SaveList", "Save goods list...", "ActionPLU_SaveList"},
                      {"butPLU_LoadList", "Load goods list...", "ActionPLU_LoadList"},
                      {"butPLU_ClearList", "Clear goods database", "ActionPLU_ClearList"}});
    top->addStretch();
    if (auto* page = qobject_cast<QBoxLayout*>(tabPLU->layout())) page->insertLayout(0, top);
    gridPLU->setContextMenuPolicy(Qt::ActionsContextMenu);
    gridPLU->addActions({Action("ActionPLUGrid_Delete"), Action("ActionPLUGrid_Clone")});
    gridPLU->addActions(listActions);
}

void TMainScaleDataForm::Action_SaveListExecute(int tag) {
    const bool goods = tag != 3;
    QString filter = centre::Str(centre::kStrSaveFileFilter);
    if (goods) filter += centre::Str(centre::kStrGoodsImportFileFilter);
    int chosen = 1;
    const QString file = seams_.files->SaveFile(
        this, centre::Str(goods ? centre::kStrChooseGoodsListTitle : centre::kStrChooseReportTitle), filter,
        goods ? QStringLiteral("PLUList") : QStringLiteral("Report"), &chosen);
    if (file.isEmpty()) return;
    WaitCursor wait;
    if (!goods) {
        // The sales report's grid, when its page has made it, as shown (no conversion).
        const auto* report = findChild<QTableView*>("gridAccounts");
        if (report == nullptr || report->model() == nullptr)
            throw GoodsGridFileError("There is no sales report to save.");
        SaveListTable(file.toStdString(), chosen, ViewTable(*report->model()));
        Report.onlyCopy = false;
        return;
    }
    const auto result = SaveGoodsList(file.toStdString(), chosen, Goods);
    // The daemon's goods file never claims goods it left out.
    if (result) SetStatusPanel(0, LeftOutText(*result));
}

void TMainScaleDataForm::Action_LoadListExecute() {
    int chosen = 1;
    const QString file = seams_.files->OpenFile(this, centre::Str(centre::kStrChooseGoodsListTitle),
                                                centre::Str(centre::kStrOpenFileFilter),
                                                QStringLiteral("PLUList"), {}, &chosen);
    if (file.isEmpty()) return;
    WaitCursor wait;
    // The whole file is read and checked first: one that cannot be read, or
    // a row that cannot be stored, raises here or fails the store, and the
    // grid and the goods database stay as they were.
    std::vector<GoodsRow> rows = ReadGoodsList(file.toStdString(), chosen, link_->Defaults().Goods());
    if (!StoreAllGoods(rows)) return;
    Goods.ReplaceRows(std::move(rows));
    InitGoodsGridColumns();
}

void TMainScaleDataForm::Action_ClearListExecute() {
    if (!seams_.prompter->AskYesNo(this, centre::Str(centre::kStrConfirmationCaption),
                                   centre::Str(centre::kStrClearGoodsBaseAsk), centre::BoxIcon::Question))
        return;
    frame_.ShowCommandProgress(centre::Str(centre::kStrGoodsDeleteRunning));
    {
        WaitCursor wait;
        ClearGoods(Goods);
        ClearStoredGoods();
        pagesMain->setCurrentWidget(tabPLU);
        if (auto* add = findChild<QPushButton*>("butPLUGridAdd")) add->setFocus();
    }
    frame_.ShowCommandProgress(centre::Str(centre::kStrGoodsDeleteDone));
}

void TMainScaleDataForm::ActionPLUGrid_DeleteExecute() {
    std::set<int> selected;
    for (const QModelIndex& index : gridPLU->selectionModel()->selectedIndexes())
        selected.insert(index.row() + 1);
    if (selected.size() < 2) {
        if (!seams_.prompter->AskYesNo(this, centre::Str(centre::kStrConfirmationCaption),
                                       centre::Str(centre::kStrDeleteGoodsAsk), centre::BoxIcon::Question))
            return;
        const int current = gridPLU->currentIndex().isValid() ? gridPLU->currentIndex().row() + 1 : 0;
        if (Goods.RowCount() < 2 || current < 1) return;
        // A row the goods database still holds stays in the grid too.
        if (!DeleteStoredGoodsRows({current})) return;
        DeleteGoodsRows(Goods, {current});
    } else {
        if (!seams_.prompter->AskYesNo(this, centre::Str(centre::kStrConfirmationCaption),
                                       centre::Str(centre::kStrDeleteSelectedGoodsAsk),
                                       centre::BoxIcon::Question))
            return;
        const std::vector<int> rows(selected.begin(), selected.end());
        if (!DeleteStoredGoodsRows(rows)) return;
        DeleteGoodsRows(Goods, rows);
    }
}

void TMainScaleDataForm::ActionPLUGrid_CloneExecute() {
    const int r = gridPLU->currentIndex().isValid() ? gridPLU->currentIndex().row() + 1 : 0;
    const int column = std::max(gridPLU->currentIndex().column(), 0);
    if (!CloneGoodsRow(Goods, r)) return;
    gridPLU->setCurrentIndex(GoodsModel->index(r - 1, column));
    StoreGoodsRow(r);  // the copy: a record of its own
}

void TMainScaleDataForm::ActionPLUGrid_GenPLUExecute() {
    GeneratorParams params;
    {
        TClonePLUParamForm form(this);
        if (centre::RunModal(seams_, form) != QDialog::Accepted) return;
        params = form.Params();
    }
    params.name = Through8BitCodePage(params.name);
    params.message1 = Through8BitCodePage(params.message1);
    params.message2 = Through8BitCodePage(params.message2);
    const GoodsDefaults defaults = link_->Defaults().Goods();
    frame_.ShowCommandProgress(centre::Str(centre::kStrGoodsGenerateRunning));
    {
        WaitCursor wait;
        const int first = Goods.RowCount();
        GenerateGoods(Goods, params, defaults, [this](int i) {
            frame_.ShowCommandProgress(centre::Str(centre::kStrGoodsGenerateRunning) + QString::number(i) + "...");
        });
        StoreGoodsRows(first, Goods.RowCount() - 1);  // one run of writes
    }
    frame_.ShowCommandProgress(centre::Str(centre::kStrGoodsGenerateDone));
}

}  // namespace editor
