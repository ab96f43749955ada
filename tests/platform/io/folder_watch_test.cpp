// What the folder watch reports of the files of one folder, and which open
// files the process table shows as held for writing.

#include "platform/io/folder_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
    static const char* kinds[] = {"Created", "Opened",  "ClosedWrite", "ClosedNoWrite", "MovedFrom",
                                  "MovedTo", "Removed", "Overflowed",  "Ended"};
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
         "Created a.plu; Opened a.plu; ClosedWrite a.plu; "},
        {"read", [&] { close(Open(In("old.plu"), O_RDONLY)); }, "Opened old.plu; ClosedNoWrite old.plu; "},
        // Whether it wrote or not, an open that could write ends in a writer's close.
        {"opened to write, nothing written", [&] { close(Open(In("old.plu"), O_WRONLY)); },
         "Opened old.plu; ClosedWrite old.plu; "},
        {"opened to read and write", [&] { close(Open(In("old.plu"), O_RDWR)); },
         "Opened old.plu; ClosedWrite old.plu; "},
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
    EXPECT_EQ(Shown(watch.Read()), "Opened busy.plu; ClosedNoWrite busy.plu; ");
    fs::remove_all(dir_ / "watched");
    events = watch.Read();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, io::FolderWatch::Ended);
    EXPECT_FALSE(watch.Watching());
}

TEST_F(FolderWatchTest, TheProcessTableShowsWhoHoldsAFileAndHow) {
    struct Case {
        const char* name;
        int flags;
        int holders;  // opens seen
        bool writer;
    };
    const Case cases[] = {
        {"w.plu", O_WRONLY | O_CREAT, 1, true},
        {"rw.plu", O_RDWR | O_CREAT, 1, true},
        {"append.plu", O_WRONLY | O_APPEND | O_CREAT, 1, true},
        {"read.plu", O_RDONLY, 1, false},
        {"path.plu", O_PATH, 0, false},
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
    // One open shared by two descriptors (a dup, as after a fork) is one holder.
    fds.push_back(dup(fds[3]));
    // Opened for writing, then renamed and moved away: the file is found by what it is.
    int moved = Open(In("moved.plu"), O_WRONLY | O_CREAT);
    fs::rename(In("moved.plu"), dir_ / "other" / "moved.plu");
    files.insert(idOf(dir_ / "other" / "moved.plu"));
    std::ofstream(In("closed.plu")) << "x";
    files.insert(idOf(In("closed.plu")));

    io::ProcessLook look = io::LookAtProcesses(files);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<io::OpenHolder>& holders = look.holders[idOf(In(c.name))];
        ASSERT_EQ(int(holders.size()), c.holders);
        if (c.holders) {
            EXPECT_EQ(holders[0].pid, getpid());
            EXPECT_EQ(holders[0].writes, c.writer);
            EXPECT_FALSE(holders[0].program.empty());
        }
    }
    EXPECT_EQ(look.holders[idOf(dir_ / "other" / "moved.plu")].size(), 1u);
    EXPECT_EQ(look.holders.count(idOf(In("closed.plu"))), 0u);
    // Root looks into every process; anyone else is refused some (or, with /proc
    // hiding them, cannot know it missed none).
    EXPECT_EQ(look.sawEveryProcess, geteuid() == 0);
    for (int fd : fds) close(fd);
    close(moved);
    EXPECT_TRUE(io::LookAtProcesses(files).holders.empty());
}

// The kernel's count of writers, as a daemon of its own user meets it: it sees
// a writer of another account (here root) of a file the daemon owns, where the
// process table hides that writer; of a file of another account it says nothing.
TEST_F(FolderWatchTest, TheKernelCountsWritersOfEveryAccount) {
    auto count = [](const fs::path& path) {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0) << path;
        io::KernelWriters writers = io::CountKernelWriters(fd);
        close(fd);
        return writers;
    };
    std::ofstream(In("goods.plu")) << "x";
    EXPECT_EQ(count(In("goods.plu")), io::KernelWriters::None);
    int reader = Open(In("goods.plu"), O_RDONLY);
    EXPECT_EQ(count(In("goods.plu")), io::KernelWriters::None) << "a reader is no writer";
    int writer = Open(In("goods.plu"), O_WRONLY | O_APPEND);
    EXPECT_EQ(count(In("goods.plu")), io::KernelWriters::Some);
    // The writer, in the instant a lease is held, costs nothing: no signal ends us.
    close(writer);
    close(reader);
    EXPECT_EQ(count(In("goods.plu")), io::KernelWriters::None);
    if (geteuid() != 0) GTEST_SKIP() << "another account needs root to be made";

    // A daemon of its own user (nobody), a producer of another (root, this process).
    const uid_t daemonUser = 65534;
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    ASSERT_EQ(chmod((dir_ / "watched").c_str(), 0777), 0);
    std::ofstream(In("mine.plu")) << "x";
    ASSERT_EQ(chown(In("mine.plu").c_str(), daemonUser, daemonUser), 0);
    std::ofstream(In("theirs.plu")) << "x";
    ASSERT_EQ(chmod(In("theirs.plu").c_str(), 0644), 0);
    const int mine = Open(In("mine.plu"), O_WRONLY);
    const int theirs = Open(In("theirs.plu"), O_WRONLY);
    std::set<io::FileId> ids;
    for (const char* name : {"mine.plu", "theirs.plu"}) {
        struct stat status {};
        ASSERT_EQ(stat(In(name).c_str(), &status), 0);
        ids.insert({status.st_dev, status.st_ino});
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // 1: the kernel sees root's writer of the daemon's file; 2: it will not say for
        // root's file; 4: the process table hides root's writers; 8: and says it may miss some.
        int result = 0;
        close(mine);  // the writer is the parent's
        close(theirs);
        if (setgid(daemonUser) != 0 || setuid(daemonUser) != 0) _exit(100);
        if (count(In("mine.plu")) == io::KernelWriters::Some) result |= 1;
        if (count(In("theirs.plu")) == io::KernelWriters::Unknown) result |= 2;
        const io::ProcessLook look = io::LookAtProcesses(ids);
        if (look.holders.empty()) result |= 4;
        if (!look.sawEveryProcess) result |= 8;
        _exit(result);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(mine);
    close(theirs);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 15);
}

}  // namespace
