/*
 * Reads and writes the name=value text lists that settings sections travel in. ReadListValue finds
 * a line by name in any case and appends the default when the name is absent, so a list read with
 * defaults holds every value in use when written back. ReadListFlag and ReadListInt parse that
 * text with TryTextToFlag and TryTextToInt and raise ListValueError when it does not convert.
 * WriteIniSection drops later lines of a repeated name, sorts the list and replaces one section of
 * an INI file with it.
 */
#include "common/service_records.h"

#include <cmath>
#include <filesystem>
#include <set>

#include "platform/ini/ini_file.h"
#include "platform/text/text.h"

std::string FieldConfigKey(int index, std::string_view suffix) {
    return "Field" + GoodsFieldKey(index) + std::string(suffix);
}

bool TryTextToInt(std::string_view text, int& value) {
    std::string t = text::Trim(text);
    if (t.empty()) return false;
    // A lone sign leaves no digits after it and is refused; the digit loop also refuses inner
    // blanks such as "1 2" before TryStrToInt sees the text.
    size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
    if (i == t.size()) return false;
    for (size_t j = i; j < t.size(); ++j)
        if (t[j] < '0' || t[j] > '9') return false;
    return text::TryStrToInt(t, value);
}

bool TryTextToFlag(std::string_view text, bool& value) {
    std::string t = text::Trim(text);
    if (ini::SameText(t, "True")) return value = true, true;
    if (ini::SameText(t, "False")) return value = false, true;
    int number = 0;
    if (TryTextToInt(t, number)) return value = number != 0, true;
    // A number with a fraction counts too ("0.0" is false), either separator.
    std::string point = t;
    // Example: "0,5" becomes "0.5", passes the character check and reads as 0.5, so the flag is
    // true; "1.2.3" passes the check, but strtod stops at the second point, end is not the
    // terminator and the text is refused.
    for (char& c : point)
        if (c == ',') c = '.';
    bool digit = false;
    for (char c : point) {
        if (c >= '0' && c <= '9')
            digit = true;
        else if (c != '.' && c != '-' && c != '+')
            return false;
    }
    if (!digit) return false;
    char* end = nullptr;
    double real = std::strtod(point.c_str(), &end);
    // A long digit string past the double range reads as infinity, which isfinite refuses.
    if (!end || *end != '\0' || !std::isfinite(real)) return false;
    value = real != 0;
    return true;
}

std::string ReadListValue(TTextLines& list, std::string_view name, std::string_view def) {
    for (const std::string& line : list)
        if (line.find('=') != std::string::npos && ini::SameText(ini::LineName(line), name))
            return ini::LineValue(line);
    // An empty default adds no line, so the list stays as it was.
    if (!def.empty()) list.push_back(std::string(name) + "=" + std::string(def));
    return std::string(def);
}

bool ReadListFlag(TTextLines& list, std::string_view name, bool def) {
    // The default goes in as "True" or "False", which TryTextToFlag reads back, so an absent name
    // never raises.
    std::string value = ReadListValue(list, name, FlagText(def));
    bool flag = false;
    if (!TryTextToFlag(value, flag))
        throw ListValueError("Could not convert variant of type (String) into type (Boolean)");
    return flag;
}

int ReadListInt(TTextLines& list, std::string_view name, int def) {
    std::string value = ReadListValue(list, name, std::to_string(def));
    int number = 0;
    if (!TryTextToInt(value, number))
        throw ListValueError("Could not convert variant of type (String) into type (Integer)");
    return number;
}

bool WriteIniSection(const std::string& fileName, std::string_view section, TTextLines& list,
                     std::optional<mode_t> mode) {
    std::error_code ignored;
    // Folder errors are dropped here; the result comes only from the file steps inside the try.
    std::filesystem::create_directories(std::filesystem::path(fileName).parent_path(), ignored);
    try {
        ini::TMemIniFile file(fileName);
        file.EraseSection(section);
        // Every reader takes the first line of a name; written into one key, a
        // later line of the same name would replace the value in use.
        std::set<std::string, bool (*)(const std::string&, const std::string&)> names(
            [](const std::string& a, const std::string& b) { return ini::CompareText(a, b) < 0; });
        // The set compares names in any case, so "Scale1" and "SCALE1" are one name; a failed
        // insert marks a repeat, and erase_if drops that later line. Lines without '=' are never
        // checked and stay.
        std::erase_if(list, [&](const std::string& line) {
            return line.find('=') != std::string::npos && !names.insert(ini::LineName(line)).second;
        });
        // Sorting after the repeats are gone leaves the caller's list in the order the file gets.
        ini::SortLines(list);
        for (const std::string& line : list) {
            size_t eq = line.find('=');
            if (eq == std::string::npos) continue;  // a line without a name writes nothing
            file.WriteString(section, line.substr(0, eq), line.substr(eq + 1));
        }
        file.UpdateFile(mode);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}
