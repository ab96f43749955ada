// What the folder watch reports of the files of one folder, and which open
// files the process table shows as held for writing.

#include "platform/io/folder_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/io/open_writers.h"

namespace fs = std::filesystem;

namespace {

class FolderWatchTest : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/zemta-folder-watch-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        fs::create_directories(dir_ / "watched");
        fs::create_directories(dir_ / "other");
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path In(const char* name) const { return dir_ / "watched" / name; }
    static int Open(const fs::path& path, int flags) {
        int fd = open(path.c_str(), flags | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0) << path;
        return fd;
    }
    fs::path dir_;
};

std::string Shown(const std::vector<io::FolderWatch::Event>& events) {
    static const char* kinds[] = {"Created", "Opened",  "Closed",     "MovedFrom",
                                  "MovedTo", "Removed", "Overflowed", "Ended"};
    std::string text;
    for (const auto& e : events) text += std::string(kinds[e.kind]) + " " + e.name + "; ";
    return text;
}

TEST_F(FolderWatchTest, EachOpenCloseAndRenameOfTheFolderIsReported) {
    std::ofstream(In("old.plu")) << "x";
    std::ofstream(dir_ / "other" / "in.plu") << "x";
    io::FolderWatch watch;
    std::string why;
    ASSERT_TRUE(watch.Watch((dir_ / "watched").string(), why)) << why;
    struct Case {
        const char* what;
        std::function<void()> act;
        std::string events;
    };
    const std::vector<Case> cases = {
        {"made and written", [&] { close(Open(In("a.plu"), O_WRONLY | O_CREAT)); },
         "Created a.plu; Opened a.plu; Closed a.plu; "},
        {"read", [&] { close(Open(In("old.plu"), O_RDONLY)); }, "Opened old.plu; Closed old.plu; "},
        // A path-only open is no open of the file's content: neither end is reported.
        {"path only", [&] { close(Open(In("old.plu"), O_PATH)); }, ""},
        {"renamed here", [&] { fs::rename(In("a.plu"), In("b.plu")); }, "MovedFrom a.plu; MovedTo b.plu; "},
        {"moved out", [&] { fs::rename(In("b.plu"), dir_ / "other" / "b.plu"); }, "MovedFrom b.plu; "},
        {"moved in", [&] { fs::rename(dir_ / "other" / "in.plu", In("in.plu")); }, "MovedTo in.plu; "},
        {"removed", [&] { fs::remove(In("in.plu")); }, "Removed in.plu; "},
        {"a folder in it", [&] { fs::create_directory(In("sub")); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.act();
        std::vector<io::FolderWatch::Event> events = watch.Read();
        EXPECT_EQ(Shown(events), c.events);
        if (c.events.starts_with("MovedFrom") && events.size() == 2) {
            EXPECT_EQ(events[0].cookie, events[1].cookie);
        }
    }
    // A file removed while open: its close is not taken for one of a new file of its name.
    int fd = Open(In("gone.plu"), O_WRONLY | O_CREAT);
    fs::remove(In("gone.plu"));
    close(fd);
    EXPECT_EQ(Shown(watch.Read()), "Created gone.plu; Opened gone.plu; Removed gone.plu; ");
}

TEST_F(FolderWatchTest, LostEventsAndAFolderThatWentAreSaid) {
    io::FolderWatch watch;
    std::string why;
    EXPECT_FALSE(watch.Watch((dir_ / "missing").string(), why));
    EXPECT_FALSE(why.empty());
    ASSERT_TRUE(watch.Watch((dir_ / "watched").string(), why)) << why;
    std::ofstream(In("busy.plu")) << "x";
    std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
    int limit = 16384;
    limitFile >> limit;
    for (int i = 0; i < limit / 2 + 100; ++i) close(Open(In("busy.plu"), O_RDONLY));
    std::vector<io::FolderWatch::Event> events = watch.Read();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, io::FolderWatch::Overflowed);
    // The watch goes on after it.
    close(Open(In("busy.plu"), O_RDONLY));
    EXPECT_EQ(Shown(watch.Read()), "Opened busy.plu; Closed busy.plu; ");
    fs::remove_all(dir_ / "watched");
    events = watch.Read();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, io::FolderWatch::Ended);
    EXPECT_FALSE(watch.Watching());
}

TEST_F(FolderWatchTest, TheProcessTableShowsWhoHoldsAFileOpenForWriting) {
    struct Case {
        const char* name;
        int flags;
        bool writer;
    };
    const Case cases[] = {
        {"w.plu", O_WRONLY | O_CREAT, true},
        {"rw.plu", O_RDWR | O_CREAT, true},
        {"append.plu", O_WRONLY | O_APPEND | O_CREAT, true},
        {"read.plu", O_RDONLY, false},
        {"path.plu", O_PATH, false},
    };
    std::set<io::FileId> files;
    std::vector<int> fds;
    auto idOf = [](const fs::path& path) {
        struct stat status {};
        EXPECT_EQ(stat(path.c_str(), &status), 0);
        return io::FileId{status.st_dev, status.st_ino};
    };
    for (const Case& c : cases) {
        std::ofstream(In(c.name)) << "x";
        fds.push_back(Open(In(c.name), c.flags));
        files.insert(idOf(In(c.name)));
    }
    // Opened for writing, then renamed and moved away: the file is found by what it is.
    int moved = Open(In("moved.plu"), O_WRONLY | O_CREAT);
    fs::rename(In("moved.plu"), dir_ / "other" / "moved.plu");
    files.insert(idOf(dir_ / "other" / "moved.plu"));
    std::ofstream(In("closed.plu")) << "x";
    files.insert(idOf(In("closed.plu")));

    std::map<io::FileId, io::OpenWriter> writers = io::FindOpenWriters(files);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto it = writers.find(idOf(In(c.name)));
        ASSERT_EQ(it != writers.end(), c.writer);
        if (c.writer) {
            EXPECT_EQ(it->second.pid, getpid());
            EXPECT_FALSE(it->second.program.empty());
        }
    }
    EXPECT_EQ(writers.count(idOf(dir_ / "other" / "moved.plu")), 1u);
    EXPECT_EQ(writers.count(idOf(In("closed.plu"))), 0u);
    EXPECT_EQ(writers.size(), 4u);
    for (int fd : fds) close(fd);
    close(moved);
    EXPECT_TRUE(io::FindOpenWriters(files).empty());
}

}  // namespace
