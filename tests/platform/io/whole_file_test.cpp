// A file replaced whole: its bytes, its mode whatever the umask, and nothing
// changed or left behind when it cannot be written.

#include "platform/io/whole_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace fs = std::filesystem;

namespace {

class WholeFile : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/zemta-whole-file-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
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

}  // namespace
