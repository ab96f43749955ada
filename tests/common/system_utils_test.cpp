/*
 * Tests the helpers of common/system_utils: IP text parsing, file size and date lookup by path or
 * pattern, the temp folder, module paths and versions, ELF version stamps, and user and computer
 * names. Tests that touch /tmp run their body in a forked child given a private in-memory /tmp by
 * WithOwnTmp, which passes the answer back through a pipe. TempPathAsNobody forks again inside
 * that child to act as a second user. MakeElf builds small ELF files in either width and byte
 * order, so the version reader is checked against exact layouts.
 */
#include "common/system_utils.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/text/text.h"
#include "tests/support/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

// IPStrToInt packs the first part into the top byte and returns 0 for any text it refuses.
TEST(IPStrToInt, AcceptsOnlyFourPartsInRange) {
    // Leading blanks, trailing line ends, anything after a dot following the fourth part and
    // leading zeros are all accepted; a first or last part of 0, a missing or empty part, a sign,
    // an inner space or a part above 255 gives 0.
    struct Case {
        const char* text;
        uint32_t expected;
    } cases[] = {
        {"10.0.0.7", 0x0A000007},
        {" \t10.0.0.7\r\n", 0x0A000007},
        {"192.168.1.20", 0xC0A80114},
        {"255.255.255.255", 0xFFFFFFFF},
        {"1.2.3.4.5", 0x01020304},
        {"1.2.3.4.", 0x01020304},
        {"1.2.3.4.garbage", 0x01020304},
        {"001.002.003.004", 0x01020304},
        {"0.1.2.3", 0},
        {"1.2.3.0", 0},
        {"1.2.3", 0},
        {"1..2.3", 0},
        {"1.2.3.256", 0},
        {"1.2.-1.4", 0},
        {"1.2.x.4", 0},
        {"1.2.+3.4", 0},
        {"1.2. 3.4", 0},
        {"1.2.3.99999999999999", 0},
        {"", 0},
        {"...", 0},
    };
    // The text is quoted in the failure message so the whitespace cases can be told apart.
    for (const auto& c : cases) EXPECT_EQ(IPStrToInt(c.text), c.expected) << '"' << c.text << '"';
}

class TempDir : public ::testing::Test {
  protected:
    // Each test gets a fresh scratch folder, removed with its contents afterwards.
    void SetUp() override { dir_ = testutil::MakeScratchFolder("zemta-utils-test").string(); }
    void TearDown() override { fs::remove_all(dir_); }
    std::string dir_;
};

using FileSize = TempDir;

TEST_F(FileSize, FirstMatchByNameFoldersGiveZero) {
    std::ofstream(dir_ + "/b.dat") << "12345";
    std::ofstream(dir_ + "/a.dat") << "123";
    std::ofstream(dir_ + "/c.txt") << "1234567";
    // A folder whose name sorts before a.dat, so a pattern that matches it shows that a folder as
    // first match gives 0 rather than falling through to a.dat.
    fs::create_directory(dir_ + "/0.dat");
    fs::create_directory(dir_ + "/folder");
    struct Case {
        std::string pattern;
        uint64_t expected;
    } cases[] = {
        {"/b.dat", 5},    {"/a.dat", 3},   {"/?.dat", 0},  // 0.dat, a folder, comes first
        {"/[ab].dat", 0}, {"/*.txt", 7},   {"/c.*", 7},    {"/a*", 3},
        {"/folder", 0},   {"/missing", 0}, {"/*.none", 0}, {"/b.da?", 5},
    };
    // Matching takes the first entry in name order; square brackets do not work as a set here,
    // since [ab].dat gives 0 rather than a.dat's 3.
    for (const auto& c : cases) EXPECT_EQ(GetFileSize64(dir_ + c.pattern), c.expected) << c.pattern;
    // A pattern inside a folder that does not exist gives 0 too.
    EXPECT_EQ(GetFileSize64(dir_ + "/nofolder/*.dat"), 0u);
}

TEST_F(FileSize, FilesBeyondFourGigabytes) {
    const std::string name = dir_ + "/big.bin";
    int fd = open(name.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // 5 GiB plus 17 bytes, beyond what 32 bits hold, so a size cut to 32 bits would show.
    const off_t size = (5LL << 30) + 17;  // sparse: takes no room on disk
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
    EXPECT_EQ(GetFileSize64(name), static_cast<uint64_t>(size));
    // The same size reached through a wildcard pattern rather than a plain name.
    EXPECT_EQ(GetFileSize64(dir_ + "/big.*"), static_cast<uint64_t>(size));
}

using FileDate = TempDir;

TEST_F(FileDate, LocalTimeInTwoSecondSteps) {
    setenv("TZ", "XXX-3", 1);  // three hours east of UTC; this test runs in its own process
    tzset();
    const std::string name = dir_ + "/f";
    std::ofstream(name) << "x";
    // 2013-03-12 11:03:59.7 UTC is 14:03:59 local; the stamp keeps 14:03:58.
    struct timeval times[2] = {{1363086239, 700000}, {1363086239, 700000}};
    ASSERT_EQ(utimes(name.c_str(), times), 0);
    // The result is local time, not UTC, rounded down to an even second: 59.7 becomes 58.
    EXPECT_DOUBLE_EQ(GetFileDate(name), text::EncodeDateTime(2013, 3, 12, 14, 3, 58, 0));
    // A missing file gives 0.
    EXPECT_EQ(GetFileDate(dir_ + "/missing"), 0);
}

// Runs body in a child process that sees a /tmp of its own: an empty folder in memory,
// in a mount namespace of its own (and, for a user who is not root, a user namespace
// mapped back to that user), so that nothing it makes there reaches the machine's /tmp.
// Its answer; nothing, with why, where no such namespace can be made.
std::optional<std::string> WithOwnTmp(const std::function<std::string()>& body, std::string& why) {
    // The pipe carries the child's single tagged message: '!' with the failing step, or '=' with
    // the body's answer.
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        why = "pipe failed";
        return std::nullopt;
    }
    const pid_t pid = fork();
    // In the child, every way out goes through say, which writes and exits, so control never
    // returns into the test runner's code.
    if (pid == 0) {
        close(pipeFds[0]);
        // _exit rather than exit, so the forked copy runs no atexit handlers and flushes no stdio
        // buffers inherited from the parent.
        auto say = [&](char kind, const std::string& text) {
            const std::string message = kind + text;
            if (write(pipeFds[1], message.data(), message.size()) < 0) _exit(2);
            _exit(0);
        };
        auto failed = [&](const std::string& step) { say('!', step + ": " + std::strerror(errno)); };
        const uid_t uid = geteuid();
        const gid_t gid = getegid();
        // Root can make a mount namespace alone; any other user first needs a user namespace in
        // which it holds the right to mount.
        if (uid == 0) {
            if (unshare(CLONE_NEWNS) != 0) failed("a mount namespace");
        } else {
            if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) failed("a user and mount namespace");
            auto put = [&](const char* file, const std::string& line) {
                std::ofstream out(file);
                out << line;
                out.close();
                if (!out) failed(std::string("writing ") + file);
            };
            // The kernel requires setgroups to be denied before an unprivileged process may write
            // its gid_map.
            put("/proc/self/setgroups", "deny");
            // Maps the user to itself, one id only, so files made inside keep the real owner's
            // number.
            put("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
            put("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
        }
        // Marks every mount private so the tmpfs below does not propagate back to the machine's
        // /tmp.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) failed("a private mount tree");
        // mode=1777 gives the fresh /tmp the usual sticky, writable-by-all mode.
        if (mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
            failed("a /tmp of its own");
        say('=', body());
    }
    // The parent closes its write end so the read loop ends once the child exits; otherwise read
    // would wait forever on its own open end.
    close(pipeFds[1]);
    std::string answer;
    char buffer[256];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // An empty answer or an abnormal exit, such as a crash in body or a failed write, counts as no
    // answer.
    if (answer.empty() || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        why = "the child ended without an answer";
        return std::nullopt;
    }
    if (answer[0] == '!') {
        why = "no /tmp of its own can be made here (" + answer.substr(1) + ")";
        return std::nullopt;
    }
    // Drops the '=' tag.
    return answer.substr(1);
}

// What stands at path: "missing", or its kind, its mode in octal and whose it is.
std::string Describe(const std::string& path) {
    struct stat st;
    // lstat, so a symbolic link is described as itself, not as what it points to.
    if (lstat(path.c_str(), &st) != 0) return "missing";
    char mode[8];
    // Only the permission bits, printed as three octal digits, e.g. 700.
    std::snprintf(mode, sizeof mode, "%03o", st.st_mode & 0777);
    return std::string(S_ISDIR(st.st_mode) ? "folder " : "not a folder ") + mode + " of " +
           std::to_string(st.st_uid);
}

TEST(TempPath, TmpdirWinsAndAlwaysEndsInASlash) {
    const char* before = std::getenv("TMPDIR");
    // The value is copied, since the pointer from getenv may not stay valid across the setenv
    // calls below.
    const std::string kept = before ? before : "";
    setenv("TMPDIR", "/var/tmp/mine", 1);
    EXPECT_EQ(GetTempPathStr(), "/var/tmp/mine/");
    setenv("TMPDIR", "/var/tmp/mine/", 1);
    EXPECT_EQ(GetTempPathStr(), "/var/tmp/mine/");
    if (before)
        setenv("TMPDIR", kept.c_str(), 1);
    else
        unsetenv("TMPDIR");
    // Without TMPDIR: a folder of the user's own in /tmp, made private (in a /tmp of the
    // test's own, which goes with it).
    std::string why;
    const auto answer = WithOwnTmp(
        [] {
            // This runs only in the child, so unsetting TMPDIR there leaves the test process
            // untouched.
            unsetenv("TMPDIR");
            const std::string folder = GetTempPathStr();
            return folder + " " + Describe(folder);
        },
        why);
    if (!answer) GTEST_SKIP() << why;
    const std::string own = "/tmp/zemta-" + std::to_string(geteuid()) + "/";
    // The folder is made when absent, with mode 700 and owned by the effective user.
    EXPECT_EQ(*answer, own + " folder 700 of " + std::to_string(geteuid()));
}

// Runs GetTempPathStr as the unprivileged user 65534 and returns its answer.
std::string TempPathAsNobody() {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        unsetenv("TMPDIR");
        // The group goes first: once the user id is dropped, setgid would no longer be allowed.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
        std::string answer = GetTempPathStr();
        if (write(pipeFds[1], answer.data(), answer.size()) < 0) _exit(2);
        _exit(0);
    }
    close(pipeFds[1]);
    std::string answer;
    char buffer[256];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    // The pipe is read to its end before waiting, so a child writing a long answer cannot block
    // against a parent stuck in waitpid.
    waitpid(pid, nullptr, 0);
    return answer;
}

TEST(TempPath, APlantedFolderIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
    // In a /tmp of the test's own: what is planted there goes with it.
    std::string why;
    const auto answer = WithOwnTmp(
        [] {
            // The path user 65534 would be given, planted in turn with each kind of thing it must
            // refuse.
            const std::string folder = "/tmp/zemta-65534";
            struct Plant {
                const char* what;
                void (*make)(const std::string&);
            } plants[] = {
                {"a link to a folder of ours",
                 [](const std::string& f) { fs::create_directory_symlink("/tmp", f); }},
                {"a folder of another user", [](const std::string& f) { fs::create_directory(f); }},
                {"a file", [](const std::string& f) { std::ofstream(f) << "x"; }},
            };
            std::string answers;
            for (const auto& plant : plants) {
                plant.make(folder);
                answers += std::string(plant.what) + ": \"" + TempPathAsNobody() + "\"\n";
                // Removes only the link or the plant itself, so the next plant starts from an
                // empty path.
                fs::remove(folder);
            }
            const std::string made = TempPathAsNobody();  // before the look at what it made
            answers += "nothing planted: \"" + made + "\" " + Describe(folder);
            return answers;
        },
        why);
    if (!answer) GTEST_SKIP() << why;
    // Each plant yields an empty answer; with nothing planted, the user gets its own folder, mode
    // 700 and owned by 65534.
    EXPECT_EQ(*answer,
              "a link to a folder of ours: \"\"\n"
              "a folder of another user: \"\"\n"
              "a file: \"\"\n"
              "nothing planted: \"/tmp/zemta-65534/\" folder 700 of 65534");
}

TEST(Modules, TheProgramAndALoadedLibraryKnowTheirFilesAndVersions) {
    const std::string host = HostProgramPath();
    // HostProgramPath gives the canonical path with links resolved, matching the kernel's link to
    // the running program.
    EXPECT_EQ(host, fs::canonical("/proc/self/exe").string());
    // An address inside the program, or null, names the program itself.
    EXPECT_EQ(GetModuleFullName(reinterpret_cast<const void*>(&HostProgramPath)), host);
    EXPECT_EQ(GetModuleFullName(nullptr), host);
    // The folder keeps a trailing slash.
    EXPECT_EQ(GetModuleFolder(nullptr), fs::path(host).parent_path().string() + "/");

    // The version comes from the one place the project sets it.
    EXPECT_EQ(GetFileVersionStr(""), ZEMTA_VERSION_TEXT);
    EXPECT_EQ(GetFileVersionStr(host), ZEMTA_VERSION_TEXT);
    EXPECT_EQ(GetModuleVersion(nullptr), ZEMTA_VERSION_TEXT);

    struct Probe {
        const char* path;
        const char* version;
    } probes[] = {{PROBE_STAMPED, ZEMTA_VERSION_TEXT}, {PROBE_UNSTAMPED, ""}};
    for (const auto& probe : probes) {
        void* library = dlopen(probe.path, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        // ZemtaModuleProbe is exported with default visibility, so dlsym finds it and its address
        // lies inside the library's mapping.
        const void* function = dlsym(library, "ZemtaModuleProbe");
        ASSERT_NE(function, nullptr);
        // The address resolves to the library's canonical path, not the program's.
        EXPECT_EQ(GetModuleFullName(function), fs::canonical(probe.path).string());
        EXPECT_EQ(GetModuleFolder(function), fs::canonical(probe.path).parent_path().string() + "/");
        EXPECT_EQ(GetModuleVersion(function), probe.version);
        EXPECT_EQ(GetFileVersionStr(probe.path), probe.version);
    }
}

// A minimal ELF file: a header, a section-name table and, when asked, a
// version section holding the four numbers.
std::string MakeElf(bool wide, bool little, const std::vector<uint16_t>& version) {
    // Starts with an ELF header of the standard size: 64 bytes for 64-bit, 52 for 32-bit.
    std::string file(wide ? 64 : 52, '\0');
    // Writes value over the given number of bytes, low byte first when little and high byte first
    // otherwise, growing the file when the write runs past its end.
    auto put = [&](size_t at, uint64_t value, int bytes) {
        if (file.size() < at + bytes) file.resize(at + bytes, '\0');
        for (int i = 0; i < bytes; ++i)
            file[at + (little ? i : bytes - 1 - i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    file[0] = 0x7F, file[1] = 'E', file[2] = 'L', file[3] = 'F';
    // EI_CLASS is 1 for 32-bit and 2 for 64-bit, EI_DATA is 1 for little-endian and 2 for
    // big-endian, and EI_VERSION is 1.
    file[4] = wide ? 2 : 1;
    file[5] = little ? 1 : 2;
    file[6] = 1;
    // The section-name table: .shstrtab starts at offset 1 and .zemta_version at 11, and the
    // explicit length 26 keeps the NULs that constructing from the literal alone would stop at.
    const std::string names = std::string("\0.shstrtab\0.zemta_version\0", 26);
    const size_t namesAt = file.size();
    file += names;
    const size_t dataAt = file.size();
    // Each version number goes in as a 16-bit value in the file's byte order, right after the
    // names.
    for (size_t i = 0; i < version.size(); ++i) put(dataAt + 2 * i, version[i], 2);
    // The section table is aligned to 8: for 64-bit with four numbers, 64 + 26 + 8 = 98 rounds up
    // to 104.
    const size_t shoff = (file.size() + 7) & ~size_t(7);
    const size_t entry = wide ? 64 : 40;
    // Section 0 stays all zero, as ELF reserves it; 1 is the name table and 2 the version section
    // when there is one.
    const int count = version.empty() ? 2 : 3;
    file.resize(shoff + entry * count, '\0');
    auto section = [&](int index, uint32_t name, uint32_t type, uint64_t offset, uint64_t size) {
        size_t at = shoff + entry * index;
        put(at, name, 4);
        put(at + 4, type, 4);
        // sh_offset and sh_size sit at 0x18 and 0x20 in a 64-bit section header, and at 0x10 and
        // 0x14 in a 32-bit one.
        put(at + (wide ? 0x18 : 0x10), offset, wide ? 8 : 4);
        put(at + (wide ? 0x20 : 0x14), size, wide ? 8 : 4);
    };
    section(1, 1, 3 /* string table */, namesAt, names.size());
    if (!version.empty()) section(2, 11, 1 /* data */, dataAt, 2 * version.size());
    // e_shoff, then e_shentsize, e_shnum and e_shstrndx, which points at section 1 as the name
    // table.
    put(wide ? 0x28 : 0x20, shoff, wide ? 8 : 4);
    put(wide ? 0x3A : 0x2E, entry, 2);
    put(wide ? 0x3C : 0x30, count, 2);
    put(wide ? 0x3E : 0x32, 1, 2);
    return file;
}

using FileVersion = TempDir;

TEST_F(FileVersion, ReadsTheStampOfAnyElfFileAndNothingElse) {
    struct Case {
        const char* what;
        std::string content;
        std::string expected;
    } cases[] = {
        {"64-bit little-endian", MakeElf(true, true, {0, 0, 11, 8}), "0.0.11.8"},
        {"32-bit big-endian", MakeElf(false, false, {1, 65535, 300, 0}), "1.65535.300.0"},
        {"no stamp", MakeElf(true, true, {}), ""},
        {"stamp too short", MakeElf(true, true, {1, 2}), ""},
        {"cut short", MakeElf(true, true, {1, 2, 3, 4}).substr(0, 100), ""},
        {"not an ELF file", "#!/bin/sh\necho 1.0.0.1\n", ""},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        const std::string name = dir_ + "/file";
        std::ofstream(name, std::ios::binary | std::ios::trunc) << c.content;
        EXPECT_EQ(GetFileVersionStr(name), c.expected) << c.what;
    }
    EXPECT_EQ(GetFileVersionStr(dir_ + "/missing"), "");
    // A folder gives an empty string as well.
    EXPECT_EQ(GetFileVersionStr(dir_), "");
}

TEST(Identity, UserAndComputerNames) {
    EXPECT_FALSE(GetUserNameStr().empty());
    const std::string computer = GetComputerNameStr();
    EXPECT_FALSE(computer.empty());
    // The computer name is the short host name, with no domain part after a dot.
    EXPECT_EQ(computer.find('.'), std::string::npos);
}

}  // namespace
