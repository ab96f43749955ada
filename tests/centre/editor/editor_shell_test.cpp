// The main window with the editor attached: "Open..." on a scale row opens
// the editor over the row's files, an address that is not plain dotted IPv4
// is refused with a box, and the main window's closing shows "Save settings...".

#include <gtest/gtest.h>

#include <QDialog>
#include <filesystem>

#include "centre/editor/editor_windows.h"
#include "centre/editor/main_scale_data.h"
#include "centre/editor/wait_small.h"
#include "sim/scale_simulator.h"
#include "tests/centre/shell/window_fixture.h"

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
    centre::TMainControlSoftForm& w = Start({{"A", scale->Address()}, {"B", "10.0.0.01"}});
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

}  // namespace
