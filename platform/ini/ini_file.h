#pragma once
// INI files as the service and the control centre keep them.
//
// The file is read whole into memory and written back whole. Texts are
// Windows-1251 bytes and pass through untouched; section and key names match
// without regard to letter case (Latin and Cyrillic). Sections the program does
// not touch keep their bytes, comments included; lines are written with CR LF.
//
// The settings lists are sorted the way the original platform's text compare
// orders them: letters without case, and punctuation before digits before
// letters, so "Scale1=..." sorts before "Scale10=..." and hot keys run Key1,
// Key10, Key100, ... Key2. No settings library keeps that rule, hence this unit.

#include <sys/types.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ini {

// Raised when an existing file cannot be read or the file cannot be written.
class IniError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// <0, 0 or >0 like strcmp, by the list order described above.
int CompareText(std::string_view a, std::string_view b);
bool SameText(std::string_view a, std::string_view b);
// Stable sort of whole lines by CompareText.
void SortLines(std::vector<std::string>& lines);

// "name=value" split at the first '='; both parts trimmed of blanks and control
// characters. A line without '=' is all name.
std::string LineName(std::string_view line);
std::string LineValue(std::string_view line);

class TMemIniFile {
  public:
    // path: UTF-8. A missing file reads as an empty document; a file that exists
    // but cannot be read raises IniError.
    explicit TMemIniFile(std::string path);

    const std::string& FileName() const { return path_; }

    bool SectionExists(std::string_view section) const;
    std::vector<std::string> ReadSections() const;
    // Key names of the section, in file order.
    std::vector<std::string> ReadSection(std::string_view section) const;
    // "name=value" of every key line of the section, in file order.
    std::vector<std::string> ReadSectionValues(std::string_view section) const;

    bool ValueExists(std::string_view section, std::string_view key) const;
    std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;

    // Replaces the key's line in place, or appends it to the section, which is
    // added at the end of the document when missing.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void DeleteKey(std::string_view section, std::string_view key);
    void EraseSection(std::string_view section);

    // Writes the document to a temporary file beside the target and renames it
    // over the target, so a reader never sees half a file. mode: the file's
    // permission bits whatever the umask; without it an existing file keeps
    // its bits and a new one gets 0666 less the umask. Raises IniError.
    void UpdateFile(std::optional<mode_t> mode = std::nullopt) const;

  private:
    struct Section {
        std::string name;
        std::string header;              // the "[name]" line as read or written
        std::vector<std::string> lines;  // raw lines after the header
        bool added = false;              // made by this program, not read from the file
    };
    Section* Find(std::string_view section);
    const Section* Find(std::string_view section) const;
    static long FindKey(const Section& s, std::string_view key);

    std::string path_;
    std::vector<std::string> preamble_;  // lines before the first section
    std::vector<Section> sections_;
};

}  // namespace ini
