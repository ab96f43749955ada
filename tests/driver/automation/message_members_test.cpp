// The message and label-text members as a client meets them: ZemtaDriver.so created by
// ProgID, the buffer filled and read by member name, and the transfers run against the
// simulated scale.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sim/scale_simulator.h"
#include "tests/support/driver_fixture.h"

using com::Variant;

namespace {

// Each test gets a fresh driver object with short timeouts and no scale; the tests that transfer
// start a simulated scale themselves through StartScale, and all the others work only on the
// object's local buffers.
class MessageMembers : public DriverWithScaleFixture {
  protected:
    // DriverFixture::SetUp is called directly, then driver_ is replaced with an object registered
    // with short timeouts, so the silent-scale cases fail quickly instead of waiting out long
    // resends.
    void SetUp() override {
        DriverFixture::SetUp();
        driver_ = RegisterDriverWithShortTimeouts();
    }

    // The structure byte picks the scale's record layout: 0 is the old one and 1 the new one, as
    // the layout traces below label them.
    void StartScale(int structure = 0) {
        sim::IdentityConfig identity;
        identity.structure = static_cast<uint8_t>(structure);
        DriverWithScaleFixture::StartScale(identity);
        // The address comes from the simulator only after it has started, so it is set here on
        // every start, including the second start in the tests that loop over both layouts.
        driver_.Put("IPAddress", Variant::FromUtf8(scale_->Address()));
    }

    // The member name is built from the number, so Line(3) reads Message_Line3 of whichever
    // message is currently selected.
    std::u16string Line(int line) const {
        return driver_.Get("Message_Line" + std::to_string(line)).ToText();
    }
    void SetLine(int line, const std::u16string& text) const {
        driver_.Put("Message_Line" + std::to_string(line), Variant(text));
    }
    int LastError() const { return driver_.Get("LastError").ToInt(); }
    // Every log the driver wrote in the test's folder.
    std::string Log() const {
        // directory_iterator gives no order, so the logs are joined in an arbitrary order and
        // callers only search the result with find.
        std::string all;
        for (const auto& entry : std::filesystem::directory_iterator(dir_))
            if (entry.path().extension() == ".log") all += testutil::ReadFile(entry.path());
        return all;
    }

    com::OleObject driver_;
};

// Shows that the line members follow the current selection: the single message (number 0) when
// nothing is selected, a buffer entry when one is, and nothing once the number is past the buffer.
TEST_F(MessageMembers, BufferLinesAndCurrentNumber) {
    // Before the buffer exists the lines are those of the single message.
    EXPECT_EQ(driver_.Get("MessageCount").ToInt(), 0);
    SetLine(1, u"single");
    EXPECT_EQ(Line(1), u"single");
    EXPECT_EQ(driver_.Get("LabelText_Message2").ToText(), u"single");
    driver_.Put("Message_CurrentNo", Variant(1));
    // An empty buffer has no entry 1, so the put is dropped and the number stays 0.
    EXPECT_EQ(driver_.Get("Message_CurrentNo").ToInt(), 0);  // beyond the empty buffer

    driver_.Call("InitBufferMessages");
    EXPECT_EQ(Line(1), u"");  // the single message was emptied too
    driver_.Call("AddMessageToBuffer");
    driver_.Call("AddMessageToBuffer");
    // Two adds leave entry 2 selected, and LabelText_CurrentNo reports the same number as
    // Message_CurrentNo.
    EXPECT_EQ(driver_.Get("LabelText_CurrentNo").ToInt(), 2);
    SetLine(3, u"два");
    SetLine(16, u"last");
    driver_.Put("LabelText_Message2", Variant(u"first"));
    EXPECT_EQ(Line(1), u"first");

    // Reading the count selects the single message again.
    EXPECT_EQ(driver_.Get("MessageCount").ToInt(), 10999);
    EXPECT_EQ(driver_.Get("Message_CurrentNo").ToInt(), 0);
    EXPECT_EQ(Line(3), u"");
    // Selecting through the label-text number brings back entry 2's lines, so both members share
    // one selection.
    driver_.Put("LabelText_CurrentNo", Variant(2));
    EXPECT_EQ(Line(3), u"два");
    EXPECT_EQ(Line(16), u"last");
    // Zero, negative and 11000 all fall back to 0, and 10999 is the highest number that is
    // accepted.
    for (int number : {0, -4, 11000}) {
        driver_.Put("Message_CurrentNo", Variant(number));
        EXPECT_EQ(driver_.Get("Message_CurrentNo").ToInt(), 0) << number;
    }
    driver_.Put("Message_CurrentNo", Variant(10999));
    EXPECT_EQ(driver_.Get("Message_CurrentNo").ToInt(), 10999);
    driver_.Call("AddMessageToBuffer");  // past the buffer: the lines select nothing
    // The add moves the number one past the last valid entry, to 11000, where the line put below
    // is lost.
    EXPECT_EQ(driver_.Get("Message_CurrentNo").ToInt(), 11000);
    SetLine(1, u"lost");
    EXPECT_EQ(Line(1), u"");
    EXPECT_EQ(LastError(), 0);
}

TEST_F(MessageMembers, LabelTextJoinsAndSplitsLinesTwoToSixteen) {
    struct Case {
        const char* what;
        std::vector<std::u16string> lines;   // lines 2, 3, ... before the setter (when set is empty)
        std::u16string set;                  // what LabelText_Message1 is set to
        std::vector<std::u16string> stored;  // lines 2..16 afterwards
        std::u16string read;                 // LabelText_Message1 afterwards
    };
    const std::u16string crlf = u"\r\n";
    std::u16string twenty;
    std::vector<std::u16string> fifteen;
    for (int k = 1; k <= 20; ++k) {
        // u'a' + k gives 'b' for k = 1, so the lines run "Lb" to "Lu": twenty of them, each ending
        // in CR LF.
        twenty += u"L" + std::u16string(1, static_cast<char16_t>(u'a' + k)) + u"\r\n";
        if (k <= 15) fifteen.push_back(u"L" + std::u16string(1, static_cast<char16_t>(u'a' + k)));
    }
    std::u16string fifteenJoined = fifteen[0];
    for (size_t i = 1; i < fifteen.size(); ++i) fifteenJoined += crlf + fifteen[i];
    // Refused cases must leave every line as the "old" text set at the start of each case.
    const std::vector<std::u16string> fifteenOld(15, u"old");
    std::u16string fifteenOldJoined = u"old";
    for (int i = 1; i < 15; ++i) fifteenOldJoined += crlf + u"old";
    const Case cases[] = {
        {"an empty line between two is dropped", {}, u"A\r\n\r\nB", {u"A", u"B"}, u"A\r\nB"},
        {"line feeds alone, leading and trailing ones", {}, u"\n\nA\nB\n\n", {u"A", u"B"}, u"A\r\nB"},
        // A carriage return without its line feed would be a line break inside line 2.
        {"a lone carriage return is refused", {}, u"A\rB\nC", fifteenOld, fifteenOldJoined},
        {"Cyrillic text", {}, u"Сыр\r\nМолоко", {u"Сыр", u"Молоко"}, u"Сыр\r\nМолоко"},
        {"fifteen lines fill the label text", {}, fifteenJoined, fifteen, fifteenJoined},
        // Lines past the fifteenth would be lost: the text is refused and nothing stored.
        {"twenty lines are refused", {}, twenty, fifteenOld, fifteenOldJoined},
        {"empty lines before the last one stay when read",
         {u"", u"", u"", u"five"},
         u"",
         {u"", u"", u"", u"five"},
         u"\r\n\r\n\r\nfive"},
        {"blanks and line ends at the end are not read", {u"A  ", u" \t"}, u"", {u"A  ", u" \t"}, u"A"},
    };
    // Entry 5 is selected so that the label-text member has a buffer entry to work on.
    driver_.Call("InitBufferLabelTexts");
    driver_.Put("LabelText_CurrentNo", Variant(5));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from known text in all 16 lines, which makes a refused setter visible
        // as untouched lines.
        for (int line = 1; line <= 16; ++line) SetLine(line, u"old");
        SetLine(1, u"one");
        // With no text to set, the lines are written one by one and only the joined read is
        // checked.
        if (c.set.empty()) {
            for (int line = 2; line <= 16; ++line)
                SetLine(line, static_cast<size_t>(line - 2) < c.lines.size() ? c.lines[line - 2] : u"");
        } else {
            driver_.Put("LabelText_Message1", Variant(c.set));
        }
        for (int line = 2; line <= 16; ++line) {
            const std::u16string expected =
                static_cast<size_t>(line - 2) < c.stored.size() ? c.stored[line - 2] : u"";
            EXPECT_EQ(Line(line), expected) << "line " << line;
        }
        EXPECT_EQ(Line(1), u"one");  // the setter leaves line 1 alone
        EXPECT_EQ(driver_.Get("LabelText_Message1").ToText(), c.read);
    }

    // The refused twenty-line text reports error 16 and a false LastCmdOk, besides keeping the
    // lines as shown above.
    driver_.Put("LabelText_Message1", Variant(twenty));
    EXPECT_EQ(driver_.Get("LastError").ToInt(), 16);
    EXPECT_EQ(driver_.Get("LastCmdOk").RawBool(), 0);

    // Without a buffer entry selected the label text neither reads nor writes anything,
    // not even the single message.
    driver_.Put("LabelText_CurrentNo", Variant(0));
    SetLine(2, u"single");
    EXPECT_EQ(driver_.Get("LabelText_Message1").ToText(), u"");
    driver_.Put("LabelText_Message1", Variant(u"X\r\nY"));
    EXPECT_EQ(Line(2), u"single");
    EXPECT_EQ(Line(3), u"");
}

// Every line reads back from the scale as it was set, on either layout, or the setter
// refuses it at once (416, the line named in the log) and keeps what the line held.
TEST_F(MessageMembers, EveryLineReadsBackAsSetOrIsRefused) {
    // The longest message (1001 characters with line 8) with blanks at both ends and empty
    // lines between its texts.
    const std::u16string longA = u"  " + std::u16string(492, u'a') + u"  ";
    const std::u16string longB = u" " + std::u16string(497, u'б') + u"  ";
    struct Row {
        const char* what;
        std::vector<std::u16string> lines;  // lines 1, 2, ... as set
        int refusedLine;                    // the line refused, 0 for none
    };
    const std::vector<std::u16string> nineX(9, u"x");
    std::vector<std::u16string> nineXThenBreak = nineX;
    nineXThenBreak.push_back(u"ef\r\ngh");
    const Row rows[] = {
        {"CR LF inside line 1", {u"ab\r\ncd"}, 1},
        {"CR LF inside line 10", nineXThenBreak, 10},
        {"a line feed alone", {u"one", u"a\nb"}, 2},
        {"a carriage return alone", {u"a\rb"}, 1},
        {"an empty line between texts", {u"first", u"", u"third"}, 0},
        {"an empty first line", {u"", u"second"}, 0},
        {"blanks before and after", {u"  lead", u"trail  "}, 0},
        {"a line of blanks only", {u"   ", u"", u"x"}, 0},
        {"1001 characters, blanks at both ends, empty lines between",
         {u"", longA, u"", u"", longB, u"", u" "},
         0},
    };
    // An object that logs, for the line that names the refused line.
    SetSetting("EnableLogFile", 1);
    // The settings are written before CreateDriver so the new object starts with logging on; it
    // replaces the object made in SetUp.
    SetSetting("LogMaxEvent", 1);
    driver_ = CreateDriver();
    // Each layout starts its own simulator, and StartScale points the same driver object at it.
    for (int structure : {0, 1}) {
        StartScale(structure);
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(structure == 1 ? "new layout: " : "old layout: ") + row.what);
            driver_.Call("InitBufferMessages");
            driver_.Put("Message_CurrentNo", Variant(1));
            SetLine(8, u"kept");
            ASSERT_EQ(LastError(), 0);
            for (size_t k = 0; k < row.lines.size(); ++k) SetLine(static_cast<int>(k) + 1, row.lines[k]);
            // What the message holds once the setters ran: a refused line keeps its old text.
            std::vector<std::u16string> expected(16);
            expected[7] = u"kept";
            for (size_t k = 0; k < row.lines.size(); ++k)
                if (static_cast<int>(k) + 1 != row.refusedLine) expected[k] = row.lines[k];
            if (row.refusedLine != 0) {
                EXPECT_EQ(LastError(), 16);
                EXPECT_EQ(driver_.Get("LastCmdOk").ToInt(), 0);
                // The log has to name the member and the message and line numbers of the refused
                // text.
                EXPECT_NE(Log().find("Message_Line" + std::to_string(row.refusedLine) + ": message 1, line " +
                                     std::to_string(row.refusedLine) + ": a line break"),
                          std::string::npos);
            }
            for (int line = 1; line <= 16; ++line)
                EXPECT_EQ(Line(line), expected[static_cast<size_t>(line) - 1]) << "line " << line;

            // Round trip: write every message, empty the local buffer, read everything back and
            // select entry 1 again, so the lines checked below come from the scale.
            driver_.Call("SetAllMessages");
            ASSERT_EQ(LastError(), 0) << driver_.Get("LastErrorMessage").ToUtf8();
            driver_.Call("InitBufferMessages");
            driver_.Call("GetAllMessages");
            ASSERT_EQ(LastError(), 0) << driver_.Get("LastErrorMessage").ToUtf8();
            driver_.Put("Message_CurrentNo", Variant(1));
            for (int line = 1; line <= 16; ++line)
                EXPECT_EQ(Line(line), expected[static_cast<size_t>(line) - 1]) << "line " << line << " read";
        }
    }
}

// Message_OneNo accepts 1 to 10999; any other value keeps what was stored and sets error 12, so 0
// after 10999 still reads 10999.
TEST_F(MessageMembers, OneNumberRange) {
    struct Case {
        int number;
        int stored;
        int lastError;
    };
    const Case cases[] = {{10999, 10999, 0}, {0, 10999, 12}, {-3, 10999, 12}, {11000, 10999, 12}, {1, 1, 0}};
    for (const Case& c : cases) {
        driver_.Put("Message_OneNo", Variant(c.number));
        EXPECT_EQ(driver_.Get("Message_OneNo").ToInt(), c.stored) << c.number;
        EXPECT_EQ(LastError(), c.lastError) << c.number;
    }
    // The last case, a valid 1, reset the error, so the message text is back to "No errors".
    EXPECT_EQ(driver_.Get("LastErrorMessage").ToText(), u"No errors");
    driver_.Put("Message_OneNo", Variant(0));
    EXPECT_EQ(driver_.Get("LastErrorMessage").ToText(),
              u"Message adding error. Maximum number of messages exceeded");
}

TEST_F(MessageMembers, LabelTextsAndMessagesTravelBothWays) {
    for (int structure : {0, 1}) {
        SCOPED_TRACE(structure);
        // Every pass starts a fresh scale with the given layout, so both layouts are tested from
        // an empty scale.
        StartScale(structure);
        driver_.Call("InitBufferLabelTexts");
        driver_.Put("LabelText_CurrentNo", Variant(2));
        driver_.Put("LabelText_Message2", Variant(u"Хлеб"));
        // The second line of 300 characters makes the label text run long, and it has to come back
        // whole on either layout.
        driver_.Put("LabelText_Message1", Variant(u"Состав: мука, вода\r\n" + std::u16string(300, u'я')));
        driver_.Call("SetAllLabelTexts");
        ASSERT_EQ(LastError(), 0) << driver_.Get("LastErrorMessage").ToUtf8();
        EXPECT_EQ(driver_.Get("LastCmdOk").ToInt(), 1);

        driver_.Put("Message_OneNo", Variant(7));
        // Number 0 selects the single message, which UpdateOneMessage sends as message 7.
        driver_.Put("Message_CurrentNo", Variant(0));
        SetLine(1, u"seven");
        driver_.Call("UpdateOneMessage");
        ASSERT_EQ(LastError(), 0);

        driver_.Call("InitBufferMessages");
        driver_.Call("GetAllLabelTexts");
        ASSERT_EQ(LastError(), 0) << driver_.Get("LastErrorMessage").ToUtf8();
        // Entry 2, the only label text written, is the highest number read back.
        EXPECT_EQ(driver_.Get("LastMessageNo").ToInt(), 2);
        driver_.Put("LabelText_CurrentNo", Variant(2));
        EXPECT_EQ(driver_.Get("LabelText_Message2").ToText(), u"Хлеб");
        EXPECT_EQ(driver_.Get("LabelText_Message1").ToText(),
                  u"Состав: мука, вода\r\n" + std::u16string(300, u'я'));
        driver_.Put("Message_CurrentNo", Variant(7));
        // Message 7 sent earlier is also in the buffer after GetAllLabelTexts.
        EXPECT_EQ(Line(1), u"seven");

        driver_.Put("Message_OneNo", Variant(2));
        driver_.Call("GetOneMessage");
        ASSERT_EQ(LastError(), 0);
        driver_.Put("Message_CurrentNo", Variant(0));
        EXPECT_EQ(Line(1), u"Хлеб");
        EXPECT_EQ(Line(2), u"Состав: мука, вода");
    }
}

// A transfer that times out sets error 6 and a false LastCmdOk, and once the scale answers again
// the same object reads normally.
TEST_F(MessageMembers, AFailedTransferIsReportedAndTheObjectStaysUsable) {
    StartScale();
    driver_.Call("InitBufferMessages");
    driver_.Call("AddMessageToBuffer");
    SetLine(1, u"one");
    driver_.Call("UpdateAllMessages");
    ASSERT_EQ(LastError(), 0);
    scale_->AddFault({114, -1, 0, sim::FaultKind::Silent});

    driver_.Call("GetAllMessages");
    EXPECT_EQ(LastError(), 6);  // no data from the scale
    EXPECT_EQ(driver_.Get("LastCmdOk").ToInt(), 0);

    // With the faults gone, the read gets back the message written before the failure.
    scale_->ClearFaults();
    driver_.Call("GetAllMessages");
    EXPECT_EQ(LastError(), 0);
    driver_.Put("Message_CurrentNo", Variant(1));
    EXPECT_EQ(Line(1), u"one");
}

}  // namespace
