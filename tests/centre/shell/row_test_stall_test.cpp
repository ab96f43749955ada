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
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "centre/remote/remote_control_impl.h"
#include "centre/shell/main_window.h"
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
    std::unique_ptr<remote::TRemoteControl> remoteControl_;
};

TEST_F(RowTestStall, ARowsTestLeavesTheWindowFreeWhenTheAnswerLands) {
    auto scale = sim::ScaleSimulator::StartUdp();
    ASSERT_NE(scale, nullptr);
    sim::NetworkConfig network = scale->Network();
    network.serialNumber = "00123456";
    scale->SetNetwork(network);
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

}  // namespace
