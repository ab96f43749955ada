// The four parameter pages' Send, Get and Reset: through the real driver to a
// simulated scale and back, and against a stand-in that records every put.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "tests/centre/editor_params/params_fixture.h"
#include "tests/centre/shell/outside_standins.h"

using centre::FindParamControl;
using centre::ParamControls;
using centre::ParamKind;
using centre::ParamScope;
using centre::ParamValues;
using centre::UserBarCodeComposer;
using com::Variant;

namespace paramstest {
namespace {

// Passwords the scale keeps as typed: the send refuses any other.
void FillPasswords(ParamValues& values) {
    for (const centre::ParamControl& row : ParamControls())
        if (row.kind == ParamKind::Password) values.SetText(row.control, "8154");
}

// Every settings member the pages use, kept as put; LastError as given.
void AddSettingsMembers(centretest::StandIn& d, int lastError = 0, const std::string& missing = "") {
    for (const centre::ParamControl& row : ParamControls())
        if (row.property != missing) d.Value(row.property, Variant(0));
    for (const char* method : {"InitBufferSettings", "SetSettings", "GetSettings"})
        d.Method(method, [](const std::vector<Variant>&) { return Variant(); });
    // A nonzero LastError, such as the 5 used for the refused read, is what makes GetParams report
    // failure.
    d.Value("LastError", Variant(lastError));
}

// Keeps only the property names of the journal's put lines: "put Settings_TarePassword=8154" gives
// "Settings_TarePassword", taking the text between the four-character prefix and the first '='.
std::vector<std::string> Puts(const std::vector<std::string>& journal) {
    std::vector<std::string> puts;
    for (const std::string& line : journal)
        if (line.rfind("put ", 0) == 0) puts.push_back(line.substr(4, line.find('=') - 4));
    return puts;
}

// Changes controls of each kind, sends them through the real driver and reads them back with a
// second object, so the comparison does not rest on anything driver_ still holds.
TEST_F(ScaleParams, ChangedControlsOfEveryKindGoToTheScaleAndComeBackEqual) {
    driver_.Call("TestLink");
    ASSERT_EQ(LastError(driver_), 0);
    // The check below that every row round-trips depends on this, since the alignment flag decides
    // whether the name-alignment rows are sent at all.
    ASSERT_FALSE(driver_.Get("NoAlignPLUName").ToBool()) << "the simulated scale has name alignment";
    // The driver's defaults fill every control first, so each control not changed below still
    // holds a value the send can put.
    ResetParams(driver_, ParamScope{values_, barCode_});
    const std::pair<const char*, int> numbers[] = {
        {"comboPaperType", 2},       {"comboBarCodeType", 39},  {"comboTotalPricePrecision", 1},
        {"comboRounding", 6},        {"comboAlignPaper", 16},   {"comboDisplayContrast", 15},
        {"chkAntiWind", 1},          {"chkCheckPrintCover", 1}, {"chkWeight_pcs_lb", 0},
        {"strPackageTolerance", 17}, {"strMessage", 255},       {"comboAlignPLUName", 2},
        {"chkPrintTestLabel", 1},    {"comboLabelType", 0},     {"combo18BarCode", 3},
    };
    // These item numbers are the ones translated to the scale's codes checked at the end of this
    // test.
    for (const auto& [control, value] : numbers) values_.SetNumber(control, value);
    values_.SetText("strSystemPas", "1234");
    values_.SetText("strPricePas", "42");
    // The user bar code: a weight, a gap, a store code of 4.
    values_.SetNumber(UserBarCodeComposer::TypeList(1), 1);
    // ListChanged follows each SetNumber so the composer rebuilds its fields and Hex from the
    // lists.
    barCode_.ListChanged(UserBarCodeComposer::TypeList(1));
    values_.SetNumber(UserBarCodeComposer::TypeList(3), 3);
    barCode_.ListChanged(UserBarCodeComposer::TypeList(3));
    values_.SetNumber(UserBarCodeComposer::LengthList(3), 4);
    barCode_.ListChanged(UserBarCodeComposer::LengthList(3));
    ASSERT_EQ(barCode_.Hex(), "355400000000");

    SendParams(driver_, ParamScope{values_, barCode_});
    // On failure the driver's message is printed with the assertion.
    ASSERT_EQ(LastError(driver_), 0) << driver_.Get("LastErrorMessage").ToUtf8();

    com::OleObject reader = Reader();
    reader.Call("TestLink");
    ParamValues back;
    UserBarCodeComposer backCode(back);
    // back and backCode start empty, so anything GetParams fails to fill shows up as a mismatch
    // below.
    ASSERT_TRUE(GetParams(reader, ParamScope{back, backCode}));
    for (const centre::ParamControl& row : ParamControls()) {
        SCOPED_TRACE(row.control);
        // The bar-code lists are checked separately below, because the scale gives the fields back
        // packed rather than in the slots they were set in.
        if (row.kind == ParamKind::UserBarCode) continue;
        if (row.kind == ParamKind::Password)
            EXPECT_EQ(back.Text(row.control).toStdString(), values_.Text(row.control).toStdString());
        else
            EXPECT_EQ(back.Number(row.control, -99), values_.Number(row.control, -98));
    }
    // The scale keeps the fields packed: the store code comes back as field 2.
    EXPECT_EQ(backCode.Hex(), "355400000000");
    // Field 3 reads -1, which leaves only two fields after packing.
    const std::pair<const char*, int> fields[] = {{"comboBarCodeF1", 1},  {"comboBarCodeFL1", 5},
                                                  {"comboBarCodeFS1", 2}, {"comboBarCodeF2", 3},
                                                  {"comboBarCodeFL2", 4}, {"comboBarCodeF3", -1}};
    for (const auto& [list, item] : fields) EXPECT_EQ(back.Number(list), item) << list;
    EXPECT_EQ(backCode.Result(2), "Store code (4)");
    // What the scale holds: codes, not item numbers.
    EXPECT_EQ(reader.Get("Settings_BarcodeType").ToInt(), 50);
    EXPECT_EQ(reader.Get("Settings_TotalPricePrecision").ToInt(), 2);
    EXPECT_EQ(reader.Get("Settings_Rounding").ToInt(), 11);
    EXPECT_EQ(reader.Get("Settings_PaperAlign").ToInt(), 17);
}

// A send first reads the scale's own settings, so that what the pages never read
// keeps the scale's value. When that read fails, nothing is sent: the driver's
// defaults would go out over the scale's own values, with success.
TEST_F(ScaleParams, ASendWhoseReadOfTheScalesOwnSettingsFailsSendsNothing) {
    // A separate object writes paper type 2 and contrast 7 straight to the scale, between a buffer
    // reset and a settings write.
    com::OleObject own = Reader();
    own.Call("InitBufferSettings");
    own.Put("Settings_PaperType", Variant(2));
    own.Put("Settings_DisplayContrast", Variant(7));
    own.Call("SetSettings");
    ASSERT_EQ(LastError(own), 0) << own.Get("LastErrorMessage").ToUtf8();

    driver_.Call("TestLink");
    ASSERT_EQ(LastError(driver_), 0);
    ASSERT_TRUE(GetParams(driver_, ParamScope{values_, barCode_}));
    values_.SetNumber("comboRounding", 6);
    // The pages never read these two (the scale did not answer when they were filled).
    const std::set<std::string> keeps{"comboPaperType", "comboDisplayContrast"};
    // Zeroing them means a send that wrongly put these two would leave 0 on the scale instead of 2
    // and 7.
    values_.SetNumber("comboPaperType", 0);
    values_.SetNumber("comboDisplayContrast", 0);
    // Page requests (command 14): parameter 3 reads a page, 20 writes the settings.
    auto pageRequests = [&](size_t from, uint16_t parameter) {
        const std::vector<sim::JournalEntry> journal = scale_->Journal();
        int count = 0;
        for (size_t i = from; i < journal.size(); ++i)
            if (journal[i].request.size() >= 3 && journal[i].request[0] == 14 &&
                (journal[i].request[1] | journal[i].request[2] << 8) == parameter)
                ++count;
        return count;
    };
    // How many pages a GetSettings reads, the settings page last: the send's own read
    // of it is refused once, and a second read would pass.
    size_t before = scale_->Journal().size();
    driver_.Call("GetSettings");
    ASSERT_EQ(LastError(driver_), 0);
    // Fewer than one page read would mean the journal did not see the GetSettings at all.
    const int reads = pageRequests(before, 3);
    ASSERT_GE(reads, 1);
    // The fault is given reads as its count so that it is the settings page, read last, that gets
    // the error reply during the send's own read.
    scale_->AddFault({14, 3, reads, sim::FaultKind::ErrorReply});
    before = scale_->Journal().size();
    SendParams(driver_, ParamScope{values_, barCode_, true, &keeps});
    EXPECT_NE(LastError(driver_), 0);
    // The faults are cleared before the read-back so that it sees what the scale really holds.
    scale_->ClearFaults();
    // Parameter 20 is the settings write: if none went out, the values from own are untouched.
    EXPECT_EQ(pageRequests(before, 20), 0) << "a settings write went out";

    com::OleObject back = Reader();
    back.Call("GetSettings");
    ASSERT_EQ(LastError(back), 0);
    EXPECT_EQ(back.Get("Settings_PaperType").ToInt(), 2);
    EXPECT_EQ(back.Get("Settings_DisplayContrast").ToInt(), 7);
}

TEST_F(ScaleParams, AGetThatTheScaleRefusesLeavesTheControls) {
    values_.SetNumber("comboPaperType", 1);
    // With the simulator stopped, the read cannot get an answer.
    scale_->Stop();
    EXPECT_FALSE(GetParams(driver_, ParamScope{values_, barCode_}));
    EXPECT_EQ(values_.Number("comboPaperType"), 1);
}

TEST(ParamMaps, ItemsGoOutAsCodesAndCodesComeBackAsItems) {
    centretest::App();
    struct Send {
        const char* control;
        int item;
        const char* property;
        int code;
    };
    // The table also covers items outside the lists: rounding -1 goes out as 4, bar-code type -1
    // as 0 and 42 as 99, while paper type -1 goes out unchanged.
    const Send sends[] = {
        {"comboRounding", 6, "Settings_Rounding", 11},  // "No rounding"
        {"comboRounding", 0, "Settings_Rounding", 1},
        {"comboRounding", -1, "Settings_Rounding", 4},
        {"comboTotalPricePrecision", 1, "Settings_TotalPricePrecision", 2},  // "N.NN"
        {"comboAlignPaper", 8, "Settings_PaperAlign", 9},                    // "0"
        {"comboBarCodeType", -1, "Settings_BarCodeType", 0},
        {"comboBarCodeType", 42, "Settings_BarCodeType", 99},
        {"comboPaperType", -1, "Settings_PaperType", -1},
    };
    for (const Send& s : sends) {
        SCOPED_TRACE(std::string(s.control) + " " + std::to_string(s.item));
        centretest::StandInHandle d;
        AddSettingsMembers(*d);
        ParamValues values;
        UserBarCodeComposer code(values);
        // Without the passwords filled in, the send would throw before any put.
        FillPasswords(values);
        values.SetNumber(s.control, s.item);
        SendParams(d.Object(), ParamScope{values, code});
        EXPECT_EQ(d->Stored(s.property).ToInt(), s.code);
    }
    struct Read {
        const char* property;
        int code;
        const char* control;
        int item;
    };
    // Several codes share an item, such as rounding 5 and 1 both showing item 0, and codes without
    // an item, such as rounding 12, paper alignment 18 or precision 0, show -1.
    const Read reads[] = {
        {"Settings_Rounding", 4, "comboRounding", -1},
        {"Settings_Rounding", 5, "comboRounding", 0},
        {"Settings_Rounding", 1, "comboRounding", 0},
        {"Settings_Rounding", 6, "comboRounding", 1},
        {"Settings_Rounding", 11, "comboRounding", 6},
        {"Settings_Rounding", 12, "comboRounding", -1},
        {"Settings_TotalPricePrecision", 0, "comboTotalPricePrecision", -1},
        {"Settings_TotalPricePrecision", 3, "comboTotalPricePrecision", 2},
        {"Settings_PaperAlign", 9, "comboAlignPaper", 8},
        {"Settings_PaperAlign", 17, "comboAlignPaper", 16},
        {"Settings_PaperAlign", 18, "comboAlignPaper", -1},
        {"Settings_BarCodeType", 45, "comboBarCodeType", 0},
        {"Settings_BarCodeType", 50, "comboBarCodeType", 39},
        {"Settings_PaperType", 3, "comboPaperType", -1},
    };
    for (const Read& r : reads) {
        SCOPED_TRACE(std::string(r.property) + " " + std::to_string(r.code));
        centretest::StandInHandle d;
        AddSettingsMembers(*d);
        // Overrides the one property with a getter that returns this row's code.
        d->Property(r.property, [c = r.code] { return Variant(c); });
        ParamValues values;
        UserBarCodeComposer code(values);
        FillPasswords(values);
        ASSERT_TRUE(GetParams(d.Object(), ParamScope{values, code}));
        // The fallback of -99 keeps a control that GetParams never set from passing as a real
        // item.
        EXPECT_EQ(values.Number(r.control, -99), r.item);
    }
}

TEST(ParamSend, PutsEveryPropertyInOrderBetweenTheBufferResetAndTheWrite) {
    centretest::App();
    // The third ParamScope argument decides whether rows marked nameAlignment are sent; the count
    // check below shows two such rows.
    for (bool alignment : {true, false}) {
        SCOPED_TRACE(alignment);
        centretest::StandInHandle d;
        AddSettingsMembers(*d);
        ParamValues values;
        UserBarCodeComposer code(values);
        for (const centre::ParamControl& row : ParamControls())
            if (row.kind == ParamKind::Password) values.SetText(row.control, "8154");
        SendParams(d.Object(), ParamScope{values, code, alignment});
        ASSERT_GE(d->journal.size(), 2u);
        // The scale's own settings first: what no control holds keeps its value.
        EXPECT_EQ(d->journal.front(), "call GetSettings()");
        EXPECT_EQ(d->journal.back(), "call SetSettings()");
        std::vector<std::string> expected;
        for (const centre::ParamControl& row : ParamControls())
            if (alignment || !row.nameAlignment) expected.push_back(row.property);
        EXPECT_EQ(Puts(d->journal), expected);
        EXPECT_EQ(expected.size(), alignment ? 59u : 57u);
        // The journal holds exactly the GetSettings call, one put per expected property and the
        // SetSettings call, so nothing else is called.
        EXPECT_EQ(d->journal.size(), expected.size() + 2);
        EXPECT_EQ(expected[0], "Settings_PaperType");
        EXPECT_EQ(expected[55], "Settings_En_PCS_Lb");
        EXPECT_EQ(expected[56], "Settings_UserBarCode");
        // Passwords go out as their text.
        EXPECT_NE(std::find(d->journal.begin(), d->journal.end(), "put Settings_TarePassword=8154"),
                  d->journal.end());
    }

    // What the settings block cannot keep as the pages show it: not one call. The
    // scale keeps a password as a number ("0007" would come back as "7", an empty
    // one as its default), the message number in a byte.
    const std::pair<const char*, const char*> refusedTexts[] = {
        {"strTarePas", ""}, {"strTarePas", "0007"}, {"strSystemPas", "12345"}, {"strPLUPas", "12a"}};
    // Every other password is the single digit "0", which comes back unchanged, so only the listed
    // control can cause the refusal; the empty journal shows the check comes before the first
    // call.
    for (const auto& [control, text] : refusedTexts) {
        SCOPED_TRACE(text);
        centretest::StandInHandle refused;
        AddSettingsMembers(*refused);
        ParamValues values;
        UserBarCodeComposer code(values);
        for (const centre::ParamControl& row : ParamControls())
            if (row.kind == ParamKind::Password) values.SetText(row.control, "0");
        values.SetText(control, text);
        EXPECT_THROW(SendParams(refused.Object(), ParamScope{values, code}), std::runtime_error);
        EXPECT_TRUE(refused->journal.empty());
    }
    {
        centretest::StandInHandle refused;
        AddSettingsMembers(*refused);
        ParamValues values;
        UserBarCodeComposer code(values);
        for (const centre::ParamControl& row : ParamControls())
            if (row.kind == ParamKind::Password) values.SetText(row.control, "9999");
        // 256 is one past the largest value that fits in a byte, 255, which the round-trip test
        // sends.
        values.SetNumber("strMessage", 256);
        EXPECT_THROW(SendParams(refused.Object(), ParamScope{values, code}), std::runtime_error);
        EXPECT_TRUE(refused->journal.empty());
    }

    // A member the driver lacks, midway: the write never comes.
    centretest::StandInHandle d;
    AddSettingsMembers(*d, 0, "Settings_DisplayContrast");
    ParamValues values;
    UserBarCodeComposer code(values);
    FillPasswords(values);
    // The put to the missing member raises the COM error, and the send stops there.
    EXPECT_THROW(SendParams(d.Object(), ParamScope{values, code}), com::OleError);
    ASSERT_FALSE(d->journal.empty());
    // 31 characters is the length of that prefix. The failing put is not journaled, so the
    // brightness put comes just before contrast in the order.
    EXPECT_EQ(d->journal.back().substr(0, 31), "put Settings_DisplayBrightness=");
    for (const std::string& line : d->journal) EXPECT_NE(line, "call SetSettings()");

    // A user bar code of 19 digits: not one call.
    centretest::StandInHandle longCode;
    AddSettingsMembers(*longCode);
    // The third arguments, 10, 6, 1 and 2, add up to the Total of 19 asserted below.
    code.RestoreField(1, 3, 10, -1);
    code.RestoreField(2, 8, 6, -1);
    code.RestoreField(3, 7, 1, -1);
    code.RestoreField(4, 2, 2, -1);
    ASSERT_EQ(code.Total(), 19);
    EXPECT_THROW(SendParams(longCode.Object(), ParamScope{values, code}), std::runtime_error);
    EXPECT_TRUE(longCode->journal.empty());
    // Clears the composer because the same code object is used again for the refused read.
    code.Reset();

    // A refused read leaves every control as it was.
    centretest::StandInHandle refusing;
    AddSettingsMembers(*refusing, 5);
    values.SetNumber("comboRounding", 3);
    values.SetText("strSystemPas", "4321");
    // The text control is checked too, not just the number.
    EXPECT_FALSE(GetParams(refusing.Object(), ParamScope{values, code}));
    EXPECT_EQ(values.Number("comboRounding"), 3);
    EXPECT_EQ(values.Text("strSystemPas"), "4321");
}

TEST_F(ScaleParams, ResetShowsTheDriversDefaultsAndSendsNothing) {
    values_.SetNumber("comboRounding", 3);
    // The journal is emptied first, so any traffic from the reset would show up.
    scale_->ClearJournal();
    ResetParams(driver_, ParamScope{values_, barCode_});
    EXPECT_TRUE(scale_->Journal().empty());
    EXPECT_EQ(values_.Number("comboRounding"), 0);             // the driver's code 5 shows the first item
    EXPECT_EQ(values_.Number("comboTotalPricePrecision"), 1);  // "N.NN"
    EXPECT_EQ(values_.Number("comboAlignPaper"), 8);           // "0"
    EXPECT_EQ(values_.Number("comboLabelType"), 6);            // "D0"
    EXPECT_EQ(values_.Text("strSystemPas"), "8154");
    EXPECT_EQ(values_.Number("chkWeight_pcs_lb"), 1);
    EXPECT_EQ(barCode_.Hex(), "000000000000");
}

}  // namespace
}  // namespace paramstest
