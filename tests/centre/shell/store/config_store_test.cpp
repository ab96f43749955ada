/*
 * Checks the config store, which keeps program settings, the scale list and grid column widths in
 * one XML file, and checks the cfg::Document parser and writer beneath it. The ConfigStore fixture
 * gives each test its own scratch folder, derives the program path and config file name from it,
 * and pins the clock to FixedNow so that dates in settings and files can be predicted. Most tests
 * write raw file bytes, call a load or save function, then compare the settings, the rows or the
 * exact file text. The ConfigTree tests drive cfg::Document directly: a failed parse leaves no
 * root and a message, a parse then Serialize gives back the same bytes, and input fed in pieces
 * reads the same as input fed whole.
 */
#include "centre/shell/store/config_store.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/text/text.h"
#include "tests/support/scratch_folder.h"

namespace fs = std::filesystem;
using namespace centre;

namespace {

// Clock value installed in place of the current time for every fixture test; first-start defaults
// and the saved last_saved attribute come from it, so expectations are built by calling it again
// rather than by hard-coding a number.
double FixedNow() {
    return text::EncodeDateTime(2026, 3, 14, 9, 26, 53, 0);
}

// Fixture shared by the store tests; each test gets a fresh folder, so files from one test never
// leak into another.
class ConfigStore : public testing::Test {
  protected:
    // The settings path, label designer path and config file name that later tests expect are all
    // derived from ProgramPath, so ProgramPath must point into the scratch folder before any load.
    void SetUp() override {
        dir_ = testutil::MakeScratchFolder("zemta-centre-store");
        settings_.ProgramPath = (dir_ / "Kalmetor").string();
        settings_.ConfigFileName = ConfigPath().string();
        // Must be undone in TearDown, since the hook outlives the test and would freeze the clock
        // for every later test.
        text::SetNowForTests(FixedNow);
    }
    void TearDown() override {
        text::SetNowForTests(nullptr);
        // One test leaves the folder read-only (0500); owner write and search are given back
        // first, or remove_all could fail to delete its contents.
        chmod(dir_.c_str(), 0700);
        fs::remove_all(dir_);
    }
    fs::path ConfigPath() const { return dir_ / "Kalmetor.xml"; }
    std::string ConfigText() const { return testutil::ReadFile(ConfigPath()); }
    // Binary mode so the bytes land exactly as given, including Windows-1251 bytes that are not
    // valid UTF-8.
    void WriteConfig(const std::string& bytes) const {
        std::ofstream(ConfigPath(), std::ios::binary) << bytes;
    }
    // A stored file with the given body under the root (and the declaration).
    void WriteBody(const std::string& body) const {
        // The declaration names Windows-1251, so Cyrillic bytes placed in a body are read in that
        // code page.
        WriteConfig(
            "<?xml version=\"1.0\" encoding=\"Windows-1251\" standalone=\"yes\"?>\n<KalmetorConfig>\n" +
            body + "</KalmetorConfig>\n");
    }
    // The state after the first activation of a first start: a file, FirstRun cleared.
    void StartedOnce() {
        // ASSERT inside a helper returning void only leaves the helper; the calling test goes on,
        // so callers see the failure but are not stopped by it.
        ASSERT_TRUE(LoadProgramSettings(settings_));
        settings_.FirstRun = false;
    }
    // EXPECT instead of ASSERT keeps the helper able to return a value, so a failed load yields
    // whatever rows were gathered, possibly none.
    std::vector<ScaleRow> LoadRows() {
        std::vector<ScaleRow> rows;
        EXPECT_TRUE(LoadScaleList(settings_, rows));
        return rows;
    }

    fs::path dir_;
    MProgrammSettings settings_;
};

// Builds the expected FieldsConfig children, one element per goods field; without values every
// attribute is empty, with values field i gets Pos i+1 and zeros, e.g. index 0 with indent "  "
// gives a line whose Pos is "1", PosHome "0" and PosEnd "0".
std::string FieldsTree(const std::string& indent, bool withValues) {
    std::string out;
    for (int i = 0; i < kGoodsFieldCount; ++i) {
        std::string pos = withValues ? std::to_string(i + 1) : "";
        std::string zero = withValues ? "0" : "";
        out += indent + "<" + GoodsFieldKey(i) + " DefVal=\"\" Pos=\"" + pos + "\" PosHome=\"" + zero +
               "\" PosEnd=\"" + zero + "\"/>\n";
    }
    return out;
}

TEST_F(ConfigStore, FirstStartWritesEveryDefaultAndTheFirstSaveCompletesTheTree) {
    ASSERT_TRUE(LoadProgramSettings(settings_));
    EXPECT_TRUE(settings_.FirstRun);
    EXPECT_EQ(settings_.ConfigFileName, ConfigPath().string());
    // The settings folder defaults to a Settings folder beside the program path, and the label
    // designer path defaults to the same folder.
    const std::string settingsPath = (dir_ / "Settings").string();
    EXPECT_EQ(settings_.SettingsPath, settingsPath);
    EXPECT_EQ(settings_.LabelDesignerPath, settingsPath);
    EXPECT_EQ(settings_.LabelDesignerFileName, "lab.exe");
    EXPECT_EQ(settings_.ServerComputer, "127.0.0.1");
    EXPECT_TRUE(settings_.SaveGridSettings && settings_.EnableShowProgress &&
                settings_.ClearPLUBeforeDownload && settings_.SendScaleList);
    EXPECT_FALSE(settings_.EnAutoUpdate || settings_.SendScaleFonts || settings_.EnOnLineServerLog);
    // The last update date defaults to now, here the pinned clock, which is why the first-start
    // file can be compared byte for byte.
    EXPECT_DOUBLE_EQ(settings_.LastUpdateDate, FixedNow());
    // A first start lays the fields out in order, positions 1 to the field count, with no home
    // offset.
    for (int i = 0; i < kGoodsFieldCount; ++i) {
        EXPECT_EQ(settings_.FieldsConfig[i].Pos, i + 1);
        EXPECT_EQ(settings_.FieldsConfig[i].PosHome, 0);
    }
    const std::string now = DateTimeToConfigText(FixedNow());
    // Exact text of every group written on a first start, two spaces of indent per level; it is
    // reused below for the file after the first save.
    const std::string groups =
        "    <Common>\n      <FirstRun>true</FirstRun>\n    </Common>\n"
        "    <MainSettings>\n      <SaveGridSettings>true</SaveGridSettings>\n"
        "      <SettingsPath>" +
        settingsPath +
        "</SettingsPath>\n"
        "      <AutoUpdateScaleGridInfo>false</AutoUpdateScaleGridInfo>\n"
        "      <AutoUpdateServerState>false</AutoUpdateServerState>\n"
        "      <EnAutoUpdate>false</EnAutoUpdate>\n"
        "      <LastUpdateDate>" +
        now +
        "</LastUpdateDate>\n    </MainSettings>\n"
        "    <DriverSettings>\n      <EnableShowProgress>true</EnableShowProgress>\n    </DriverSettings>\n"
        "    <ScaleSettings>\n      <ClearPLUBeforeDownload>true</ClearPLUBeforeDownload>\n    "
        "</ScaleSettings>\n"
        "    <LabelDesigner>\n      <LabelDesignerPath>" +
        settingsPath +
        "</LabelDesignerPath>\n"
        "      <LabelDesignerFileName>lab.exe</LabelDesignerFileName>\n    </LabelDesigner>\n"
        "    <ServerSettings>\n      <ServerComputer>127.0.0.1</ServerComputer>\n"
        "      <SendScaleList>true</SendScaleList>\n      <SendScaleSettings>false</SendScaleSettings>\n"
        "      <SendScaleHotKeys>false</SendScaleHotKeys>\n      <SendScaleLogo>false</SendScaleLogo>\n"
        "      <SendScaleLabels>false</SendScaleLabels>\n      <SendScaleFonts>false</SendScaleFonts>\n"
        "      <EnOnLineServerLog>false</EnOnLineServerLog>\n"
        "      <EnOnLineServerStat>false</EnOnLineServerStat>\n    </ServerSettings>\n";
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"Windows-1251\" standalone=\"yes\"?>\n";
    // The first-start file carries no last_saved or correct_closed attribute on Settings, and its
    // field elements have every attribute empty.
    EXPECT_EQ(ConfigText(), declaration + "<KalmetorConfig>\n  <Settings version=\"1.0\">\n" + groups +
                                "    <FieldsConfig>\n" + FieldsTree("      ", false) +
                                "    </FieldsConfig>\n  </Settings>\n</KalmetorConfig>\n");

    // The first activation clears FirstRun; shut-down saves settings and list.
    settings_.FirstRun = false;
    ASSERT_TRUE(SaveProgramSettings(settings_));
    std::string saved = groups;
    // 14 is the length of the replaced text: ten characters of the opening tag plus the four of
    // "true".
    saved.replace(saved.find("<FirstRun>true"), 14, "<FirstRun>false");
    // After a save Settings gains last_saved, formatted from the pinned clock, and correct_closed,
    // and the field elements now carry their numbers.
    EXPECT_EQ(ConfigText(), declaration + "<KalmetorConfig>\n  <Settings version=\"1.0\" last_saved=\"" +
                                text::FormatDateTimeDMYHNS(FixedNow()) + "\" correct_closed=\"true\">\n" +
                                saved + "    <FieldsConfig>\n" + FieldsTree("      ", true) +
                                "    </FieldsConfig>\n  </Settings>\n</KalmetorConfig>\n");
}

// The file beside the program is taken over once into the user's folder: the
// whole of it, closed to other users whatever the original's bits, and nothing
// else left in the folder.
TEST_F(ConfigStore, TheTakenOverFileIsWholeAndTheOwnersAlone) {
    // Grows the body past 3 MiB (3 << 20 = 3,145,728 bytes) with entries of a little over 200
    // bytes each, about fourteen thousand of them, so a copy that stopped short of the end would
    // show in the comparison below.
    std::string body;
    for (int i = 1; body.size() < (3u << 20); ++i)
        body += "<Scale" + std::to_string(i) + ">" + std::string(200, 'x') + "</Scale" + std::to_string(i) +
                ">\n";
    WriteBody(body);
    // The source is readable by group and others, so the 0600 asserted below has to be set by the
    // take-over itself.
    chmod(ConfigPath().c_str(), 0644);
    const std::string original = ConfigText();
    settings_.HomeFolder = (dir_ / "home").string();
    // A zero umask keeps the process mask from removing bits, so the result shows the mode the
    // store chose and not one the mask produced.
    const mode_t oldMask = umask(0);
    PrepareConfigHome(settings_);
    umask(oldMask);
    const fs::path taken = dir_ / "home" / "Kalmetor.xml";
    EXPECT_EQ(settings_.ConfigFileName, taken.string());
    EXPECT_EQ(testutil::ReadFile(taken), original);
    struct stat st {};
    ASSERT_EQ(stat(taken.c_str(), &st), 0);
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits, so 0600 means owner read and write only.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Exactly one directory entry means no temporary or partial file was left beside the copy.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "home"), {}), 1);
    // Taken over once: a later start keeps the user's own copy.
    WriteBody("<Other/>\n");
    // The source now differs, yet the copy must stay as first taken, because a copy already in the
    // home folder is not replaced.
    PrepareConfigHome(settings_);
    EXPECT_EQ(testutil::ReadFile(taken), original);
}

TEST_F(ConfigStore, EmptyElementsReadAsTheEmptyValueAndMissingOnesAsTheDefault) {
    // One MainSettings body and the three values it must yield; "<default>" stands for the path
    // derived from the scratch folder.
    struct Case {
        const char* body;  // inside MainSettings
        bool saveGrid;
        std::string settingsPath;
        double lastUpdate;
    } cases[] = {
        {"", true, "<default>", FixedNow()},
        {"<SaveGridSettings/><SettingsPath/><LastUpdateDate/>", false, "", 0},
        {"<SaveGridSettings>FALSE</SaveGridSettings><SettingsPath>/srv/x</SettingsPath>"
         "<LastUpdateDate>not a date</LastUpdateDate>",
         false, "/srv/x", 0},
        {"<SaveGridSettings>7</SaveGridSettings><LastUpdateDate>45000,5</LastUpdateDate>", true, "<default>",
         45000.5},
        {"<SaveGridSettings>0</SaveGridSettings><LastUpdateDate>45000.25</LastUpdateDate>", false,
         "<default>", 45000.25},
        // Neither a truth value nor a number: the default.
        {"<SaveGridSettings>yes</SaveGridSettings>", true, "<default>", FixedNow()},
        // An element holding elements is not a value.
        {"<SaveGridSettings><x/></SaveGridSettings>", true, "<default>", FixedNow()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // FirstRun false in Common makes the load treat the file as an existing one rather than a
        // first start.
        WriteBody(std::string("<Settings><Common><FirstRun>false</FirstRun></Common><MainSettings>") +
                  c.body + "</MainSettings></Settings>\n");
        ASSERT_TRUE(LoadProgramSettings(settings_));
        EXPECT_FALSE(settings_.FirstRun);
        EXPECT_EQ(settings_.SaveGridSettings, c.saveGrid);
        // Maps the marker to the derived default, dir_/Settings, so each case states only what
        // differs from it.
        EXPECT_EQ(settings_.SettingsPath,
                  c.settingsPath == "<default>" ? (dir_ / "Settings").string() : c.settingsPath);
        // Worked cases: an empty element gives 0, text that is not a date gives 0, and "45000,5"
        // with a comma reads as 45000.5, like "45000.25" with a point.
        EXPECT_DOUBLE_EQ(settings_.LastUpdateDate, c.lastUpdate);
    }
}

TEST_F(ConfigStore, OnlyAPositionBeyondTheFieldsResetsTheLayout) {
    struct Case {
        // Distinct descending positions for the other fields, so a reset to i+1 is told apart from
        // values read as stored.
        int changedPos;  // Pos of the field "Price" (index 4); the others hold 32 - i
        bool reset;
    } cases[] = {{1, false}, {32, false}, {0, false}, {-3, false}, {33, true}, {1000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.changedPos);
        std::string fields;
        for (int i = 0; i < kGoodsFieldCount; ++i) {
            int pos = i == 4 ? c.changedPos : 32 - i;
            // PosEnd "x" is not a number and must read as 0, while DefVal and PosHome must survive
            // even when positions are reset.
            fields += "<" + GoodsFieldKey(i) + " DefVal=\"d" + std::to_string(i) + "\" Pos=\"" +
                      std::to_string(pos) + "\" PosHome=\"" + std::to_string(i * 3) + "\" PosEnd=\"x\"/>";
        }
        WriteBody("<Settings><Common><FirstRun>false</FirstRun></Common><FieldsConfig>" + fields +
                  "</FieldsConfig></Settings>");
        ASSERT_TRUE(LoadProgramSettings(settings_));
        for (int i = 0; i < kGoodsFieldCount; ++i) {
            // A reset touches only Pos: index i then gets i+1, otherwise the stored 32 - i, or the
            // case's value for index 4.
            int expected = c.reset ? i + 1 : (i == 4 ? c.changedPos : 32 - i);
            EXPECT_EQ(settings_.FieldsConfig[i].Pos, expected) << i;
            EXPECT_EQ(text::Utf16ToUtf8(settings_.FieldsConfig[i].DefVal), "d" + std::to_string(i));
            EXPECT_EQ(settings_.FieldsConfig[i].PosHome, i * 3);
            EXPECT_EQ(settings_.FieldsConfig[i].PosEnd, 0);
        }
    }
}

// The rows are the entries the file holds, whatever the count says: a count
// that is missing, unreadable, huge or wrong is reported once on standard
// error and the entries are read, so that the next save (here with one scale
// added) writes every one of them back.
TEST_F(ConfigStore, TheEntriesAreTheListWhateverTheCountSays) {
    struct Case {
        const char* what;
        // Each count text is placed right after the element name, so the empty case has no count
        // attribute at all.
        const char* attribute;  // the whole count attribute as the file has it
        bool reported;
    } cases[] = {
        {"missing", "", true},
        {"blank", " count=\"\"", true},
        {"trailing blank", " count=\"50 \"", true},
        {"not a number", " count=\"abc\"", true},
        {"negative", " count=\"-4\"", true},
        {"huge", " count=\"99999999999\"", true},
        {"over a million", " count=\"1000001\"", true},
        {"a million", " count=\"1000000\"", true},
        {"below the entries", " count=\"2\"", true},
        {"right", " count=\"50\"", false},
    };
    constexpr int kEntries = 50;
    std::string entries;
    // Fifty entries with Cyrillic names in Windows-1251 bytes and addresses ending .2 to .51, so
    // every row can be checked against its number.
    for (int i = 0; i < kEntries; ++i)
        entries += "<Scale" + std::to_string(i) + "><Name>" + text::Utf8ToCp1251("Весы отдел ") +
                   std::to_string(i + 1) + "</Name><IPAddress>127.0.45." + std::to_string(i + 2) +
                   "</IPAddress></Scale" + std::to_string(i) + ">";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removed each time so every case starts from a file holding only this case's list.
        fs::remove(ConfigPath());
        // The list sits beside Settings under the root, after a FirstRun of false.
        WriteBody("<Settings><Common><FirstRun>false</FirstRun></Common></Settings><ScaleList" +
                  std::string(c.attribute) + ">" + entries + "</ScaleList>");
        ASSERT_TRUE(LoadProgramSettings(settings_));
        // Captures standard error from here to the next GetCapturedStderr call, so only the list
        // load is checked for output.
        testing::internal::CaptureStderr();
        std::vector<ScaleRow> rows;
        EXPECT_TRUE(LoadScaleList(settings_, rows));
        // Nothing on standard error: the window tells what the reading noted, once.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        // The message the load leaves for the window; when the count disagrees it names the file
        // path and how many entries the list actually holds.
        const std::string told = settings_.ListCountProblem;
        // Whatever the count says, the fifty entries present are the rows: a count of 2 does not
        // cut the list and a count of a million does not pad it.
        ASSERT_EQ(rows.size(), static_cast<size_t>(kEntries));
        if (c.reported) {
            EXPECT_NE(told.find(ConfigPath().string()), std::string::npos) << told;
            EXPECT_NE(told.find("holds 50"), std::string::npos) << told;
        } else {
            EXPECT_EQ(told, "");
        }

        ScaleRow added;
        added.SetCell(kColName, "New");
        added.SetCell(kColIPAddress, "127.0.46.1");
        rows.push_back(added);
        // Saving 51 rows writes a count of 51 whatever count the file held before.
        SaveScaleList(settings_, rows);
        EXPECT_NE(ConfigText().find("<ScaleList count=\"51\">"), std::string::npos);
        testing::internal::CaptureStderr();
        const std::vector<ScaleRow> back = LoadRows();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // the saved count agrees
        ASSERT_EQ(back.size(), static_cast<size_t>(kEntries + 1));
        for (int i = 0; i < kEntries; ++i) {
            // The first fifty rows come back unchanged, Cyrillic included, after the append and
            // save.
            EXPECT_EQ(back[i].Cell(kColName), "Весы отдел " + std::to_string(i + 1)) << i;
            EXPECT_EQ(back[i].Cell(kColIPAddress), "127.0.45." + std::to_string(i + 2)) << i;
        }
        EXPECT_EQ(back[kEntries].Cell(kColName), "New");
    }
}

// Numbers missing in between or given twice: the entries in number order,
// the first of a number counting, numbered 1 to n; nothing blank is made.
TEST_F(ConfigStore, GapsAndRepeatsInTheNumbersMakeNoBlankOrDoubleRows) {
    // Entry 3 appears twice and entry 999999999 lies far past the rest; the count of a million is
    // not the number of entries.
    WriteBody(
        "<ScaleList count=\"1000000\"><Scale3><Name>fourth</Name></Scale3><Scale1><Name>second</Name>"
        "</Scale1><Scale3><Name>again</Name></Scale3><Scale999999999><Name>far</Name></Scale999999999>"
        "</ScaleList>");
    auto start = std::chrono::steady_clock::now();
    auto rows = LoadRows();
    // A ten-second bound; the load must not spend time in proportion to the count or to the
    // largest entry number.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // Rows follow the entry numbers: 1 gives "second", the first 3 gives "fourth" ("again" is
    // dropped), 999999999 gives "far", and they are renumbered 1 to 3.
    ASSERT_EQ(rows.size(), 3u);
    const char* names[] = {"second", "fourth", "far"};
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].Cell(kColName), names[i]);
        EXPECT_EQ(rows[i].Cell(kColNumber), std::to_string(i + 1));
        // A type absent from the entry is filled in as "0" on load.
        EXPECT_EQ(rows[i].Cell(kColType), "0");
    }
    // Loading created nothing in the file.
    EXPECT_EQ(ConfigText().find("Scale0"), std::string::npos);
    // Saved, the rows are the entries 0 to 2 and nothing else is left to come back.
    SaveScaleList(settings_, rows);
    const std::string saved = ConfigText();
    EXPECT_EQ(saved.find("Scale3"), std::string::npos);
    EXPECT_EQ(saved.find("Scale999999999"), std::string::npos);
    auto back = LoadRows();
    ASSERT_EQ(back.size(), 3u);
    for (size_t i = 0; i < back.size(); ++i) EXPECT_EQ(back[i].Cell(kColName), names[i]);
}

// Another program's namespaced elements stay readable: the declarations are
// written with the prefixed names that need them.
TEST_F(ConfigStore, NamespaceDeclarationsAreKeptSoNamespaceAwareReadersTakeTheFile) {
    // Three namespace forms: a prefix declared on Settings, a default namespace on a plain
    // element, and a prefix declared on a list entry.
    WriteBody(
        "<Settings xmlns:x=\"urn:other\"><x:Extra x:a=\"1\">kept</x:Extra></Settings>"
        "<Plain xmlns=\"urn:plain\"><Inner>t</Inner></Plain>"
        "<ScaleList count=\"1\"><Scale0 xmlns:y=\"urn:entry\"><Name>a</Name><y:Note>n</y:Note></Scale0>"
        "</ScaleList>");
    ASSERT_TRUE(LoadProgramSettings(settings_));
    auto rows = LoadRows();
    ASSERT_EQ(rows.size(), 1u);
    SaveScaleList(settings_, rows);
    SaveProgramSettings(settings_);
    const std::string saved = ConfigText();
    // The prefix declaration on Settings must still be in the file after both saves.
    EXPECT_NE(saved.find("xmlns:x=\"urn:other\""), std::string::npos) << saved;

    // libxml2 reads with namespaces by default: an undeclared prefix is an error there.
    struct Errors {
        int count = 0;
        std::string first;
    } errors;
    // A lambda without captures converts to the plain function pointer libxml2 expects; it counts
    // only errors and fatal errors and keeps the first message.
    xmlSetStructuredErrorFunc(&errors, [](void* data, xmlErrorPtr error) {
        auto* e = static_cast<Errors*>(data);
        if (error->level < XML_ERR_ERROR) return;
        if (e->count++ == 0) e->first = error->message ? error->message : "?";
    });
    // XML_PARSE_NONET forbids network access; no other option is given, so namespaces are checked
    // as libxml2 does by default.
    xmlDocPtr doc =
        xmlReadMemory(saved.data(), static_cast<int>(saved.size()), "saved", nullptr, XML_PARSE_NONET);
    // The handler is reset before any assertion, so a failed ASSERT cannot leave libxml2 pointing
    // at the stack object errors.
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(errors.count, 0) << errors.first;
    // Each prefixed element is in its namespace.
    int found = 0;
    // A std::function rather than a plain lambda because the walk must call itself for the
    // children.
    std::function<void(xmlNodePtr)> walk = [&](xmlNodePtr node) {
        for (; node; node = node->next) {
            if (node->type != XML_ELEMENT_NODE) continue;
            const std::string name = reinterpret_cast<const char*>(node->name);
            const std::string uri = node->ns ? reinterpret_cast<const char*>(node->ns->href) : "";
            // Each comparison adds 1 only when the element is found in its own namespace, so 3
            // means all three kept their declarations.
            if (name == "Extra") found += uri == "urn:other";
            if (name == "Note") found += uri == "urn:entry";
            if (name == "Inner") found += uri == "urn:plain";
            walk(node->children);
        }
    };
    walk(xmlDocGetRootElement(doc));
    EXPECT_EQ(found, 3) << saved;
    xmlFreeDoc(doc);
}

TEST_F(ConfigStore, TypeAndPortAreCompletedOnLoad) {
    struct Case {
        const char* entry;
        const char* type;
        const char* port;
    } cases[] = {
        {"", "0", ""},
        {"<Type/>", "0", ""},
        {"<Type>x</Type><IPPort>80</IPPort>", "0", "80"},
        {"<Type>0</Type><IPPort/>", "0", ""},
        {"<Type>1</Type>", "1", "15000"},
        {"<Type>1</Type><IPPort>0</IPPort>", "1", "15000"},
        {"<Type>2</Type><IPPort>abc</IPPort>", "2", "15000"},
        {"<Type>1</Type><IPPort>16000</IPPort>", "1", "16000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        WriteBody(std::string("<ScaleList count=\"1\"><Scale0>") + c.entry + "</Scale0></ScaleList>");
        auto rows = LoadRows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].Cell(kColType), c.type);
        EXPECT_EQ(rows[0].Cell(kColIPPort), c.port);
    }
}

// Entry i is the first element named exactly "Scale<i>", wherever it lies;
// within an entry the first element of a column's name counts, in any order.
TEST_F(ConfigStore, EntriesAndTheirValuesAreFoundInAnyOrder) {
    // Scale01, Scale-3 and Scale3x are not entry names; Scale4 lies past the count but still
    // counts; the second Scale2 and the second Name in Scale0 are ignored.
    WriteBody(
        "<ScaleList count=\"4\">"
        "<Scale2><Name>c</Name></Scale2>"
        "<Scale01><Name>not one</Name></Scale01>"
        "<Scale-3><Name>not three</Name></Scale-3><Scale3x><Name>nor this</Name></Scale3x>"
        "<Scale0><Comment>k</Comment><Other>o</Other><Name>a</Name><Name>a2</Name>"
        "<IPAddress>1.2.3.4</IPAddress>"
        "</Scale0>"
        "<Scale2><Name>second two</Name></Scale2>"
        "<Scale4><Name>beyond the count</Name></Scale4>"
        "</ScaleList>");
    const std::string before = ConfigText();
    auto rows = LoadRows();
    // Entries 1 and 3 are missing: the list holds the three there are.
    ASSERT_EQ(rows.size(), 3u);
    // Missing entries 1 and 3 close up, so the entry past the count becomes the third row,
    // numbered 3.
    const char* names[] = {"a", "c", "beyond the count"};
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].Cell(kColNumber), std::to_string(i + 1));
        EXPECT_EQ(rows[i].Cell(kColName), names[i]) << i;
    }
    EXPECT_EQ(rows[0].Cell(kColComment), "k");
    EXPECT_EQ(rows[0].Cell(kColIPAddress), "1.2.3.4");
    // Loading never rewrites the file, even when the count is wrong or entries are missing.
    EXPECT_EQ(ConfigText(), before);  // loading writes nothing
}

// Row n gets number n+1 and text "c<column>-<n>" in every column outside kColLoad to kColTest,
// e.g. column 5 of row 2 holds "c5-2"; those skipped columns stay empty so the round trip below
// can compare all columns.
ScaleRow FullRow(int n) {
    ScaleRow row;
    row.SetCell(kColNumber, std::to_string(n + 1));
    for (int column = 1; column < kColumnCount; ++column) {
        if (column >= kColLoad && column <= kColTest) continue;
        row.SetCell(column, "c" + std::to_string(column) + "-" + std::to_string(n));
    }
    row.SetCell(kColType, "1");
    // Type 1 and a port of 16000+n are explicit, so the load's filling in of type and port changes
    // nothing here.
    row.SetCell(kColIPPort, std::to_string(16000 + n));
    return row;
}

TEST_F(ConfigStore, TheListRoundTripsEveryStoredColumnAndShrinksWithoutLosingEntries) {
    StartedOnce();
    std::vector<ScaleRow> rows;
    for (int i = 0; i < 5; ++i) rows.push_back(FullRow(i));
    // The longest texts the file can take: a long path, markup, a character 1251 has not.
    rows[2].SetCell(kColBaseFile, "/very/long/" + std::string(4000, 'p') + "/a&b<c>\"d\".plu");
    // A check mark that Windows-1251 has no byte for, plus literal text that looks like an entity,
    // which must come back as written.
    rows[3].SetCell(kColComment, "Тест ✓ &amp;");
    SaveScaleList(settings_, rows);
    auto loaded = LoadRows();
    ASSERT_EQ(loaded.size(), 5u);
    for (int i = 0; i < 5; ++i)
        for (int column = 0; column < kColumnCount; ++column) {
            std::string expected = rows[i].Cell(column);
            // Columns from 38 on are expected empty after the round trip, whatever the saved row
            // held.
            if (column >= 38) expected.clear();  // the fifth font is not kept
            EXPECT_EQ(loaded[i].Cell(column), expected) << i << "/" << column;
        }

    // Shrinking to three rows must remove entries 3 and 4 from the file, not just lower the count.
    rows.resize(3);
    SaveScaleList(settings_, rows);
    EXPECT_NE(ConfigText().find("count=\"3\""), std::string::npos);
    EXPECT_EQ(ConfigText().find("<Scale3>"), std::string::npos);  // deleted, not to come back
    EXPECT_EQ(ConfigText().find("<Scale4>"), std::string::npos);
    EXPECT_EQ(LoadRows().size(), 3u);
}

TEST_F(ConfigStore, CyrillicTextIsStoredAsWindows1251Bytes) {
    StartedOnce();
    std::vector<ScaleRow> rows(1);
    rows[0].SetCell(kColName, "Весы №1");
    SaveScaleList(settings_, rows);
    // The name is stored as its Windows-1251 bytes, not as UTF-8, and reads back as UTF-8.
    EXPECT_NE(ConfigText().find("<Name>" + text::Utf8ToCp1251("Весы №1") + "</Name>"), std::string::npos);
    EXPECT_EQ(LoadRows()[0].Cell(kColName), "Весы №1");

    // The import layout's default values too, the longest one included.
    settings_.FieldsConfig[1].DefVal = u"Цена №1 «кг»";
    // 4000 copies of one Cyrillic letter, the longest default value tested, in UTF-16.
    settings_.FieldsConfig[2].DefVal = std::u16string(4000, u'Ж');
    SaveProgramSettings(settings_);
    EXPECT_NE(ConfigText().find("<Name DefVal=\"" + text::Utf8ToCp1251("Цена №1 «кг»") + "\""),
              std::string::npos);
    // A copy with the field layout cleared, so the values compared below can only have come from
    // the file.
    MProgrammSettings again = settings_;
    again.FieldsConfig = {};
    ASSERT_TRUE(LoadProgramSettings(again));
    EXPECT_TRUE(again.FieldsConfig[1].DefVal == u"Цена №1 «кг»");
    EXPECT_TRUE(again.FieldsConfig[2].DefVal == std::u16string(4000, u'Ж'));
    // Index 1 keeps the position 2 the earlier save gave it.
    EXPECT_EQ(again.FieldsConfig[1].Pos, 2);
}

TEST_F(ConfigStore, AFileWithoutTheRootIsRebuilt) {
    // Well-formed XML whose root is not the expected one; the load throws it away and writes a
    // fresh first-start file.
    WriteConfig("<?xml version=\"1.0\"?><Other><ScaleList count=\"1\"/></Other>");
    ASSERT_TRUE(LoadProgramSettings(settings_));
    EXPECT_TRUE(settings_.FirstRun);  // the rebuilt file holds no Common/FirstRun
    std::string text = ConfigText();
    EXPECT_EQ(text.find("<Other>"), std::string::npos);
    EXPECT_NE(text.find("<KalmetorConfig>\n  <Settings"), std::string::npos);
}

TEST_F(ConfigStore, AMalformedFileIsKeptAsBadBeforeANewOneIsWritten) {
    const std::string broken = "<?xml version=\"1.0\"?><KalmetorConfig><ScaleList count=\"1\"><Scale0>";
    // The file stops inside an entry, so it cannot be parsed.
    WriteConfig(broken);
    ASSERT_TRUE(LoadProgramSettings(settings_));
    EXPECT_TRUE(settings_.FirstRun);
    // The unreadable bytes are kept unchanged under a .bad name before the new file replaces them.
    EXPECT_EQ(testutil::ReadFile(dir_ / "Kalmetor.xml.bad"), broken);
    EXPECT_NE(ConfigText().find("<FirstRun>true</FirstRun>"), std::string::npos);
}

TEST_F(ConfigStore, ADocumentTypeCannotDeclareEntities) {
    // An internal subset declaring an entity that the Name element uses.
    WriteConfig(
        "<?xml version=\"1.0\"?><!DOCTYPE KalmetorConfig [<!ENTITY x \"boom\">]>"
        "<KalmetorConfig><ScaleList count=\"1\"><Scale0><Name>&x;</Name></Scale0></ScaleList>"
        "</KalmetorConfig>");
    settings_.ConfigFileName = ConfigPath().string();
    auto rows = LoadRows();
    // The file is refused as a whole: no rows, and the file is kept under the .bad name.
    ASSERT_TRUE(rows.empty());
    EXPECT_TRUE(fs::exists(dir_ / "Kalmetor.xml.bad"));
}

TEST_F(ConfigStore, AReadOnlyFolderReportsTheFileAndLeavesItAsItWas) {
    // Permission bits do not stop root from creating files, so the failure this test needs cannot
    // occur for root.
    if (geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
    StartedOnce();
    std::string before = ConfigText();
    // Read and search only: nothing can be created or renamed in the folder, yet the file itself
    // stays writable.
    chmod(dir_.c_str(), 0500);
    settings_.ServerComputer = "10.0.0.9";
    try {
        SaveProgramSettings(settings_);
        FAIL() << "the save claimed success";
    } catch (const std::runtime_error& e) {
        // The save fails by throwing std::runtime_error, and its message names the config file
        // path.
        EXPECT_NE(std::string(e.what()).find(ConfigPath().string()), std::string::npos) << e.what();
    }
    chmod(dir_.c_str(), 0700);
    EXPECT_EQ(ConfigText(), before);
}

TEST_F(ConfigStore, AFolderThatCannotHoldTheFileIsReportedEvenToRoot) {
    // A plain file used as a folder: no user, root included, can create a file beneath it.
    std::ofstream(dir_ / "plain-file") << "x";
    settings_.ProgramPath = (dir_ / "plain-file" / "Kalmetor").string();
    try {
        LoadProgramSettings(settings_);
        FAIL() << "the load claimed success";
    } catch (const std::runtime_error& e) {
        // The load throws rather than returning false, with the path it could not use in the
        // message.
        EXPECT_NE(std::string(e.what()).find("plain-file/Kalmetor.xml"), std::string::npos) << e.what();
    }
}

TEST_F(ConfigStore, GridWidthsRoundTripAndANonNumberKeepsTheCurrentWidth) {
    StartedOnce();
    // Widths are stored under an element named by the grid key, one Column<i> child per width.
    ASSERT_TRUE(SaveGridColumns(settings_, "MainControlSoftForm.ListScale", {35, 230, 105}));
    EXPECT_NE(ConfigText().find("<MainControlSoftForm.ListScale>\n      <Column0>35</Column0>"),
              std::string::npos);
    std::vector<int> widths{1, 2, 3, 4};
    ASSERT_TRUE(LoadGridColumns(settings_, "MainControlSoftForm.ListScale", widths));
    // Only the three stored widths are read; the fourth keeps its current value.
    EXPECT_EQ(widths, (std::vector<int>{35, 230, 105, 4}));

    WriteBody("<GridSettings><G><Column0/><Column1>wide</Column1></G></GridSettings>");
    widths = {50, 60};
    LoadGridColumns(settings_, "G", widths);
    // An empty Column0 reads as 0, while "wide" is not a number and leaves 60 as it was.
    EXPECT_EQ(widths, (std::vector<int>{0, 60}));
}

TEST(SetStringListValue, ReplacesAppendsAndRemoves) {
    std::vector<std::string> list{"Version=1", "Key1=5"};
    // The key matches "Key1" regardless of case, and the entry is rewritten with the spelling
    // given here, "key1=7".
    SetStringListValue(list, "key1", 7);
    // A true value is written as "True", and a key not in the list is added at the end.
    SetStringListValue(list, "Flag", true);
    // An empty string value removes the entry instead of storing an empty one.
    SetStringListValue(list, "Version", std::string());
    EXPECT_EQ(list, (std::vector<std::string>{"key1=7", "Flag=True"}));
}

}  // namespace

namespace {

TEST(ConfigTree, OddFilesParseOrFailCleanly) {
    struct Case {
        std::string bytes;
        bool ok;
        // Text of the Name element under the root, or empty when there is none.
        std::string name;  // text of /root/Name when it parses
    } cases[] = {
        {"", false, ""},
        {"<", false, ""},
        {"<root><Name>a</Name>", false, ""},
        {"<root><Name>a</Nam></root>", false, ""},
        {"\xEF\xBB\xBF<root><Name>bom</Name></root>", true, "bom"},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><root><Name>\xD0\x96</Name></root>", true, "Ж"},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><root><Name>\xFF\xFE</Name></root>", false, ""},
        {"<?xml version=\"1.0\" encoding=\"windows-1251\"?><root><Name>\xC6\x98</Name></root>", true,
         "Ж\xC2\x98"},
        {"<?xml version=\"1.0\" encoding=\"no-such-code\"?><root/>", false, ""},
        {"<root><Name>&lt;&amp;&#x416;&#1046;</Name></root>", true, "<&ЖЖ"},
        {"<root><Name>&undefined;</Name></root>", false, ""},
        {"<!DOCTYPE root SYSTEM \"http://example.invalid/x.dtd\"><root><Name>n</Name></root>", true, "n"},
        {"<root><Name><![CDATA[a<b]]></Name><!-- note --><?pi x?></root>", true, "a<b"},
        {std::string(100000, '<'), false, ""},
        {"<root>" + std::string(300, ' ') + std::string(20000, 'x') + "</root>", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 60));
        cfg::Document doc;
        std::string error;
        // The error text is filled on failure; success is exactly ParseResult::Ok.
        bool ok = doc.Parse(c.bytes, &error) == cfg::ParseResult::Ok;
        EXPECT_EQ(ok, c.ok) << error;
        if (!ok) {
            // A failed parse must leave no partial tree behind.
            EXPECT_EQ(doc.Root(), nullptr);
            EXPECT_FALSE(error.empty());
            continue;
        }
        cfg::Node* name = doc.Root()->FirstChild("Name");
        // The last case has no Name child at all, so its expected text is empty.
        EXPECT_EQ(name ? name->Text() : "", c.name);
    }
}

// What the reader gathers in pieces (plain values packed per element, then
// handed over when a value with attributes or children follows) comes back
// in its order, byte for byte, whatever mix of elements a file holds.
TEST(ConfigTree, AFileComesBackByteForByte) {
    // The same declaration opens every body, so it is part of what must come back.
    const std::string head = "<?xml version=\"1.0\" encoding=\"Windows-1251\" standalone=\"yes\"?>\n";
    // Cyrillic among ASCII runs of every length, so the code-page reader's
    // runs end at every place within its eight-byte steps.
    std::string mixed;
    // 300 runs whose ASCII lengths cycle through 0 to 18, each followed by two Cyrillic letters.
    for (int run = 0; run < 300; ++run) mixed += std::string(static_cast<size_t>(run % 19), 'a') + "Жё";
    // The first body mixes plain values, an empty element, a value with an attribute, nested
    // groups, repeated names and a long code-page value; the others are a deep nest alone and an
    // empty root.
    const std::string bodies[] = {
        "<KalmetorConfig>\n"
        "  <Settings>\n"
        "    <A>1</A>\n    <B/>\n    <C x=\"1\">t</C>\n    <D>2</D>\n"
        "    <E>\n      <F>3</F>\n      <G/>\n    </E>\n"
        "    <H>4</H>\n"
        "  </Settings>\n"
        "  <ScaleList count=\"3\">\n"
        "    <Scale0>\n      <Name>n</Name>\n      <IPAddress/>\n      <Name>second</Name>\n    </Scale0>\n"
        "    <Scale1/>\n"
        "    <Scale2>\n      <Name>" +
            text::Utf8ToCp1251(mixed) +
            "</Name>\n    </Scale2>\n"
            "  </ScaleList>\n"
            "</KalmetorConfig>\n",
        "<KalmetorConfig>\n  <Only>\n    <Deeper>\n      <Deepest>x</Deepest>\n    </Deeper>\n  </Only>\n"
        "  <Plain>y</Plain>\n</KalmetorConfig>\n",
        "<KalmetorConfig/>\n",
    };
    for (const std::string& body : bodies) {
        SCOPED_TRACE(body.substr(0, 80));
        cfg::Document doc;
        ASSERT_EQ(doc.Parse(head + body), cfg::ParseResult::Ok);
        // Byte-for-byte equality: indentation, empty-element form and order must all come back as
        // read.
        EXPECT_EQ(doc.Serialize(), head + body);
    }
    cfg::Document doc;
    ASSERT_EQ(doc.Parse(head + bodies[0]), cfg::ParseResult::Ok);
    cfg::Node* list = doc.Root()->FirstChild("ScaleList");
    ASSERT_NE(list, nullptr);
    cfg::Node* entry = list->FirstChild("Scale2");
    ASSERT_NE(entry, nullptr);
    std::string name;
    // Returns the text of the first child of that name through its out parameter.
    ASSERT_TRUE(entry->PeekChildText("Name", name));
    EXPECT_EQ(name, mixed);
    cfg::Node* first = list->FirstChild("Scale0");
    ASSERT_TRUE(first && first->PeekChildText("Name", name));
    EXPECT_EQ(name, "n");  // the first of a name
}

// The list's entry names are handed to libxml2 without their numbers and put
// back by the reader: whatever the file holds and wherever a read of it ends,
// the tree (and so the file a save writes) and the verdict are what libxml2
// gives for the bytes as they are.
TEST(ConfigTree, EntryNamesReadTheSameWhereverTheReadsEnd) {
    const std::string decl = "<?xml version=\"1.0\" encoding=\"Windows-1251\" standalone=\"yes\"?>\n";
    // Builds UTF-16 little-endian bytes: a byte-order mark, then each ASCII character followed by
    // a zero byte.
    auto utf16 = [](std::string_view ascii) {
        std::string out = "\xFF\xFE";
        for (char c : ascii) out += {c, '\0'};
        return out;
    };
    struct Case {
        std::string bytes;
        bool ok;
    } cases[] = {
        {decl + "<K><ScaleList count=\"3\"><Scale0><Name>a</Name></Scale0><Scale1/>"
                "<Scale2 a=\"x/>\"><Name>b\xC6</Name></Scale2></ScaleList></K>",
         true},
        {decl + "<K><!-- <Scale5></Scale6> - --><Scale5>t</Scale5><!----></K>", true},
        {decl + "<K><Scale5><![CDATA[<Scale6>]]]></Scale5><Scale7><![CDATA[]]></Scale7></K>", true},
        {decl + "<K><?pi <Scale5> ? > ?><Scale5/><?"
                "?></K>",
         false},
        {decl + "<K><?pi <Scale5> ? > ?><Scale5/></K>", true},
        {"<!DOCTYPE K [<!ELEMENT Scale5 ANY><!-- <Scale6> -->]><K><Scale5></Scale5><Scale>x</Scale></K>",
         true},
        {"<!DOCTYPE K><K><Scale5></Scale6></K>", false},
        {decl + "<K><Scale5:x xmlns:Scale5=\"urn:a\"><Scale5:y/></Scale5:x></K>", true},
        {decl + "<K xmlns:p=\"urn:p\"><p:Scale5></p:Scale5><Scale:x xmlns:Scale=\"urn:s\"/></K>", true},
        {decl + "<K><Scale1234567890>ten</Scale1234567890><Scale123456789>nine</Scale123456789></K>", true},
        {decl + "<K><Scale05/><Scale0>z</Scale0><Scale>plain</Scale><Scale/><Scale_1/><Scale1.5/></K>", true},
        {decl + "<K><Scale1><Scale2/><Scale22 >t</Scale22\n></Scale1 ></K>", true},
        {decl + "<K><Scale3 a='>' b=\"'/>\"></Scale3><Scale4 c='\"'/></K>", true},
        {decl + "<K><Scale5>&lt;Scale6&gt;</Scale5></K>", true},
        {decl + "<K><Scale5></Scale6></K>", false},
        {decl + "<K><Scale5></Scale></K>", false},
        {decl + "<K><Scale></Scale5></K>", false},
        {decl + "<K><Scale5></Scale05></K>", false},
        {decl + "<K><Scale5></Scale50></K>", false},
        {decl + "<K><Scale5><Scale6></Scale5></Scale6></K>", false},
        {decl + "<K><Scale5><Name>cut", false},
        {decl + "<K>\n<Scale5>\n<Name>n</Name>\n", false},
        {decl + "<K><Scale5></Scale5", false},
        {"\xEF\xBB\xBF<K><Scale9>bom</Scale9></K>", true},
        {"<K><Scale9>no declaration</Scale9></K>", true},
        {"<?xml version='1.0' encoding = 'utf-8'?><K><Scale8/></K>", true},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><K><Scale8>\xE9</Scale8></K>", true},
        {utf16("<K><Scale5>u</Scale5></K>"), true},
        {utf16("<K><Scale5>u</Scale6></K>"), false},
        {"<Scale3><Scale4/></Scale3>", true},
        {"<Scale3></Scale4>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        cfg::Document plain;
        std::string plainError;
        // The reading with the last argument false is taken as the reference verdict, tree and
        // message for every split below.
        const cfg::ParseResult expected = plain.ParsePieces({c.bytes}, &plainError, false);
        ASSERT_EQ(expected == cfg::ParseResult::Ok, c.ok) << plainError;
        // Only a successful parse has a tree to write; failures compare error text instead.
        const std::string written = c.ok ? plain.Serialize() : std::string();
        // The message too names the elements as the file does.
        const std::string expectedError = plainError;
        if (!c.ok) {
            EXPECT_FALSE(expectedError.empty());
        }
        // Parses the given pieces with the default last argument and requires the same verdict,
        // then the same written file on success, or the same message and no root on failure.
        auto check = [&](const std::vector<std::string_view>& pieces, const std::string& how) {
            SCOPED_TRACE(how);
            cfg::Document doc;
            std::string error;
            ASSERT_EQ(doc.ParsePieces(pieces, &error), expected) << error;
            if (c.ok) {
                EXPECT_EQ(doc.Serialize(), written);
            } else {
                EXPECT_EQ(error, expectedError);
                EXPECT_EQ(doc.Root(), nullptr);
            }
        };
        const std::string_view bytes = c.bytes;
        check({bytes}, "whole");
        // Every two-piece split, cut 0 to size inclusive, so an empty first and an empty last
        // piece are both tried.
        for (size_t cut = 0; cut <= bytes.size(); ++cut)
            check({bytes.substr(0, cut), bytes.substr(cut)}, "cut at " + std::to_string(cut));
        std::vector<std::string_view> single;
        // One byte per piece, so every boundary falls between reads at once.
        for (size_t k = 0; k < bytes.size(); ++k) single.push_back(bytes.substr(k, 1));
        check(single, "byte by byte");
    }
}

TEST(ConfigTree, DeepNestingIsRefusedWithoutHarm) {
    std::string deep;
    // A million nested elements; the parse must return Malformed instead of exhausting the stack.
    for (int i = 0; i < 1000000; ++i) deep += "<a>";
    for (int i = 0; i < 1000000; ++i) deep += "</a>";
    cfg::Document doc;
    EXPECT_EQ(doc.Parse(deep), cfg::ParseResult::Malformed);
}

TEST(ConfigTree, EveryTextSurvivesAWriteAndARead) {
    cfg::Document doc;
    cfg::Node& root = doc.ResetRoot("KalmetorConfig");
    // Markup characters, Cyrillic, characters outside Windows-1251, a tab, leading and trailing
    // spaces, a newline, a carriage return and a 70000-character text.
    const std::string texts[] = {"plain",       "a&b<c>d\"e'f", "Весы №1 ёЁ",
                                 "✓ 😀 €",       "tab\there",    " lead and trail ",
                                 "line\nbreak", "cr\rhere",     std::string(70000, 'L')};
    for (size_t i = 0; i < std::size(texts); ++i) {
        cfg::Node& node = root.AppendChild("Value" + std::to_string(i));
        node.SetText(texts[i]);
        // The same text goes into an attribute too, where whitespace characters and quotes must
        // survive as well.
        node.SetAttribute("attr", texts[i]);
    }
    std::string bytes = doc.Serialize();
    cfg::Document back;
    ASSERT_EQ(back.Parse(bytes), cfg::ParseResult::Ok);
    for (size_t i = 0; i < std::size(texts); ++i) {
        cfg::Node* node = back.Root()->FirstChild("Value" + std::to_string(i));
        ASSERT_NE(node, nullptr);
        std::string expected = texts[i];
        EXPECT_EQ(node->Text(), expected) << i;
        // Each text must come back unchanged from both the element and its attribute.
        EXPECT_EQ(node->Attribute("attr"), expected) << i;
    }
}

}  // namespace
