// The goods list files without a window: each format that is read back
// returns the grid it was written from (codes in the file for the list
// columns, texts again in the grid), a hand-made workbook loads, damaged
// files are refused whole, and the written-only formats have their structure.

#include <gtest/gtest.h>
#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <zip.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QIODevice>
#include <QLocale>
#include <QRegularExpression>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "centre/editor/goods_list_files.h"
#include "centre/editor/goods_operations.h"
#include "centre/editor/xlsx_file.h"
#include "centre/shell/seams.h"
#include "centre/shell/strings.h"
#include "common/goods_limits.h"
#include "platform/text/text.h"
#include "tests/centre/editor/goods_row_fill.h"
#include "tests/support/scratch_folder.h"

using namespace editor;
namespace fs = std::filesystem;

namespace {

const QString kCyrillic = QString::fromUtf8("Молоко \"Домик\"; 3,2%");

// Four goods covering what a list keeps: every list column off its default,
// line breaks in column 18, Cyrillic, quotes, ";", backslashes, blanks at
// the ends, the longest name the dialog takes and a long message.
TGoodsGrid RichGrid() {
    const GoodsLists& lists = GoodsLists::English();
    TGoodsGrid grid;
    grid.SetRowCount(5);
    for (int r = 1; r <= 4; ++r) {
        grid.SetCell(r, kColNo, QString::number(r));
        editortest::FillGoodsRow(grid, r, r * 10, QString("Goods %1").arg(r), 12.5 * r, 100, QLocale());
    }
    grid.SetCell(1, kColBarCodeType, lists.barcodes[3]);
    grid.SetCell(1, kColWeightUnit, lists.weightUnits[2]);
    grid.SetCell(1, kColLabel, lists.labelFormats[3]);
    grid.SetCell(1, kColRebate, RebateTextFromCode(-3));
    grid.SetCell(1, kColPackageType, lists.packageTypes[1]);
    grid.SetCell(1, kColButton, "7, 130");
    grid.SetCell(1, kColMessage1, "Line one\r\nLine two; \"quoted\"\r\nLine three");
    grid.SetCell(1, kColMessage2, "Additional line");
    grid.SetCell(2, kColName, kCyrillic);
    grid.SetCell(2, kColRebate, RebateTextFromCode(15));
    grid.SetCell(2, kColMessage16, QString::fromUtf8("Последняя строка"));
    grid.SetCell(2, kColProductionDate, FloatText(46085.5));
    grid.SetCell(3, kColName, QString(kMaxGoodsNameLength, QChar(0x0416)));  // the longest name, all Cyrillic
    QString longMessage;
    for (int i = 0; i < 16; ++i) longMessage += (i ? "\r\n" : "") + QString(60, QChar('a' + i));
    grid.SetCell(3, kColMessage1, longMessage);
    grid.SetCell(4, kColName, "  C:\\path\\n not a break  ");
    grid.SetCell(4, kColMessage2, "\"\"");
    grid.SetCell(4, kColMessage1 + 2, "_x0041_ stays as typed");
    grid.SetCell(4, kColNN, "77");
    return grid;
}

// The formats that are both written and read: save filter, load filter, file.
struct ReadableFormat {
    int saveFilter, loadFilter;
    const char* file;
};
constexpr ReadableFormat kReadableFormats[] = {{kSaveCsv, kLoadCsv, "list.csv"},
                                               {kSaveText, 4, "list.txt"},
                                               {kSaveXml, kLoadXml, "list.xml"},
                                               {kSaveExcel, kLoadExcel, "list.xlsx"}};

class GoodsListFiles : public ::testing::Test {
  protected:
    void TearDown() override { fs::remove_all(folder_); }
    std::string Path(const std::string& name) const { return (folder_ / name).string(); }
    void WriteBytes(const std::string& name, const std::string& bytes) const {
        std::ofstream(Path(name), std::ios::binary) << bytes;
    }
    // The list is refused whole, and the error says why and names the file.
    void ExpectRefused(const std::string& name, int filter, const std::string& why) const {
        try {
            ReadGoodsList(Path(name), filter, GoodsDefaults{});
            ADD_FAILURE() << name << " was read";
        } catch (const GoodsGridFileError& e) {
            EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
        }
    }
    fs::path folder_ = testutil::MakeScratchFolder("goods-lists");
};

TEST_F(GoodsListFiles, EachReadableFormatGivesBackTheGridItWasWrittenFrom) {
    const TGoodsGrid grid = RichGrid();
    const GoodsLists& lists = GoodsLists::English();
    for (const ReadableFormat& c : kReadableFormats) {
        SCOPED_TRACE(c.file);
        ASSERT_FALSE(SaveGoodsList(Path(c.file), c.saveFilter, grid).has_value());
        // The file holds the header row and codes for the list columns.
        const ListTable table = ReadListTable(Path(c.file), c.loadFilter);
        ASSERT_EQ(table.size(), 5u);
        const auto header = TGoodsGrid::HeaderTexts();
        for (int col = 0; col < kGoodsColumns; ++col)
            EXPECT_EQ(col < static_cast<int>(table[0].size()) ? table[0][col] : QString(), header[col]);
        EXPECT_EQ(table[1][kColBarCodeType], QString::number(BarcodeCodeFromText(lists.barcodes[3])));
        EXPECT_EQ(table[1][kColWeightUnit], "2");
        EXPECT_EQ(table[1][kColLabel], "3");
        EXPECT_EQ(table[1][kColRebate], "-3");
        EXPECT_EQ(table[1][kColPackageType], "1");
        EXPECT_EQ(table[2][kColRebate], "15");
        // Loaded, every cell of every row is the grid's again.
        const std::vector<GoodsRow> rows = ReadGoodsList(Path(c.file), c.loadFilter, GoodsDefaults{});
        ASSERT_EQ(rows.size(), 4u);
        for (int r = 1; r <= 4; ++r)
            for (int col = 0; col < kGoodsColumns; ++col)
                EXPECT_EQ(rows[r - 1].cells[col], grid.Cell(r, col)) << "row " << r << " column " << col;
    }
    // The 8-bit files are Windows-1251.
    const std::string csv = ReadWholeFile(Path("list.csv"));
    EXPECT_NE(csv.find(text::Utf8ToCp1251(kCyrillic.toUtf8().toStdString()).substr(0, 6)), std::string::npos);
    EXPECT_NE(csv.find("\"Line one\r\nLine two; \"\"quoted\"\"\r\nLine three\""), std::string::npos);
}

// A Windows-1251 handler that reads only, as the control centre's settings
// store registers one for the life of the process.
int Cp1251Input(unsigned char* out, int* outLen, const unsigned char* in, int* inLen) {
    int produced = 0, consumed = 0;
    for (; consumed < *inLen; ++consumed) {
        const char byte = static_cast<char>(in[consumed]);
        const std::string utf8 = text::Cp1251ToUtf8(std::string_view(&byte, 1));
        if (produced + static_cast<int>(utf8.size()) > *outLen) break;
        memcpy(out + produced, utf8.data(), utf8.size());
        produced += static_cast<int>(utf8.size());
    }
    *inLen = consumed;
    *outLen = produced;
    return produced;
}

TEST_F(GoodsListFiles, TheXmlListKeepsCharactersOutsideTheCodePageAndTheReadersHonourAByteOrderMark) {
    // The list is written whatever handlers the process holds for its code page.
    xmlInitParser();
    xmlNewCharEncodingHandler("WINDOWS-1251", Cp1251Input, nullptr);
    const TGoodsGrid grid = RichGrid();
    ASSERT_FALSE(SaveGoodsList(Path("list.xml"), kSaveXml, grid).has_value());
    EXPECT_EQ(ReadGoodsList(Path("list.xml"), kLoadXml, GoodsDefaults{})[1].cells[kColName], kCyrillic);

    // Windows-1251 has no Greek: XML writes it as character references.
    const ListTable table = {{"No", "Name"}, {"1", QString::fromUtf8("Ωmega € Ж")}};
    WriteBytes("greek.xml", XmlBytes(table));
    EXPECT_NE(ReadWholeFile(Path("greek.xml")).find("&#937;"), std::string::npos);
    EXPECT_EQ(ReadListTable(Path("greek.xml"), kLoadXml), table);
    // A UTF-8 file with its mark, CSV and text form.
    WriteBytes("bom.csv", "\xEF\xBB\xBFNo;Name\r\n1;\xD0\x96\xD0\xB0\r\n");
    EXPECT_EQ(ReadListTable(Path("bom.csv"), kLoadCsv),
              (ListTable{{"No", "Name"}, {"1", QString::fromUtf8("Жа")}}));
    WriteBytes("bom.txt",
               "\xEF\xBB\xBF"
               "2 2\n0 0 No\n1 1 \xD0\x96\\r\\n\\\\\n");
    EXPECT_EQ(ReadListTable(Path("bom.txt"), 4),
              (ListTable{{"No"}, {QString(), QString::fromUtf8("Ж\r\n\\")}}));
    // Without the mark the bytes are Windows-1251.
    WriteBytes("plain.csv", "No;Name\n1;\xC6\xE0\n\n");
    EXPECT_EQ(ReadListTable(Path("plain.csv"), kLoadCsv),
              (ListTable{{"No", "Name"}, {"1", QString::fromUtf8("Жа")}}));
}

// A workbook as other programs write it: shared strings (one of runs, with a
// phonetic run that is not text), inline strings, numbers, cells without
// references, an escaped line break, and a first sheet that is not sheet1.
void WriteHandMadeWorkbook(const std::string& path, const std::string& workbookPadding = {}) {
    int error = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(z, nullptr);
    auto add = [&](const char* name, const std::string& content) {
        auto* copy = static_cast<char*>(malloc(content.size()));
        memcpy(copy, content.data(), content.size());
        zip_source_t* source = zip_source_buffer(z, copy, content.size(), 1);
        ASSERT_GE(zip_file_add(z, name, source, ZIP_FL_OVERWRITE), 0);
    };
    add("[Content_Types].xml", "<?xml version=\"1.0\"?><Types/>");
    add("xl/workbook.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook "
        "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
        "<sheet name=\"Goods\" sheetId=\"1\" r:id=\"rId7\"/><sheet name=\"Other\" sheetId=\"2\" "
        "r:id=\"rId1\"/>"
        "</sheets>" +
            workbookPadding + "</workbook>");
    add("xl/_rels/workbook.xml.rels",
        "<?xml version=\"1.0\"?><Relationships "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/>"
        "<Relationship Id=\"rId7\" Target=\"/xl/worksheets/goods.xml\"/></Relationships>");
    add("xl/sharedStrings.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst "
        "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"3\" uniqueCount=\"3\">"
        "<si><t>PLU_Name</t></si>"
        "<si><r><rPr><b/></rPr><t>Моло</t></r><r><t xml:space=\"preserve\">ко "
        "</t></r><rPh><t>x</t></rPh></si>"
        "<si><t>line 1_x000D_\nline 2</t></si></sst>");
    add("xl/worksheets/sheet1.xml",
        "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>wrong "
        "sheet</t></is></c></row></sheetData></worksheet>");
    add("xl/worksheets/goods.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet "
        "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
        "<row r=\"1\"><c r=\"D1\" t=\"s\"><v>0</v></c></row>"
        "<row r=\"3\"><c r=\"C3\"><v>5</v></c><c r=\"D3\" t=\"s\"><v>1</v></c><c><v>1234567</v></c>"
        "<c t=\"inlineStr\"><is><t>7</t></is></c><c r=\"G3\"><v>12.5</v></c>"
        "<c r=\"S3\" t=\"s\"><v>2</v></c><c r=\"T3\" "
        "t=\"inlineStr\"><is><r><t>in</t></r><r><t>line</t></r></is></c>"
        "<c r=\"AZ3\" t=\"inlineStr\"><is><t>past the grid</t></is></c></row>"
        "<row><c r=\"C4\" t=\"str\"><f>1+1</f><v>2</v></c><c r=\"D4\" "
        "t=\"inlineStr\"><is><t>Second</t></is></c>"
        "</row></sheetData></worksheet>");
    ASSERT_EQ(zip_close(z), 0);
}

TEST_F(GoodsListFiles, AHandMadeWorkbookWithSharedAndInlineStringsLoads) {
    WriteHandMadeWorkbook(Path("hand.xlsx"));
    const std::vector<GoodsRow> rows = ReadGoodsList(Path("hand.xlsx"), kLoadExcel, GoodsDefaults{});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].cells[kColNo], "1");
    EXPECT_EQ(rows[0].cells[kColNumber], "5");
    EXPECT_EQ(rows[0].cells[kColName], QString::fromUtf8("Молоко "));
    EXPECT_EQ(rows[0].cells[kColCode], "1234567");
    EXPECT_EQ(rows[0].cells[kColBarCodeType], BarcodeTextFromCode(7));
    EXPECT_EQ(rows[0].cells[kColPrice], FloatText(12.5));
    EXPECT_EQ(rows[0].cells[kColMessage1], "line 1\r\nline 2");
    EXPECT_EQ(rows[0].cells[kColMessage2], "inline");
    EXPECT_EQ(rows[1].cells[kColNumber], "2");
    EXPECT_EQ(rows[1].cells[kColName], "Second");
    EXPECT_EQ(rows[1].cells[kColNo], "2");
    // Cells left empty take the goods defaults of the list columns.
    EXPECT_EQ(rows[1].cells[kColRebate], RebateTextFromCode(0));
}

TEST_F(GoodsListFiles, DamagedFilesAndEntriesOverTheirCapsAreRefusedWhole) {
    struct Case {
        const char* name;
        std::string bytes;
        int filter;
        const char* why;
    } cases[] = {
        {"open.csv", "No;Name\r\n1;\"never closed\r\n2;x\r\n", kLoadCsv, "not closed"},
        {"after.csv", "No;Name\r\n1;\"a\"b;c\r\n", kLoadCsv, "after a closing quote"},
        {"cut.xml", "<MainDataGrid><Data><Cell>1</Cell></Data><Data><Cell>2", kLoadXml, "cannot be read"},
        {"other.xml", "<Goods><Data><Cell>1</Cell></Data></Goods>", kLoadXml, "MainDataGrid"},
        {"laughs.xml",
         "<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]>"
         "<MainDataGrid><Data><Cell>&b;</Cell></Data></MainDataGrid>",
         kLoadXml, "document type"},
        {"outside.xml",
         "<?xml version=\"1.0\"?><!DOCTYPE m SYSTEM \"http://example.invalid/m.dtd\"><MainDataGrid/>",
         kLoadXml, "document type"},
        {"counts.txt", "36\r\n0 0 No\r\n", 4, "column and row counts"},
        {"outside.txt", "2 2\r\n0 0 No\r\n5 1 x\r\n", 4, "line 3"},
        {"huge.txt", "36 999999999\r\n", 4, "column and row counts"},
        {"notzip.xlsx", "PK\x03\x04 this is no workbook", kLoadExcel, "not an Excel workbook"},
        {"empty.xlsx", "", kLoadExcel, "not an Excel workbook"},
    };
    for (const Case& c : cases) {
        WriteBytes(c.name, c.bytes);
        ExpectRefused(c.name, c.filter, c.why);
    }
    EXPECT_THROW(ReadGoodsList(Path("missing.csv"), kLoadCsv, GoodsDefaults{}), GoodsGridFileError);
    // A workbook part over its cap, at the reader's own caps and at smaller ones.
    WriteHandMadeWorkbook(Path("padded.xlsx"), std::string((size_t(4) << 20) + 1, ' '));
    EXPECT_THROW(ReadXlsxFile(Path("padded.xlsx")), GoodsGridFileError);
    WriteHandMadeWorkbook(Path("small.xlsx"));
    EXPECT_NO_THROW(ReadXlsxFile(Path("small.xlsx")));
    XlsxLimits limits;
    limits.sheetBytes = 200;
    EXPECT_THROW(ReadXlsxFile(Path("small.xlsx"), limits), GoodsGridFileError);
    limits = {};
    limits.sharedStringsBytes = 100;
    EXPECT_THROW(ReadXlsxFile(Path("small.xlsx"), limits), GoodsGridFileError);
    // A file over the list cap.
    WriteBytes("big.csv", std::string(2048, 'x'));
    EXPECT_THROW(ReadWholeFile(Path("big.csv"), 1024), GoodsGridFileError);
}

TEST_F(GoodsListFiles, TheTextOfAListIsReadAsItWasWrittenOrRefused) {
    const std::string header = "No;Button;Number;Name;Code\r\n";
    // UTF-8 without a mark, as most programs write it now: read as UTF-8.
    WriteBytes("utf8.csv", header +
                               "1;;5;\xD0\x9C\xD0\xBE\xD0\xBB\xD0\xBE\xD0\xBA\xD0\xBE \xE2\x84\x96"
                               "1;7\r\n");
    std::vector<GoodsRow> rows = ReadGoodsList(Path("utf8.csv"), kLoadCsv, GoodsDefaults{});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].cells[kColName], QString::fromUtf8("Молоко №1"));
    // Bytes that are no UTF-8 (Windows-1251 "Жа", an over-long "/", a lone
    // continuation byte) stay Windows-1251; so does plain ASCII.
    for (const char* name : {"\xC6\xE0", "\xC0\xAF", "a\x80z", "Milk"}) {
        SCOPED_TRACE(name);
        WriteBytes("cp1251.csv", header + "1;;5;" + name + ";7\r\n");
        rows = ReadGoodsList(Path("cp1251.csv"), kLoadCsv, GoodsDefaults{});
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].cells[kColName], QString::fromStdString(text::Cp1251ToUtf8(name)));
    }
    // UTF-16 with its mark, either byte order.
    const QString utf16Text = QString::fromStdString(header) + QString::fromUtf8("1;;5;Сыр;7\r\n");
    std::string le = "\xFF\xFE", be = "\xFE\xFF";
    for (const QChar c : utf16Text) {
        le += static_cast<char>(c.unicode() & 0xFF), le += static_cast<char>(c.unicode() >> 8);
        be += static_cast<char>(c.unicode() >> 8), be += static_cast<char>(c.unicode() & 0xFF);
    }
    for (const std::string& bytes : {le, be}) {
        WriteBytes("utf16.csv", bytes);
        rows = ReadGoodsList(Path("utf16.csv"), kLoadCsv, GoodsDefaults{});
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].cells[kColName], QString::fromUtf8("Сыр"));
        EXPECT_EQ(rows[0].cells[kColCode], "7");
    }
    // A complete last row without its line end reads; so does a blank line at the end.
    WriteBytes("noend.csv", header + "1;;5;Milk;7\r\n2;;6;Kefir;8");
    EXPECT_EQ(ReadGoodsList(Path("noend.csv"), kLoadCsv, GoodsDefaults{}).size(), 2u);

    // The longest text any field holds is read; one character more refuses the file.
    const QString longest(kMaxListCellLength, QChar(0x0416));
    ListTable table = {{"No", "Button", "Number", "Name"}, {"1", "", "5", "Milk"}};
    table[1].resize(kColMessage1 + 1);
    table[1][kColMessage1] = longest;
    WriteBytes("longest.csv", CsvBytes(table));
    rows = ReadGoodsList(Path("longest.csv"), kLoadCsv, GoodsDefaults{});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].cells[kColMessage1], longest);

    struct Refused {
        const char* name;
        std::string bytes;
        int filter;
        const char* why;
    } refused[] = {
        {"torn.csv", header + "1;;5;Milk;7\r\n2;;6;Ke", kLoadCsv, "line 3 is cut short"},
        {"torn-quoted.csv", header + "1;;5;\"Milk\";7\r\n2;;6;\"Kefir\"", kLoadCsv, "line 3 is cut short"},
        {"huge-cell.csv", header + "1;;5;" + std::string(kMaxListCellLength + 1, 'x') + ";7\r\n", kLoadCsv,
         "row 1, column \"Name\""},
        {"huge-quoted.csv", header + "1;;5;\"" + std::string(2 * (kMaxListCellLength + 1), '"') + "\";7\r\n",
         kLoadCsv, "row 1, column \"Name\""},
        {"huge-cell.txt", "5 2\r\n3 1 " + std::string(kMaxListCellLength + 1, 'x') + "\r\n", 4,
         "row 1, column \"Name\""},
        {"huge-cell.xml",
         "<MainDataGrid><Data/><Data><Cell>1</Cell><Cell/><Cell>5</Cell><Cell>" +
             std::string(kMaxListCellLength + 1, 'x') + "</Cell></Data></MainDataGrid>",
         kLoadXml, "row 1, column \"Name\""},
        {"bad-utf16.csv", std::string("\xFF\xFEN\0o\0x", 7), kLoadCsv, "UTF-16"},
    };
    for (const Refused& c : refused) {
        WriteBytes(c.name, c.bytes);
        ExpectRefused(c.name, c.filter, c.why);
    }
    // A 60 MB cell is refused without being taken whole.
    WriteBytes("sixty.csv", header + "1;;5;" + std::string(size_t(60) << 20, 'x') + ";7\r\n");
    EXPECT_THROW(ReadGoodsList(Path("sixty.csv"), kLoadCsv, GoodsDefaults{}), GoodsGridFileError);
}

namespace {

// A list that gives its head, then a cell of one unit repeated without end,
// and fails any read past 1 MB: a reader that goes on past the cap meets a
// read error instead of the refusal of the cell.
class EndlessCell : public QIODevice {
  public:
    EndlessCell(std::string head, std::string unit) : head_(std::move(head)), unit_(std::move(unit)) {
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }

  protected:
    qint64 readData(char* data, qint64 size) override {
        if (served_ + size > (qint64(1) << 20)) {
            setErrorString("read past the cell");
            return -1;
        }
        for (qint64 k = 0; k < size; ++k, ++served_) {
            const auto at = static_cast<size_t>(served_);
            data[k] = at < head_.size() ? head_[at] : unit_[(at - head_.size()) % unit_.size()];
        }
        return size;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

  private:
    std::string head_, unit_;
    qint64 served_ = 0;
};

std::string Utf16Le(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (const char c : ascii) out += std::string{c, '\0'};
    return out;
}

}  // namespace

// The cell past the cap is refused as it is read: a list of one endless cell
// is refused before 1 MB of it is read, in every format read as text, each
// byte of a UTF-8 letter and each escape or entity counted at most once.
TEST_F(GoodsListFiles, ACellPastTheCapIsRefusedWithoutReadingTheRest) {
    const std::string header = "No;Button;Number;Name\r\n";
    const std::string cyrillicUtf8 = "\xD0\x96";  // "Ж": one character of two bytes
    struct Case {
        const char* what;
        int filter;
        std::string head;
        std::string repeated;  // the unit the endless cell repeats
        const char* why;
    } cases[] = {
        {"CSV", kLoadCsv, header + "1;;5;", "x", "row 1, column \"Name\""},
        {"quoted CSV", kLoadCsv, header + "1;;5;\"", "\"", "row 1, column \"Name\""},
        {"quoted CSV, line breaks", kLoadCsv, header + "1;;5;\"a\r\n", "\n", "row 1, column \"Name\""},
        {"UTF-16 CSV", kLoadCsv, Utf16Le(header + "2;;5;Milk\r\n1;;5;"), "\x16\x04",
         "row 2, column \"Name\""},
        {"text form", 4, "5 3\r\n3 1 Milk\r\n3 2 ", "\\n", "row 2, column \"Name\""},
        {"XML", kLoadXml,
         "<MainDataGrid><Data><Cell>No</Cell></Data><Data>\r\n<Cell>1</Cell><Cell/><Cell>5</Cell><Cell>",
         "&#937;", "row 1, column \"Name\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EndlessCell device(c.head, c.repeated);
        try {
            ReadListBytes(device, c.filter);
            ADD_FAILURE() << "read to the end";
        } catch (const GoodsGridFileError& e) {
            EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("a text longer than"), std::string::npos) << e.what();
        }
    }
    // The longest cell, as many bytes as a UTF-8 letter takes, is read on.
    const std::string longest = header + "1;;5;" + [&] {
        std::string cell;
        for (int k = 0; k < kMaxListCellLength; ++k) cell += cyrillicUtf8;
        return cell;
    }() + "\r\n";
    WriteBytes("longest-utf8.csv", longest);
    EXPECT_EQ(ReadListFile(Path("longest-utf8.csv"), kLoadCsv), longest);
}

// A list that arrives through a pipe whose writer holds it open after a huge
// cell: the load is refused while the rest has not come.
TEST_F(GoodsListFiles, AHugeCellRefusesTheListBeforeTheRestArrives) {
    const std::string fifo = Path("pipe.csv");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> refused{false}, gaveUp{false};
    std::thread writer([&] {
        // Writes to a pipe whose reader has gone fail instead of ending the test.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        const std::string head = "No;Button;Number;Name\r\n1;;5;" + std::string(size_t(256) << 10, 'x');
        size_t done = 0;
        while (done < head.size()) {
            const ssize_t n = ::write(fd, head.data() + done, head.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        // A reader that stopped at the cap leaves part of the cell unwritten;
        // the rest would come only after 30 s.
        for (int k = 0; k < 300 && !refused; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        gaveUp = !refused;
        const std::string rest = ";7\r\n2;;6;Kefir\r\n";
        [[maybe_unused]] const ssize_t n = ::write(fd, rest.data(), rest.size());
        ::close(fd);
    });
    try {
        ReadGoodsList(fifo, kLoadCsv, GoodsDefaults{});
        ADD_FAILURE() << "the list was read";
    } catch (const GoodsGridFileError& e) {
        EXPECT_NE(std::string(e.what()).find("row 1, column \"Name\": a text longer than"), std::string::npos)
            << e.what();
    }
    refused = true;
    writer.join();
    EXPECT_FALSE(gaveUp) << "the reader waited for the rest of the list";
}

TEST_F(GoodsListFiles, AListIsCheckedWholeBeforeItIsTaken) {
    const std::string header = "No;Button;Number;Name;Code;BarCodeType;Price;WeightUnit;Dep\r\n";
    // The longest name a scale keeps is taken; one character more is not.
    WriteBytes("name.csv", header + "1;;5;" + std::string(kMaxGoodsNameLength, 'n') + "\r\n");
    EXPECT_EQ(ReadGoodsList(Path("name.csv"), kLoadCsv, GoodsDefaults{}).size(), 1u);
    WriteBytes("name.csv", header + "1;;5;" + std::string(kMaxGoodsNameLength + 1, 'n') + "\r\n");
    ExpectRefused("name.csv", kLoadCsv, "is longer than the 246 the field keeps");
    struct Case {
        const char* rows;
        const char* why;
    } cases[] = {
        {"1;;12a;Milk\r\n", "row 1, column \"Number\": '12a' is not a valid integer value"},
        {"1;;5;Milk\r\n2;;6;Kefir;x7\r\n", "row 2, column \"Code\""},
        {"1;;5;Milk;;;1.2.3\r\n", "row 1, column \"Price\""},
        {"1;;5;Milk;;;;;99999999999\r\n", "row 1, column \"Dep\""},
        {"1;;5;Milk;;;;;150\r\n", "row 1: Dep 150 is out of range"},
        {"1;;5;Milk;;;12.345\r\n", "row 1: Price 12.345 has a fraction finer than the field keeps"},
        {"1;;1000000;Milk\r\n", "row 1: Number 1000000 is out of range"},
        {"1;;5;Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9\r\n", "with no Windows-1251 form"},
        {"1;;5;Milk\r\n2;;6;Kefir;7;;;;;;;;;;100\r\n", "row 2: Rebate 100 is out of range"},
        {"1;;5;\r\n", "row 1 has no name"},
        {"1;;;Milk\r\n", "row 1 has no number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        WriteBytes("bad.csv", header + c.rows);
        ExpectRefused("bad.csv", kLoadCsv, c.why);
    }
}

TEST_F(GoodsListFiles, DamagedCopiesOfEveryReadableFormatReadOrAreRefusedNeverHalfWay) {
    // Each format's file cut short and with bytes changed at fixed places:
    // the reader gives a table or refuses; under the sanitizers it also
    // shows that no damage makes it read outside its buffers.
    const TGoodsGrid grid = RichGrid();
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    int refused = 0, read = 0;
    for (const ReadableFormat& f : kReadableFormats) {
        SaveGoodsList(Path(f.file), f.saveFilter, grid);
        const std::string good = ReadWholeFile(Path(f.file));
        for (int round = 0; round < 60; ++round) {
            std::string bad = good;
            if (round % 3 == 0) {
                bad.resize(next() % bad.size());
            } else {
                for (int k = 0; k < 1 + round % 5; ++k)
                    bad[next() % bad.size()] = static_cast<char>(next() >> 16);
            }
            WriteBytes(std::string("bad-") + f.file, bad);
            try {
                ReadGoodsList(Path(std::string("bad-") + f.file), f.loadFilter, GoodsDefaults{});
                ++read;
            } catch (const GoodsGridFileError&) {
                ++refused;
            }
        }
    }
    EXPECT_EQ(read + refused, 240);
    EXPECT_GT(refused, 0);
}

TEST_F(GoodsListFiles, HtmlAndRtfAreTablesOfEveryCell) {
    TGoodsGrid grid = RichGrid();
    grid.SetCell(4, kColMessage2, QString::fromUtf8("<b>&Ω</b>"));
    ASSERT_FALSE(SaveGoodsList(Path("list.html"), kSaveHtml, grid).has_value());
    ASSERT_FALSE(SaveGoodsList(Path("list.rtf"), kSaveWord, grid).has_value());
    const QString html = QString::fromLatin1(QByteArray::fromStdString(ReadWholeFile(Path("list.html"))));
    EXPECT_TRUE(html.contains("charset=windows-1251"));
    EXPECT_EQ(html.count("<tr>"), 5);
    EXPECT_EQ(html.count("</tr>"), 5);
    EXPECT_EQ(html.count("<th>"), kGoodsColumns);
    EXPECT_EQ(html.count("<td>"), 4 * kGoodsColumns);
    EXPECT_TRUE(html.contains("<td>Line one<br>Line two; &quot;quoted&quot;<br>Line three</td>"));
    EXPECT_TRUE(html.contains("<td>&lt;b&gt;&amp;&#937;&lt;/b&gt;</td>"));
    EXPECT_TRUE(html.contains("<td>-3</td>"));  // codes, as in every list file
    const std::string htmlBytes = ReadWholeFile(Path("list.html"));
    EXPECT_NE(htmlBytes.find("\xCC\xEE\xEB\xEE\xEA\xEE"), std::string::npos);  // "Молоко" in Windows-1251

    const std::string rtf = ReadWholeFile(Path("list.rtf"));
    EXPECT_EQ(rtf.rfind("{\\rtf1\\ansi\\ansicpg1251", 0), 0u);
    int depth = 0, lowest = 0;
    for (size_t i = 0; i < rtf.size(); ++i) {
        if (rtf[i] == '\\') {
            ++i;
            continue;
        }
        depth += rtf[i] == '{' ? 1 : rtf[i] == '}' ? -1 : 0;
        lowest = std::min(lowest, depth);
    }
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(lowest, 0);
    const QString r = QString::fromLatin1(QByteArray::fromStdString(rtf));
    EXPECT_EQ(r.count(QRegularExpression("\\\\row\\b")), 5);
    EXPECT_EQ(r.count(QRegularExpression("\\\\trowd\\b")), 5);
    EXPECT_EQ(r.count(QRegularExpression("\\\\cell\\b")), 5 * kGoodsColumns);
    EXPECT_EQ(r.count(QRegularExpression("\\\\cellx\\d+")), 5 * kGoodsColumns);
    EXPECT_TRUE(r.contains("Line one\\line Line two; \"quoted\"\\line Line three\\cell"));
    EXPECT_TRUE(r.contains("\\'cc\\'ee\\'eb\\'ee\\'ea\\'ee"));
    EXPECT_TRUE(r.contains("<b>&\\u937?</b>"));
    EXPECT_TRUE(r.contains("C:\\\\path\\\\n not a break"));
}

TEST_F(GoodsListFiles, FailedWritesKeepTheOldFileAndTheChooserSuffixFollowsTheFilter) {
    const TGoodsGrid grid = RichGrid();
    for (int filter : {kSaveCsv, kSaveExcel}) {
        const std::string path = Path(filter == kSaveCsv ? "kept.csv" : "kept.xlsx");
        WriteBytes(filter == kSaveCsv ? "kept.csv" : "kept.xlsx", "old");
        EXPECT_THROW(SaveGoodsList(Path("no/such/folder/x"), filter, grid), GoodsGridFileError);
        EXPECT_EQ(ReadWholeFile(path), "old");
        // Saving over an existing file replaces it.
        SaveGoodsList(path, filter, grid);
        EXPECT_NE(ReadWholeFile(path), "old");
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator{}), 2);
    const QStringList filters = centre::QtNameFilters(centre::Str(centre::kStrSaveFileFilter) +
                                                      centre::Str(centre::kStrGoodsImportFileFilter));
    ASSERT_EQ(filters.size(), 8);
    const char* suffixes[] = {"csv", "txt", "db", "rtf", "xlsx", "html", "xml", "plu"};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(centre::FilterSuffix(filters[i]), suffixes[i]) << filters[i].toStdString();
    EXPECT_EQ(centre::FilterSuffix("All files (*.*)"), "");
    EXPECT_EQ(centre::QtNameFilters(centre::Str(centre::kStrOpenFileFilter))[1],
              "Microsoft Excel document (*.xlsx)");
}

// Every file the save chooser writes, stopped in the middle of its write (the
// file-size limit makes the write fail): the old file stays whole and no
// temporary file is left. Each keeps the bits it always had: the workbook
// owner-only, the rest 0666 (the goods file 0644) less the umask; a file the
// user gave other bits keeps them, but for the goods file, made afresh each time.
TEST_F(GoodsListFiles, AWriteThatFailsHalfwayKeepsTheOldFileWholeAndEachFileItsBits) {
    struct Case {
        int filter;
        const char* file;
        mode_t newBits;  // under the umask 027
    };
    const Case cases[] = {{kSaveCsv, "list.csv", 0640},    {kSaveText, "list.txt", 0640},
                          {kSaveBinary, "list.db", 0640},  {kSaveWord, "list.rtf", 0640},
                          {kSaveExcel, "list.xlsx", 0600}, {kSaveHtml, "list.html", 0640},
                          {kSaveXml, "list.xml", 0640},    {kSavePlu, "list.plu", 0640}};
    TGoodsGrid big = RichGrid();
    big.SetRowCount(400);
    for (int r = 5; r < 400; ++r) {
        big.SetCell(r, kColNo, QString::number(r));
        editortest::FillGoodsRow(big, r, r * 10, QString("Goods %1").arg(r), 1.5 * r, 100, QLocale());
    }
    auto bitsOf = [](const std::string& path) {
        struct stat st {};
        EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    };
    const mode_t oldMask = umask(027);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = Path(c.file);
        SaveGoodsList(path, c.filter, RichGrid());
        EXPECT_EQ(bitsOf(path), c.newBits) << "a new file";
        const std::string old = ReadWholeFile(path);
        ASSERT_GT(old.size(), 0u);
        // The new content is larger than the old file: the write fails past it.
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        const rlimit cap{old.size() + 1, saved.rlim_max};
        const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &cap), 0);
        try {
            SaveGoodsList(path, c.filter, big);
            ADD_FAILURE() << "the write past the size limit succeeded";
        } catch (const GoodsGridFileError& e) {
            const std::string what = e.what();
            EXPECT_TRUE(
                what.starts_with(c.filter == kSaveBinary ? "cannot write" : "Cannot write file " + path))
                << what;
        }
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, oldHandler);
        EXPECT_EQ(ReadWholeFile(path), old);
        if (c.filter == kSaveBinary) {
            EXPECT_EQ(LoadGoodsGridFile(path).size(), 4u);
        }
        chmod(path.c_str(), 0604);
        SaveGoodsList(path, c.filter, big);
        EXPECT_GT(ReadWholeFile(path).size(), old.size());
        const bool madeAfresh = c.filter == kSaveExcel || c.filter == kSaveBinary;
        EXPECT_EQ(bitsOf(path), madeAfresh ? c.newBits : 0604u) << "a file the user gave other bits";
    }
    umask(oldMask);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator{}), 8)
        << "no temporary file is left";
}

}  // namespace
