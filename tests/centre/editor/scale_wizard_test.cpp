// The new-scale wizard: its review and standard files without a screen, and
// its pages and "Finish" through the real driver into a simulated scale,
// read back from the scale.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>
#include <QTextBrowser>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "centre/editor/editor_windows.h"
#include "centre/editor/params/param_table.h"
#include "centre/editor/scale_setup_wizard.h"
#include "centre/shell/store/config_store.h"
#include "sim/file_commands.h"
#include "sim/scale_simulator.h"
#include "tests/centre/editor_params/params_fixture.h"
#include "tests/centre/shell/centre_fakes.h"
#include "tests/centre/shell/outside_standins.h"
#include "tests/support/driver_fixture.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/window_stall.h"

using editor::TNewScaleWizardForm;
using editor::WizardChoices;

namespace {

// The scale's block command and first block of each font type 0 .. 8.
constexpr std::pair<int, int> kFontBlocks[9] = {{3, 256}, {4, 272}, {5, 960}, {6, 0},  {149, 0},
                                                {151, 0}, {152, 0}, {154, 0}, {153, 0}};

// ---- Without a screen -----------------------------------------------------------------

TEST(ScaleSetup, StandardFilesOfEachFormatAndFontType) {
    const char* labels[8] = {"a0", "a1", "b0", "b1", "c0", "c1", "d0", "d1"};
    for (int f = 0; f < 8; ++f)
        EXPECT_EQ(editor::StandardLabelFile("/s", f), QString("/s/Label_%1.scr").arg(labels[f]));
    const char* fonts[9] = {"8x16", "8x24", "16x32", "12x24", "8h16", "24x16", "24x24", "24x32", "16x24"};
    for (int display : {0, 1, 2, 3, 99})
        for (int t = 0; t < 9; ++t) {
            const QString expected = t == 4 && display == 2 ? "12l24" : fonts[t];
            EXPECT_EQ(editor::StandardFontFile("/s", t, display), "/s/" + expected + ".fnt") << display << t;
        }
    EXPECT_EQ(editor::StandardFontFile("/s", 9, 0), "");
}

// Three formats, A1 from a file of the user's, two locks: the review as the
// wizard's texts give it, and its rich text with the links and the columns.
TEST(ScaleSetup, TheReviewOfChosenSettings) {
    centretest::App();
    WizardChoices c;
    c.params.SetNumber("comboDecimalPosition", 2);
    c.params.SetNumber("comboRounding", 1);
    c.params.SetFlag("chkAntiWind", true);
    c.params.SetNumber("comboDateFormat", 2);
    c.params.SetNumber("comboYearFormat", 1);
    c.params.SetFlag("chkUseExtShelfTime", false);
    c.params.SetFlag("chkPrintTime", true);
    c.params.SetFlag("chkSystemPas", true);
    c.params.SetText("strSystemPas", "8154");
    c.params.SetFlag("chkTarePas", true);
    c.params.SetText("strTarePas", "0042");
    c.params.SetText("strAccountPas", "1111");  // not used: not shown
    c.labelCount = 3;
    c.labels[1] = {false, "/home/shop/labels/my<a1>.scr"};
    c.labels[5] = {false, "/x/not-used.scr"};
    c.sendFonts = false;
    const QStringList lines = editor::ReviewLines(c);
    const QStringList golden = {
        R"(<IND x="5"><FONT color="#0080C0"><A href="1">Common:</A></FONT><BR>)",
        R"(<IND x="10">Decimal position:<IND x="205">0,00<BR>)",
        R"(<IND x="10">Rounding mode:<IND x="205">2,45 to 2,5 and 2,44 to 2,4<BR>)",
        R"(<IND x="10">Anti-wind:<IND x="205">Yes<BR>)",
        R"(<IND x="10">Date format:<IND x="205">Year-Mons-Day<BR>)"
        R"(<IND x="10">Year format:<IND x="205">YYYY<BR>)"
        R"(<IND x="10">Use new shelf mode:<IND x="205">No<BR>)"
        R"(<IND x="10">Print time on shelf life:<IND x="205">Yes<BR>)"
        R"(<IND x="5"><BR><FONT color="#FF00FF"><A href="3">Security:</A></FONT><BR>)"
        R"(<IND x="30">System function:<IND x="205"><IND x="205">password: ****<BR>)"
        R"(<IND x="30">Account function:<IND x="205">password not used<BR>)"
        R"(<IND x="30">Edit function:<IND x="205">password not used<BR>)"
        R"(<IND x="30">Rebate modes:<IND x="205">password not used<BR>)"
        R"(<IND x="30">Price edit function:<IND x="205">password not used<BR>)"
        R"(<IND x="30">Tare function:<IND x="205"><IND x="205">password: ****<BR>)"
        R"(<IND x="5"><BR><FONT color="#0080FF"><A href="4">Label templates:</A></FONT><BR>)"
        R"(<IND x="10">Used formats:<IND x="205">3<BR>)"
        R"(<IND x="30">Format A0:<IND x="205">standard<BR>)"
        R"(<IND x="30">Format A1:<IND x="205">file &lt;my&lt;a1&gt;.scr&gt;<BR>)"
        R"(<IND x="30">Format B0:<IND x="205">standard<BR>)"
        R"(<IND x="5"><BR><FONT color="#8000FF"><A href="5">Fonts:</A></FONT><BR>)"
        R"(<IND x="10">Load standard fonts:<IND x="205">No<BR><BR>)",
    };
    EXPECT_EQ(lines, golden);
    // The review says a password is set, never which.
    EXPECT_FALSE(lines.join("").contains("0042"));

    const QString rich = editor::ReviewRichText(lines);
    EXPECT_FALSE(rich.contains("<IND"));
    EXPECT_TRUE(rich.contains(
        R"(<td width="205" style="padding-left:30px">System function:</td><td>password: ****</td>)"))
        << rich.toStdString();
    EXPECT_TRUE(rich.contains(
        R"(<td colspan="2" style="padding-left:5px"><FONT color="#FF00FF"><A href="3">Security:</A></FONT></td>)"))
        << rich.toStdString();
    QTextBrowser shown;
    shown.setHtml(rich);
    const QString plain = shown.toPlainText();
    EXPECT_TRUE(plain.contains("file <my<a1>.scr>")) << plain.toStdString();
    EXPECT_FALSE(plain.contains("Format B1"));
}

// All eight formats in use: each line has its own format's caption, in order.
TEST(ScaleSetup, TheReviewCaptionsEveryFormat) {
    centretest::App();
    WizardChoices c;
    c.labelCount = editor::kWizardLabelFormats;
    const QString review = editor::ReviewLines(c).join("");
    QStringList captions;
    for (const char* format : {"A0", "A1", "B0", "B1", "C0", "C1", "D0", "D1"})
        captions << QString(R"(<IND x="30">Format %1:<IND x="205">standard<BR>)").arg(format);
    EXPECT_TRUE(review.contains(captions.join(""))) << review.toStdString();
}

// The members the wizard uses, on a stand-in that answers every call with
// success; a test replaces those it needs otherwise.
void AddWizardMembers(centretest::StandIn& d) {
    auto nothing = [](const std::vector<com::Variant>&) { return com::Variant(0); };
    for (const char* name :
         {"TestLink", "InitBufferSettings", "GetSettings", "SetSettings", "SetLabelFile", "SetFontFile"})
        d.Method(name, nothing);
    d.Value("LastError", com::Variant(0));
    d.Value("DisplayType", com::Variant(0));
    for (const char* control : editor::WizardSettingControls())
        d.Value(centre::FindParamControl(control)->property, com::Variant(0));
}

// The scale keeps a password as a number: one it would not keep as typed
// ("0007" comes back as "7", an empty one as its default) stops "Finish"
// before anything reaches the scale, and the person may correct it.
TEST(ScaleSetup, APasswordTheScaleCannotKeepStopsTheFinishBeforeTheScale) {
    centretest::App();
    for (const char* password : {"", "0007", "12345", "12a"}) {
        SCOPED_TRACE(password);
        centretest::StandInHandle d;
        AddWizardMembers(*d);
        WizardChoices c;
        for (const auto& lock : editor::WizardLocks()) c.params.SetText(lock[1], "0");
        c.params.SetText("strTarePas", password);
        centretest::FakePrompter prompter;
        EXPECT_EQ(editor::FinishWizard(d.Object(), c, "/nowhere", prompter, nullptr),
                  editor::FinishOutcome::Stay);
        EXPECT_TRUE(d->journal.empty());
        ASSERT_EQ(prompter.boxes.size(), 1u);
        EXPECT_TRUE(prompter.boxes[0].text.startsWith("Use password on tare function: the password"))
            << prompter.boxes[0].text.toStdString();
    }
}

// A template the driver cannot take by raising (not by its LastError): the
// other formats and the fonts still go, but the scale is not reported ready.
// A raise outside the templates ends "Finish" at once. Both give the error box.
TEST(ScaleSetup, ARaisedCallIsNeverReportedAsReady) {
    centretest::App();
    const std::filesystem::path folder = testutil::MakeScratchFolder("zemta-wizard-raise");
    for (const char* name : {"Label_a0.scr", "Label_a1.scr", "Label_b0.scr", "8x16.fnt"})
        std::ofstream(folder / name) << "x";
    const QString dir = QString::fromStdString(folder.string());
    for (bool raiseAtLink : {false, true}) {
        SCOPED_TRACE(raiseAtLink);
        centretest::StandInHandle d;
        AddWizardMembers(*d);
        d->Method("TestLink", [&](const std::vector<com::Variant>&) -> com::Variant {
            if (raiseAtLink) throw std::runtime_error("link gone");
            return {};
        });
        d->Method("SetLabelFile", [](const std::vector<com::Variant>& args) -> com::Variant {
            if (args.at(0).ToUtf8().find("Label_a1") != std::string::npos)
                throw std::runtime_error("bad slot");
            return {};
        });
        WizardChoices c;
        for (const auto& lock : editor::WizardLocks()) c.params.SetText(lock[1], "8154");
        c.labelCount = 3;
        centretest::FakePrompter prompter;
        EXPECT_EQ(editor::FinishWizard(d.Object(), c, dir, prompter, nullptr), editor::FinishOutcome::Failed);
        std::vector<std::string> calls;
        for (const std::string& line : d->journal)
            if (line.rfind("call ", 0) == 0) calls.push_back(line);
        const std::string f = folder.string();
        if (raiseAtLink)
            EXPECT_EQ(calls, std::vector<std::string>{"call TestLink()"});
        else
            EXPECT_EQ(
                calls,
                (std::vector<std::string>{
                    "call TestLink()", "call GetSettings()", "call SetSettings()",
                    "call SetLabelFile(" + f + "/Label_a0.scr)", "call SetLabelFile(" + f + "/Label_a1.scr)",
                    "call SetLabelFile(" + f + "/Label_b0.scr)", "call SetFontFile(" + f + "/8x16.fnt, 0)"}));
        ASSERT_EQ(prompter.boxes.size(), 1u);
        EXPECT_EQ(prompter.boxes[0].caption, "Error");
        EXPECT_EQ(prompter.boxes[0].icon, centre::BoxIcon::Error);
        EXPECT_TRUE(prompter.boxes[0].text.startsWith("Error call driver function!\n\n("));
        EXPECT_TRUE(prompter.boxes[0].text.contains(raiseAtLink ? "link gone" : "A1: "))
            << prompter.boxes[0].text.toStdString();
    }
    std::filesystem::remove_all(folder);
}

// "Finish" runs on the wizard's worker: while it sends, the window answers,
// the pages and the bar wait, and a second "Finish", "Exit" or Esc starts
// nothing; once the answer is in, the wizard ends with it.
TEST(ScaleSetup, FinishIsNotStartedTwice) {
    centretest::App();
    centretest::StandInHandle d;
    AddWizardMembers(*d);
    std::atomic<int> links = 0;
    std::atomic<bool> release = false;
    d->Method("TestLink", [&](const std::vector<com::Variant>&) {
        ++links;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return com::Variant(0);
    });
    centre::Seams seams;
    centretest::FakePrompter prompter;
    seams.prompter = &prompter;
    TNewScaleWizardForm w(nullptr, d.Object(), "/nowhere", seams);
    ASSERT_TRUE(centretest::WaitUntil([&] { return w.Ready(); }));
    for (int i = 0; i < 6; ++i) w.butNext->click();
    ASSERT_TRUE(w.Finishing());
    ASSERT_TRUE(centretest::WaitUntil([&] { return links == 1; }));
    EXPECT_TRUE(w.labFinishStep->isVisibleTo(&w));
    EXPECT_FALSE(w.butNext->isEnabled());
    EXPECT_FALSE(w.butCancel->isEnabled());
    EXPECT_FALSE(w.Pages->isEnabled());
    w.butNextClick();
    w.butNext->click();
    w.butCancel->click();
    w.reject();
    testutil::SpinUntil([] { return false; }, 100);
    EXPECT_EQ(w.result(), 0);
    release = true;
    ASSERT_TRUE(centretest::WaitUntil([&] { return !w.Finishing(); }));
    EXPECT_EQ(links, 1);
    EXPECT_TRUE(prompter.boxes.empty());
    EXPECT_EQ(w.result(), 1);
}

// ---- Through the driver and a simulated scale -------------------------------------------

class ScaleWizard : public paramstest::ScaleParams {
  protected:
    void SetUp() override {
        ScaleParams::SetUp();
        sim::IdentityConfig id = scale_->Identity();
        id.scaleType = 117;  // display type 2
        scale_->SetIdentity(id);
        folder_ = dir_ / "Settings";
        std::filesystem::create_directories(folder_);
        seams_.prompter = &prompter_;
        seams_.files = &files_;
    }
    // The wizard as the editor's opener makes it, its defaults in.
    std::unique_ptr<TNewScaleWizardForm> Open(const std::string& address = {}) {
        auto w = std::make_unique<TNewScaleWizardForm>(nullptr, driver_, Folder(), seams_);
        w->SetScaleAddress(QString::fromStdString(address.empty() ? scale_->Address() : address));
        EXPECT_TRUE(centretest::WaitUntil([&] { return w->Ready(); }));
        return w;
    }
    // "Finish" on the last page, and its answer.
    static void Finish(TNewScaleWizardForm& w) {
        w.butNext->click();
        EXPECT_TRUE(centretest::WaitUntil([&] { return !w.Finishing(); }, 30000));
    }
    QString Folder() const { return QString::fromStdString(folder_.string()); }
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = (folder_ / name).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    // A template for slot with five elements, its body filled with mark.
    std::string WriteLabel(const std::string& name, int slot, uint8_t mark) {
        std::vector<uint8_t> file(217 + 5 * 56, mark);
        file[0] = static_cast<uint8_t>(slot);
        file[3] = 5, file[4] = 0;
        return Write(name, file);
    }
    uint8_t LabelMark(int slot) const {
        return scale_->Memory().ReadPage(sim::kLabelArea, sim::LabelBlockPageOf(slot, 0))[0];
    }
    uint8_t FontMark(int type) const {
        return scale_->Memory().ReadPage(sim::FontArea(kFontBlocks[type].first), kFontBlocks[type].second)[0];
    }
    int Get(const com::OleObject& d, const char* name) const { return d.Get(name).ToInt(); }
    // The wizard's pages, page by page up to the last, each pictured.
    void WalkToTheEnd(TNewScaleWizardForm& w, const std::string& picture) {
        w.show();
        for (int page = w.Page(); page < 5; ++page) {
            centretest::Screenshot(w, picture + "-page" + std::to_string(page + 1));
            w.butNext->click();
        }
        centretest::Screenshot(w, picture + "-page6");
    }

    std::filesystem::path folder_;
    centre::Seams seams_;
    centretest::FakePrompter prompter_;
    centretest::FakeFiles files_;
};

TEST_F(ScaleWizard, FinishWritesTheChosenSettingsTheFirstTemplatesAndTheStandardFonts) {
    WriteLabel("Label_a0.scr", 0, 0xA0);
    const std::string own = WriteLabel("own-a1.scr", 1, 0xA1);
    WriteLabel("Label_a1.scr", 1, 0x11);  // not sent: A1 takes the user's file
    WriteLabel("Label_b0.scr", 2, 0xB0);
    WriteLabel("Label_b1.scr", 3, 0xB1);  // beyond the three formats
    const char* fonts[] = {"8x16", "8x24", "16x32", "12x24", "8h16", "24x16", "24x24", "24x32", "16x24"};
    for (int t = 0; t < 9; ++t) Write(std::string(fonts[t]) + ".fnt", std::vector<uint8_t>(300, 0x30 + t));
    Write("12l24.fnt", std::vector<uint8_t>(300, 0x4C));

    auto w = Open();
    // A fresh scale: the driver's defaults, rounding code 5 as the parameter page shows it.
    EXPECT_EQ(w->comboRounding->currentIndex(), 0);
    EXPECT_EQ(w->strPasswords[0]->text(), "8154");
    EXPECT_EQ(w->comboLabelNum->currentIndex(), 0);
    EXPECT_TRUE(w->chkSendFonts->isChecked());

    w->comboDecimalPosition->setCurrentIndex(3);
    w->comboRounding->setCurrentIndex(6);  // "No rounding": code 11
    w->chkAntiWind->setChecked(false);
    w->comboDateFormat->setCurrentIndex(2);
    w->comboYearFormat->setCurrentIndex(1);
    w->chkUseExtShelfTime->setChecked(true);
    w->chkPrintTime->setChecked(true);
    w->chkLocks[0]->setChecked(true);
    w->strPasswords[0]->setText("1234");
    w->chkLocks[5]->setChecked(true);
    w->strPasswords[5]->setText("9999");
    w->chkLocks[3]->setChecked(false);
    w->comboLabelNum->setCurrentIndex(2);
    w->chkLabelFile[1]->click();
    EXPECT_TRUE(w->strLabels[1]->isEnabled());
    files_.answer = QString::fromStdString(own);
    w->butLabels[1]->click();
    EXPECT_EQ(w->strLabels[1]->text(), QString::fromStdString(own));
    ASSERT_EQ(files_.asked.size(), 1u);
    EXPECT_EQ(files_.asked[0][1], "Label template files (*.scr)|*.scr|All files (*.*)|*.*");
    EXPECT_FALSE(w->chkLabelStd[3]->isEnabled());  // B1 and after: not used
    EXPECT_FALSE(w->strLabels[3]->isEnabled());

    WalkToTheEnd(*w, "new-scale-wizard");
    EXPECT_EQ(w->butNext->text(), "Finish");
    EXPECT_TRUE(w->PopupShown());
    Finish(*w);
    EXPECT_EQ(w->result(), 1) << (prompter_.boxes.empty() ? "" : prompter_.boxes[0].text.toStdString());
    EXPECT_TRUE(prompter_.boxes.empty());

    // Read back by an object of its own.
    com::OleObject reader = Reader();
    reader.Call("GetSettings");
    ASSERT_EQ(Get(reader, "LastError"), 0);
    EXPECT_EQ(Get(reader, "Settings_DecimalPosition"), 3);
    EXPECT_EQ(Get(reader, "Settings_Rounding"), 11);
    EXPECT_EQ(Get(reader, "Settings_AntiWind"), 0);
    EXPECT_EQ(Get(reader, "Settings_DateFormat"), 2);
    EXPECT_EQ(Get(reader, "Settings_YearFormat"), 1);
    EXPECT_NE(Get(reader, "Settings_UseExtShelfTime"), 0);
    EXPECT_NE(Get(reader, "Settings_PrintTime"), 0);
    EXPECT_NE(Get(reader, "Settings_LockSystemFunction"), 0);
    EXPECT_NE(Get(reader, "Settings_LockTareFunction"), 0);
    EXPECT_EQ(Get(reader, "Settings_LockDiscountFunction"), 0);
    EXPECT_EQ(reader.Get("Settings_SystemPassword").ToUtf8(), "1234");
    EXPECT_EQ(reader.Get("Settings_TarePassword").ToUtf8(), "9999");
    EXPECT_EQ(reader.Get("Settings_PricePassword").ToUtf8(), "8154");

    EXPECT_EQ(LabelMark(0), 0xA0);
    EXPECT_EQ(LabelMark(1), 0xA1);
    EXPECT_EQ(LabelMark(2), 0xB0);
    EXPECT_EQ(LabelMark(3), 0xFF);  // never written
    for (int t = 0; t < 9; ++t) EXPECT_EQ(FontMark(t), t == 4 ? 0x4C : 0x30 + t) << t;
}

// No template and no font in the folder: nothing of them goes, and the
// scale is still ready.
TEST_F(ScaleWizard, MissingFilesAreSkippedAndTheScaleIsStillReady) {
    auto w = Open();
    w->comboLabelNum->setCurrentIndex(7);
    w->chkLabelFile[6]->click();
    w->strLabels[6]->setText(Folder() + "/gone.scr");
    EXPECT_TRUE(w->strLabels[6]->property("missing").toBool());
    WalkToTheEnd(*w, "new-scale-wizard-no-files");
    Finish(*w);
    EXPECT_EQ(w->result(), 1);
    EXPECT_TRUE(prompter_.boxes.empty());
    for (int slot = 0; slot < 8; ++slot) EXPECT_EQ(LabelMark(slot), 0xFF) << slot;
    for (int t = 0; t < 9; ++t) EXPECT_EQ(FontMark(t), 0xFF) << t;
    size_t fontBlocks = 0;
    for (const sim::JournalEntry& e : scale_->Journal())
        for (const auto& [command, first] : kFontBlocks) fontBlocks += e.request[0] == command;
    EXPECT_EQ(fontBlocks, 0u);
}

// The scale does not answer the link test: the driver's error is shown, the
// wizard stays on its last page, and no further request goes.
TEST_F(ScaleWizard, ASilentScaleKeepsTheWizardOpenAndGetsNothing) {
    WriteLabel("Label_a0.scr", 0, 0xA0);
    Write("8x16.fnt", std::vector<uint8_t>(300, 0x30));
    auto w = Open();
    // The opening read the scale's settings; it falls silent after.
    for (int n = 1; n <= 4; ++n) scale_->AddFault({14, 1, n, sim::FaultKind::Silent});
    scale_->ClearJournal();
    w->comboDecimalPosition->setCurrentIndex(3);
    WalkToTheEnd(*w, "new-scale-wizard-silent");
    Finish(*w);
    EXPECT_EQ(w->result(), 0);
    EXPECT_EQ(w->Page(), 5);
    EXPECT_TRUE(w->PopupShown());
    EXPECT_EQ(w->butNext->text(), "Finish");
    ASSERT_EQ(prompter_.boxes.size(), 1u);
    EXPECT_EQ(prompter_.boxes[0].icon, centre::BoxIcon::Error);
    // In the wizard's language, caption and text alike.
    EXPECT_EQ(prompter_.boxes[0].caption, "Error");
    EXPECT_TRUE(prompter_.boxes[0].text.startsWith("Command execution error."))
        << prompter_.boxes[0].text.toStdString();
    const auto journal = scale_->Journal();
    ASSERT_FALSE(journal.empty());
    for (const sim::JournalEntry& e : journal) {
        EXPECT_EQ(e.request[0], 14);
        EXPECT_EQ(e.request[1] | e.request[2] << 8, 1);
        EXPECT_FALSE(e.answered);
    }
    EXPECT_EQ(LabelMark(0), 0xFF);
    EXPECT_EQ(FontMark(0), 0xFF);

    // "Exit" answered No leaves it as it was; Yes ends it with 2.
    prompter_.answers = {false, true};
    w->butCancel->click();
    EXPECT_EQ(w->result(), 0);
    EXPECT_EQ(prompter_.boxes.back().caption, "Confirmation");
    EXPECT_EQ(prompter_.boxes.back().text, "You sure want to terminate wizard operation?\n");
    EXPECT_TRUE(prompter_.boxes.back().question);
    w->butCancel->click();
    EXPECT_EQ(w->result(), 2);
}

// "Finish" against an address nothing answers: the link test takes its whole
// time-out on the wizard's worker while the window thread keeps answering
// (longest stall under three quarters of the silent time-out timed in the
// same run, a bound for blocking, not for speed) and shows what is being
// sent; then the driver's error is told and the wizard stays.
TEST_F(ScaleWizard, FinishOnAnAddressNothingAnswersKeepsTheWindowLive) {
    const double kStallBoundMs = testutil::StallBoundFor(centretest::SilentScaleTimeoutMs());
    auto w = Open("127.0.0.254");
    WalkToTheEnd(*w, "new-scale-wizard-nobody");
    testutil::SpinUntil([] { return false; }, 200);  // the first paint is not Finish's
    testutil::WindowStallMeter meter;
    bool answered = false;
    QString shownStep;
    const double stall = meter.Measure([&] { w->butNext->click(); },
                                       [&] {
                                           if (w->Finishing() && shownStep.isEmpty()) {
                                               shownStep = w->labFinishStep->text();
                                               centretest::Screenshot(*w, "new-scale-wizard-finishing");
                                           }
                                           return !w->Finishing();
                                       },
                                       20000, &answered);
    ASSERT_TRUE(answered);
    EXPECT_LT(stall, kStallBoundMs);
    std::printf("[ figure ] wizard Finish on an address nothing answers: window stall %.0f ms\n", stall);
    EXPECT_FALSE(shownStep.isEmpty());
    EXPECT_EQ(w->result(), 0);
    EXPECT_EQ(w->Page(), 5);
    EXPECT_TRUE(w->butNext->isEnabled());
    EXPECT_TRUE(w->butCancel->isEnabled());
    EXPECT_FALSE(w->labFinishStep->isVisibleTo(w.get()));
    ASSERT_EQ(prompter_.boxes.size(), 1u);
    EXPECT_EQ(prompter_.boxes[0].caption, "Error");
    EXPECT_TRUE(prompter_.boxes[0].text.startsWith("Command execution error.\n\n(1 - "))
        << prompter_.boxes[0].text.toStdString();
    EXPECT_TRUE(scale_->Journal().empty());
}

// The step label, "< Back" and the review's links.
TEST_F(ScaleWizard, StepsBackAndTheReviewsLinks) {
    auto w = Open();
    w->show();
    auto step = [&] { return w->labStepNo->text(); };
    const QString head = R"(<P align="left"><B><FONT color="#FF00FF" face="Verdana" size="11">)";
    EXPECT_EQ(step(), head + "1 from 5</FONT></B></P>");
    EXPECT_FALSE(w->butBack->isEnabled());
    w->butBack->click();
    EXPECT_EQ(w->Page(), 0);
    w->butNext->click();
    w->butNext->click();
    EXPECT_EQ(step(), head + "3 from 5</FONT></B></P>");
    EXPECT_TRUE(w->butBack->isEnabled());
    w->butNext->click();
    w->butNext->click();
    w->butNext->click();
    EXPECT_EQ(w->Page(), 5);
    EXPECT_FALSE(w->labStepNo->isVisible());
    EXPECT_EQ(w->butNext->text(), "Finish");
    EXPECT_TRUE(w->PopupShown());

    w->butBack->click();
    EXPECT_EQ(w->Page(), 4);
    EXPECT_EQ(step(), head + "5 from 5</FONT></B></P>");
    EXPECT_TRUE(w->labStepNo->isVisible());
    EXPECT_EQ(w->butNext->text(), "Next >");
    EXPECT_FALSE(w->PopupShown());

    // The review button toggles the review; a link leads to its page.
    w->butNext->click();
    w->butViewSettings->click();
    EXPECT_FALSE(w->PopupShown());
    w->butViewSettings->click();
    EXPECT_TRUE(w->PopupShown());
    emit w->PopupText->anchorClicked(QUrl("3"));
    EXPECT_EQ(w->Page(), 2);
    EXPECT_EQ(step(), head + "3 from 5</FONT></B></P>");
    EXPECT_EQ(w->butNext->text(), "Next >");
    EXPECT_FALSE(w->PopupShown());
    EXPECT_TRUE(w->labStepNo->isVisible());
    w->PopupTextAnchorClick("x");  // not a page: stays
    EXPECT_EQ(w->Page(), 2);

    // Label formats: three used, the rest greyed and their fields off.
    w->comboLabelNum->setCurrentIndex(2);
    for (int f = 0; f < 8; ++f) {
        EXPECT_EQ(w->chkLabelStd[f]->isEnabled(), f < 3) << f;
        EXPECT_EQ(w->chkLabelFile[f]->isEnabled(), f < 3) << f;
        EXPECT_FALSE(w->strLabels[f]->isEnabled()) << f;
    }
    EXPECT_NE(w->labFormats[0]->palette().color(QPalette::WindowText),
              w->labFormats[5]->palette().color(QPalette::WindowText));
    w->chkLabelFile[2]->click();
    EXPECT_TRUE(w->strLabels[2]->isEnabled());
    w->chkLabelStd[2]->click();
    EXPECT_FALSE(w->strLabels[2]->isEnabled());
    // Passwords take four digits at most.
    QLineEdit* pass = w->strPasswords[1];
    pass->clear();
    pass->setFocus();
    for (QChar c : QString("12a345")) QTest::keyClick(pass, c.toLatin1());
    EXPECT_EQ(pass->text(), "1234");
    // No leading 0: the scale would keep "0007" as 7.
    pass->clear();
    for (QChar c : QString("0007")) QTest::keyClick(pass, c.toLatin1());
    EXPECT_EQ(pass->text(), "0");
}

// The driver writes its full log, and "Finish" puts two passwords into the
// scale: neither reaches any log file.
TEST_F(ScaleWizard, ThePasswordsReachNoLog) {
    SetSetting("EnableLogFile", 1);
    SetSetting("EnableDebug", 1);
    SetSetting("LogMaxEvent", 5);
    driver_ = CreateDriver();
    {
        auto w = Open();
        w->chkLocks[2]->setChecked(true);
        w->strPasswords[2]->setText("4711");
        w->chkLocks[4]->setChecked(true);
        w->strPasswords[4]->setText("9321");
        for (int i = 0; i < 5; ++i) w->butNext->click();
        Finish(*w);
        ASSERT_EQ(w->result(), 1);
    }
    com::OleObject reader = Reader();
    reader.Call("GetSettings");
    EXPECT_EQ(reader.Get("Settings_PLUPassword").ToUtf8(), "4711");
    reader = com::OleObject();
    driver_ = com::OleObject();  // the logs are closed
    bool sawSettings = false;    // the packet dump did cover the settings write
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_)) {
        if (entry.path().extension() != ".log") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // As text, and in the packet dump as 16-bit words in either byte order.
        for (const char* form : {"4711", "9321", "1267", "6712", "2469", "6924"})
            EXPECT_EQ(text.find(form), std::string::npos) << form << " in " << entry.path();
        sawSettings = sawSettings || text.find("\r\n1400\r\n") != std::string::npos;
    }
    EXPECT_TRUE(sawSettings);
}

// The editor's opener: the driver's IPAddress is set after the wizard is
// built, and the wizard's result comes back.
TEST_F(ScaleWizard, TheOpenerAimsTheDriverAndGivesTheResult) {
    centre::MProgrammSettings settings;
    settings.SettingsPath = folder_.string();
    driver_.Put("IPAddress", com::Variant::FromUtf8("10.9.9.9"));
    int runs = 0;
    seams_.runModal = [&](QDialog& d) {
        ++runs;
        auto& w = dynamic_cast<TNewScaleWizardForm&>(d);
        // The address goes on the worker after the defaults: once the worker is idle it is in.
        EXPECT_TRUE(centretest::WaitUntil([&] { return w.Ready() || !w.DefaultsError().isEmpty(); }));
        testutil::SpinUntil([] { return false; }, 50);
        if (!w.Ready()) return w.result();
        EXPECT_EQ(driver_.Get("IPAddress").ToUtf8(), scale_->Address());
        for (int i = 0; i < 5; ++i) w.butNext->click();
        Finish(w);
        return w.result();
    };
    editor::TScaleEditors editors;
    EXPECT_EQ(editors.OpenNewScaleWizard(nullptr, driver_, QString::fromStdString(scale_->Address()),
                                         settings, seams_),
              1);
    EXPECT_EQ(runs, 1);

    // A driver that cannot give its defaults: the wizard closes itself with
    // nothing sent, and the error reaches the caller.
    com::OleObject broken = centretest::MakeStandIn({});
    EXPECT_THROW(editors.OpenNewScaleWizard(nullptr, broken, "10.0.0.1", settings, seams_), std::exception);
    EXPECT_EQ(runs, 2);
}

}  // namespace
