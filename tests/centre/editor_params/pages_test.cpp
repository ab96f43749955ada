// The parameter pages inside the editor window: built, driven as the person
// would, sent through "Send to scale", kept across a close and a reopening,
// and photographed.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QValidator>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "centre/editor/core/hot_keys.h"
#include "centre/editor/core/scale_link.h"
#include "centre/editor/main_scale_data.h"
#include "centre/editor/params/param_table.h"
#include "centre/editor/params/rebates.h"
#include "centre/editor/params/settings_file.h"
#include "centre/editor/scale_setup.h"
#include "centre/editor/scale_setup_wizard.h"
#include "centre/shell/scale_worker.h"
#include "common/value_limits.h"
#include "sim/file_commands.h"
#include "tests/centre/editor/goods_row_fill.h"
#include "tests/centre/editor_params/params_fixture.h"
#include "tests/support/scratch_folder.h"

using com::Variant;

namespace paramstest {
namespace {

class Pages : public ScaleParams {
  protected:
    void SetUp() override {
        ScaleParams::SetUp();
        settings_.SettingsPath = (dir_ / "settings").string();
        settings_.LabelDesignerPath = (dir_ / "designer").string();
        settings_.LabelDesignerFileName = "lab.exe";
        seams_.prompter = &prompter_;
        seams_.files = &files_;
        seams_.launcher = &launcher_;
        seams_.createObject = [](std::string_view progId) { return com::CreateOleObject(progId); };
    }
    void TearDown() override {
        window_.reset();
        ScaleParams::TearDown();
    }
    editor::TMainScaleDataForm& Open() {
        window_.reset();
        window_ = std::make_unique<editor::TMainScaleDataForm>(
            nullptr, QString::fromStdString(scale_->Address()), "", "", "", settings_, seams_);
        // What the window asked its scale's worker at the opening (the scale's
        // own settings) is answered and shown.
        EXPECT_TRUE(WaitForScale(*window_));
        return *window_;
    }
    static bool WaitForScale(editor::TMainScaleDataForm& w) {
        return centretest::WaitUntil([&] { return w.ScaleLink().Outstanding() == 0; }, 20000);
    }
    // A second driver that has read every record the tables compare.
    com::OleObject ReaderOfEveryRecord() {
        com::OleObject reader = Reader();
        for (const char* read :
             {"GetSettings", "GetExtraMessages", "GetServiceMessage", "GetRebateSchedules", "GetHotKeys"}) {
            reader.Call(read);
            EXPECT_EQ(LastError(reader), 0) << read;
        }
        return reader;
    }
    template <class T>
    T* Find(const char* name) {
        T* found = window_->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    void Shot(const char* page, const char* file) {
        auto* pages = Find<QTabWidget>("pagesMain");
        QWidget* tab = Find<QWidget>(page);
        if (auto* inner = Find<QTabWidget>("pagesSettings"); inner->indexOf(tab) >= 0) {
            pages->setCurrentWidget(Find<QWidget>("tabSettings"));
            inner->setCurrentWidget(tab);
        } else {
            pages->setCurrentWidget(tab);
        }
        window_->resize(1100, 760);
        centretest::Screenshot(*window_, file);
    }

    centre::MProgrammSettings settings_;
    centre::Seams seams_;
    centretest::FakePrompter prompter_;
    centretest::FakeFiles files_;
    centretest::FakeLauncher launcher_;
    std::unique_ptr<editor::TMainScaleDataForm> window_;
};

TEST_F(Pages, EveryPageIsBuiltAndPhotographed) {
    editor::TMainScaleDataForm& w = Open();
    w.show();
    EXPECT_TRUE(prompter_.boxes.empty());
    for (const char* name :
         {"comboPaperType", "comboRounding", "chkAntiWind", "strPackageTolerance", "strSystemPas",
          "chkWeight_pcs_lb", "comboBarCodeF6", "comboBarCodeFS6", "strBarCodeResF6", "strTextMessages_Top",
          "strServiceMessage", "strLogoFileName", "strScaleIPAddress", "RebateTime794", "RebateVal793",
          "chkEnLabelD1", "strFontFile8"})
        Find<QWidget>(name);
    // A fresh scale: the driver's defaults and the file's defaults; its text pages were
    // never written, and read as no text.
    EXPECT_EQ(Find<QComboBox>("comboRounding")->currentIndex(), 0);
    EXPECT_EQ(Find<QComboBox>("comboTotalPricePrecision")->currentText(), "N.NN");
    EXPECT_EQ(Find<QLineEdit>("strTextMessages_Top")->text(), "");
    EXPECT_EQ(Find<QLabel>("labCountTextMessages_Top")->text(), "249");
    EXPECT_EQ(Find<QLineEdit>("strLabelFileA0")->text().toStdString(),
              settings_.SettingsPath + "/Label_a0.scr");
    EXPECT_TRUE(Find<QLineEdit>("strCustomBarCode")->isHidden());  // service mode only
    const std::pair<const char*, const char*> shots[] = {
        {"tabSettings_Group1", "editor_params_group1"},
        {"tabSettings_Group2", "editor_params_group2"},
        {"AdvTabSheet1", "editor_params_barcode"},
        {"tabSettings_Security", "editor_params_security"},
        {"tabSettings_TextMessages", "editor_params_texts"},
        {"tabSettings_Rebate", "editor_params_rebates"},
        {"tabLabels", "editor_params_labels"},
    };
    for (const auto& [page, file] : shots) Shot(page, file);
}

TEST_F(Pages, TheComposerFollowsTheListsAndALongBarCodeBlocksTheSend) {
    settings_.ServiceMode = true;
    editor::TMainScaleDataForm& w = Open();
    Find<QComboBox>("comboBarCodeF1")->setCurrentIndex(1);  // Weight
    EXPECT_EQ(Find<QLineEdit>("strCustomBarCode")->text(), "350000000000");
    EXPECT_EQ(Find<QComboBox>("comboBarCodeFS1")->currentText(), "3");
    EXPECT_EQ(Find<QComboBox>("comboBarCodeFL1")->currentText(), "5");
    EXPECT_EQ(Find<QLineEdit>("strBarCodeResF1")->text(), "Weight (5)");
    EXPECT_FALSE(Find<QComboBox>("comboBarCodeFL2")->isVisibleTo(&w));
    Find<QComboBox>("comboBarCodeF2")->setCurrentIndex(6);  // Prefix
    EXPECT_EQ(Find<QLabel>("labBarCodeFL2")->text(), "2");
    EXPECT_EQ(Find<QLineEdit>("strCustomBarCode")->text(), "358A00000000");
    // Store code 10 + PLU number 6 + CRC 1 + department 2.
    const int types[] = {3, 8, 7, 2};
    for (int i = 0; i < 4; ++i)
        Find<QComboBox>(("comboBarCodeF" + std::to_string(i + 1)).c_str())->setCurrentIndex(types[i]);
    EXPECT_FALSE(Find<QLabel>("panelBadLenBarCode")->isHidden());
    w.ApplicationEvents1Idle();
    EXPECT_FALSE(w.Action("Action_DownloadSettings")->isEnabled());
    Shot("AdvTabSheet1", "editor_params_barcode_too_long");
    scale_->ClearJournal();
    w.Params->SendAll(true, false, false);  // the parameter step is skipped
    Find<QComboBox>("comboBarCodeFL2")->setCurrentIndex(5);
    EXPECT_TRUE(Find<QLabel>("panelBadLenBarCode")->isHidden());
    w.ApplicationEvents1Idle();
    EXPECT_TRUE(w.Action("Action_DownloadSettings")->isEnabled());
    w.RunAction("Action_ResetUserBarCode");
    EXPECT_EQ(Find<QLineEdit>("strCustomBarCode")->text(), "000000000000");
    EXPECT_EQ(Find<QLabel>("panelLenBarCod")->text(),
              "<FONT color=\"#0000FF\"><P align=\"center\"><B>Barcode length: 0</B></P></FONT>");
}

TEST_F(Pages, SendToScaleGivesTheScaleThePagesAndGetBringsThemBack) {
    editor::TMainScaleDataForm& w = Open();
    Find<QComboBox>("comboRounding")->setCurrentIndex(6);
    Find<QComboBox>("comboBarCodeType")->setCurrentIndex(39);
    Find<QCheckBox>("chkAntiWind")->setChecked(true);
    Find<QLineEdit>("strTextMessages_Bottom1")->setText("Fresh bread");
    Find<QLineEdit>("strServiceMessage")->setText("CALL 911");
    Find<QLineEdit>("RebateVal700")->setText("15");
    Find<QLineEdit>("RebateTime701")->setText("08:35");
    Find<QLineEdit>("strLogoFileName")->setText("");
    w.chkSetPLUs->setChecked(false);
    w.chkSetSettings->setChecked(true);
    w.chkSetLabels->setChecked(false);
    w.chkSetFonts->setChecked(false);
    w.RunAction("Action_SetAll");
    EXPECT_TRUE(WaitForScale(w));
    EXPECT_TRUE(prompter_.boxes.empty()) << prompter_.boxes[0].text.toStdString();
    EXPECT_NE(w.StatusPanel(0).indexOf("Command executed successfully"), -1)
        << w.StatusPanel(0).toStdString();

    com::OleObject reader = Reader();
    reader.Call("GetSettings");
    EXPECT_EQ(reader.Get("Settings_Rounding").ToInt(), 11);
    EXPECT_EQ(reader.Get("Settings_BarcodeType").ToInt(), 50);
    EXPECT_TRUE(reader.Get("Settings_AntiWind").ToBool());
    reader.Call("GetServiceMessage");
    EXPECT_EQ(reader.Get("ServiceMessage").ToUtf8(), "CALL 911");

    // Changed on the pages, then read back from the scale.
    Find<QComboBox>("comboRounding")->setCurrentIndex(2);
    Find<QLineEdit>("strTextMessages_Bottom1")->setText("");
    Find<QLineEdit>("RebateTime701")->setText("00:00");
    w.RunAction("Action_GetAll");
    EXPECT_TRUE(WaitForScale(w));
    EXPECT_EQ(Find<QComboBox>("comboRounding")->currentIndex(), 6);
    EXPECT_EQ(Find<QLineEdit>("strTextMessages_Bottom1")->text(), "Fresh bread");
    EXPECT_EQ(Find<QLineEdit>("RebateTime701")->text(), "08:30");
    EXPECT_EQ(Find<QLineEdit>("RebateVal700")->text(), "15");
    EXPECT_EQ(Find<QWidget>("pagesSettings")->property("currentIndex").toInt(),
              Find<QTabWidget>("pagesSettings")->indexOf(Find<QWidget>("tabSettings_Rebate")));
}

// A value changed on the pages while a get runs stays, unless the get read
// that same value: the settings get sets the rounding but not the service text.
TEST_F(Pages, AChangeMadeWhileAGetRunsIsKeptUnlessTheGetReadIt) {
    editor::TMainScaleDataForm& w = Open();
    Find<QComboBox>("comboRounding")->setCurrentIndex(6);
    w.RunAction("Action_DownloadSettings");
    EXPECT_TRUE(WaitForScale(w));
    ASSERT_NE(w.StatusPanel(0).indexOf("Command executed successfully"), -1)
        << w.StatusPanel(0).toStdString();
    // Every answer comes late: the get is under way while the person types.
    for (int command = 0; command < 256; ++command) {
        sim::Fault late{command, -1, 0, sim::FaultKind::Late};
        late.delayMs = 50;
        scale_->AddFault(late);
    }
    w.RunAction("Action_UploadSettings");
    ASSERT_TRUE(w.ScaleLink().CommandRunning());
    Find<QComboBox>("comboRounding")->setCurrentIndex(2);
    Find<QLineEdit>("strServiceMessage")->setText("Typed");
    EXPECT_TRUE(WaitForScale(w));
    EXPECT_NE(w.StatusPanel(0).indexOf("Command executed successfully"), -1)
        << w.StatusPanel(0).toStdString();
    EXPECT_EQ(Find<QComboBox>("comboRounding")->currentIndex(), 6);
    EXPECT_EQ(Find<QLineEdit>("strServiceMessage")->text(), "Typed");
}

// A settings file that holds some parameters: the others show the scale's own
// values once its worker read them, as the daemon keeps them; a scale that
// does not answer leaves the driver's defaults, and the page says which.
TEST_F(Pages, WhatTheSettingsFileLacksComesFromTheScaleWhenItAnswers) {
    driver_.Call("InitBufferSettings");
    const bool defaultPrintTime = driver_.Get("Settings_PrintTime").ToBool();
    driver_.Put("Settings_PrintTime", Variant(!defaultPrintTime));
    driver_.Call("SetSettings");
    ASSERT_EQ(LastError(driver_), 0) << driver_.Get("LastErrorMessage").ToUtf8();
    std::filesystem::create_directories(settings_.SettingsPath);
    const struct Case {
        bool answers;
        const char* origin;  // how the page's note starts
        bool printTime;
        const char* tip;
    } cases[] = {
        {true, "Not in the settings file, read from the scale: ", !defaultPrintTime,
         "Not in the settings file: the scale's own value"},
        {false, centre::kScaleNoAnswerText, defaultPrintTime,
         "Not in the settings file: the driver's default"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answers);
        // Written anew: the close writes every parameter into it.
        std::ofstream(settings_.SettingsPath + "/" + scale_->Address() + ".ini",
                      std::ios::binary | std::ios::trunc)
            << "[ScaleSettings]\r\nRounding=6\r\n";
        if (!c.answers)
            for (int command = 0; command < 256; ++command)
                scale_->AddFault({command, -1, 0, sim::FaultKind::Silent});
        Open();
        auto* origin = Find<QLabel>("labSettingsOrigin");
        EXPECT_TRUE(origin->text().startsWith(c.origin)) << origin->text().toStdString();
        EXPECT_EQ(Find<QCheckBox>("chkPrintTime")->isChecked(), c.printTime);
        EXPECT_EQ(Find<QWidget>("chkPrintTime")->toolTip(), c.tip);
        // What the file holds is the file's, whatever the scale does.
        EXPECT_EQ(Find<QComboBox>("comboRounding")->currentIndex(), 6);
        EXPECT_EQ(Find<QWidget>("comboRounding")->toolTip(), "");
        Shot("tabSettings_Group1", c.answers ? "editor_params_settings_file_and_scale"
                                             : "editor_params_settings_file_silent_scale");
        window_.reset();
    }
    EXPECT_TRUE(prompter_.boxes.empty());
}

// Parameters neither in the settings file nor read from the scale (it did not
// answer) are nobody's values: the close writes no driver's default for them
// into the file, and they are read from the scale once it answers, also into a
// window opened while it was silent whose page a person changed meanwhile; a
// Send then gives the scale its own values back, not the driver's defaults.
TEST_F(Pages, ValuesNeverReadAreNeitherSavedNorSentAndAreReadOnceTheScaleAnswers) {
    driver_.Call("InitBufferSettings");
    ASSERT_EQ(driver_.Get("Settings_PaperType").ToInt(), 0);  // the driver's defaults differ from the scale's
    ASSERT_EQ(driver_.Get("Settings_DisplayContrast").ToInt(), 0);
    driver_.Put("Settings_PaperType", Variant(int32_t(2)));
    driver_.Put("Settings_DateFormat", Variant(int32_t(2)));
    driver_.Put("Settings_CheckPrintCover", Variant(true));
    driver_.Put("Settings_DisplayContrast", Variant(int32_t(7)));
    driver_.Call("SetSettings");
    ASSERT_EQ(LastError(driver_), 0) << driver_.Get("LastErrorMessage").ToUtf8();
    std::filesystem::create_directories(settings_.SettingsPath);
    const std::string file = settings_.SettingsPath + "/" + scale_->Address() + ".ini";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "[ScaleSettings]\r\nRounding=6\r\n";
    auto silence = [&] {
        for (int command = 0; command < 256; ++command)
            scale_->AddFault({command, -1, 0, sim::FaultKind::Silent});
    };
    const char* const unread[] = {"PaperType=", "DateFormat=", "CheckPrintCover=", "DisplayContrast="};

    // Opened and closed while the scale is silent: the file gains none of them.
    silence();
    Open();
    EXPECT_TRUE(Find<QLabel>("labSettingsOrigin")->text().contains("neither saved nor sent"))
        << Find<QLabel>("labSettingsOrigin")->text().toStdString();
    window_.reset();
    std::string saved = testutil::ReadFile(file);
    EXPECT_NE(saved.find("\r\nRounding=6\r\n"), std::string::npos) << saved;
    for (const char* key : unread) EXPECT_EQ(saved.find(std::string("\n") + key), std::string::npos) << key;

    // Opened silent again, a value the file holds changed, then the scale answers.
    silence();
    editor::TMainScaleDataForm& w = Open();
    // Unread, greyed as the unread texts are.
    EXPECT_TRUE(Find<QComboBox>("comboPaperType")->property("unread").toBool());
    EXPECT_TRUE(Find<QComboBox>("comboPaperType")->styleSheet().contains("#808080"));
    Shot("tabSettings_Group1", "editor_params_unread_greyed");
    Find<QComboBox>("comboRounding")->setCurrentIndex(3);
    scale_->ClearFaults();
    EXPECT_TRUE(centretest::WaitUntil(
        [&] {
            w.RunAction("Action_DisplayInfo_Get");
            return Find<QComboBox>("comboPaperType")->currentIndex() == 2;
        },
        20000));
    EXPECT_TRUE(WaitForScale(w));
    EXPECT_EQ(Find<QComboBox>("comboDateFormat")->currentIndex(), 2);
    EXPECT_TRUE(Find<QCheckBox>("chkCheckPrintCover")->isChecked());
    EXPECT_EQ(Find<QComboBox>("comboDisplayContrast")->currentIndex(), 7);
    EXPECT_EQ(Find<QComboBox>("comboRounding")->currentIndex(), 3);  // the person's change stays
    // The note says what the page shows now: the scale's own, no stale "did not answer".
    const QString note = Find<QLabel>("labSettingsOrigin")->text();
    EXPECT_EQ(note.indexOf("did not answer"), -1) << note.toStdString();
    EXPECT_EQ(note.indexOf("driver's defaults"), -1) << note.toStdString();
    EXPECT_NE(note.indexOf("read from the scale: "), -1) << note.toStdString();
    EXPECT_NE(note.indexOf("Paper type"), -1) << note.toStdString();
    EXPECT_FALSE(Find<QComboBox>("comboPaperType")->property("unread").toBool());
    EXPECT_FALSE(Find<QComboBox>("comboPaperType")->styleSheet().contains("#808080"));
    Shot("tabSettings_Group1", "editor_params_unread_then_read");

    w.RunAction("Action_DownloadSettings");
    EXPECT_TRUE(WaitForScale(w));
    EXPECT_NE(w.StatusPanel(0).indexOf("Command executed successfully"), -1)
        << w.StatusPanel(0).toStdString();
    com::OleObject reader = Reader();
    reader.Call("GetSettings");
    ASSERT_EQ(LastError(reader), 0);
    EXPECT_EQ(reader.Get("Settings_PaperType").ToInt(), 2);
    EXPECT_EQ(reader.Get("Settings_DateFormat").ToInt(), 2);
    EXPECT_TRUE(reader.Get("Settings_CheckPrintCover").ToBool());
    EXPECT_EQ(reader.Get("Settings_DisplayContrast").ToInt(), 7);
    window_.reset();
    saved = testutil::ReadFile(file);
    for (const char* key : {"PaperType=2", "DateFormat=2", "CheckPrintCover=True", "DisplayContrast=7"})
        EXPECT_NE(saved.find(std::string("\n") + key + "\r\n"), std::string::npos) << key << "\n" << saved;
    EXPECT_TRUE(prompter_.boxes.empty()) << prompter_.boxes[0].text.toStdString();
}

TEST_F(Pages, ReopeningShowsEveryControlAsItWasLeft) {
    // A scale that holds the driver's defaults and the composer's empty bar
    // code: the first opening, which shows what the scale holds where there is
    // no settings file yet, starts where the pages' own defaults do.
    {
        centre::ParamValues values;
        centre::UserBarCodeComposer empty{values};
        for (int i = 1; i <= 6; ++i) empty.RestoreField(i, -1, -1, -1);
        driver_.Call("InitBufferSettings");
        driver_.Put("Settings_UserBarCode", Variant::FromUtf8(empty.Hex().toStdString()));
        driver_.Call("SetSettings");
        ASSERT_EQ(LastError(driver_), 0) << driver_.Get("LastErrorMessage").ToUtf8();
    }
    editor::TMainScaleDataForm* w = &Open();
    // No settings file yet: once the scale answered, the page says the
    // parameters show the scale's own values.
    auto* origin = Find<QLabel>("labSettingsOrigin");
    EXPECT_FALSE(origin->isHidden());
    EXPECT_TRUE(origin->text().startsWith("Not in the settings file, read from the scale: "))
        << origin->text().toStdString();
    EXPECT_EQ(Find<QWidget>("chkPrintTime")->toolTip(), "Not in the settings file: the scale's own value");
    Shot("tabSettings_Group1", "editor_params_settings_from_the_scale");
    Find<QComboBox>("comboRounding")->setCurrentIndex(6);
    Find<QComboBox>("comboBarCodeF1")->setCurrentIndex(6);
    Find<QComboBox>("comboBarCodeF3")->setCurrentIndex(0);
    Find<QSpinBox>("strMessage")->setValue(200);
    Find<QCheckBox>("chkEnLabelB0")->setChecked(false);
    Find<QLineEdit>("strPLUPas")->setText("");
    Find<QLineEdit>("strTextMessages_Bottom2")->setText(QString::fromUtf8("Скидки"));
    Find<QLineEdit>("RebateVal793")->setText("99");
    Find<QLineEdit>("strScaleIPAddress")->setText("10.0.0.7");
    w->chkSetFonts->setChecked(false);
    const QString file = w->Files().Settings();
    window_.reset();  // closing writes the settings file

    w = &Open();
    EXPECT_TRUE(prompter_.boxes.empty());
    EXPECT_EQ(Find<QComboBox>("comboRounding")->currentIndex(), 6);
    // The user bar code as it was sent: the quantity chosen in field 3 behind an empty
    // field 2 went packed, second, and the file keeps it there, so that a send of the
    // reopened page gives the scale the same bytes.
    EXPECT_EQ(Find<QComboBox>("comboBarCodeF1")->currentIndex(), 6);
    EXPECT_EQ(Find<QComboBox>("comboBarCodeF2")->currentIndex(), 0);
    EXPECT_EQ(Find<QComboBox>("comboBarCodeF3")->currentIndex(), -1);
    EXPECT_EQ(Find<QLineEdit>("strBarCodeResF2")->text(), "Quantity (5)");
    EXPECT_EQ(Find<QSpinBox>("strMessage")->value(), 200);
    EXPECT_FALSE(Find<QCheckBox>("chkEnLabelB0")->isChecked());
    EXPECT_EQ(Find<QLineEdit>("strPLUPas")->text(), "8154");  // an emptied password: the driver's
    EXPECT_EQ(Find<QLineEdit>("strTextMessages_Bottom2")->text(), QString::fromUtf8("Скидки"));
    EXPECT_EQ(Find<QLineEdit>("RebateVal793")->text(), "99");
    EXPECT_EQ(Find<QLineEdit>("strScaleIPAddress")->text(), "10.0.0.7");
    EXPECT_FALSE(w->chkSetFonts->isChecked());
    EXPECT_TRUE(w->chkSetLabels->isChecked());

    // A bad value costs its own key alone and is named once.
    window_.reset();
    std::string text;
    {
        std::ifstream in(file.toStdString(), std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    text.replace(text.find("AntiWind=False"), 14, "AntiWind=yes");
    std::ofstream(file.toStdString(), std::ios::binary | std::ios::trunc) << text;
    Open();
    ASSERT_EQ(prompter_.boxes.size(), 1u);
    EXPECT_EQ(prompter_.boxes[0].caption, "Error");
    EXPECT_TRUE(prompter_.boxes[0].text.startsWith("Error call driver function!\n\n(AntiWind: "));
    EXPECT_EQ(Find<QComboBox>("comboRounding")->currentIndex(), 6);
}

// A settings file can hold what no control shows: a number its spin would
// clamp, a list index past the items, a time the mask lets stand, a text
// longer than its edit. Each is named in the one box and takes its default,
// so the scale receives what the pages show and the file gets it back.
TEST_F(Pages, AFileValueNoControlCanShowTakesItsDefaultAndTheScaleGetsWhatIsShown) {
    std::filesystem::create_directories(settings_.SettingsPath);
    const std::string file = settings_.SettingsPath + "/" + scale_->Address() + ".ini";
    std::ofstream(file, std::ios::binary)
        << "[ScaleSettings]\r\nMessage=300\r\nPackageTolerance=50\r\nRounding=99\r\nDisplayContrast=15\r\n"
           "RebateTime701=25:99\r\nRebateTime702=08:30\r\nRebateVal700=101\r\nRebateVal701=45\r\n"
           "RebateVal702=100\r\nRebateTime703=08:35\r\nRebateTime704=24:00\r\nPLUPassword="
           "12345\r\nPricePassword=12a4\r\n"
           "TarePassword=0007\r\nServiceMessage="
        << std::string(9, 'S') << "\r\nTextMessages_Top=" << std::string(250, 'T')
        << "\r\nTextMessages_Bottom1=" << std::string(126, 'B')
        << "\r\nLogoFileName=" << (dir_ / "none.bmp").string() << "\r\n";
    editor::TMainScaleDataForm& w = Open();
    ASSERT_EQ(prompter_.boxes.size(), 1u);
    const QString box = prompter_.boxes[0].text;
    for (const char* named :
         {"Message: '300' is outside 0 to 255", "PackageTolerance: '50' is outside 1 to 20",
          "Rounding: '99' is outside -1 to 6", "RebateTime701: '25:99' is no time of day",
          "RebateVal700: '101' is outside 0 to 99", "RebateVal702: '100' is outside 0 to 99",
          "RebateTime704: '24:00' is no time of day", "PLUPassword: the text has 5",
          "PricePassword: the password must be 1 to 4 digits without a leading 0",
          "TarePassword: the password must be 1 to 4 digits without a leading 0",
          "ServiceMessage: the text has 9 characters, more than 8",
          "TextMessages_Top: the text has 250 characters, more than 249",
          "TextMessages_Bottom1: the text has 126 characters, more than 125"})
        EXPECT_NE(box.indexOf(named), -1) << named << " in " << box.toStdString();
    for (const char* fine : {"DisplayContrast", "RebateTime702", "RebateTime703", "RebateVal701", "12345"})
        EXPECT_EQ(box.indexOf(fine), -1) << fine;

    auto* message = Find<QSpinBox>("strMessage");
    auto* tolerance = Find<QSpinBox>("strPackageTolerance");
    auto* rounding = Find<QComboBox>("comboRounding");
    EXPECT_NE(message->value(), 255);  // not the clamped file value: the default
    EXPECT_NE(tolerance->value(), 20);
    EXPECT_GE(rounding->currentIndex(), 0);
    EXPECT_EQ(Find<QComboBox>("comboDisplayContrast")->currentIndex(), 15);
    EXPECT_EQ(Find<QLineEdit>("RebateTime701")->text(), "00:00");
    EXPECT_EQ(Find<QLineEdit>("RebateTime702")->text(), "08:30");
    EXPECT_EQ(Find<QLineEdit>("RebateVal700")->text(), "0");
    EXPECT_EQ(Find<QLineEdit>("strServiceMessage")->text(), "ZEMTA");
    EXPECT_EQ(Find<QLineEdit>("strTextMessages_Top")->text(), "Welcome!");
    for (const char* action :
         {"Action_DownloadSettings", "Action_DownloadRebateSchedules", "Action_DownloadServiceMessage"}) {
        w.RunAction(action);
        EXPECT_TRUE(WaitForScale(w));
    }
    ASSERT_EQ(prompter_.boxes.size(), 1u) << prompter_.boxes.back().text.toStdString();

    com::OleObject reader = Reader();
    reader.Call("GetSettings");
    reader.Call("GetRebateSchedules");
    reader.Call("GetServiceMessage");
    ASSERT_EQ(LastError(reader), 0);
    EXPECT_EQ(reader.Get("Settings_Message").ToInt(), message->value());
    EXPECT_EQ(reader.Get("Settings_PackageTolerance").ToInt(), tolerance->value());
    EXPECT_EQ(
        reader.Get("Settings_Rounding").ToInt(),
        centre::ParamCodeFromItem(*centre::FindParamControl("comboRounding"), rounding->currentIndex()));
    EXPECT_EQ(reader.Get("Settings_DisplayContrast").ToInt(), 15);
    EXPECT_EQ(reader.Get("Settings_PLUPassword").ToUtf8(),
              Find<QLineEdit>("strPLUPas")->text().toStdString());
    EXPECT_EQ(reader.Get("Settings_PricePassword").ToUtf8(),
              Find<QLineEdit>("strPricePas")->text().toStdString());
    const std::pair<int, int> times[] = {{2, 0}, {3, 8}};  // section: hour
    for (const auto& [section, hour] : times)
        EXPECT_EQ(reader.Call("GetRebateScheduleHour", {Variant(1), Variant(section)}).ToInt(), hour)
            << section;
    EXPECT_EQ(reader.Call("GetRebateScheduleRebate", {Variant(1), Variant(1)}).ToInt(), 0);
    EXPECT_EQ(reader.Call("GetRebateScheduleRebate", {Variant(1), Variant(2)}).ToInt(), 45);
    EXPECT_EQ(reader.Get("ServiceMessage").ToUtf8().substr(0, 5), "ZEMTA");

    // Closing writes back what was shown, not what the file held.
    const std::string shownMessage = "Message=" + std::to_string(message->value()) + "\r\n";
    window_.reset();
    std::ifstream in(file, std::ios::binary);
    const std::string written{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(written.find(shownMessage), std::string::npos);
    for (const char* gone : {"Message=300", "PackageTolerance=50", "Rounding=99", "25:99", "12345"})
        EXPECT_EQ(written.find(gone), std::string::npos) << gone;
}

// The edits take no more than the scale keeps (the table of common/value_limits.h):
// the longest texts they allow reach the scale and come back whole. The two label
// lines share one page, so line 2's counter goes negative by what line 1 leaves it
// short; "Send text" then says so and sends nothing.
TEST_F(Pages, TheLongestTextsGoAndComeBackAndANegativeCounterSendsNothing) {
    editor::TMainScaleDataForm& w = Open();
    auto* top = Find<QLineEdit>("strTextMessages_Top");
    auto* line1 = Find<QLineEdit>("strTextMessages_Bottom1");
    auto* line2 = Find<QLineEdit>("strTextMessages_Bottom2");
    auto* service = Find<QLineEdit>("strServiceMessage");
    struct Limit {
        QLineEdit* edit;
        int longest;
    };
    const Limit edits[] = {{top, limits::ExtraMessageDisplay.MaxLength},
                           {line1, limits::ExtraMessagePrintLine1.MaxLength},
                           {line2, limits::ExtraMessagePrintLine1.MaxLength},
                           {service, limits::ServiceMessage.MaxLength},
                           {Find<QLineEdit>("strWeightUnitTextsCurrency"), limits::kShortWeightUnitName}};
    for (const Limit& e : edits) {
        e.edit->setText(QString(e.longest + 5, 'x'));
        EXPECT_EQ(e.edit->text().size(), e.longest) << e.edit->objectName().toStdString();
    }
    const QString topText = QString::fromUtf8("Добро пожаловать! ") + QString(231, 'T');
    const QString line1Text = QString(124, 'a') + "z";
    const QString line2Text = QString::fromUtf8("Ж") + QString(121, 'b');  // what line 1 leaves: 247 - 125
    ASSERT_EQ(topText.size(), 249);
    top->setText(topText);
    line1->setText(line1Text);
    line2->setText(line2Text);
    service->setText("SERVICE1");
    for (const char* counter : {"labCountTextMessages_Top", "labCountTextMessages_Bottom1",
                                "labCountTextMessages_Bottom2", "labCountServiceMessage"})
        EXPECT_EQ(Find<QLabel>(counter)->text(), "0") << counter;
    w.RunAction("Action_DownloadExtraMessages");
    EXPECT_TRUE(WaitForScale(w));
    w.RunAction("Action_DownloadServiceMessage");
    EXPECT_TRUE(WaitForScale(w));
    ASSERT_TRUE(prompter_.boxes.empty()) << prompter_.boxes.back().text.toStdString();
    com::OleObject reader = Reader();
    // The scale pads its pages with NUL bytes.
    auto held = [&](const char* property) { return std::string(reader.Get(property).ToUtf8().c_str()); };
    reader.Call("GetExtraMessages");
    reader.Call("GetServiceMessage");
    ASSERT_EQ(LastError(reader), 0);
    EXPECT_EQ(held("ExtraMessage_DisplayAndPrint"), topText.toStdString());
    EXPECT_EQ(held("ExtraMessage_PrintLine1"), line1Text.toStdString());
    EXPECT_EQ(held("ExtraMessage_PrintLine2"), line2Text.toStdString());
    EXPECT_EQ(held("ServiceMessage"), "SERVICE1");
    // "Get" brings them back into the edits whole.
    for (QLineEdit* e : {top, line1, line2, service}) e->setText("");
    w.RunAction("Action_UploadExtraMessages");
    EXPECT_TRUE(WaitForScale(w));
    w.RunAction("Action_UploadServiceMessage");
    EXPECT_TRUE(WaitForScale(w));
    EXPECT_EQ(top->text(), topText);
    EXPECT_EQ(line1->text(), line1Text);
    EXPECT_EQ(line2->text(), line2Text);
    EXPECT_EQ(service->text(), "SERVICE1");

    // One more character in line 2 than line 1 leaves it.
    line2->setText(line2Text + "x");
    line1->setText(QString(125, 'S'));
    EXPECT_EQ(Find<QLabel>("labCountTextMessages_Bottom2")->text(), "-1");
    scale_->ClearJournal();
    w.RunAction("Action_DownloadExtraMessages");
    EXPECT_TRUE(WaitForScale(w));
    ASSERT_EQ(prompter_.boxes.size(), 1u);
    EXPECT_EQ(prompter_.boxes[0].text,
              "Error call driver function!\n\n(String 2: the text is 1 characters longer than the scale "
              "keeps; nothing was sent.)");
    EXPECT_TRUE(scale_->Journal().empty());
    reader.Call("GetExtraMessages");
    EXPECT_EQ(held("ExtraMessage_PrintLine1"), line1Text.toStdString());
    Shot("tabSettings_TextMessages", "editor_params_text_too_long");

    // A character without a Windows-1251 form is refused as it is typed, and
    // one that came in another way stops the send.
    prompter_.boxes.clear();
    QString typed = QString::fromUtf8("Café");
    int position = typed.size();
    ASSERT_NE(top->validator(), nullptr);
    EXPECT_EQ(top->validator()->validate(typed, position), QValidator::Invalid);
    ASSERT_EQ(prompter_.boxes.size(), 1u);
    EXPECT_EQ(prompter_.boxes[0].text,
              QString::fromUtf8("The scale keeps Windows-1251 characters only: \"é\" cannot be sent."));
    prompter_.boxes.clear();
    w.Params->Values.SetText("strTextMessages_Top", QString::fromUtf8("Café Ω"));
    w.Params->Values.SetText("strServiceMessage", QString::fromUtf8("Ω"));
    scale_->ClearJournal();
    w.RunAction("Action_DownloadExtraMessages");
    EXPECT_TRUE(WaitForScale(w));
    w.RunAction("Action_DownloadServiceMessage");
    EXPECT_TRUE(WaitForScale(w));
    ASSERT_EQ(prompter_.boxes.size(), 2u);
    EXPECT_EQ(
        prompter_.boxes[0].text,
        QString::fromUtf8("Error call driver function!\n\n(Reclame string: the characters \"éΩ\" have no "
                          "Windows-1251 form and would reach the scale as others; nothing was sent.)"));
    EXPECT_TRUE(prompter_.boxes[1].text.contains("Service string: the characters"));
    EXPECT_TRUE(scale_->Journal().empty());
}

// The texts group keeps its size however often the texts are sent.
TEST_F(Pages, TheTextsGroupKeepsItsSizeOverSends) {
    editor::TMainScaleDataForm& w = Open();
    Find<QLineEdit>("strTextMessages_Top")->setText("Welcome to the shop");
    Find<QLineEdit>("strTextMessages_Bottom1")->setText("Fresh every day");
    Shot("tabSettings_TextMessages", "editor_params_texts_before_sends");
    w.show();
    QApplication::processEvents();
    auto* group = Find<QGroupBox>("groupTexts");
    const QRect before = group->geometry();
    for (int send = 1; send <= 3; ++send) {
        w.RunAction("Action_DownloadExtraMessages");
        EXPECT_TRUE(WaitForScale(w));
        QApplication::processEvents();
        EXPECT_EQ(group->geometry(), before) << "after send " << send;
    }
    ASSERT_TRUE(prompter_.boxes.empty()) << prompter_.boxes.back().text.toStdString();
    Shot("tabSettings_TextMessages", "editor_params_texts_after_sends");
}

// "Get labels template" writes what the scale holds; "Send labels template"
// gives it back. A template of three elements is a file of 385 bytes, shorter
// than one data block after the header: it must go back all the same, and the
// scale then holds it byte for byte.
TEST_F(Pages, ALabelTemplateReadFromTheScaleGoesBackWhole) {
    const int slot = 8;  // label A0
    sim::Page header{};
    header[0] = slot;
    header[1] = 0x34;
    header[3] = 3;  // three elements
    header[8] = 1;
    scale_->Memory().WritePage(sim::kLabelArea, sim::LabelHeaderPageOf(slot), header);
    sim::Page body;
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 5 + 3);
    scale_->Memory().WritePage(sim::kLabelArea, sim::LabelBlockPageOf(slot, 0), body);

    editor::TMainScaleDataForm& w = Open();
    for (const char* box : {"chkEnLabelA1", "chkEnLabelB0", "chkEnLabelB1", "chkEnLabelC0", "chkEnLabelC1",
                            "chkEnLabelD0", "chkEnLabelD1"})
        Find<QCheckBox>(box)->setChecked(false);
    const std::string file = Find<QLineEdit>("strLabelFileA0")->text().toStdString();
    w.RunAction("Action_UploadLabels");
    EXPECT_TRUE(WaitForScale(w));
    ASSERT_TRUE(prompter_.boxes.empty());
    ASSERT_NE(w.StatusPanel(0).indexOf("Command executed successfully"), -1)
        << w.StatusPanel(0).toStdString();
    auto bytes = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string{std::istreambuf_iterator<char>(in), {}};
    };
    const std::string read = bytes(file);
    ASSERT_EQ(read.size(), 385u);

    scale_->Memory().WritePage(sim::kLabelArea, sim::LabelHeaderPageOf(slot), sim::Page{});
    w.RunAction("Action_DownloadLabels");
    EXPECT_TRUE(WaitForScale(w));
    EXPECT_TRUE(prompter_.boxes.empty());
    EXPECT_NE(w.StatusPanel(0).indexOf("Command executed successfully"), -1)
        << w.StatusPanel(0).toStdString();
    com::OleObject reader = Reader();
    const std::string again = (dir_ / "again.scr").string();
    reader.Call("GetLabelFile", {Variant::FromUtf8(again), Variant(0)});
    ASSERT_EQ(LastError(reader), 0);
    EXPECT_EQ(bytes(again), read);
}

TEST_F(Pages, TheLogoPreviewAndTheQuestionAnsweredNo) {
    editor::TMainScaleDataForm& w = Open();
    const QString logo = QString::fromStdString((dir_ / "logo.bmp").string());
    QImage(300, 40, QImage::Format_Mono).save(logo);
    files_.answer = logo;
    Find<QWidget>("butLogoFileName")->metaObject()->invokeMethod(Find<QWidget>("butLogoFileName"), "click");
    EXPECT_EQ(Find<QLineEdit>("strLogoSize")->text(), "300x40");
    EXPECT_TRUE(w.Params->LogoSizeWrong());
    EXPECT_FALSE(Find<QLabel>("LogoPicture")->pixmap().isNull());
    w.ApplicationEvents1Idle();
    scale_->ClearJournal();
    w.RunAction("Action_DownloadLogoFile");
    ASSERT_EQ(prompter_.boxes.size(), 1u);
    EXPECT_EQ(prompter_.boxes[0].text, "Size logo is wrong!\n\nSend this logo to scale?\n\n");
    EXPECT_TRUE(scale_->Journal().empty());
    EXPECT_EQ(w.StatusPanel(0), "");
    Shot("tabSettings_TextMessages", "editor_params_logo_wrong");

    // A file of the right size but cut short: the driver would refuse it, so
    // the page shows no size, marks both fields and asks before sending.
    const QString fits = QString::fromStdString((dir_ / "fits.bmp").string());
    QImage(256, 32, QImage::Format_Mono).save(fits);
    files_.answer = fits;
    Find<QWidget>("butLogoFileName")->metaObject()->invokeMethod(Find<QWidget>("butLogoFileName"), "click");
    EXPECT_EQ(Find<QLineEdit>("strLogoSize")->text(), "256x32");
    EXPECT_FALSE(w.Params->LogoSizeWrong());
    EXPECT_FALSE(Find<QLineEdit>("strLogoFileName")->property("wrong").toBool());
    const QString cut = QString::fromStdString((dir_ / "cut.bmp").string());
    std::filesystem::copy_file(fits.toStdString(), cut.toStdString());
    std::filesystem::resize_file(cut.toStdString(), std::filesystem::file_size(fits.toStdString()) - 64);
    files_.answer = cut;
    Find<QWidget>("butLogoFileName")->metaObject()->invokeMethod(Find<QWidget>("butLogoFileName"), "click");
    EXPECT_EQ(Find<QLineEdit>("strLogoSize")->text(), "");
    EXPECT_TRUE(w.Params->LogoSizeWrong());
    EXPECT_TRUE(Find<QLineEdit>("strLogoSize")->property("wrong").toBool());
    EXPECT_TRUE(Find<QLineEdit>("strLogoFileName")->property("wrong").toBool());
    EXPECT_TRUE(
        Find<QLineEdit>("strLogoSize")->toolTip().startsWith("the file is shorter than its header says"));
    w.ApplicationEvents1Idle();
    scale_->ClearJournal();
    w.RunAction("Action_DownloadLogoFile");
    ASSERT_EQ(prompter_.boxes.size(), 2u);
    EXPECT_EQ(prompter_.boxes[1].text, "Size logo is wrong!\n\nSend this logo to scale?\n\n");
    EXPECT_TRUE(scale_->Journal().empty());
    Shot("tabSettings_TextMessages", "editor_params_logo_cut_short");
}

// "Send to scale" asks about the logo's size only for a logo it can send: not
// when the page names a file that is not there, not after a step of the same
// send failed.
TEST_F(Pages, SendToScaleAsksAboutTheLogoOnlyWhenItCanSendIt) {
    editor::TMainScaleDataForm& w = Open();
    w.chkSetPLUs->setChecked(false);
    w.chkSetSettings->setChecked(true);
    w.chkSetLabels->setChecked(false);
    w.chkSetFonts->setChecked(false);
    Find<QLineEdit>("strLogoFileName")->setText(QString::fromStdString((dir_ / "no-such-logo.bmp").string()));
    w.ApplicationEvents1Idle();
    w.RunAction("Action_SetAll");
    EXPECT_TRUE(WaitForScale(w));
    EXPECT_TRUE(prompter_.boxes.empty()) << prompter_.boxes[0].text.toStdString();
    EXPECT_NE(w.StatusPanel(0).indexOf("Command executed successfully"), -1)
        << w.StatusPanel(0).toStdString();

    // A logo of the wrong size, and a scale that stopped answering.
    const QString logo = QString::fromStdString((dir_ / "logo.bmp").string());
    QImage(300, 40, QImage::Format_Mono).save(logo);
    Find<QLineEdit>("strLogoFileName")->setText(logo);
    ASSERT_TRUE(w.Params->LogoSizeWrong());
    w.ApplicationEvents1Idle();
    for (int command = 0; command < 256; ++command)
        scale_->AddFault({command, -1, 0, sim::FaultKind::Silent});
    w.RunAction("Action_SetAll");
    EXPECT_TRUE(WaitForScale(w));
    EXPECT_TRUE(prompter_.boxes.empty()) << prompter_.boxes[0].text.toStdString();
    EXPECT_TRUE(w.StatusPanel(0).startsWith("<B><FONT color=\"#FF0000\">")) << w.StatusPanel(0).toStdString();
    Shot("tabSaveLoad", "editor_params_send_silent_no_logo_question");
}

// Every value the editor sends or writes that the scale keeps: what each
// record of the scale holds (settings, user bar code, texts, service string,
// rebates with the fifth of each mode, which has no field, and the hot keys),
// and how the settings file or the hot keys file says each key.
enum class Block { Settings, BarCode, Texts, Service, Rebates, FifthRebate, HotKeys };

struct ScaleKey {
    std::string name;                // the file's key ("Key5" in the hot keys file)
    const centre::SettingsKey* key;  // its row of the settings file; null for the others
    Block block;
    std::string own;    // the scale's own value, as the file says it
    std::string other;  // what the file holds when it holds the key
    int index;          // within its block
    bool NameAlignment() const { return key && key->nameAlignment; }
};

// Six fields (weight 5/3, store code 4, department 2, then 1, 1 and 1 digit):
// a Send that drops a field the editor never read shows.
constexpr const char* kOwnBarCode = "355442415121";
constexpr const char* kOtherBarCode = "5A8A00000000";  // store code 10, prefix 0

// The file's line of a user bar code key for a composition the scale holds.
std::string BarCodeKeyText(const std::string& hex, const std::string& key) {
    centre::ParamValues values;
    centre::UserBarCodeComposer composer{values};
    composer.FromHex(QString::fromStdString(hex));
    for (const std::string& line : centre::SettingsFileLines(values))
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return "?";
}

std::string RebateTimeText(int hour, int minute) {
    return QString::asprintf("%.2d:%.2d", hour, minute).toStdString();
}

// The user bar code field of a key of it (1..6).
int BarCodeField(const ScaleKey& k) {
    return k.key->userBarCodeField;
}

// The table: every key of the settings file that stands for a value of the
// scale (the others are the editor's own: send options, file names, the new
// address, which no scale holds), the fifth rebate of each mode, and the
// hot keys the scale keeps.
std::vector<ScaleKey> ScaleKeys(const com::OleObject& driver) {
    driver.Call("InitBufferSettings");
    std::vector<ScaleKey> keys;
    std::map<Block, int> counts;
    auto add = [&](const centre::SettingsKey& k, Block block, std::string own, std::string other) {
        keys.push_back({k.key, &k, block, std::move(own), std::move(other), counts[block]++});
    };
    for (const centre::SettingsKey& k : centre::SettingsKeys()) {
        if (k.from == centre::SettingsDefault::Driver) {
            const centre::ParamControl& row = *centre::FindParamControl(k.control);
            const Variant def = driver.Get(row.property);
            switch (row.kind) {
                case centre::ParamKind::List: {
                    const int n = static_cast<int>(row.items.size());
                    const int base = std::max(centre::ParamItemFromCode(row, def.ToInt()), 0);
                    add(k, Block::Settings, std::to_string((base + 1) % n), std::to_string((base + 2) % n));
                    break;
                }
                case centre::ParamKind::Check:
                    add(k, Block::Settings, def.ToBool() ? "False" : "True", def.ToBool() ? "True" : "False");
                    break;
                case centre::ParamKind::Spin:
                    add(k, Block::Settings, std::to_string(def.ToInt() + 2), std::to_string(def.ToInt() + 3));
                    break;
                case centre::ParamKind::Password:
                    add(k, Block::Settings, "1234", "4321");
                    break;
                case centre::ParamKind::UserBarCode:
                    break;
            }
        } else if (k.userBarCodeField > 0) {
            add(k, Block::BarCode, BarCodeKeyText(kOwnBarCode, k.key), BarCodeKeyText(kOtherBarCode, k.key));
        } else if (k.key == "TextMessages_Top") {
            add(k, Block::Texts, "F OWN TOP", "FILE TOP");
        } else if (k.key == "TextMessages_Bottom1") {
            add(k, Block::Texts, "F OWN L1", "FILE L1");
        } else if (k.key == "TextMessages_Bottom2") {
            add(k, Block::Texts, "F OWN L2", "FILE L2");
        } else if (k.key == "ServiceMessage") {
            add(k, Block::Service, "FOWN", "FILE");
        } else if (k.key.rfind("RebateVal", 0) == 0) {
            const int t = std::stoi(k.key.substr(9)) - 700, m = t / 10, s = t % 10;
            add(k, Block::Rebates, std::to_string(10 + 4 * m + s), std::to_string(60 + 4 * m + s));
        } else if (k.key.rfind("RebateTime", 0) == 0) {
            const int t = std::stoi(k.key.substr(10)) - 700, m = t / 10, s = t % 10;
            add(k, Block::Rebates, RebateTimeText(1 + m + s, 10 * ((m + s) % 6)), RebateTimeText(15 + s, 0));
        } else {
            bool editorsOwn = false;
            for (const char* prefix :
                 {"AutoSendHotKeys", "AutoUpdateDisplayInfo", "ClearAfterGetReports", "Set", "EnLabel",
                  "LabelFile", "EnFont", "FontFile", "ScaleIPAddress", "LogoFileName"})
                editorsOwn = editorsOwn || k.key.rfind(prefix, 0) == 0;
            EXPECT_TRUE(editorsOwn) << k.key << ": a value of the scale the table leaves out";
        }
    }
    // The fifth rebate of each mode: no field shows it, no file keeps it.
    for (int m = 0; m < centre::kRebateModes; ++m)
        keys.push_back({"fifth rebate of mode " + std::to_string(m + 1), nullptr, Block::FifthRebate,
                        std::to_string(50 + m), "", counts[Block::FifthRebate]++});
    for (int key = 1; key <= editor::kScaleHotKeys; ++key)
        keys.push_back({"Key" + std::to_string(key), nullptr, Block::HotKeys, std::to_string(500 + key),
                        std::to_string(2000 + key), counts[Block::HotKeys]++});
    return keys;
}

// The scale's own value of every key, put there by another program.
void GiveTheScaleItsOwnValues(const com::OleObject& d, const std::vector<ScaleKey>& keys,
                              const char* barCode = kOwnBarCode) {
    d.Call("InitBufferSettings");
    for (const ScaleKey& k : keys) {
        if (k.block != Block::Settings) continue;
        const centre::ParamControl& row = *centre::FindParamControl(k.key->control);
        switch (row.kind) {
            case centre::ParamKind::List:
                d.Put(row.property, Variant(centre::ParamCodeFromItem(row, std::stoi(k.own))));
                break;
            case centre::ParamKind::Check:
                d.Put(row.property, Variant(k.own == "True"));
                break;
            case centre::ParamKind::Spin:
                d.Put(row.property, Variant(int32_t(std::stoi(k.own))));
                break;
            default:
                d.Put(row.property, Variant::FromUtf8(k.own));
                break;
        }
    }
    d.Put("Settings_UserBarCode", Variant::FromUtf8(barCode));
    d.Call("SetSettings");
    ASSERT_EQ(d.Get("LastError").ToInt(), 0) << d.Get("LastErrorMessage").ToUtf8();
    d.Put("ExtraMessage_DisplayAndPrint", Variant::FromUtf8("F OWN TOP"));
    d.Put("ExtraMessage_PrintLine1", Variant::FromUtf8("F OWN L1"));
    d.Put("ExtraMessage_PrintLine2", Variant::FromUtf8("F OWN L2"));
    d.Call("SetExtraMessages");
    ASSERT_EQ(d.Get("LastError").ToInt(), 0);
    d.Put("ServiceMessage", Variant::FromUtf8("FOWN"));
    d.Call("SetServiceMessage");
    ASSERT_EQ(d.Get("LastError").ToInt(), 0);
    d.Call("InitRebateSchedules");
    for (int m = 0; m < centre::kRebateModes; ++m)
        for (int s = 0; s < centre::kRebateSections; ++s) {
            const Variant mode(m + 1), section(s + 1);
            const int rebate = s < centre::kRebateSections - 1 ? 10 + 4 * m + s : 50 + m;
            d.Call("SetRebateScheduleRebate", {mode, section, Variant(rebate)});
            d.Call("SetRebateScheduleHour", {mode, section, Variant(1 + m + s)});
            d.Call("SetRebateScheduleMin", {mode, section, Variant(10 * ((m + s) % 6))});
        }
    d.Call("SetRebateSchedules");
    ASSERT_EQ(d.Get("LastError").ToInt(), 0);
    d.Call("InitBufferHotKey");
    for (int key = 1; key <= editor::kScaleHotKeys; ++key)
        d.Call("SetHotKeyValue", {Variant(int32_t(key)), Variant(int32_t(500 + key))});
    d.Call("SetHotKeys");
    ASSERT_EQ(d.Get("LastError").ToInt(), 0) << d.Get("LastErrorMessage").ToUtf8();
}

// What the scale holds now for the key, as the file would say it (the reader
// has read every record).
std::string ScaleHolds(const com::OleObject& reader, const ScaleKey& k) {
    auto text = [&](const char* property) { return std::string(reader.Get(property).ToUtf8().c_str()); };
    switch (k.block) {
        case Block::Settings: {
            const centre::ParamControl& row = *centre::FindParamControl(k.key->control);
            const Variant v = reader.Get(row.property);
            switch (row.kind) {
                case centre::ParamKind::List:
                    return std::to_string(centre::ParamItemFromCode(row, v.ToInt()));
                case centre::ParamKind::Check:
                    return v.ToBool() ? "True" : "False";
                case centre::ParamKind::Spin:
                    return std::to_string(v.ToInt());
                default:
                    return v.ToUtf8();
            }
        }
        case Block::BarCode:
            return BarCodeKeyText(reader.Get("Settings_UserBarCode").ToUtf8(), k.key->key);
        case Block::Texts:
            return text(k.key->key == "TextMessages_Top"       ? "ExtraMessage_DisplayAndPrint"
                        : k.key->key == "TextMessages_Bottom1" ? "ExtraMessage_PrintLine1"
                                                               : "ExtraMessage_PrintLine2");
        case Block::Service:
            return text("ServiceMessage");
        case Block::Rebates: {
            const bool time = k.key->key.rfind("RebateTime", 0) == 0;
            const int t = std::stoi(k.key->key.substr(time ? 10 : 9)) - 700;
            const Variant mode(t / 10 + 1), section(t % 10 + 1);
            if (!time) return std::to_string(reader.Call("GetRebateScheduleRebate", {mode, section}).ToInt());
            return RebateTimeText(reader.Call("GetRebateScheduleHour", {mode, section}).ToInt(),
                                  reader.Call("GetRebateScheduleMin", {mode, section}).ToInt());
        }
        case Block::FifthRebate:
            return std::to_string(
                reader
                    .Call("GetRebateScheduleRebate", {Variant(k.index + 1), Variant(centre::kRebateSections)})
                    .ToInt());
        case Block::HotKeys:
            return std::to_string(reader.Call("GetHotKeyValue", {Variant(int32_t(k.index + 1))}).ToInt());
    }
    return "?";
}

// A file's keys and values, whatever the section.
std::map<std::string, std::string> FileKeys(const std::string& file) {
    std::map<std::string, std::string> keys;
    std::istringstream in(testutil::ReadFile(file));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t equals = line.find('=');
        if (equals != std::string::npos) keys[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return keys;
}

// The rule for every value the editor sends or writes that the scale keeps
// (the settings, each user bar code field, the texts, the service string, the
// rebates and the fifth rebate of each mode, the hot keys): what the editor
// sends or writes was read from the scale, read from a file or changed by a
// person. A scale keeps its own value of each; the settings file and the hot
// keys file lack a third of each record at a time (the bar code as a whole,
// then two of its six fields), the fifth rebates are in no file, so the rest
// of each record is the files' and must reach the scale. After "Send to
// scale" with the goods (one typed item, "Send/receive hotkeys" ticked) and
// the parameters, nothing else edited, the scale holds its own value of every
// key the files lack and the files' of every other, read back through a
// second driver key by key; after the close a file holds what was read from
// the scale (it answered at the opening) or still lacks the key.
TEST_F(Pages, EveryValueTheFileLacksIsTheScalesOwnAfterASendAndAClose) {
    const std::vector<ScaleKey> keys = ScaleKeys(driver_);
    std::map<Block, int> perBlock;
    for (const ScaleKey& k : keys) ++perBlock[k.block];
    EXPECT_EQ(perBlock[Block::Settings], 58);
    EXPECT_EQ(perBlock[Block::BarCode], 18);
    EXPECT_EQ(perBlock[Block::Rebates], 90);
    EXPECT_EQ(perBlock[Block::FifthRebate], 10);
    EXPECT_EQ(perBlock[Block::HotKeys], 168);
    std::filesystem::create_directories(settings_.SettingsPath);
    const std::string file = settings_.SettingsPath + "/" + scale_->Address() + ".ini";
    const std::string keyFile = settings_.SettingsPath + "/" + scale_->Address() + ".key";
    constexpr int kRounds = 3;
    auto lacks = [](const ScaleKey& k, int round) {
        if (k.block == Block::FifthRebate) return true;
        // The bar code whole, then fields 2 and 5, then 3 and 6.
        if (k.block == Block::BarCode) return round == 0 || (BarCodeField(k) - 1) % kRounds == round;
        return k.index % kRounds == round;
    };
    for (const bool answers : {true, false})
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(std::string(answers ? "the scale answers" : "the scale is silent at the opening") +
                         ", round " + std::to_string(round));
            GiveTheScaleItsOwnValues(driver_, keys);
            {
                std::ofstream out(file, std::ios::binary | std::ios::trunc);
                out << "[ScaleSettings]\r\nVersion=1\r\nSetPLUs=True\r\nAutoSendHotKeys=True\r\nSetSettings="
                       "True\r\nSetLabels=False\r\nSetFonts=False\r\nLogoFileName="
                    << (dir_ / "no-logo.bmp").string() << "\r\n";
                std::ofstream hot(keyFile, std::ios::binary | std::ios::trunc);
                hot << "[HotKeys]\r\n";
                for (const ScaleKey& k : keys)
                    if (!lacks(k, round))
                        (k.block == Block::HotKeys ? hot : out) << k.name << "=" << k.other << "\r\n";
                hot << "Version=1\r\n";
            }
            if (!answers)
                for (int command = 0; command < 256; ++command)
                    scale_->AddFault({command, -1, 0, sim::FaultKind::Silent});
            editor::TMainScaleDataForm& w = Open();
            scale_->ClearFaults();
            const bool alignShown = w.Params->NameAlignmentShown();
            if (round == 1) {
                // Each page says what it holds that was not read: the hot keys the file lacks,
                // and the bar code fields the file lacks, read from the scale or not.
                const QString hot = Find<QLabel>("labHotKeysOrigin")->text();
                EXPECT_TRUE(
                    hot.startsWith("Not read from the scale and not in the hot keys file: hot keys 2, 5, 8"))
                    << hot.toStdString();
                const QString barCode = Find<QLabel>("labBarCodeOrigin")->text();
                EXPECT_TRUE(barCode.startsWith(answers
                                                   ? "Not in the settings file, read from the scale: User "
                                                     "barcode fields 2, 5."
                                                   : "Not in the settings file and not read from the scale "
                                                     "(the scale did not answer): User barcode fields 2, 5."))
                    << barCode.toStdString();
                if (!answers) {
                    EXPECT_NE(Find<QLabel>("labSettingsOrigin")->text().indexOf("neither saved nor sent"),
                              -1);
                }
                const std::string name = answers ? "answering" : "silent";
                Shot("tabSettings_TextMessages", ("editor_params_texts_file_lacks_scale_" + name).c_str());
                Shot("tabSettings_Rebate", ("editor_params_rebates_file_lacks_scale_" + name).c_str());
                Shot("tabSettings_Group1", ("editor_params_group1_file_lacks_scale_" + name).c_str());
                Shot("AdvTabSheet1", ("editor_params_barcode_file_lacks_scale_" + name).c_str());
                Shot("tabHotKeys", ("editor_params_hotkeys_file_lacks_scale_" + name).c_str());
            }
            // One goods item typed, so that the goods go, and the hot keys with them.
            w.Goods.SetRowCount(2);
            editortest::FillGoodsRow(w.Goods, 1, 7, "Typed goods", 12.5, 100, QLocale());
            w.RunAction("Action_SetAll");
            EXPECT_TRUE(WaitForScale(w));
            EXPECT_TRUE(prompter_.boxes.empty()) << prompter_.boxes[0].text.toStdString();
            EXPECT_NE(w.StatusPanel(0).indexOf("Command executed successfully"), -1)
                << w.StatusPanel(0).toStdString();
            // What was left as the scale has it is named: the hot keys the file lacks always (they
            // are never read at the opening), the rest when the scale was silent at the opening.
            EXPECT_NE(w.StatusPanel(0).indexOf("left as the scale has"), -1)
                << w.StatusPanel(0).toStdString();
            EXPECT_NE(w.StatusPanel(0).indexOf("hot keys "), -1) << w.StatusPanel(0).toStdString();
            if (!answers && round == 1) Shot("tabSettings_TextMessages", "editor_params_send_left_unread");

            com::OleObject reader = ReaderOfEveryRecord();
            for (const ScaleKey& k : keys) {
                // The name-alignment pair is never sent while its controls are hidden.
                const bool sent = !k.NameAlignment() || alignShown;
                EXPECT_EQ(ScaleHolds(reader, k), lacks(k, round) || !sent ? k.own : k.other) << k.name;
            }
            window_.reset();
            const std::map<std::string, std::string> saved = FileKeys(file);
            const std::map<std::string, std::string> savedKeys = FileKeys(keyFile);
            for (const ScaleKey& k : keys) {
                if (k.block == Block::FifthRebate) continue;
                const std::map<std::string, std::string>& in = k.block == Block::HotKeys ? savedKeys : saved;
                const auto found = in.find(k.name);
                // The hot keys are read from the scale only by a get.
                const bool readAtOpening = answers && k.block != Block::HotKeys;
                if (!lacks(k, round)) {
                    EXPECT_TRUE(found != in.end() && found->second == k.other) << k.name;
                } else if (readAtOpening && (!k.NameAlignment() || alignShown)) {
                    EXPECT_TRUE(found != in.end() && found->second == k.own)
                        << k.name << (found == in.end() ? " missing" : " = " + found->second);
                } else {
                    EXPECT_TRUE(found == in.end()) << k.name << " = " << found->second;
                }
            }
            prompter_.boxes.clear();
        }
}

// Every way a value enters the editor, and every send after it. The scale
// holds its own value of every key (its user bar code with empty places
// between its fields) and, for some ways, goods. The editor is opened with no
// files, then a way puts values into it: a goods get of a scale with no goods
// or with some (the hot keys with them), "Get from scale", a goods get that
// fails part-way, the editor's own settings and hot keys files written at an
// earlier close (whole, or with every third key gone), the sample settings
// file, or typing. Then one send: the goods with the hot keys, the parameters,
// the rebates, or "Send to scale". Read back through a second driver, every
// value nobody typed is the scale's own, or the file's where a file the person
// opened gives it; the files the close writes hold nothing else.
constexpr const char* kOwnGappedBarCode = "220000002304";         // fields 2 to 4 empty places
constexpr const char* kSampleOverGappedBarCode = "355400002304";  // the sample's fields 1 to 3

enum class Path {
    Opened,
    GetNoGoods,
    GetSomeGoods,
    GetAllNoGoods,
    GetFailsPartWay,
    OwnFiles,
    OwnFilesGaps,
    SampleFile,
    SampleKept,
    Typed
};
enum class Sent { GoodsWithHotKeys, Parameters, Rebates, SendToScale };

TEST_F(Pages, EveryPathIntoTheEditorAndEverySendLeaveWhatNobodyTypedAsTheScalesOwn) {
    const std::vector<ScaleKey> keys = ScaleKeys(driver_);
    std::filesystem::create_directories(settings_.SettingsPath);
    const std::string file = settings_.SettingsPath + "/" + scale_->Address() + ".ini";
    const std::string keyFile = settings_.SettingsPath + "/" + scale_->Address() + ".key";
    const std::pair<Path, const char*> paths[] = {
        {Path::Opened, "opened, nothing read but the settings"},
        {Path::GetNoGoods, "a goods get of a scale with no goods"},
        {Path::GetSomeGoods, "a goods get of a scale with goods"},
        {Path::GetAllNoGoods, "Get from scale, no goods"},
        {Path::GetFailsPartWay, "a goods get that fails part-way"},
        {Path::OwnFiles, "the editor's own files of an earlier close"},
        {Path::OwnFilesGaps, "the editor's own files, every third key gone"},
        {Path::SampleFile, "the sample settings file"},
        {Path::SampleKept, "the sample settings file as an earlier close kept it"},
        {Path::Typed, "typing"},
    };
    const std::pair<Sent, const char*> sends[] = {{Sent::GoodsWithHotKeys, "Send goods database"},
                                                  {Sent::Parameters, "Send all settings"},
                                                  {Sent::Rebates, "Send rebates"},
                                                  {Sent::SendToScale, "Send to scale"}};
    auto seedGoods = [&](int count) {
        com::OleObject d = Reader();
        d.Call("ClearAllPLUAndLabelTexts");
        ASSERT_EQ(LastError(d), 0);
        if (count == 0) return;
        d.Call("InitBufferPLU");
        for (int n = 1; n <= count; ++n) {
            d.Call("AddPLUToBuffer");
            d.Put("PLU_Number", Variant(int32_t(600 + n)));
            d.Put("PLU_Name", Variant::FromUtf8("Scale's goods " + std::to_string(n)));
            d.Put("PLU_Price", Variant(1.5 * n));
        }
        d.Call("SetAllPLU");
        ASSERT_EQ(LastError(d), 0) << d.Get("LastErrorMessage").ToUtf8();
    };
    auto sendsBlock = [](Sent sent, Block block) {
        switch (sent) {
            case Sent::GoodsWithHotKeys:
                return block == Block::HotKeys;
            case Sent::Parameters:
                return block == Block::Settings || block == Block::BarCode;
            case Sent::Rebates:
                return block == Block::Rebates;
            case Sent::SendToScale:
                return block != Block::FifthRebate;
        }
        return false;
    };
    for (const auto& [path, pathName] : paths)
        for (const auto& [sent, sendName] : sends) {
            SCOPED_TRACE(std::string(pathName) + ", then " + sendName);
            std::filesystem::remove(file);
            std::filesystem::remove(keyFile);
            scale_->ClearFaults();
            GiveTheScaleItsOwnValues(driver_, keys, kOwnGappedBarCode);
            seedGoods(path == Path::GetSomeGoods || path == Path::GetFailsPartWay ? 3 : 0);
            if (path == Path::OwnFiles || path == Path::OwnFilesGaps) {
                // An earlier session: opened, the hot keys read, closed.
                editor::TMainScaleDataForm& first = Open();
                first.RunAction("Action_UploadHotKey");
                EXPECT_TRUE(WaitForScale(first));
                window_.reset();
                if (path == Path::OwnFilesGaps)
                    for (const std::string& name : {file, keyFile}) {
                        std::istringstream in(testutil::ReadFile(name));
                        std::ostringstream out;
                        int n = 0;
                        for (std::string line; std::getline(in, line);)
                            if (line.find('=') == std::string::npos || line.rfind("Version", 0) == 0 ||
                                ++n % 3 != 0)
                                out << line << "\n";
                        std::ofstream(name, std::ios::binary | std::ios::trunc) << out.str();
                    }
            }
            const bool sample = path == Path::SampleFile || path == Path::SampleKept;
            if (sample)
                std::filesystem::copy_file(std::string(ZEMTA_EXAMPLES_DIR) + "/scale-settings.ini", file);
            if (path == Path::SampleKept) {
                Open();
                window_.reset();
            }
            const std::map<std::string, std::string> fileBefore =
                std::filesystem::exists(file) ? FileKeys(file) : std::map<std::string, std::string>{};
            const std::map<std::string, std::string> keysBefore =
                std::filesystem::exists(keyFile) ? FileKeys(keyFile) : std::map<std::string, std::string>{};

            editor::TMainScaleDataForm& w = Open();
            const bool alignShown = w.Params->NameAlignmentShown();
            std::map<std::string, std::string> typed;
            switch (path) {
                case Path::GetNoGoods:
                case Path::GetSomeGoods:
                    w.chkAutoSendHotKeys->setChecked(true);
                    w.RunAction("ActionPLU_UploadPLU");
                    EXPECT_TRUE(WaitForScale(w));
                    EXPECT_NE(w.StatusPanel(0).indexOf("Command executed successfully"), -1)
                        << w.StatusPanel(0).toStdString();
                    EXPECT_EQ(w.Goods.RowCount(), path == Path::GetSomeGoods ? 4 : 1);
                    // Read, the keys are the scale's, with goods or without.
                    EXPECT_EQ(w.HotKeys.Value(5), "505");
                    EXPECT_TRUE(w.HotKeys.UnreadScaleKeys().empty());
                    break;
                case Path::GetAllNoGoods:
                    w.chkAutoSendHotKeys->setChecked(true);
                    w.chkSetPLUs->setChecked(true);
                    w.chkSetLabels->setChecked(false);
                    w.RunAction("Action_GetAll");
                    EXPECT_TRUE(WaitForScale(w));
                    EXPECT_NE(w.StatusPanel(0).indexOf("Command executed successfully"), -1)
                        << w.StatusPanel(0).toStdString();
                    EXPECT_EQ(w.HotKeys.Value(168), "668");
                    break;
                case Path::GetFailsPartWay:
                    w.chkAutoSendHotKeys->setChecked(true);
                    for (int n = 4; n < 4 + 64; ++n) scale_->AddFault({14, 3, n, sim::FaultKind::Silent});
                    w.RunAction("ActionPLU_UploadPLU");
                    EXPECT_TRUE(WaitForScale(w));
                    EXPECT_TRUE(w.StatusPanel(0).startsWith("<B><FONT color=\"#FF0000\">"))
                        << w.StatusPanel(0).toStdString();
                    scale_->ClearFaults();
                    EXPECT_EQ(w.HotKeys.UnreadScaleKeys().size(), size_t{editor::kScaleHotKeys});
                    break;
                case Path::Typed: {
                    auto* rounding = Find<QComboBox>("comboRounding");
                    rounding->setCurrentIndex((rounding->currentIndex() + 1) % rounding->count());
                    typed["Rounding"] = std::to_string(rounding->currentIndex());
                    Find<QLineEdit>("strServiceMessage")->setText("TYPED");
                    typed["ServiceMessage"] = "TYPED";
                    Find<QLineEdit>("RebateVal712")->setText("33");
                    typed["RebateVal712"] = "33";
                    w.HotKeys.SetValue(5, "777");
                    typed["Key5"] = "777";
                    break;
                }
                default:
                    break;
            }
            if (sent == Sent::GoodsWithHotKeys || sent == Sent::SendToScale) {
                // One goods item typed (unless an earlier round's is in the goods kept), so that
                // the goods go, and the hot keys with them.
                bool typedGoods = false;
                for (int r = 1; r < w.Goods.RowCount(); ++r)
                    typedGoods = typedGoods || w.Goods.Cell(r, editor::kColNumber) == "7";
                if (!typedGoods) {
                    const int row = w.Goods.RowCount();
                    w.Goods.SetRowCount(row + 1);
                    editortest::FillGoodsRow(w.Goods, row, 7, "Typed goods", 12.5, 100, QLocale());
                }
                w.chkAutoSendHotKeys->setChecked(true);
            }
            w.chkSetPLUs->setChecked(true);
            w.chkSetSettings->setChecked(true);
            w.chkSetLabels->setChecked(false);
            w.chkSetFonts->setChecked(false);
            prompter_.boxes.clear();
            w.RunAction(sent == Sent::GoodsWithHotKeys ? "ActionPLU_DownloadPLU"
                        : sent == Sent::Parameters     ? "Action_DownloadSettings"
                        : sent == Sent::Rebates        ? "Action_DownloadRebateSchedules"
                                                       : "Action_SetAll");
            EXPECT_TRUE(WaitForScale(w));
            EXPECT_TRUE(prompter_.boxes.empty()) << prompter_.boxes[0].text.toStdString();
            EXPECT_NE(w.StatusPanel(0).indexOf("Command executed successfully"), -1)
                << w.StatusPanel(0).toStdString();
            if (path == Path::GetNoGoods && sent == Sent::GoodsWithHotKeys)
                Shot("tabHotKeys", "editor_params_hotkeys_after_get_of_no_goods_and_send");

            // What the file the person opened gives, what was typed, else the scale's own.
            auto given = [&](const ScaleKey& k) {
                if (const auto t = typed.find(k.name); t != typed.end()) return t->second;
                if (k.NameAlignment() && !alignShown) return k.own;
                if (sample && k.block != Block::HotKeys)
                    if (const auto f = fileBefore.find(k.name); f != fileBefore.end()) return f->second;
                return k.own;
            };
            com::OleObject reader = ReaderOfEveryRecord();
            for (const ScaleKey& k : keys) {
                if (k.block == Block::BarCode) continue;  // below, byte for byte
                const bool changed = sendsBlock(sent, k.block) && given(k) != k.own;
                EXPECT_EQ(ScaleHolds(reader, k), changed ? given(k) : k.own) << k.name;
            }
            EXPECT_EQ(reader.Get("Settings_UserBarCode").ToUtf8(), sample && sendsBlock(sent, Block::BarCode)
                                                                       ? kSampleOverGappedBarCode
                                                                       : kOwnGappedBarCode);
            window_.reset();
            // The files: a key the file held before stays unless typed; a key it gains is the
            // scale's own (read) or typed.
            const std::map<std::string, std::string> saved = FileKeys(file);
            const std::map<std::string, std::string> savedKeys =
                std::filesystem::exists(keyFile) ? FileKeys(keyFile) : std::map<std::string, std::string>{};
            for (const ScaleKey& k : keys) {
                if (k.block == Block::FifthRebate) continue;
                const bool hot = k.block == Block::HotKeys;
                const std::map<std::string, std::string>& before = hot ? keysBefore : fileBefore;
                const std::map<std::string, std::string>& after = hot ? savedKeys : saved;
                const auto found = after.find(k.name);
                const auto held = before.find(k.name);
                if (const auto t = typed.find(k.name); t != typed.end()) {
                    EXPECT_TRUE(found != after.end() && found->second == t->second) << k.name;
                } else if (held != before.end()) {
                    EXPECT_TRUE(found != after.end() && found->second == held->second)
                        << k.name << (found == after.end() ? " dropped" : " = " + found->second);
                } else if (found != after.end()) {
                    EXPECT_EQ(found->second, k.block == Block::BarCode
                                                 ? BarCodeKeyText(kOwnGappedBarCode, k.key->key)
                                                 : k.own)
                        << k.name;
                }
            }
        }
}

// A user bar code changed by a person packs its fields; sent, closed and
// reopened, a send nobody touched gives the scale the same bytes again, and
// the close after writes the same file.
TEST_F(Pages, AChangedUserBarCodeSentAndReopenedSendsTheSameBytes) {
    driver_.Call("GetSettings");
    driver_.Put("Settings_UserBarCode", Variant::FromUtf8(kOwnGappedBarCode));
    driver_.Call("SetSettings");
    ASSERT_EQ(LastError(driver_), 0);
    std::filesystem::create_directories(settings_.SettingsPath);
    const std::string file = settings_.SettingsPath + "/" + scale_->Address() + ".ini";
    auto held = [&] {
        com::OleObject reader = Reader();
        reader.Call("GetSettings");
        EXPECT_EQ(LastError(reader), 0);
        return reader.Get("Settings_UserBarCode").ToUtf8();
    };
    editor::TMainScaleDataForm& w = Open();
    Find<QComboBox>("comboBarCodeFS1")->setCurrentIndex(0);  // the weight's decimals, 2 to 0
    w.RunAction("Action_DownloadSettings");
    EXPECT_TRUE(WaitForScale(w));
    ASSERT_NE(w.StatusPanel(0).indexOf("Command executed successfully"), -1)
        << w.StatusPanel(0).toStdString();
    const std::string sent = held();
    EXPECT_EQ(sent, "122304000000");
    window_.reset();
    const std::string written = testutil::ReadFile(file);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        editor::TMainScaleDataForm& again = Open();
        again.RunAction("Action_DownloadSettings");
        EXPECT_TRUE(WaitForScale(again));
        EXPECT_NE(again.StatusPanel(0).indexOf("Command executed successfully"), -1)
            << again.StatusPanel(0).toStdString();
        EXPECT_EQ(held(), sent);
        window_.reset();
        EXPECT_EQ(testutil::ReadFile(file), written);
    }
}

// The new-equipment wizard (for "Add..." and a row added as a copy alike) on a
// scale that holds its own value of every key: its pages start from the
// scale's settings, and "Finish" leaves every value nobody changed as the
// scale's own, byte for byte; a change goes alone. A scale silent while the
// wizard opens: the wizard says the pages show the driver's defaults, and
// "Finish" gives the scale those for the settings of its pages only.
TEST_F(Pages, TheWizardsFinishLeavesWhatNobodyChangedAsTheScalesOwn) {
    const std::vector<ScaleKey> keys = ScaleKeys(driver_);
    com::OleObject defaults = Reader();
    defaults.Call("InitBufferSettings");
    const std::vector<const char*>& pageControls = editor::WizardSettingControls();
    auto onPages = [&](const ScaleKey& k) {
        return k.key && std::find_if(pageControls.begin(), pageControls.end(), [&](const char* c) {
                            return k.key->control == c;
                        }) != pageControls.end();
    };
    const std::filesystem::path folder = dir_ / "wizard";
    std::filesystem::create_directories(folder);
    enum class Way { Untouched, Changed, SilentAtOpening };
    for (const Way way : {Way::Untouched, Way::Changed, Way::SilentAtOpening}) {
        SCOPED_TRACE(way == Way::Untouched ? "untouched"
                     : way == Way::Changed ? "changed"
                                           : "silent at opening");
        scale_->ClearFaults();
        GiveTheScaleItsOwnValues(driver_, keys, kOwnGappedBarCode);
        if (way == Way::SilentAtOpening)
            for (int command = 0; command < 256; ++command)
                scale_->AddFault({command, -1, 0, sim::FaultKind::Silent});
        editor::TNewScaleWizardForm w(nullptr, CreateDriver(), QString::fromStdString(folder.string()),
                                      seams_);
        w.SetScaleAddress(QString::fromStdString(scale_->Address()));
        ASSERT_TRUE(centretest::WaitUntil([&] { return w.Ready(); }, 30000));
        scale_->ClearFaults();
        const QString origin = w.labOrigin->text();
        std::map<std::string, std::string> changed;
        if (way == Way::SilentAtOpening) {
            EXPECT_NE(origin.indexOf("did not answer"), -1) << origin.toStdString();
            EXPECT_NE(origin.indexOf("driver's defaults"), -1) << origin.toStdString();
        } else {
            EXPECT_NE(origin.indexOf("holds now"), -1) << origin.toStdString();
            // The pages show the scale's own.
            for (const ScaleKey& k : keys) {
                if (onPages(k) && k.key->control == std::string("comboRounding")) {
                    EXPECT_EQ(std::to_string(w.comboRounding->currentIndex()), k.own);
                }
            }
            EXPECT_EQ(w.strPasswords[0]->text(), "1234");
        }
        if (way == Way::Changed) {
            w.comboRounding->setCurrentIndex((w.comboRounding->currentIndex() + 1) %
                                             w.comboRounding->count());
            changed["Rounding"] = std::to_string(w.comboRounding->currentIndex());
            w.strPasswords[5]->setText("5678");
            changed["TarePassword"] = "5678";
        }
        w.show();
        for (int page = 0; page < 5; ++page) w.butNext->click();
        centretest::Screenshot(w, way == Way::Untouched ? "editor_params_wizard_from_the_scale"
                                  : way == Way::Changed ? "editor_params_wizard_changed"
                                                        : "editor_params_wizard_silent_defaults");
        prompter_.boxes.clear();
        w.butNext->click();  // Finish
        ASSERT_TRUE(centretest::WaitUntil([&] { return !w.Finishing(); }, 30000));
        EXPECT_EQ(w.result(), 1) << (prompter_.boxes.empty() ? "" : prompter_.boxes[0].text.toStdString());
        com::OleObject reader = ReaderOfEveryRecord();
        for (const ScaleKey& k : keys) {
            if (k.block == Block::BarCode) continue;
            std::string expected = k.own;
            if (const auto c = changed.find(k.name); c != changed.end())
                expected = c->second;
            else if (way == Way::SilentAtOpening && onPages(k))
                expected = ScaleHolds(defaults, k);
            EXPECT_EQ(ScaleHolds(reader, k), expected) << k.name;
        }
        EXPECT_EQ(reader.Get("Settings_UserBarCode").ToUtf8(), kOwnGappedBarCode);
    }
}

// The weight-unit names go as one table the driver cannot read: the two the
// page holds and the other 23 blank. The Send says so first, No by default;
// No sends nothing, Yes sends.
TEST_F(Pages, TheWeightUnitSendSaysItBlanksTheOtherNamesAndNoSendsNothing) {
    editor::TMainScaleDataForm& w = Open();
    w.Params->Values.SetText("strWeightUnitTextsCurrency", "EUR");
    w.Params->Values.SetText("strWeightUnitTextsKg", "kg");
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        prompter_.boxes.clear();
        prompter_.answers = {yes};
        scale_->ClearJournal();
        w.SetStatusPanel(0, "before");
        w.RunAction("Action_DownloadWeightUnits");
        EXPECT_TRUE(WaitForScale(w));
        ASSERT_EQ(prompter_.boxes.size(), 1u);
        EXPECT_TRUE(prompter_.boxes[0].defaultNo);
        EXPECT_EQ(
            prompter_.boxes[0].text,
            "The scale keeps 25 weight-unit names in one table, and the driver cannot read it. This page "
            "holds two of them (Currency \"EUR\", Kg \"kg\"): \"Send\" writes these two and sets the "
            "other 23 names of the scale blank.\n\nSend the two names and blank the other 23?");
        if (!yes) {
            EXPECT_TRUE(scale_->Journal().empty());
            EXPECT_EQ(w.StatusPanel(0), "before");
        } else {
            EXPECT_FALSE(scale_->Journal().empty());
            EXPECT_NE(w.StatusPanel(0).indexOf("Command executed successfully"), -1)
                << w.StatusPanel(0).toStdString();
        }
    }
}

// The sample settings file holds no text, service string or rebate, and only
// three of the six user bar code fields. A scale with its own: answering, the
// pages show its values and a Send gives them back; silent at the opening, the
// pages say they were not read, and a Send once it answers leaves them. The
// close adds none of them, nor the three bar code fields the file left out.
TEST_F(Pages, TheSampleSettingsFileLeavesTheScalesOwnTextsAndRebates) {
    driver_.Put("ExtraMessage_DisplayAndPrint", Variant::FromUtf8("F OWN TOP"));
    driver_.Put("ExtraMessage_PrintLine1", Variant::FromUtf8("F OWN L1"));
    driver_.Put("ExtraMessage_PrintLine2", Variant::FromUtf8("F OWN L2"));
    driver_.Call("SetExtraMessages");
    driver_.Put("ServiceMessage", Variant::FromUtf8("FOWN"));
    driver_.Call("SetServiceMessage");
    driver_.Call("InitRebateSchedules");
    driver_.Call("SetRebateScheduleRebate", {Variant(1), Variant(1), Variant(15)});
    driver_.Call("SetRebateScheduleHour", {Variant(1), Variant(1), Variant(10)});
    driver_.Call("SetRebateSchedules");
    ASSERT_EQ(LastError(driver_), 0) << driver_.Get("LastErrorMessage").ToUtf8();
    std::filesystem::create_directories(settings_.SettingsPath);
    const std::string file = settings_.SettingsPath + "/" + scale_->Address() + ".ini";
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "answering" : "silent at the opening");
        std::filesystem::copy_file(std::string(ZEMTA_EXAMPLES_DIR) + "/scale-settings.ini", file,
                                   std::filesystem::copy_options::overwrite_existing);
        if (!answers)
            for (int command = 0; command < 256; ++command)
                scale_->AddFault({command, -1, 0, sim::FaultKind::Silent});
        editor::TMainScaleDataForm& w = Open();
        scale_->ClearFaults();
        const QString texts = Find<QLabel>("labTextsOrigin")->text();
        const QString rebates = Find<QLabel>("labRebatesOrigin")->text();
        if (answers) {
            EXPECT_EQ(Find<QLineEdit>("strTextMessages_Top")->text(), "F OWN TOP");
            EXPECT_EQ(Find<QLineEdit>("strTextMessages_Bottom1")->text(), "F OWN L1");
            EXPECT_EQ(Find<QLineEdit>("strTextMessages_Bottom2")->text(), "F OWN L2");
            EXPECT_EQ(Find<QLineEdit>("strServiceMessage")->text(), "FOWN");
            EXPECT_EQ(Find<QLineEdit>("RebateVal700")->text(), "15");
            EXPECT_EQ(Find<QLineEdit>("RebateTime700")->text(), "10:00");
            EXPECT_TRUE(
                texts.startsWith("Not in the settings file, read from the scale: Reclame string, String 1, "
                                 "String 2, Service string."))
                << texts.toStdString();
            EXPECT_TRUE(
                rebates.startsWith("Not in the settings file, read from the scale: rebates of modes 1, 2"))
                << rebates.toStdString();
        } else {
            EXPECT_TRUE(
                texts.startsWith("Not read from the scale (the scale did not answer) and not in the settings "
                                 "file: Reclame string, String 1, String 2, Service string. What they show "
                                 "is only a default"))
                << texts.toStdString();
            EXPECT_NE(rebates.indexOf("rebates of modes 1, 2, 3, 4, 5, 6, 7, 8, 9, 10"), -1)
                << rebates.toStdString();
        }
        Shot("tabSettings_TextMessages",
             answers ? "editor_params_sample_file_texts_read" : "editor_params_sample_file_texts_not_read");
        Shot("tabSettings_Rebate", answers ? "editor_params_sample_file_rebates_read"
                                           : "editor_params_sample_file_rebates_not_read");
        w.chkSetPLUs->setChecked(false);
        w.chkSetLabels->setChecked(false);
        w.chkSetFonts->setChecked(false);
        w.RunAction("Action_SetAll");
        EXPECT_TRUE(WaitForScale(w));
        EXPECT_TRUE(prompter_.boxes.empty()) << prompter_.boxes[0].text.toStdString();
        EXPECT_NE(w.StatusPanel(0).indexOf("Command executed successfully"), -1)
            << w.StatusPanel(0).toStdString();
        if (!answers) {
            EXPECT_NE(
                w.StatusPanel(0).indexOf("Not read from the scale, so left as the scale has them: Check the "
                                         "printer lid sensor, Display contrast, User barcode fields 4, 5, 6, "
                                         "Service string, Reclame string, String 1, String 2, rebates of "
                                         "modes 1, 2, 3, 4, 5, 6, 7, 8, 9, 10)"),
                -1)
                << w.StatusPanel(0).toStdString();
        }
        com::OleObject reader = Reader();
        auto held = [&](const char* property) { return std::string(reader.Get(property).ToUtf8().c_str()); };
        reader.Call("GetExtraMessages");
        reader.Call("GetServiceMessage");
        reader.Call("GetRebateSchedules");
        ASSERT_EQ(LastError(reader), 0);
        EXPECT_EQ(held("ExtraMessage_DisplayAndPrint"), "F OWN TOP");
        EXPECT_EQ(held("ExtraMessage_PrintLine1"), "F OWN L1");
        EXPECT_EQ(held("ExtraMessage_PrintLine2"), "F OWN L2");
        EXPECT_EQ(held("ServiceMessage"), "FOWN");
        EXPECT_EQ(reader.Call("GetRebateScheduleRebate", {Variant(1), Variant(1)}).ToInt(), 15);
        EXPECT_EQ(reader.Call("GetRebateScheduleHour", {Variant(1), Variant(1)}).ToInt(), 10);
        window_.reset();
        const std::map<std::string, std::string> saved = FileKeys(file);
        // The bar code fields the file lacks: read from the scale, they are kept
        // (the scale's own); never read, the file goes on lacking them.
        for (const char* key : {"UserBarCodeField4", "UserBarCodeFieldLength5", "UserBarCodeFieldShift6"})
            EXPECT_EQ(saved.count(key), answers ? 1u : 0u) << key;
        EXPECT_EQ(saved.count("UserBarCodeField3"), 1u);
        if (answers) {
            EXPECT_EQ(saved.at("TextMessages_Top"), "F OWN TOP");
            EXPECT_EQ(saved.at("ServiceMessage"), "FOWN");
            EXPECT_EQ(saved.at("RebateVal700"), "15");
            EXPECT_EQ(saved.at("RebateTime700"), "10:00");
        } else {
            for (const char* key : {"TextMessages_Top", "TextMessages_Bottom1", "ServiceMessage",
                                    "RebateVal700", "RebateTime700", "RebateTime794"})
                EXPECT_EQ(saved.count(key), 0u) << key;
        }
    }
}

}  // namespace
}  // namespace paramstest
