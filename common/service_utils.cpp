/*
 * Small file, address and number helpers for the loading service. A temporary name is proved free
 * by an exclusive create. Folders are made one level at a time with owner-only bits. File copies
 * go through io::WholeFileWriter with mode 0600 and are committed only after the whole source is
 * read. StrToFloatAnySep parses through a private normaliser that takes either decimal mark and
 * reads in the C locale.
 */
#include "common/service_utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <locale.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "common/format_settings.h"
#include "common/system_utils.h"
#include "platform/io/whole_file.h"
#include "platform/text/text.h"

int32_t GetIPOctet(std::string_view address, int n) {
    uint32_t value = IPStrToInt(address);
    if (value == 0 || n < 0 || n > 3) return 0;
    return static_cast<int32_t>((value >> (8 * (3 - n))) & 0xFF);
}

std::string GetUniqueTempName(const std::string& folder) {
    if (folder.empty()) return "";
    static std::atomic<uint32_t> counter{0};
    std::string base = folder.back() == '/' ? folder : folder + "/";
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
        char name[64];
        // Fourteen hex digits of microseconds plus the low 16 bits of the counter; the counter
        // tells apart names made in the same microsecond.
        std::snprintf(name, sizeof name, "svc%014llX%04X.tmp", static_cast<unsigned long long>(micros),
                      counter.fetch_add(1) & 0xFFFF);
        std::string path = base + name;
        // O_EXCL fails with EEXIST when the name is taken, which is what proves it free; the file
        // is removed at once, so the caller gets a name, not a file.
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            close(fd);
            unlink(path.c_str());
            return path;
        }
        // Any other error, such as a missing or unwritable folder, would not change on a retry.
        if (errno != EEXIST) return "";
    }
    return "";
}

bool CreateOwnerOnlyFolders(const std::string& folder, std::string* error) {
    if (folder.empty()) {
        if (error) *error = "no folder named";
        return false;
    }
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // at stops at each slash and at the end: for "/a/b" the prefixes are "/a" and "/a/b". Starting
    // at 1 skips the empty prefix before a leading slash.
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') continue;
        const std::string part = path.substr(0, at);
        // A folder that already exists keeps its own mode; only folders made here are set to 0700.
        if (mkdir(part.c_str(), 0700) == 0) {
            // The umask may have taken bits the owner needs; nobody else gets any.
            chmod(part.c_str(), 0700);
        } else if (errno != EEXIST) {
            if (error) *error = std::string(std::strerror(errno)) + " (" + part + ")";
            return false;
        }
    }
    struct stat st {};
    // mkdir also gives EEXIST for a plain file of that name, so this check catches a path that
    // ends at something other than a folder.
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (error) *error = "not a folder (" + path + ")";
        return false;
    }
    return true;
}

bool CopyFileOverwrite(const std::string& source, const std::string& target) {
    std::error_code error;
    // Only a regular file is opened, so a device or pipe is never read.
    if (!std::filesystem::is_regular_file(source, error)) return false;
    int fd = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = CopyDescriptorOverwrite(fd, target);
    close(fd);
    return ok;
}

bool CopyDescriptorOverwrite(int sourceFd, const std::string& target) {
    try {
        // Job files may carry a scale's passwords in the clear: only the owner reads them.
        io::WholeFileWriter copy(target, io::WholeFileMode{.mode = 0600});
        copy.CopyFrom(sourceFd);
        copy.Commit();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

bool CopyFileToFolder(const std::string& source, const std::string& folder) {
    std::string name = std::filesystem::path(source).filename().string();
    // A source ending in a slash has no file name and is refused. An empty folder is refused
    // rather than copied into "/".
    if (name.empty() || folder.empty()) return false;
    return CopyFileOverwrite(source, (folder.back() == '/' ? folder : folder + "/") + name);
}

std::string GetExeName() {
    return HostProgramPath();
}

namespace {

// [sign] digits [separator digits] [e [sign] digits], at least one digit in
// the mantissa; the separator is the only decimal mark allowed.
bool TryParseDecimal(std::string_view text, char separator, double& value) {
    std::string t = text::Trim(text);
    std::string normal;
    size_t i = 0;
    // The text is rewritten into C form as it is checked: with separator ',' the text "-1,5e3"
    // becomes "-1.5e3".
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) normal += t[i++];
    bool digits = false, mark = false;
    for (; i < t.size(); ++i) {
        char c = t[i];
        if (c >= '0' && c <= '9') {
            digits = true;
            normal += c;
        } else if (c == separator && !mark) {
            mark = true;
            normal += '.';
        } else {
            break;
        }
    }
    // The mantissa needs at least one digit: "," or "-" alone is refused, while ",5" and "5," are
    // read.
    if (!digits) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        normal += 'e';
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) normal += t[i++];
        bool expDigits = false;
        for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
            expDigits = true;
            normal += t[i];
        }
        // An 'e' with no digits after it, as in "1e" or "2e+", refuses the whole text.
        if (!expDigits) return false;
    }
    if (i != t.size()) return false;
    // Read in the C locale whatever the process's locale is.
    char* end = nullptr;
    // With the C locale, a process locale that uses ',' cannot misread the normalised '.'; plain
    // strtod is used when newlocale fails.
    locale_t c = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
    double result = c ? strtod_l(normal.c_str(), &end, c) : std::strtod(normal.c_str(), &end);
    if (c) freelocale(c);
    if (!end || *end != '\0' || !std::isfinite(result)) return false;
    value = result;
    return true;
}

}  // namespace

double StrToFloatAnySep(std::string_view text, double def) {
    // With separator ',' the text "2.5" fails the first pass, becomes "2,5" and reads as 2.5; with
    // separator '.' a text like "2,5" fails both passes and gives def.
    char separator = DecimalSeparator();
    double value = 0;
    if (TryParseDecimal(text, separator, value)) return value;
    std::string commas(text);
    for (char& c : commas)
        if (c == '.') c = ',';
    if (TryParseDecimal(commas, separator, value)) return value;
    return def;
}

std::string BytesToHex12(const std::array<uint8_t, 6>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (uint8_t b : bytes) {
        // High nibble first: byte 0x3A gives "3A".
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}
