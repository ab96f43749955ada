// The "Report sales" page: the scale's sales read into gridAccounts.

#include <QAction>
#include <QCheckBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <stdexcept>

#include "centre/editor/main_scale_data.h"
#include "centre/shell/strings.h"

namespace editor {

void TMainScaleDataForm::BuildReportPage() {
    auto* page = new QVBoxLayout(tabAccounts);
    gridAccounts = new QTableWidget(tabAccounts);
    gridAccounts->setObjectName("gridAccounts");
    gridAccounts->setEditTriggers(QAbstractItemView::NoEditTriggers);
    gridAccounts->verticalHeader()->hide();
    gridAccounts->verticalHeader()->setDefaultSectionSize(20);
    gridAccounts->setContextMenuPolicy(Qt::ActionsContextMenu);
    page->addWidget(gridAccounts);
    auto* bar = new QHBoxLayout;
    chkClearAfterGetReports = new QCheckBox("Clear database on get data", tabAccounts);
    chkClearAfterGetReports->setObjectName("chkClearAfterGetReports");
    chkClearAfterGetReports->setChecked(true);
    bar->addWidget(chkClearAfterGetReports);
    bar->addStretch();
    AddActionButtons(tabAccounts, bar,
                     {{"BitBtn13", "Get reports", "Action_UploadAccount"},
                      {"BitBtn38", "Save report to file...", "ActionAccount_SaveList"}});
    page->addLayout(bar);
}

void TMainScaleDataForm::InitReportGridColumns() {
    const ReportRow header = TSalesReport::Header();
    gridAccounts->setColumnCount(kReportColumns);
    gridAccounts->setHorizontalHeaderLabels(QStringList(header.begin(), header.end()));
    gridAccounts->setRowCount(0);
    // The two times whole, "dd.mm.yyyy hh:nn:ss", and their captions, in the
    // grid's own font (a cell keeps a margin on either side).
    const QFontMetrics cells(gridAccounts->font());
    const QFontMetrics captions(gridAccounts->horizontalHeader()->font());
    for (const int c : {6, 8}) {
        const int text = std::max(cells.horizontalAdvance(QStringLiteral("88.88.8888 88:88:88")),
                                  captions.horizontalAdvance(header[static_cast<size_t>(c)]));
        gridAccounts->setColumnWidth(c, std::max(130, text + 16));
    }
}

void TMainScaleDataForm::ShowReport() {
    gridAccounts->setRowCount(static_cast<int>(Report.rows.size()));
    for (int r = 0; r < static_cast<int>(Report.rows.size()); ++r)
        for (int c = 0; c < kReportColumns; ++c) {
            auto* item = new QTableWidgetItem(Report.rows[static_cast<size_t>(r)][c]);
            // Numbers to the right, as the grid shows its floats.
            if (c != 3 && c != 6 && c != 8) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            gridAccounts->setItem(r, c, item);
        }
}

bool TMainScaleDataForm::UnsavedReportMayGo(bool forNewReport) {
    if (!Report.onlyCopy) return true;
    const QString question =
        forNewReport ? "Replace it with a new report from the scale?" : "Close the editor and lose it?";
    return seams_.prompter->AskYesNoDefaultNo(
        this, centre::Str(centre::kStrConfirmationCaption),
        "The sales report shown has not been saved to a file, and the scale no longer holds these sales "
        "(they were cleared when the report was read).\n\n" +
            question,
        centre::BoxIcon::Warning);
}

void TMainScaleDataForm::Action_UploadAccountExecute() {
    // The only copy of sales the scale dropped goes only when the person says so.
    if (!UnsavedReportMayGo(true)) return;
    pagesMain->setCurrentWidget(tabAccounts);
    // Read on the scale's worker into a copy of the report. The rows read
    // are shown also after a failure part-way: with clearing on, the scale
    // no longer holds them.
    RunOnScale(centre::Str(centre::kStrGettingFromScale),
               [this, report = std::make_shared<TSalesReport>(Report), clearAfter = chkClearAfterGetReports->isChecked()](
                   const com::OleObject& d, const std::function<void(const QString&)>&) -> std::function<void()> {
                   QString failure;
                   try {
                       GetSalesReport(d, clearAfter, *report);
                   } catch (const std::exception& e) {
                       failure = QString::fromUtf8(e.what());
                   }
                   return [this, report, failure] {
                       Report = std::move(*report);
                       ShowReport();
                       // The command's report and error box say it failed.
                       if (!failure.isEmpty()) throw std::runtime_error(failure.toStdString());
                   };
               });
}

}  // namespace editor
