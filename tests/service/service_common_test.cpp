// What the service shares with the control centre: the name and file tables,
// the small utilities and the process's number format.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "common/file_tables.h"
#include "common/format_settings.h"
#include "common/name_tables.h"
#include "common/service_records.h"
#include "common/service_utils.h"
#include "service/jobs/job_kinds.h"
#include "tests/support/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

// Checks the tables and helpers the service shares with the control centre, each test on its own.
// Walk counts the rows of a name table until the first empty entry in one column, so a table that
// ends in an empty row gives its row count without that row. The decimal separator is process-wide
// state: the separator test changes it case by case and sets it back from the locale at the end,
// and the locale test restores LC_ALL. The ServiceFiles fixture gives each file test a fresh
// scratch folder and removes it afterwards.
size_t Walk(const TNameTable& table, int column) {
    size_t n = 0;
    while (n < table.size() && !table[n][static_cast<size_t>(column)].empty()) ++n;
    return n;
}

// Each table must hold its rows plus one end row, and both language columns must run to that end
// row; for example, WeightUnitNames has 14 entries and Walk returns 13 in each column.
TEST(NameTables, SizesEndRowsAndTheSpellingsOthersRelyOn) {
    struct Case {
        const char* name;
        const TNameTable& table;
        size_t rows;
    } cases[] = {
        {"ReportColumnNames", ReportColumnNames(), 10},      {"WeightUnitNames", WeightUnitNames(), 13},
        {"PackageTypeNames", PackageTypeNames(), 4},         {"LabelFormatNames", LabelFormatNames(), 8},
        {"RebateModeNames", RebateModeNames(), 10},          {"BarCodeFormatNames", BarCodeFormatNames(), 43},
        {"UserBarCodePartNames", UserBarCodePartNames(), 11}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.table.size(), c.rows + 1) << c.name;
        EXPECT_EQ(Walk(c.table, kEnglishColumn), c.rows) << c.name;
        EXPECT_EQ(Walk(c.table, kRussianColumn), c.rows) << c.name;
    }
    // This table has no end row, so its 32 entries are counted by size, with valid indices 0 to
    // 31.
    ASSERT_EQ(GoodsFieldNames().size(), 32u);  // no end row
    EXPECT_EQ(GoodsFieldKey(0), "Number");
    EXPECT_EQ(GoodsFieldKey(9), "ShlefTime");
    EXPECT_EQ(GoodsFieldKey(16), "MessageString1");
    EXPECT_EQ(GoodsFieldKey(31), "MessageString16");
    // FieldConfigKey puts "Field" before the key of the field number and adds the suffix: 9 gives
    // "ShlefTime", which becomes "FieldShlefTime_DefVal". The key is checked with the spelling it
    // has.
    EXPECT_EQ(FieldConfigKey(9, "_DefVal"), "FieldShlefTime_DefVal");
    EXPECT_EQ(FieldConfigKey(31, "_PosEnd"), "FieldMessageString16_PosEnd");

    // Russian texts are Windows-1251 bytes: "Номер", "Сообщение строка 16", "Режим 10".
    EXPECT_EQ(GoodsFieldNames()[0][1], "\xCD\xEE\xEC\xE5\xF0");
    EXPECT_EQ(GoodsFieldNames()[31][1], "\xD1\xEE\xEE\xE1\xF9\xE5\xED\xE8\xE5 \xF1\xF2\xF0\xEE\xEA\xE0 16");
    EXPECT_EQ(GoodsFieldNames()[3][1],
              "\xB9 \xF1\xF2\xF0\xF3\xEA\xF2\xF3\xF0\xFB \xD8\xCA");  // "№ структуры ШК"
    EXPECT_EQ(RebateModeNames()[9][0], "Mode 10");
    EXPECT_EQ(RebateModeNames()[9][1], "\xD0\xE5\xE6\xE8\xEC 10");

    // The row index is not the format code: row 39 holds code 50 and row 42 holds code 99.
    const TNameTable& formats = BarCodeFormatNames();
    EXPECT_EQ(formats[38][0], "38 - EAN18, D(1) LLLLLL(6) IIII(4) RR(2) QQQQQ(5)");
    EXPECT_EQ(formats[39][0], "50 - EAN8, X IIIIIII(7) X X C");
    EXPECT_EQ(formats[42][0], "99 - user barcode");
    EXPECT_EQ(formats[20][0], "20 - no print barcode");
    EXPECT_EQ(formats[20][1], "20 - \xED\xE5 \xEF\xE5\xF7\xE0\xF2\xE0\xF2\xFC \xD8\xCA");
    // Only rows 20 and 42 have a separate second-column text; in every other row the second column
    // repeats the first.
    for (size_t row = 0; row < 43; ++row) {
        if (row != 20 && row != 42) {
            EXPECT_EQ(formats[row][0], formats[row][1]) << row;
        }
    }

    EXPECT_NE(LogoFileHint().first.find(u"256\u044532"), std::u16string::npos);  // the Cyrillic "х"
    // The hint must contain the Cyrillic letter, so a search for the all-Latin spelling has to
    // fail.
    EXPECT_EQ(LogoFileHint().first.find(u"256x32"), std::u16string::npos);
    EXPECT_TRUE(BarCodeLegendHint().second.starts_with(u"Условные обозначения при задании ШК:<BR><BR>"));
}

TEST(FileTables, ExtensionsAndFontNamesInTheirOrder) {
    EXPECT_EQ(ImportExtensions(),
              (std::vector<std::string>{".ini", ".plu", ".txt", ".txu", ".scr", ".key", ".fnt", ".bmp"}));
    EXPECT_EQ(FontFileNames(),
              (std::vector<std::string>{"8x16.fnt", "8x24.fnt", "16x32.fnt", "12x24.fnt", "8h16.fnt", ""}));
    // FindFileTableEntry returns the position in the list, so the order of the fonts matters; the
    // font list ends with an empty name.
    EXPECT_EQ(FindFileTableEntry(FontFileNames(), "8h16.fnt"), 4);
}

TEST(JobKinds, EachExtensionMakesItsKindAndEachKindNamesItsFiles) {
    struct Case {
        const char* extension;
        int commandNo;  // -1: no job
    } cases[] = {{".ini", 0}, {".plu", 1}, {".txt", 1},  {".txu", 2}, {".scr", 3},  {".key", 4},
                 {".fnt", 5}, {".bmp", 6}, {".BMP", -1}, {"", -1},    {".dat", -1}, {"bmp", -1}};
    for (const Case& c : cases) {
        const TJobKind* kind = JobKindOfExtension(c.extension);
        EXPECT_EQ(kind ? kind->CommandNo : -1, c.commandNo) << c.extension;
    }
    struct Names {
        int commandNo;
        const char* command;
        const char* journal;
    } names[] = {{0, "SetSettings", "SetSettings"}, {1, "SetPLU", "SetPLUs"},  {2, "UpdatePLU", "UpdatePLUs"},
                 {3, "SetLabel", "SetLabels"},      {4, "SetKeys", "SetKeys"}, {5, "SetFont", "SetFonts"},
                 {6, "SetLogo", "SetLogo"}};
    for (const Names& n : names) {
        const TJobKind* kind = JobKindOf(n.commandNo);
        ASSERT_NE(kind, nullptr) << n.commandNo;
        EXPECT_STREQ(kind->CommandName, n.command);
        EXPECT_STREQ(kind->JournalName, n.journal);
        // Each of the seven kinds must have both a Load and a Send function.
        EXPECT_TRUE(kind->Load && kind->Send) << n.commandNo;
    }
    // Numbers outside 0 to 6 have no kind.
    EXPECT_EQ(JobKindOf(-1), nullptr);
    EXPECT_EQ(JobKindOf(7), nullptr);
}

TEST(ServiceUtils, IpOctetsHexAndBarCodeFieldTypes) {
    struct Case {
        const char* address;
        int n, octet;
    } cases[] = {
        {"192.168.1.25", 0, 192}, {"192.168.1.25", 3, 25}, {"192.168.1.25", 1, 168}, {"192.168.1.0", 0, 0},
        {"192.168.1.0", 3, 0},    {"192.168.1.25", 4, 0},  {"192.168.1.25", -1, 0},  {"abc", 0, 0}};
    for (const Case& c : cases) EXPECT_EQ(GetIPOctet(c.address, c.n), c.octet) << c.address << " " << c.n;

    // Each byte becomes two upper-case hex digits, so six bytes give twelve characters.
    EXPECT_EQ(BytesToHex12({0x01, 0xAB, 0x00, 0x10, 0xFF, 0x7C}), "01AB0010FF7C");
    // Items 1 to 10 skip types 2 and 3 (item 2 gives 4). Item 11 and any larger item, up to
    // 0xFFFFFFFF, give 0.
    const int codes[] = {0, 1, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0};
    for (uint32_t item = 0; item <= 11; ++item)
        EXPECT_EQ(UserBarCodeFieldTypeFromItem(item), codes[item]) << item;
    EXPECT_EQ(UserBarCodeFieldTypeFromItem(0xFFFFFFFFu), 0);
    // The centre shows a code by its item, the daemon sends an item by its code:
    // one mapping both ways, types 2 and 3 shown as item 1.
    for (uint32_t item = 1; item <= 10; ++item)
        EXPECT_EQ(UserBarCodeFieldItemFromType(UserBarCodeFieldTypeFromItem(item)), int32_t(item)) << item;
    // Type 3 has no item of its own and maps back to item 1. Type 13 is past the last type and
    // gives 0.
    EXPECT_EQ(UserBarCodeFieldItemFromType(3), 1);
    EXPECT_EQ(UserBarCodeFieldItemFromType(13), 0);
}

TEST(ServiceUtils, StrToFloatAnySepFollowsTheProcessSeparator) {
    struct Case {
        char separator;
        const char* text;
        double value;
    } cases[] = {{',', "12.50", 12.5},  {',', "12,50", 12.5}, {'.', "12,50", -1}, {'.', "12.50", 12.5},
                 {'.', " -3.5 ", -3.5}, {',', "1e3", 1000},   {'.', "1.2.3", -1}, {',', "1,2,3", -1},
                 {'.', "", -1},         {'.', "abc", -1},     {'.', ".5", 0.5},   {'.', "1 000", -1}};
    for (const Case& c : cases) {
        SetDecimalSeparator(c.separator);
        EXPECT_DOUBLE_EQ(StrToFloatAnySep(c.text, -1), c.value) << c.separator << " " << c.text;
    }
    // Restores the locale's separator so later tests do not inherit the last case's ','.
    SetDecimalSeparator(LocaleDecimalSeparator());
}

// LocaleDecimalSeparator reads LC_ALL when it is called, so each setenv changes its result; the
// old value is put back, or the variable removed, at the end.
TEST(FormatSettings, DecimalSeparatorComesFromTheStartingLocale) {
    const char* saved = getenv("LC_ALL");
    std::string keep = saved ? saved : "";
    setenv("LC_ALL", "ru_RU.UTF-8", 1);
    EXPECT_EQ(LocaleDecimalSeparator(), ',');
    setenv("LC_ALL", "C", 1);
    EXPECT_EQ(LocaleDecimalSeparator(), '.');
    setenv("LC_ALL", "en_US.UTF-8", 1);
    EXPECT_EQ(LocaleDecimalSeparator(), '.');
    if (saved)
        setenv("LC_ALL", keep.c_str(), 1);
    else
        unsetenv("LC_ALL");
}

class ServiceFiles : public testing::Test {
  protected:
    // Each test gets a new folder, so the file counts and name checks start from empty.
    void SetUp() override { dir_ = testutil::MakeScratchFolder("zemta-utils"); }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

// Two thousand names must be unique, lie in the folder, start with "svc" and not yet exist on
// disk.
TEST_F(ServiceFiles, UniqueTempNamesNeverRepeatAndLeaveNoFile) {
    std::set<std::string> names;
    for (int i = 0; i < 2000; ++i) {
        std::string name = GetUniqueTempName(dir_.string());
        ASSERT_FALSE(name.empty());
        EXPECT_EQ(fs::path(name).parent_path(), dir_);
        EXPECT_TRUE(fs::path(name).filename().string().starts_with("svc"));
        EXPECT_FALSE(fs::exists(name));
        EXPECT_TRUE(names.insert(name).second) << name;
    }
    // Later names sort after earlier ones: an old Bad or Archive entry is never hit again.
    std::string later = GetUniqueTempName(dir_.string());
    // names.begin() is the smallest earlier name, so a fresh name must sort after it.
    EXPECT_GT(fs::path(later).filename().string(), fs::path(*names.begin()).filename().string());
    EXPECT_EQ(GetUniqueTempName(""), "");
    // An empty or missing folder gives an empty name instead of a path.
    EXPECT_EQ(GetUniqueTempName((dir_ / "missing").string()), "");
}

TEST_F(ServiceFiles, CopiesReplaceTheTargetWhole) {
    // 3 MiB plus 7 bytes, filled with i*31 cut to a char, so the data holds zero bytes and spans
    // more than one block; a copy that stops at a null byte or at a block edge fails the
    // comparison.
    std::string big(3 * 1024 * 1024 + 7, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31);
    std::ofstream(dir_ / "source.plu", std::ios::binary) << big;
    // The existing target has other content, so equality proves the whole file was replaced.
    std::ofstream(dir_ / "target.dat", std::ios::binary) << "old and longer than nothing";
    EXPECT_TRUE(CopyFileOverwrite((dir_ / "source.plu").string(), (dir_ / "target.dat").string()));
    EXPECT_EQ(testutil::ReadFile(dir_ / "target.dat"), big);

    fs::create_directory(dir_ / "Archive");
    EXPECT_TRUE(CopyFileToFolder((dir_ / "source.plu").string(), (dir_ / "Archive").string()));
    EXPECT_EQ(testutil::ReadFile(dir_ / "Archive" / "source.plu"), big);
    // A copy of a readable settings file (passwords in the clear) is the owner's only.
    fs::permissions(dir_ / "source.plu", fs::perms::others_read | fs::perms::group_read,
                    fs::perm_options::add);
    EXPECT_TRUE(CopyFileOverwrite((dir_ / "source.plu").string(), (dir_ / "target.dat").string()));
    // The copy must be owner read and write only, even though the source is now readable by group
    // and others.
    EXPECT_EQ(fs::status(dir_ / "target.dat").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // A failed copy must not leave an empty target behind.
    EXPECT_FALSE(CopyFileOverwrite((dir_ / "none").string(), (dir_ / "x").string()));
    EXPECT_FALSE(fs::exists(dir_ / "x"));
    EXPECT_FALSE(CopyFileToFolder((dir_ / "source.plu").string(), (dir_ / "missing").string()));
    // Nothing but the three files is left behind.
    size_t entries = 0;
    // Only source.plu, target.dat and Archive/source.plu may remain, so neither failed copy left a
    // file behind.
    for (auto& e : fs::recursive_directory_iterator(dir_)) entries += e.is_regular_file();
    EXPECT_EQ(entries, 3u);
}

}  // namespace
