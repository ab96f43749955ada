// The next free extended-text block of a scale, shared through one small record per
// scale in the driver's state folder by every driver object and every program on the
// machine.

#include "driver/engine/ext_text_cursor.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/driver_state_folder.h"
#include "platform/registry/registry.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
constexpr int kAreaStart = 3000;
const ExtTextCursor::Region kChains{kAreaStart, 4002};
const ExtTextCursor::Region kNames{4007, 0xFFFF};

using Text = ExtTextCursor::Text;
using Holder = ExtTextCursor::Holder;

// A message's text of the given blocks whose bytes are told by their mark, wherever it lies.
Text Message(int64_t number, int blocks, uint64_t mark = 1) {
    return {Holder::Message, number, blocks, [mark](int first) { return mark * 100000 + first; }};
}
Text Name(int64_t number, uint64_t mark = 1) {
    return {Holder::GoodsName, number, 1, [mark](int) { return mark; }};
}

class ExtTextCursorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = testutil::MakeScratchFolder("zemta-ext-text");
        setenv("ZEMTA_REGISTRY", (dir_ / "registry.reg").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Record(const std::string& serial) const {
        return testutil::ReadFile(dir_ / "text-areas" / serial);
    }

    // Places the texts and settles them at once, as a write that went whole does.
    std::vector<int> Write(ExtTextCursor& cursor, const std::string& serial,
                           const ExtTextCursor::Region& region, const std::vector<Text>& texts) {
        const std::optional<ExtTextCursor::Placement> placement =
            cursor.Place(serial, kAreaStart, region, texts);
        if (!placement || placement->Unplaced > 0) return {};
        EXPECT_TRUE(cursor.Settle(serial, texts, *placement));
        return placement->First;
    }

    fs::path dir_;
    std::vector<std::string> log_;
    ExtTextCursor::LogFn Log() {
        return [this](const std::string& line, int level) {
            log_.push_back(std::to_string(level) + " " + line);
        };
    }
};

// Writers in separate processes, all at once: no block is handed out twice, because
// reading, planning and storing the record is one step under the lock.
TEST_F(ExtTextCursorTest, ProcessesPlacingAtOnceNeverShareABlock) {
    constexpr int kProcesses = 4, kWrites = 25, kBlocks = 2;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ExtTextCursor cursor(nullptr);
            std::ofstream out(dir_ / ("firsts." + std::to_string(p)));
            for (int w = 0; w < kWrites; ++w) {
                const auto placement =
                    cursor.Place("00123456", kAreaStart, kChains, {Message(p * 100 + w + 1, kBlocks)});
                out << (placement && placement->Unplaced == 0 ? placement->First[0] : -1) << "\n";
            }
            out.close();
            _exit(out ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::vector<int> firsts;
    for (int p = 0; p < kProcesses; ++p) {
        std::ifstream in(dir_ / ("firsts." + std::to_string(p)));
        for (int block; in >> block;) firsts.push_back(block);
    }
    ASSERT_EQ(firsts.size(), static_cast<size_t>(kProcesses * kWrites));
    std::sort(firsts.begin(), firsts.end());
    for (size_t i = 0; i < firsts.size(); ++i)
        EXPECT_EQ(firsts[i], kAreaStart + static_cast<int>(i) * kBlocks);
}

// The blocks of a text a write replaces are free again once it settles; the same text
// stays on its blocks; a write that never settles keeps both the old and the new text's
// blocks counted, and the next write of the number frees what it no longer needs.
TEST_F(ExtTextCursorTest, ReplacedTextsGiveTheirBlocksBack) {
    ExtTextCursor cursor(Log()), other(Log());
    EXPECT_EQ(Write(cursor, "00000001", kChains, {Message(1, 2), Message(2, 3)}),
              (std::vector<int>{3000, 3002}));
    // The same texts a hundred times: the same blocks.
    for (int round = 0; round < 100; ++round)
        ASSERT_EQ(Write(round % 2 ? other : cursor, "00000001", kChains, {Message(1, 2), Message(2, 3)}),
                  (std::vector<int>{3000, 3002}));
    // A changed text goes beside the old one; once written, the old one's blocks are free.
    EXPECT_EQ(Write(cursor, "00000001", kChains, {Message(1, 2, 7)}), (std::vector<int>{3005}));
    EXPECT_EQ(Write(cursor, "00000001", kChains, {Message(3, 2)}), (std::vector<int>{3000}));
    // A text written in a plain record gives its chain back.
    EXPECT_EQ(Write(cursor, "00000001", kChains, {Message(2, 0)}), (std::vector<int>{-1}));
    EXPECT_EQ(Write(cursor, "00000001", kChains, {Message(4, 3)}), (std::vector<int>{3002}));

    // A write placed but never settled (a lost link, a kill): both texts stay counted.
    const auto lost = cursor.Place("00000001", kAreaStart, kChains, {Message(4, 3, 9)});
    ASSERT_TRUE(lost && lost->Unplaced == 0);
    EXPECT_EQ(lost->First, (std::vector<int>{3007}));
    EXPECT_EQ(Write(cursor, "00000001", kChains, {Message(5, 2)}), (std::vector<int>{3010}));
    // The next write of the same text finds it where the lost one put it; the old chain
    // is then free.
    EXPECT_EQ(Write(other, "00000001", kChains, {Message(4, 3, 9)}), (std::vector<int>{3007}));
    EXPECT_EQ(Write(cursor, "00000001", kChains, {Message(6, 3)}), (std::vector<int>{3002}));

    // Names go to their own region, each number on its block.
    EXPECT_EQ(Write(cursor, "00000001", kNames, {Name(10), Name(11), Name(12)}),
              (std::vector<int>{4007, 4008, 4009}));
    EXPECT_EQ(Write(cursor, "00000001", kNames, {Name(11, 2), Name(10), Name(12)}),
              (std::vector<int>{4010, 4007, 4009}));
    EXPECT_EQ(Write(cursor, "00000001", kNames, {Name(13)}), (std::vector<int>{4008}));
    // Each scale has its own record.
    EXPECT_EQ(Write(cursor, "00000002", kNames, {Name(10)}), (std::vector<int>{4007}));
    EXPECT_TRUE(log_.empty()) << log_.front();
}

// Texts that do not all find room record nothing: the write is to send nothing.
TEST_F(ExtTextCursorTest, TextsThatDoNotAllFitRecordNothing) {
    ExtTextCursor cursor(Log());
    const ExtTextCursor::Region small{kAreaStart, kAreaStart + 9};
    ASSERT_EQ(Write(cursor, "00000003", small, {Message(1, 4), Message(2, 4)}),
              (std::vector<int>{3000, 3004}));
    const std::string before = Record("00000003");
    const auto placement = cursor.Place("00000003", kAreaStart, small, {Message(3, 3), Message(1, 4, 2)});
    ASSERT_TRUE(placement);
    EXPECT_EQ(placement->Unplaced, 1);
    EXPECT_EQ(placement->BlocksNeeded, 7);
    EXPECT_EQ(placement->BlocksFree, 2);
    EXPECT_EQ(Record("00000003"), before);
    // A chain may begin at the region's last block and run past it.
    EXPECT_EQ(Write(cursor, "00000003", small, {Message(3, 5)}), (std::vector<int>{3008}));
}

// The daemon (umask 0077) and the control centre's users share the records through the
// folder's group: a record is made readable and writable by the group whoever makes it.
TEST_F(ExtTextCursorTest, RecordsAreTheGroupsWhateverTheMakersUmask) {
    const fs::path folder = dir_ / "state" / "text-areas";
    ExtTextCursor cursor(Log(), [&] { return folder.string(); });
    const mode_t old = umask(077);
    const auto placement = cursor.Place("00000007", kAreaStart, kChains, {Message(1, 3)});
    umask(old);
    ASSERT_TRUE(placement);
    EXPECT_EQ(placement->First, (std::vector<int>{kAreaStart}));
    EXPECT_EQ(cursor.RecordPath("00000007"), (folder / "00000007").string());
    struct stat info {};
    ASSERT_EQ(stat((folder / "00000007").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0660u);
    EXPECT_EQ(testutil::ReadFile(folder / "00000007").rfind("text-blocks 1\nM 1 3000 3 ", 0), 0u);
    EXPECT_FALSE(fs::exists(dir_ / "text-areas"));
}

// A folder the driver makes itself is made as the daemon's install step makes it: the
// daemon's group's to write (2770, whatever the maker's umask), so that a second user of
// the group can add the record of another scale.
TEST_F(ExtTextCursorTest, AFolderTheDriverMakesIsTheDaemonsGroupsToWrite) {
    const fs::path folder = dir_ / "text-areas";
    // As root the folder can be given to any group: that of a user other than the maker.
    const passwd* other = geteuid() == 0 ? getpwnam("daemon") : nullptr;
    const gid_t expectedGroup = other != nullptr ? other->pw_gid : getegid();
    if (other != nullptr) setenv("ZEMTA_SERVICE_USER", "daemon", 1);
    ExtTextCursor cursor(Log(), [&] { return folder.string(); });
    const mode_t old = umask(022);
    const auto placement = cursor.Place("00000009", kAreaStart, kChains, {Message(1, 1)});
    umask(old);
    unsetenv("ZEMTA_SERVICE_USER");
    ASSERT_TRUE(placement);
    EXPECT_EQ(placement->First, (std::vector<int>{kAreaStart}));
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 02770u);
    EXPECT_EQ(info.st_gid, expectedGroup);
    ASSERT_EQ(stat((folder / "00000009").c_str(), &info), 0);
    EXPECT_EQ(info.st_gid, expectedGroup);  // the record takes the folder's group
}

// A record that cannot be read or written fails the placement with a level-5 line, and
// nothing is written anywhere else in its place.
TEST_F(ExtTextCursorTest, ARecordThatCannotBeKeptFailsThePlacement) {
    const fs::path folder = dir_ / "text-areas";
    fs::create_directories(folder);
    std::ofstream(dir_ / "outside") << "17\n";
    // A record this version wrote, cut by a write that never ended, or with an older
    // record's lines left behind.
    std::string whole;
    {
        ExtTextCursor cursor(nullptr);
        ASSERT_TRUE(cursor.Place("00000010", kAreaStart, kChains, {Message(1, 2), Message(2, 2)}));
        whole = Record("00000010");
        fs::remove(folder / "00000010");
    }
    struct Case {
        const char* what;
        std::string serial;
        std::function<void()> prepare;
        std::string folder = "";
        std::string reason;
    };
    const Case cases[] = {
        {"a folder that cannot be made", "00000001", [] {}, "/proc/zemta-no-such-folder/text-areas",
         "cannot create the folder /proc/zemta-no-such-folder/text-areas"},
        {"a record that is a folder", "00000002", [&] { fs::create_directory(folder / "00000002"); }, "",
         "00000002 is a folder"},
        {"a record that holds no number", "00000003",
         [&] { std::ofstream(folder / "00000003") << "three thousand\n"; }, "", "holds no record of blocks"},
        {"a record that is cut off", "00000004", [&] { std::ofstream(folder / "00000004") << "3004"; }, "",
         "holds no record of blocks"},
        {"a record that is a link", "00000005",
         [&] { fs::create_symlink(dir_ / "outside", folder / "00000005"); }, "",
         "00000005 is a symbolic link"},
        {"a record cut before its last line", "00000006",
         [&] { std::ofstream(folder / "00000006") << whole.substr(0, whole.rfind("end")); }, "",
         "holds no record of blocks"},
        {"a record whose lines were mixed with another's", "00000007",
         [&] {
             std::string mixed = whole;
             mixed[mixed.find("M 2 ") + 2] = '3';
             std::ofstream(folder / "00000007") << mixed;
         },
         "", "holds no record of blocks"},
        {"a serial number that is a path", "../outside", [] {}, "", "no usable serial number"},
        {"a serial number with a separator", "..\\Settings", [] {}, "", "no usable serial number"},
        {"no serial number", "", [] {}, "", "no usable serial number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        log_.clear();
        ExtTextCursor cursor(Log(), [&] { return c.folder; });
        EXPECT_EQ(cursor.Place(c.serial, kAreaStart, kChains, {Message(1, 2)}), std::nullopt);
        ASSERT_EQ(log_.size(), 1u);
        EXPECT_EQ(log_[0].rfind("5 UDPModule: The record of the extended-text blocks in use on the scale", 0),
                  0u)
            << log_[0];
        EXPECT_NE(log_[0].find(c.reason), std::string::npos) << log_[0];
        EXPECT_NE(log_[0].find("no long text is written that could lie over another."), std::string::npos);
        EXPECT_EQ(testutil::ReadFile(dir_ / "outside"), "17\n");
    }
    EXPECT_FALSE(registry::TRegistry().KeyExists("Software\\ZEMTA\\ZemtaDriver\\Settings"));
    // A record whose last write went whole over a longer one reads as the new one.
    {
        std::ofstream(folder / "00000011") << whole << "M 9 3900 2 0000000000000001\n";
        ExtTextCursor cursor(Log());
        const auto placement = cursor.Place("00000011", kAreaStart, kChains, {Message(3, 2)});
        ASSERT_TRUE(placement);
        EXPECT_EQ(placement->First, (std::vector<int>{3004}));
    }
    // A clear rewrites a damaged record whole.
    ExtTextCursor cursor(Log());
    EXPECT_TRUE(cursor.Restart("00000003"));
    const auto placement = cursor.Place("00000003", kAreaStart, kChains, {Message(1, 1)});
    ASSERT_TRUE(placement);
    EXPECT_EQ(placement->First, (std::vector<int>{kAreaStart}));
}

// Earlier versions kept only the next free block, in the hive or in the record: the
// blocks below it stay held by texts of unknown numbers until a clear.
TEST_F(ExtTextCursorTest, ACountLeftByAnEarlierVersionIsHonoured) {
    {
        registry::TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(ExtTextCursor::LegacyRegistryKey() + "\\00000009", true));
        reg.WriteInteger("NextBlock", 3500);
    }
    fs::create_directories(dir_ / "text-areas");
    std::ofstream(dir_ / "text-areas" / "00000008") << "3100\n";
    ExtTextCursor cursor(Log());
    EXPECT_EQ(Write(cursor, "00000009", kChains, {Message(1, 4)}), (std::vector<int>{3500}));
    EXPECT_EQ(Write(cursor, "00000009", kChains, {Message(1, 4, 2)}), (std::vector<int>{3504}));
    EXPECT_EQ(Write(cursor, "00000009", kChains, {Message(2, 4)}), (std::vector<int>{3500}));
    EXPECT_EQ(Write(cursor, "00000008", kChains, {Message(1, 1)}), (std::vector<int>{3100}));
    EXPECT_EQ(Write(cursor, "00000008", kChains, {Message(1, 1, 2)}), (std::vector<int>{3101}));
    EXPECT_EQ(Write(cursor, "00000008", kChains, {Message(2, 1)}), (std::vector<int>{3100}));
    EXPECT_TRUE(cursor.Restart("00000009"));
    EXPECT_EQ(Write(cursor, "00000009", kChains, {Message(1, 1)}), (std::vector<int>{kAreaStart}));
    EXPECT_EQ(Write(cursor, "00000010", kChains, {Message(1, 1)}), (std::vector<int>{kAreaStart}));
    EXPECT_TRUE(log_.empty());
}

// What the scale's own records say is learned: the texts found are what the area holds,
// whatever the record said before, held by their numbers; what the blocks held is known,
// as it is for blocks a settled write sent; the stamp read with them is the record's; a
// placement that is not sent gives its blocks back.
TEST_F(ExtTextCursorTest, WhatTheScalesRecordsSayIsLearned) {
    ExtTextCursor cursor(Log());
    const auto printed = [](Text text, uint64_t mark) {
        text.BlockPrints = [mark, blocks = text.Blocks](int first) {
            std::vector<uint64_t> prints;
            for (int k = 0; k < blocks; ++k)
                prints.push_back(mark * 1000000 + static_cast<uint64_t>(first + k));
            return prints;
        };
        return text;
    };
    // A record first made by a placement keeps no stamp.
    auto placed = cursor.Place("00000004", kAreaStart, kChains, {Message(1, 2)});
    ASSERT_TRUE(placed);
    EXPECT_EQ(cursor.RecordedStamp("00000004"), "");
    EXPECT_EQ(placed->Fresh, (std::vector<bool>{true}));
    // Not sent: the blocks are free again.
    EXPECT_TRUE(cursor.Withdraw("00000004", {Message(1, 2)}, *placed));
    placed = cursor.Place("00000004", kAreaStart, kChains, {Message(2, 1)});
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->First, (std::vector<int>{3000}));
    // Placed and never sent nor withdrawn (a kill): the scale's records know nothing of it.

    // The scale's records refer to message 7 on 3000-3001 and goods 9 on 3003; block 3002
    // was seen holding something no record refers to.
    ASSERT_TRUE(cursor.Learn(
        "00000004", {{Holder::Message, 7, 3000, 2, 7 * 100000 + 3000}, {Holder::GoodsName, 9, 3003, 1, 5}},
        {{3000, 11}, {3001, 12}, {3002, 13}, {3003, 14}}, "00000000000000ab"));
    EXPECT_EQ(cursor.RecordedStamp("00000004"), "00000000000000ab");
    placed = cursor.Place("00000004", kAreaStart, kChains, {printed(Message(1, 2), 1), Message(7, 2, 7)});
    ASSERT_TRUE(placed && placed->Unplaced == 0);
    // Message 7 as the scale holds it stays; message 1 goes where no text lies.
    EXPECT_EQ(placed->First, (std::vector<int>{3004, 3000}));
    EXPECT_EQ(placed->Fresh, (std::vector<bool>{true, false}));
    EXPECT_EQ(placed->Known, (std::map<int, uint64_t>{{3000, 11}, {3001, 12}}));
    ASSERT_TRUE(cursor.Settle("00000004", {printed(Message(1, 2), 1), Message(7, 2, 7)}, *placed));
    // Message 1 rewritten beside itself: its old blocks are known to hold what went there.
    ASSERT_EQ(Write(cursor, "00000004", kChains, {printed(Message(1, 2, 2), 2)}), (std::vector<int>{3006}));
    placed = cursor.Place("00000004", kAreaStart, kChains, {Message(3, 1), Message(4, 2)});
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->First, (std::vector<int>{3002, 3004}));
    EXPECT_EQ(placed->Known, (std::map<int, uint64_t>{{3002, 13}, {3004, 1003004}, {3005, 1003005}}));
    EXPECT_TRUE(cursor.Withdraw("00000004", {Message(3, 1), Message(4, 2)}, *placed));

    // Another computer wrote since: the scale's records now refer to message 8 on 3001
    // alone. What the record listed before (message 7 on 3000-3001, message 1 on
    // 3006-3007, goods 9 on 3003) is no longer held, and message 7 is not taken to be there.
    ASSERT_TRUE(cursor.Learn("00000004", {{Holder::Message, 8, 3001, 1, 99}}, {}, "00000000000000cd"));
    EXPECT_EQ(Write(cursor, "00000004", kChains, {Message(7, 2, 7)}), (std::vector<int>{3002}));
    EXPECT_EQ(Write(cursor, "00000004", kChains, {Message(9, 3)}), (std::vector<int>{3004}));
    EXPECT_EQ(cursor.RecordedStamp("00000004"), "00000000000000cd");
    // A stamp this machine is about to leave is recorded.
    ASSERT_TRUE(cursor.SetStamp("00000004", "0123456789abcdef"));
    EXPECT_EQ(cursor.RecordedStamp("00000004"), "0123456789abcdef");
    // A clear forgets everything, and the erased stamp block is this machine's.
    ASSERT_TRUE(cursor.Restart("00000004"));
    EXPECT_EQ(cursor.RecordedStamp("00000004"), "erased");
    placed = cursor.Place("00000004", kAreaStart, kChains, {Message(1, 1)});
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->First, (std::vector<int>{kAreaStart}));
    EXPECT_TRUE(placed->Known.empty());
    EXPECT_TRUE(log_.empty()) << log_.front();
}

// What a stamp block is called in the record: an erased block alike whatever its fill, and
// every other block by its bytes; new stamps differ from each other.
TEST_F(ExtTextCursorTest, StampsAreNamedByTheirBytes) {
    const std::vector<uint8_t> zeros(256, 0), ones(256, 0xFF);
    EXPECT_EQ(ExtTextCursor::StampOf(zeros.data(), zeros.size()), "erased");
    EXPECT_EQ(ExtTextCursor::StampOf(ones.data(), ones.size()), "erased");
    std::vector<uint8_t> sevens(256, 7);
    EXPECT_EQ(ExtTextCursor::StampOf(sevens.data(), sevens.size()).size(), 16u);
    const std::vector<uint8_t> a = ExtTextCursor::NewStamp(), b = ExtTextCursor::NewStamp();
    ASSERT_EQ(a.size(), 256u);
    EXPECT_NE(ExtTextCursor::StampOf(a.data(), a.size()), ExtTextCursor::StampOf(b.data(), b.size()));
    EXPECT_NE(ExtTextCursor::StampOf(a.data(), a.size()), "erased");
    ExtTextCursor cursor(Log());
    EXPECT_FALSE(cursor.SetStamp("00000005", "not a stamp"));
    EXPECT_EQ(cursor.RecordedStamp("00000005"), "");
}

// A stamp carries the blocks its write claims: read back, every claimed block is covered,
// whether the claims fit one by one or, too many for the block, are joined with their
// nearest neighbours; any other bytes claim nothing.
TEST_F(ExtTextCursorTest, AStampCarriesEveryBlockItsWriteClaims) {
    using Span = ExtTextCursor::Span;
    const auto blocksOf = [](const std::vector<Span>& spans) {
        std::set<int> blocks;
        for (const Span& s : spans)
            for (int k = 0; k < s.Count; ++k) blocks.insert(s.First + k);
        return blocks;
    };
    std::vector<Span> many, scattered;
    for (int k = 0; k < 300; ++k) many.push_back({3000 + 3 * k, 2});  // 300 chains, a gap each
    for (int k = 0; k < 200; ++k) scattered.push_back({4003 + 7 * k * k % 60000, 1});  // names here and there
    struct Case {
        const char* what;
        std::vector<Span> claims;
        size_t mostExtra;  // blocks joining may take in beside the claimed
    };
    const Case cases[] = {
        {"none", {}, 0},
        {"one", {{3600, 402}}, 0},
        {"touching ones are one", {{3000, 2}, {3002, 2}, {3004, 1}}, 0},
        {"the highest blocks", {{0xFFFE, 1}, {3000, 1}}, 0},
        {"300 chains", many, 299},
        {"200 scattered names", scattered, 60000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> stamp = ExtTextCursor::NewStamp(c.claims);
        ASSERT_EQ(stamp.size(), 256u);
        const std::set<int> claimed = blocksOf(c.claims);
        const std::set<int> read = blocksOf(ExtTextCursor::ClaimsOf(stamp.data(), stamp.size()));
        EXPECT_TRUE(std::includes(read.begin(), read.end(), claimed.begin(), claimed.end()));
        EXPECT_LE(read.size(), claimed.size() + c.mostExtra);
        EXPECT_NE(ExtTextCursor::StampOf(stamp.data(), stamp.size()), "erased");
    }
    std::vector<uint8_t> other(256, 0x41);
    EXPECT_TRUE(ExtTextCursor::ClaimsOf(other.data(), other.size()).empty());
    const std::vector<uint8_t> erased(256, 0xFF);
    EXPECT_TRUE(ExtTextCursor::ClaimsOf(erased.data(), erased.size()).empty());
}

// A record that is no record (cut by a write that never ended, mixed with another, written
// by hand) is set aside with a level-5 line when the stamp is looked for, and keeps none:
// the write then learns the blocks in use from the scale. The bytes are kept for a look.
TEST_F(ExtTextCursorTest, ADamagedRecordIsSetAsideAndKeepsNoStamp) {
    std::string whole;
    {
        ExtTextCursor cursor(nullptr);
        ASSERT_TRUE(cursor.Place("00000020", kAreaStart, kChains, {Message(1, 2), Message(2, 2)}));
        ASSERT_TRUE(cursor.SetStamp("00000020", "0123456789abcdef"));
        whole = Record("00000020");
    }
    const std::string cases[] = {
        whole.substr(0, whole.size() / 2),                          // cut
        whole.substr(0, whole.rfind("end")),                        // cut before its last line
        "text-blocks 1\nM 1 3000 two 0\nend 1 0000000000000000\n",  // a line that is none
        "three thousand\n",                                         // no count of an earlier version
    };
    int n = 0;
    for (const std::string& damaged : cases) {
        SCOPED_TRACE(n);
        const std::string serial = "000000" + std::to_string(30 + n++);
        fs::create_directories(dir_ / "text-areas");
        std::ofstream(dir_ / "text-areas" / serial) << damaged;
        log_.clear();
        ExtTextCursor cursor(Log());
        EXPECT_EQ(cursor.RecordedStamp(serial), "");
        ASSERT_EQ(log_.size(), 1u);
        EXPECT_EQ(log_[0].rfind("5 UDPModule: The record of the extended-text blocks in use on the scale " +
                                    serial + " is damaged (",
                                0),
                  0u)
            << log_[0];
        EXPECT_NE(log_[0].find("it is set aside as " + (dir_ / "text-areas" / serial).string() +
                               ".damaged, and the blocks in use are learned again from the scale."),
                  std::string::npos)
            << log_[0];
        EXPECT_EQ(testutil::ReadFile(dir_ / "text-areas" / (serial + ".damaged")), damaged);
        // The record starts again.
        const auto placed = cursor.Place(serial, kAreaStart, kChains, {Message(1, 1)});
        ASSERT_TRUE(placed);
        EXPECT_EQ(placed->First, (std::vector<int>{kAreaStart}));
    }
    // Read and written again, a record is the same record; a damaged one is none.
    const std::optional<std::string> again = ExtTextCursor::RecordReadAndWritten(whole);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, whole);
    EXPECT_EQ(ExtTextCursor::RecordReadAndWritten(cases[0]), std::nullopt);
    // An earlier version's count: the blocks below it held by texts of unknown numbers.
    const std::optional<std::string> earlier = ExtTextCursor::RecordReadAndWritten("3100\n");
    ASSERT_TRUE(earlier);
    EXPECT_EQ(earlier->rfind("text-blocks 1\nU 0 0 3100 0000000000000000\nend 1 ", 0), 0u) << *earlier;
}

// A record is read line by line in the form it is written, at the largest it grows to: every
// block of the area held by a text of the largest goods number and known by its bytes, read
// and written again byte for byte. A line off that form (a field too many or too few, a
// space too many, a number past its field) makes the record damaged, never misread.
TEST_F(ExtTextCursorTest, ARecordReadsBackExactlyAndAnyOtherLineIsDamage) {
    // The lines with the end line this version writes after them.
    const auto withEnd = [](const std::vector<std::string>& lines) {
        std::string text = "text-blocks 1\n";
        for (const std::string& line : lines) text += line + "\n";
        const uint64_t print =
            ExtTextCursor::Fingerprint(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(print));
        return text + "end " + std::to_string(lines.size()) + " " + hex + "\n";
    };
    std::vector<std::string> largest;
    char line[96];
    for (int block = 0; block < 0xFFFF; ++block) {
        std::snprintf(line, sizeof line, "G %lld %d 1 %016llx", 999999999999LL - block, block,
                      0xFFFFFFFFFFFFFFFFULL - static_cast<unsigned long long>(block));
        largest.push_back(line);
    }
    for (int block = 0; block < 0x10000; ++block) {
        std::snprintf(line, sizeof line, "block %d %016llx", block,
                      0x8000000000000000ULL + static_cast<unsigned long long>(block) * 7919);
        largest.push_back(line);
    }
    largest.push_back("stamp 0123456789abcdef");
    const std::string whole = withEnd(largest);
    ASSERT_GT(whole.size(), 4u << 20);
    EXPECT_EQ(ExtTextCursor::RecordReadAndWritten(whole), whole);

    const std::vector<std::string> good = {"U 0 0 3000 0000000000000000", "M 1 3000 3 00000000000000ab",
                                           "block 3000 00000000000000cd", "stamp erased"};
    EXPECT_EQ(ExtTextCursor::RecordReadAndWritten(withEnd(good)), withEnd(good));
    const std::string offForm[] = {
        "M 1 3000 3 ab cd",                  // a field too many
        "M 1 3000 3",                        // one too few
        "M 1  3000 3 ab",                    // two spaces
        "M 1 3000 3 ab ",                    // a space at the end
        "X 1 3000 3 ab",                     // no kind of holder
        "MM 1 3000 3 ab",                    // nor is this
        "M +1 3000 3 ab",                    // a sign the record never writes
        "M 1 3000 3 0x1",                    // nor a prefix
        "M 1 3000 3 10000000000000000",      // seventeen hex digits
        "M 1 65535 2 ab",                    // past the last block
        "M 1 3000 0 ab",                     // no blocks
        "M 99999999999999999999 3000 3 ab",  // past a number's range
        "block 65536 ab",                    // past the last block
        "block 3000",                        // no fingerprint
        "stamp 0123",                        // no stamp
    };
    for (const std::string& bad : offForm) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(ExtTextCursor::RecordReadAndWritten(withEnd({good[0], bad})), std::nullopt);
    }
    // The end line counts the lines and prints what is before it.
    std::string miscounted = withEnd(good);
    miscounted.replace(miscounted.rfind("end 4"), 5, "end 3");
    EXPECT_EQ(ExtTextCursor::RecordReadAndWritten(miscounted), std::nullopt);
    std::string reprinted = withEnd(good);
    reprinted[reprinted.size() - 2] = reprinted[reprinted.size() - 2] == '0' ? '1' : '0';
    EXPECT_EQ(ExtTextCursor::RecordReadAndWritten(reprinted), std::nullopt);
}

// Changed texts that do not fit beside the old ones go in rounds: those that find room now
// are placed, the others wait for the blocks the first ones' old texts leave free; texts
// that would not find room even so are refused as before, and nothing is recorded.
TEST_F(ExtTextCursorTest, ChangedTextsThatDoNotFitBesideTheOldGoInRounds) {
    ExtTextCursor cursor(Log());
    // Ten blocks where chains may begin; five texts of two blocks fill them.
    const ExtTextCursor::Region small{kAreaStart, kAreaStart + 9};
    std::vector<Text> old, changed;
    for (int m = 1; m <= 5; ++m) {
        old.push_back(Message(m, 2, 1));
        changed.push_back(Message(m, 2, 2));
    }
    ASSERT_EQ(Write(cursor, "00000012", small, {old[0], old[1], old[2]}),
              (std::vector<int>{3000, 3002, 3004}));
    // Three changed texts, four free blocks: two now, the third once they have settled.
    const std::vector<Text> three{changed[0], changed[1], changed[2]};
    auto placed = cursor.Place("00000012", kAreaStart, small, three, true);
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->Unplaced, 0);
    EXPECT_EQ(placed->First, (std::vector<int>{3006, 3008, -1}));
    EXPECT_EQ(placed->Later, (std::vector<bool>{false, false, true}));
    // Without rounds the same placement is refused.
    ASSERT_TRUE(cursor.Withdraw("00000012", three, *placed));
    auto refused = cursor.Place("00000012", kAreaStart, small, three);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->Unplaced, 1);
    placed = cursor.Place("00000012", kAreaStart, small, three, true);
    ASSERT_TRUE(placed);
    // The text that waits keeps its old blocks when the first round settles.
    ASSERT_TRUE(cursor.Settle("00000012", three, *placed));
    placed = cursor.Place("00000012", kAreaStart, small, {changed[2]}, true);
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->First, (std::vector<int>{3000}));
    EXPECT_EQ(placed->Later, (std::vector<bool>{false}));
    ASSERT_TRUE(cursor.Settle("00000012", {changed[2]}, *placed));
    // Now 3000, 3006 and 3008 are held; 3002-3005 free.
    EXPECT_EQ(Write(cursor, "00000012", small, {Message(6, 4)}), (std::vector<int>{3002}));

    // Full: five old texts, every one changed. No round can place a first text: refused,
    // and nothing recorded.
    ASSERT_TRUE(cursor.Restart("00000013"));
    ASSERT_EQ(Write(cursor, "00000013", small, old), (std::vector<int>{3000, 3002, 3004, 3006, 3008}));
    const std::string full = Record("00000013");
    refused = cursor.Place("00000013", kAreaStart, small, changed, true);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->Unplaced, 5);
    EXPECT_EQ(Record("00000013"), full);
    // One of them written as a plain record frees the room for the rest, in rounds.
    std::vector<Text> oneShort = changed;
    oneShort[4] = Message(5, 0);
    placed = cursor.Place("00000013", kAreaStart, small, oneShort, true);
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->Unplaced, 0);
    EXPECT_EQ(placed->Later, (std::vector<bool>{true, true, true, true, false}));
    EXPECT_TRUE(log_.empty()) << log_.front();
}

TEST(DriverStateFolder, BesideTheHiveUnlessTheSettingNamesAnAbsoluteFolder) {
    const fs::path dir = testutil::MakeScratchFolder("zemta-state-folder");
    setenv("ZEMTA_REGISTRY", (dir / "registry.reg").c_str(), 1);
    EXPECT_EQ(DriverStateFolder(), (dir / "text-areas").string());
    struct Case {
        std::string value;
        std::string folder;
    };
    const Case cases[] = {
        {"/srv/zemta/state", "/srv/zemta/state"},
        {"/srv/zemta/state/", "/srv/zemta/state"},
        {"relative/state", (dir / "text-areas").string()},
        {"", (dir / "text-areas").string()},
    };
    for (const Case& c : cases) {
        registry::TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(kDriverSettingsKey, true));
        reg.WriteString(kStateFolderValue, c.value);
        EXPECT_EQ(DriverStateFolder(), c.folder) << c.value;
    }
    {
        registry::TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(kDriverSettingsKey, true));
        reg.WriteInteger(kStateFolderValue, 1);
    }
    EXPECT_EQ(DriverStateFolder(), (dir / "text-areas").string());
    setenv("ZEMTA_REGISTRY", "/var/lib/zemta/registry.reg", 1);
    EXPECT_EQ(DefaultDriverStateFolder(), "/var/lib/zemta/text-areas");
    unsetenv("ZEMTA_REGISTRY");
    EXPECT_EQ(DefaultDriverStateFolder(), "/var/lib/zemta/text-areas");
    fs::remove_all(dir);
}

}  // namespace
