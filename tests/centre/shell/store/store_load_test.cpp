// The configuration file read on a thread of its own: the settings, the
// count and the rows are handed over as they come, and give what the whole
// file read at once gives.

#include "centre/shell/store/store_load.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "centre/shell/store/config_store.h"
#include "tests/support/scratch_folder.h"

namespace fs = std::filesystem;
using namespace centre;

namespace {

class StoreLoadTest : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = testutil::MakeScratchFolder("zemta-centre-storeload");
        settings_.ProgramPath = (dir_ / "Kalmetor").string();
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Path() const { return (dir_ / "Kalmetor.xml").string(); }

    // A file as the program leaves it: every setting, then rows entries.
    void WriteStored(int rows) {
        ASSERT_TRUE(LoadProgramSettings(settings_));
        settings_.FirstRun = false;
        SaveProgramSettings(settings_);
        std::vector<ScaleRow> list(static_cast<size_t>(rows));
        for (int i = 0; i < rows; ++i) {
            ScaleRow& row = list[static_cast<size_t>(i)];
            row.SetCell(kColName, "Весы " + std::to_string(i));
            row.SetCell(kColIPAddress,
                        "10.1." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256));
            if (i % 7 == 3) row.SetCell(kColType, "1");
            if (i % 5 == 0) row.SetCell(kColFirstFont + 7, "/fonts/f" + std::to_string(i) + ".bin");
        }
        SaveScaleList(settings_, list);
    }
    // The rows as the whole file gives them, read anew.
    std::vector<ScaleRow> WholeFileRows() {
        MProgrammSettings fresh;
        fresh.ProgramPath = settings_.ProgramPath;
        EXPECT_TRUE(LoadProgramSettings(fresh));
        std::vector<ScaleRow> rows;
        EXPECT_TRUE(LoadScaleList(fresh, rows));
        return rows;
    }
    static void ExpectSameRows(const std::vector<ScaleRow>& got, const std::vector<ScaleRow>& want,
                               size_t count) {
        ASSERT_GE(got.size(), count);
        ASSERT_GE(want.size(), count);
        for (size_t r = 0; r < count; ++r)
            for (int c = 0; c < kColumnCount; ++c)
                ASSERT_EQ(got[r].Cell(c), want[r].Cell(c)) << "row " << r << " column " << c;
    }

    fs::path dir_;
    MProgrammSettings settings_;
};

TEST_F(StoreLoadTest, ABigListComesInOrderInBatchesWhileTheFileIsRead) {
    constexpr int kRows = 30000;
    WriteStored(kRows);
    std::atomic<int> wakes{0};
    std::atomic<bool> firstBeforeEnd{false};
    StoreLoad load(Path(), [&] {
        if (wakes++ == 0) firstBeforeEnd = !load.Ended();
    });
    std::unique_ptr<cfg::Node> stored = load.WaitSettings();
    ASSERT_TRUE(stored);
    MProgrammSettings read;
    read.ProgramPath = settings_.ProgramPath;
    EXPECT_TRUE(LoadProgramSettingsFrom(read, *stored));  // every value is there
    EXPECT_EQ(read.ServerComputer, "127.0.0.1");
    EXPECT_FALSE(read.FirstRun);
    EXPECT_EQ(load.WaitCount(), kRows);

    // The first rows are handed over long before the end, the rest in batches.
    load.WaitEnd();
    std::vector<ScaleRow> rows = load.TakeRows();
    EXPECT_TRUE(firstBeforeEnd);
    EXPECT_GT(wakes.load(), 2);

    EXPECT_EQ(load.Result(), cfg::ParseResult::Ok);
    EXPECT_TRUE(load.RowsComplete());
    ASSERT_EQ(rows.size(), static_cast<size_t>(kRows));
    ExpectSameRows(rows, WholeFileRows(), kRows);
    EXPECT_EQ(rows[kRows - 1].Cell(kColNumber), std::to_string(kRows));
    EXPECT_EQ(rows[3].Cell(kColIPPort), "15000");  // a terminal's port completed, as on a whole load

    // The document read is the file, and adopted it serves the next save
    // as a document read anew would.
    const std::string before = testutil::ReadFile(Path());
    cfg::Document doc = load.TakeDocument();
    EXPECT_TRUE(doc.Serialize() == before);
    MProgrammSettings owner;
    owner.ProgramPath = settings_.ProgramPath;
    owner.ConfigFileName = Path();
    AdoptConfigDocument(owner, std::move(doc), load.Stamp());
    rows.pop_back();
    SaveScaleList(owner, rows);
    const std::string adopted = testutil::ReadFile(Path());
    std::ofstream(Path(), std::ios::binary | std::ios::trunc) << before;
    MProgrammSettings fresh;
    fresh.ProgramPath = settings_.ProgramPath;
    ASSERT_TRUE(LoadProgramSettings(fresh));
    SaveScaleList(fresh, rows);
    EXPECT_TRUE(testutil::ReadFile(Path()) == adopted);
}

TEST_F(StoreLoadTest, EntriesOutOfTheirOrderLeaveTheListToTheWholeDocument) {
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n<KalmetorConfig><Settings/>"
        "<ScaleList count=\"3\">";
    struct Case {
        const char* entries;
        bool complete;
        size_t handed;     // rows handed over before the order broke
        size_t whole = 3;  // rows of the whole file: the entries it holds
    } cases[] = {
        {"<Scale0><Name>a</Name></Scale0><Scale1/><Scale2><Name>c</Name></Scale2>", true, 3},
        // A second Scale1 and other names are ignored, as on a whole load; an
        // entry beyond the count is part of the list, out of its order here.
        {"<Scale0><Name>a</Name></Scale0><Scale1><Name>b</Name></Scale1><Scale1><Name>x</Name></Scale1>"
         "<Other/><Scale01><Name>y</Name></Scale01><Scale2><Name>c</Name></Scale2>",
         true, 3},
        {"<Scale0><Name>a</Name></Scale0><Scale1><Name>b</Name></Scale1><Scale7/><Scale2><Name>c</Name></"
         "Scale2>",
         false, 2, 4},
        {"<Scale0><Name>a</Name></Scale0><Scale2><Name>c</Name></Scale2><Scale1><Name>b</Name></Scale1>",
         false, 1},
        // Fewer entries than the count: the entries are the list.
        {"<Scale0><Name>a</Name></Scale0><Scale1><Name>b</Name></Scale1>", true, 2, 2},
        {"<Scale0><Name>a</Name></Scale0><Scale1/><Scale2/><Scale3><Name>d</Name></Scale3>", true, 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entries);
        std::ofstream(Path(), std::ios::binary) << head << c.entries << "</ScaleList></KalmetorConfig>\n";
        StoreLoad load(Path(), nullptr);
        EXPECT_FALSE(load.WaitSettings());  // an empty Settings gives nothing to go on
        load.WaitEnd();
        EXPECT_EQ(load.Result(), cfg::ParseResult::Ok);
        EXPECT_EQ(load.RowsComplete(), c.complete);
        std::vector<ScaleRow> rows = load.TakeRows();
        EXPECT_EQ(rows.size(), c.handed);
        // What was handed over is the start of the list the whole file gives.
        std::vector<ScaleRow> whole;
        settings_.FirstRun = false;
        settings_.ConfigFileName = Path();
        ASSERT_TRUE(LoadScaleList(settings_, whole));
        ASSERT_EQ(whole.size(), c.whole);
        ExpectSameRows(rows, whole, rows.size());
    }
}

TEST_F(StoreLoadTest, AFileBrokenHalfWayEndsUnreadableAfterItsFirstRows) {
    WriteStored(5000);
    std::string bytes = testutil::ReadFile(Path());
    bytes.resize(bytes.size() * 3 / 4);  // cut inside the list
    std::ofstream(Path(), std::ios::binary | std::ios::trunc) << bytes << "<Scale</KalmetorConfig>";
    StoreLoad load(Path(), nullptr);
    EXPECT_TRUE(load.WaitSettings());
    EXPECT_EQ(load.WaitCount(), 5000);
    load.WaitEnd();
    EXPECT_EQ(load.Result(), cfg::ParseResult::Malformed);
    EXPECT_FALSE(load.RowsComplete());
    EXPECT_FALSE(load.TakeDocument().Root());
    EXPECT_GT(load.TakeRows().size(), 0u);  // the taker decides what to do with them
    EXPECT_FALSE(load.Error().empty());
}

TEST_F(StoreLoadTest, AStopEndsTheReadingAtOnceAndNothingIsHandedOverAfterwards) {
    WriteStored(60000);
    std::atomic<int> wakes{0};
    std::atomic<bool> go{false};
    StoreLoad load(Path(), [&] {
        // The reader waits at its first batch until the stop is on its way.
        if (wakes++ == 0)
            while (!go) std::this_thread::yield();
    });
    while (wakes == 0) std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    go = true;
    load.Stop();
    const int after = wakes.load();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(load.Ended());
    EXPECT_NE(load.Result(), cfg::ParseResult::Ok);
    EXPECT_FALSE(load.RowsComplete());
    EXPECT_LT(load.TakeRows().size(), 60000u);
    EXPECT_EQ(wakes.load(), after);
}

TEST_F(StoreLoadTest, TheStoredWidthsAreFoundInTheFilesLastBytes) {
    WriteStored(2000);
    settings_.ConfigFileName = Path();
    std::vector<int> widths{1, 2, 3}, none = widths;
    EXPECT_FALSE(PeekGridColumnsAtEnd(settings_, "Form.Grid", none));  // none stored yet
    EXPECT_EQ(none, widths);
    SaveGridColumns(settings_, "Form.Grid", {35, 250, 90});
    SaveGridColumns(settings_, "Other.Grid", {7, 7, 7});
    std::vector<int> peeked{1, 2, 3}, loaded{1, 2, 3};
    EXPECT_TRUE(PeekGridColumnsAtEnd(settings_, "Form.Grid", peeked));
    EXPECT_TRUE(LoadGridColumns(settings_, "Form.Grid", loaded));
    EXPECT_EQ(peeked, (std::vector<int>{35, 250, 90}));
    EXPECT_EQ(peeked, loaded);
    // A tail that does not parse gives nothing.
    std::string bytes = testutil::ReadFile(Path());
    bytes.insert(bytes.rfind("</GridSettings>"), "<Column1>");
    std::ofstream(Path(), std::ios::binary | std::ios::trunc) << bytes;
    std::vector<int> broken{1, 2, 3};
    EXPECT_FALSE(PeekGridColumnsAtEnd(settings_, "Form.Grid", broken));
    EXPECT_EQ(broken, widths);
}

TEST_F(StoreLoadTest, AMissingFileEndsAsMissing) {
    StoreLoad load(Path(), nullptr);
    EXPECT_FALSE(load.WaitSettings());
    EXPECT_EQ(load.WaitCount(), -1);
    load.WaitEnd();
    EXPECT_EQ(load.Result(), cfg::ParseResult::Missing);
}

}  // namespace
