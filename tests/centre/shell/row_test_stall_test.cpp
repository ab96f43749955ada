// A row's Test against a scale that answers: the window thread never stops
// for it, from the click to the answer shown on the row, however long the
// list (the centre is benched with 100,000 rows). The window runs as the
// program does (the real remote control behind the server page, at
// 1024 x 768); the longest stall is bound by three quarters of the silent time-out
// measured in the same run, which a busy machine stretches alike (a window that waited
// on the scale stalls for that long); the design's 0.2 s is a figure of the benchmark,
// printed here.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTableView>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "centre/remote/remote_control_impl.h"
#include "centre/shell/main_window.h"
#include "centre/shell/strings.h"
#include "sim/scale_simulator.h"
#include "tests/centre/shell/window_fixture.h"
#include "tests/support/silent_peers.h"
#include "tests/support/window_stall.h"

using namespace centre;

namespace {

class RowTestStall : public centretest::WindowFixture {
  protected:
    void TearDown() override {
        window_.reset();
        remoteControl_.reset();
        WindowFixture::TearDown();
    }
    // The window over the list, with the program's own remote control.
    TMainControlSoftForm& StartAsTheProgram(const std::vector<std::pair<std::string, std::string>>& entries) {
        window_.reset();
        remoteControl_.reset();
        std::vector<std::string> listed;
        listed.reserve(entries.size());
        for (const auto& [name, address] : entries)
            listed.push_back("<Name>" + name + "</Name><IPAddress>" + address + "</IPAddress>");
        centretest::WriteListedConfig(dir_ / "Kalmetor.xml", listed);
        remoteControl_ = std::make_unique<remote::TRemoteControl>(prompter_);
        window_ = std::make_unique<TMainControlSoftForm>(seams_, *remoteControl_, settings_,
                                                         QStringList{"Kalmetor", "/NODB"});
        remoteControl_->Attach(*window_, settings_);
        EXPECT_TRUE(window_->StartUp());
        window_->WaitForList();
        window_->show();
        window_->resize(1024, 768);
        return *window_;
    }
    // The scale the row asks, with the serial number its Test shows.
    static std::unique_ptr<sim::ScaleSimulator> StartAnsweringScale() {
        auto scale = sim::ScaleSimulator::StartUdp();
        if (!scale) return nullptr;
        sim::NetworkConfig network = scale->Network();
        network.serialNumber = "00123456";
        scale->SetNetwork(network);
        return scale;
    }
    std::unique_ptr<remote::TRemoteControl> remoteControl_;
};

TEST_F(RowTestStall, ARowsTestLeavesTheWindowFreeWhenTheAnswerLands) {
    const auto scale = StartAnsweringScale();
    ASSERT_NE(scale, nullptr);
    const double kStallBoundMs = testutil::StallBoundFor(centretest::SilentScaleTimeoutMs());
    for (const int rows : {10, 100000}) {
        SCOPED_TRACE(rows);
        // Every other row at an address that is never asked here; the answering
        // scale in the middle of the list.
        const int row = rows / 2;
        const std::vector<std::pair<std::string, std::string>> entries =
            testutil::StandInScaleRows(rows, row, scale->Address());
        TMainControlSoftForm& w = StartAsTheProgram(entries);
        ASSERT_EQ(w.model->rowCount(), rows);
        testutil::SpinUntil([] { return false; }, 300);
        // The first Test makes the row's worker and its driver object; the
        // next ones find them made.
        for (int run = 0; run < 3; ++run) {
            SCOPED_TRACE(run);
            w.model->SetCell(row, kColLink, {});
            w.model->SetCell(row, kColSerialNo, {});
            testutil::WindowStallMeter meter;
            bool answered = false;
            QElapsedTimer clock;
            clock.start();
            const double stall =
                meter.Measure([&] { w.ListScaleButtonClick(kColTest, row); },
                              [&] { return w.model->Cell(row, kColLink) == "OK"; }, 15000, &answered);
            const double tookMs = static_cast<double>(clock.elapsed());
            // What the row and the window say when no answer landed, so that a run that
            // fails tells where the Test stopped: never posted (the row's worker busy with
            // another job), waiting for the scale's turn, or answered with an error.
            ScaleWorker& worker = w.WorkerFor(QString::fromStdString(scale->Address()));
            ASSERT_TRUE(answered) << "link \"" << w.model->Cell(row, kColLink).toStdString()
                                  << "\", status \"" << w.StatusText().toStdString() << "\", worker jobs "
                                  << worker.Outstanding()
                                  << (worker.WaitingForTurn() ? ", waiting for the scale's turn" : "")
                                  << ", after " << clock.elapsed() << " ms";
            EXPECT_EQ(w.model->Cell(row, kColSerialNo), "123456");
            EXPECT_EQ(w.StatusText(), "Test is OK.");
            std::printf("[ figure ] a row's Test in a list of %d rows: %.0f ms, window stall %.0f ms\n", rows,
                        tookMs, stall);
            EXPECT_LT(stall, kStallBoundMs);
        }
        centretest::Screenshot(w, "main-window-row-test-of-" + std::to_string(rows) + "-rows");
    }
}

// A row's Test asked the moment a row is picked while the window's row actions are off (no row
// selected yet, or the list still coming in, as the idle rule last saw it): a click on the
// row's Test button, or a double click on the row, runs the Test on that row all the same. The
// answer is waited for as it lands; a click that ran nothing leaves the worker idle and the
// row's link cell empty.
TEST_F(RowTestStall, ARowsTestAskedTheMomentTheListIsInRunsOnThatRow) {
    const auto scale = StartAnsweringScale();
    ASSERT_NE(scale, nullptr);
    enum class Way { Button, DoubleClick };
    for (const int rows : {10, 100000}) {
        for (const Way way : {Way::Button, Way::DoubleClick}) {
            SCOPED_TRACE(std::to_string(rows) +
                         (way == Way::Button ? " rows, the Test button" : " rows, a double click"));
            const int row = rows / 2;
            TMainControlSoftForm& w =
                StartAsTheProgram(testutil::StandInScaleRows(rows, row, scale->Address()));
            ASSERT_EQ(w.model->rowCount(), rows);
            // No row selected, and the idle rule has seen it so.
            w.ListScale->setCurrentIndex({});
            ASSERT_TRUE(
                testutil::SpinUntil([&] { return !w.Action("ActionPopup_TestLink")->isEnabled(); }, 10000));
            if (way == Way::Button) {
                w.ListScaleButtonClick(kColTest, row);
            } else {
                // As the view does it: the press makes the cell current, then the double click.
                w.ListScale->setCurrentIndex(w.model->index(row, kColIPAddress));
                w.ListScaleDblClickCell(row, kColIPAddress);
            }
            ScaleWorker& worker = w.WorkerFor(QString::fromStdString(scale->Address()));
            // The Test ran (the worker took it) and its answer landed, or nothing was asked.
            const bool landed = testutil::SpinUntil(
                [&] { return worker.Outstanding() == 0 && w.model->Cell(row, kColLink) != Str(kStrTesting); },
                60000);
            ASSERT_TRUE(landed) << "worker jobs " << worker.Outstanding();
            EXPECT_EQ(w.model->Cell(row, kColLink), "OK")
                << "status \"" << w.StatusText().toStdString() << "\"";
            EXPECT_EQ(w.model->Cell(row, kColSerialNo), "123456");
        }
    }
}

}  // namespace
