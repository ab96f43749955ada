// A file replaced whole: its bytes, its mode whatever the umask, and nothing
// changed or left behind when it cannot be written.

#include "platform/io/whole_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace {

class WholeFile : public testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zemta-whole-file-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    static std::string Read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static mode_t ModeOf(const fs::path& path) {
        struct stat st {};
        EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    }
    size_t Entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {})); }
    // A writer of file killed in the middle of its write (here by the file-size
    // limit); true when it was.
    static bool KilledWhileWriting(const fs::path& file) {
        const pid_t pid = fork();
        if (pid == 0) {
            rlimit limit{4, 4};
            setrlimit(RLIMIT_FSIZE, &limit);
            io::ReplaceFileWhole(file.string(), "more than four bytes", 0640);
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFSIGNALED(status);
    }
    fs::path dir_;
};

TEST_F(WholeFile, TheModeGivenHoldsWhateverTheUmaskAndWithoutOneTheFileKeepsItsOwn) {
    const mode_t oldMask = umask(0);
    const fs::path file = dir_ / "settings.ini";
    const std::string big(3 << 20, 'x');  // more than one write may take
    io::ReplaceFileWhole(file.string(), big, 0600);
    EXPECT_EQ(Read(file), big);
    EXPECT_EQ(ModeOf(file), 0600u);
    chmod(file.c_str(), 0666);
    io::ReplaceFileWhole(file.string(), "second", 0640);
    EXPECT_EQ(ModeOf(file), 0640u) << "the mode given, not the old file's";
    io::ReplaceFileWhole(file.string(), "third");
    EXPECT_EQ(ModeOf(file), 0640u) << "no mode: the file keeps its own";
    EXPECT_EQ(Read(file), "third");
    io::ReplaceFileWhole((dir_ / "new.txt").string(), "");
    EXPECT_EQ(ModeOf(dir_ / "new.txt"), 0666u) << "no mode, new file: 0666 less the umask (0)";
    umask(oldMask);
    EXPECT_EQ(Entries(), 2u) << "no temporary file is left";
}

TEST_F(WholeFile, ALinkAtThePathIsReplacedNotWrittenThrough) {
    const fs::path target = dir_ / "target.txt", link = dir_ / "link.txt";
    std::ofstream(target) << "keep";
    fs::create_symlink(target, link);
    io::ReplaceFileWhole(link.string(), "new", 0600);
    EXPECT_EQ(Read(target), "keep");
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(Read(link), "new");
}

TEST_F(WholeFile, AFileThatCannotBeWrittenIsLeftAsItWas) {
    const fs::path file = dir_ / "settings.ini";
    std::ofstream(file) << "old";
    // A folder in its place cannot be renamed over.
    const fs::path folder = dir_ / "sub";
    fs::create_directories(folder / "inner");
    EXPECT_THROW(io::ReplaceFileWhole(folder.string(), "x", 0600), std::system_error);
    EXPECT_TRUE(fs::is_directory(folder / "inner"));
    EXPECT_THROW(io::ReplaceFileWhole((dir_ / "missing" / "f.ini").string(), "x", 0600), std::system_error);
    EXPECT_EQ(Read(file), "old");
    EXPECT_EQ(Entries(), 2u) << "no temporary file is left";
    try {
        io::ReplaceFileWhole((dir_ / "missing" / "f.ini").string(), "x");
    } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()).find("missing/f.ini"), std::string::npos) << e.what();
    }
}

// Without a mode of its own an existing file keeps its bits (and, asked to, its
// owner); a file made afresh gets the bits given for a new one.
TEST_F(WholeFile, ANewFileGetsTheNewFileModeAndAnExistingOneKeepsModeAndOwner) {
    const mode_t oldMask = umask(0);
    const fs::path file = dir_ / "registry.reg";
    const io::WholeFileMode keep{.newFileMode = 0640, .keepOwner = true};
    io::ReplaceFileWhole(file.string(), "first", keep);
    EXPECT_EQ(ModeOf(file), 0640u);
    chmod(file.c_str(), 0604);
    io::ReplaceFileWhole(file.string(), "second", keep);
    umask(oldMask);
    EXPECT_EQ(ModeOf(file), 0604u);
    EXPECT_EQ(Read(file), "second");
    if (geteuid() != 0) GTEST_SKIP() << "only root may give a file away";
    ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
    io::ReplaceFileWhole(file.string(), "third", keep);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    io::ReplaceFileWhole(file.string(), "fourth", io::WholeFileMode{.newFileMode = 0640});
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << "not asked to keep the owner: the writer's";
    EXPECT_EQ(Read(file), "fourth");
}

// A copy from an open file, larger than one read, and a writer given up before
// its commit, which leaves the old file and no temporary one.
TEST_F(WholeFile, ACopyIsWholeAndAnUncommittedWriterLeavesNothing) {
    const fs::path source = dir_ / "source.plu", target = dir_ / "target.dat";
    std::string big;
    for (int i = 0; big.size() < (5u << 20) / 2; ++i) big += std::to_string(i) + ";";
    std::ofstream(source, std::ios::binary) << big;
    std::ofstream(target) << "old";
    const int fd = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        io::WholeFileWriter writer(target.string(), io::WholeFileMode{.mode = 0600});
        writer.CopyFrom(fd);
        EXPECT_EQ(Entries(), 3u) << "the temporary file beside the target";
    }
    EXPECT_EQ(Read(target), "old");
    EXPECT_EQ(Entries(), 2u);
    io::WholeFileWriter writer(target.string(), io::WholeFileMode{.mode = 0600});
    writer.CopyFrom(fd);
    writer.Commit();
    close(fd);
    EXPECT_EQ(Read(target), big);
    EXPECT_EQ(ModeOf(target), 0600u);
    EXPECT_EQ(Entries(), 2u);
}

// A writer killed in the middle of its write leaves its temporary file; the
// next one that may, removes it, and nothing else.
TEST_F(WholeFile, ATemporaryFileAKilledWriterLeftIsRemovedAndNothingElse) {
    const fs::path file = dir_ / "registry.reg";
    std::ofstream(file) << "old";
    std::ofstream(dir_ / ".registry.reg.bak") << "kept";
    std::ofstream(dir_ / ".registry.reg.1.2") << "kept";
    std::ofstream(dir_ / ".other.reg.1.2.3") << "kept";
    ASSERT_TRUE(KilledWhileWriting(file));
    EXPECT_EQ(Entries(), 5u) << "the killed writer's temporary file is left";
    EXPECT_EQ(Read(file), "old");
    io::RemoveLeftTemporaries(file.string());
    EXPECT_EQ(Entries(), 4u);
    EXPECT_EQ(Read(file), "old");
    EXPECT_TRUE(fs::exists(dir_ / ".registry.reg.1.2"));
}

// A library that writes only to a file name (SQLite, libxlsxwriter) writes into
// the temporary file by its name; the commit puts that content in place, and a
// writer given up leaves the old file and no temporary one. Its files keep the
// bits they always had: here 0644 less the umask, even where the old file had
// others.
TEST_F(WholeFile, ALibraryWritesTheTemporaryFileByItsName) {
    const mode_t oldMask = umask(027);
    const fs::path file = dir_ / "goods.db";
    std::ofstream(file) << "old";
    chmod(file.c_str(), 0604);
    const io::WholeFileMode sqliteBits{.newFileModeBeforeUmask = 0644, .keepBits = false};
    auto writeByName = [](const std::string& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    };
    const std::string big(2 << 20, 'g');
    {
        io::WholeFileWriter writer(file.string(), sqliteBits);
        ASSERT_EQ(fs::path(writer.TemporaryPath()).parent_path(), dir_);
        EXPECT_EQ(io::TargetOfTemporary(fs::path(writer.TemporaryPath()).filename().string()), "goods.db");
        writeByName(writer.TemporaryPath(), big);
        writer.Commit();
    }
    umask(oldMask);
    EXPECT_EQ(Read(file), big);
    EXPECT_EQ(ModeOf(file), 0640u) << "0644 less the umask 027";
    {
        io::WholeFileWriter writer(file.string(), sqliteBits);
        writeByName(writer.TemporaryPath(), "half");
    }
    EXPECT_EQ(Read(file), big);
    EXPECT_EQ(Entries(), 1u) << "no temporary file is left";
}

// A file whose name is as long as a name may be is written whole too (its
// temporary file carries as much of the name as fits), and what a killed writer
// of it left is found and removed.
TEST_F(WholeFile, AFileOfTheLongestNameIsWrittenAndItsLeftTemporaryRemoved) {
    const fs::path file = dir_ / std::string(NAME_MAX, 'n');
    io::ReplaceFileWhole(file.string(), "old", 0600);
    ASSERT_TRUE(KilledWhileWriting(file));
    EXPECT_EQ(Entries(), 2u) << "the killed writer's temporary file is left";
    io::RemoveLeftTemporaries(file.string());
    EXPECT_EQ(Entries(), 1u);
    EXPECT_EQ(Read(file), "old");
    io::ReplaceFileWhole(file.string(), "new", 0600);
    EXPECT_EQ(Read(file), "new");
    EXPECT_EQ(Entries(), 1u);
}

// Which file a left temporary file was made for, told by its name alone.
TEST_F(WholeFile, ATemporaryFileNameTellsItsTarget) {
    const std::pair<const char*, const char*> cases[] = {
        {".svc0001.cmd.123.4.5678", "svc0001.cmd"},
        {".a.b.1.2.3", "a.b"},
        {".x.1.2.3", "x"},
        {"svc0001.cmd", ""},  // the target itself
        {".x.1.2", ""},       // two groups
        {".x.1.2.3a", ""},    // not digits
        {".x.1..3", ""},      // an empty group
        {"x.1.2.3", ""},      // no leading dot
        {"..1.2.3", ""},      // no target name
        {".registry.reg.bak", ""},
        {"", ""},
    };
    for (const auto& [name, target] : cases) EXPECT_EQ(io::TargetOfTemporary(name), target) << name;
}

}  // namespace
