// The daemon's settings file (ZemtaService.ini) and its job command files as any
// editor or program may have left them. They are read without harm; what the daemon
// saves (the scale list, the field layout, the settings section, a command file)
// reads back as saved, and the sections it does not own keep their values.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/service_records.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_scratch.h"
#include "platform/ini/ini_file.h"
#include "service/jobs/import_scan.h"
#include "service/service_settings.h"

namespace {

const char* const kFlags[] = {"EnableLogFile",         "EnableQueryArchive", "ReWriteLog",
                              "EnableJournals",        "ImportEncodingWindows", "ImportSimpleText",
                              "ImportFileFixField",    "ClearDataBeforeDownload", "DigiCSVShelfLifeInDays"};
const char* const kNumbers[] = {"MaxLogLevelEvent", "SendThreadsCount", "ImportInterval", "ImportExtraFormat"};

// Every section's key lines, in order, but those of the one section named.
std::vector<std::vector<std::string>> OtherSections(const std::string& path, const char* except) {
    ini::TMemIniFile file(path);
    std::vector<std::vector<std::string>> out;
    for (const std::string& name : file.ReadSections())
        if (!ini::SameText(name, except)) out.push_back(file.ReadSectionValues(name));
    return out;
}

std::vector<std::string> Addresses(const MServiceSettings& s) {
    std::vector<std::string> out;
    for (const MScaleState& state : s.ScaleStatesCopy()) out.push_back(state.IP);
    return out;
}

bool SameTable(const TFieldConfigTable& a, const TFieldConfigTable& b) {
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].DefVal != b[i].DefVal || a[i].Pos != b[i].Pos || a[i].PosHome != b[i].PosHome ||
            a[i].PosEnd != b[i].PosEnd)
            return false;
    return true;
}

std::string TrimmedBlanks(std::string s) {
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.pop_back();
    size_t b = 0;
    while (b < s.size() && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    return s.substr(b);
}

// A command file as the import scan writes it, with the imported file's name taken
// from the input (a file name may hold any byte but "/" and NUL).
void CommandFile(std::string_view input) {
    std::string name(input.substr(0, 80));
    for (char& c : name)
        if (c == '/' || c == '\0') c = '_';
    const int commandNo = input.empty() ? 0 : static_cast<unsigned char>(input[0]) % 8 - 1;
    const int font = input.size() < 2 ? 0 : static_cast<unsigned char>(input[1]) % 10;
    const std::string path =
        fuzz::WriteScratchFile("job.cmd", CommandFileText("10.0.0.7", commandNo, name, font, "01.02.2026 10:11:12"));
    ini::TMemIniFile command(path);
    FUZZ_CHECK(command.ReadSections().size() == 1);
    FUZZ_CHECK(command.ReadString("ServiceCommand", "Scale", "") == "10.0.0.7");
    FUZZ_CHECK(command.ReadString("ServiceCommand", "CommandNo", "") == std::to_string(commandNo));
    FUZZ_CHECK(command.ReadString("ServiceCommand", "FontNumber", "-1") ==
               std::to_string(commandNo == 5 ? font : -1));
    std::string expected = name;
    for (char& c : expected)
        if (c == '\r' || c == '\n') c = '?';
    FUZZ_CHECK(command.ReadString("ServiceCommand", "OriginalFileName", "") == TrimmedBlanks(expected));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes = fuzz::Bytes(data, size);
    fuzz::ClearScratch();
    const std::string path = fuzz::WriteScratchFile("ZemtaService.ini", bytes);

    // Read as the daemon reads it.
    MServiceSettings s;
    s.IniFileName = path;
    LoadServiceScaleList(s);
    LoadFieldsConfig(s);
    ini::TMemIniFile file(path);
    TTextLines list = file.ReadSectionValues(kGlobalSettingsSection);
    for (const char* key : kFlags) try {
            ReadListFlag(list, key, true);
        } catch (const ListValueError&) {
        }
    for (const char* key : kNumbers) try {
            ReadListInt(list, key, 5);
        } catch (const ListValueError&) {
        }
    ReadListValue(list, "ImportSimpleSeparator", ",");

    // The scale list saved and read again.
    const std::vector<std::string> addresses = Addresses(s);
    auto others = OtherSections(path, kListScalesSection);
    SaveServiceScaleList(s);
    LoadServiceScaleList(s);
    FUZZ_CHECK(Addresses(s) == addresses);
    FUZZ_CHECK(OtherSections(path, kListScalesSection) == others);

    // The field layout.
    const TFieldConfigTable table = s.FieldConfig;
    others = OtherSections(path, kFieldsConfigSection);
    SaveFieldsConfig(s);
    s.FieldConfig = {};
    LoadFieldsConfig(s);
    FUZZ_CHECK(SameTable(s.FieldConfig, table));
    FUZZ_CHECK(OtherSections(path, kFieldsConfigSection) == others);

    // The settings section, as the command port's SetSettings saves it.
    others = OtherSections(path, kGlobalSettingsSection);
    TTextLines settings = ini::TMemIniFile(path).ReadSectionValues(kGlobalSettingsSection);
    // What the daemon reads from it: the first line of each name.
    TTextLines expected;
    for (const std::string& line : settings) {
        bool seen = false;
        for (const std::string& kept : expected) seen = seen || ini::SameText(ini::LineName(kept), ini::LineName(line));
        if (!seen) expected.push_back(line);
    }
    ini::SortLines(expected);
    FUZZ_CHECK(WriteIniSection(path, kGlobalSettingsSection, settings));
    FUZZ_CHECK(settings == expected);
    FUZZ_CHECK(ini::TMemIniFile(path).ReadSectionValues(kGlobalSettingsSection) == expected);
    FUZZ_CHECK(OtherSections(path, kGlobalSettingsSection) == others);

    CommandFile(bytes);
    return 0;
}
