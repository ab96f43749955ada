// The per-scale settings file at the editor's close: rewritten owner-only
// (it holds the function passwords), and changes that cannot be written to a
// read-only file are said so and may go to another file instead of being
// lost without a word.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCheckBox>
#include <QFile>
#include <QTabWidget>
#include <filesystem>

#include "tests/centre/editor/editor_fixture.h"
#include "tests/support/scratch_folder.h"

using namespace editor;
namespace fs = std::filesystem;

namespace {

unsigned Mode(const fs::path& file) {
    struct stat st {};
    EXPECT_EQ(stat(file.c_str(), &st), 0) << file;
    return st.st_mode & 0777;
}

class SettingsFileAtClose : public editortest::EditorFixture {
  protected:
    // The stand-in scale answers its settings: every parameter is read, so the
    // close writes every one (a scale not read keeps the keys the file lacks
    // out of it).
    void SetUp() override {
        EditorFixture::SetUp();
        standIn_->Method("GetSettings", [](const std::vector<com::Variant>&) { return com::Variant(); });
    }
    static constexpr const char* kScale = "192.168.0.5";
    fs::path File() const { return fs::path(SettingsFolder()) / "192.168.0.5.ini"; }
    // Opens the editor, unticks the report's clearing (a setting the file keeps) and closes it.
    void ChangeAndClose() {
        TMainScaleDataForm& w = Open(kScale);
        ASSERT_TRUE(w.chkClearAfterGetReports->isChecked());
        w.chkClearAfterGetReports->setChecked(false);
        w.pagesMain->setCurrentWidget(w.tabAccounts);
        centretest::Screenshot(w, "editor-settings-changed");
        Close();
    }
};

TEST_F(SettingsFileAtClose, AFileThatExistsIsRewrittenForItsOwnerAlone) {
    Open(kScale);
    Close();
    ASSERT_TRUE(fs::exists(File()));
    EXPECT_EQ(Mode(File()), 0600u);
    // An older file that others could read holds the six passwords too.
    ASSERT_EQ(chmod(File().c_str(), 0644), 0);
    ChangeAndClose();
    EXPECT_EQ(Mode(File()), 0600u);
    EXPECT_NE(testutil::ReadFile(File()).find("\r\nClearAfterGetReports=False\r\n"), std::string::npos);
    EXPECT_TRUE(prompter_.boxes.empty());
}

TEST_F(SettingsFileAtClose, ChangesThatTheReadOnlyFileCannotTakeAreSaidAndMayGoElsewhere) {
    Open(kScale);
    Close();
    ASSERT_EQ(chmod(File().c_str(), 0444), 0);
    const std::string kept = testutil::ReadFile(File());

    // Nothing changed: nothing is lost, nothing is asked.
    Open(kScale);
    Close();
    EXPECT_TRUE(prompter_.boxes.empty());
    EXPECT_EQ(testutil::ReadFile(File()), kept);

    // Changed: the close says so; No lets the changes go, knowingly.
    prompter_.answers = {false};
    ChangeAndClose();
    ASSERT_EQ(prompter_.boxes.size(), 1u);
    EXPECT_TRUE(prompter_.boxes[0].question);
    EXPECT_TRUE(prompter_.boxes[0].text.contains(QString::fromStdString(File().string())))
        << prompter_.boxes[0].text.toStdString();
    EXPECT_TRUE(prompter_.boxes[0].text.contains("read-only")) << prompter_.boxes[0].text.toStdString();
    EXPECT_TRUE(files_.asked.empty());
    EXPECT_EQ(testutil::ReadFile(File()), kept);

    // Yes offers the file chooser; a cancelled chooser writes nothing.
    prompter_.boxes.clear();
    prompter_.answers = {true};
    files_.answer.clear();
    ChangeAndClose();
    EXPECT_EQ(prompter_.boxes.size(), 1u);
    ASSERT_EQ(files_.asked.size(), 1u);
    EXPECT_EQ(files_.asked[0][0], "save");
    EXPECT_EQ(testutil::ReadFile(File()), kept);

    // The file chosen gets every setting, for its owner alone; the read-only one stays.
    prompter_.boxes.clear();
    files_.asked.clear();
    prompter_.answers = {true};
    const fs::path elsewhere = dir_ / "elsewhere" / "scale.ini";
    fs::create_directories(elsewhere.parent_path());
    files_.answer = QString::fromStdString(elsewhere.string());
    ChangeAndClose();
    EXPECT_EQ(files_.asked.size(), 1u);
    EXPECT_EQ(testutil::ReadFile(File()), kept);
    const std::string saved = testutil::ReadFile(elsewhere);
    EXPECT_NE(saved.find("\r\nClearAfterGetReports=False\r\n"), std::string::npos);
    EXPECT_NE(saved.find("\r\nSystemPassword="), std::string::npos);
    EXPECT_EQ(Mode(elsewhere), 0600u);
    // Said once more, not as a question: where the settings went.
    ASSERT_EQ(prompter_.boxes.size(), 2u);
    EXPECT_FALSE(prompter_.boxes[1].question);
    EXPECT_TRUE(prompter_.boxes[1].text.contains(QString::fromStdString(elsewhere.string())));

    // A chosen file that cannot be written either is said so, and the choice offered again.
    prompter_.boxes.clear();
    files_.asked.clear();
    prompter_.answers = {true, false};
    ASSERT_EQ(chmod(elsewhere.c_str(), 0444), 0);
    const std::string elsewhereKept = testutil::ReadFile(elsewhere);
    ChangeAndClose();
    EXPECT_EQ(files_.asked.size(), 1u);
    ASSERT_EQ(prompter_.boxes.size(), 2u);
    EXPECT_TRUE(prompter_.boxes[1].question);
    EXPECT_TRUE(prompter_.boxes[1].text.contains(QString::fromStdString(elsewhere.string())));
    EXPECT_EQ(testutil::ReadFile(elsewhere), elsewhereKept);
    EXPECT_EQ(testutil::ReadFile(File()), kept);
}

}  // namespace
