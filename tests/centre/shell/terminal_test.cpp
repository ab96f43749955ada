// The terminal data window, the terminal firmware choice and the memory
// dumps, against in-process stand-ins for the outside components, and the
// main window without them, as it runs where they are not installed.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QToolButton>
#include <fstream>
#include <memory>
#include <random>

#include "centre/shell/firmware_choice.h"
#include "centre/shell/main_window.h"
#include "centre/shell/memory_dump.h"
#include "centre/shell/strings.h"
#include "centre/shell/terminal_window.h"
#include "platform/text/text.h"
#include "tests/centre/shell/centre_fakes.h"
#include "tests/centre/shell/outside_standins.h"
#include "tests/driver/automation/driver_fixture.h"

using namespace centre;
using centretest::Screenshot;
namespace fs = std::filesystem;

namespace {

// Fills the string from a Mersenne Twister seeded with the given value, keeping the low eight bits
// of each draw. The same seed always gives the same bytes, so a copy can be compared against the
// original byte for byte.
std::string RandomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    return bytes;
}

// Writes the bytes exactly as given. Binary mode keeps any NUL or line-end bytes unchanged, and an
// existing file is replaced.
void WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Every path under the folder, at any depth, sorted. Two listings then compare equal whatever
// order the directory iterator returns them in.
std::vector<std::string> Listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    return names;
}

// One text per row. A row with no item in that column gives an empty string, so the list's length
// always equals the row count.
QStringList Column(QTableWidget* list, int column) {
    QStringList out;
    for (int row = 0; row < list->rowCount(); ++row)
        out << (list->item(row, column) ? list->item(row, column)->text() : QString());
    return out;
}

// Matches on the first column only. With no match it records a non-fatal failure and returns, so
// the test goes on with the selection left unchanged.
void SelectByName(QTableWidget* list, const QString& name) {
    for (int row = 0; row < list->rowCount(); ++row)
        if (list->item(row, 0) && list->item(row, 0)->text() == name) {
            list->setCurrentCell(row, 0);
            return;
        }
    ADD_FAILURE() << "no row " << name.toStdString();
}

// Counts journal lines that start with the prefix; rfind from position 0 succeeds only at the
// start. A prefix such as "call DelFile" therefore counts every delete, whatever its argument.
int Count(const std::vector<std::string>& journal, const std::string& prefix) {
    return static_cast<int>(std::count_if(journal.begin(), journal.end(),
                                          [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

// Fixture for the windows that use the outside drivers. Each driver object is created through the
// seams, so a test that sets terminal_, service_ or scale_ gets that object for its program id.
class Outside : public DriverFixture {
  protected:
    void SetUp() override {
        DriverFixture::SetUp();
        centretest::App();
        RegisterDriver();
        // The terminal window moves the process's current folder when its folder field is set, so
        // the folder is saved here and restored in TearDown.
        savedCwd_ = QDir::currentPath();
        settings_.ProgramPath = (dir_ / "Kalmetor").string();
        LoadProgramSettings(settings_);
        settings_.FirstRun = false;  // the file is read and written as after a first start
        // Fill connects the fake prompter, file chooser and related seams first; createObject is
        // then replaced, overriding anything Fill put there.
        fakes_.Fill(seams_);
        // Returns the test's own object only when that member has been set for the program id. Any
        // other id, or an unset member, goes to com::CreateOleObject, so an unset member behaves
        // as a driver that is not installed.
        seams_.createObject = [this](std::string_view progId) -> com::OleObject {
            if (progId == kTerminalDriverProgId && terminal_) return terminal_->Object();
            if (progId == "ZemtaServiceDriver.ZemtaServiceOLEDriver" && service_) return service_->Object();
            if (progId == "ZemtaDriver.ZemtaOLEDriver" && scale_) return scale_->Object();
            return com::CreateOleObject(progId);
        };
        pc_ = dir_ / "pc";
        fs::create_directories(pc_);
    }
    void TearDown() override {
        // The main window is destroyed before the current folder is restored and before the driver
        // fixture is torn down.
        window_.reset();
        QDir::setCurrent(savedCwd_);
        DriverFixture::TearDown();
    }

    // The main window over rows of (name, address, type, port).
    TMainControlSoftForm& Start(const std::vector<std::array<std::string, 4>>& rows) {
        // Each row becomes one entry of Name, IPAddress, Type and IPPort elements. An empty port
        // string gives an empty IPPort element.
        std::vector<std::string> entries;
        for (const auto& r : rows)
            entries.push_back("<Name>" + r[0] + "</Name><IPAddress>" + r[1] + "</IPAddress><Type>" + r[2] +
                              "</Type><IPPort>" + r[3] + "</IPPort>");
        centretest::WriteListedConfig(dir_ / "Kalmetor.xml", entries);
        window_ = std::make_unique<TMainControlSoftForm>(seams_, remote_, settings_, QStringList{"Kalmetor"});
        // StartUp must succeed, and WaitForList blocks until the scale list has been read. Tests
        // can then select rows at once.
        EXPECT_TRUE(window_->StartUp());
        window_->WaitForList();
        window_->show();
        return *window_;
    }
    // Opens a terminal window for a fixed address, port and file names. Setting the folder field
    // lists pc_, and switching to the file page lists the terminal, so both lists are filled on
    // return.
    std::unique_ptr<TMainTVRDataForm> OpenTerminal() {
        auto window = std::make_unique<TMainTVRDataForm>(nullptr, "10.0.0.7", "15001", "base.db", "s.ini",
                                                         settings_, seams_);
        window->show();
        window->strPCCurentDir->setText(QString::fromStdString(pc_.string()));
        window->pagesMain->setCurrentWidget(window->tabFileList);
        return window;
    }
    // Only message boxes captioned "Error", in the order they were shown.
    std::vector<centretest::Box> Errors() const {
        std::vector<centretest::Box> out;
        for (const centretest::Box& b : prompter_.boxes)
            if (b.caption == "Error") out.push_back(b);
        return out;
    }

    MProgrammSettings settings_;
    Seams seams_;
    centretest::FakeSeams fakes_;
    // These references bind to members of fakes_. They are valid only because fakes_ is declared
    // above them and is therefore built first.
    centretest::FakePrompter& prompter_ = fakes_.prompter;
    centretest::FakeFiles& files_ = fakes_.files;
    centretest::RecordingRemote remote_;
    std::unique_ptr<centretest::TerminalStandIn> terminal_;
    std::unique_ptr<centretest::ServiceStandIn> service_;
    std::unique_ptr<centretest::StandInHandle> scale_;
    std::unique_ptr<TMainControlSoftForm> window_;
    fs::path pc_;
    QString savedCwd_;
};

// ---- Terminal file names and dates ---------------------------------------------------

TEST(TerminalFiles, OnlyPlainNamesMayBeWrittenHere) {
    // Any ".." anywhere in the name is refused, as "a..b" and ".." show, while a single "." or a
    // leading dot is accepted. Slashes and backslashes are refused, as are an empty name and an
    // embedded NUL.
    struct Case {
        QString name;
        bool plain;
    } cases[] = {{"a.txt", true},
                 {"PLU 2024.dat", true},
                 {QString::fromUtf8("цены.csv"), true},
                 {".hidden", true},
                 {"", false},
                 {"..", false},
                 {".", true},
                 {"../evil", false},
                 {"..\\evil", false},
                 {"sub/x.txt", false},
                 {"sub\\x.txt", false},
                 {"/etc/passwd", false},
                 {"a..b", false},
                 {QString("a") + QChar(0) + "b", false}};
    // A failure prints the failing name, so a wrong case can be found in the output.
    for (const Case& c : cases) EXPECT_EQ(IsPlainTerminalFileName(c.name), c.plain) << c.name.toStdString();
}

TEST(TerminalFiles, DatesReadHoursColonMinutesFullStopSeconds) {
    // The text reads hours, minutes, seconds, then day, month and a four-digit year. Single digits
    // are zero-padded to two places.
    EXPECT_EQ(FileDateTimeText(text::EncodeDateTime(2013, 5, 27, 9, 5, 7, 0)), "09:05.07 27.05.2013");
    EXPECT_EQ(FileDateTimeText(text::EncodeDateTime(1999, 12, 31, 23, 59, 59, 0)), "23:59.59 31.12.1999");
}

// ---- The terminal data window --------------------------------------------------------

TEST_F(Outside, TheFilePageListsTheTerminalAndTheFolderAndTheRefreshFollowsTheActiveSide) {
    // The terminal's files carry their own bytes and a date. A date of 0 is shown as "---" rather
    // than as a time.
    terminal_ = std::make_unique<centretest::TerminalStandIn>();
    terminal_->files = {{"plu.dat", std::string(1234, 'p'), text::EncodeDateTime(2024, 3, 9, 14, 2, 33, 0)},
                        {"nodate.txt", "x", 0}};
    // With progress shown in the settings, the terminal driver is told to show progress before
    // anything else, as the journal check below expects.
    settings_.EnableShowProgress = true;
    WriteBytes(pc_ / "a.txt", "alpha");
    WriteBytes(pc_ / "b.bin", std::string(70000, 'b'));
    WriteBytes(pc_ / ".c", "");
    fs::create_directories(pc_ / "sub1");
    fs::create_directories(pc_ / "sub2");

    // The constructor alone must set up the terminal's progress flag, address and port, in that
    // order. It must not list any files before it is shown.
    auto window = std::make_unique<TMainTVRDataForm>(nullptr, "10.0.0.7", "15001", "base.db", "s.ini",
                                                     settings_, seams_);
    // Set up before anything else, in this order; nothing is listed yet.
    EXPECT_EQ(terminal_->Journal().journal,
              (std::vector<std::string>{"put Driver_EnableShowProgress=True", "put IPAddress=10.0.0.7",
                                        "put IPPort=15001"}));
    // The window opens on the common page with the process's current folder. Each list holds one
    // row and the PC side is active until the lists are filled.
    EXPECT_EQ(window->pagesMain->currentWidget(), window->tabCommon);
    EXPECT_EQ(window->strPCCurentDir->text(), QDir::currentPath());
    EXPECT_EQ(window->ListLeft->rowCount(), 1);
    EXPECT_EQ(window->ListRight->rowCount(), 1);
    EXPECT_TRUE(window->PCSideActive);
    EXPECT_EQ(window->size(), QSize(777, 621));

    window->show();
    window->strPCCurentDir->setText(QString::fromStdString(pc_.string()));
    // Setting the folder field changes the process's current folder, which is why TearDown
    // restores it.
    EXPECT_EQ(QDir::currentPath(), QString::fromStdString(pc_.string()));
    window->pagesMain->setCurrentWidget(window->tabFileList);
    // Switching to the file page lists the terminal exactly once.
    EXPECT_EQ(terminal_->getFileListCalls, 1);
    // The terminal list keeps the order the terminal gave. The size column is the byte count as
    // text: 1234 for plu.dat and 1 for nodate.txt.
    EXPECT_EQ(Column(window->ListRight, 0), (QStringList{"plu.dat", "nodate.txt"}));
    EXPECT_EQ(Column(window->ListRight, 1), (QStringList{"1234", "1"}));
    EXPECT_EQ(Column(window->ListRight, 2), (QStringList{"14:02.33 09.03.2024", "---"}));
    // Three files, no folders.
    EXPECT_EQ(Column(window->ListLeft, 0), (QStringList{".c", "a.txt", "b.bin"}));
    EXPECT_EQ(Column(window->ListLeft, 1), (QStringList{"0", "5", "70000"}));
    // PC file dates come from the file system, so only their form is checked: two-digit time
    // parts, then day, month and a four-digit year.
    for (const QString& date : Column(window->ListLeft, 2))
        EXPECT_TRUE(
            QRegularExpression("^\\d\\d:\\d\\d\\.\\d\\d \\d\\d\\.\\d\\d\\.\\d{4}$").match(date).hasMatch())
            << date.toStdString();
    // The date and time show whole in their column.
    for (QTableWidget* list : {window->ListLeft, window->ListRight})
        for (int row = 0; row < list->rowCount(); ++row)
            EXPECT_LE(list->fontMetrics().horizontalAdvance(list->item(row, 2)->text()) + 6,
                      list->columnWidth(2))
                << list->item(row, 2)->text().toStdString();
    Screenshot(*window, "terminal-file-manager");

    // The refresh button refreshes the list that last had the focus.
    window->ListRight->setFocus();
    QApplication::processEvents();
    // Where focus events never arrive, ListEnter(2) does what the focus change would have done, so
    // the rest of the test runs the same way.
    if (window->PCSideActive) window->ListEnter(2);  // a platform without focus events
    EXPECT_FALSE(window->PCSideActive);
    // The refresh button's label names the side it will refresh.
    EXPECT_EQ(window->but_Refresh->text(), "Refresh TVR");
    WriteBytes(pc_ / "d.txt", "new");
    // With the terminal side active, only the terminal is listed again. The new d.txt does not
    // appear on the PC side, which keeps its three rows.
    window->but_Refresh->click();
    EXPECT_EQ(terminal_->getFileListCalls, 2);
    EXPECT_EQ(window->ListLeft->rowCount(), 3);  // not refreshed
    // ListEnter(1) makes the PC side active. The next refresh reads the folder, showing four
    // files, and leaves the terminal call count at 2.
    window->ListEnter(1);
    EXPECT_EQ(window->but_Refresh->text(), QString::fromUtf8("Обновить PC"));
    window->but_Refresh->click();
    EXPECT_EQ(terminal_->getFileListCalls, 2);
    EXPECT_EQ(window->ListLeft->rowCount(), 4);

    // An empty terminal leaves no row; the cursor is back to normal.
    terminal_->files.clear();
    // A terminal with no files leaves an empty list rather than a placeholder row. The busy cursor
    // is removed and no box is shown.
    window->ActionTVR_RefreshFileList->trigger();
    EXPECT_EQ(window->ListRight->rowCount(), 0);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(prompter_.boxes.empty());
}

TEST_F(Outside, AFileCopiedEachWayArrivesWholeUnderItsOwnName) {
    terminal_ = std::make_unique<centretest::TerminalStandIn>();
    // The longest name a folder here can hold, and contents of a few megabytes.
    const std::string longName = std::string(251, 'n') + ".bin";
    const std::string up = RandomBytes(3 << 20, 1), down = RandomBytes((2 << 20) + 17, 2);
    WriteBytes(pc_ / longName, up);
    terminal_->files = {{"down.dat", down, 0}, {"keep.txt", "keep", 0}};
    auto window = OpenTerminal();

    // PC side to the terminal: the full path, the plain name, 0.
    window->ListEnter(1);
    SelectByName(window->ListLeft, QString::fromStdString(longName));
    window->ActionTVR_CopyFile->trigger();
    // The journal records PutFile with the full PC path, the bare name to use on the terminal, and
    // 0.
    const std::string put = "call PutFile(" + (pc_ / longName).string() + ", " + longName + ", 0)";
    EXPECT_EQ(Count(terminal_->Journal().journal, put), 1);
    ASSERT_NE(terminal_->Find(longName), nullptr);
    EXPECT_TRUE(terminal_->Find(longName)->bytes == up);
    EXPECT_TRUE(Column(window->ListRight, 0).contains(QString::fromStdString(longName)));

    // Terminal side to the shown folder, under the terminal's name.
    window->ListEnter(2);
    SelectByName(window->ListRight, "down.dat");
    window->ActionTVR_CopyFile->trigger();
    // GetFile writes into the folder shown in the field, under the terminal's name for the file.
    EXPECT_EQ(
        Count(terminal_->Journal().journal, "call GetFile(down.dat, " + (pc_ / "down.dat").string() + ")"),
        1);
    EXPECT_TRUE(testutil::ReadFile(pc_ / "down.dat") == down);
    EXPECT_TRUE(Column(window->ListLeft, 0).contains("down.dat"));

    // Delete works on the terminal list, whichever side is active.
    window->ListEnter(1);
    SelectByName(window->ListRight, "keep.txt");
    const int lists = terminal_->getFileListCalls;
    window->ActionTVR_DeleteFile->trigger();
    EXPECT_EQ(terminal_->Find("keep.txt"), nullptr);
    EXPECT_EQ(Count(terminal_->Journal().journal, "call DelFile(keep.txt)"), 1);
    EXPECT_EQ(terminal_->getFileListCalls, lists + 1);
    EXPECT_TRUE(prompter_.boxes.empty());
}

TEST_F(Outside, NothingSelectedCallsNothingButBothListsAreRefreshed) {
    terminal_ = std::make_unique<centretest::TerminalStandIn>();
    terminal_->files = {{"a.txt", "a", 0}};
    auto window = OpenTerminal();
    // Row -1 clears the current cell in both lists, so neither action has a file to act on.
    window->ListRight->setCurrentCell(-1, -1);
    window->ListLeft->setCurrentCell(-1, -1);
    WriteBytes(pc_ / "late.txt", "l");
    for (int side : {1, 2}) {
        window->ListEnter(side);
        const int lists = terminal_->getFileListCalls;
        window->ActionTVR_DeleteFile->trigger();
        window->ActionTVR_CopyFile->trigger();
        // Both delete and copy list the terminal again even with nothing selected, one listing
        // each, so the count rises by two on each side.
        EXPECT_EQ(terminal_->getFileListCalls, lists + 2);
    }
    // The PC list is read again too, so the file written after opening appears. It is the only
    // file in pc_.
    EXPECT_EQ(Column(window->ListLeft, 0), QStringList{"late.txt"});
    EXPECT_EQ(Count(terminal_->Journal().journal, "call DelFile"), 0);
    EXPECT_EQ(Count(terminal_->Journal().journal, "call PutFile"), 0);
    EXPECT_EQ(Count(terminal_->Journal().journal, "call GetFile("), 0);
}

TEST_F(Outside, AHostileTerminalFileNameIsRefusedBeforeAnythingIsWritten) {
    terminal_ = std::make_unique<centretest::TerminalStandIn>();
    // The terminal offers names with parent steps, either kind of slash, an absolute path under
    // dir_, and ".." inside a name. Each must be refused.
    const std::string names[] = {
        "../evil.txt", "..\\evil.txt", "sub/evil.txt", "a\\b.txt", "..", (dir_ / "abs.txt").string(), "x..y"};
    for (const std::string& name : names) terminal_->files.push_back({name, "owned", 0});
    fs::create_directories(pc_ / "sub");
    auto window = OpenTerminal();
    // The listing covers all of dir_, not just pc_, so a write through a parent step or an
    // absolute path would show up as a changed listing.
    const std::vector<std::string> before = Listing(dir_);
    window->ListEnter(2);
    for (const std::string& name : names) {
        prompter_.boxes.clear();
        SelectByName(window->ListRight, QString::fromStdString(name));
        window->ActionTVR_CopyFile->trigger();
        // Each refused name gives exactly one error box that quotes the name. GetFile is never
        // called.
        ASSERT_EQ(prompter_.boxes.size(), 1u) << name;
        EXPECT_EQ(prompter_.boxes[0].caption, "Error");
        EXPECT_TRUE(prompter_.boxes[0].text.contains(QString::fromStdString(name))) << name;
        EXPECT_EQ(Count(terminal_->Journal().journal, "call GetFile("), 0) << name;
        // Nothing new anywhere around the folder, and the lists were refreshed.
        EXPECT_EQ(Listing(dir_), before) << name;
        // The terminal list is read again after each refusal and still holds all seven names.
        EXPECT_EQ(window->ListRight->rowCount(), static_cast<int>(std::size(names)));
    }
}

TEST_F(Outside, ATerminalThatFailsMidwayKeepsTheRowsReadSoFarAndSaysWhy) {
    terminal_ = std::make_unique<centretest::TerminalStandIn>();
    terminal_->files = {{"one", "1", 0}, {"two", "2", 0}, {"three", "3", 0}};
    // The terminal answers two file entries and then fails, so the window must keep the two rows
    // it already read.
    terminal_->failAfter = 2;
    auto window = OpenTerminal();
    // Exactly one error box is shown for the failure, and its text gives the reason.
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_TRUE(Errors()[0].text.contains("terminal stopped answering")) << Errors()[0].text.toStdString();
    EXPECT_EQ(Column(window->ListRight, 0), (QStringList{"one", "two"}));
    // List updates are turned back on and the busy cursor is removed even though listing failed.
    EXPECT_TRUE(window->ListRight->updatesEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// ---- The main window's Open, with and without the terminal driver ----------------------

TEST_F(Outside, OpenOnATerminalRowShowsTheTerminalWindowWithItsAddressAndPort) {
    terminal_ = std::make_unique<centretest::TerminalStandIn>();
    int shown = 0;
    // The modal run is replaced. The hook checks that the main window counts as having an editor
    // open while the terminal window is up, then returns Rejected at once.
    seams_.runModal = [&](QDialog& dialog) {
        auto* window = dynamic_cast<TMainTVRDataForm*>(&dialog);
        EXPECT_NE(window, nullptr);
        if (window) {
            ++shown;
            EXPECT_TRUE(window_->EditorOpen);
            window->show();
            Screenshot(*window, "terminal-window-general");
        }
        return int(QDialog::Rejected);
    };
    TMainControlSoftForm& main =
        Start({{{"Scale", "10.0.0.1", "0", ""}}, {{"Till", "10.0.0.9", "1", "15005"}}});
    // Row 1 is the terminal row, type 1 with port 15005, and its address and port must reach the
    // terminal driver.
    main.SelectRow(1);
    remote_.calls.clear();
    main.ListScaleButtonClick(kColName, 1);
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(prompter_.boxes.empty());
    EXPECT_FALSE(main.EditorOpen);
    // The remote is suspended once before the window opens and resumed once after it closes, with
    // nothing in between.
    EXPECT_EQ(remote_.calls, (std::vector<std::string>{"suspend", "resume"}));
    EXPECT_EQ(Count(terminal_->Journal().journal, "put IPAddress=10.0.0.9"), 1);
    EXPECT_EQ(Count(terminal_->Journal().journal, "put IPPort=15005"), 1);
}

TEST_F(Outside, WithoutTheOutsideComponentsTheirFeaturesAreHiddenOrReportClearly) {
    int modals = 0;
    // Counts every modal dialog. The firmware choice is confirmed with a typed port, and the
    // returned result is whatever the dialog was left with.
    seams_.runModal = [&](QDialog& dialog) {
        ++modals;
        if (auto* choice = dynamic_cast<TSelectCOMPortForm*>(&dialog)) {
            choice->comboCOMPort->setEditText("/dev/ttyS3");
            choice->butOkClick();
        }
        return dialog.result();
    };
    TMainControlSoftForm& main =
        Start({{{"Scale", "10.0.0.1", "0", ""}}, {{"Till", "10.0.0.9", "1", "15005"}}});

    // No service mode: no suffix, the dump actions hidden and disabled on any row.
    EXPECT_FALSE(settings_.ServiceMode);
    EXPECT_FALSE(main.windowTitle().contains(Str(kStrServiceModeTitle)));
    // Without a service object the two dump actions are both hidden and disabled after the popup
    // menu is prepared, on the scale row and the terminal row alike.
    for (int row : {0, 1}) {
        main.SelectRow(row);
        main.ListScalePopupMenuPopup();
        for (const char* name : {"ActionPopup_GetRAWData", "ActionPopup_SetRAWData"}) {
            EXPECT_FALSE(main.Action(name)->isVisible()) << name << " row " << row;
            EXPECT_FALSE(main.Action(name)->isEnabled()) << name << " row " << row;
        }
    }
    EXPECT_FALSE(main.MainPage->isTabVisible(main.MainPage->indexOf(main.tabSystemInfo)));
    // Even when reached, the dump does nothing at all.
    main.SelectRow(0);
    remote_.calls.clear();
    // Tags 1 and 2 are the read and the write. Called directly they open no dialog, touch no
    // remote and leave the status empty.
    main.ActionPopup_RAWDataExecute(1);
    main.ActionPopup_RAWDataExecute(2);
    EXPECT_EQ(modals, 0);
    EXPECT_TRUE(remote_.calls.empty());
    EXPECT_EQ(main.StatusText(), "");

    // The terminal window does not open; the box names the missing driver.
    main.SelectRow(1);
    // With no terminal object the driver cannot be created, so Open shows one error box and no
    // window. The remote is still suspended and resumed once.
    main.Action("ActionPopup_Open")->trigger();
    EXPECT_EQ(modals, 0);
    ASSERT_EQ(prompter_.boxes.size(), 1u);
    EXPECT_EQ(prompter_.boxes[0].caption, "Error");
    // The box must name the terminal driver's program id but not the scale driver's.
    EXPECT_TRUE(prompter_.boxes[0].text.contains(kTerminalDriverProgId))
        << prompter_.boxes[0].text.toStdString();
    // It names the terminal driver only, not the scale driver's library.
    EXPECT_FALSE(prompter_.boxes[0].text.contains("ZemtaDriver")) << prompter_.boxes[0].text.toStdString();
    EXPECT_FALSE(main.EditorOpen);
    EXPECT_EQ(remote_.calls, (std::vector<std::string>{"suspend", "resume"}));

    // A terminal firmware update: the choice is asked, then the scale driver,
    // which has no terminal members, fails at IPMode; nothing more is offered.
    prompter_.boxes.clear();
    // The one queued answer confirms the final warning. The update then runs on the row's worker,
    // which the test waits on before checking.
    prompter_.answers = {true};
    remote_.calls.clear();
    main.Action("ActionPopup_UpdateFirmware")->trigger();
    ASSERT_TRUE(centretest::WaitUntil([&] { return !main.WorkerFor("10.0.0.9").Busy(); }));
    EXPECT_EQ(modals, 1);
    // Two boxes in order: the final warning, then the driver error. The error text starts with the
    // driver-call message and an opening bracket and names IPMode.
    ASSERT_EQ(prompter_.boxes.size(), 2u);
    EXPECT_EQ(prompter_.boxes[0].caption, "Final warning");
    EXPECT_EQ(prompter_.boxes[1].caption, "Error");
    EXPECT_TRUE(prompter_.boxes[1].text.startsWith(Str(kStrDriverCallError) + "("))
        << prompter_.boxes[1].text.toStdString();
    EXPECT_TRUE(prompter_.boxes[1].text.contains("IPMode")) << prompter_.boxes[1].text.toStdString();
    EXPECT_EQ(main.StatusText(), Str(kStrFirmwareUpdateError));
    EXPECT_EQ(remote_.calls, (std::vector<std::string>{"suspend", "resume"}));
    // The choice was stored although the update failed.
    cfg::Document doc = OpenConfigDocument(settings_);
    EXPECT_EQ(ReadConfigValue(GetOrCreateChildNode(*doc.Root(), "SelectCOMPort"), "COMPort", std::string()),
              "/dev/ttyS3");
}

TEST_F(Outside, ATerminalFirmwareUpdateSetsThePortAndTheSwitchBeforeTheAddress) {
    scale_ = std::make_unique<centretest::StandInHandle>();
    centretest::StandIn& scale = **scale_;
    for (const char* name :
         {"Driver_EnableShowProgress", "IPAddress", "IPMode", "COMBaudRate", "COMPort", "NotSaveFirmware"})
        scale.Value(name);
    scale.Value("LastError", com::Variant(0));
    scale.Method("UpdateFirmware", [](const std::vector<com::Variant>&) { return com::Variant(); });
    const fs::path image = dir_ / "tvr.bin";
    // The image has a valid header at byte 32, so the choice dialog accepts it as terminal
    // firmware.
    WriteBytes(image, std::string(32, '\0') + "102345130527OBF" + std::string(1, '\0') + "rest");
    seams_.runModal = [&](QDialog& dialog) {
        auto* choice = dynamic_cast<TSelectCOMPortForm*>(&dialog);
        EXPECT_NE(choice, nullptr);
        if (!choice) return int(QDialog::Rejected);
        choice->comboCOMPort->setEditText("/dev/ttyUSB1");
        choice->strFileName->setText(QString::fromStdString(image.string()));
        choice->chkNotSave->setChecked(true);
        choice->butOkClick();
        return choice->result();
    };
    TMainControlSoftForm& w = Start({{{"Till", "10.0.0.9", "1", "15005"}}});
    w.SelectRow(0);
    prompter_.answers = {true};
    scale.journal.clear();
    w.ActionPopup_UpdateFirmwareExecute();
    ASSERT_TRUE(centretest::WaitUntil([&] { return !w.WorkerFor("10.0.0.9").Busy(); }));
    // The worker's own object is made at its first exchange, without a progress window.
    EXPECT_EQ(scale.journal,
              (std::vector<std::string>{"put Driver_EnableShowProgress=False", "put IPMode=False",
                                        "put COMBaudRate=9600", "put COMPort=/dev/ttyUSB1",
                                        "put NotSaveFirmware=True", "put IPAddress=10.0.0.9",
                                        "call UpdateFirmware(" + image.string() + ")"}));
    EXPECT_EQ(w.StatusText(), Str(kStrFirmwareUpdatedStatus));
    // A terminal is not offered the scale's full reset.
    ASSERT_EQ(prompter_.boxes.size(), 2u);
    // Only the confirmation and the success box appear; a terminal row gets no further question
    // after the update.
    EXPECT_EQ(prompter_.boxes[1].text, Str(kStrFirmwareUpdatedBox));
}

// ---- The terminal firmware choice ------------------------------------------------------

TEST(FirmwareHeader, TheVersionAndModelComeFromBytes32To47) {
    const fs::path folder = testutil::MakeScratchFolder("firmware-header");
    struct Case {
        std::string name, bytes;
        QString version, type;
    };
    // Filler bytes fill the first 32, so only the bytes from 32 on decide the result.
    const std::string pad(32, '\x7F');
    // As the cases show, bytes 32 to 47 are read in order as one version digit, two, three, then
    // two-digit year, month and day, then the tag. A year of 78 becomes 2078 and 99 becomes 2099.
    const Case cases[] = {
        {"obf", pad + "102345130527OBF" + std::string(1, '\0') + "x",
         QString::fromUtf8("1.02.345 от 27.05.2013 [OBF]"), "Tovrin Terminal rev.2"},
        {"obf-blank", pad + "102345130527OBF " + "x", QString::fromUtf8("1.02.345 от 27.05.2013 [OBF]"),
         "Tovrin Terminal rev.2"},
        {"lower", pad + "2003001912310obf" + "x", QString::fromUtf8("2.00.300 от 31.12.2019 [0obf]"),
         "Vardex"},
        {"obf1", pad + "102345130527OBF1" + "x", QString::fromUtf8("1.02.345 от 27.05.2013 [OBF1]"),
         "Vardex"},
        {"lowercase-tag", pad + "102345130527obf " + "x", QString::fromUtf8("1.02.345 от 27.05.2013 [obf]"),
         "Vardex"},
        {"cyrillic", pad + "9\xC0\xC1" + "777" + "99" + "01" + "02" + "\x01\xCE\xC1\x09" + "x",
         QString::fromUtf8("9.АБ.777 от 02.01.2099 [ОБ]"), "Vardex"},
        {"49-bytes", pad + "1234567890123456" + "!", QString::fromUtf8("1.23.456 от 12.90.2078 [3456]"),
         "Vardex"},
        {"48-bytes", pad + "1234567890123456",
         QString::fromUtf8("Файл не содержит прошивки для Tovrin Terminal"), ""},
        {"empty", "", QString::fromUtf8("Файл не содержит прошивки для Tovrin Terminal"), ""},
    };
    for (const Case& c : cases) {
        const fs::path file = folder / (c.name + ".bin");
        WriteBytes(file, c.bytes);
        FirmwareHeader header = ReadFirmwareHeader(QString::fromStdString(file.string()));
        // exists is true for any readable file, even one without firmware. It is false for a
        // missing file, an empty name and a folder.
        EXPECT_TRUE(header.exists) << c.name;
        EXPECT_EQ(header.version, c.version) << c.name << ": " << header.version.toStdString();
        EXPECT_EQ(header.type, c.type) << c.name;
    }
    EXPECT_FALSE(ReadFirmwareHeader(QString::fromStdString((folder / "absent.bin").string())).exists);
    EXPECT_FALSE(ReadFirmwareHeader("").exists);
    EXPECT_FALSE(ReadFirmwareHeader(QString::fromStdString(folder.string())).exists);
    fs::remove_all(folder);
}

TEST(FirmwareChoice, PortsSortAsTextAndTheSystemListNamesDevicePaths) {
    // Names sort as plain text, so "/dev" names come before "COM" ones and "COM10" comes before
    // "COM2".
    EXPECT_EQ(SortPortNames({"COM2", "COM10", "COM1", "/dev/ttyUSB0", "/dev/ttyS1"}),
              (QStringList{"/dev/ttyS1", "/dev/ttyUSB0", "COM1", "COM10", "COM2"}));
    // Every port the system lists is a device path.
    for (const QString& port : SystemSerialPorts())
        EXPECT_TRUE(port.startsWith("/dev/")) << port.toStdString();
}

TEST_F(Outside, TheChoiceDialogRemembersPortFileAndSwitchAcrossOpenings) {
    const fs::path image = dir_ / QString::fromUtf8("прошивка.bin").toStdString();
    WriteBytes(image, std::string(32, ' ') + "102345130527OBF" + std::string(5, '\0'));
    const QStringList ports = {"COM2", "COM10", "COM1"};
    {
        // The port list comes from the lambda, not the system, so the combo holds exactly these
        // three ports.
        TSelectCOMPortForm dialog(nullptr, settings_, seams_, [&] { return ports; });
        EXPECT_EQ(dialog.windowTitle(), "Terminal Firm Ware parameters");
        EXPECT_EQ(dialog.comboCOMPort->count(), 3);
        EXPECT_EQ(dialog.comboCOMPort->itemText(1), "COM10");
        // Sorted, the ports read COM1, COM10, COM2, so with nothing stored the first, COM1, is
        // selected.
        EXPECT_EQ(dialog.comboCOMPort->currentText(), "COM1");
        EXPECT_TRUE(dialog.strVersion->text().isEmpty());
        EXPECT_FALSE(dialog.chkNotSave->isChecked());
        // The preparation steps are shown at once, and hidden with the button.
        EXPECT_TRUE(dialog.butHelp->isChecked());
        EXPECT_TRUE(dialog.PopupText->isVisible());
        EXPECT_TRUE(
            dialog.PopupText->text().contains(QString::fromUtf8("Подготовка терминала к перепрошивке:")));
        dialog.show();
        Screenshot(dialog, "terminal-firmware-choice-empty");
        Screenshot(*dialog.PopupText, "terminal-firmware-help");
        dialog.butHelp->click();
        EXPECT_FALSE(dialog.PopupText->isVisible());

        files_.answer = QString::fromStdString(image.string());
        dialog.butBrowse->click();
        ASSERT_EQ(files_.asked.size(), 1u);
        // The file chooser is asked with this caption and a filter of description and pattern
        // pairs separated by "|".
        EXPECT_EQ(files_.asked[0][0], "Select termianl Firm Ware");
        EXPECT_EQ(files_.asked[0][1], "BIN-files (*.bin)|*.bin|All files (*.*)|*.*");
        EXPECT_EQ(dialog.strVersion->text(), QString::fromUtf8("1.02.345 от 27.05.2013 [OBF]"));
        EXPECT_EQ(dialog.strType->text(), "Tovrin Terminal rev.2");
        // Index 2 of the sorted list is COM2.
        dialog.comboCOMPort->setCurrentIndex(2);
        dialog.chkNotSave->setChecked(true);
        Screenshot(dialog, "terminal-firmware-choice");
        // Cancel still stores the port, the file and the switch.
        dialog.butCancel->click();  // stored whatever the result
    }
    {
        // The same port in another letter case, the file with its header, the switch.
        TSelectCOMPortForm dialog(nullptr, settings_, seams_, [] { return QStringList{"com1", "com2"}; });
        // The stored COM2 matches "com2" whatever the letter case, and the system's spelling is
        // the one shown and returned.
        EXPECT_EQ(dialog.comboCOMPort->currentText(), "com2");
        EXPECT_EQ(dialog.strFileName->text(), QString::fromStdString(image.string()));
        EXPECT_EQ(dialog.strVersion->text(), QString::fromUtf8("1.02.345 от 27.05.2013 [OBF]"));
        EXPECT_EQ(dialog.strType->text(), "Tovrin Terminal rev.2");
        EXPECT_TRUE(dialog.chkNotSave->isChecked());
        dialog.butOkClick();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.SelectedPort, "com2");
        EXPECT_EQ(dialog.SelectedFileName, QString::fromStdString(image.string()));
        // A file that vanishes empties the version and keeps the type.
        fs::remove(image);
        // Any edit of the name makes the dialog read the file again. The file is now gone, so the
        // version empties while the type keeps its last value.
        dialog.strFileName->setText(dialog.strFileName->text() + " ");
        EXPECT_TRUE(dialog.strVersion->text().isEmpty());
        EXPECT_EQ(dialog.strType->text(), "Tovrin Terminal rev.2");
        dialog.strFileName->setText(QString::fromStdString(image.string()));
    }
    {
        // A port the system no longer reports is not selected; none at all leaves the box empty.
        TSelectCOMPortForm dialog(nullptr, settings_, seams_, [] { return QStringList{"COM7", "COM3"}; });
        // The stored COM2 is not among COM7 and COM3, so the first of the sorted list, COM3, is
        // selected.
        EXPECT_EQ(dialog.comboCOMPort->currentText(), "COM3");
        TSelectCOMPortForm none(nullptr, settings_, seams_, [] { return QStringList{}; });
        EXPECT_EQ(none.comboCOMPort->count(), 0);
        // With no ports the combo is empty, and OK gives an empty port.
        none.butOkClick();
        EXPECT_EQ(none.SelectedPort, "");
    }
    EXPECT_TRUE(prompter_.boxes.empty());
}

// ---- Memory dumps ----------------------------------------------------------------------

TEST_F(Outside, TheDumpDialogStartsAllTickedAndKeepsItsChoicesEvenOnCancel) {
    // A path of over 4000 characters with Cyrillic in it must come back unchanged after storing.
    const std::string longPath =
        "/" + std::string(4000, 'd') + "/" + QString::fromUtf8("дамп ПЗУ.bin").toStdString();
    {
        // On first use every area is ticked and every file field is empty.
        TSelectRAWDataForm dialog(nullptr, true, settings_);
        EXPECT_EQ(dialog.windowTitle(), "Choosing data");
        for (int area = 0; area < kMemoryAreas; ++area) {
            EXPECT_TRUE(dialog.Check(area)->isChecked()) << area;
            EXPECT_TRUE(dialog.FileField(area)->text().isEmpty()) << area;
        }
        EXPECT_EQ(dialog.chkSPARE->text(), "NAND SPARE");
        dialog.strROM->setText(QString::fromStdString(longPath));
        // Characters that XML must escape are stored and read back unchanged.
        dialog.strNAND->setText("/tmp/nand <&>.bin");
        dialog.chkNAND->setChecked(false);
        dialog.chkSPARE->setChecked(false);
        dialog.show();
        Screenshot(dialog, "memory-dump-dialog");
        dialog.butCancel->click();
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
    TSelectRAWDataForm again(nullptr, false, settings_);
    EXPECT_EQ(again.strROM->text().toStdString(), longPath);
    EXPECT_EQ(again.strNAND->text(), "/tmp/nand <&>.bin");
    EXPECT_EQ(again.strEEPROM->text(), "");
    // Areas run ROM, NAND, SPARE, EEPROM. With NAND and SPARE unticked before the cancel, the next
    // opening shows true, false, false, true.
    const bool ticks[] = {true, false, false, true};
    for (int area = 0; area < kMemoryAreas; ++area)
        EXPECT_EQ(again.Check(area)->isChecked(), ticks[area]) << area;
    // The ticks are written to the configuration file as the words true and false.
    const std::string xml = testutil::ReadFile(settings_.ConfigFileName);
    EXPECT_NE(xml.find("<SelectNAND>false</SelectNAND>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<SelectEEPROM>true</SelectEEPROM>"), std::string::npos);
}

// Opens the main window with a service object available, so service mode is on. Every dump dialog
// is answered from ticks_, Dump and start_.
class Dumps : public Outside {
  protected:
    TMainControlSoftForm& StartServiceMode() {
        service_ = std::make_unique<centretest::ServiceStandIn>();
        seams_.runModal = [this](QDialog& dialog) {
            auto* form = dynamic_cast<TSelectRAWDataForm*>(&dialog);
            EXPECT_NE(form, nullptr);
            if (!form) return int(QDialog::Rejected);
            // The hook records whether the dialog was opened for reading, then ticks each area and
            // fills its file name.
            lastRead_ = form->Read;
            for (int area = 0; area < kMemoryAreas; ++area) {
                form->Check(area)->setChecked(ticks_[area]);
                form->FileField(area)->setText(QString::fromStdString(Dump(area)));
            }
            (start_ ? form->butOk : form->butCancel)->click();
            return form->result();
        };
        TMainControlSoftForm& w = Start({{{"Scale", "10.0.0.1", "0", ""}}, {{"Till", "10.0.0.9", "1", "1"}}});
        EXPECT_TRUE(settings_.ServiceMode);
        w.SelectRow(0);
        remote_.calls.clear();
        return w;
    }
    std::string Dump(int area) const {
        // When emptySpareName_ is set, area 2 gets an empty file name; every other area gets
        // dir_/areaN.bin.
        return area == 2 && emptySpareName_ ? "" : (dir_ / ("area" + std::to_string(area) + ".bin")).string();
    }
    // Only the method calls from the service journal; the property puts are dropped.
    std::vector<std::string> Calls() const {
        std::vector<std::string> out;
        for (const std::string& line : service_->Journal().journal)
            if (line.rfind("call ", 0) == 0) out.push_back(line);
        return out;
    }
    bool ticks_[kMemoryAreas] = {true, true, true, true};
    bool start_ = true;
    bool emptySpareName_ = false;
    bool lastRead_ = false;
};

TEST_F(Dumps, ReadingThenWritingCarriesEveryTickedAreaWholeInOrder) {
    TMainControlSoftForm& w = StartServiceMode();
    // Only for scale rows, in service mode.
    w.SelectRow(1);
    w.ListScalePopupMenuPopup();
    EXPECT_FALSE(w.Action("ActionPopup_GetRAWData")->isVisible());
    w.SelectRow(0);
    w.ListScalePopupMenuPopup();
    EXPECT_TRUE(w.Action("ActionPopup_GetRAWData")->isVisible());
    EXPECT_TRUE(w.Action("ActionPopup_SetRAWData")->isEnabled());

    // The areas are 1 MiB, 4 MiB, 128 KiB and 64 KiB of seeded random bytes, each area with its
    // own seed.
    const size_t sizes[] = {1 << 20, 4 << 20, 128 << 10, 64 << 10};
    for (int area = 0; area < kMemoryAreas; ++area)
        service_->areas[area] = RandomBytes(sizes[area], 10 + area);
    // Only ROM and EEPROM stay ticked, so the journal must hold exactly two GetRAWData calls, in
    // area order.
    ticks_[1] = ticks_[2] = false;
    w.Action("ActionPopup_GetRAWData")->trigger();
    // The status changes as soon as the read starts, before the worker has finished.
    EXPECT_EQ(w.StatusText(), "Work receiving data...");
    ASSERT_TRUE(centretest::WaitUntil([&] { return !w.ServiceWorkerFor("10.0.0.1").Busy(); }));
    EXPECT_TRUE(lastRead_);
    // The address is put before any dump call.
    EXPECT_EQ(service_->Journal().journal.front(), "put IPAddress=10.0.0.1");
    EXPECT_EQ(Calls(), (std::vector<std::string>{"call GetRAWData(" + Dump(0) + ", 0)",
                                                 "call GetRAWData(" + Dump(3) + ", 3)"}));
    EXPECT_TRUE(testutil::ReadFile(Dump(0)) == service_->areas[0]);
    EXPECT_TRUE(testutil::ReadFile(Dump(3)) == service_->areas[3]);
    // The unticked NAND area is never written to disk.
    EXPECT_FALSE(fs::exists(Dump(1)));
    EXPECT_EQ(w.StatusText(), "Data is saved to the disk!");
    ASSERT_EQ(prompter_.boxes.size(), 1u);
    EXPECT_EQ(prompter_.boxes[0].caption, "Congratulations!");
    EXPECT_EQ(prompter_.boxes[0].text, "Data is saved to the disk!");
    EXPECT_EQ(prompter_.boxes[0].icon, BoxIcon::Information);
    EXPECT_EQ(remote_.calls, (std::vector<std::string>{"suspend", "resume"}));

    // Written back into a scale whose areas were wiped.
    const std::string rom = service_->areas[0], eeprom = service_->areas[3];
    service_->areas[0].clear();
    // ROM is emptied and EEPROM replaced by one byte, so equality afterwards proves the write
    // carried each file back whole.
    service_->areas[3] = "x";
    service_->Journal().journal.clear();
    w.Action("ActionPopup_SetRAWData")->trigger();
    ASSERT_TRUE(centretest::WaitUntil([&] { return !w.ServiceWorkerFor("10.0.0.1").Busy(); }));
    // The write opens the same dialog with Read set to false.
    EXPECT_FALSE(lastRead_);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"call SetRAWData(" + Dump(0) + ", 0)",
                                                 "call SetRAWData(" + Dump(3) + ", 3)"}));
    EXPECT_TRUE(service_->areas[0] == rom);
    EXPECT_TRUE(service_->areas[3] == eeprom);
    EXPECT_EQ(w.StatusText(), "Data is saved ti the scale!");
}

TEST_F(Dumps, TheStatusTellsEachOutcome) {
    struct Case {
        const char* what;
        bool start = true;  // the choice of areas is confirmed
        std::array<bool, 4> ticks;
        int failArea = -1;        // the area the stand-in fails, if any
        bool raise = false;       // SetRAWData raises
        bool emptySpare = false;  // one file name is empty
        int tag;
        std::vector<std::string> calls = {};
        QString status = {};
        std::vector<QString> boxes = {};  // caption|text
    };
    const auto get = [this](int a) { return "call GetRAWData(" + Dump(a) + ", " + std::to_string(a) + ")"; };
    // A failed area puts the address and the driver's error text in red bold into the status.
    const QString failed = QString(
        "<B><FONT color=\"#FF0000\">10.0.0.1: Data processing error! (5 - Memory area does not "
        "answer)</FONT></B>");
    // Tag 1 reads and tag 2 writes. A failure on NAND stops the run there, so SPARE and EEPROM are
    // never called.
    const Case cases[] = {
        {.what = "NAND fails: ROM stays done, the rest untouched",
         .ticks = {true, true, true, true},
         .failArea = 1,
         .tag = 1,
         .calls = {get(0), get(1)},
         .status = failed},
        {.what = "nothing ticked still reports success",
         .ticks = {false, false, false, false},
         .tag = 2,
         .status = "Data is saved ti the scale!",
         .boxes = {"Congratulations!|Data is saved ti the scale!"}},
        {.what = "cancel processes nothing", .start = false, .ticks = {true, true, true, true}, .tag = 1},
        {.what = "an empty file name goes to the driver as it is",
         .ticks = {false, false, true, false},
         .emptySpare = true,
         .tag = 1,
         .calls = {"call GetRAWData(, 2)"},
         .status = "Data processing error!",
         .boxes = {"Error|Driver function call error!(StandIn: cannot write )"}},
        {.what = "a driver call that raises",
         .ticks = {true, false, false, false},
         .raise = true,
         .tag = 2,
         .calls = {"call SetRAWData(" + Dump(0) + ", 0)"},
         .status = "Data processing error!",
         .boxes = {"Error|Driver function call error!(StandIn: SetRAWData is not offered)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts a new main window; StartServiceMode also replaces the service object,
        // so nothing carries over from the previous case.
        window_.reset();
        TMainControlSoftForm& w = StartServiceMode();
        // These are set before the action, so the dialog hook and the service object see this
        // case's settings.
        emptySpareName_ = c.emptySpare;
        start_ = c.start;
        std::copy(c.ticks.begin(), c.ticks.end(), ticks_);
        service_->failArea = c.failArea;
        service_->dropSetRAWData = c.raise;
        prompter_.boxes.clear();
        // With a cancel the status must keep this text, since nothing is started.
        w.SetStatusText("before");
        w.ActionPopup_RAWDataExecute(c.tag);
        ASSERT_TRUE(centretest::WaitUntil([&] { return !w.ServiceWorkerFor("10.0.0.1").Busy(); }));
        EXPECT_EQ(Calls(), c.calls);
        EXPECT_EQ(w.StatusText(), c.start ? c.status : "before");
        std::vector<QString> boxes;
        // Boxes are compared as caption and text joined by "|", in the order they were shown.
        for (const centretest::Box& b : prompter_.boxes) boxes.push_back(b.caption + "|" + b.text);
        EXPECT_EQ(boxes, c.boxes);
        // Every case, cancel included, suspends and resumes the remote exactly once.
        EXPECT_EQ(remote_.calls, (std::vector<std::string>{"suspend", "resume"}));
    }
}

}  // namespace
