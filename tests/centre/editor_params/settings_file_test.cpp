// The per-scale settings file: what a fresh scale writes, what comes back,
// bad values, other sections, protection; and the daemon sending a file the
// editor wrote.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include <fstream>
#include <set>
#include <sstream>

#include "centre/editor/params/settings_file.h"
#include "platform/text/text.h"
#include "service/jobs/job_context.h"
#include "service/jobs/job_kinds.h"
#include "service/service_driver.h"
#include "tests/centre/editor_params/params_fixture.h"
#include "tests/service/port_client.h"
#include "tests/service/service_process.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/shop_scales.h"

using centre::ParamScope;
using centre::ParamValues;
using centre::SettingsFileScope;
using centre::UserBarCodeComposer;
using namespace std::chrono_literals;

namespace paramstest {
namespace {

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

class SettingsFile : public ScaleParams {
  protected:
    void SetUp() override {
        ScaleParams::SetUp();
        folder_ = (dir_ / "settings").string();
        file_ = folder_ + "/10.0.0.5.ini";
    }
    QStringList Read(ParamValues& values, UserBarCodeComposer& code, const com::OleObject& driver) {
        return ReadSettingsFile(file_, SettingsFileScope{values, code, &driver, folder_});
    }
    std::string folder_, file_;
};

TEST_F(SettingsFile, AFreshScaleWritesTheGoldenFile) {
    EXPECT_TRUE(Read(values_, barCode_, driver_).isEmpty());
    ASSERT_TRUE(WriteSettingsFile(file_, values_));
    struct stat st {};
    ASSERT_EQ(stat(file_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::string written = ReadBytes(file_);
    for (size_t at; (at = written.find(folder_)) != std::string::npos;)
        written.replace(at, folder_.size(), "%SETTINGS%");
    const std::string golden = testutil::ReadInput(std::string(GOLDEN_DIR) + "/fresh-scale.ini");
    if (written != golden) WriteBytes(std::string(GOLDEN_DIR) + "/fresh-scale.ini.new", written);
    EXPECT_EQ(written, golden) << "the new text is in fresh-scale.ini.new";
    // 212 keys: the 214 less the empty address and second label line.
    std::vector<std::string> lines = centre::SettingsFileLines(values_);
    EXPECT_EQ(lines.size(), 212u);
    EXPECT_EQ(written.substr(0, 30), "[ScaleSettings]\r\n18BarCode=0\r\n");
    EXPECT_EQ(written.find("ScaleIPAddress"), std::string::npos);
    // The seven options on, every slot on, the welcome text, rebates at 0.
    ParamValues back;
    UserBarCodeComposer backCode(back);
    EXPECT_TRUE(Read(back, backCode, driver_).isEmpty());
    for (const char* box :
         {"chkSetPLUs", "chkSetSettings", "chkAutoUpdateDisplayInfo", "chkEnLabelD1", "chkEnFont8"})
        EXPECT_TRUE(back.Flag(box)) << box;
    EXPECT_EQ(back.Text("strTextMessages_Top"), "Welcome!");
    EXPECT_EQ(back.Text("strLabelFileB1").toStdString(), folder_ + "/Label_b1.scr");
    EXPECT_EQ(back.Text("RebateTime794"), "00:00");
    EXPECT_EQ(back.Number("comboBarCodeF1"), -1);
    EXPECT_EQ(back.Number("comboRounding"), 0);
}

TEST_F(SettingsFile, EveryKindOfControlComesBackAsItWasLeft) {
    Read(values_, barCode_, driver_);
    const std::pair<const char*, int> numbers[] = {
        {"chkSetLabels", 0},
        {"chkAutoUpdateDisplayInfo", 0},
        {"chkClearAfterGetReports", 0},
        {"comboRounding", 6},
        {"comboBarCodeType", 39},
        {"comboTotalPricePrecision", 1},
        {"strMessage", 255},
        {"chkAntiWind", 1},
        {"chkEnFont4", 0},
        {"RebateVal712", 99},
        {"RebateVal700", 15},
        {"comboAlignPLUName", 2},
    };
    for (const auto& [control, value] : numbers) values_.SetNumber(control, value);
    const std::pair<const char*, QString> texts[] = {
        {"strTextMessages_Bottom2", QString::fromUtf8("Скидки 10% ") + QString(114, 'x')},
        {"strLabelFileA0", QString::fromUtf8("/метки/a0.scr")},
        {"RebateTime713", "08:30"},
        {"strScaleIPAddress", "10.0.0.9"},
        {"strPricePas", "42"},
        {"strServiceMessage", "ABCDEFGH"},
    };
    for (const auto& [control, value] : texts) values_.SetText(control, value);
    values_.SetText("strSystemPas", "");
    barCode_.RestoreField(1, 1, 4, 0);
    barCode_.RestoreField(3, 6, 10, -1);
    ASSERT_EQ(barCode_.Hex(), "148A00000000");
    ASSERT_TRUE(WriteSettingsFile(file_, values_));

    // The emptied password reopens as the driver's function password.
    DriverFixture::SetSetting("FunctionPassword", 4321);
    com::OleObject driver = CreateDriver();
    ParamValues back;
    UserBarCodeComposer backCode(back);
    EXPECT_TRUE(Read(back, backCode, driver).isEmpty());
    for (const auto& [control, value] : numbers) EXPECT_EQ(back.Number(control), value) << control;
    for (const auto& [control, value] : texts) EXPECT_EQ(back.Text(control), value) << control;
    EXPECT_EQ(back.Text("strSystemPas"), "4321");
    // Each field at the place the file gives it (the window's close writes the fields
    // as the bytes lie, so what it sent comes back), read in order.
    EXPECT_EQ(backCode.Hex(), "14008A000000");
    EXPECT_EQ(backCode.Result(2), "Prefix (2)");
}

TEST_F(SettingsFile, AValueThatDoesNotConvertCostsOnlyItsOwnKey) {
    std::filesystem::create_directories(folder_);
    WriteBytes(file_,
               "[ScaleSettings]\r\nVersion=1\r\nSetPLUs=yes\r\nPaperType=2\r\nRounding=abc\r\n"
               "RebateVal700=150\r\nRebateVal701=20\r\nTextMessages_Top=\r\nServiceMessage=Hi\r\n"
               "en_kg=False\r\nComboBarCodeF1=1\r\n");
    ParamValues values;
    UserBarCodeComposer code(values);
    const QStringList bad = Read(values, code, driver_);
    ASSERT_EQ(bad.size(), 3) << bad.join("\n").toStdString();
    EXPECT_TRUE(bad[0].startsWith("SetPLUs: "));
    EXPECT_TRUE(bad[1].startsWith("Rounding: "));
    EXPECT_TRUE(bad[2].startsWith("RebateVal700: "));
    EXPECT_TRUE(values.Flag("chkSetPLUs"));
    EXPECT_EQ(values.Number("comboPaperType"), 2);
    EXPECT_EQ(values.Number("comboRounding"), 0);
    EXPECT_EQ(values.Number("RebateVal700"), 0);
    EXPECT_EQ(values.Number("RebateVal701"), 20);
    EXPECT_EQ(values.Text("strTextMessages_Top"), "Welcome!");  // empty: the default
    EXPECT_EQ(values.Text("strServiceMessage"), "Hi");
    EXPECT_FALSE(values.Flag("chkWeight_Kg"));  // keys match in any case
}

TEST_F(SettingsFile, OtherSectionsStayAndAReadOnlyFileIsLeftAlone) {
    std::filesystem::create_directories(folder_);
    WriteBytes(file_, "[Other]\r\nA=1\r\n\r\n[ScaleSettings]\r\nUnknownKey=5\r\nPaperType=1\r\n");
    chmod(file_.c_str(), 0644);
    Read(values_, barCode_, driver_);
    EXPECT_EQ(values_.Number("comboPaperType"), 1);
    ASSERT_TRUE(WriteSettingsFile(file_, values_));
    const std::string written = ReadBytes(file_);
    EXPECT_EQ(written.substr(0, 16), "[Other]\r\nA=1\r\n\r\n");
    EXPECT_EQ(written.find("UnknownKey"), std::string::npos);
    EXPECT_NE(written.find("PaperType=1\r\n"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat(file_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // rewritten for its owner alone: it holds the passwords

    chmod(file_.c_str(), 0444);
    values_.SetNumber("comboPaperType", 2);
    EXPECT_FALSE(WriteSettingsFile(file_, values_));
    EXPECT_EQ(ReadBytes(file_), written);
}

// The daemon (the real program) takes a file the editor wrote from its import
// folder and gives the scale what the editor's own Send gives it, for every
// setting the daemon sends.
TEST_F(SettingsFile, TheDaemonSendsWhatTheEditorSends) {
    Read(values_, barCode_, driver_);
    const std::pair<const char*, int> numbers[] = {
        {"comboBarCodeType", 39},  {"comboTotalPricePrecision", 1},
        {"comboRounding", 6},      {"comboPaperType", 2},
        {"chkAntiWind", 1},        {"strPackageTolerance", 12},
        {"chkWeight_Oz", 0},       {"comboAlignPLUName", 1},
        {"chkPrintTestLabel", 1},  {"comboDisplayContrast", 7},
        {"chkCheckPrintCover", 1}, {"comboAlignPaper", 3},
        {"chkSystemPas", 1},       {"strMessage", 200},
        {"comboDateFormat", 2},
    };
    for (const auto& [control, value] : numbers) values_.SetNumber(control, value);
    values_.SetText("strAccountPas", "2468");
    barCode_.RestoreField(1, 1, 5, 1);
    barCode_.RestoreField(2, -1, -1, -1);
    barCode_.RestoreField(3, 3, 4, -1);
    ASSERT_EQ(barCode_.Hex(), "255400000000");
    ASSERT_TRUE(WriteSettingsFile(file_, values_));

    // The editor's Send of the file it wrote, as its pages read it, to a scale of its own. The
    // composer packed the fields as they were chosen (above); the file keeps them by place,
    // field 2 empty, and both the editor reading it and the daemon send them so.
    driver_.Call("TestLink");
    const bool alignment = !driver_.Get("NoAlignPLUName").ToBool();
    std::unique_ptr<sim::ScaleSimulator> second = testutil::StartShopScale();
    ASSERT_NE(second, nullptr);
    com::OleObject editor = CreateDriver();
    editor.Put("IPAddress", com::Variant::FromUtf8(second->Address()));
    editor.Call("TestLink");
    ParamValues read;
    UserBarCodeComposer readCode{read};
    EXPECT_TRUE(
        ReadSettingsFile(file_, SettingsFileScope{read, readCode, &editor, folder_, alignment}).isEmpty());
    SendParams(editor, ParamScope{read, readCode, alignment});
    ASSERT_EQ(LastError(editor), 0);

    // The daemon, its timers at a tenth, with the sample settings and this scale listed.
    const std::filesystem::path home = dir_ / "daemon";
    std::filesystem::create_directories(home / "Import");
    const std::string address = testutil::FreeServiceAddress();
    std::string ini = testutil::ReadInput(std::filesystem::path(ZEMTA_EXAMPLES_DIR) / "ZemtaService.ini");
    ini += "[ListScales]\r\nScale1=" + scale_->Address() + "\r\n";
    std::ofstream(home / "ZemtaService.ini", std::ios::binary) << ini;
    testutil::TServiceProcess daemon;
    daemon.Start(ZEMTA_SERVICE_PROGRAM,
                 {{"ZEMTA_SERVICE_HOME", home.string()},
                  {"ZEMTA_SERVICE_ADDRESS", address},
                  {"ZEMTA_TEST_TIMEOUT_PERCENT", "10"}},
                 {}, dir_ / "daemon.out");
    std::unique_ptr<testutil::TPortClient> states = testutil::ConnectWhenListening(address, 6527, 10s);
    ASSERT_NE(states, nullptr);
    EXPECT_EQ(states->ReadLine(), "200 Hi, this Zemta service!");
    std::filesystem::copy_file(file_, home / ".part");
    std::filesystem::rename(home / ".part", home / "Import" / "10.0.0.5.ini");
    std::vector<std::string> state;
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < deadline;) {
        states->SendLine("ScaleLastSend " + scale_->Address());
        state = states->ReadLines(4);
        if (state.size() == 4 && state[1] == "0" && state[0] != "-1") break;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(state.size(), 4u);
    ASSERT_EQ(state[0], "0") << testutil::ReadFile(home / "Log" / "ZemtaService.log");
    ASSERT_EQ(state[1], "0");
    daemon.Signal(SIGTERM);
    daemon.Wait();
    // The passwords go to the scale, never into what the daemon writes down.
    std::string written = testutil::ReadFile(dir_ / "daemon.out");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home / "Log"))
        if (entry.is_regular_file()) written += testutil::ReadFile(entry.path());
    EXPECT_NE(written.find("10.0.0.5.ini"), std::string::npos) << written;
    EXPECT_EQ(written.find("2468"), std::string::npos);

    com::OleObject fromDaemon = Reader();
    fromDaemon.Call("GetSettings");
    com::OleObject fromEditor = CreateDriver();
    fromEditor.Put("IPAddress", com::Variant::FromUtf8(second->Address()));
    fromEditor.Call("GetSettings");
    ASSERT_EQ(LastError(fromDaemon), 0);
    ASSERT_EQ(LastError(fromEditor), 0);
    int compared = 0;
    for (const centre::ParamControl& row : centre::ParamControls()) {
        const std::string property = row.property;
        if (property == "Settings_PaperAlign" || property == "Settings_CheckPrintCover" ||
            property == "Settings_DisplayContrast")
            continue;  // the daemon never sends these
        EXPECT_EQ(fromDaemon.Get(property).ToUtf8(), fromEditor.Get(property).ToUtf8()) << property;
        ++compared;
    }
    EXPECT_EQ(compared, 56);
    EXPECT_EQ(fromDaemon.Get("Settings_BarcodeType").ToInt(), 50);
    EXPECT_EQ(fromDaemon.Get("Settings_TotalPricePrecision").ToInt(), 2);
    EXPECT_EQ(fromDaemon.Get("Settings_Rounding").ToInt(), 11);
    EXPECT_EQ(fromDaemon.Get("Settings_UserBarCode").ToUtf8(), "250054000000");
    EXPECT_EQ(fromDaemon.Get("Settings_AccountPassword").ToUtf8(), "2468");
}

// Every value of a scale's settings block and its thirteen weight-unit switches.
const char* const kEverySetting[] = {"PaperType",
                                     "LabelType",
                                     "BarcodeType",
                                     "DateFormat",
                                     "YearFormat",
                                     "PackageTolerance",
                                     "DecimalPosition",
                                     "TotalPricePrecision",
                                     "Rounding",
                                     "Message",
                                     "Message2",
                                     "18Barcode",
                                     "AccountType",
                                     "UseNewShelfMode",
                                     "PrintBackground",
                                     "UseExtendedHotKey",
                                     "PrintWeightUnitOfUnitPrice",
                                     "PrintTime",
                                     "PrintDiscountMark",
                                     "PrintWeightUnitOfWeight",
                                     "PrintQuantity",
                                     "UseOriginalPriceOnBarcode",
                                     "UpdateTimeFromPCOnConnect",
                                     "AntiWind",
                                     "AutoNameWidth",
                                     "TotalPriceDiscount",
                                     "LockPrice",
                                     "RebateTo23Dep",
                                     "NoGapLabel",
                                     "UseExtShelfTime",
                                     "AllowPrintZeroWeight",
                                     "PrintDensity",
                                     "PrintSpeed",
                                     "PrintDirection",
                                     "PaperAlign",
                                     "HorOffset",
                                     "DisplayBrightness",
                                     "AD",
                                     "AdjustedAD",
                                     "SaleDateAdjust",
                                     "ServerIP",
                                     "LockSystemFunction",
                                     "LockAccountFunction",
                                     "LockPLUFunction",
                                     "LockDiscountFunction",
                                     "LockPriceFunction",
                                     "LockTareFunction",
                                     "OnlyPLUKey",
                                     "SystemPassword",
                                     "AccountPassword",
                                     "PLUPassword",
                                     "DiscountPassword",
                                     "PricePassword",
                                     "TarePassword",
                                     "UserBarCode",
                                     "AlignPLUName",
                                     "PrintTestLabel",
                                     "CheckPrintCover",
                                     "DisplayContrast",
                                     "En_50g",
                                     "En_g",
                                     "En_10g",
                                     "En_100g",
                                     "En_Kg",
                                     "En_Oz",
                                     "En_Lb",
                                     "En_500g",
                                     "En_600g",
                                     "En_PCS_g",
                                     "En_PCS_Kg",
                                     "En_PCS_Oz",
                                     "En_PCS_Lb"};

// The daemon (the real program, its timers at a tenth) sends the settings file
// to the scale at ip from its import folder.
void SendThroughDaemon(const std::filesystem::path& home, const std::string& file, const std::string& ip) {
    std::filesystem::create_directories(home / "Import");
    const std::string address = testutil::FreeServiceAddress();
    std::string ini = testutil::ReadInput(std::filesystem::path(ZEMTA_EXAMPLES_DIR) / "ZemtaService.ini");
    ini += "[ListScales]\r\nScale1=" + ip + "\r\n";
    std::ofstream(home / "ZemtaService.ini", std::ios::binary) << ini;
    testutil::TServiceProcess daemon;
    daemon.Start(ZEMTA_SERVICE_PROGRAM,
                 {{"ZEMTA_SERVICE_HOME", home.string()},
                  {"ZEMTA_SERVICE_ADDRESS", address},
                  {"ZEMTA_TEST_TIMEOUT_PERCENT", "10"}},
                 {}, home / "daemon.out");
    std::unique_ptr<testutil::TPortClient> states = testutil::ConnectWhenListening(address, 6527, 10s);
    ASSERT_NE(states, nullptr);
    EXPECT_EQ(states->ReadLine(), "200 Hi, this Zemta service!");
    std::filesystem::copy_file(file, home / ".part");
    std::filesystem::rename(home / ".part", home / "Import" / "10.0.0.5.ini");
    std::vector<std::string> state;
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < deadline;) {
        states->SendLine("ScaleLastSend " + ip);
        state = states->ReadLines(4);
        if (state.size() == 4 && state[1] == "0" && state[0] != "-1") break;
        std::this_thread::sleep_for(100ms);
    }
    daemon.Signal(SIGTERM);
    daemon.Wait();
    ASSERT_EQ(state.size(), 4u);
    ASSERT_EQ(state[0], "0") << testutil::ReadFile(home / "Log" / "ZemtaService.log");
    ASSERT_EQ(state[1], "0");
}

// A file that holds most settings but not all, sent through the editor (its
// pages read the file, then Send) and through the daemon to two scales that
// were alike: the two scales are alike after, in every setting. What the file
// does not hold, and what no page of the editor shows, keeps the scale's own
// value; a value the scale holds that its settings cannot carry back (a blank
// scale's passwords) gives the driver's default, both ways.
// The sample file administrators start from reads whole in the editor: no key
// refused or replaced, every one shown and written back as the file has it, as
// the daemon sends it.
TEST_F(SettingsFile, TheSampleFileReadsWholeAndWritesBackAsItIs) {
    std::filesystem::create_directories(folder_);
    const std::string sample = testutil::ReadInput(std::string(ZEMTA_EXAMPLES_DIR) + "/scale-settings.ini");
    WriteBytes(file_, sample);
    const QStringList bad = Read(values_, barCode_, driver_);
    EXPECT_TRUE(bad.isEmpty()) << bad.join("; ").toStdString();
    const std::vector<std::string> written = centre::SettingsFileLines(values_, nullptr);
    const std::set<std::string> lines(written.begin(), written.end());
    size_t keys = 0;
    bool inSection = false;
    std::istringstream in(sample);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            inSection = line == "[ScaleSettings]";
            continue;
        }
        if (!inSection) continue;
        ++keys;
        EXPECT_EQ(lines.count(line), 1u) << line;
    }
    EXPECT_GT(keys, 60u);
}

TEST_F(SettingsFile, TheSameFileGivesEqualScalesThroughTheEditorAndTheDaemon) {
    Read(values_, barCode_, driver_);
    values_.SetNumber("comboBarCodeType", 39);
    values_.SetNumber("comboRounding", 6);
    values_.SetNumber("strPackageTolerance", 12);
    values_.SetNumber("chkAntiWind", 1);
    values_.SetText("strAccountPas", "2468");
    ASSERT_TRUE(WriteSettingsFile(file_, values_));
    // Without the print time, the brightness, the system password and the user bar code.
    std::string kept;
    {
        std::istringstream lines(ReadBytes(file_));
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("PrintTime=", 0) != 0 && line.rfind("DisplayBrightness=", 0) != 0 &&
                line.rfind("SystemPassword=", 0) != 0 && line.rfind("UserBarCode", 0) != 0)
                kept += line + "\n";
    }
    WriteBytes(file_, kept);

    for (const bool blank : {true, false}) {
        SCOPED_TRACE(blank ? "blank scales" : "scales with settings of their own");
        std::unique_ptr<sim::ScaleSimulator> viaEditor = testutil::StartShopScale();
        std::unique_ptr<sim::ScaleSimulator> viaDaemon = testutil::StartShopScale();
        ASSERT_NE(viaEditor, nullptr);
        ASSERT_NE(viaDaemon, nullptr);
        auto on = [&](const sim::ScaleSimulator& scale) {
            com::OleObject d = CreateDriver();
            d.Put("IPAddress", com::Variant::FromUtf8(scale.Address()));
            return d;
        };
        if (!blank) {
            for (const auto* scale : {viaEditor.get(), viaDaemon.get()}) {
                com::OleObject d = on(*scale);
                d.Call("InitBufferSettings");
                const std::pair<const char*, com::Variant> own[] = {
                    {"Settings_PrintDensity", com::Variant(5)},
                    {"Settings_PrintSpeed", com::Variant(2)},
                    {"Settings_HorOffset", com::Variant(7)},
                    {"Settings_AD", com::Variant(12345)},
                    {"Settings_SaleDateAdjust", com::Variant(3)},
                    {"Settings_Message2", com::Variant(4)},
                    {"Settings_ServerIP", com::Variant(u"10.1.2.3")},
                    {"Settings_UseNewShelfMode", com::Variant(true)},
                    {"Settings_PrintQuantity", com::Variant(true)},
                    {"Settings_AutoNameWidth", com::Variant(false)},
                    {"Settings_LockPrice", com::Variant(true)},
                    {"Settings_PrintTime", com::Variant(true)},
                    {"Settings_DisplayBrightness", com::Variant(2)},
                    {"Settings_SystemPassword", com::Variant(u"1357")},
                    {"Settings_UserBarCode", com::Variant(u"255400000000")},
                };
                for (const auto& [property, value] : own) d.Put(property, value);
                d.Call("SetSettings");
                ASSERT_EQ(LastError(d), 0) << d.Get("LastErrorMessage").ToUtf8();
            }
        }

        // The editor: its pages read the file on a scale that answers, then Send.
        com::OleObject editor = on(*viaEditor);
        editor.Call("TestLink");
        ASSERT_EQ(LastError(editor), 0);
        const bool alignment = !editor.Get("NoAlignPLUName").ToBool();
        ParamValues values;
        UserBarCodeComposer code{values};
        centre::SettingsFileOrigin origin;
        EXPECT_TRUE(ReadSettingsFile(
                        file_, SettingsFileScope{values, code, &editor, folder_, alignment, true, &origin})
                        .isEmpty());
        EXPECT_TRUE(origin.scaleRead);
        EXPECT_TRUE(origin.fromScale.contains("chkPrintTime")) << origin.fromScale.join(",").toStdString();
        // A password never written reads as the driver's default from the driver itself.
        EXPECT_FALSE(origin.driverDefaults.contains("strSystemPas"))
            << origin.driverDefaults.join(",").toStdString();
        // What no control can show (a blank scale's brightness of 255) the scale keeps.
        std::set<std::string> keeps;
        for (const QString& control : origin.scaleKeeps) keeps.insert(control.toStdString());
        EXPECT_EQ(keeps.count("comboDisplayBrightness"), blank ? 1u : 0u);
        SendParams(editor, ParamScope{values, code, alignment, &keeps});
        ASSERT_EQ(LastError(editor), 0) << editor.Get("LastErrorMessage").ToUtf8();

        ASSERT_NO_FATAL_FAILURE(
            SendThroughDaemon(dir_ / (blank ? "daemon-blank" : "daemon-own"), file_, viaDaemon->Address()));

        com::OleObject fromEditor = on(*viaEditor);
        com::OleObject fromDaemon = on(*viaDaemon);
        fromEditor.Call("GetSettings");
        fromDaemon.Call("GetSettings");
        ASSERT_EQ(LastError(fromEditor), 0);
        ASSERT_EQ(LastError(fromDaemon), 0);
        for (const char* setting : kEverySetting) {
            const std::string property = std::string("Settings_") + setting;
            EXPECT_EQ(fromEditor.Get(property).ToUtf8(), fromDaemon.Get(property).ToUtf8()) << property;
        }
        // The file's values, and the scale's own where the file holds none.
        EXPECT_EQ(fromEditor.Get("Settings_AccountPassword").ToUtf8(), "2468");
        EXPECT_EQ(fromEditor.Get("Settings_Rounding").ToInt(), 11);
        if (!blank) {
            EXPECT_EQ(fromEditor.Get("Settings_PrintDensity").ToInt(), 5);
            EXPECT_EQ(fromEditor.Get("Settings_ServerIP").ToUtf8(), "10.1.2.3");
            EXPECT_TRUE(fromEditor.Get("Settings_PrintTime").ToBool());
            EXPECT_EQ(fromEditor.Get("Settings_DisplayBrightness").ToInt(), 2);
            EXPECT_EQ(fromEditor.Get("Settings_SystemPassword").ToUtf8(), "1357");
            EXPECT_EQ(fromEditor.Get("Settings_UserBarCode").ToUtf8(), "255400000000");
        }
    }
}

// A settings file whose user bar code has empty places (a field of no type between the
// others, as a file written from a scale's structure with gaps has them), read and sent by
// the editor to one scale and loaded by the daemon's settings job into another: both
// scales hold the same bytes afterwards, every field at its own place and 00 at the empty
// ones, and the same in every other setting. An empty place at each of the six positions,
// two at once, and all of them.
TEST_F(SettingsFile, AUserBarCodeWithEmptyPlacesGoesTheSameWayThroughTheEditorAndTheDaemon) {
    // Store code 4 | prefix 4 | weight 3 decimals, 5 | weight 2 decimals, 3 | code 10, 1 |
    // code 0, 1: 16 digits, every byte other than 00.
    const std::array<std::array<int, 3>, 6> fields = {
        {{3, 4, -1}, {6, 4, -1}, {1, 5, 2}, {1, 3, 1}, {8, 1, -1}, {0, 1, -1}}};
    const std::string whole = "54843523A101";
    const std::vector<std::set<int>> cases = {{1}, {2}, {3}, {4}, {5}, {6}, {2, 4}, {1, 2, 3, 4, 5, 6}};
    Read(values_, barCode_, driver_);
    ASSERT_TRUE(WriteSettingsFile(file_, values_));
    const std::string written = ReadBytes(file_);
    for (const std::set<int>& empty : cases) {
        // The editor's own file with the bar code's eighteen keys as this case has them.
        std::string file, expected;
        {
            std::istringstream lines(written);
            for (std::string line; std::getline(lines, line);)
                if (line.rfind("UserBarCode", 0) != 0) file += line + "\n";
        }
        for (int i = 1; i <= 6; ++i) {
            const std::array<int, 3> f = empty.contains(i) ? std::array<int, 3>{-1, -1, -1} : fields[i - 1];
            file += "UserBarCodeField" + std::to_string(i) + "=" + std::to_string(f[0]) + "\n";
            file += "UserBarCodeFieldLength" + std::to_string(i) + "=" + std::to_string(f[1]) + "\n";
            file += "UserBarCodeFieldShift" + std::to_string(i) + "=" + std::to_string(f[2]) + "\n";
            expected += empty.contains(i) ? "00" : whole.substr(static_cast<size_t>(i - 1) * 2, 2);
        }
        WriteBytes(file_, file);
        SCOPED_TRACE("expected " + expected);

        std::unique_ptr<sim::ScaleSimulator> viaEditor = sim::ScaleSimulator::StartUdp();
        std::unique_ptr<sim::ScaleSimulator> viaDaemon = sim::ScaleSimulator::StartUdp();
        ASSERT_NE(viaEditor, nullptr);
        ASSERT_NE(viaDaemon, nullptr);
        auto on = [&](const sim::ScaleSimulator& scale, bool daemons) {
            com::OleObject d = daemons ? CreateServiceDriver() : CreateDriver();
            d.Put("IPAddress", com::Variant::FromUtf8(scale.Address()));
            return d;
        };
        // Both scales hold another structure before, with no empty place.
        for (const auto* scale : {viaEditor.get(), viaDaemon.get()}) {
            com::OleObject d = on(*scale, false);
            d.Call("InitBufferSettings");
            d.Put("Settings_UserBarCode", com::Variant(u"8253145262B2"));
            d.Call("SetSettings");
            ASSERT_EQ(LastError(d), 0) << d.Get("LastErrorMessage").ToUtf8();
        }

        // The editor: its pages read the file, then Send.
        com::OleObject editor = on(*viaEditor, false);
        editor.Call("TestLink");
        ASSERT_EQ(LastError(editor), 0);
        const bool alignment = !editor.Get("NoAlignPLUName").ToBool();
        ParamValues values;
        UserBarCodeComposer code{values};
        const QStringList bad =
            ReadSettingsFile(file_, SettingsFileScope{values, code, &editor, folder_, alignment});
        EXPECT_TRUE(bad.isEmpty()) << bad.join("; ").toStdString();
        SendParams(editor, ParamScope{values, code, alignment});
        ASSERT_EQ(LastError(editor), 0) << editor.Get("LastErrorMessage").ToUtf8();

        // The daemon's settings job, as a worker runs it, on a driver object of its own.
        com::OleObject daemonDriver = on(*viaDaemon, true);
        TJobContext job;
        job.Driver = &daemonDriver;
        job.CommandNo = 0;
        job.DataFileName = file_;
        std::vector<std::string> log;
        job.Log = [&](int, const std::string& text) { log.push_back(text); };
        job.SetScaleState = [](int) {};
        ASSERT_TRUE(LoadCommandData(job)) << (log.empty() ? "" : log.back());
        ASSERT_TRUE(SendCommandData(job)) << (log.empty() ? "" : log.back());

        com::OleObject fromEditor = on(*viaEditor, false);
        com::OleObject fromDaemon = on(*viaDaemon, false);
        fromEditor.Call("GetSettings");
        fromDaemon.Call("GetSettings");
        ASSERT_EQ(LastError(fromEditor), 0);
        ASSERT_EQ(LastError(fromDaemon), 0);
        EXPECT_EQ(fromEditor.Get("Settings_UserBarCode").ToUtf8(), expected);
        EXPECT_EQ(fromDaemon.Get("Settings_UserBarCode").ToUtf8(), expected);
        for (const char* setting : kEverySetting) {
            const std::string property = std::string("Settings_") + setting;
            if (property == "Settings_PaperAlign" || property == "Settings_CheckPrintCover" ||
                property == "Settings_DisplayContrast")
                continue;  // the daemon never sends these
            EXPECT_EQ(fromEditor.Get(property).ToUtf8(), fromDaemon.Get(property).ToUtf8()) << property;
        }
    }
}

}  // namespace
}  // namespace paramstest
