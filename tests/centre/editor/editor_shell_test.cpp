// The main window with the editor attached: "Open..." on a scale row opens
// the editor over the row's files, an address that is not plain dotted IPv4
// is refused with a box, and the main window's closing shows "Save settings...".

#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "centre/editor/core/scale_link.h"
#include "centre/editor/editor_windows.h"
#include "centre/editor/main_scale_data.h"
#include "centre/editor/scale_info.h"
#include "centre/editor/wait_small.h"
#include "sim/scale_simulator.h"
#include "tests/centre/shell/window_fixture.h"
#include "tests/support/silent_peers.h"
#include "tests/support/window_stall.h"

using centretest::Screenshot;
namespace fs = std::filesystem;

namespace {

class EditorFromShell : public centretest::WindowFixture {};

// Pictures the wait window the main window asks for.
class PicturedEditors final : public editor::TScaleEditors {
  public:
    std::unique_ptr<QWidget> ShowWait(QWidget* owner, const QString& caption) override {
        auto wait = TScaleEditors::ShowWait(owner, caption);
        captions.push_back(caption);
        Screenshot(*wait, "main-window-save-settings");
        return wait;
    }
    std::vector<QString> captions;
};

TEST_F(EditorFromShell, OpenOnAScaleRowRunsTheEditorOverTheRowsFiles) {
    auto scale = sim::ScaleSimulator::StartUdp();
    ASSERT_NE(scale, nullptr);
    PicturedEditors editors;
    std::vector<QString> titles;
    seams_.runModal = [&](QDialog& dialog) {
        titles.push_back(dialog.windowTitle());
        if (auto* form = qobject_cast<editor::TMainScaleDataForm*>(&dialog)) {
            form->Goods.SetRowCount(2);
            form->Goods.SetCell(1, editor::kColNumber, "1");
            form->Goods.SetCell(1, editor::kColName, "From the shell");
        }
        return 0;
    };
    centre::TMainControlSoftForm& w = Start({{"A", scale->Address()}, {"B", "127.0.0.01"}});
    w.AttachEditors(editors);
    w.SelectRow(0);
    remote_.calls.clear();
    w.ListScaleButtonClick(centre::kColName, 0);
    ASSERT_EQ(titles, std::vector<QString>{QString::fromStdString("Scale data " + scale->Address())});
    EXPECT_TRUE(prompter_.boxes.empty());
    EXPECT_EQ(remote_.calls, (std::vector<std::string>{"suspend", "resume"}));
    // The editor's files went to the default names of the row.
    const fs::path goods = fs::path(settings_.SettingsPath) / (scale->Address() + ".db");
    EXPECT_TRUE(fs::exists(goods)) << goods;
    // No hot key was read or typed: the close makes no hot keys file.
    EXPECT_FALSE(fs::exists(fs::path(settings_.SettingsPath) / (scale->Address() + ".key")));
    // Not a plain dotted address: refused with a box, nothing opened, polling resumed.
    w.SelectRow(1);
    remote_.calls.clear();
    w.ListScaleButtonClick(centre::kColName, 1);
    EXPECT_EQ(titles.size(), 1u);
    ASSERT_EQ(prompter_.boxes.size(), 1u);
    EXPECT_EQ(prompter_.boxes[0].caption, "Error");
    EXPECT_TRUE(prompter_.boxes[0].text.contains("is not a scale address"))
        << prompter_.boxes[0].text.toStdString();
    EXPECT_EQ(remote_.calls, (std::vector<std::string>{"suspend", "resume"}));
    w.FormDestroy();
    EXPECT_EQ(editors.captions, std::vector<QString>{"Save settings..."});
    window_.reset();
}

// "Open..." on the row of a scale that answers, in a list of 10 rows and of 100,000: from
// the click to the last of the editor's opening answers shown (the scale's identity, its
// settings and the records the settings file lacks, filling the pages), the window
// thread never stops for as long as a wait on a scale would take. Building the window is
// its own work, which a loaded machine slows, but holds no driver call: it stays under one
// silent time-out measured in the same run; from the window shown to its answers, no stall
// reaches three quarters of it (the design's 0.2 s is a figure of the benchmark).
TEST_F(EditorFromShell, OpeningOnAnAnsweringScaleFromTheListLeavesTheWindowFree) {
    const double silentMs = centretest::SilentScaleTimeoutMs();
    const double kStallBoundMs = testutil::StallBoundFor(silentMs);
    auto scale = sim::ScaleSimulator::StartUdp();
    ASSERT_NE(scale, nullptr);
    editor::TScaleEditors editors;
    for (const int rows : {10, 100000}) {
        SCOPED_TRACE(rows);
        const int row = rows / 2;
        const std::vector<std::pair<std::string, std::string>> entries =
            testutil::StandInScaleRows(rows, row, scale->Address());
        testutil::WindowStallMeter meter;
        bool landed = false;
        double building = -1, stall = -1;
        QString shown;
        seams_.runModal = [&](QDialog& dialog) {
            auto* form = qobject_cast<editor::TMainScaleDataForm*>(&dialog);
            if (!form) return 0;
            dialog.show();
            meter.Stop();
            building = meter.LongestStall();
            meter.Start();
            landed = testutil::SpinUntil([&] { return form->ScaleLink().Outstanding() == 0; }, 20000);
            meter.Stop();
            stall = meter.LongestStall();
            shown = form->Info->labDisplayInfoMain->text();
            Screenshot(dialog, "editor-opened-from-a-list-of-" + std::to_string(rows) + "-rows");
            return 0;
        };
        window_.reset();
        centre::TMainControlSoftForm& w = Start(entries);
        ASSERT_EQ(w.model->rowCount(), rows);
        w.AttachEditors(editors);
        testutil::SpinUntil([] { return false; }, 300);
        meter.Start();
        w.ListScaleButtonClick(centre::kColName, row);
        meter.Stop();
        ASSERT_TRUE(landed);
        EXPECT_NE(shown, editor::TScaleInfoPage::kNoAnswer);
        EXPECT_FALSE(shown.isEmpty());
        EXPECT_TRUE(prompter_.boxes.empty());
        std::printf(
            "[ figure ] the editor opened from a list of %d rows: built in %.0f ms, then a longest stall "
            "of %.0f ms until its opening answers were shown (silent time-out %.0f ms)\n",
            rows, building, stall, silentMs);
        EXPECT_GE(stall, 0);
        EXPECT_LT(building, silentMs);
        EXPECT_LT(stall, kStallBoundMs);
    }
    window_.reset();
}

}  // namespace
