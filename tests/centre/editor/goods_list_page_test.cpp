// The goods list operations through the editor's window, as the person runs
// them: saving and loading lists (an unreadable one leaves the grid as it
// was), the daemon's goods file with the rows it left out in the status bar,
// clearing, deleting one row and a block, cloning, the goods generator, and
// the sizes a shop works with.

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTableView>
#include <ctime>
#include <fstream>

#include <QTableWidget>

#include "centre/editor/clone_plu_param.h"
#include "centre/editor/core/goods_table_model.h"
#include "centre/editor/goods_list_files.h"
#include "centre/shell/strings.h"
#include "platform/text/text.h"
#include "tests/centre/editor/editor_fixture.h"

using namespace editor;
using centretest::Screenshot;

namespace {

// Fixture for the goods page tests. Each test opens the editor window and drives it through its
// named actions: files_ answers the file dialogs and records what each one asked, and prompter_
// answers questions and records the message boxes it shows.
class GoodsListPage : public editortest::EditorFixture {
  protected:
    void SetUp() override {
        EditorFixture::SetUp();
        const GoodsDefaults d;
        // Wraps a whole number as a 32-bit variant, the form every integer default here is stored
        // in.
        auto i = [](int v) { return com::Variant(int32_t(v)); };
        standIn_->Value("PLU_BarCodeType_Def", i(d.Whole(gfBarCodeType)));
        standIn_->Value("PLU_Price_Def", com::Variant(0.0));
        standIn_->Value("PLU_WeightUnit_Def", i(d.Whole(gfWeightUnit)));
        standIn_->Value("PLU_Dep_Def", i(d.Whole(gfDep)));
        standIn_->Value("PLU_Tare_Def", com::Variant(0.0));
        standIn_->Value("PLU_IcePercent_Def", com::Variant(0.0));
        standIn_->Value("PLU_ShlefTime_Def", i(d.Whole(gfShlefTime)));
        standIn_->Value("PLU_Label_Def", i(d.Whole(gfLabel)));
        standIn_->Value("PLU_Rebate_Def", i(d.Whole(gfRebate)));
        standIn_->Value("PLU_PackageType_Def", i(d.Whole(gfPackageType)));
        standIn_->Value("PLU_PackageWeight_Def", com::Variant(0.0));
        standIn_->Value("PLU_Tolerance_Def", i(d.Whole(gfTolerance)));
    }
    // Row 0 is the header, so a list of n goods needs n + 1 rows. Each data row r gets No r,
    // default fields and the name "Goods r". With rows 0 only the header is left.
    TMainScaleDataForm& OpenWithGoods(int rows) {
        TMainScaleDataForm& w = Open("192.168.0.5");
        w.Goods.SetRowCount(rows + 1);
        for (int r = 1; r <= rows; ++r) {
            w.Goods.SetCell(r, kColNo, QString::number(r));
            w.Goods.SetRowDefaults(r, 65001, GoodsDefaults{});
            w.Goods.SetCell(r, kColName, QString("Goods %1").arg(r));
        }
        return w;
    }
    // Builds a path inside the fixture's directory dir_, where every file these tests write or
    // read lives.
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    // Lists "No:Name" for each data row, skipping header row 0, so that order and renumbering
    // compare in one value. After deleting row 2 of 5 it reads "1:Goods 1", "2:Goods 3", "3:Goods
    // 4", "4:Goods 5".
    static QStringList Names(const TGoodsGrid& grid) {
        QStringList names;
        for (int r = 1; r < grid.RowCount(); ++r)
            names << grid.Cell(r, kColNo) + ":" + grid.Cell(r, kColName);
        return names;
    }
    // Takes every cell of every row, header included, so a comparison also catches a changed
    // header.
    static std::vector<std::array<QString, kGoodsColumns>> Cells(const TGoodsGrid& grid) {
        std::vector<std::array<QString, kGoodsColumns>> cells;
        for (int r = 0; r < grid.RowCount(); ++r) cells.push_back(grid.Row(r).cells);
        return cells;
    }
    // Grid row r is model row r - 1, since the header row is not a model row. The same offset is
    // undone when the tests read currentIndex().row() + 1.
    void Current(TMainScaleDataForm& w, int row) {
        w.gridPLU->setCurrentIndex(w.GoodsModel->index(row - 1, 2));
        w.ApplicationEvents1Idle();  // the actions follow the current row, as before a click
    }
};

TEST_F(GoodsListPage, SavedListsLoadBackAndAnUnreadableOneLeavesTheGridAsItWas) {
    TMainScaleDataForm& w = OpenWithGoods(3);
    // A cell holding a CRLF line break checks that multi-line messages survive every format
    // unchanged.
    w.Goods.SetCell(2, kColMessage1, "one\r\ntwo");
    const auto before = Cells(w.Goods);

    // Cancelled: nothing written.
    files_.answer.clear();
    w.RunAction("ActionPLU_SaveList");
    ASSERT_EQ(files_.asked.size(), 1u);
    EXPECT_EQ(files_.asked[0], (QStringList{"save", centre::Str(centre::kStrChooseGoodsListTitle),
                                            centre::Str(centre::kStrSaveFileFilter) +
                                                centre::Str(centre::kStrGoodsImportFileFilter),
                                            "PLUList"}));

    // The save and load dialogs list their filters in different orders. For example, xlsx is save
    // filter 5 but load filter 2, so each format carries both indices.
    struct Format {
        int save, load;
        const char* file;
    } formats[] = {{1, 1, "w.csv"}, {5, 2, "w.xlsx"}, {7, 3, "w.xml"}, {2, 4, "w.txt"}};
    for (const Format& f : formats) {
        SCOPED_TRACE(f.file);
        files_.answer = QString::fromStdString(Path(f.file));
        files_.answerFilter = f.save;
        w.RunAction("ActionPLU_SaveList");
        // Leaves only the header, so the rows must come back from the file alone.
        w.Goods.SetRowCount(1);
        files_.answerFilter = f.load;
        w.RunAction("ActionPLU_LoadList");
        // The open dialog's record carries no "save" marker, and its last entry is an empty
        // string.
        EXPECT_EQ(files_.asked.back(),
                  (QStringList{centre::Str(centre::kStrChooseGoodsListTitle),
                               centre::Str(centre::kStrOpenFileFilter), "PLUList", QString()}));
        EXPECT_EQ(Cells(w.Goods), before);
        // Loading must also restore which columns are hidden, not only the cell texts.
        EXPECT_TRUE(w.gridPLU->isColumnHidden(kFirstHiddenColumn));
        EXPECT_FALSE(w.gridPLU->isColumnHidden(kColName));
    }
    EXPECT_TRUE(prompter_.boxes.empty());

    // Unreadable files: the error is shown and the grid stays.
    const std::string padding((size_t(4) << 20) + 1, ' ');
    // Covers a CSV with an unclosed quote, an XML with unclosed elements, a text file that is not
    // a list, an xlsx holding only its first four bytes, and a file that does not exist.
    std::ofstream(Path("bad.csv"), std::ios::binary) << "No;Name\r\n1;\"open\r\n";
    std::ofstream(Path("bad.xml"), std::ios::binary) << "<MainDataGrid><Data><Cell>1</Cell>";
    std::ofstream(Path("bad.txt"), std::ios::binary) << "not a list\r\n";
    std::ofstream(Path("bad.xlsx"), std::ios::binary) << "PK\x03\x04";
    struct Bad {
        const char* file;
        int filter;
    } bad[] = {{"bad.csv", 1}, {"bad.xml", 3}, {"bad.txt", 4}, {"bad.xlsx", 2}, {"missing.csv", 1}};
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.file);
        prompter_.boxes.clear();
        files_.answer = QString::fromStdString(Path(b.file));
        files_.answerFilter = b.filter;
        w.RunAction("ActionPLU_LoadList");
        // Each failed load shows exactly one box, captioned Error and naming the file, and leaves
        // every cell as snapshotted in before.
        ASSERT_EQ(prompter_.boxes.size(), 1u);
        EXPECT_EQ(prompter_.boxes[0].caption, "Error");
        EXPECT_TRUE(prompter_.boxes[0].text.contains(QString::fromStdString(Path(b.file))));
        EXPECT_EQ(Cells(w.Goods), before);
    }
}

TEST_F(GoodsListPage, TheDaemonsGoodsFileShowsTheRowsItLeftOutInTheStatusBar) {
    TMainScaleDataForm& w = OpenWithGoods(3);
    for (int r = 1; r <= 3; ++r) w.Goods.SetCell(r, kColPrice, "1");  // the daemon loads no goods at 0
    files_.answer = QString::fromStdString(Path("goods.plu"));
    // kSavePlu picks the daemon's goods file format. The status bar then counts what was written.
    files_.answerFilter = kSavePlu;
    w.RunAction("ActionPLU_SaveList");
    EXPECT_EQ(w.StatusPanel(0), "<FONT color=\"#008080\">Goods written to the file: 3.</FONT>");
    // A number with a letter and a non-numeric code keep rows 2 and 3 out of the file.
    w.Goods.SetCell(2, kColNumber, "12a");
    w.Goods.SetCell(3, kColCode, "x");
    w.RunAction("ActionPLU_SaveList");
    // Saving twice must report the same two rows left out, so the counts are per save and do not
    // add up across saves.
    w.RunAction("ActionPLU_SaveList");
    EXPECT_TRUE(w.StatusPanel(0).contains("left out of the file: 2 (the first: row 2"))
        << w.StatusPanel(0).toStdString();
    EXPECT_TRUE(w.StatusPanel(0).contains("Written: 1."));
    // Written, but dropped by the loading service when it reads the file: said.
    w.Goods.SetCell(2, kColNumber, "2");
    w.Goods.SetCell(3, kColCode, "3");
    w.Goods.SetCell(1, kColPrice, "0");
    w.RunAction("ActionPLU_SaveList");
    EXPECT_TRUE(
        w.StatusPanel(0).startsWith("<B><FONT color=\"#FF0000\">Goods written to the file: 3. The loading "
                                    "service will skip 1 of them: price 0: 1 (the first: row 1)."))
        << w.StatusPanel(0).toStdString();
    w.Goods.SetCell(2, kColNumber, "12a");
    w.Goods.SetCell(3, kColCode, "x");
    w.RunAction("ActionPLU_SaveList");
    // The file holds exactly the bytes DaemonGoodsFileBytes builds from the grid, with the two bad
    // rows left out.
    EXPECT_EQ(DaemonGoodsFileBytes(w.Goods).bytes, ReadWholeFile(Path("goods.plu")));
    // The binary form is the per-scale goods file's.
    files_.answer = QString::fromStdString(Path("copy.db"));
    files_.answerFilter = kSaveBinary;
    w.RunAction("ActionPLU_SaveList");
    EXPECT_EQ(LoadGoodsGridFile(Path("copy.db")).size(), 3u);
    EXPECT_EQ(LoadGoodsGridFile(Path("copy.db"))[1].cells[kColNumber], "12a");
}

TEST_F(GoodsListPage, TheReportIsSavedAsItsGridShowsIt) {
    TMainScaleDataForm& w = Open("192.168.0.5");
    files_.answer = QString::fromStdString(Path("report.csv"));
    files_.answerFilter = kSaveCsv;
    w.gridAccounts->setRowCount(2);
    const char* cells[2][3] = {{"05.03.2026 10:15", "Kg", "12.50"}, {"05.03.2026 10:16", "pcs", "1;2"}};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) w.gridAccounts->setItem(r, c, new QTableWidgetItem(cells[r][c]));
    w.RunAction("ActionAccount_SaveList");
    EXPECT_TRUE(prompter_.boxes.empty());
    EXPECT_EQ(files_.asked.back(), (QStringList{"save", centre::Str(centre::kStrChooseReportTitle),
                                                centre::Str(centre::kStrSaveFileFilter), "Report"}));
    // Expected file: every column title converted to CP1251 and joined by ';', then each row
    // padded with ';' for the empty columns. "1;2" is quoted because it holds the separator, and
    // every line ends in CRLF. With 5 columns, the first row ends "12.50;;".
    const int columns = w.gridAccounts->columnCount();
    std::string expected;
    for (int c = 0; c < columns; ++c)
        expected += (c ? ";" : "") +
                    text::Utf8ToCp1251(w.gridAccounts->horizontalHeaderItem(c)->text().toStdString());
    expected += "\r\n05.03.2026 10:15;Kg;12.50" + std::string(columns - 3, ';') +
                "\r\n05.03.2026 10:16;pcs;\"1;2\"" + std::string(columns - 3, ';') + "\r\n";
    EXPECT_EQ(ReadWholeFile(Path("report.csv")), expected);
}

TEST_F(GoodsListPage, ClearingDeletingAndCloning) {
    TMainScaleDataForm& w = OpenWithGoods(5);
    // Delete one row: the current one, after its question.
    Current(w, 2);
    prompter_.answers = {false};
    w.RunAction("ActionPLUGrid_Delete");
    EXPECT_EQ(w.Goods.RowCount(), 6);
    prompter_.answers = {true};
    w.RunAction("ActionPLUGrid_Delete");
    EXPECT_EQ(prompter_.boxes.back().text, centre::Str(centre::kStrDeleteGoodsAsk));
    EXPECT_EQ(prompter_.boxes.back().caption, centre::Str(centre::kStrConfirmationCaption));
    // The rows after the deleted one move up and are renumbered.
    EXPECT_EQ(Names(w.Goods), (QStringList{"1:Goods 1", "2:Goods 3", "3:Goods 4", "4:Goods 5"}));

    // A block: rows 2 and 3 selected.
    w.gridPLU->selectionModel()->select(QItemSelection(w.GoodsModel->index(1, 1), w.GoodsModel->index(2, 3)),
                                        QItemSelectionModel::ClearAndSelect);
    prompter_.answers = {true};
    w.RunAction("ActionPLUGrid_Delete");
    EXPECT_EQ(prompter_.boxes.back().text, centre::Str(centre::kStrDeleteSelectedGoodsAsk));
    EXPECT_EQ(Names(w.Goods), (QStringList{"1:Goods 1", "2:Goods 5"}));

    // Clone row 2 of 3: the clone at row 2 without hot keys or database key, the source at row 3.
    w.Goods.SetRowCount(4);
    w.Goods.SetCell(3, kColName, "Goods 6");
    w.Goods.RenumberRows();
    w.Goods.SetCell(2, kColButton, "7, 130");
    w.Goods.SetCell(2, kColNN, "55");
    w.Goods.SetCell(2, kColMessage1, "line");
    w.Goods.SetPicture(2, QImage(4, 4, QImage::Format_RGB32));
    const auto source = w.Goods.Row(2).cells;
    Current(w, 2);
    // The clone is inserted at row 2 and pushes the source down to row 3. The clone drops Button,
    // NN and the picture, and the current row stays on the clone.
    w.RunAction("ActionPLUGrid_Clone");
    ASSERT_EQ(w.Goods.RowCount(), 5);
    EXPECT_EQ(Names(w.Goods), (QStringList{"1:Goods 1", "2:Goods 5", "3:Goods 5", "4:Goods 6"}));
    for (int c = 1; c < kGoodsColumns; ++c) {
        const QString expected = c == kColButton || c == kColNN ? QString() : source[c];
        EXPECT_EQ(w.Goods.Cell(2, c), expected) << c;
        EXPECT_EQ(w.Goods.Cell(3, c), source[c]) << c;
    }
    EXPECT_TRUE(w.Goods.Picture(2).isNull());
    EXPECT_FALSE(w.Goods.Picture(3).isNull());
    EXPECT_EQ(w.gridPLU->currentIndex().row() + 1, 2);

    // Clearing asks first and keeps the header.
    prompter_.answers = {false};
    w.RunAction("ActionPLU_ClearList");
    EXPECT_EQ(w.Goods.RowCount(), 5);
    prompter_.answers = {true};
    w.RunAction("ActionPLU_ClearList");
    EXPECT_EQ(prompter_.boxes.back().text, centre::Str(centre::kStrClearGoodsBaseAsk));
    EXPECT_EQ(w.Goods.RowCount(), 1);
    EXPECT_EQ(w.Goods.Cell(0, kColNo), "No");
    EXPECT_EQ(w.StatusPanel(0), centre::Str(centre::kStrGoodsDeleteDone));
    EXPECT_EQ(w.pagesMain->currentWidget(), w.tabPLU);

    // The only row deleted leaves the header, and Delete is then off.
    w.Goods.SetRowCount(2);
    w.Goods.SetCell(1, kColName, "Last");
    Current(w, 1);
    prompter_.answers = {true};
    w.RunAction("ActionPLUGrid_Delete");
    EXPECT_EQ(w.Goods.RowCount(), 1);
    w.ApplicationEvents1Idle();
    EXPECT_FALSE(w.Action("ActionPLUGrid_Delete")->isEnabled());
}

TEST_F(GoodsListPage, TheGeneratorAddsNumberedItemsAfterTheList) {
    int shown = 0;
    // runModal stands in for the dialog's modal run. The first call rejects, and the second fills
    // in 3 items named Milk and accepts. The count labels follow the text length as typed:
    // "Generated PLU" is 13, "Milk" 4, and the Cyrillic-and-Greek text 8.
    seams_.runModal = [&](QDialog& dialog) {
        auto& form = dynamic_cast<TClonePLUParamForm&>(dialog);
        ++shown;
        EXPECT_EQ(form.windowTitle(), "Items generation parameters");
        EXPECT_EQ(form.strPLUName->text(), "Generated PLU");
        EXPECT_EQ(form.labCount_Name->text(), "13");
        EXPECT_EQ(form.strPLUNumber->maximum(), 100000);
        if (shown == 1) return int(QDialog::Rejected);
        form.strPLUNumber->setValue(3);
        form.strPLUName->setText("Milk");
        EXPECT_EQ(form.labCount_Name->text(), "4");
        form.strPLUMes2->setText(QString::fromUtf8("Свежее Ω"));
        EXPECT_EQ(form.labCount_Mes2->text(), "8");
        form.show();
        Screenshot(form, "editor-goods-generator");
        return int(QDialog::Accepted);
    };
    TMainScaleDataForm& v = OpenWithGoods(2);
    v.RunAction("ActionPLUGrid_GenPLU");
    // A rejected dialog adds nothing: still a header and two goods.
    EXPECT_EQ(v.Goods.RowCount(), 3);
    v.RunAction("ActionPLUGrid_GenPLU");
    ASSERT_EQ(v.Goods.RowCount(), 6);
    // Generated items follow the two existing rows, at rows 3 to 5. Each takes its row as No,
    // number and code, and its index i as the " (i)" suffix on name and messages.
    for (int i = 1; i <= 3; ++i) {
        const int row = 2 + i;
        const QString s = QString(" (%1)").arg(i);
        EXPECT_EQ(v.Goods.Cell(row, kColNo), QString::number(row));
        EXPECT_EQ(v.Goods.Cell(row, kColNumber), QString::number(row));
        EXPECT_EQ(v.Goods.Cell(row, kColCode), QString::number(row));
        EXPECT_EQ(v.Goods.Cell(row, kColName), "Milk" + s);
        EXPECT_EQ(v.Goods.Cell(row, kColPrice), FloatText(10));
        EXPECT_EQ(v.Goods.Cell(row, kColMessage1), "Generated message 1" + s);
        // Through the 8-bit code page: the Greek letter has no place there.
        EXPECT_EQ(v.Goods.Cell(row, kColMessage2), QString::fromUtf8("Свежее ?") + s);
        EXPECT_EQ(v.Goods.Cell(row, kColBarCodeType),
                  BarcodeTextFromCode(GoodsDefaults{}.Whole(gfBarCodeType)));
        EXPECT_EQ(v.Goods.Cell(row, kColShlefTime), "364");
    }
    EXPECT_EQ(v.StatusPanel(0), centre::Str(centre::kStrGoodsGenerateDone));
}

using editortest::ThreadMs;

TEST_F(GoodsListPage, AHundredThousandGoodsLoadAndGenerateWithinTheirBounds) {
#if defined(__SANITIZE_ADDRESS__)
    constexpr bool kBound = false;
#else
    constexpr bool kBound = true;
#endif
    constexpr int kGoods = 100000;
    constexpr double kLimitMs = 3000;
    // The dialog is accepted with the full count, so one GenPLU run generates kGoods items.
    seams_.runModal = [&](QDialog& dialog) {
        dynamic_cast<TClonePLUParamForm&>(dialog).strPLUNumber->setValue(kGoods);
        return int(QDialog::Accepted);
    };
    TMainScaleDataForm& w = OpenWithGoods(0);
    // Shows the goods page, so the load and the generation run with their grid on screen.
    w.pagesMain->setCurrentWidget(w.tabPLU);
    {
        TGoodsGrid grid;
        GeneratorParams p;
        p.count = kGoods;
        p.name = "Goods item with a name of some length";
        p.message1 = "Ingredients: water, salt, sugar";
        p.message2 = "Keep cold";
        GenerateGoods(grid, p, GoodsDefaults{});
        std::ofstream(Path("big.csv"), std::ios::binary) << CsvBytes(GridListTable(grid, true));
    }
    files_.answer = QString::fromStdString(Path("big.csv"));
    files_.answerFilter = kLoadCsv;
    double start = ThreadMs();
    w.RunAction("ActionPLU_LoadList");
    const double loadMs = ThreadMs() - start;
    ASSERT_EQ(w.Goods.RowCount(), kGoods + 1);
    // The last row's name carries the suffix (100000), so the whole file was read.
    EXPECT_EQ(w.Goods.Cell(kGoods, kColName),
              QString("Goods item with a name of some length (%1)").arg(kGoods));

    // With only the header left, numbering starts at 1 and the last row's number is 100000.
    w.Goods.SetRowCount(1);
    start = ThreadMs();
    w.RunAction("ActionPLUGrid_GenPLU");
    const double generateMs = ThreadMs() - start;
    ASSERT_EQ(w.Goods.RowCount(), kGoods + 1);
    EXPECT_EQ(w.Goods.Cell(kGoods, kColNumber), QString::number(kGoods));
    // Closing would save them all to the per-scale file: not this test's measure.
    w.Goods.SetRowCount(1);
    std::printf("[ figures  ] a CSV of %d goods loaded in %.0f ms, %d goods generated in %.0f ms\n", kGoods,
                loadMs, kGoods, generateMs);
    if (kBound) {
        EXPECT_LT(loadMs, kLimitMs);
        EXPECT_LT(generateMs, kLimitMs);
    }
}

}  // namespace
