/*
 * Holds an INI file in memory as its raw lines: the lines before the first header, then each
 * section's header line and the lines under it. Comments, blank lines and spacing therefore
 * survive a read-modify-write cycle. Lookups match section and key names with CompareText, and
 * edits change only the lines they touch. UpdateFile joins everything with CRLF endings and hands
 * the whole text to one replace call.
 */
#include "platform/ini/ini_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/io/whole_file.h"

namespace ini {
namespace {

bool IsBlank(char c) {
    // Every byte up to space, control characters included, counts as blank. The unsigned cast
    // keeps bytes 0x80 and above, such as Cyrillic letters, from counting.
    return static_cast<unsigned char>(c) <= 32;
}

std::string TrimText(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

// Sort weight of one Windows-1251 byte: punctuation and other symbols first,
// then digits, then Latin letters, then Cyrillic letters, both without case.
int Weight(unsigned char c) {
    if (c >= '0' && c <= '9') return 300 + (c - '0');
    if (c >= 'a' && c <= 'z') return 400 + (c - 'a');
    if (c >= 'A' && c <= 'Z') return 400 + (c - 'A');
    // Cyrillic: А..Я 0xC0..0xDF, а..я 0xE0..0xFF; Ё 0xA8 and ё 0xB8 follow Е.
    if (c >= 0xC0) {
        // Each Cyrillic letter takes an even slot, and Ё takes the odd slot after Е. So Е (0xC5)
        // gives 510, Ё gives 511, and Ж (0xC6) gives index 12 + 1, which is 513.
        int index = (c >= 0xE0 ? c - 0xE0 : c - 0xC0) * 2;
        if (index > 5 * 2) index += 1;  // room for Ё after Е (index 5)
        return 500 + index;
    }
    if (c == 0xA8 || c == 0xB8) return 500 + 5 * 2 + 1;
    // For any other byte both branches yield c itself, so symbols keep their byte order and all
    // sort below the digits at 300.
    return c < 0x80 ? c : c - 0x80 + 128;  // symbols, 0..255
}

bool IsKeyLine(std::string_view line) {
    std::string t = TrimText(line);
    return !t.empty() && t[0] != ';' && t[0] != '[' && t.find('=') != std::string::npos;
}

bool IsHeader(std::string_view trimmed) {
    return trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']';
}

}  // namespace

int CompareText(std::string_view a, std::string_view b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        int wa = Weight(static_cast<unsigned char>(a[i]));
        int wb = Weight(static_cast<unsigned char>(b[i]));
        // The first differing weight decides. On an equal prefix the shorter text comes first, so
        // "ab" sorts before "abc", and "Key" equals "KEY".
        if (wa != wb) return wa < wb ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool SameText(std::string_view a, std::string_view b) {
    return CompareText(a, b) == 0;
}

void SortLines(std::vector<std::string>& lines) {
    std::stable_sort(lines.begin(), lines.end(),
                     [](const std::string& x, const std::string& y) { return CompareText(x, y) < 0; });
}

std::string LineName(std::string_view line) {
    // With no '=' the whole trimmed line is the name. Only the first '=' splits, so "a = b=c" has
    // name "a" and value "b=c".
    return TrimText(line.substr(0, line.find('=')));
}

std::string LineValue(std::string_view line) {
    size_t eq = line.find('=');
    return eq == std::string_view::npos ? std::string() : TrimText(line.substr(eq + 1));
}

TMemIniFile::TMemIniFile(std::string path) : path_(std::move(path)) {
    int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file, or a path through a non-directory, leaves an object with no lines, as if
        // the file were empty. Other errors throw.
        if (errno == ENOENT || errno == ENOTDIR) return;
        throw IniError("Cannot read " + path_ + ": " + std::strerror(errno));
    }
    std::string data;
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            int error = errno;
            close(fd);
            throw IniError("Cannot read " + path_ + ": " + std::strerror(error));
        }
        if (n == 0) break;
        data.append(buffer, static_cast<size_t>(n));
    }
    close(fd);

    Section* current = nullptr;
    size_t start = 0;
    while (start < data.size()) {
        size_t end = data.find('\n', start);
        std::string line = data.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? data.size() : end + 1;
        // Lines are split on '\n' and one '\r' is dropped, so CRLF and LF files both read. A final
        // newline adds no empty line.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string trimmed = TrimText(line);
        if (IsHeader(trimmed)) {
            // The trimmed name is kept for matching and the untouched line for writing back, so "[
            // Main ]" matches "main" and is rewritten as typed.
            sections_.push_back(
                {TrimText(std::string_view(trimmed).substr(1, trimmed.size() - 2)), line, {}});
            current = &sections_.back();
        } else if (current) {
            current->lines.push_back(line);
        } else {
            preamble_.push_back(line);
        }
    }
}

TMemIniFile::Section* TMemIniFile::Find(std::string_view section) {
    // Only the first section with a matching name is ever found, while EraseSection removes every
    // one.
    for (Section& s : sections_)
        if (SameText(s.name, section)) return &s;
    return nullptr;
}

const TMemIniFile::Section* TMemIniFile::Find(std::string_view section) const {
    for (const Section& s : sections_)
        if (SameText(s.name, section)) return &s;
    return nullptr;
}

long TMemIniFile::FindKey(const Section& s, std::string_view key) {
    for (size_t i = 0; i < s.lines.size(); ++i)
        if (IsKeyLine(s.lines[i]) && SameText(LineName(s.lines[i]), key)) return static_cast<long>(i);
    return -1;
}

bool TMemIniFile::SectionExists(std::string_view section) const {
    return Find(section) != nullptr;
}

std::vector<std::string> TMemIniFile::ReadSections() const {
    std::vector<std::string> names;
    for (const Section& s : sections_) names.push_back(s.name);
    return names;
}

std::vector<std::string> TMemIniFile::ReadSection(std::string_view section) const {
    std::vector<std::string> keys;
    if (const Section* s = Find(section))
        for (const std::string& line : s->lines)
            if (IsKeyLine(line)) keys.push_back(LineName(line));
    return keys;
}

std::vector<std::string> TMemIniFile::ReadSectionValues(std::string_view section) const {
    std::vector<std::string> values;
    if (const Section* s = Find(section))
        for (const std::string& line : s->lines)
            if (IsKeyLine(line)) values.push_back(LineName(line) + "=" + LineValue(line));
    return values;
}

bool TMemIniFile::ValueExists(std::string_view section, std::string_view key) const {
    const Section* s = Find(section);
    return s && FindKey(*s, key) >= 0;
}

std::string TMemIniFile::ReadString(std::string_view section, std::string_view key,
                                    std::string_view def) const {
    const Section* s = Find(section);
    long i = s ? FindKey(*s, key) : -1;
    // The default applies only when the section or key is absent. A key present with an empty
    // value gives an empty string.
    return i < 0 ? std::string(def) : LineValue(s->lines[static_cast<size_t>(i)]);
}

void TMemIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    std::string line = std::string(key) + "=" + std::string(value);
    Section* s = Find(section);
    if (!s) {
        sections_.push_back({std::string(section), "[" + std::string(section) + "]", {}, true});
        s = &sections_.back();
    }
    long i = FindKey(*s, key);
    if (i >= 0) {
        // Replacing keeps the line's position but rewrites it as key=value, with the caller's
        // spelling of the key and no surrounding blanks.
        s->lines[static_cast<size_t>(i)] = line;
        return;
    }
    // After the last key line, so blank lines that part this section from the
    // next stay where they are.
    size_t at = s->lines.size();
    while (at > 0 && TrimText(s->lines[at - 1]).empty()) --at;
    // For example, lines "a=1", "", "" give at = 1, so "b=2" lands between "a=1" and the blanks.
    s->lines.insert(s->lines.begin() + static_cast<long>(at), line);
}

void TMemIniFile::DeleteKey(std::string_view section, std::string_view key) {
    if (Section* s = Find(section)) {
        long i = FindKey(*s, key);
        if (i >= 0) s->lines.erase(s->lines.begin() + i);
    }
}

void TMemIniFile::EraseSection(std::string_view section) {
    std::erase_if(sections_, [&](const Section& s) { return SameText(s.name, section); });
}

void TMemIniFile::UpdateFile(std::optional<mode_t> mode) const {
    std::string data;
    // Starts true so that an added section at the very start of an empty file gets no blank line
    // above it.
    bool endsBlank = true;
    auto put = [&](const std::string& line) {
        data += line;
        data += "\r\n";
        endsBlank = TrimText(line).empty();
    };
    for (const std::string& line : preamble_) put(line);
    for (const Section& s : sections_) {
        // A section added at the end is parted from the one before by a blank line.
        if (s.added && !endsBlank) put("");
        put(s.header);
        for (const std::string& line : s.lines) put(line);
    }

    try {
        io::ReplaceFileWhole(path_, data, mode);
    } catch (const std::system_error& e) {
        throw IniError("Cannot write " + path_ + ": " + e.code().message());
    }
}

}  // namespace ini
