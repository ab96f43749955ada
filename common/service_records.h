#pragma once
// Records and list helpers the loading service and the control centre share:
// the goods field layout, a scale's load state, and the name=value lists that
// settings sections travel in.

#include <sys/types.h>

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/name_tables.h"

// Where one goods field stands in an import line and what it defaults to.
// Entry i belongs to goods field i of GoodsFieldNames().
struct MFieldConfig {
    std::u16string DefVal;  // empty: no default of its own
    int32_t Pos = 0;        // column in a delimited line, from 1; 0: not in the file
    int32_t PosHome = 0;    // first character in a fixed-width line, from 1; 0: not in the file
    int32_t PosEnd = 0;     // last character in a fixed-width line, inclusive
};
using TFieldConfigTable = std::array<MFieldConfig, kGoodsFieldCount>;

// The key of one layout value: "Field" + goods field key + suffix, with the
// suffixes "_DefVal", "_Pos", "_PosHome" and "_PosEnd".
std::string FieldConfigKey(int index, std::string_view suffix);
inline constexpr std::array<const char*, 4> kFieldConfigSuffixes{"_DefVal", "_Pos", "_PosHome", "_PosEnd"};

// The load state of one listed scale.
struct MScaleState {
    bool IsScale = false;  // the control centre's copy only
    std::string IP;        // dotted IPv4 text, as listed
    int32_t Port = 0;      // the control centre's copy only
    int32_t State = -1;    // code of the latest job's outcome; -1 until a worker sets one
    int32_t CommandNo = -1;
    bool LinkOk = false;
    double StateTime = 0;  // OLE date of the last change of State
};

// Lines "name=value" of Windows-1251 text, as a settings section holds them.
using TTextLines = std::vector<std::string>;

// Raised by the typed readers for a value of the wrong kind.
class ListValueError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// "True" or "False" (any case), or a number: 0 is false, any other true.
bool TryTextToFlag(std::string_view text, bool& value);
// A whole decimal number (an optional sign; blanks around it).
bool TryTextToInt(std::string_view text, int& value);
inline const char* FlagText(bool value) {
    return value ? "True" : "False";
}

// The value of the first line whose name matches (any case). When there is
// none, the line name=def is added, unless def is empty, and def returned.
std::string ReadListValue(TTextLines& list, std::string_view name, std::string_view def);
// The same for a flag or a number; the default is added as "True"/"False" or
// decimal text. A value that does not convert raises ListValueError.
bool ReadListFlag(TTextLines& list, std::string_view name, bool def);
int ReadListInt(TTextLines& list, std::string_view name, int def);

// Replaces one section of an INI file (UTF-8 path) by the lines of list, each
// written as name and value. The list is sorted in place first (the settings
// lists' order: Scale1, Scale10, Scale11, Scale2 ...), and the caller's list
// stays sorted. Of lines of one name (any case) only the first, the one every
// reader takes, stays in the list and goes into the file. The file's folder is
// created; other sections keep their bytes.
// Never raises; false when the file could not be read or written. A file that
// exists but cannot be read is left alone rather than replaced by one section.
// mode: the file's permission bits whatever the umask (see ini UpdateFile).
bool WriteIniSection(const std::string& fileName, std::string_view section, TTextLines& list,
                     std::optional<mode_t> mode = std::nullopt);
