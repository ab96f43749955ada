// Rebates, texts, label and font slots, the designer, the logo and the
// address: against stand-ins for the order of calls and against the
// simulated scale for what arrives.

#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <fstream>

#include "centre/editor/params/label_slots.h"
#include "centre/editor/params/label_texts.h"
#include "centre/editor/params/logo_address.h"
#include "centre/editor/params/rebates.h"
#include "sim/file_commands.h"
#include "tests/centre/editor_params/params_fixture.h"
#include "tests/centre/shell/outside_standins.h"

using centre::ParamValues;
using com::Variant;

namespace paramstest {
namespace {

// A stand-in whose every member is a method that journals and answers 0;
// LastError turns to error after the given number of calls of name.
void AddCalls(centretest::StandIn& d, const std::vector<std::string>& names) {
    for (const std::string& name : names)
        d.Method(name, [](const std::vector<Variant>&) { return Variant(0); });
}

std::vector<std::string> Calls(const std::vector<std::string>& journal, const std::string& prefix = "call ") {
    std::vector<std::string> out;
    for (const std::string& line : journal)
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
}

TEST(Rebates, SendReadsTheTableThenPutsEveryFieldInOrder) {
    centretest::App();
    ParamValues values;
    centre::ClearRebates(values);
    values.SetNumber(centre::RebateValue(2, 3), 15);  // mode 3, fourth rebate
    values.SetText(centre::RebateTime(0, 0), "07:50");
    centretest::StandInHandle d;
    AddCalls(*d, {"GetRebateSchedules", "SetRebateScheduleRebate", "SetRebateScheduleHour",
                  "SetRebateScheduleMin", "SetRebateSchedules"});
    d->Value("LastError", Variant(int32_t{0}));
    centre::SendRebates(d.Object(), values);
    // The scale's table is read first: the fifth rebate of each mode, which
    // has no field, goes back as the scale holds it.
    const std::vector<std::string> journal = Calls(d->journal);
    ASSERT_EQ(journal.size(), 142u);
    EXPECT_EQ(journal.front(), "call GetRebateSchedules()");
    EXPECT_EQ(journal.back(), "call SetRebateSchedules()");
    size_t at = 1;
    for (int m = 1; m <= 10; ++m)
        for (int s = 1; s <= 5; ++s) {
            const std::string ms = std::to_string(m) + ", " + std::to_string(s) + ", ";
            const int rebate = m == 3 && s == 4 ? 15 : 0;
            if (s < 5) {
                EXPECT_EQ(journal[at++], "call SetRebateScheduleRebate(" + ms + std::to_string(rebate) + ")");
            }
            EXPECT_EQ(journal[at++],
                      "call SetRebateScheduleHour(" + ms + (m == 1 && s == 1 ? "7" : "0") + ")");
            EXPECT_EQ(journal[at++],
                      "call SetRebateScheduleMin(" + ms + (m == 1 && s == 1 ? "50" : "0") + ")");
        }

    // What the scale would keep as another value: nothing goes. 100 % travels as
    // the byte of "no rebate"; an unfinished time field is no time at all.
    const std::pair<int, const char*> refusedCases[] = {
        {100, "00:00"}, {101, "00:00"}, {-1, "00:00"}, {0, "  :  "}, {0, "24:00"}};
    for (const auto& [percent, time] : refusedCases) {
        SCOPED_TRACE(time);
        ParamValues bad = values;
        bad.SetNumber(centre::RebateValue(9, 0), percent);
        bad.SetText(centre::RebateTime(9, 4), time);
        centretest::StandInHandle refused;
        AddCalls(*refused, {"GetRebateSchedules", "SetRebateSchedules"});
        EXPECT_THROW(centre::SendRebates(refused.Object(), bad), std::runtime_error);
        EXPECT_TRUE(refused->journal.empty());
    }
}

TEST(Rebates, ACompletedTimeMustBeATimeOfDay) {
    const std::pair<const char*, bool> cases[] = {
        {"00:00", true},  {"23:59", true},  {"07:05", true},  {"24:00", false},
        {"12:75", false}, {"12:60", false}, {"  :  ", false}, {"1a:00", false},
    };
    for (const auto& [text, accepted] : cases) EXPECT_EQ(centre::RebateTimeAccepted(text), accepted) << text;
}

TEST_F(ScaleParams, RebatesGoToTheScaleAndComeBackInStepsOfTenMinutes) {
    centre::ClearRebates(values_);
    values_.SetText(centre::RebateTime(4, 1), "08:35");
    values_.SetNumber(centre::RebateValue(4, 1), 99);
    values_.SetNumber(centre::RebateValue(9, 3), 45);
    values_.SetText(centre::RebateTime(9, 4), "23:50");
    centre::SendRebates(driver_, values_);
    ASSERT_EQ(LastError(driver_), 0) << driver_.Get("LastErrorMessage").ToUtf8();
    ParamValues back;
    centre::ClearRebates(back);
    back.SetText(centre::RebateTime(0, 0), "11:11");
    ASSERT_TRUE(centre::GetRebates(Reader(), back));
    EXPECT_EQ(back.Text(centre::RebateTime(4, 1)), "08:30");  // the scale's ten-minute step
    EXPECT_EQ(back.Number(centre::RebateValue(4, 1)), 99);
    EXPECT_EQ(back.Number(centre::RebateValue(9, 3)), 45);
    EXPECT_EQ(back.Text(centre::RebateTime(9, 4)), "23:50");
    EXPECT_EQ(back.Text(centre::RebateTime(0, 0)), "00:00");
}

// The scale's pages hold 249 characters of display text and 247 of the two
// label lines together; the counters show that room, negative for what the
// scale will not keep.
TEST_F(ScaleParams, TextsOfTheLongestLengthsReachTheScaleAndCountersShowTheRoom) {
    const auto& t = centre::TextControls();
    const QString top = QString::fromUtf8("Добро пожаловать! ") + QString(231, 'T');
    const QString line1 = QString(124, 'a') + "z", line2 = QString::fromUtf8("Ж") + QString(121, 'b');
    ASSERT_EQ(top.size(), 249);
    values_.SetText(t[0].control, top);
    values_.SetText(t[1].control, line1);
    values_.SetText(t[2].control, line2);
    values_.SetText(t[3].control, "SERVICE1");
    for (int i = 0; i < 4; ++i) EXPECT_EQ(centre::TextRoomLeft(values_, t[i]), 0) << t[i].control;
    centre::SendExtraMessages(driver_, values_);
    ASSERT_EQ(LastError(driver_), 0);
    centre::SendServiceMessage(driver_, values_);
    ASSERT_EQ(LastError(driver_), 0);

    ParamValues back;
    com::OleObject reader = Reader();
    ASSERT_TRUE(centre::GetExtraMessages(reader, back));
    ASSERT_TRUE(centre::GetServiceMessage(reader, back));
    EXPECT_EQ(back.Text(t[0].control).toStdString(), top.toStdString());
    EXPECT_EQ(back.Text(t[1].control).toStdString(), line1.toStdString());
    EXPECT_EQ(back.Text(t[2].control).toStdString(), line2.toStdString());
    EXPECT_EQ(back.Text(t[3].control), "SERVICE1");

    // Texts longer than the scale keeps (held from before, not typed: the edits stop at
    // the scale's room): the counters go negative by what the scale cannot keep, and the
    // send refuses them, as the driver would rather than cut them: the scale keeps the last.
    values_.SetText(t[0].control, top + "123456");
    values_.SetText(t[2].control, line2 + "xyz");
    values_.SetText(t[3].control, "0123456789");
    EXPECT_EQ(centre::TextRoomLeft(values_, t[0]), -6);
    EXPECT_EQ(centre::TextRoomLeft(values_, t[2]), -3);
    EXPECT_EQ(centre::TextRoomLeft(values_, t[3]), -2);
    values_.SetText(t[1].control, "");
    EXPECT_EQ(centre::TextRoomLeft(values_, t[2]), 0);  // a short line 1 leaves line 2 its 125
    values_.SetText(t[1].control, line1);
    // While a counter is negative nothing goes: the scale keeps what it had.
    scale_->ClearJournal();
    EXPECT_THROW(centre::SendExtraMessages(driver_, values_), std::runtime_error);
    EXPECT_THROW(centre::SendServiceMessage(driver_, values_), std::runtime_error);
    EXPECT_TRUE(scale_->Journal().empty());
    ASSERT_TRUE(centre::GetExtraMessages(reader, back));
    ASSERT_TRUE(centre::GetServiceMessage(reader, back));
    EXPECT_EQ(back.Text(t[0].control), top);
    EXPECT_EQ(back.Text(t[2].control), line2);
    EXPECT_EQ(back.Text(t[3].control), "SERVICE1");
    values_.SetText(t[0].control, top);
    values_.SetText(t[2].control, line2);

    // Short texts come back without the scale's padding; an empty one shows all the room.
    values_.SetText(t[0].control, "");
    values_.SetText(t[2].control, line2);
    EXPECT_EQ(centre::TextRoomLeft(values_, t[0]), 249);
    centre::SendExtraMessages(driver_, values_);
    ASSERT_TRUE(centre::GetExtraMessages(reader, back));
    EXPECT_EQ(back.Text(t[0].control), "");

    // A scale that does not answer leaves the edits.
    scale_->Stop();
    EXPECT_FALSE(centre::GetExtraMessages(reader, back));
    EXPECT_EQ(back.Text(t[1].control), line1);
}

TEST(Texts, WeightUnitsSendTheirTwoTextsThenTheTable) {
    centretest::App();
    centretest::StandInHandle d;
    d->Value("WeightUnit_Currency");
    d->Value("WeightUnit_Kg");
    AddCalls(*d, {"SetWeightUnit"});
    ParamValues values;
    centre::SendWeightUnits(d.Object(), values);
    EXPECT_EQ(d->journal, (std::vector<std::string>{
                              "put WeightUnit_Currency=", "put WeightUnit_Kg=", "call SetWeightUnit()"}));
}

TEST(LabelSlots, SlotsGoInOrderWithTheirTypesAndStopAtTheFirstError) {
    centretest::App();
    const int types[] = {4, 3, 0, 1, 8, 2, 5, 6, 7};
    ASSERT_EQ(centre::FontSlots().size(), 9u);
    for (int n = 0; n < 9; ++n) EXPECT_EQ(centre::FontSlots()[n].fontType, types[n]) << n;
    EXPECT_STREQ(centre::FontSlots()[0].caption, "8H16/12L24");
    EXPECT_STREQ(centre::FontSlots()[4].caption, "16x24");

    ParamValues values;
    for (int s = 0; s < 8; ++s) values.SetText(centre::LabelFile(s), QString("/l/%1.scr").arg(s));
    for (int s = 0; s < 9; ++s) values.SetText(centre::FontFile(s), QString("/f/%1.fnt").arg(s));
    {
        centretest::StandInHandle d;
        AddCalls(*d, {"SetLabelFileExt", "SetFontFile"});
        d->Value("LastError", Variant(0));
        centre::SendLabels(d.Object(), values);
        centre::SendFonts(d.Object(), values);
        EXPECT_TRUE(d->journal.empty());  // nothing checked: nothing called
        values.SetFlag(centre::LabelCheck(0), true);
        values.SetFlag(centre::LabelCheck(5), true);
        values.SetFlag(centre::FontCheck(0), true);
        values.SetFlag(centre::FontCheck(4), true);  // an extended slot, hidden or not
        centre::SendLabels(d.Object(), values);
        centre::SendFonts(d.Object(), values);
        EXPECT_EQ(d->journal, (std::vector<std::string>{
                                  "call SetLabelFileExt(/l/0.scr, 0)", "call SetLabelFileExt(/l/5.scr, 5)",
                                  "call SetFontFile(/f/0.fnt, 4)", "call SetFontFile(/f/4.fnt, 8)"}));
    }
    // The scale refuses slot B0 of a get: B1 to D1 are not read, and every
    // slot's folder was made before its read.
    const std::filesystem::path root = std::filesystem::temp_directory_path() / "zemta-label-slots";
    std::filesystem::remove_all(root);
    centre::CheckAllLabels(values);
    values.SetFlag(centre::LabelCheck(1), false);
    for (int s = 0; s < 8; ++s)
        values.SetText(centre::LabelFile(s),
                       QString::fromStdString((root / std::to_string(s) / "l.scr").string()));
    centretest::StandInHandle d;
    int calls = 0;
    d->Method("GetLabelFile", [&](const std::vector<Variant>& args) {
        EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(args[0].ToUtf8()).parent_path()));
        ++calls;
        return Variant();
    });
    d->Property("LastError", [&] { return Variant(calls >= 2 ? 5 : 0); });
    centre::GetLabels(d.Object(), values);
    EXPECT_EQ(Calls(d->journal).size(), 2u);
    EXPECT_NE(d->journal.back().find(", 2)"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(root / "1"));  // unchecked, made all the same
    EXPECT_FALSE(std::filesystem::exists(root / "3"));
    std::filesystem::remove_all(root);
}

TEST_F(ScaleParams, TheLabelDesignerStartsWithoutAShellOrSaysItIsMissing) {
    centre::MProgrammSettings settings;
    settings.LabelDesignerPath = (dir_ / "designer").string();
    settings.LabelDesignerFileName = "lab.exe";
    centretest::FakePrompter prompter;
    centretest::FakeLauncher launcher;
    centre::Seams seams;
    seams.prompter = &prompter;
    seams.launcher = &launcher;
    EXPECT_FALSE(centre::StartLabelDesigner(settings, seams, nullptr, "/l/a0.scr"));
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].caption, "Error");
    EXPECT_EQ(prompter.boxes[0].text, "Label editor is not found!\n\nPlease, check the settings.");
    EXPECT_TRUE(launcher.calls.empty());

    std::filesystem::create_directories(settings.LabelDesignerPath);
    const QString program = QString::fromStdString(settings.LabelDesignerPath + "/lab.exe");
    std::ofstream(program.toStdString()) << "x";
    const QString folder = QString::fromStdString(settings.LabelDesignerPath);
    EXPECT_TRUE(centre::StartLabelDesigner(settings, seams, nullptr, "/l/a0 \"x\".scr"));
    EXPECT_TRUE(centre::StartLabelDesigner(settings, seams, nullptr, ""));
    ASSERT_EQ(launcher.calls.size(), 2u);
    EXPECT_EQ(launcher.calls[0], (QStringList{"start", program, "/l/a0 \"x\".scr", folder}));
    EXPECT_EQ(launcher.calls[1], (QStringList{"start", program, "", folder}));
}

TEST_F(ScaleParams, TheLogoSizeIsCheckedAgainstTheDisplayAndAWrongOneIsAskedFor) {
    const std::string big = (dir_ / "big.bmp").string(), small = (dir_ / "small.bmp").string();
    QImage(256, 32, QImage::Format_Mono).save(QString::fromStdString(big));
    QImage(128, 62, QImage::Format_Mono).save(QString::fromStdString(small));
    // What the driver refuses has no size and never fits: a file cut short (its
    // rows would be read from whatever memory follows), another kind of picture
    // under a .bmp name.
    const std::string cut = (dir_ / "cut.bmp").string(), png = (dir_ / "png.bmp").string();
    std::filesystem::copy_file(big, cut);
    std::filesystem::resize_file(cut, std::filesystem::file_size(big) - 100);
    QImage(64, 16, QImage::Format_Mono).save(QString::fromStdString(png), "PNG");
    EXPECT_EQ(centre::LogoSizeText(QString::fromStdString(big)), "256x32");
    const std::pair<std::string, const char*> refused[] = {
        {(dir_ / "none.bmp").string(), "the file does not exist"},
        {cut, "the file is shorter than its header says"},
        {png, "the file is no BMP picture"},
    };
    for (const auto& [file, why] : refused) {
        const QString name = QString::fromStdString(file);
        EXPECT_EQ(centre::LogoSizeText(name), "") << file;
        QString problem;
        EXPECT_TRUE(centre::ReadLogoPicture(name, &problem).isNull()) << file;
        EXPECT_TRUE(problem.startsWith(why)) << problem.toStdString();
        centretest::StandInHandle d;
        d->Value("DisplayType", Variant(0));
        EXPECT_FALSE(centre::LogoSizeFits(d.Object(), name)) << file;
        // The driver refuses the same files.
        driver_.Call("SetLogoFile", {Variant::FromUtf8(file)});
        EXPECT_NE(LastError(driver_), 0) << file;
    }
    struct Case {
        std::string file;
        int display;
        bool fits;
    };
    const Case cases[] = {
        {big, 0, true},   {big, 1, false},   {small, 2, true},
        {small, 1, true}, {small, 3, false}, {(dir_ / "none.bmp").string(), 0, false},
    };
    for (const Case& c : cases) {
        centretest::StandInHandle d;
        d->Value("DisplayType", Variant(c.display));
        EXPECT_EQ(centre::LogoSizeFits(d.Object(), QString::fromStdString(c.file)), c.fits)
            << c.file << " " << c.display;
    }
    centretest::StandInHandle noDisplay;
    EXPECT_FALSE(centre::LogoSizeFits(noDisplay.Object(), QString::fromStdString(big)));

    centretest::FakePrompter prompter;
    centretest::StandInHandle d;
    AddCalls(*d, {"SetLogoFile"});
    EXPECT_FALSE(centre::SendLogo(d.Object(), prompter, nullptr, QString::fromStdString(big), false));
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].caption, "Final warning");
    EXPECT_EQ(prompter.boxes[0].text, "Size logo is wrong!\n\nSend this logo to scale?\n\n");
    EXPECT_TRUE(d->journal.empty());
    prompter.answers = {true};
    EXPECT_TRUE(centre::SendLogo(d.Object(), prompter, nullptr, QString::fromStdString(big), false));
    EXPECT_TRUE(centre::SendLogo(d.Object(), prompter, nullptr, QString::fromStdString(big), true));
    EXPECT_EQ(Calls(d->journal).size(), 2u);
    EXPECT_EQ(prompter.boxes.size(), 2u);

    // Through the real driver the logo reaches the scale.
    EXPECT_TRUE(centre::SendLogo(driver_, prompter, nullptr, QString::fromStdString(big), true));
    EXPECT_EQ(LastError(driver_), 0) << driver_.Get("LastErrorMessage").ToUtf8();
    EXPECT_EQ(scale_->Memory().ReadPage(sim::kLogoArea, 0)[2], 'D');
}

TEST_F(ScaleParams, ANewAddressReachesTheScale) {
    const std::pair<const char*, bool> cases[] = {
        {"192.168.0.5", true}, {"1.2.3.254", true}, {"0.1.2.3", false},   {"1.2.3.0", false},
        {"1.2.256.4", false},  {"1.2.3", false},    {"1.2.3.4.5", false}, {"", false},
    };
    for (const auto& [address, valid] : cases)
        EXPECT_EQ(centre::ScaleAddressValid(address), valid) << address;
    const std::string before = driver_.Get("IPAddress").ToUtf8();
    centre::SendScaleAddress(driver_, "192.0.2.20");
    ASSERT_EQ(LastError(driver_), 0) << driver_.Get("LastErrorMessage").ToUtf8();
    const sim::Page stored = scale_->Memory().ReadPage(sim::AddressArea(21), 0);
    EXPECT_EQ(std::vector<uint8_t>(stored.begin(), stored.begin() + 4),
              (std::vector<uint8_t>{192, 0, 2, 20}));
    EXPECT_EQ(driver_.Get("IPAddress").ToUtf8(), before);
    centre::SendScaleAddress(driver_, "");
    EXPECT_NE(LastError(driver_), 0);
}

}  // namespace
}  // namespace paramstest
