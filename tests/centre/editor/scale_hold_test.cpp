// The loading daemon's goods load and the editor's goods transfers on one scale from two
// driver objects at once, as two programs of one computer meet there: each holds the
// scale from its first call to its last, so a read started in the middle of a load waits
// and sees the whole new list, and a send never lands between another's batches.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "centre/editor/core/goods_transfer.h"
#include "common/goods_record_room.h"
#include "service/jobs/job_context.h"
#include "service/jobs/job_data.h"
#include "service/jobs/job_kinds.h"
#include "service/jobs/job_senders.h"
#include "service/service_driver.h"
#include "sim/scale_simulator.h"
#include "tests/centre/editor/goods_row_fill.h"
#include "tests/centre/shell/centre_fakes.h"
#include "tests/driver/automation/driver_fixture.h"
#include "tests/support/goods_job_layout.h"

using com::Variant;
using namespace editor;
using namespace std::chrono_literals;

namespace {

// Twelve batches of goods and two of messages: long enough to be met in the middle.
constexpr int kDaemonGoods = 1200;
constexpr int kDaemonMessages = 150;

class ScaleHoldAcrossPrograms : public DriverFixture {
  public:
    void SetUp() override {
        DriverFixture::SetUp();
        centretest::App();
        RegisterDriverWithShortTimeouts();
        scale_ = sim::ScaleSimulator::StartUdp();
        ASSERT_NE(scale_, nullptr);
        // Slow enough that a load of the daemon's takes a while to meet in its middle.
        scale_->SetReplyDelay(1);
    }
    void TearDown() override {
        if (daemon_.joinable()) daemon_.join();
        scale_.reset();
        DriverFixture::TearDown();
    }
    com::OleObject Connect() {
        com::OleObject d = CreateServiceDriver();
        d.Put("IPAddress", Variant::FromUtf8(scale_->Address()));
        return d;
    }
    // The daemon's goods job (clear, a SetAllPLU per 100 goods, the messages) of
    // kDaemonGoods goods named "Item n", on a thread of its own with an object of its own.
    void StartDaemonLoad() {
        std::string file;
        for (int n = 1; n <= kDaemonGoods; ++n) {
            file += std::to_string(n) + ";Item " + std::to_string(n) + ";" + std::to_string(n) + ".25";
            if (n <= kDaemonMessages) file += ";Text " + std::to_string(n);
            file += "\r\n";
        }
        const std::string path = (dir_ / "job.dat").string();
        std::ofstream(path, std::ios::binary) << file;
        daemon_ = std::thread([this, path] {
            com::OleObject d = Connect();
            TJobContext job;
            job.Driver = &d;
            job.CommandNo = 1;
            job.DataFileName = path;
            testutil::SemicolonGoodsLayout(job.Settings, true);
            job.Log = [this](int, const std::string& text) {
                std::lock_guard lock(logMutex_);
                daemonLog_.push_back(text);
            };
            job.SetScaleState = [](int) {};
            daemonOk_ = LoadCommandData(job) && SendCommandData(job);
            daemonDone_ = true;
        });
    }
    // Until the daemon's job has sent its second batch of goods (the scale holds part of
    // the new list); false when it never does.
    bool WaitForDaemonsMiddle() {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline && !daemonDone_) {
            {
                std::lock_guard lock(logMutex_);
                for (const std::string& line : daemonLog_)
                    if (line.find("> Send PLUs (1/") != std::string::npos) return true;
            }
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }
    bool DaemonEndedWell() {
        daemon_.join();
        return daemonOk_;
    }
    // The goods the scale holds, read by an object of its own: number -> name.
    std::map<int, std::string> ReadBack() {
        com::OleObject d = Connect();
        d.Call("GetAllPLU");
        EXPECT_EQ(d.Get("LastError").ToInt(), 0) << d.Get("LastErrorMessage").ToUtf8();
        std::map<int, std::string> held;
        for (int n = 1, count = d.Get("PLUCount").ToInt(); n <= count; ++n) {
            d.Put("PLU_CurrentNo", Variant(n));
            held[d.Get("PLU_Number").ToInt()] = d.Get("PLU_Name").ToUtf8();
        }
        return held;
    }
    static std::map<int, std::string> DaemonsList() {
        std::map<int, std::string> list;
        for (int n = 1; n <= kDaemonGoods; ++n) list[n] = "Item " + std::to_string(n);
        return list;
    }

    std::unique_ptr<sim::ScaleSimulator> scale_;
    std::thread daemon_;
    std::mutex logMutex_;
    std::vector<std::string> daemonLog_;
    std::atomic<bool> daemonOk_{false}, daemonDone_{false};
};

// A read that starts while the daemon loads: a bare GetAllPLU of another object, and the
// editor's get (goods, texts, hot keys), each waits for the load's end and returns all of
// it with success, never the part sent so far.
TEST_F(ScaleHoldAcrossPrograms, AReadInTheMiddleOfADaemonLoadWaitsAndSeesTheWholeList) {
    struct Reader {
        const char* what;
        std::function<std::map<int, std::string>(ScaleHoldAcrossPrograms&)> read;
    } const readers[] = {
        {"a driver object's GetAllPLU", [](ScaleHoldAcrossPrograms& t) { return t.ReadBack(); }},
        {"the editor's get",
         [](ScaleHoldAcrossPrograms& t) {
             com::OleObject d = t.Connect();
             TGoodsGrid grid;
             THotKeyMap keys;
             const GoodsTransferReport report = GetGoods(d, grid, keys, true, GoodsDefaults{}, [] {});
             EXPECT_TRUE(report.ok) << d.Get("LastErrorMessage").ToUtf8();
             std::map<int, std::string> held;
             for (int r = 1; r < grid.RowCount(); ++r)
                 held[grid.Cell(r, kColNumber).toInt()] = grid.Cell(r, kColName).toStdString();
             return held;
         }},
    };
    for (const Reader& reader : readers) {
        SCOPED_TRACE(reader.what);
        daemonDone_ = false;
        daemonLog_.clear();
        StartDaemonLoad();
        ASSERT_TRUE(WaitForDaemonsMiddle()) << "the load never reached its second batch";
        const std::map<int, std::string> seen = reader.read(*this);
        EXPECT_TRUE(DaemonEndedWell());
        ASSERT_EQ(seen.size(), static_cast<size_t>(kDaemonGoods));
        EXPECT_EQ(seen, DaemonsList());
    }
}

// The editor's send (clear, goods, texts) asked for while the daemon loads waits for the
// load and then lands whole: the scale holds the editor's list and its texts, nothing of
// the daemon's batches after the editor's clear, and its message numbers are its own.
TEST_F(ScaleHoldAcrossPrograms, TheEditorsSendAndADaemonLoadLandOneAfterTheOtherEachWhole) {
    constexpr int kEditorGoods = 300;
    TGoodsGrid grid;
    grid.SetRowCount(kEditorGoods + 1);
    for (int r = 1; r <= kEditorGoods; ++r) {
        editortest::PersonRow(grid, r, 5000 + r, QString("Editor %1").arg(r));
        if (r % 3 == 0) grid.SetCell(r, kColMessage1, QString("Label %1").arg(r));
    }
    StartDaemonLoad();
    ASSERT_TRUE(WaitForDaemonsMiddle()) << "the load never reached its second batch";
    com::OleObject editorDriver = Connect();
    editorDriver.Call("TestLink");
    ASSERT_EQ(editorDriver.Get("LastError").ToInt(), 0);
    const GoodsTransferReport report =
        SendGoods(editorDriver, grid, GoodsSendOptions{true}, [](const QString&) {});
    EXPECT_TRUE(report.ok) << editorDriver.Get("LastErrorMessage").ToUtf8();
    EXPECT_EQ(report.goods, kEditorGoods);
    EXPECT_TRUE(DaemonEndedWell());

    // Read back as the editor reads: the goods with their label texts.
    com::OleObject d = Connect();
    TGoodsGrid back;
    THotKeyMap keys;
    ASSERT_TRUE(GetGoods(d, back, keys, false, GoodsDefaults{}, [] {}).ok)
        << d.Get("LastErrorMessage").ToUtf8();
    ASSERT_EQ(back.RowCount(), kEditorGoods + 1);
    for (int r = 1; r <= kEditorGoods; ++r) {
        const int number = back.Cell(r, kColNumber).toInt();
        ASSERT_GT(number, 5000) << "row " << r << " holds goods of the daemon's load";
        EXPECT_EQ(back.Cell(r, kColName), QString("Editor %1").arg(number - 5000));
        EXPECT_EQ(back.Cell(r, kColMessage1).trimmed(),
                  (number - 5000) % 3 == 0 ? QString("Label %1").arg(number - 5000) : QString())
            << number;
    }
}

// The face itself: a hold for writing keeps another object's operations waiting until it
// is released (and a stop request ends such a wait), the holder's own operations go on
// under it, and an object without a link test learns its scale before it holds.
TEST_F(ScaleHoldAcrossPrograms, AHoldKeepsOtherObjectsOutUntilReleasedAndNeverItsOwnOperations) {
    com::OleObject holder = Connect();  // no link test yet: the hold runs one
    std::optional<ScaleHold> hold;
    hold.emplace(holder, true);
    ASSERT_TRUE(hold->Held());
    holder.Call("ClearAllPLUAndMessages");
    ASSERT_EQ(holder.Get("LastError").ToInt(), 0) << holder.Get("LastErrorMessage").ToUtf8();
    holder.Call("GetAllPLU");  // a read of the holder under its own write hold
    ASSERT_EQ(holder.Get("LastError").ToInt(), 0) << holder.Get("LastErrorMessage").ToUtf8();

    // Another object's hold waits; its stop request ends the wait with nothing held.
    com::OleObject other = Connect();
    other.Call("TestLink");
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(300ms);
        stop = true;
    });
    const auto start = std::chrono::steady_clock::now();
    {
        const ScaleHold waited(other, false, [&] { return !stop.load(); });
        EXPECT_FALSE(waited.Held());
        EXPECT_TRUE(waited.Failed());
        EXPECT_EQ(other.Get("LastError").ToInt(), 8);  // the wait was cancelled
    }
    stopper.join();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);

    // Another object's plain read waits for the release and then succeeds.
    std::atomic<bool> read{false};
    std::thread reader([&] {
        com::OleObject d = Connect();
        d.Call("GetAllPLU");
        EXPECT_EQ(d.Get("LastError").ToInt(), 0) << d.Get("LastErrorMessage").ToUtf8();
        read = true;
    });
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(read.load()) << "a read went on under another object's write hold";
    hold.reset();
    reader.join();
    EXPECT_TRUE(read.load());

    // Under its own hold for reading the object reads, and a write of its own is refused
    // (409) instead of waiting for its own hold forever.
    {
        const ScaleHold reading(holder, false);
        ASSERT_TRUE(reading.Held());
        holder.Call("GetAllPLU");
        EXPECT_EQ(holder.Get("LastError").ToInt(), 0) << holder.Get("LastErrorMessage").ToUtf8();
        holder.Call("ClearAllPLUAndMessages");
        EXPECT_EQ(holder.Get("LastError").ToInt(), 9);
    }
    holder.Call("ClearAllPLUAndMessages");
    EXPECT_EQ(holder.Get("LastError").ToInt(), 0) << holder.Get("LastErrorMessage").ToUtf8();
}

}  // namespace
