// The sales report: the scale's sales read through the real driver from a
// simulated scale into the report page, cleared or kept, and saved as CSV;
// then, over a stand-in driver, what must never stop the filling part-way.

#include <gtest/gtest.h>

#include <QHeaderView>

#include <QCheckBox>
#include <QDate>
#include <QFile>
#include <QTabWidget>
#include <QTableWidget>

#include "centre/editor/core/sales_report.h"
#include "centre/editor/goods_list_files.h"
#include "sim/sales_commands.h"
#include "sim/scale_simulator.h"
#include "tests/centre/editor/editor_fixture.h"

using namespace editor;
using centretest::Screenshot;

namespace {

sim::SalesRecord Sale(int plu, int64_t unitPrice, uint8_t unit, int16_t weight) {
    sim::SalesRecord r;
    r.userId = 1;
    r.pluNumber = plu;
    r.unitPrice = unitPrice;
    r.totalPrice = unitPrice * 2;
    r.weightUnit = unit;
    r.weight = weight;
    r.saleMonth = 3, r.saleDay = 5, r.saleHour = 14, r.saleMinute = 7, r.saleSecond = 9;
    r.onLineMonth = 12, r.onLineDay = 1, r.onLineHour = 8, r.onLineMinute = 0, r.onLineSecond = 59;
    r.rebate = 85;  // 15 %
    r.quantity = 3;
    return r;
}

// The CSV's lines split into fields (the report's texts hold no quotes or separators).
std::vector<QStringList> ReadCsv(const QString& file) {
    QFile f(file);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    const QString all = QString::fromLatin1(f.readAll());
    std::vector<QStringList> lines;
    for (const QString& line : all.split("\r\n", Qt::SkipEmptyParts)) lines.push_back(line.split(';'));
    return lines;
}

class SalesReport : public editortest::EditorFixture {
  protected:
    void SetUp() override {
        EditorFixture::SetUp();
        RegisterDriverWithShortTimeouts();
        realDriver_ = true;
        scale_ = sim::ScaleSimulator::StartUdp();
        ASSERT_NE(scale_, nullptr);
    }
    std::vector<ReportRow> Get(TMainScaleDataForm& w) {
        w.Action_UploadAccountExecute();
        EXPECT_TRUE(WaitForScale(w));
        EXPECT_TRUE(w.StatusPanel(0).contains("Command executed successfully."))
            << w.StatusPanel(0).toStdString();
        EXPECT_EQ(w.gridAccounts->rowCount(), static_cast<int>(w.Report.rows.size()));
        return w.Report.rows;
    }
    std::unique_ptr<sim::ScaleSimulator> scale_;
};

TEST_F(SalesReport, NoneOneAndManySalesThroughTheDriver) {
    TMainScaleDataForm& w = Open(QString::fromStdString(scale_->Address()));
    EXPECT_EQ(w.gridAccounts->columnCount(), 10);
    EXPECT_EQ(w.gridAccounts->horizontalHeaderItem(6)->text(), "Time sale");
    w.chkClearAfterGetReports->setChecked(false);
    // None: the header row only.
    EXPECT_TRUE(Get(w).empty());
    EXPECT_EQ(w.pagesMain->currentWidget(), w.tabAccounts);

    // One: every column as the report shows it.
    sim::StoreSalesRecords(scale_->Memory(), {sim::EncodeSalesRecord(Sale(120, 1250, 4, 250))});
    const std::vector<ReportRow> one = Get(w);
    ASSERT_EQ(one.size(), 1u);
    const QString year = QString::number(QDate::currentDate().year());
    EXPECT_EQ(one[0], (ReportRow{"1", "120", "12.50", "Kg", "25.00", "0.250", "05.03." + year + " 14:07:09",
                                 "15", "01.12." + year + " 08:00:59", "3"}));

    // Many: two blocks and a part, an empty slot left out, every unit named.
    std::vector<sim::SalesRecordBytes> records;
    for (int i = 0; i < 20; ++i) {
        if (i == 9) {
            records.push_back(sim::EmptySalesSlot());
            continue;
        }
        records.push_back(sim::EncodeSalesRecord(Sale(1000 + i, 100 * i + 1, uint8_t(i % 13), int16_t(i))));
    }
    sim::StoreSalesRecords(scale_->Memory(), records);
    const std::vector<ReportRow> many = Get(w);
    ASSERT_EQ(many.size(), 19u);
    for (size_t n = 0; n < many.size(); ++n) EXPECT_EQ(many[n][0], QString::number(n + 1));
    EXPECT_EQ(many[9][1], "1010");     // after the empty slot
    EXPECT_EQ(many[11][3], "pcs lb");  // unit 12
    EXPECT_EQ(many[11][5], "12.000");  // counted units keep the raw value
    EXPECT_EQ(many[4][3], "Kg");
    EXPECT_EQ(many[4][5], "0.004");
    EXPECT_EQ(many[2][2], "2.01");
    // The two time columns show their captions and times whole, not elided.
    for (const int c : {6, 8}) {
        const int room = w.gridAccounts->columnWidth(c) - 6;
        const QString caption = w.gridAccounts->horizontalHeaderItem(c)->text();
        EXPECT_LE(w.gridAccounts->horizontalHeader()->fontMetrics().horizontalAdvance(caption), room) << c;
        for (int r = 0; r < w.gridAccounts->rowCount(); ++r)
            EXPECT_LE(w.gridAccounts->fontMetrics().horizontalAdvance(w.gridAccounts->item(r, c)->text()),
                      room)
                << r << ", " << c;
    }
    Screenshot(w, "editor-report-sales");

    // Unticked, the scale keeps its records: a second get shows them again.
    EXPECT_EQ(Get(w).size(), 19u);
    // Ticked: the first get empties the scale; the second, once the person
    // agrees to drop the unsaved report, shows nothing.
    w.chkClearAfterGetReports->setChecked(true);
    EXPECT_EQ(Get(w).size(), 19u);
    EXPECT_EQ(sim::SalesCount(scale_->Memory()), 0u);
    prompter_.answers = {true};
    EXPECT_TRUE(Get(w).empty());
    EXPECT_EQ(w.gridAccounts->rowCount(), 0);
}

TEST_F(SalesReport, AReportTheScaleNoLongerHoldsIsNeverDroppedWithoutAsking) {
    TMainScaleDataForm& w = Open(QString::fromStdString(scale_->Address()));
    ASSERT_TRUE(w.chkClearAfterGetReports->isChecked());  // the default
    std::vector<sim::SalesRecordBytes> records;
    for (int i = 0; i < 50; ++i) records.push_back(sim::EncodeSalesRecord(Sale(100 + i, 1250, 4, 250)));
    sim::StoreSalesRecords(scale_->Memory(), records);
    ASSERT_EQ(Get(w).size(), 50u);
    ASSERT_EQ(sim::SalesCount(scale_->Memory()), 0u);  // the rows are the only copy now
    EXPECT_TRUE(prompter_.boxes.empty());

    // New sales meanwhile. A second click asks; No, and by default, keeps the
    // report and leaves the scale's records alone.
    sim::StoreSalesRecords(scale_->Memory(), {sim::EncodeSalesRecord(Sale(7, 100, 4, 1))});
    w.RunAction("Action_UploadAccount");
    EXPECT_TRUE(WaitForScale(w));
    ASSERT_EQ(prompter_.boxes.size(), 1u);
    EXPECT_TRUE(prompter_.boxes[0].question);
    EXPECT_TRUE(prompter_.boxes[0].text.contains("not been saved")) << prompter_.boxes[0].text.toStdString();
    EXPECT_EQ(w.Report.rows.size(), 50u);
    EXPECT_EQ(w.gridAccounts->rowCount(), 50);
    EXPECT_EQ(w.gridAccounts->item(49, 1)->text(), "149");
    EXPECT_EQ(sim::SalesCount(scale_->Memory()), 1u);

    // Closing asks too: No keeps the window open, by its close button and by Escape.
    prompter_.boxes.clear();
    w.close();
    EXPECT_TRUE(w.isVisible());
    w.reject();
    EXPECT_TRUE(w.isVisible());
    ASSERT_EQ(prompter_.boxes.size(), 2u);
    EXPECT_TRUE(prompter_.boxes[1].text.contains("not been saved"));
    Screenshot(w, "editor-report-kept");

    // Saved to a file, it may go without a question.
    prompter_.boxes.clear();
    files_.answer = QString::fromStdString((dir_ / "Report.csv").string());
    files_.answerFilter = kSaveCsv;
    w.RunAction("ActionAccount_SaveList");
    EXPECT_EQ(Get(w).size(), 1u);
    EXPECT_TRUE(prompter_.boxes.empty());

    // Yes drops the unsaved one; a report the scale still holds is replaced without a question.
    prompter_.answers = {true};
    EXPECT_TRUE(Get(w).empty());
    EXPECT_EQ(prompter_.boxes.size(), 1u);
    sim::StoreSalesRecords(scale_->Memory(), {sim::EncodeSalesRecord(Sale(8, 100, 4, 1))});
    w.chkClearAfterGetReports->setChecked(false);
    EXPECT_EQ(Get(w).size(), 1u);
    EXPECT_EQ(Get(w).size(), 1u);
    EXPECT_EQ(prompter_.boxes.size(), 1u);
    w.close();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(prompter_.boxes.size(), 1u);
}

TEST_F(SalesReport, SavedAsCsvAndReadBack) {
    TMainScaleDataForm& w = Open(QString::fromStdString(scale_->Address()));
    std::vector<sim::SalesRecordBytes> records;
    // The largest values the record holds.
    sim::SalesRecord big = Sale(999999, 99999999, 9, 32767);
    big.totalPrice = 9999999999;
    big.quantity = 99;
    big.rebate = 0;  // 100 %
    records.push_back(sim::EncodeSalesRecord(big));
    records.push_back(sim::EncodeSalesRecord(Sale(5, 1250, 4, -500)));
    sim::StoreSalesRecords(scale_->Memory(), records);
    const std::vector<ReportRow> rows = Get(w);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][2], "999999.99");
    EXPECT_EQ(rows[0][5], "32767.000");
    EXPECT_EQ(rows[0][7], "100");
    EXPECT_EQ(rows[1][5], "-0.500");
    // Saved from its page as the grid shows it, over an older file.
    const QString file = QString::fromStdString((dir_ / "Report.csv").string());
    QFile old(file);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("an older, longer report that the save replaces without a question\r\n");
    old.close();
    files_.answer = file;
    files_.answerFilter = kSaveCsv;
    w.RunAction("ActionAccount_SaveList");
    EXPECT_TRUE(prompter_.boxes.empty());
    const std::vector<QStringList> back = ReadCsv(file);
    ASSERT_EQ(back.size(), 3u);
    const ReportRow header = TSalesReport::Header();
    EXPECT_EQ(back[0], QStringList(header.begin(), header.end()));
    for (size_t r = 0; r < rows.size(); ++r)
        EXPECT_EQ(back[r + 1], QStringList(rows[r].begin(), rows[r].end())) << r;
}

// ---- Over a stand-in driver ---------------------------------------------------------------

class SalesReportStandIn : public editortest::EditorFixture {
  protected:
    // count records whose unit codes and sale times are given.
    void Serve(std::vector<int> units, std::vector<double> times) {
        auto& d = *standIn_;
        d.Value("ClearAccountAfterUpload", com::Variant(true));
        d.Method("GetAccount", [](const std::vector<com::Variant>&) { return com::Variant(); });
        d.Value("AccountCount", com::Variant(int32_t(units.size())));
        d.Value("Account_CurrentNo", com::Variant(int32_t{0}));
        auto current = [&d] { return d.Stored("Account_CurrentNo").ToInt() - 1; };
        d.Property("Account_WeightUnit", [=] { return com::Variant(int32_t(units.at(size_t(current())))); });
        d.Property("Account_SaleTime", [=] { return com::Variant::FromDate(times.at(size_t(current()))); });
        for (const char* name : {"Account_PLUNumber", "Account_Rebate", "Account_Quantity"})
            d.Value(name, com::Variant(int32_t{7}));
        for (const char* name : {"Account_UnitPrice", "Account_TotalPrice", "Account_Weight"})
            d.Value(name, com::Variant(1.5));
        d.Value("Account_OnLineTime", com::Variant::FromDate(0));
    }
    bool Called(const std::string& member) const {
        for (const std::string& line : standIn_->journal)
            if (line.rfind("call " + member + "(", 0) == 0) return true;
        return false;
    }
};

TEST_F(SalesReportStandIn, TheFillingCannotStopPartWay) {
    // Codes outside the unit table and a time that is no date show as numbers.
    Serve({4, 13, -1, 12}, {45000.5, 45000.5, 1e300, 45000.5});
    TMainScaleDataForm& w = Open("192.168.0.5");
    w.Action_UploadAccountExecute();
    EXPECT_TRUE(WaitForScale(w));
    ASSERT_EQ(w.Report.rows.size(), 4u);
    EXPECT_EQ(w.Report.rows[0][3], "Kg");
    EXPECT_EQ(w.Report.rows[1][3], "13");
    EXPECT_EQ(w.Report.rows[2][3], "-1");
    EXPECT_EQ(w.Report.rows[3][3], "pcs lb");
    EXPECT_EQ(w.Report.rows[2][6], "1e+300");
    EXPECT_EQ(w.Report.rows[0][8], "30.12.1899 00:00:00");
    EXPECT_TRUE(prompter_.boxes.empty());
    EXPECT_EQ(w.gridAccounts->item(1, 3)->text(), "13");
}

TEST_F(SalesReportStandIn, ADriverErrorKeepsTheRows) {
    Serve({4, 4}, {45000.5, 45000.5});
    TMainScaleDataForm& w = Open("192.168.0.5");
    w.Action_UploadAccountExecute();
    EXPECT_TRUE(WaitForScale(w));
    ASSERT_EQ(w.Report.rows.size(), 2u);
    // The driver reports an error: the rows stay (the person agreed to a new report).
    standIn_->Value("LastError", com::Variant(int32_t{408}));
    standIn_->Value("AccountCount", com::Variant(int32_t{0}));
    prompter_.answers = {true};
    w.Action_UploadAccountExecute();
    EXPECT_TRUE(WaitForScale(w));
    EXPECT_EQ(prompter_.boxes.size(), 1u);
    EXPECT_EQ(w.Report.rows.size(), 2u);
    EXPECT_EQ(w.gridAccounts->rowCount(), 2);
    EXPECT_TRUE(w.StatusPanel(0).contains("Command execution error. (408")) << w.StatusPanel(0).toStdString();
}

TEST_F(SalesReportStandIn, ADriverWithoutAnAccountMemberNeverClearsTheScale) {
    auto& d = *standIn_;
    d.Value("ClearAccountAfterUpload", com::Variant(true));
    d.Method("GetAccount", [](const std::vector<com::Variant>&) { return com::Variant(); });
    d.Value("AccountCount", com::Variant(int32_t{1}));
    d.Value("Account_CurrentNo", com::Variant(int32_t{0}));
    // Account_Quantity is missing.
    for (const char* name : {"Account_PLUNumber", "Account_Rebate", "Account_WeightUnit"})
        d.Value(name, com::Variant(int32_t{4}));
    for (const char* name : {"Account_UnitPrice", "Account_TotalPrice", "Account_Weight", "Account_SaleTime",
                             "Account_OnLineTime"})
        d.Value(name, com::Variant(1.5));
    TMainScaleDataForm& w = Open("192.168.0.5");
    w.Action_UploadAccountExecute();
    EXPECT_TRUE(WaitForScale(w));
    EXPECT_FALSE(Called("GetAccount"));
    ASSERT_EQ(prompter_.boxes.size(), 1u);
    EXPECT_EQ(prompter_.boxes[0].caption, "Error");
    EXPECT_TRUE(prompter_.boxes[0].text.startsWith("Error call driver function!\n\n("))
        << prompter_.boxes[0].text.toStdString();
}

TEST_F(SalesReportStandIn, TheClearingChoiceIsKeptInTheSettingsFile) {
    TMainScaleDataForm& first = Open("192.168.0.5");
    EXPECT_TRUE(first.chkClearAfterGetReports->isChecked());  // a fresh file ticks it
    first.chkClearAfterGetReports->setChecked(false);
    const QString file = first.Files().Settings();
    Close();
    QFile ini(file);
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray text = ini.readAll();
    EXPECT_TRUE(text.contains("\r\nClearAfterGetReports=False\r\n")) << text.left(400).toStdString();
    TMainScaleDataForm& again = Open("192.168.0.5");
    EXPECT_FALSE(again.chkClearAfterGetReports->isChecked());
}

}  // namespace
