// Inputs the fuzzer found, kept: each once made the daemon read or write something
// other than what stood in its files.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/service_records.h"
#include "platform/ini/ini_file.h"
#include "service/import_scan.h"
#include "service/service_settings.h"
#include "tests/support/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

// The fuzzer's settings file, cut short: two lines of one name in the section.
// The daemon reads the first; the save wrote both into one key, the later value
// winning, and sorting the list in memory put the other one first as well.
TEST(HostileSettingsFile, ASaveKeepsTheValueInUseOfANameListedTwice) {
    const fs::path dir = testutil::MakeScratchFolder("zemta-hostile-ini");
    const std::string ini = (dir / "ZemtaService.ini").string();
    std::ofstream(ini, std::ios::binary) << "; kept comment\r\n[Global; kept comment\r\n[GlobalSettings]\r\n"
                                            "ImportInterval=7\r\nSettings]\r\nimportinterval=1Sen\r\n"
                                            "SendThreadsCou\r\nSendThreadsCount=3\r\n";
    MServiceSettings s;
    s.IniFileName = ini;
    s.GlobalSettingsList = ini::TMemIniFile(ini).ReadSectionValues(kGlobalSettingsSection);
    ASSERT_EQ(s.GlobalSettingsList,
              (TTextLines{"ImportInterval=7", "importinterval=1Sen", "SendThreadsCount=3"}));
    EXPECT_EQ(ReadGlobalSetting(s, "ImportInterval", ""), "7");

    SaveGlobalSettings(s);
    EXPECT_EQ(s.GlobalSettingsList, (TTextLines{"ImportInterval=7", "SendThreadsCount=3"}));
    EXPECT_EQ(ReadGlobalSetting(s, "ImportInterval", ""), "7");
    ini::TMemIniFile back(ini);
    EXPECT_EQ(back.ReadSectionValues(kGlobalSettingsSection), s.GlobalSettingsList);
    EXPECT_EQ(back.ReadString(kGlobalSettingsSection, "importinterval", ""), "7");
    // The lines before the section are not the daemon's and stay.
    EXPECT_EQ(back.ReadSections().size(), 1u);
    std::ifstream in(ini, std::ios::binary);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "; kept comment\r");
    fs::remove_all(dir);
}

// A file dropped into the import folder may have line breaks in its name; its job's
// command file then held lines the name made up: here a font number of its own and
// a section that took the job's command away from its section.
TEST(HostileCommandFile, AFileNameWithLineBreaksStaysOneValue) {
    const fs::path dir = testutil::MakeScratchFolder("zemta-hostile-cmd");
    const std::string cmd = (dir / "job.cmd").string();
    const std::string name = "font\nFontNumber=0\r\n[Other]\r\nx.fnt";
    std::ofstream(cmd, std::ios::binary) << CommandFileText("10.0.0.1", 5, name, 3, "01.02.2026 10:11:12");
    ini::TMemIniFile command(cmd);
    EXPECT_EQ(command.ReadSections(), std::vector<std::string>{"ServiceCommand"});
    EXPECT_EQ(command.ReadString("ServiceCommand", "FontNumber", ""), "3");
    EXPECT_EQ(command.ReadString("ServiceCommand", "Command", ""), "SetFont");
    EXPECT_EQ(command.ReadString("ServiceCommand", "OriginalFileName", ""), "font?FontNumber=0??[Other]??x.fnt");
    fs::remove_all(dir);
}

}  // namespace
