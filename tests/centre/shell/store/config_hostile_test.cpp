// Configuration files the fuzzer made, kept: each once broke what the centre reads
// or writes.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "centre/shell/store/config_store.h"
#include "centre/shell/store/config_tree.h"
#include "tests/support/scratch_folder.h"

namespace fs = std::filesystem;
using namespace centre;

namespace {

// Another program's element and attribute named in Windows-1252 letters that
// Windows-1251 lacks (the fuzzer's file declared encoding "Windows-1252"). Names
// cannot be written as character references, so writing them made a file the next
// start could not read: it was set aside as ".bad" with the shop's list in it.
TEST(HostileConfig, NamesOutsideTheCodePageAreLeftOutSoTheSavedFileReadsBack) {
    const fs::path dir = testutil::MakeScratchFolder("zemta-centre-hostile");
    MProgrammSettings settings;
    settings.ProgramPath = (dir / "Kalmetor").string();
    std::ofstream(dir / "Kalmetor.xml", std::ios::binary)
        << "<?xml version=\"1.0\" encoding=\"Windows-1252\" standalone=\"yes\"?>\n"
           "<KalmetorConfig>\n  <Settings \xCF\xCF\xCF=\"x\" version=\"1.0\">\n"
           "    <Common>\n      <FirstRun>false</FirstRun>\n    </Common>\n  </Settings>\n"
           "  <Extra\xCF kept=\"no\"><Inner>t</Inner></Extra\xCF>\n"
           "  <ScaleList count=\"1\">\n    <Scale0>\n      <Name>Scale one</Name>\n"
           "      <IPAddress>10.0.0.1</IPAddress>\n      <Other\xCF>z</Other\xCF>\n    </Scale0>\n"
           "  </ScaleList>\n</KalmetorConfig>\n";
    ASSERT_TRUE(LoadProgramSettings(settings));
    EXPECT_FALSE(settings.FirstRun);
    std::vector<ScaleRow> rows;
    ASSERT_TRUE(LoadScaleList(settings, rows));
    ASSERT_EQ(rows.size(), 1u);
    rows[0].SetCell(kColComment, "\xD0\x96 checked");  // "Ж checked"
    SaveScaleList(settings, rows);

    // The next start reads the file as saved.
    cfg::Document saved;
    std::string error;
    ASSERT_EQ(saved.Load(settings.ConfigFileName, &error), cfg::ParseResult::Ok) << error;
    const std::string text = testutil::ReadFile(settings.ConfigFileName);
    EXPECT_EQ(text.find("Extra"), std::string::npos) << text;
    EXPECT_EQ(text.find("Other"), std::string::npos) << text;
    EXPECT_NE(text.find("<Settings version=\"1.0\">"), std::string::npos) << text;

    MProgrammSettings next;
    next.ProgramPath = settings.ProgramPath;
    ASSERT_TRUE(LoadProgramSettings(next));
    EXPECT_FALSE(next.FirstRun);
    EXPECT_FALSE(fs::exists(dir / "Kalmetor.xml.bad"));
    std::vector<ScaleRow> back;
    ASSERT_TRUE(LoadScaleList(next, back));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].Cell(kColName), "Scale one");
    EXPECT_EQ(back[0].Cell(kColIPAddress), "10.0.0.1");
    EXPECT_EQ(back[0].Cell(kColComment), "\xD0\x96 checked");
    fs::remove_all(dir);
}

}  // namespace
