// The INI file class: the list order of its sorted writes, letter case, bytes
// passed through, untouched sections kept as they were, CR LF.

#include "platform/ini/ini_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a fresh scratch folder that is removed afterwards; Write puts exact bytes into a
// file with no newline translation.
class IniFile : public testing::Test {
  protected:
    void SetUp() override { dir_ = testutil::MakeScratchFolder("zemta-ini"); }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Path(const char* name = "test.ini") const { return (dir_ / name).string(); }
    void Write(const std::string& bytes, const char* name = "test.ini") const {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
    }
    fs::path dir_;
};

TEST(IniSort, EqualsSignSortsBeforeDigitsAndCaseIsIgnored) {
    std::vector<std::string> scales;
    // Names are added in reverse order. Because '=' sorts before digits, "Scale1=" comes before
    // "Scale10=", and "Scale12" before "Scale2", since the compare goes character by character and
    // not by number value.
    for (int i = 12; i >= 1; --i)
        scales.push_back("Scale" + std::to_string(i) + "=10.0.0." + std::to_string(i));
    ini::SortLines(scales);
    std::vector<std::string> names;
    for (const std::string& line : scales) names.push_back(ini::LineName(line));
    EXPECT_EQ(names, (std::vector<std::string>{"Scale1", "Scale10", "Scale11", "Scale12", "Scale2", "Scale3",
                                               "Scale4", "Scale5", "Scale6", "Scale7", "Scale8", "Scale9"}));

    std::vector<std::string> keys;
    // With 224 keys the same rule puts Key1, Key10, Key100 and Key101 first and Key99 last.
    for (int i = 224; i >= 1; --i) keys.push_back("Key" + std::to_string(i) + "=0");
    ini::SortLines(keys);
    EXPECT_EQ(keys[0], "Key1=0");
    EXPECT_EQ(keys[1], "Key10=0");
    EXPECT_EQ(keys[2], "Key100=0");
    EXPECT_EQ(keys[3], "Key101=0");
    EXPECT_EQ(keys.back(), "Key99=0");

    // Each pair is compared both ways, so the sign must flip. The pairs show that '=' and '_' sort
    // before digits, that Latin sorts before Cyrillic, and that Windows-1251 letters match across
    // case. They also show that Ё falls between Е and Ж and that a prefix sorts first.
    struct Case {
        const char *a, *b;
        int sign;
    } cases[] = {
        {"abc", "ABC", 0},
        {"ReWriteLog=x", "rewritelog=x", 0},
        {"A=", "A0", -1},
        {"A_B", "A1", -1},
        {"A1", "AB", -1},
        {"Z", "\xC0", -1} /* Latin before Cyrillic */,
        {"\xE0\xE1", "\xC0\xC1", 0} /* "аб" = "АБ" */,
        {"\xC5", "\xA8", -1} /* Е before Ё */,
        {"\xA8", "\xC6", -1} /* Ё before Ж */,
        {"Key", "Key1", -1},
    };
    for (const Case& c : cases) {
        int r = ini::CompareText(c.a, c.b);
        // (r > 0) - (r < 0) turns any result into -1, 0 or 1, so only the sign is compared.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
        int back = ini::CompareText(c.b, c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
    }
}

TEST_F(IniFile, ReadsSectionsAndKeysInAnyCaseAndKeepsBytes) {
    // "Весы" in Windows-1251, LF-only lines, blanks around names and values.
    Write("; comment\n[Main]\n  Name = \xC2\xE5\xF1\xFB \nCount=3\n\n[\xC2\xE5\xF1\xFB]\nkey=v\n");
    ini::TMemIniFile file(Path());
    // Section and key lookups ignore letter case, and values come back trimmed of blanks with
    // their Windows-1251 bytes unchanged.
    EXPECT_EQ(file.ReadString("MAIN", "NAME", "-"), "\xC2\xE5\xF1\xFB");
    EXPECT_EQ(file.ReadString("main", "count", "-"), "3");
    EXPECT_EQ(file.ReadString("main", "missing", "-"), "-");
    EXPECT_EQ(file.ReadString("\xE2\xE5\xF1\xFB", "KEY", "-"), "v");  // "весы" finds "Весы"
    // ReadSection lists key names in the order of the file, not sorted.
    EXPECT_EQ(file.ReadSection("Main"), (std::vector<std::string>{"Name", "Count"}));
    EXPECT_EQ(file.ReadSectionValues("Main"), (std::vector<std::string>{"Name=\xC2\xE5\xF1\xFB", "Count=3"}));
    EXPECT_TRUE(file.ValueExists("MAIN", "count"));
    EXPECT_FALSE(file.SectionExists("Other"));
}

TEST_F(IniFile, WritesCrLfAndKeepsUntouchedSectionsByteForByte) {
    // The Keep section holds a comment, blanks around a name and a value, and non-ASCII bytes; it
    // is never touched, so it must come back byte for byte.
    const std::string keep = "[Keep]\r\n; the user's own note\r\n  Spaced = value  \r\nRaw\xFF=\xC0\r\n\r\n";
    Write("[Work]\r\nA=1\r\nB=2\r\n\r\n" + keep + "[Tail]\r\nZ=9");
    ini::TMemIniFile file(Path());
    file.WriteString("work", "a", "10");  // replaced in place, under the name given
    file.WriteString("Work", "C", "3");   // appended after the last key
    file.DeleteKey("Work", "B");
    file.WriteString("New", "N", "\xC0\xC1");
    file.EraseSection("TAIL");
    file.UpdateFile();
    // Every written line ends in CR LF, the new section goes at the end, and the erased section,
    // whose last line had no line end, is gone.
    EXPECT_EQ(testutil::ReadFile(Path()), "[Work]\r\na=10\r\nC=3\r\n\r\n" + keep + "[New]\r\nN=\xC0\xC1\r\n");
}

// A missing file reads as empty and is created by UpdateFile. A folder in the file's place throws
// on opening, while a missing parent folder throws only when writing.
TEST_F(IniFile, MissingFileIsEmptyAndUnreadableOneRaises) {
    ini::TMemIniFile missing(Path("none.ini"));
    EXPECT_TRUE(missing.ReadSections().empty());
    missing.WriteString("S", "K", "V");
    missing.UpdateFile();
    EXPECT_EQ(testutil::ReadFile(Path("none.ini")), "[S]\r\nK=V\r\n");

    fs::create_directory(dir_ / "folder.ini");
    EXPECT_THROW(ini::TMemIniFile(Path("folder.ini")), ini::IniError);
    ini::TMemIniFile into(Path("nofolder/x.ini"));
    EXPECT_THROW(into.UpdateFile(), ini::IniError);
}

TEST_F(IniFile, LongValuesAndManyKeysRoundTrip) {
    ini::TMemIniFile file(Path());
    // A 16384-byte value of one non-ASCII byte and 224 keys check that neither length nor count is
    // cut on the way out and back; Key224 holds 224 * 7 = 1568.
    std::string longValue(16384, '\xE9');
    for (int i = 1; i <= 224; ++i)
        file.WriteString("HotKeys", "Key" + std::to_string(i), std::to_string(i * 7));
    file.WriteString("Text", "Long", longValue);
    file.UpdateFile();
    ini::TMemIniFile back(Path());
    EXPECT_EQ(back.ReadSection("HotKeys").size(), 224u);
    EXPECT_EQ(back.ReadString("hotkeys", "key224", ""), "1568");
    EXPECT_EQ(back.ReadString("Text", "Long", ""), longValue);
}

}  // namespace
