/*
 * Answers small questions to the operating system (the effective user, the host, a private
 * temporary folder, file sizes by wildcard, module paths, file dates) and parses dotted IPv4 text,
 * giving empty text or 0 on every failure instead of raising. Module paths come from the dynamic
 * loader or /proc/self/exe, and GetModuleVersion and GetFileVersionStr pass such a path to
 * ElfReader, which reads a version section straight from the file with bounds-checked reads.
 */
#include "common/system_utils.h"

#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "platform/text/text.h"

uint32_t IPStrToInt(std::string_view address) {
    std::string rest = text::Trim(address) + ".";
    uint32_t value = 0;
    for (int part = 0; part < 4; ++part) {
        size_t dot = rest.find('.');
        if (dot == std::string::npos || dot == 0) return 0;
        int number = 0;
        for (size_t i = 0; i < dot; ++i) {
            if (rest[i] < '0' || rest[i] > '9') return 0;
            number = number * 10 + (rest[i] - '0');
            // Checked at each digit, so a long run of digits is refused before number can
            // overflow.
            if (number > 255) return 0;
        }
        if (number == 0 && (part == 0 || part == 3)) return 0;
        value = value * 256 + static_cast<uint32_t>(number);
        rest.erase(0, dot + 1);
    }
    return value;
}

std::string GetUserNameStr() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system sets no limit; the buffer then falls back to 16384 bytes.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return "";
    return found->pw_name;
}

std::string GetComputerNameStr() {
    char name[HOST_NAME_MAX + 1] = {};
    // One byte short of the zeroed array, so the name stays terminated even if gethostname cuts it
    // off without a NUL.
    if (gethostname(name, sizeof name - 1) != 0) return "";
    std::string host = name;
    return host.substr(0, host.find('.'));
}

std::string GetTempPathStr() {
    const char* env = std::getenv("TMPDIR");
    if (env && *env) {
        std::string folder = env;
        if (folder.back() != '/') folder += '/';
        return folder;
    }
    // A fixed name in the shared /tmp could be planted by another user, so the
    // folder must be a real folder of ours before anything goes into it.
    const uid_t uid = geteuid();
    const std::string folder = "/tmp/zemta-" + std::to_string(uid);
    // EEXIST is accepted because the folder usually exists from an earlier call; the checks below
    // decide whether it may be used.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return "";
    struct stat st;
    // lstat, not stat, so a symbolic link in the folder's place fails S_ISDIR instead of being
    // followed.
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid) return "";
    // Only group or other bits are taken away; a folder already at 0700 is left alone.
    if ((st.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) return "";
    return folder + "/";
}

namespace {

// '*' is any run of characters, '?' one character; everything else literal.
bool WildcardMatch(const char* pattern, const char* name) {
    while (*pattern) {
        if (*pattern == '*') {
            while (*pattern == '*') ++pattern;
            if (!*pattern) return true;
            // Tries each later start of the name for the rest of the pattern; an empty rest is
            // never tried, as only stars could match it and those were handled above.
            for (const char* at = name; *at; ++at)
                if (WildcardMatch(pattern, at)) return true;
            return false;
        }
        if (!*name) return false;
        if (*pattern == '?') {
            // One character, which in UTF-8 may be several bytes.
            ++name;
            while ((static_cast<unsigned char>(*name) & 0xC0) == 0x80) ++name;
            ++pattern;
            continue;
        }
        if (*pattern != *name) return false;
        ++pattern;
        ++name;
    }
    // The whole name must be used up, so "a?" does not match "abc".
    return !*name;
}

uint64_t SizeOfEntry(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return 0;
    return static_cast<uint64_t>(st.st_size);
}

}  // namespace

uint64_t GetFileSize64(const std::string& pattern) {
    size_t slash = pattern.rfind('/');
    // A pattern such as "/x*" keeps "/" as its folder rather than an empty one.
    std::string folder = slash == std::string::npos ? "." : pattern.substr(0, slash == 0 ? 1 : slash);
    std::string name = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
    // Without wildcards the whole pattern is one path, which stat resolves directly.
    if (name.find_first_of("*?") == std::string::npos) return SizeOfEntry(pattern);

    DIR* dir = opendir(folder.c_str());
    if (!dir) return 0;
    std::vector<std::string> matches;
    while (struct dirent* entry = readdir(dir)) {
        std::string entryName = entry->d_name;
        if (entryName == "." || entryName == "..") continue;
        if (WildcardMatch(name.c_str(), entryName.c_str())) matches.push_back(entryName);
    }
    closedir(dir);
    if (matches.empty()) return 0;
    // std::min_element on strings picks the lowest name in byte order, which makes the result not
    // depend on readdir's order.
    std::string first = *std::min_element(matches.begin(), matches.end());
    return SizeOfEntry((folder == "/" ? "/" : folder + "/") + first);
}

std::string HostProgramPath() {
    std::vector<char> buffer(4096);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return "";
        // readlink writes no NUL, and a result filling the whole buffer may be cut short, so only
        // a shorter one is taken; otherwise the buffer doubles and it reads again.
        if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
        buffer.resize(buffer.size() * 2);
    }
}

std::string GetModuleFullName(const void* addressInModule) {
    if (!addressInModule) return HostProgramPath();
    Dl_info info;
    struct link_map* map = nullptr;
    if (dladdr1(addressInModule, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || !map)
        return "";
    // The main program's entry in the loader's list has an empty name.
    if (!map->l_name || !*map->l_name) return HostProgramPath();
    // realpath with nullptr allocates the result, which is released with free after copying.
    char* canonical = realpath(map->l_name, nullptr);
    if (!canonical) return "";
    std::string name = canonical;
    free(canonical);
    return name;
}

std::string GetModuleFolder(const void* addressInModule) {
    std::string name = GetModuleFullName(addressInModule);
    size_t slash = name.rfind('/');
    // Keeps the slash, so "/opt/x/lib.so" gives "/opt/x/".
    return slash == std::string::npos ? "" : name.substr(0, slash + 1);
}

std::string GetModuleVersion(const void* addressInModule) {
    std::string name = GetModuleFullName(addressInModule);
    return name.empty() ? "" : GetFileVersionStr(name);
}

namespace {

// Reads the version stamp that the build puts into every program and library:
// a section ".zemta_version" holding four 16-bit numbers in the file's byte order.
class ElfReader {
  public:
    explicit ElfReader(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        struct stat st;
        // Only a regular file gets a size; otherwise size_ stays 0 and every Read fails.
        if (fd_ >= 0 && fstat(fd_, &st) == 0 && S_ISREG(st.st_mode))
            size_ = static_cast<uint64_t>(st.st_size);
    }
    ~ElfReader() {
        if (fd_ >= 0) close(fd_);
    }
    ElfReader(const ElfReader&) = delete;
    ElfReader& operator=(const ElfReader&) = delete;

    std::string Version() {
        unsigned char ident[EI_NIDENT];
        if (!Read(0, ident, sizeof ident)) return "";
        if (ident[EI_MAG0] != ELFMAG0 || ident[EI_MAG1] != ELFMAG1 || ident[EI_MAG2] != ELFMAG2 ||
            ident[EI_MAG3] != ELFMAG3)
            return "";
        if (ident[EI_DATA] != ELFDATA2LSB && ident[EI_DATA] != ELFDATA2MSB) return "";
        little_ = ident[EI_DATA] == ELFDATA2LSB;
        if (ident[EI_CLASS] == ELFCLASS64) {
            wide_ = true;
        } else if (ident[EI_CLASS] != ELFCLASS32) {
            return "";
        }
        // Offsets of the section table fields in the file header.
        const uint64_t shoff = wide_ ? Word(0x28, 8) : Word(0x20, 4);
        const uint64_t shentsize = Word(wide_ ? 0x3A : 0x2E, 2);
        const uint64_t shnum = Word(wide_ ? 0x3C : 0x30, 2);
        const uint64_t shstrndx = Word(wide_ ? 0x3E : 0x32, 2);
        // ok_ is sticky: a failed Read in any of the Word calls above is caught here at once.
        if (!ok_ || shoff == 0 || shnum == 0 || shstrndx >= shnum || shentsize < (wide_ ? 64u : 40u))
            return "";
        // Written as a subtraction so that no sum can wrap; shnum and shentsize are at most 65535,
        // so their product fits.
        if (shoff > size_ || shnum * shentsize > size_ - shoff) return "";

        uint64_t namesOffset, namesSize;
        Section(shoff + shstrndx * shentsize, nullptr, namesOffset, namesSize);
        // The section-name table is capped at 16 MiB before it is read whole into memory.
        if (!ok_ || namesOffset > size_ || namesSize > size_ - namesOffset || namesSize > (16u << 20))
            return "";
        std::string names(namesSize, '\0');
        if (!Read(namesOffset, names.data(), names.size())) return "";

        for (uint64_t i = 0; i < shnum; ++i) {
            uint32_t nameIndex;
            uint64_t offset, size;
            Section(shoff + i * shentsize, &nameIndex, offset, size);
            if (!ok_) return "";
            // c_str() ends the names with a NUL, so a name running to the table's end stops there.
            if (nameIndex >= names.size() || std::string(names.c_str() + nameIndex) != ".zemta_version")
                continue;
            // Eight bytes hold the four 16-bit parts read below.
            if (size < 8 || offset > size_ || size > size_ - offset) return "";
            std::string version;
            for (int part = 0; part < 4; ++part) {
                if (part) version += '.';
                version += std::to_string(Word(offset + 2 * part, 2));
            }
            // Any part that failed to read made ok_ false, and the version is then dropped as a
            // whole.
            return ok_ ? version : "";
        }
        return "";
    }

  private:
    bool Read(uint64_t offset, void* out, size_t size) {
        // The bounds are checked as offset, then size against what is left, so offset + size never
        // overflows; a short pread counts as failure.
        if (fd_ < 0 || offset > size_ || size > size_ - offset ||
            pread(fd_, out, size, static_cast<off_t>(offset)) != static_cast<ssize_t>(size)) {
            ok_ = false;
            return false;
        }
        return true;
    }

    uint64_t Word(uint64_t offset, int bytes) {
        unsigned char raw[8] = {};
        if (!Read(offset, raw, static_cast<size_t>(bytes))) return 0;
        uint64_t value = 0;
        for (int i = 0; i < bytes; ++i)
            value |= static_cast<uint64_t>(raw[little_ ? i : bytes - 1 - i]) << (8 * i);
        return value;
    }

    // Name index, file offset and size of the section header at the offset.
    void Section(uint64_t header, uint32_t* name, uint64_t& offset, uint64_t& size) {
        if (name) *name = static_cast<uint32_t>(Word(header, 4));
        uint32_t type = static_cast<uint32_t>(Word(header + 4, 4));
        offset = wide_ ? Word(header + 0x18, 8) : Word(header + 0x10, 4);
        size = wide_ ? Word(header + 0x20, 8) : Word(header + 0x14, 4);
        // SHT_NOBITS is the section type with no bytes in the file.
        if (type == SHT_NOBITS) size = 0;  // occupies no room in the file
    }

    int fd_;
    uint64_t size_ = 0;
    bool ok_ = true;
    bool little_ = true;
    bool wide_ = false;
};

}  // namespace

std::string GetFileVersionStr(const std::string& path) {
    std::string file = path.empty() ? HostProgramPath() : path;
    if (file.empty()) return "";
    return ElfReader(file).Version();
}

double GetFileDate(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return 0;
    struct tm local;
    time_t seconds = st.st_mtime;
    if (!localtime_r(&seconds, &local)) return 0;
    // The stamp counts whole two-second steps, as the original file dates did.
    local.tm_sec = std::min(local.tm_sec, 59) & ~1;
    return text::FromLocalTime(local, 0);
}
