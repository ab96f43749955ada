// The main window against a temporary program folder: start-up, first
// activation, shut-down, the idle rules and the equipment list's actions,
// with the real driver and a simulated scale.

#include "centre/shell/main_window.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>

#include <QHeaderView>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>

#include "centre/shell/strings.h"
#include "platform/text/text.h"
#include "sim/scale_simulator.h"
#include "tests/centre/shell/centre_fakes.h"
#include "tests/driver/automation/driver_fixture.h"
#include "tests/support/command_run.h"
#include "tests/support/scratch_folder.h"

using namespace centre;
using centretest::Screenshot;
namespace fs = std::filesystem;

namespace {

// This is the clock handed to text::SetNowForTests. Update-due checks and the saved LastUpdateDate
// are compared against this one value.
double FixedNow() {
    return text::EncodeDateTime(2026, 6, 1, 12, 0, 0, 0);
}

// The goods database as the main window sees it: what it was asked, in order.
struct GoodsDatabaseLog {
    // The calls are recorded in the order the window made them: "create", "file <path>", "open"
    // and "freed".
    std::vector<std::string> calls;
    // This is OpenDatabase's result. With false, the start stops with the settings load error.
    bool opens = true;
    // These run inside open and inside destruction, so a test can look at the settings file at
    // those exact moments.
    std::function<void()> onOpen = [] {}, onFree = [] {};
};

// Every call goes into a log owned by the test, so the record is still readable after the window
// has freed this object.
class FakeGoodsDatabase final : public GoodsDatabase {
  public:
    explicit FakeGoodsDatabase(GoodsDatabaseLog& log) : log_(log) {}
    // Destruction is logged as "freed", which lets tests check that freeing comes last.
    ~FakeGoodsDatabase() override {
        log_.calls.push_back("freed");
        log_.onFree();
    }
    void SetDatabaseFile(const QString& name) override { log_.calls.push_back("file " + name.toStdString()); }
    bool OpenDatabase() override {
        log_.calls.push_back("open");
        log_.onOpen();
        return log_.opens;
    }

  private:
    // This is a reference, so the log must outlive the database object.
    GoodsDatabaseLog& log_;
};

class FakeEditors final : public ScaleEditors {
  public:
    // Logs "create", then either throws createError or returns a fake writing to db.
    std::unique_ptr<GoodsDatabase> CreateMainDataModule(const Seams&) override {
        db.calls.push_back("create");
        if (!createError.empty()) throw std::runtime_error(createError);
        return std::make_unique<FakeGoodsDatabase>(db);
    }
    GoodsDatabaseLog db;
    std::string createError;  // thrown when set
};

// Each test runs a real TMainControlSoftForm in the fixture's folder. Prompts, file choosers,
// launches, the equipment dialog and the remote control are fakes whose records the tests read,
// and OLE objects come from the real driver.
class MainWindow : public DriverFixture {
  protected:
    // DriverFixture::SetUp runs first because it makes dir_. The application, the fixed clock and
    // the driver registration follow before any window is built.
    void SetUp() override {
        DriverFixture::SetUp();
        centretest::App();
        text::SetNowForTests(FixedNow);
        RegisterDriverWithShortTimeouts();
        // The program path lies inside dir_, so Kalmetor.xml and Kalmetor.mdb are written beside
        // it in the temporary folder.
        settings_.ProgramPath = (dir_ / "Kalmetor").string();
        centretest::UseFakes(seams_, prompter_, files_, launcher_, equipment_);
        // Every OLE creation passes through here. With failScaleDriver_, the scale driver's progId
        // throws as if it were not registered. With serviceDriver_, the service progId gets the
        // ordinary driver, and the window then runs in service mode. Any other progId is created
        // normally.
        seams_.createObject = [this](std::string_view progId) {
            if (progId == "ZemtaDriver.ZemtaOLEDriver" && failScaleDriver_)
                throw com::OleError(com::E_FAIL, "driver not registered");
            if (progId == "ZemtaServiceDriver.ZemtaServiceOLEDriver" && serviceDriver_)
                return com::CreateOleObject("ZemtaDriver.ZemtaOLEDriver");
            return com::CreateOleObject(progId);
        };
    }
    // The window goes first, so it is gone before the clock is reset and before the fixture's
    // folder and driver are taken down.
    void TearDown() override {
        window_.reset();
        text::SetNowForTests(nullptr);
        DriverFixture::TearDown();
    }

    // Replaces any earlier window. Editors are attached before StartUp, because StartUp creates
    // the goods database through them. expectRunning is the result StartUp must give. WaitForList
    // lets the tests see the loaded rows.
    TMainControlSoftForm& Start(QStringList args = {"Kalmetor"}, bool expectRunning = true) {
        window_ = std::make_unique<TMainControlSoftForm>(seams_, remote_, settings_, args);
        window_->AttachEditors(editors_);
        EXPECT_EQ(window_->StartUp(), expectRunning);
        window_->WaitForList();
        return *window_;
    }
    // The only box so far is this Yes/No question.
    void ExpectOneQuestion(const QString& caption, const QString& text) {
        // An ASSERT in a void helper ends only this helper, not the test.
        ASSERT_EQ(prompter_.boxes.size(), 1u);
        EXPECT_EQ(prompter_.boxes[0].caption, caption);
        EXPECT_EQ(prompter_.boxes[0].text, text);
        EXPECT_TRUE(prompter_.boxes[0].question);
    }
    // A start that must stop with error; the window is kept for its shut-down.
    void StartStops(const char* error) {
        // StartUp must throw a std::runtime_error with exactly this message; if it returns, the
        // test fails.
        window_ = std::make_unique<TMainControlSoftForm>(seams_, remote_, settings_, QStringList{"Kalmetor"});
        window_->AttachEditors(editors_);
        try {
            window_->StartUp();
            ADD_FAILURE() << "started";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), error);
        }
    }
    // The settings file is named after the program and sits beside ProgramPath.
    fs::path ConfigPath() const { return dir_ / "Kalmetor.xml"; }
    std::string ConfigText() const { return testutil::ReadFile(ConfigPath()); }
    // The count attribute is written apart from the entries, so a test can make the two disagree.
    // The file declares Windows-1251.
    void WriteList(const std::string& entries, int count, bool firstRun = false) {
        std::ofstream(ConfigPath(), std::ios::binary)
            << "<?xml version=\"1.0\" "
               "encoding=\"Windows-1251\"?>\n<KalmetorConfig><Settings><Common><FirstRun>"
            << (firstRun ? "true" : "false") << "</FirstRun></Common></Settings><ScaleList count=\"" << count
            << "\">" << entries << "</ScaleList></KalmetorConfig>\n";
    }
    // The window after a normal start with three listed devices.
    TMainControlSoftForm& StartWithThreeRows() {
        // Fish in row 1 is type 1, a terminal, with port 15001 and EnLabelA0 set; the edit tests
        // read these back.
        WriteList(
            "<Scale0><Name>Meat</Name><IPAddress>10.0.0.1</IPAddress></Scale0>"
            "<Scale1><Name>Fish</Name><IPAddress>10.0.0.2</IPAddress><Type>1</Type>"
            "<IPPort>15001</IPPort><EnLabelA0>1</EnLabelA0></Scale1>"
            "<Scale2><Name>Bread</Name><IPAddress>10.0.0.3</IPAddress></Scale2>",
            3);
        return Start();
    }
    void WriteListedConfigBeside(const fs::path& folder) {
        centretest::WriteListedConfig(folder / "Kalmetor.xml",
                                      {"<Name>Portable</Name><IPAddress>10.0.0.9</IPAddress>"});
    }
    // Actions are looked up by object name, as the window registered them.
    bool Visible(const char* action) { return window_->Action(action)->isVisible(); }
    bool Enabled(const char* action) { return window_->Action(action)->isEnabled(); }

    MProgrammSettings settings_;
    Seams seams_;
    centretest::FakePrompter prompter_;
    centretest::FakeFiles files_;
    centretest::FakeLauncher launcher_;
    centretest::FakeEquipment equipment_;
    centretest::RecordingRemote remote_;
    FakeEditors editors_;
    // Both flags are read by the createObject lambda at each call, so changing them between starts
    // changes the next start.
    bool failScaleDriver_ = false;
    bool serviceDriver_ = false;
    std::unique_ptr<TMainControlSoftForm> window_;
};

// The word is matched in any letter case after exactly one "/" or "-". Bare "NODB", "--NODB" and
// no argument at all do not count.
TEST(StartSwitches, OnlyNodbAfterASlashOrHyphenCounts) {
    struct Case {
        QStringList args;
        bool nodb;
    } cases[] = {{{"Kalmetor", "/nodb"}, true},   {{"Kalmetor", "-NODB"}, true},
                 {{"Kalmetor", "/NoDb"}, true},   {{"Kalmetor", "NODB"}, false},
                 {{"Kalmetor", "--NODB"}, false}, {{"Kalmetor"}, false}};
    for (const Case& c : cases) EXPECT_EQ(HasNoDbSwitch(c.args), c.nodb) << c.args.join(' ').toStdString();
}

// Due means more than 30 whole days apart. 30 days and 23 hours is not due, 31 days is, and
// exactly 30 is not. A last date 31 days in the future is due too, as is 0; a check made just now
// is not.
TEST(StartSwitches, TheUpdateCheckIsDueAfterMoreThanThirtyWholeDays) {
    const double now = FixedNow();
    struct Case {
        double last;
        bool due;
    } cases[] = {{now - 30 - 23.0 / 24, false},
                 {now - 31, true},
                 {now - 30, false},
                 {now + 31, true},
                 {0, true},
                 {now, false}};
    for (const Case& c : cases) EXPECT_EQ(UpdateCheckIsDue(now, c.last), c.due) << c.last;
}

TEST_F(MainWindow, AFirstStartShowsTheHelpAndAsksToAddEquipmentOnlyWhenItCloses) {
    TMainControlSoftForm& w = Start({"Kalmetor", "/nodb"});
    EXPECT_EQ(w.windowTitle(), "Scale control centre -- <<NODB mode>>");
    EXPECT_TRUE(settings_.FirstRun);
    EXPECT_TRUE(w.ListWasEmpty);
    EXPECT_TRUE(w.StartupDone);
    // The remote control was initialised and started with 0 rows.
    EXPECT_EQ(remote_.calls, (std::vector<std::string>{"init", "start:0"}));
    EXPECT_TRUE(fs::exists(ConfigPath()));
    w.show();
    Screenshot(w, "main-window-first-start");

    // The first activation shows the 500x350 help centred in the screen's available area, clears
    // FirstRun, and keeps the empty-list question for when the help closes.
    w.FormActivate();
    EXPECT_TRUE(w.FirstRunHelp->isVisible());
    QRect area = w.screen()->availableGeometry();
    // Worked example: an available area of 1920x1080 at the origin puts the help at (710, 365).
    EXPECT_EQ(w.FirstRunHelp->pos(),
              QPoint((area.width() - 500) / 2, (area.height() - 350) / 2) + area.topLeft());
    EXPECT_FALSE(settings_.FirstRun);
    EXPECT_TRUE(w.AskAddAfterHelp);
    EXPECT_TRUE(prompter_.boxes.empty());
    Screenshot(*w.FirstRunHelp, "first-run-help");

    w.FormActivate();  // a later activation does nothing more
    EXPECT_TRUE(prompter_.boxes.empty());

    // The spy counts triggers of the update action, to show that closing the help does not run it.
    QSignalSpy update(w.Action("ActionHelp_CheckUpdate"), &QAction::triggered);
    // The "mailto" anchor opens the support mail link through the launcher and leaves the help
    // open.
    w.FirstRunHelpAnchorClick("mailto");
    EXPECT_EQ(launcher_.calls, (std::vector<QStringList>{{"url", Str(kStrSupportMailLink)}}));
    EXPECT_TRUE(w.FirstRunHelp->isVisible());
    w.FirstRunHelpAnchorClick("Close");  // letter case counts
    EXPECT_TRUE(w.FirstRunHelp->isVisible());

    // The equipment dialog will be cancelled, and the question will be answered Yes.
    equipment_.accept = false;
    prompter_.answers = {true};
    w.FirstRunHelpAnchorClick("close");
    EXPECT_FALSE(w.FirstRunHelp->isVisible());
    ASSERT_EQ(prompter_.boxes.size(), 1u);
    EXPECT_EQ(prompter_.boxes[0].caption, "Question");
    EXPECT_EQ(prompter_.boxes[0].text, "Equipment list is empty.\n\nDo you want to add equipment now?");
    EXPECT_EQ(equipment_.runs, 1);  // Yes ran the add action
    EXPECT_EQ(update.count(), 0);
}

TEST_F(MainWindow, TheUpdateAnchorAndADueCheckRunTheUpdateAction) {
    // This file is replaced at once. The one written next has auto-update on, a last update 31
    // days back, and no ScaleList, so the list is empty.
    WriteList("", 0, true);
    std::ofstream(ConfigPath(), std::ios::binary)
        << "<KalmetorConfig><Settings><Common><FirstRun>false</FirstRun></Common><MainSettings>"
           "<EnAutoUpdate>true</EnAutoUpdate><LastUpdateDate>"
        << DateTimeToConfigText(FixedNow() - 31)
        << "</LastUpdateDate></MainSettings></Settings></KalmetorConfig>";
    seams_.runModal = [](QDialog&) { return 0; };  // the update window is closed at once
    TMainControlSoftForm& w = Start();
    // Whether the check is due is decided at start-up. The first activation then triggers the
    // update action once and stores now as LastUpdateDate.
    EXPECT_TRUE(w.UpdateCheckDue);
    QSignalSpy update(w.Action("ActionHelp_CheckUpdate"), &QAction::triggered);
    w.FormActivate();
    EXPECT_EQ(update.count(), 1);
    EXPECT_DOUBLE_EQ(settings_.LastUpdateDate, FixedNow());
    // The empty list's question came without the help pop-up.
    ASSERT_EQ(prompter_.boxes.size(), 1u);
    EXPECT_EQ(prompter_.boxes[0].text, Str(kStrListEmptyAskAdd));
    // A later activation does not run the update again.
    w.FormActivate();
    EXPECT_EQ(update.count(), 1);

    // The "update" anchor on the help triggers the action and hides the help.
    w.FirstRunHelp->show();
    w.FirstRunHelpAnchorClick("update");
    EXPECT_EQ(update.count(), 2);
    EXPECT_FALSE(w.FirstRunHelp->isVisible());
}

TEST_F(MainWindow, WithoutTheServiceDriverItsControlsAreHiddenAndWithItTheCaptionSaysSo) {
    // Both modes are run in turn, with the window dropped at the end of each pass so the next
    // start builds a fresh one.
    for (bool service : {false, true}) {
        SCOPED_TRACE(service);
        serviceDriver_ = service;
        TMainControlSoftForm& w = StartWithThreeRows();
        EXPECT_EQ(settings_.ServiceMode, service);
        EXPECT_EQ(w.windowTitle(),
                  service ? "Scale control centre -- <<service mode>>" : "Scale control centre");
        for (const char* name : {"ActionPopup_ShowWeight", "ActionPopup_ShowScaleKeyboard",
                                 "ActionPopup_GetRAWData", "ActionPopup_SetRAWData"}) {
            EXPECT_EQ(Visible(name), service) << name;
            EXPECT_EQ(Enabled(name), service) << name;
        }
        // The system info tab is visible only in service mode.
        EXPECT_EQ(w.MainPage->isTabVisible(w.MainPage->indexOf(w.tabSystemInfo)), service);
        // The server page's statistics, commands and log follow (its own tests show them).
        EXPECT_EQ(remote_.serviceMode, service ? 1 : 0);
        window_.reset();
    }
}

TEST_F(MainWindow, TheGoodsDatabaseIsOpenedBeforeTheSettingsAndFreedAfterTheyAreSaved) {
    bool configAtOpen = true;
    std::string configAtFree;
    // The hooks record whether the settings file exists at open, and its text at free.
    editors_.db.onOpen = [&] { configAtOpen = fs::exists(ConfigPath()); };
    editors_.db.onFree = [&] { configAtFree = ConfigText(); };
    TMainControlSoftForm& w = Start();
    EXPECT_EQ(w.windowTitle(), "Scale control centre");
    EXPECT_TRUE(settings_.DatabaseMode);
    EXPECT_NE(settings_.MainDataModule, nullptr);
    // The database file is Kalmetor.mdb beside the program. It is created, named and opened in
    // that order.
    EXPECT_EQ(editors_.db.calls,
              (std::vector<std::string>{"create", "file " + (dir_ / "Kalmetor.mdb").string(), "open"}));
    // A first start: the settings file was written after the database opened.
    EXPECT_FALSE(configAtOpen);
    EXPECT_TRUE(fs::exists(ConfigPath()));
    // This is changed after the start, so finding it in the file at free proves that FormDestroy
    // saved before freeing.
    settings_.ServerComputer = "10.9.9.9";
    w.FormDestroy();
    EXPECT_EQ(editors_.db.calls.back(), "freed");
    EXPECT_EQ(settings_.MainDataModule, nullptr);
    // Freed last: the settings were saved before.
    EXPECT_NE(configAtFree.find("<ServerComputer>10.9.9.9</ServerComputer>"), std::string::npos);
    // The file is identical after the free, so nothing is written once the database is gone.
    EXPECT_EQ(configAtFree, ConfigText());
    EXPECT_TRUE(prompter_.boxes.empty());

    // NODB in any letter case after "-" or "/": no database at all.
    for (const char* nodb : {"/nodb", "-NoDb"}) {
        window_.reset();
        editors_.db.calls.clear();
        // Each start with a switch builds a new window, so the log shows that this start made no
        // database calls.
        TMainControlSoftForm& without = Start({"Kalmetor", nodb});
        EXPECT_EQ(without.windowTitle(), "Scale control centre -- <<NODB mode>>") << nodb;
        EXPECT_FALSE(settings_.DatabaseMode);
        EXPECT_EQ(settings_.MainDataModule, nullptr);
        EXPECT_TRUE(editors_.db.calls.empty()) << nodb;
    }
}

TEST_F(MainWindow, AGoodsDatabaseThatCannotBeMadeAsksAndYesStartsWithoutOne) {
    // Creation throws this text, and it appears in the question. With no answers queued, the
    // question is answered No.
    editors_.createError = "no database engine";
    // No: the program ends before anything is read or written.
    Start({"Kalmetor"}, false);
    ExpectOneQuestion(
        "Error",
        "ADO database operation object creation error!\n\n(Error: no database engine)\n\nYou sure "
        "want to specify driver location?");
    // The early stop writes no settings, not even during FormDestroy.
    EXPECT_FALSE(fs::exists(ConfigPath()));
    window_->FormDestroy();
    EXPECT_FALSE(fs::exists(ConfigPath()));

    // Yes: on without a goods database, as with NODB.
    window_.reset();
    prompter_.boxes.clear();
    // Yes goes on in NODB mode, and the settings file is written.
    prompter_.answers = {true};
    TMainControlSoftForm& w = Start();
    EXPECT_EQ(prompter_.boxes.size(), 1u);
    EXPECT_TRUE(w.StartupDone);
    EXPECT_FALSE(settings_.DatabaseMode);
    EXPECT_EQ(settings_.MainDataModule, nullptr);
    EXPECT_EQ(w.windowTitle(), "Scale control centre -- <<NODB mode>>");
    EXPECT_TRUE(fs::exists(ConfigPath()));
}

TEST_F(MainWindow, AGoodsDatabaseThatCannotBeOpenedStopsTheStartAndLeavesTheSettingsAlone) {
    // The first start writes a three-row file and shuts down. The next start fails to open the
    // database.
    StartWithThreeRows();
    window_->FormDestroy();
    window_.reset();
    const std::string before = ConfigText();
    editors_.db.opens = false;
    editors_.db.calls.clear();
    StartStops("Program settings load error!");
    window_->FormDestroy();
    // The database is still freed at shut-down, and the settings file stays byte for byte as it
    // was.
    EXPECT_EQ(editors_.db.calls.back(), "freed");
    EXPECT_TRUE(ConfigText() == before);
}

TEST_F(MainWindow, AMissingDriverOffersToRegisterTheChosenLibraryAndRestarts) {
    StartWithThreeRows();  // writes the file
    std::string before = ConfigText();
    window_.reset();
    // From here on, creating the scale driver throws "driver not registered".
    failScaleDriver_ = true;

    prompter_.answers = {false};
    Start({"Kalmetor"}, false);
    ExpectOneQuestion(
        "Error loading OLE-driver",
        "Zemta scale OLE-driver is absent!\nIt is possible that the OLE-driver is not registered in "
        "the system.\n\n(Error: driver not registered)\n\nDo you want to specify the location of "
        "the OLE-driver?");
    // No means no file dialog is offered.
    EXPECT_TRUE(files_.asked.empty());
    window_->FormDestroy();
    EXPECT_EQ(ConfigText(), before);  // an early stop writes nothing

    prompter_.answers = {true};
    // After Yes, the chosen library is registered by the tool in the program folder, with the
    // file's name and folder as arguments. The program is then started again from its folder. The
    // file dialog got the caption, the filter string and, at index 3, the program folder.
    files_.answer = "/opt/drivers/ZemtaDriver.so";
    Start({"Kalmetor"}, false);
    ASSERT_EQ(files_.asked.size(), 1u);
    EXPECT_EQ(files_.asked[0][0], "Select Scale OLE-driver location");
    EXPECT_EQ(files_.asked[0][1], "Dynamic libraries (*.so)|*.so| All files(*.*)|*");
    EXPECT_EQ(files_.asked[0][3], QString::fromStdString(dir_.string()));
    const QString folder = QString::fromStdString(dir_.string());
    EXPECT_EQ(launcher_.calls,
              (std::vector<QStringList>{{"run", folder + "/zemta-regsvr", "ZemtaDriver.so", "/opt/drivers"},
                                        {"start", folder + "/Kalmetor", folder}}));

    // The registration fails: the tool's words are shown and the program
    // ends instead of starting again into the same question.
    launcher_.calls.clear();
    prompter_.boxes.clear();
    prompter_.answers = {true};
    // With exit code 3 the tool's output is shown in a second box with the error icon, and no
    // restart is launched.
    launcher_.runExit = 3;
    launcher_.runOutput = "Cannot load /opt/drivers/ZemtaDriver.so: wrong ELF class: ELFCLASS32";
    Start({"Kalmetor"}, false);
    ASSERT_EQ(launcher_.calls.size(), 1u);
    EXPECT_EQ(launcher_.calls[0][0], "run");
    ASSERT_EQ(prompter_.boxes.size(), 2u);
    EXPECT_EQ(prompter_.boxes[1].caption, "Error loading OLE-driver");
    EXPECT_EQ(prompter_.boxes[1].icon, BoxIcon::Error);
    EXPECT_TRUE(
        prompter_.boxes[1].text.contains("/opt/drivers/ZemtaDriver.so could not be registered (exit code 3)"))
        << prompter_.boxes[1].text.toStdString();
    EXPECT_TRUE(prompter_.boxes[1].text.contains("wrong ELF class")) << prompter_.boxes[1].text.toStdString();
    // The exit code is restored so the later starts in this test register successfully.
    launcher_.runExit = 0;
    window_->FormDestroy();
    EXPECT_EQ(ConfigText(), before);

    launcher_.calls.clear();
    prompter_.answers = {true};
    files_.answer.clear();  // cancelled
    Start({"Kalmetor"}, false);
    // A cancelled file choice launches nothing.
    EXPECT_TRUE(launcher_.calls.empty());
}

TEST_F(MainWindow, ShutDownEndsThePollingThenSavesSettingsListAndWidths) {
    TMainControlSoftForm& w = StartWithThreeRows();
    settings_.FirstRun = false;
    std::string atStop;
    // The file is captured when polling stops. It must equal the text from before the shut-down,
    // which shows the save comes after the stop.
    remote_.onStop = [&] { atStop = ConfigText(); };
    settings_.ServerComputer = "10.1.1.1";  // as the server page leaves them
    settings_.SendScaleFonts = true;
    // The name is saved in Windows-1251 bytes. The Name column's width is saved as Column1.
    w.model->SetCell(0, kColName, "Весы 1");
    w.ListScale->setColumnWidth(kColName, 301);
    std::string before = ConfigText();
    w.FormDestroy();
    EXPECT_EQ(atStop, before);  // nothing saved while the polling ran
    std::string after = ConfigText();
    EXPECT_NE(after.find("<ServerComputer>10.1.1.1</ServerComputer>"), std::string::npos);
    EXPECT_NE(after.find("<SendScaleFonts>true</SendScaleFonts>"), std::string::npos);
    EXPECT_NE(after.find("<Name>" + text::Utf8ToCp1251("Весы 1") + "</Name>"), std::string::npos);
    EXPECT_NE(after.find("<Column1>301</Column1>"), std::string::npos);
    EXPECT_EQ(remote_.calls.back(), "stop");

    // The next start finds it all again.
    window_.reset();
    settings_.ServerComputer.clear();
    TMainControlSoftForm& again = Start();
    EXPECT_EQ(again.model->Cell(0, kColName), "Весы 1");
    EXPECT_EQ(again.ListScale->columnWidth(kColName), 301);
    EXPECT_EQ(settings_.ServerComputer, "10.1.1.1");
    EXPECT_TRUE(again.model->Rows()[0].buttons);
}

// FormActivate never runs here, yet shut-down still saves the server settings, the added row and
// the column widths. Column0 at 35 is the number column's first-start width.
TEST_F(MainWindow, AFirstRunClosedBeforeItsWindowWasActiveKeepsEverything) {
    TMainControlSoftForm& w = Start();
    ASSERT_TRUE(settings_.FirstRun);
    equipment_.answer.name = "Only";
    equipment_.answer.ipAddress = "10.0.0.5";
    // Called with 1, this appends a row from the equipment dialog's answer.
    w.Action_AddExecute(1);
    w.FormDestroy();
    std::string text = ConfigText();
    EXPECT_NE(text.find("<ServerComputer>"), std::string::npos);
    EXPECT_NE(text.find("<Name>Only</Name>"), std::string::npos);
    EXPECT_NE(text.find("<Column0>35</Column0>"), std::string::npos);
    window_.reset();
    EXPECT_EQ(Start().model->Cell(0, kColIPAddress), "10.0.0.5");
}

// The entries are the list whatever the count says, on both ways of reading
// it (the whole file at once when settings are to be added, the list on its
// own thread when they are all there): a scale added and Exit keep them all.
TEST_F(MainWindow, AMissingOrWrongCountNeverHidesTheEntriesFromTheNextSave) {
    // Each count is either absent, not a clean number, or different from the 5 entries written.
    const char* counts[] = {
        "", " count=\"\"", " count=\"5 \"", " count=\"99999999999\"", " count=\"1000001\"", " count=\"2\""};
    std::string entries;
    for (int i = 0; i < 5; ++i)
        entries += "<Scale" + std::to_string(i) + "><Name>Dept " + std::to_string(i + 1) +
                   "</Name><IPAddress>127.0.45." + std::to_string(i + 2) + "</IPAddress></Scale" +
                   std::to_string(i) + ">";
    // A file whose settings hold every value, for the reading on its own thread.
    WriteList(entries, 5);
    EXPECT_EQ(Start().StatusText(), "");  // a right count says nothing
    window_->FormDestroy();
    window_.reset();
    // This is the file as the window saved it, with every setting filled in; the list is then read
    // on its own thread.
    const std::string complete = ConfigText();
    const size_t at = complete.find("<ScaleList count=\"5\">");
    ASSERT_NE(at, std::string::npos);
    // With whole set, the minimal file gets its count swapped in. Without it, the complete saved
    // file has its ScaleList tag rewritten.
    for (bool whole : {true, false}) {
        for (const char* count : counts) {
            SCOPED_TRACE(std::string(whole ? "whole" : "on its own thread") + count);
            if (whole) {
                WriteList(entries, 0);
                std::string text = ConfigText();
                // The length 10 is that of ` count="0"`, leading space included.
                text.replace(text.find(" count=\"0\""), 10, count);
                std::ofstream(ConfigPath(), std::ios::binary) << text;
            } else {
                std::string text = complete;
                text.replace(at, std::strlen("<ScaleList count=\"5\">"),
                             std::string("<ScaleList") + count + ">");
                std::ofstream(ConfigPath(), std::ios::binary) << text;
            }
            // Standard error is captured around the start, to show the problem goes only to the
            // status text.
            testing::internal::CaptureStderr();
            TMainControlSoftForm& w = Start();
            // Told once, in the window; nothing on standard error.
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(err.find("equipment list"), std::string::npos) << err;
            EXPECT_TRUE(w.StatusText().startsWith("<B><FONT color=\"#FF0000\">The equipment list in "))
                << w.StatusText().toStdString();
            EXPECT_TRUE(w.StatusText().contains(" but holds 5 entries; all 5 are loaded"))
                << w.StatusText().toStdString();
            // The count problem is cleared once it has been reported.
            EXPECT_TRUE(settings_.ListCountProblem.empty());
            ASSERT_EQ(w.model->rowCount(), 5);
            EXPECT_EQ(w.model->Cell(4, kColName), "Dept 5");
            equipment_.answer.name = "Added";
            equipment_.answer.ipAddress = "127.0.46.1";
            w.Action_AddExecute(1);
            w.FormDestroy();
            window_.reset();
            // After the add and Exit, the file's count is 6. Reading it with LoadScaleList gives
            // all six rows in order, and no .bad copy was made.
            EXPECT_NE(ConfigText().find("<ScaleList count=\"6\">"), std::string::npos);
            std::vector<ScaleRow> rows;
            MProgrammSettings read;
            read.ProgramPath = settings_.ProgramPath;
            read.HomeFolder = settings_.HomeFolder;
            read.ConfigFileName = ConfigPath().string();
            ASSERT_TRUE(LoadScaleList(read, rows));
            ASSERT_EQ(rows.size(), 6u);
            for (int i = 0; i < 5; ++i) EXPECT_EQ(rows[i].Cell(kColName), "Dept " + std::to_string(i + 1));
            EXPECT_EQ(rows[5].Cell(kColName), "Added");
            EXPECT_FALSE(fs::exists(dir_ / "Kalmetor.xml.bad"));
        }
    }
}

TEST_F(MainWindow, AnUnreadableFileIsKeptAsideAndTheProgramStarts) {
    // The XML is cut off, so the file is moved to .bad, the list starts empty, and the start is
    // treated as a first run.
    std::ofstream(ConfigPath()) << "<KalmetorConfig><ScaleList count=\"2\"><Scale0>";
    TMainControlSoftForm& w = Start();
    EXPECT_TRUE(fs::exists(dir_ / "Kalmetor.xml.bad"));
    EXPECT_EQ(w.model->rowCount(), 0);
    EXPECT_TRUE(settings_.FirstRun);
}

// Damaged files: the user is told once where the old file went, a kept copy
// is never replaced by the next one, and the list holds only real entries.
TEST_F(MainWindow, DamagedFilesAreKeptAsNumberedCopiesAndTheUserIsToldOnce) {
    // The settings part has FirstRun false and a server computer, so these files differ from a
    // first start.
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n<KalmetorConfig><Settings><Common>"
        "<FirstRun>false</FirstRun></Common><ServerSettings><ServerComputer>10.9.9.9"
        "</ServerComputer></ServerSettings></Settings>";
    const std::string three =
        "<Scale0><Name>Meat</Name><IPAddress>10.0.0.1</IPAddress></Scale0>"
        "<Scale1><Name>Fish</Name><IPAddress>10.0.0.2</IPAddress></Scale1>"
        "<Scale2><Name>Bread</Name><IPAddress>10.0.0.3</IPAddress></Scale2>";
    // A file saved as UTF-16 by an editor: read as it declares itself.
    std::u16string wide =
        u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<KalmetorConfig><ScaleList count=\"1\">"
        u"<Scale0><Name>Весы</Name></Scale0></ScaleList></KalmetorConfig>";
    // These are UTF-16LE bytes: the FF FE mark, then each code unit as its low byte followed by
    // its high byte.
    std::string utf16 = "\xFF\xFE";
    for (char16_t c : wide) utf16 += std::string{static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    struct Case {
        const char* what;
        std::string bytes;
        bool damaged;
        int rows;
        const char* lastName = "";
    } cases[] = {
        {"truncated mid-list", head + "<ScaleList count=\"3\">" + three.substr(0, 80), true, 0},
        {"not XML", "Meat;10.0.0.1\nFish;10.0.0.2\n", true, 0},
        {"declared UTF-8, Windows-1251 bytes",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><KalmetorConfig><ScaleList count=\"1\"><Scale0><Name>" +
             text::Utf8ToCp1251("Весы") + "</Name></Scale0></ScaleList></KalmetorConfig>",
         true, 0},
        {"UTF-16", utf16, false, 1, "Весы"},
        // Written by hand, without the settings: its list is read all the same.
        {"list only", "<KalmetorConfig><ScaleList count=\"3\">" + three + "</ScaleList></KalmetorConfig>",
         false, 3, "Bread"},
        {"inflated count", head + "<ScaleList count=\"1000000\">" + three + "</ScaleList></KalmetorConfig>",
         false, 3, "Bread"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts without a settings file or any numbered copy.
        for (const char* name :
             {"Kalmetor.xml", "Kalmetor.xml.bad", "Kalmetor.xml.bad.1", "Kalmetor.xml.bad.2"})
            fs::remove(dir_ / name);
        // Two bad starts in a row, then a good one: each bad file is kept.
        for (int start = 0; start < 2; ++start) {
            // The second start appends "#2", so the two damaged files differ and each copy can be
            // matched to its start.
            const std::string bytes = c.bytes + (start == 0 ? "" : "#2");
            std::ofstream(ConfigPath(), std::ios::binary) << bytes;
            prompter_.boxes.clear();
            window_.reset();
            TMainControlSoftForm& w = Start();
            EXPECT_EQ(w.model->rowCount(), c.rows);
            w.FormActivate();
            // The first damaged file goes to .bad and the second to .bad.1.
            const std::string copy =
                (dir_ / (start == 0 ? "Kalmetor.xml.bad" : "Kalmetor.xml.bad.1")).string();
            // A readable file gives no box and no copy. Its last row is numbered by the row count,
            // and Exit saves the count of real rows, so the inflated 1000000 becomes 3.
            if (!c.damaged) {
                EXPECT_TRUE(prompter_.boxes.empty());
                EXPECT_FALSE(fs::exists(dir_ / "Kalmetor.xml.bad"));
                EXPECT_EQ(w.model->Cell(c.rows - 1, kColName), QString::fromUtf8(c.lastName));
                EXPECT_EQ(w.model->Cell(c.rows - 1, kColNumber), QString::number(c.rows));
                w.FormDestroy();
                EXPECT_NE(ConfigText().find("<ScaleList count=\"" + std::to_string(c.rows) + "\">"),
                          std::string::npos);
                // A readable file needs no second start.
                break;
            }
            ASSERT_FALSE(prompter_.boxes.empty());
            const centretest::Box& box = prompter_.boxes.front();
            EXPECT_EQ(box.caption, "Error");
            EXPECT_EQ(box.icon, BoxIcon::Warning);
            EXPECT_TRUE(box.text.contains(QString::fromStdString(ConfigPath().string())))
                << box.text.toStdString();
            EXPECT_TRUE(box.text.contains(QString::fromStdString(copy))) << box.text.toStdString();
            EXPECT_TRUE(box.text.contains("a new configuration file will be written"))
                << box.text.toStdString();
            if (start == 0) Screenshot(w, "main-window-damaged-configuration");
            // The copy holds exactly the bytes written for this start.
            EXPECT_TRUE(testutil::ReadFile(copy) == bytes);
            EXPECT_TRUE(testutil::ReadFile(dir_ / "Kalmetor.xml.bad") == c.bytes);  // never replaced
            // Told once: a later activation and the close say nothing more.
            const size_t told = prompter_.boxes.size();
            w.FormActivate();
            w.FormDestroy();
            EXPECT_EQ(prompter_.boxes.size(), told);
        }
        if (c.damaged) {
            // Two damaged starts leave exactly two copies.
            EXPECT_FALSE(fs::exists(dir_ / "Kalmetor.xml.bad.2"));
        }
    }
}

// Sets (or, with null, removes) environment variables for one test and puts
// them back after it.
class ScopedEnv {
  public:
    // Each variable's earlier value, or its absence, is saved before it is set. A null value
    // unsets the variable.
    ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name);
            saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
            if (value)
                setenv(name, value, 1);
            else
                unsetenv(name);
        }
    }
    // Each variable goes back to its saved value, or is unset if it had none.
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

  private:
    // Each entry is a name and its earlier value, with std::nullopt for a variable that was not
    // set.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A non-empty first variable is used as it is. Otherwise an absolute XDG_CONFIG_HOME gets "/zemta"
// added, and a relative one is ignored. Failing both, the folder is HOME plus "/.config/zemta".
TEST(CentreHome, TheUsersConfigurationFolder) {
    struct Case {
        const char *centreHome, *xdg, *home, *want;
    } cases[] = {
        {"/srv/centre", "/cfg", "/home/anna", "/srv/centre"},
        {nullptr, "/cfg", "/home/anna", "/cfg/zemta"},
        {"", "/cfg", "/home/anna", "/cfg/zemta"},
        {nullptr, "relative", "/home/anna", "/home/anna/.config/zemta"},
        {nullptr, nullptr, "/home/anna", "/home/anna/.config/zemta"},
    };
    for (const Case& c : cases) {
        ScopedEnv env{{"ZEMTA_CENTRE_HOME", c.centreHome}, {"XDG_CONFIG_HOME", c.xdg}, {"HOME", c.home}};
        EXPECT_EQ(UserConfigFolder(), c.want);
    }
}

// Installed under a folder that belongs to root, the centre keeps the user's
// list in the user's own folder; a list beside the program is taken over once.
TEST_F(MainWindow, AnInstalledCentreKeepsTheListInTheUsersFolder) {
    // The program folder and the home folder both live inside dir_.
    const fs::path program = dir_ / "opt";
    const fs::path home = dir_ / "home";
    fs::create_directories(program);
    fs::create_directories(home);
    // Only HOME is set, so the user's folder is home/.config/zemta.
    ScopedEnv env{{"ZEMTA_CENTRE_HOME", nullptr}, {"XDG_CONFIG_HOME", nullptr}, {"HOME", home.c_str()}};
    const fs::path config = home / ".config" / "zemta" / "Kalmetor.xml";
    // Each start clears the settings and points HomeFolder at the user's folder, as an installed
    // start would.
    auto startInstalled = [&] {
        window_.reset();
        settings_ = MProgrammSettings{};
        settings_.ProgramPath = (program / "Kalmetor").string();
        settings_.HomeFolder = UserConfigFolder();
        return &Start();
    };
    // Lists the program folder's file names in sorted order, to show what was written beside the
    // program.
    auto programFolder = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(program)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    };

    // A fresh user, a program folder nobody may write to.
    chmod(program.c_str(), 0555);
    TMainControlSoftForm* w = startInstalled();
    EXPECT_EQ(settings_.ConfigFileName, config.string());
    EXPECT_EQ(settings_.SettingsPath, (home / ".config" / "zemta" / "Settings").string());
    equipment_.answer.name = "Added";
    equipment_.answer.ipAddress = "10.0.0.5";
    w->Action_AddExecute(1);
    w->FormDestroy();
    EXPECT_TRUE(programFolder().empty());
    struct stat st {};
    ASSERT_EQ(stat(config.parent_path().c_str(), &st), 0);
    // The configuration folder is created with mode 0700, so only its owner can use it.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    w = startInstalled();
    ASSERT_EQ(w->model->rowCount(), 1);
    EXPECT_EQ(w->model->Cell(0, kColName), "Added");
    w->FormDestroy();

    // A portable set-up: its list beside the program comes along once, and
    // the file beside the program is left as it was.
    chmod(program.c_str(), 0755);
    fs::remove_all(home / ".config");
    WriteListedConfigBeside(program);
    const std::string beside = testutil::ReadFile(program / "Kalmetor.xml");
    chmod(program.c_str(), 0555);
    w = startInstalled();
    ASSERT_EQ(w->model->rowCount(), 1);
    EXPECT_EQ(w->model->Cell(0, kColName), "Portable");
    w->Action_AddExecute(1);
    w->FormDestroy();
    w = startInstalled();
    EXPECT_EQ(w->model->rowCount(), 2);  // the user's copy, not the one beside the program again
    EXPECT_TRUE(testutil::ReadFile(program / "Kalmetor.xml") == beside);
    // The file beside the program is still there, and it is the only file in that folder.
    EXPECT_EQ(programFolder(), std::vector<std::string>{"Kalmetor.xml"});
    chmod(program.c_str(), 0755);
}

// What a user sees of the list page: the buttons keep their dots, a name of
// 26 characters shows beside its Open button at the first start's widths,
// and the server page has no empty tab.
TEST_F(MainWindow, ButtonsKeepTheirDotsAndANameFitsBesideItsOpenButton) {
    const std::string name = "Meat counter scale No 1234";  // 26 characters
    centretest::WriteListedConfig(ConfigPath(), {"<Name>" + name + "</Name><IPAddress>10.0.0.1</IPAddress>"});
    TMainControlSoftForm& w = Start();
    w.show();
    const std::pair<const char*, const char*> buttons[] = {{"butAdd", "Add..."},
                                                           {"butDelete", "Delete"},
                                                           {"butSearch", "Search..."},
                                                           {"butEdit", "Edit..."},
                                                           {"butOpen", "Open..."}};
    for (const auto& [object, text] : buttons) {
        auto* button = w.findChild<QToolButton*>(object);
        ASSERT_NE(button, nullptr) << object;
        EXPECT_EQ(button->text(), text);
    }
    // The room for text is the Name column's width less the 62-pixel Open button and 8 pixels.
    const int textRoom = w.ListScale->columnWidth(kColName) - 62 - 8;
    EXPECT_LE(w.ListScale->fontMetrics().horizontalAdvance(QString::fromStdString(name)), textRoom);
    Screenshot(w, "main-window-list-page");
}

// The program prints what it does and ends, starting and writing nothing:
// no window, no configuration folder, no file beside it.
TEST(KalmetorProgram, HelpPrintsWhatItDoesAndWritesNothing) {
    // HOME is an empty scratch folder. Display variables and configuration variables are unset and
    // Qt runs offscreen, so nothing can reach a real screen or configuration.
    const fs::path home = testutil::MakeScratchFolder("kalmetor-help");
    for (const char* arg : {"--help", "-h"}) {
        SCOPED_TRACE(arg);
        const std::string command =
            "env -u ZEMTA_CENTRE_HOME -u XDG_CONFIG_HOME -u DISPLAY -u WAYLAND_DISPLAY HOME=" +
            home.string() + " QT_QPA_PLATFORM=offscreen " + KALMETOR_PROGRAM + " " + arg + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string out;
        char buffer[512];
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        const int status = pclose(pipe);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        // rfind from position 0 checks that the output begins with the usage line.
        EXPECT_EQ(out.rfind("Usage: Kalmetor", 0), 0u) << out;
        EXPECT_NE(out.find("~/.config/zemta"), std::string::npos) << out;
        // An empty home proves the program wrote nothing there.
        EXPECT_TRUE(fs::is_empty(home));
    }
    fs::remove_all(home);
}

// Filter strings come as pairs of caption and patterns separated by "|". A caption that already
// shows its pattern in parentheses is kept as it is. Otherwise the patterns, split at ";", are put
// in parentheses after the trimmed caption, replacing any parenthesis it had. A trailing "|" adds
// no filter.
TEST(FileChooser, EachPatternIsShownOnce) {
    EXPECT_EQ(QtNameFilters("Dynamic libraries (*.so)|*.so| All files(*.*)|*"),
              (QStringList{"Dynamic libraries (*.so)", "All files (*)"}));
    EXPECT_EQ(QtNameFilters("Firmware files|*.zip;*.hex"), (QStringList{"Firmware files (*.zip *.hex)"}));
    EXPECT_EQ(QtNameFilters("Pictures (*.bmp)|*.bmp|"), (QStringList{"Pictures (*.bmp)"}));
}

// Row actions need a selected row, and -1 selects none. List actions need at least one row.
TEST_F(MainWindow, IdleRulesFollowTheSelectionAndTheListBox) {
    TMainControlSoftForm& w = StartWithThreeRows();
    const char* rowActions[] = {"Action_Open",
                                "ActionPopup_Open",
                                "Action_Delete",
                                "ActionPopup_Delete",
                                "Action_Edit",
                                "ActionPopup_TestLink",
                                "ActionPopup_UpdateFirmware",
                                "ActionPopup_FullResetScale"};
    struct Case {
        int rows;
        int selected;
        bool rowActions, listActions;
    } cases[] = {{3, -1, false, true}, {3, 1, true, true}, {0, -1, false, false}};
    for (const Case& c : cases) {
        // The list is emptied for the last case only.
        if (c.rows == 0) w.model->ResetRows({});
        w.SelectRow(c.selected);
        w.ApplicationEventsIdle();
        for (const char* name : rowActions) EXPECT_EQ(Enabled(name), c.rowActions) << name << " " << c.rows;
        EXPECT_EQ(Enabled("ActionPopup_TestLinkAll"), c.listActions);
        EXPECT_EQ(Enabled("ActionFile_ClearListScale"), c.listActions);
    }
    // Restarting the TCP servers is enabled only while the remote control reports a link.
    for (bool link : {false, true}) {
        remote_.link = link;
        w.ApplicationEventsIdle();
        EXPECT_EQ(Enabled("ActionServer_RestartTCPServers"), link);
    }
    // The server page's own controls are the remote control's, told at each idle tick.
    w.ApplicationEventsIdle();
    EXPECT_GT(remote_.idleTicks, 0);
    EXPECT_FALSE(Enabled("ActionFile_Settings_Driver"));
}

// Service items appear only in service mode, and only when the selected row is a scale.
TEST_F(MainWindow, TheContextMenuShowsServiceItemsOnlyForScalesInServiceMode) {
    const char* serviceItems[] = {"ActionPopup_ShowWeight",     "ActionPopup_ShowScaleKeyboard",
                                  "ActionPopup_GetRAWData",     "ActionPopup_SetRAWData",
                                  "ActionPopup_NewScaleWizard", "ActionPopup_FullResetScale"};
    struct Case {
        bool service;
        int row;  // 0 scale, 1 terminal
        bool visible;
    } cases[] = {{false, 0, false}, {false, 1, false}, {true, 0, true}, {true, 1, false}};
    for (const Case& c : cases) {
        serviceDriver_ = c.service;
        TMainControlSoftForm& w = StartWithThreeRows();
        if (c.row == 1) w.model->SetCell(1, kColType, "1");
        w.SelectRow(c.row);
        w.ListScalePopupMenuPopup();
        for (const char* name : serviceItems) EXPECT_EQ(Visible(name), c.visible) << name;
        EXPECT_TRUE(Visible("ActionPopup_TestLink"));
        window_.reset();
    }
    TMainControlSoftForm& w = StartWithThreeRows();
    w.model->SetCell(2, kColType, "q");  // a letter: a scale, and the cell becomes "0"
    serviceDriver_ = false;
    // Setting ServiceMode directly, without the service driver, is enough for the menu.
    settings_.ServiceMode = true;
    w.SelectRow(2);
    w.ListScalePopupMenuPopup();
    EXPECT_TRUE(Visible("ActionPopup_NewScaleWizard"));
    EXPECT_EQ(w.model->Cell(2, kColType), "0");
    EXPECT_FALSE(w.ListScaleRightClickCell(1, 0, {}));  // the number column opens nothing
    // A negative row opens nothing.
    EXPECT_FALSE(w.ListScaleRightClickCell(-1, 2, {}));
    // A right click on a real cell selects that row and opens the menu at the given point.
    EXPECT_TRUE(w.ListScaleRightClickCell(1, 2, {10, 10}));
    EXPECT_EQ(w.CurrentRow(), 1);
    // The popup is hidden so it does not stay open after the test.
    w.ListScalePopupMenu->hide();
}

// The wizard as the editor runs it: what it was given, and the result it ends with.
struct RecordingWizard final : ScaleEditors {
    // Records the address it was given, the driver's dispatch pointer, the settings path and a
    // copy of the remote's calls at that moment. It then throws or returns result.
    int OpenNewScaleWizard(QWidget*, const com::OleObject& driver, const QString& address,
                           const MProgrammSettings& settings, const Seams&) override {
        addresses.push_back(address);
        driverSeen = driver.Dispatch();
        settingsPath = settings.SettingsPath;
        // The copy shows the polling state while the wizard runs.
        callsSeen = remote->calls;
        if (fail) throw std::runtime_error("wizard gone");
        return result;
    }
    centretest::RecordingRemote* remote = nullptr;
    int result = 1;
    bool fail = false;
    QStringList addresses;
    com::IDispatch* driverSeen = nullptr;
    std::string settingsPath;
    std::vector<std::string> callsSeen;
};

TEST_F(MainWindow, AddingWritesEveryFieldAndOffersTheWizard) {
    TMainControlSoftForm& w = StartWithThreeRows();
    RecordingWizard wizardRun;
    wizardRun.remote = &remote_;
    w.AttachEditors(wizardRun);
    remote_.calls.clear();
    EquipmentEntry& e = equipment_.answer;
    e.name = "Cheese";
    e.ipAddress = "10.0.0.9";
    e.comment = "counter 2";
    e.baseFile = "/srv/base.plu";
    e.logoFile = "/srv/logo.bmp";
    // Label index 3 is saved in column 20, and its file in column 21.
    e.enLabel[3] = true;  // B1
    e.labelFile[3] = "/srv/b1.lab";
    e.enFont[4] = false;
    e.fontFile[0] = "/srv/8x16.fnt";
    prompter_.answers = {true};
    QSignalSpy wizard(w.Action("ActionPopup_NewScaleWizard"), &QAction::triggered);
    w.Action("Action_Add")->trigger();
    EXPECT_TRUE(equipment_.sawAdd);
    // The dialog opened in add mode and was given the addresses already listed.
    EXPECT_EQ(equipment_.sawAddresses, (QStringList{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
    ASSERT_EQ(w.model->rowCount(), 4);
    EXPECT_EQ(w.CurrentRow(), 3);
    const int r = 3;
    EXPECT_EQ(w.model->Cell(r, kColNumber), "4");
    EXPECT_EQ(w.model->Cell(r, kColName), "Cheese");
    EXPECT_EQ(w.model->Cell(r, kColIPAddress), "10.0.0.9");
    EXPECT_EQ(w.model->Cell(r, kColComment), "counter 2");
    EXPECT_EQ(w.model->Cell(r, kColBaseFile), "/srv/base.plu");
    EXPECT_EQ(w.model->Cell(r, kColLogoFile), "/srv/logo.bmp");
    EXPECT_EQ(w.model->Cell(r, kColType), "0");
    // Column 14 is the first label's enable, saved as "0" when unset. Column 31 is the first font
    // file, and column 38 the fifth font's enable.
    EXPECT_EQ(w.model->Cell(r, 20), "1");
    EXPECT_EQ(w.model->Cell(r, 21), "/srv/b1.lab");
    EXPECT_EQ(w.model->Cell(r, 14), "0");
    EXPECT_EQ(w.model->Cell(r, 31), "/srv/8x16.fnt");
    EXPECT_EQ(w.model->Cell(r, 38), "0");
    EXPECT_TRUE(w.model->Rows()[r].buttons);
    ASSERT_EQ(prompter_.boxes.size(), 2u);
    EXPECT_EQ(prompter_.boxes[0].text, "Run new equipment wizard?\n");
    // The wizard ran over the main window's scale driver for the new row, and its success was told.
    EXPECT_EQ(wizard.count(), 1);
    EXPECT_EQ(wizardRun.addresses, QStringList{"10.0.0.9"});
    EXPECT_EQ(wizardRun.driverSeen, w.ScaleDriver.Dispatch());
    EXPECT_NE(wizardRun.driverSeen, nullptr);
    EXPECT_EQ(prompter_.boxes[1].caption, "Congratulations!");
    EXPECT_EQ(prompter_.boxes[1].icon, BoxIcon::Information);
    // The list's pause has ended when the wizard pauses the polling: pauses do not nest.
    EXPECT_EQ(wizardRun.callsSeen, (std::vector<std::string>{"suspend", "resume", "start:4", "suspend"}));
    // Polling is suspended for the add, resumed, restarted with 4 rows, then suspended for the
    // wizard and resumed after it.
    EXPECT_EQ(remote_.calls, (std::vector<std::string>{"suspend", "resume", "start:4", "suspend", "resume"}));
    w.show();
    Screenshot(w, "main-window-four-rows");
}

// Every change of the list is in the file when it is made: a centre killed
// right after Add (kill -9, a power cut) starts again with the scale. The
// child is this test program, run with the folder to work in.
constexpr const char* kKilledChildFolder = "KALMETOR_TEST_KILLED_CHILD_FOLDER";

// The child starts in the given folder, makes one change, then kills itself. Whatever the parent's
// next start finds must have reached the file during the change itself.
TEST_F(MainWindow, AChildThatAddsAScaleAndIsKilled) {
    const char* folder = std::getenv(kKilledChildFolder);
    // Run on its own, without the variable, the child skips.
    if (!folder) GTEST_SKIP() << "the child of EveryChangeOfTheListSurvivesAKillRightAfter, run by it";
    settings_.ProgramPath = (fs::path(folder) / "Kalmetor").string();
    TMainControlSoftForm& w = Start();
    const char* step = std::getenv("KALMETOR_TEST_KILLED_CHILD_STEP");
    equipment_.answer.name = "Cheese";
    equipment_.answer.ipAddress = "10.0.0.9";
    if (std::string(step) == "add") {
        w.Action_AddExecute(1);
    } else if (std::string(step) == "edit") {
        w.SelectRow(0);
        equipment_.answer.name = "Renamed";
        // Called with 2, this edits the selected row with the dialog's answer.
        w.Action_AddExecute(2);
    } else if (std::string(step) == "delete") {
        w.SelectRow(0);
        prompter_.answers = {true};
        w.ActionPopup_DeleteExecute();
    } else if (std::string(step) == "sort") {
        // A click on the Name header sorts the list by name.
        w.ListScale->horizontalHeader()->sectionClicked(kColName);
    } else if (std::string(step) == "rename") {
        w.model->setData(w.model->index(1, kColName), "Typed", Qt::EditRole);
    } else if (std::string(step) == "clear") {
        prompter_.answers = {true};
        w.ActionFile_ClearListScaleExecute();
    } else if (std::string(step) == "setting") {
        settings_.SendScaleList = false;  // a switch of the server page clicked
        w.SettingsChanged();
    }
    // SIGKILL cannot be caught, so no shut-down code runs.
    std::raise(SIGKILL);
}

TEST_F(MainWindow, EveryChangeOfTheListSurvivesAKillRightAfter) {
    struct Case {
        const char* step;
        std::vector<std::string> names;  // the list the next start shows
        const char* inFile = nullptr;    // and what the file holds besides
    } cases[] = {
        {"add", {"Meat", "Fish", "Bread", "Cheese"}},
        {"edit", {"Renamed", "Fish", "Bread"}},
        {"delete", {"Fish", "Bread"}},
        {"sort", {"Bread", "Fish", "Meat"}},
        {"rename", {"Meat", "Typed", "Bread"}},
        {"clear", {""}},
        {"setting", {"Meat", "Fish", "Bread"}, "<SendScaleList>false</SendScaleList>"},
    };
    // Each case writes three rows, runs the child for one step, then starts again and compares the
    // names in order.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        StartWithThreeRows();  // writes the three rows and reads them once
        window_.reset();
        const std::string before = ConfigText();
        // The running test binary runs itself again, filtered to the child test.
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        // The child's own scratch folders (its driver's copy among them) go into a
        // temporary folder inside this test's: killed, the child removes nothing, and
        // this test's folder takes them along when it goes.
        const fs::path childTemp = dir_ / "child-tmp";
        fs::create_directories(childTemp);
        // The shell prints the child's exit status. 137 is 128 plus signal 9.
        const testutil::CommandOutcome run = testutil::RunCommand(
            "TMPDIR='" + childTemp.string() + "' " + std::string(kKilledChildFolder) + "='" + dir_.string() +
                "' KALMETOR_TEST_KILLED_CHILD_STEP=" + c.step + " QT_QPA_PLATFORM=offscreen '" + self +
                "' --gtest_filter=MainWindow.AChildThatAddsAScaleAndIsKilled; echo status=$?",
            dir_);
        ASSERT_NE(run.out.find("status=137"), std::string::npos) << run.out << run.err;  // killed by signal 9
        // A changed file proves the child wrote it before it was killed.
        EXPECT_NE(ConfigText(), before);
        if (c.inFile) {
            EXPECT_NE(ConfigText().find(c.inFile), std::string::npos) << ConfigText();
        }
        TMainControlSoftForm& w = Start();
        std::vector<std::string> names;
        for (int row = 0; row < w.model->rowCount(); ++row)
            names.push_back(w.model->Cell(row, kColName).toStdString());
        EXPECT_EQ(names, c.names);
        window_.reset();
    }
}

// The wizard's outcome: 1 and 3 get their boxes, "Exit" (2) none; the polling
// waits around it on every way out, a wizard that cannot open included.
TEST_F(MainWindow, TheWizardsResultIsReportedAndPollingResumes) {
    TMainControlSoftForm& w = StartWithThreeRows();
    RecordingWizard wizard;
    wizard.remote = &remote_;
    w.AttachEditors(wizard);
    w.SelectRow(1);
    struct Case {
        int result;
        bool fail;
        const char* caption;
        const char* text;
        BoxIcon icon;
    } cases[] = {
        {1, false, "Congratulations!", "Wizard work completed successfully!!!\n\nScale is ready.",
         BoxIcon::Information},
        {3, false, "Error", "Wizard work error!!!", BoxIcon::Error},
        {2, false, nullptr, nullptr, BoxIcon::None},
        {0, true, "Error", "wizard gone", BoxIcon::Error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        prompter_.boxes.clear();
        remote_.calls.clear();
        wizard.fail = c.fail;
        wizard.result = c.result;
        w.Action("ActionPopup_NewScaleWizard")->trigger();
        EXPECT_EQ(wizard.addresses.back(), "10.0.0.2");
        // The wizard saw polling suspended, and polling was resumed after it, including after a
        // throw.
        EXPECT_EQ(wizard.callsSeen, std::vector<std::string>{"suspend"});
        EXPECT_EQ(remote_.calls, (std::vector<std::string>{"suspend", "resume"}));
        EXPECT_EQ(wizard.settingsPath, settings_.SettingsPath);
        if (!c.caption) {
            EXPECT_TRUE(prompter_.boxes.empty());
            continue;
        }
        ASSERT_EQ(prompter_.boxes.size(), 1u);
        EXPECT_EQ(prompter_.boxes[0].caption, c.caption);
        // The text is checked only where the case gives one.
        if (c.text) {
            EXPECT_EQ(prompter_.boxes[0].text, c.text);
        }
        EXPECT_EQ(prompter_.boxes[0].icon, c.icon);
    }
}

// Row 1 is the terminal Fish. A cancelled edit keeps type 1. An accepted edit makes it a scale,
// type "0", and keeps its port.
TEST_F(MainWindow, EditingFillsTheDialogAndMakesATerminalAScale) {
    TMainControlSoftForm& w = StartWithThreeRows();
    w.SelectRow(1);
    equipment_.accept = false;
    w.Action("Action_Edit")->trigger();
    EXPECT_FALSE(equipment_.sawAdd);
    EXPECT_EQ(equipment_.seen.name, "Fish");
    EXPECT_TRUE(equipment_.seen.enLabel[0]);
    EXPECT_FALSE(equipment_.seen.enLabel[1]);
    EXPECT_EQ(w.model->Cell(1, kColType), "1");  // cancelled: unchanged

    equipment_.accept = true;
    // The answer starts from what the dialog was shown, so only the name changes.
    equipment_.answer = equipment_.seen;
    equipment_.answer.name = "Fish counter";
    w.Action("ActionPopup_Edit")->trigger();
    EXPECT_EQ(w.model->rowCount(), 3);
    EXPECT_EQ(w.model->Cell(1, kColName), "Fish counter");
    EXPECT_EQ(w.model->Cell(1, kColType), "0");
    EXPECT_EQ(w.model->Cell(1, kColIPPort), "15001");
    EXPECT_TRUE(prompter_.boxes.empty());  // no wizard question after an edit

    // An enable cell that is no number stops the edit before the dialog; polling resumes.
    w.model->SetCell(1, 16, "yes");
    remote_.calls.clear();
    int runs = equipment_.runs;
    w.Action("Action_Edit")->trigger();
    EXPECT_EQ(equipment_.runs, runs);
    ASSERT_EQ(prompter_.boxes.size(), 1u);
    EXPECT_EQ(prompter_.boxes[0].caption, "Error");
    EXPECT_EQ(prompter_.boxes[0].text, "'yes' is not a valid integer value");
    EXPECT_EQ(remote_.calls, (std::vector<std::string>{"suspend", "resume", "start:3"}));
}

TEST_F(MainWindow, DeletingAsksFirstAndRenumbersTheRowsAfterIt) {
    TMainControlSoftForm& w = StartWithThreeRows();
    w.SelectRow(1);
    // No keeps all three rows. The question has no icon.
    prompter_.answers = {false};
    w.Action("Action_Delete")->trigger();
    EXPECT_EQ(w.model->rowCount(), 3);
    ASSERT_EQ(prompter_.boxes.size(), 1u);
    EXPECT_EQ(prompter_.boxes[0].caption, "Confirmation");
    EXPECT_EQ(prompter_.boxes[0].text, "Do you really want to remove the equipment from the list?");
    EXPECT_EQ(prompter_.boxes[0].icon, BoxIcon::None);

    prompter_.answers = {true};
    // A delete clears the status text.
    w.SetStatusText("old");
    w.Action("ActionPopup_Delete")->trigger();
    ASSERT_EQ(w.model->rowCount(), 2);
    EXPECT_EQ(w.model->Cell(0, kColNumber), "1");
    EXPECT_EQ(w.model->Cell(1, kColNumber), "2");
    EXPECT_EQ(w.model->Cell(1, kColName), "Bread");
    EXPECT_EQ(w.StatusText(), "");
    // Polling restarts with 2 rows.
    EXPECT_EQ(remote_.calls.back(), "start:2");
    // Sorted the other way round, the row numbered 1 (now the last) goes: the other is 1.
    w.model->sort(kColNumber, Qt::DescendingOrder);
    // Worked example: the rows are Meat numbered 1 and Bread numbered 2. Sorted descending, Bread
    // is first, so row 1 is Meat. It is deleted, and Bread is renumbered 1.
    ASSERT_EQ(w.model->Cell(1, kColNumber), "1");
    w.SelectRow(1);
    prompter_.answers = {true};
    w.Action("Action_Delete")->trigger();
    ASSERT_EQ(w.model->rowCount(), 1);
    EXPECT_EQ(w.model->Cell(0, kColName), "Bread");
    EXPECT_EQ(w.model->Cell(0, kColNumber), "1");
}

TEST_F(MainWindow, TheServerSettingsDialogRunsWithPollingSuspendedAndOkTakesTheComputer) {
    TMainControlSoftForm& w = StartWithThreeRows();
    const std::string before = settings_.ServerComputer;
    remote_.calls.clear();
    w.Action("ActionServerMenu_Settings")->trigger();
    // The dialog runs between suspend and resume, and cancelling leaves the computer unchanged.
    EXPECT_EQ(remote_.calls, (std::vector<std::string>{"suspend", "settings", "resume"}));
    EXPECT_EQ(settings_.ServerComputer, before);  // cancelled
    remote_.settingsAccepted = true;
    remote_.newComputer = "shop-server";
    w.Action("ActionServerMenu_Settings")->trigger();
    EXPECT_EQ(settings_.ServerComputer, "shop-server");
}

// Clearing asks first, with No as the default: No (or Enter) keeps every
// row, and what Exit saves then is the whole list.
TEST_F(MainWindow, ClearingAsksFirstAndLeavesOneEmptyRowWithoutButtons) {
    TMainControlSoftForm& w = StartWithThreeRows();
    w.Action("ActionFile_ClearListScale")->trigger();
    // With no answers queued, the question is answered No.
    ExpectOneQuestion("Confirmation", "Do you really want to remove all 3 devices from the equipment list?");
    EXPECT_TRUE(prompter_.boxes[0].defaultNo);
    ASSERT_EQ(w.model->rowCount(), 3);
    EXPECT_EQ(w.model->Cell(2, kColName), "Bread");

    prompter_.boxes.clear();
    prompter_.answers = {true};
    w.Action("ActionFile_ClearListScale")->trigger();
    ASSERT_EQ(prompter_.boxes.size(), 1u);
    prompter_.boxes.clear();
    // Yes leaves one row numbered 1, with every other cell empty and no buttons. Polling restarts
    // with 1 row.
    ASSERT_EQ(w.model->rowCount(), 1);
    EXPECT_EQ(w.model->Cell(0, kColNumber), "1");
    for (int column = 1; column < kColumnCount; ++column) EXPECT_EQ(w.model->Cell(0, column), "") << column;
    EXPECT_FALSE(w.model->Rows()[0].buttons);
    EXPECT_TRUE(prompter_.boxes.empty());
    EXPECT_EQ(remote_.calls.back(), "start:1");
}

TEST_F(MainWindow, TestingARowAgainstTheSimulatedScale) {
    // The simulated scale answers over UDP with serial "00123456". No one answers at 127.0.0.254.
    auto scale = sim::ScaleSimulator::StartUdp();
    ASSERT_NE(scale, nullptr);
    sim::NetworkConfig network = scale->Network();
    network.serialNumber = "00123456";
    scale->SetNetwork(network);
    WriteList("<Scale0><Name>Live</Name><IPAddress>" + scale->Address() +
                  "</IPAddress></Scale0><Scale1><Name>Gone</Name><IPAddress>127.0.0.254</IPAddress></Scale1>",
              2);
    TMainControlSoftForm& w = Start();
    w.show();

    // The Test button selects the row and shows "Testing..." until that address's worker is idle.
    w.ListScaleButtonClick(kColTest, 0);  // the row's "Test" button
    EXPECT_EQ(w.CurrentRow(), 0);
    EXPECT_EQ(w.model->Cell(0, kColLink), "Testing...");
    ASSERT_TRUE(centretest::WaitUntil([&] { return !w.WorkerFor(scale->Address().c_str()).Busy(); }));
    EXPECT_EQ(w.model->Cell(0, kColLink), "OK");
    // The serial is shown without its leading zeros.
    EXPECT_EQ(w.model->Cell(0, kColSerialNo), "123456");
    EXPECT_EQ(w.StatusText(), "Test is OK.");
    EXPECT_EQ(w.model->data(w.model->index(0, kColLink), Qt::ForegroundRole).value<QColor>(),
              QColor(0, 128, 0));

    w.SelectRow(1);
    // A double click outside the number column tests the row.
    w.ListScaleDblClickCell(1, kColName);
    ASSERT_TRUE(centretest::WaitUntil([&] { return !w.WorkerFor("127.0.0.254").Busy(); }));
    EXPECT_EQ(w.model->Cell(1, kColLink), "Error");
    EXPECT_EQ(w.model->Cell(1, kColSerialNo), "");
    // A silent scale is named as such, with the address that was asked.
    EXPECT_EQ(w.StatusText(),
              "<B><FONT color=\"#FF0000\">127.0.0.254: Test error. The scale did not answer: check its "
              "address, power and cable. (1 - Connection error)</FONT></B>");
    EXPECT_EQ(w.model->data(w.model->index(1, kColLink), Qt::ForegroundRole).value<QColor>(),
              QColor(255, 0, 0));
    EXPECT_TRUE(prompter_.boxes.empty());
    w.ListScaleDblClickCell(1, 0);  // the number column tests nothing
    Screenshot(w, "main-window-tested");

    // The silent row is tested again and is edited to point at the answering scale before
    // the answer is in: the row is tested anew and shows OK, and the silent address's late
    // answer names that address, not the row's.
    w.SelectRow(1);
    // The silent row is retested. The edit is first cancelled, which records what the dialog was
    // shown, then accepted with the simulator's address.
    w.ActionPopup_TestLinkExecute();
    ASSERT_EQ(w.model->Cell(1, kColLink), "Testing...");
    equipment_.accept = false;
    w.Action("Action_Edit")->trigger();
    equipment_.accept = true;
    equipment_.answer = equipment_.seen;
    equipment_.answer.ipAddress = QString::fromStdString(scale->Address());
    w.Action("Action_Edit")->trigger();
    // Both workers must finish. The row shows OK from its new address, while the status still
    // names the old address's error.
    ASSERT_TRUE(centretest::WaitUntil([&] { return !w.WorkerFor("127.0.0.254").Busy(); }));
    ASSERT_TRUE(centretest::WaitUntil([&] { return !w.WorkerFor(scale->Address().c_str()).Busy(); }));
    EXPECT_EQ(w.model->Cell(1, kColLink), "OK");
    EXPECT_EQ(w.StatusText(),
              "<B><FONT color=\"#FF0000\">127.0.0.254: Test error. The scale did not answer: check its "
              "address, power and cable. (1 - Connection error)</FONT></B>");
    Screenshot(w, "main-window-late-answer-of-an-old-address");
}

TEST_F(MainWindow, ATerminalRowWithoutServiceModeEndsInTheDriverCallError) {
    TMainControlSoftForm& w = StartWithThreeRows();
    // The test ends in an error box and status text, and the link cell reads "Error".
    w.SelectRow(1);  // a terminal; the scale driver has no IPMode
    w.ActionPopup_TestLinkExecute();
    ASSERT_TRUE(centretest::WaitUntil([&] { return !w.WorkerFor("10.0.0.2").Busy(); }));
    ASSERT_EQ(prompter_.boxes.size(), 1u);
    EXPECT_EQ(prompter_.boxes[0].caption, "Error");
    EXPECT_TRUE(prompter_.boxes[0].text.startsWith("Driver function call error!("))
        << prompter_.boxes[0].text.toStdString();
    EXPECT_EQ(w.StatusText(), "Driver function call error!");
    EXPECT_EQ(w.model->Cell(1, kColLink), "Error");
}

// The picture of docs/control-centre.md (docs-main-window.png in the screenshots
// folder): a shop's scales on its own network, as the list shows them after a start,
// every shown column in sight at the window's first size (the serial number and the
// Test buttons were cut off at the right edge).
TEST_F(MainWindow, TheDocumentationPictureShowsAShopsScales) {
    WriteList(
        "<Scale0><Name>Meat counter</Name><IPAddress>192.168.1.21</IPAddress></Scale0>"
        "<Scale1><Name>Cheese counter</Name><IPAddress>192.168.1.22</IPAddress></Scale1>"
        "<Scale2><Name>Fish counter</Name><IPAddress>192.168.1.23</IPAddress></Scale2>"
        "<Scale3><Name>Fruit and vegetables</Name><IPAddress>192.168.1.24</IPAddress></Scale3>",
        4);
    TMainControlSoftForm& w = Start();
    ASSERT_EQ(w.model->Rows().size(), 4u);
    EXPECT_EQ(w.model->Cell(1, kColName), "Cheese counter");
    EXPECT_EQ(w.model->Cell(3, kColIPAddress), "192.168.1.24");
    w.SelectRow(1);
    w.show();
    QApplication::processEvents();
    QHeaderView* header = w.ListScale->horizontalHeader();
    // After show and processEvents, every column from the number to one past the serial number
    // must be visible and must end inside the viewport.
    for (int column = kColNumber; column <= kColSerialNo + 1; ++column) {
        ASSERT_FALSE(w.ListScale->isColumnHidden(column)) << column;
        EXPECT_LE(header->sectionViewportPosition(column) + header->sectionSize(column),
                  w.ListScale->viewport()->width())
            << "column " << column << " is cut at the window's first size " << w.width();
    }
    Screenshot(w, "docs-main-window");
}

}  // namespace
