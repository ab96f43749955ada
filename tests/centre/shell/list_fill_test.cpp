// The equipment list filling in while the configuration file is still being
// read: it comes whole and in order, nothing changes or saves it before, a
// stop in the middle writes none of it, and a file broken half-way is kept
// aside as one that cannot be read at all.

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QLineEdit>
#include <QTableView>
#include <filesystem>
#include <fstream>

#include "centre/shell/store/config_store.h"
#include "tests/centre/shell/window_fixture.h"
#include "tests/support/scratch_folder.h"

namespace fs = std::filesystem;
using namespace centre;

namespace {

class ListFill : public centretest::WindowFixture {
  protected:
    fs::path ConfigPath() const { return dir_ / "Kalmetor.xml"; }
    std::string ConfigText() const { return testutil::ReadFile(ConfigPath()); }
    static std::string NameOf(int i) { return "Весы " + std::to_string(i); }

    // A file as the program leaves it (every setting, so the window goes on
    // while the list is read), with rows entries and, when given, a stored
    // width of the name column.
    void WriteStoredList(int rows, int nameWidth = 0) {
        MProgrammSettings writer;
        writer.ProgramPath = settings_.ProgramPath;
        ASSERT_TRUE(LoadProgramSettings(writer));
        writer.FirstRun = false;
        SaveProgramSettings(writer);
        std::vector<ScaleRow> list(static_cast<size_t>(rows));
        for (int i = 0; i < rows; ++i) {
            list[static_cast<size_t>(i)].SetCell(kColName, NameOf(i));
            list[static_cast<size_t>(i)].SetCell(
                kColIPAddress, "10.2." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256));
            list[static_cast<size_t>(i)].SetCell(kColType, "0");
        }
        if (rows > 0) SaveScaleList(writer, list);
        if (nameWidth) {
            std::vector<int> widths(kColumnCount, 64);
            widths[kColName] = nameWidth;
            SaveGridColumns(writer, TMainControlSoftForm::kGridName, widths);
        }
    }
    std::string ListPart() const {
        const std::string text = ConfigText();
        const size_t from = text.find("<ScaleList"), to = text.find("</ScaleList>");
        return from == std::string::npos || to == std::string::npos ? std::string()
                                                                    : text.substr(from, to - from);
    }
    TMainControlSoftForm& StartFilling() {
        window_ = std::make_unique<TMainControlSoftForm>(seams_, remote_, settings_, QStringList{"Kalmetor"});
        EXPECT_TRUE(window_->StartUp());
        window_->show();
        return *window_;
    }
    // Runs the window until the first rows are in; the list is still filling.
    void UntilFirstRows(TMainControlSoftForm& w) {
        while (w.model->rowCount() == 0 && w.ListFilling())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
};

TEST_F(ListFill, ABigListFillsInWholeAndInOrderAndNothingChangesItBefore) {
    constexpr int kRows = 50000;
    WriteStoredList(kRows, 300);
    TMainControlSoftForm& w = StartFilling();
    ASSERT_TRUE(w.ListFilling());
    EXPECT_FALSE(w.ListLoaded);
    EXPECT_FALSE(w.StartupDone);  // no first activation, no polling yet
    // The stored widths lie after the list; the file's last bytes give them
    // before the first paint.
    EXPECT_EQ(w.ListScale->columnWidth(kColName), 300);
    UntilFirstRows(w);
    ASSERT_TRUE(w.ListFilling()) << "the list came in one piece";
    ASSERT_GT(w.model->rowCount(), 0);
    EXPECT_LT(w.model->rowCount(), kRows);
    centretest::Screenshot(w, "list_filling");

    // What would change the list, or act on the whole of it, is refused.
    w.ApplicationEventsIdle();
    for (const char* name : {"Action_Add", "ActionPopup_Add", "Action_Search", "ActionFile_ClearListScale",
                             "ActionPopup_TestLinkAll", "ActionServer_SendToServer", "Action_Delete"})
        EXPECT_FALSE(w.Action(name)->isEnabled()) << name;
    EXPECT_FALSE(w.model->flags(w.model->index(0, kColName)) & Qt::ItemIsEditable);
    w.SelectRow(0);
    w.Action_AddExecute(1);
    w.Action_AddExecute(2);
    w.ActionPopup_DeleteExecute();
    w.ActionFile_ClearListScaleExecute();
    w.model->sort(kColName, Qt::DescendingOrder);
    EXPECT_EQ(equipment_.runs, 0);
    EXPECT_TRUE(prompter_.boxes.empty());
    for (const std::string& call : remote_.calls) EXPECT_NE(call.rfind("start:", 0), 0u) << call;

    w.WaitForList();
    ASSERT_EQ(w.model->rowCount(), kRows);
    for (int r = 0; r < kRows; ++r) {
        ASSERT_EQ(w.model->Cell(r, kColNumber), QString::number(r + 1));
        ASSERT_EQ(w.model->Cell(r, kColName), QString::fromStdString(NameOf(r)));
        ASSERT_TRUE(w.model->Row(r).buttons);
    }
    EXPECT_TRUE(w.ListLoaded);
    EXPECT_TRUE(w.StartupDone);
    ASSERT_FALSE(remote_.calls.empty());
    EXPECT_EQ(remote_.calls.back(), "start:" + std::to_string(kRows));
    EXPECT_EQ(w.ListScale->columnWidth(kColName), 300);
    EXPECT_TRUE(w.Action("Action_Add")->isEnabled());
    EXPECT_TRUE(w.model->flags(w.model->index(0, kColName)) & Qt::ItemIsEditable);
    centretest::Screenshot(w, "list_filled");

    // The whole list goes back into the file unchanged.
    const std::string before = ListPart();
    w.FormDestroy();
    EXPECT_TRUE(ListPart() == before);
}

TEST_F(ListFill, AShutDownDuringTheLoadWritesNoPartOfTheList) {
    WriteStoredList(60000);
    const std::string before = ListPart();
    ASSERT_FALSE(before.empty());
    TMainControlSoftForm& w = StartFilling();
    UntilFirstRows(w);
    ASSERT_TRUE(w.ListFilling());
    settings_.ServerComputer = "10.9.9.9";  // as the server page leaves it
    w.FormDestroy();
    EXPECT_FALSE(w.ListFilling());
    EXPECT_FALSE(w.ListLoaded);
    // The settings were loaded and are saved; the list is as the file held it.
    EXPECT_NE(ConfigText().find("<ServerComputer>10.9.9.9</ServerComputer>"), std::string::npos);
    EXPECT_TRUE(ListPart() == before);
    EXPECT_FALSE(fs::exists(dir_ / "Kalmetor.xml.bad"));
}

TEST_F(ListFill, AFileBrokenHalfWayIsKeptAsBadLikeAnUnreadableOne) {
    WriteStoredList(20000);
    std::string bytes = ConfigText();
    bytes.resize(bytes.size() * 3 / 4);
    bytes += "<Scale</KalmetorConfig>\n";
    std::ofstream(ConfigPath(), std::ios::binary | std::ios::trunc) << bytes;
    TMainControlSoftForm& w = StartFilling();
    ASSERT_TRUE(w.ListFilling());  // its settings were whole
    w.WaitForList();
    EXPECT_TRUE(testutil::ReadFile(dir_ / "Kalmetor.xml.bad") == bytes);
    EXPECT_EQ(w.model->rowCount(), 0);
    EXPECT_TRUE(settings_.FirstRun);
    EXPECT_TRUE(w.ListLoaded);
    EXPECT_TRUE(w.StartupDone);
    // A new file with the settings; shut-down saves an empty list into it,
    // never over the kept one.
    EXPECT_NE(ConfigText().find("<Settings"), std::string::npos);
    w.FormDestroy();
    EXPECT_NE(ConfigText().find("<ScaleList count=\"0\""), std::string::npos);
    EXPECT_TRUE(testutil::ReadFile(dir_ / "Kalmetor.xml.bad") == bytes);
}

TEST_F(ListFill, EntriesOutOfOrderComeAsTheWholeFileGivesThem) {
    WriteStoredList(0);
    std::string text = ConfigText();
    const size_t end = text.rfind("</KalmetorConfig>");
    ASSERT_NE(end, std::string::npos);
    // A hand-edited list: entries out of order, one given twice (the first counts).
    text.insert(end,
                "<ScaleList count=\"3\"><Scale2><Name>c</Name></Scale2><Scale0><Name>a</Name></Scale0>"
                "<Scale2><Name>x</Name></Scale2><Scale1><Name>b</Name></Scale1></ScaleList>\n");
    std::ofstream(ConfigPath(), std::ios::binary | std::ios::trunc) << text;
    TMainControlSoftForm& w = StartFilling();
    ASSERT_TRUE(w.ListFilling());
    w.WaitForList();
    ASSERT_EQ(w.model->rowCount(), 3);
    EXPECT_EQ(w.model->Cell(0, kColName), "a");
    EXPECT_EQ(w.model->Cell(1, kColName), "b");
    EXPECT_EQ(w.model->Cell(2, kColName), "c");
    EXPECT_TRUE(w.ListLoaded);
}

}  // namespace
