// The service's settings file: its three sections loaded and saved the way the
// service and the control centre rely on, with the guards against bad folders.

#include "service/service_settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/ini/ini_file.h"
#include "tests/support/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

// The order in which a load appends the nineteen keys when the file has none of them; a save later
// re-sorts the list by name.
const char* const kTableOrder[] = {"JournalsPath",
                                   "LogFileName",
                                   "EnableLogFile",
                                   "MaxLogLevelEvent",
                                   "EnableQueryArchive",
                                   "ReWriteLog",
                                   "QueryPath",
                                   "ImportPath",
                                   "SendThreadsCount",
                                   "ImportInterval",
                                   "EnableJournals",
                                   "ImportExtraFormat",
                                   "ImportEncodingWindows",
                                   "ImportSimpleText",
                                   "ImportSimpleSeparator",
                                   "ImportFileFixField",
                                   "ClearDataBeforeDownload",
                                   "DigiCSVShelfLifeInDays",
                                   "FileMask_DividerIP"};

// Each test gets a fresh home folder and a system log, and InitServiceSettings binds s_ to both
// before any load or save. Every path the tests check derives from home_.
class ServiceSettingsFile : public testing::Test {
  protected:
    void SetUp() override {
        home_ = testutil::MakeScratchFolder("zemta-service").string();
        log_ = std::make_unique<TSystemLog>(0x1F);
        InitServiceSettings(s_, home_, log_.get());
    }
    // The log is released before the folder that holds its file is removed.
    void TearDown() override {
        log_.reset();
        fs::remove_all(home_);
    }
    // Binary mode keeps the CRLF line endings exactly as written. The file is truncated, so each
    // loop case starts from only the text it writes.
    void WriteIni(const std::string& bytes) { std::ofstream(Ini(), std::ios::binary) << bytes; }
    std::string Ini() const { return home_ + "/ZemtaService.ini"; }
    std::string LogText() const { return testutil::ReadFile(log_->GetFileName()); }
    // Names alone, in list order, let a test check order apart from values.
    std::vector<std::string> ListNames() const {
        std::vector<std::string> names;
        for (const std::string& line : s_.GlobalSettingsList) names.push_back(ini::LineName(line));
        return names;
    }
    std::string ListValue(const char* name) { return ReadListValue(s_.GlobalSettingsList, name, "<none>"); }

    // s_ is reused by every load within a test, so a later case starts from what the earlier case
    // left behind.
    std::string home_;
    std::unique_ptr<TSystemLog> log_;
    MServiceSettings s_;
};

TEST_F(ServiceSettingsFile, FreshFileGetsTheNineteenKeysInTableOrderAndSavesThemSorted) {
    // No settings file exists yet, so every key takes its default and is appended in table order.
    LoadGlobalSettings(s_);
    ASSERT_EQ(s_.GlobalSettingsList.size(), 19u);
    EXPECT_EQ(ListNames(), std::vector<std::string>(std::begin(kTableOrder), std::end(kTableOrder)));
    // The default journals folder is derived from the home folder passed to InitServiceSettings.
    EXPECT_EQ(s_.GlobalSettingsList[0], "JournalsPath=" + home_ + "/Log");
    EXPECT_EQ(s_.GlobalSettingsList[1], "LogFileName=ZemtaService.log");
    EXPECT_EQ(s_.GlobalSettingsList[2], "EnableLogFile=True");
    EXPECT_EQ(s_.GlobalSettingsList[3], "MaxLogLevelEvent=5");
    EXPECT_EQ(s_.GlobalSettingsList[8], "SendThreadsCount=5");
    EXPECT_EQ(s_.GlobalSettingsList[14], "ImportSimpleSeparator=,");
    EXPECT_EQ(s_.GlobalSettingsList[18], "FileMask_DividerIP=#");

    EXPECT_EQ(s_.SendThreadsCount, 5);
    EXPECT_EQ(s_.ImportInterval, 20);
    EXPECT_TRUE(s_.EnableJournals && s_.ImportEncodingWindows && s_.ImportSimpleText &&
                s_.DigiCSVShelfLifeInDays);
    EXPECT_FALSE(s_.EnableQueryArchive || s_.ReWriteLog || s_.ImportFileFixField ||
                 s_.ClearDataBeforeDownload);
    EXPECT_EQ(s_.ImportSimpleSeparator, ",");
    EXPECT_EQ(s_.FileMask_DividerIP, "#");
    // A load creates the three default folders and moves the log file into the journals folder.
    for (const char* folder : {"Log", "Query", "Import"}) EXPECT_TRUE(fs::is_directory(home_ + "/" + folder));
    EXPECT_EQ(log_->GetFileName(), home_ + "/Log/ZemtaService.log");

    // A foreign section written before the save must survive it, as checked at Keep=1.
    WriteIni("[Other]\r\nKeep=1\r\n\r\n");
    log_->SetLevel(0);
    // The save writes the GlobalSettings section sorted by key name and also sorts
    // s_.GlobalSettingsList in place. ClearDataBeforeDownload comes first and SendThreadsCount
    // last.
    SaveGlobalSettings(s_);
    ini::TMemIniFile saved(Ini());
    std::vector<std::string> keys = saved.ReadSection("GlobalSettings");
    ASSERT_EQ(keys.size(), 19u);
    EXPECT_EQ(keys.front(), "ClearDataBeforeDownload");
    EXPECT_EQ(keys[1], "DigiCSVShelfLifeInDays");
    EXPECT_EQ(keys.back(), "SendThreadsCount");
    EXPECT_EQ(ListNames(), keys);  // the list stays sorted
    EXPECT_EQ(saved.ReadString("Other", "Keep", ""), "1");
    EXPECT_NE(LogText().find("Service: Save settings."), std::string::npos);

    // Loaded again, the saved file gives the same list.
    MServiceSettings again;
    // A null log is accepted; this object only reads.
    InitServiceSettings(again, home_, nullptr);
    LoadGlobalSettings(again);
    // With all nineteen keys present in the file, the load appends nothing, so the sorted order of
    // the saved file is kept exactly.
    EXPECT_EQ(again.GlobalSettingsList, s_.GlobalSettingsList);
}

// An out-of-range value falls back to the default in the field and in the log level only; the list
// and the saved file keep the text as written.
TEST_F(ServiceSettingsFile, RangeCorrectionsChangeTheFieldsButNotTheList) {
    struct Case {
        const char* threads;
        int threadsUsed;
        const char* level;
        int levelUsed;
    } cases[] = {{"0", 5, "9", 5}, {"300", 5, "-1", 5}, {"255", 255, "0", 0}, {"1", 1, "6", 6}};
    for (const Case& c : cases) {
        WriteIni(std::string("[GlobalSettings]\r\nSendThreadsCount=") + c.threads +
                 "\r\nMaxLogLevelEvent=" + c.level + "\r\n");
        LoadGlobalSettings(s_);
        EXPECT_EQ(s_.SendThreadsCount, c.threadsUsed) << c.threads;
        EXPECT_EQ(s_.MaxLogLevelEvent, c.levelUsed) << c.level;
        EXPECT_EQ(log_->GetLevel(), c.levelUsed) << c.level;
        EXPECT_EQ(ListValue("SendThreadsCount"), c.threads);
        EXPECT_EQ(ListValue("MaxLogLevelEvent"), c.level);
        SaveGlobalSettings(s_);
        // A save writes the list, not the corrected field, so "300" survives a round trip.
        EXPECT_EQ(ini::TMemIniFile(Ini()).ReadString("GlobalSettings", "SendThreadsCount", ""), c.threads);
    }
}

TEST_F(ServiceSettingsFile, AValueThatDoesNotConvertStopsTheLoadAtItsKey) {
    // The first load puts every field at its default, so the second load shows which fields it
    // actually changed.
    LoadGlobalSettings(s_);  // every field at its default
    WriteIni("[GlobalSettings]\r\nImportInterval=77\r\nEnableQueryArchive=yes\r\nReWriteLog=True\r\n");
    LoadGlobalSettings(s_);
    // Read up to EnableQueryArchive; the keys after it neither read nor added.
    EXPECT_EQ(ListNames(),
              (std::vector<std::string>{"ImportInterval", "EnableQueryArchive", "ReWriteLog", "JournalsPath",
                                        "LogFileName", "EnableLogFile", "MaxLogLevelEvent"}));
    EXPECT_FALSE(s_.ReWriteLog);
    // Keys are read in table order, not file order, so ImportInterval, which comes after
    // EnableQueryArchive in the table, keeps 20 and ignores 77.
    EXPECT_EQ(s_.ImportInterval, 20);
    EXPECT_EQ(s_.SendThreadsCount, 5);
    EXPECT_NE(LogText().find("Service: Error load settings at EnableQueryArchive"), std::string::npos);

    // Flags take the words in any case and numbers; integers whole numbers only.
    struct Case {
        const char* flag;
        bool ok, value;
    } flags[] = {{"true", true, true}, {"FALSE", true, false}, {"0", true, false}, {"-3", true, true},
                 {"0.0", true, false}, {"yes", false, false},  {"", false, false}, {"Tru", false, false}};
    for (const Case& c : flags) {
        // Presetting the opposite value catches a success that never writes its result.
        bool value = !c.value;
        EXPECT_EQ(TryTextToFlag(c.flag, value), c.ok) << c.flag;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.flag;
        }
    }
    int number = 0;
    // Spaces around the number are accepted.
    EXPECT_TRUE(TryTextToInt(" -12 ", number));
    EXPECT_EQ(number, -12);
    // A value beyond the int range is refused, like fractions, trailing letters, empty text and a
    // leading sign other than minus.
    for (const char* bad : {"1.5", "12a", "", "$10", "99999999999"})
        EXPECT_FALSE(TryTextToInt(bad, number)) << bad;
}

// The failure at EnableLogFile, the table's third key, stops the load before the path keys are
// reached, yet the folders still hold their defaults. SendThreadsCount is never reached and stays
// 0.
TEST_F(ServiceSettingsFile, AConversionErrorAtTheFirstLoadLeavesTheDefaultFoldersNotEmptyOnes) {
    WriteIni("[GlobalSettings]\r\nEnableLogFile=maybe\r\nQueryPath=/elsewhere\r\n");
    LoadGlobalSettings(s_);
    EXPECT_EQ(s_.QueryPath, home_ + "/Query");
    EXPECT_EQ(s_.ImportPath, home_ + "/Import");
    EXPECT_EQ(s_.JournalsPath, home_ + "/Log");
    EXPECT_EQ(s_.SendThreadsCount, 0);  // no workers rather than a guess
}

TEST_F(ServiceSettingsFile, FoldersTheServiceMakesAreItsOwnOnly) {
    WriteIni("[GlobalSettings]\r\n");
    LoadGlobalSettings(s_);
    // They hold job files with a scale's passwords in the clear.
    for (const char* sub : {"/Query", "/Import", "/Log"}) {
        ASSERT_TRUE(std::filesystem::is_directory(home_ + sub)) << sub;
        // Only the owner bits may be set, so each folder is mode 0700 whatever the umask.
        EXPECT_EQ(std::filesystem::status(home_ + sub).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all)
            << sub;
    }
}

// The file names the peers that may command the daemon: nobody else may read
// or change it, whatever umask the daemon was started with, whether it is made
// fresh or rewritten over a file that others could write.
TEST_F(ServiceSettingsFile, TheSettingsFileIsTheOwnersAloneWhateverTheUmask) {
    // With umask 0 nothing masks the new file's mode, so a 0600 result can come only from the code
    // itself. umask returns the old mask, which is restored at the end.
    const mode_t oldMask = umask(0);
    auto modeOf = [&] { return fs::status(Ini()).permissions() & fs::perms::all; };
    LoadGlobalSettings(s_);
    SaveGlobalSettings(s_);
    EXPECT_EQ(modeOf(), fs::perms::owner_read | fs::perms::owner_write) << "made by the settings save";
    // Each of the three saves must tighten a 0666 file back to 0600 when it rewrites it.
    for (void (*save)(MServiceSettings&) : {SaveGlobalSettings, SaveServiceScaleList, SaveFieldsConfig}) {
        fs::permissions(Ini(), fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec &
                                   ~fs::perms::others_exec);  // 0666
        save(s_);
        EXPECT_EQ(modeOf(), fs::perms::owner_read | fs::perms::owner_write) << "rewritten";
    }
    fs::remove(Ini());
    // With the file gone, the field layout save alone must create it at 0600.
    SaveFieldsConfig(s_);
    EXPECT_EQ(modeOf(), fs::perms::owner_read | fs::perms::owner_write) << "made by the field layout save";
    umask(oldMask);
    // Whole, and the three sections all there.
    ini::TMemIniFile file(Ini());
    EXPECT_EQ(file.ReadString("FieldsConfig", "FieldNumber_Pos", "<none>"), "0");
}

TEST_F(ServiceSettingsFile, EmptyRelativeOrRootFoldersKeepTheDefaultWithAWarning) {
    // A nested folder that does not exist yet; its creation is checked below.
    const std::string other = home_ + "/other/jobs";
    struct Case {
        std::string value, used;
    } cases[] = {{"", home_ + "/Query"},    {"Query", home_ + "/Query"},     {"/", home_ + "/Query"},
                 {"/..", home_ + "/Query"}, {"C:\\Query", home_ + "/Query"}, {other + "/", other},
                 {other + "/./", other}};
    for (const Case& c : cases) {
        // Both keys get the same text; ImportPath falls back to its own default, Import.
        WriteIni("[GlobalSettings]\r\nQueryPath=" + c.value + "\r\nImportPath=" + c.value + "\r\n");
        LoadGlobalSettings(s_);
        EXPECT_EQ(s_.QueryPath, c.used) << c.value;
        EXPECT_EQ(s_.ImportPath, c.used == other ? other : home_ + "/Import") << c.value;
        EXPECT_EQ(ListValue("QueryPath"), c.value);  // the list keeps what was written
        // The folder actually used is created, nested levels included.
        EXPECT_TRUE(fs::is_directory(c.used));
    }
    // An empty value shows as "()" in the warning.
    EXPECT_NE(LogText().find("Service: Setting QueryPath () is no absolute folder, the folder " + home_ +
                             "/Query is used."),
              std::string::npos);
}

TEST_F(ServiceSettingsFile, LogFileNameKeepsOnlyTheFileNameInsideTheJournalsFolder) {
    struct Case {
        const char* value;
        // Only the part after the last slash or backslash is kept, and ".log" is added when the
        // name lacks it. An empty name, or one the cases mark as kept beside the log, falls back
        // to ZemtaService.log.
        const char* file;
    } cases[] = {{"C:\\Logs\\svc.log", "svc.log"},
                 {"/var/log/other.log", "other.log"},
                 {"plain", "plain.log"},
                 {"15-12-26.log", "15-12-26.log"},
                 {"C:\\Logs\\", "ZemtaService.log"},
                 // None of the files the service keeps beside the log.
                 {"15-12-2026.log", "ZemtaService.log"},
                 {"C:\\Logs\\01-01-2000", "ZemtaService.log"},
                 {"ZemtaService.ini", "ZemtaService.log"},
                 {"/var/log/sclogo.csv", "ZemtaService.log"},
                 {"ZemtaService.log.2", "ZemtaService.log"}};
    for (const Case& c : cases) {
        WriteIni(std::string("[GlobalSettings]\r\nJournalsPath=") + home_ + "/J\r\nLogFileName=" + c.value +
                 "\r\nReWriteLog=True\r\n");
        LoadGlobalSettings(s_);
        EXPECT_EQ(log_->GetFileName(), home_ + "/J/" + c.file) << c.value;
        // ReWriteLog=True turns on the log's rewrite option at every load.
        EXPECT_TRUE(log_->GetOptions() & TSystemLog::loRewrite);
        EXPECT_EQ(ListValue("LogFileName"), c.value);
    }
    // The last case left the default name, so the event must land in J/ZemtaService.log.
    log_->WriteEvent("written", 5);
    EXPECT_NE(testutil::ReadFile(home_ + "/J/ZemtaService.log").find("written"), std::string::npos);
}

TEST_F(ServiceSettingsFile, ScaleListKeepsValidAddressesWhateverTheirNames) {
    WriteIni(
        "[listscales]\r\nScale1=10.0.0.1\r\nScale2=abc\r\nOther=10.0.0.2\r\nScale3=0.1.2.3\r\n"
        "Scale4=10.0.0.0\r\nScale5=10.0.0.256\r\n");
    LoadServiceScaleList(s_);
    std::vector<MScaleState> states = s_.ScaleStatesCopy();
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].IP, "10.0.0.1");
    EXPECT_EQ(states[1].IP, "10.0.0.2");
    for (const MScaleState& state : states) {
        // Every loaded scale starts as unknown: state and command -1, no link, port 0, and a state
        // time set.
        EXPECT_EQ(state.State, -1);
        EXPECT_EQ(state.CommandNo, -1);
        EXPECT_FALSE(state.LinkOk || state.IsScale);
        EXPECT_EQ(state.Port, 0);
        EXPECT_GT(state.StateTime, 0);
    }

    // A file without the section empties the scale list.
    WriteIni("[Other]\r\nX=1\r\n");
    LoadServiceScaleList(s_);
    EXPECT_TRUE(s_.ScaleStatesCopy().empty());
}

TEST_F(ServiceSettingsFile, TwelveScalesComeBackInTheListOrderOfTheSavedFile) {
    {
        // ScaleStates is shared with other threads, so it is filled under its lock.
        std::lock_guard lock(s_.ScaleStatesLock);
        for (int i = 1; i <= 12; ++i) {
            MScaleState state;
            state.IP = "192.168.1." + std::to_string(i);
            s_.ScaleStates.push_back(state);
        }
    }
    SaveServiceScaleList(s_);
    std::string expected = "[ListScales]\r\n";
    // Keys Scale1 to Scale12 are sorted as text, so 10, 11 and 12 follow 1. The file holds only
    // this section because none existed before.
    for (int i : {1, 10, 11, 12, 2, 3, 4, 5, 6, 7, 8, 9})
        expected += "Scale" + std::to_string(i) + "=192.168.1." + std::to_string(i) + "\r\n";
    EXPECT_EQ(testutil::ReadFile(Ini()), expected);

    // The load keeps file order, so after a round trip index 1 holds scale 10 and index 4 holds
    // scale 2.
    LoadServiceScaleList(s_);
    std::vector<MScaleState> states = s_.ScaleStatesCopy();
    ASSERT_EQ(states.size(), 12u);
    EXPECT_EQ(states[1].IP, "192.168.1.10");
    EXPECT_EQ(states[4].IP, "192.168.1.2");
    EXPECT_EQ(states[11].IP, "192.168.1.9");
}

TEST_F(ServiceSettingsFile, FieldsConfigErrorInBothModes) {
    struct Case {
        bool fixed;
        const char* keys;
        bool error;
    } cases[] = {
        {false, "", true},
        {true, "", true},
        {false, "FieldNumber_Pos=1\r\nFieldName_Pos=2\r\n", false},
        {false, "FieldNumber_Pos=1\r\n", true},
        {false, "FieldNumber_Pos=1\r\nFieldName_Pos=x\r\n", true},
        {false,
         "FieldNumber_PosHome=1\r\nFieldNumber_PosEnd=5\r\nFieldName_PosHome=6\r\nFieldName_PosEnd=9\r\n",
         true},
        {true,
         "FieldNumber_PosHome=1\r\nFieldNumber_PosEnd=5\r\nFieldName_PosHome=6\r\nFieldName_PosEnd=9\r\n",
         false},
        {true, "FieldNumber_PosHome=1\r\nFieldNumber_PosEnd=5\r\nFieldName_PosHome=6\r\n", true},
        {true, "FieldNumber_PosHome=1\r\nFieldName_PosHome=6\r\nFieldName_PosEnd=9\r\n", true},
        {true, "FieldNumber_Pos=1\r\nFieldName_Pos=2\r\n", true},
    };
    for (const Case& c : cases) {
        WriteIni(std::string("[GlobalSettings]\r\nImportFileFixField=") + (c.fixed ? "True" : "False") +
                 "\r\n[FieldsConfig]\r\n" + c.keys);
        // LoadGlobalSettings must run first, since ImportFileFixField chooses the mode
        // LoadFieldsConfig checks.
        LoadGlobalSettings(s_);
        LoadFieldsConfig(s_);
        EXPECT_EQ(s_.FieldsConfigError, c.error) << c.fixed << " " << c.keys;
    }
}

TEST_F(ServiceSettingsFile, FieldsConfigSavesAllHundredTwentyEightKeysAndReadsThemBack) {
    for (int i = 0; i < kGoodsFieldCount; ++i) {
        MFieldConfig& field = s_.FieldConfig[static_cast<size_t>(i)];
        field.Pos = i + 1;
        field.PosHome = i * 10 + 1;
        field.PosEnd = i * 10 + 9;
    }
    s_.FieldConfig[1].DefVal = u"Товар без названия";
    s_.FieldConfig[31].DefVal = std::u16string(255, u'Я');
    // The stale key must vanish, because the whole section is replaced; the GlobalSettings section
    // must stay.
    WriteIni("[GlobalSettings]\r\nImportFileFixField=True\r\n\r\n[FieldsConfig]\r\nStale=1\r\n");
    SaveFieldsConfig(s_);

    ini::TMemIniFile file(Ini());
    std::vector<std::string> keys = file.ReadSection("FieldsConfig");
    // There are four keys per field, DefVal first and PosEnd fourth, so field i starts at key 4*i
    // and key 127 is the last field's PosEnd.
    ASSERT_EQ(keys.size(), 128u);
    EXPECT_EQ(keys[0], "FieldNumber_DefVal");
    EXPECT_EQ(keys[3], "FieldNumber_PosEnd");
    EXPECT_EQ(keys[9 * 4], "FieldShlefTime_DefVal");
    EXPECT_EQ(keys[127], "FieldMessageString16_PosEnd");
    // The saved DefVal must match these bytes exactly.
    EXPECT_EQ(file.ReadString("FieldsConfig", "FieldName_DefVal", ""),
              "\xD2\xEE\xE2\xE0\xF0 \xE1\xE5\xE7 \xED\xE0\xE7\xE2\xE0\xED\xE8\xFF");
    EXPECT_EQ(file.ReadString("GlobalSettings", "ImportFileFixField", ""), "True");

    MServiceSettings back;
    InitServiceSettings(back, home_, nullptr);
    LoadGlobalSettings(back);
    LoadFieldsConfig(back);
    for (int i = 0; i < kGoodsFieldCount; ++i) {
        EXPECT_EQ(back.FieldConfig[static_cast<size_t>(i)].PosHome, i * 10 + 1);
        EXPECT_EQ(back.FieldConfig[static_cast<size_t>(i)].PosEnd, i * 10 + 9);
        EXPECT_EQ(back.FieldConfig[static_cast<size_t>(i)].DefVal,
                  s_.FieldConfig[static_cast<size_t>(i)].DefVal);
    }
    EXPECT_FALSE(back.FieldsConfigError);
}

TEST_F(ServiceSettingsFile, WriteIniSectionKeepsOtherSectionsByteForByte) {
    // Comments, spacing and leading text in the other sections must come through unchanged.
    const std::string before = "; written by hand\r\n[First]\r\n A = 1 \r\n;note\r\n\r\n";
    const std::string after = "[Last]\r\nKey=\xC0\xC1\xC2\r\n";
    WriteIni(before + "[ListScales]\r\nScale1=10.0.0.1\r\n\r\n" + after);
    TTextLines lines{"b=2", "A=1", "Key10=x", "Key1=y"};
    // The name matches "[ListScales]" regardless of case. The old section is removed from its
    // place and the new one is appended at the end, after a blank line, under the name as given.
    EXPECT_TRUE(WriteIniSection(Ini(), "listscales", lines));
    // Lines are sorted in place by text regardless of case, so A precedes b and Key1 precedes
    // Key10.
    EXPECT_EQ(lines, (TTextLines{"A=1", "b=2", "Key1=y", "Key10=x"}));
    EXPECT_EQ(testutil::ReadFile(Ini()),
              before + after + "\r\n[listscales]\r\nA=1\r\nb=2\r\nKey1=y\r\nKey10=x\r\n");

    // A file that cannot be read is not replaced by one section.
    fs::create_directory(home_ + "/dir.ini");
    // The call returns false and writes nothing when the existing path cannot be read as a file.
    EXPECT_FALSE(WriteIniSection(home_ + "/dir.ini", "S", lines));
    // The folder of a new file is created.
    EXPECT_TRUE(WriteIniSection(home_ + "/new/sub/f.ini", "S", lines));
    EXPECT_TRUE(fs::exists(home_ + "/new/sub/f.ini"));
}

TEST(ReadListValue, FindsAnyCaseAndAddsOnlyNonEmptyDefaults) {
    // Names match regardless of case and values are trimmed, so " two " reads as "two".
    TTextLines list{"Alpha=1", "beta = two "};
    EXPECT_EQ(ReadListValue(list, "ALPHA", "x"), "1");
    EXPECT_EQ(ReadListValue(list, "Beta", "x"), "two");
    EXPECT_EQ(ReadListValue(list, "Gamma", ""), "");
    EXPECT_EQ(list.size(), 2u);
    // ReadListFlag and ReadListInt append their default to the list, while an empty text default
    // is not added.
    EXPECT_FALSE(ReadListFlag(list, "Flag", false));
    EXPECT_EQ(ReadListInt(list, "Number", 42), 42);
    EXPECT_EQ(list, (TTextLines{"Alpha=1", "beta = two ", "Flag=False", "Number=42"}));
    // A value that is not a whole number makes ReadListInt throw rather than return the default.
    EXPECT_THROW(ReadListInt(list, "beta", 0), ListValueError);
}

}  // namespace
