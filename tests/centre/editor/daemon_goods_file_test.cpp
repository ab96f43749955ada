// The daemon's goods file written from the goods grid: the same bytes under a
// comma and a point locale, texts that survive the daemon's line reader, and
// rows that cannot be written counted rather than lost unseen.

#include <gtest/gtest.h>

#include <QLocale>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "centre/editor/core/daemon_goods_file.h"
#include "centre/editor/core/goods_grid_file.h"
#include "platform/text/text.h"
#include "tests/centre/editor/goods_row_fill.h"
#include "tests/centre/shell/centre_fakes.h"
#include "tests/support/scratch_folder.h"

using namespace editor;

namespace {

// The example item: number 5, Milk, store code 0, price 12.5, no messages.
void FillExample(TGoodsGrid& grid, int row, const QLocale& locale) {
    editortest::FillGoodsRow(grid, row, 5, "Milk", 12.5, -5, locale);
}

std::string Cp1251(const char* utf8) {
    return text::Utf8ToCp1251(utf8);
}

}  // namespace

TEST(DaemonGoodsFile, SameBytesUnderCommaAndPointLocales) {
    centretest::App();
    const std::string example = "5;Milk;0;7;12.5;4;1;0;0;364;;6;0;0;0;5;";
    const std::string expected =
        example + "\r\n" +                                                                          // row 1
        example + ";Line two;;;;;;;;;;;;;;;\r\n" +                                                  // row 2
        "5;" + Cp1251("Молоко") + ";0;7;10;4;1;0.005;2.5;-9;14:05 05.03.2026;6;-3;0;0.25;5;\r\n" +  // row 3
        "5;\"Milk; \"\"fresh\"\"\";0;7;12.5;4;1;0;0;364;;6;0;0;0;5;\r\n" +                          // row 4
        example + "Title;one;two;three;" + std::string(11, ';') +                                   // row 5
        "\"16\"\"\";\r\n" + example + "Only title;" + std::string(15, ';') + "\r\n" +               // row 6
        example + "\r\n";                                                                           // row 7
    for (const QLocale& locale : {QLocale(QLocale::German, QLocale::Germany), QLocale(QLocale::C)}) {
        SCOPED_TRACE(locale.name().toStdString());
        // The grid shows numbers in the locale's form; the file does not.
        EXPECT_EQ(FloatText(12.5, locale), locale.language() == QLocale::German ? "12,5" : "12.5");
        TGoodsGrid grid;
        grid.SetRowCount(9);
        for (int row = 1; row <= 8; ++row) FillExample(grid, row, locale);
        // Column 18 is the scale's second message line onwards, column 19 its first.
        grid.SetCell(2, kColMessage1, "Line two");
        grid.SetCell(3, kColName, QString::fromUtf8("Молоко"));
        grid.SetCell(3, kColPrice, FloatText(10, locale));
        grid.SetCell(3, kColTare, FloatText(0.005, locale));
        grid.SetCell(3, kColIcePercent, FloatText(2.5, locale));
        grid.SetCell(3, kColShlefTime, "-9");
        // The production date keeps its hour: the daemon reads "hh:mm dd.MM.yyyy".
        grid.SetCell(3, kColProductionDate, FloatText(text::EncodeDateTime(2026, 3, 5, 14, 5, 0, 0), locale));
        grid.SetCell(3, kColRebate, RebateTextFromCode(-3));
        grid.SetCell(3, kColPackageWeight, FloatText(0.25, locale));
        grid.SetCell(4, kColName, "Milk; \"fresh\"");
        grid.SetCell(5, kColMessage1, "one\r\n\r\ntwo\nthree\n");  // empty lines are not kept by the scale
        grid.SetCell(5, kColMessage2, "Title");
        grid.SetCell(5, kColMessage16, "16\"");
        grid.SetCell(6, kColMessage2, "Only title");
        grid.SetCell(7, kColMessage1, "   ");  // blanks only: no label text
        grid.SetCell(8, kColNumber, "12a");    // not an integer: the row is left out
        const DaemonGoodsFileResult result = DaemonGoodsFileBytes(grid, locale);
        EXPECT_EQ(result.bytes, expected);
        EXPECT_EQ(result.written, 7);
        EXPECT_EQ(result.leftOut, 1);
        EXPECT_EQ(result.firstLeftOut, 8);
    }
}

TEST(DaemonGoodsFile, RowsTheDaemonWillDropAreCountedWithTheirReasons) {
    centretest::App();
    const QLocale locale(QLocale::C);
    TGoodsGrid grid;
    grid.SetRowCount(8);
    for (int row = 1; row <= 7; ++row) FillExample(grid, row, locale);
    grid.SetCell(2, kColPrice, "0");
    grid.SetCell(3, kColDep, "150");
    grid.SetCell(4, kColPrice, "0");
    grid.SetCell(5, kColName, QString(247, 'N'));
    grid.SetCell(6, kColNumber, "0");
    grid.SetCell(7, kColNumber, "12a");  // left out: not a number
    const DaemonGoodsFileResult result = DaemonGoodsFileBytes(grid, locale);
    EXPECT_EQ(result.written, 6);
    EXPECT_EQ(result.leftOut, 1);
    EXPECT_EQ(result.skipped, 5);
    ASSERT_EQ(result.skips.size(), 3u);
    EXPECT_EQ(result.skips[0].reason, "price 0");
    EXPECT_EQ(result.skips[0].count, 2);
    EXPECT_EQ(result.skips[0].firstRow, 2);
    EXPECT_EQ(result.skips[1].reason, "a value a scale cannot carry");
    EXPECT_EQ(result.skips[1].count, 2);
    EXPECT_EQ(result.skips[1].firstRow, 3);
    EXPECT_TRUE(result.skips[1].detail.startsWith("Goods row 3: Dep 150 is out of range"))
        << result.skips[1].detail.toStdString();
    EXPECT_EQ(result.skips[2].reason, "number 0");
    EXPECT_EQ(result.skips[2].firstRow, 6);
}

TEST(DaemonGoodsFile, WrittenFileReadsBackAndAnEmptyGridGivesAnEmptyFile) {
    centretest::App();
    const std::filesystem::path dir = testutil::MakeScratchFolder("daemon-goods-file");
    const std::string path = (dir / "goods.plu").string();
    auto bytesOf = [&] {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    TGoodsGrid grid;
    grid.SetRowCount(3);
    FillExample(grid, 1, QLocale(QLocale::C));
    FillExample(grid, 2, QLocale(QLocale::C));
    grid.SetCell(2, kColName, QString(40, QChar(0x0416)));  // the longest name, all Cyrillic
    grid.SetCell(2, kColMessage1, QString(200, 'x'));
    DaemonGoodsFileResult result = ExportGoodsToPluFile(path, grid, QLocale(QLocale::C));
    EXPECT_EQ(result.written, 2);
    EXPECT_EQ(bytesOf(), result.bytes);
    EXPECT_NE(result.bytes.find(std::string(40, '\xC6') + ";"), std::string::npos);
    EXPECT_NE(result.bytes.find(";" + std::string(200, 'x') + ";"), std::string::npos);

    TGoodsGrid empty;
    result = ExportGoodsToPluFile(path, empty);
    EXPECT_EQ(result.written, 0);
    EXPECT_EQ(result.leftOut, 0);
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(bytesOf(), "");

    // A folder that does not exist: an error, and nothing claimed written.
    EXPECT_THROW(ExportGoodsToPluFile((dir / "missing" / "goods.plu").string(), grid), GoodsGridFileError);
    std::filesystem::remove_all(dir);
}

// A production date with minutes: the daemon refuses such a line and the
// direct send refuses the row, so saving the daemon's file refuses it alike,
// naming the row, and the file keeps what it held; whole hours are written.
TEST(DaemonGoodsFile, ADateWithMinutesIsRefusedAsTheDirectSendRefusesIt) {
    centretest::App();
    const std::filesystem::path dir = testutil::MakeScratchFolder("daemon-goods-minutes");
    const std::string path = (dir / "goods.plu").string();
    std::ofstream(path, std::ios::binary) << "kept";
    const QLocale locale(QLocale::C);
    TGoodsGrid grid;
    grid.SetRowCount(3);
    FillExample(grid, 1, locale);
    FillExample(grid, 2, locale);
    grid.SetCell(2, kColProductionDate, FloatText(text::EncodeDateTime(2026, 3, 5, 14, 37, 0, 0), locale));
    try {
        ExportGoodsToPluFile(path, grid, locale);
        ADD_FAILURE() << "a date with minutes was written";
    } catch (const GoodsGridFileError& e) {
        const std::string said = e.what();
        EXPECT_EQ(said.rfind("Goods row 2, ", 0), 0u) << said;
        EXPECT_NE(said.find("05.03.2026 14:37:00 has minutes or seconds"), std::string::npos) << said;
    }
    EXPECT_EQ(testutil::ReadFile(path), "kept");

    grid.SetCell(2, kColProductionDate, FloatText(text::EncodeDateTime(2026, 3, 5, 14, 0, 0, 0), locale));
    const DaemonGoodsFileResult result = ExportGoodsToPluFile(path, grid, locale);
    EXPECT_EQ(result.written, 2);
    EXPECT_NE(testutil::ReadFile(path).find(";14:00 05.03.2026;"), std::string::npos);
    std::filesystem::remove_all(dir);
}
