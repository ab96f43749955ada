// The message and label-text members as a client meets them: ZemtaDriver.so created by
// ProgID, the buffer filled and read by member name, and the transfers run against the
// simulated scale.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/scale_simulator.h"
#include "tests/support/driver_fixture.h"

using com::Variant;

namespace {

class MessageMembers : public DriverWithScaleFixture {
  protected:
    void SetUp() override {
        DriverFixture::SetUp();
        driver_ = RegisterDriverWithShortTimeouts();
    }

    void StartScale(int structure = 0) {
        sim::IdentityConfig identity;
        identity.structure = static_cast<uint8_t>(structure);
        DriverWithScaleFixture::StartScale(identity);
        driver_.Put("IPAddress", Variant::FromUtf8(scale_->Address()));
    }

    std::u16string Line(int line) const {
        return driver_.Get("Message_Line" + std::to_string(line)).ToText();
    }
    void SetLine(int line, const std::u16string& text) const {
        driver_.Put("Message_Line" + std::to_string(line), Variant(text));
    }
    int LastError() const { return driver_.Get("LastError").ToInt(); }

    com::OleObject driver_;
};

TEST_F(MessageMembers, BufferLinesAndCurrentNumber) {
    // Before the buffer exists the lines are those of the single message.
    EXPECT_EQ(driver_.Get("MessageCount").ToInt(), 0);
    SetLine(1, u"single");
    EXPECT_EQ(Line(1), u"single");
    EXPECT_EQ(driver_.Get("LabelText_Message2").ToText(), u"single");
    driver_.Put("Message_CurrentNo", Variant(1));
    EXPECT_EQ(driver_.Get("Message_CurrentNo").ToInt(), 0);  // beyond the empty buffer

    driver_.Call("InitBufferMessages");
    EXPECT_EQ(Line(1), u"");  // the single message was emptied too
    driver_.Call("AddMessageToBuffer");
    driver_.Call("AddMessageToBuffer");
    EXPECT_EQ(driver_.Get("LabelText_CurrentNo").ToInt(), 2);
    SetLine(3, u"два");
    SetLine(16, u"last");
    driver_.Put("LabelText_Message2", Variant(u"first"));
    EXPECT_EQ(Line(1), u"first");

    // Reading the count selects the single message again.
    EXPECT_EQ(driver_.Get("MessageCount").ToInt(), 10999);
    EXPECT_EQ(driver_.Get("Message_CurrentNo").ToInt(), 0);
    EXPECT_EQ(Line(3), u"");
    driver_.Put("LabelText_CurrentNo", Variant(2));
    EXPECT_EQ(Line(3), u"два");
    EXPECT_EQ(Line(16), u"last");
    for (int number : {0, -4, 11000}) {
        driver_.Put("Message_CurrentNo", Variant(number));
        EXPECT_EQ(driver_.Get("Message_CurrentNo").ToInt(), 0) << number;
    }
    driver_.Put("Message_CurrentNo", Variant(10999));
    EXPECT_EQ(driver_.Get("Message_CurrentNo").ToInt(), 10999);
    driver_.Call("AddMessageToBuffer");  // past the buffer: the lines select nothing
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
        twenty += u"L" + std::u16string(1, static_cast<char16_t>(u'a' + k)) + u"\r\n";
        if (k <= 15) fifteen.push_back(u"L" + std::u16string(1, static_cast<char16_t>(u'a' + k)));
    }
    std::u16string fifteenJoined = fifteen[0];
    for (size_t i = 1; i < fifteen.size(); ++i) fifteenJoined += crlf + fifteen[i];
    const std::vector<std::u16string> fifteenOld(15, u"old");
    std::u16string fifteenOldJoined = u"old";
    for (int i = 1; i < 15; ++i) fifteenOldJoined += crlf + u"old";
    const Case cases[] = {
        {"an empty line between two is dropped", {}, u"A\r\n\r\nB", {u"A", u"B"}, u"A\r\nB"},
        {"line feeds alone, leading and trailing ones", {}, u"\n\nA\nB\n\n", {u"A", u"B"}, u"A\r\nB"},
        {"a lone carriage return stays in its line", {}, u"A\rB\nC", {u"A\rB", u"C"}, u"A\rB\r\nC"},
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
    driver_.Call("InitBufferLabelTexts");
    driver_.Put("LabelText_CurrentNo", Variant(5));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int line = 1; line <= 16; ++line) SetLine(line, u"old");
        SetLine(1, u"one");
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
    EXPECT_EQ(driver_.Get("LastErrorMessage").ToText(), u"No errors");
    driver_.Put("Message_OneNo", Variant(0));
    EXPECT_EQ(driver_.Get("LastErrorMessage").ToText(),
              u"Message adding error. Maximum number of messages exceeded");
}

TEST_F(MessageMembers, LabelTextsAndMessagesTravelBothWays) {
    for (int structure : {0, 1}) {
        SCOPED_TRACE(structure);
        StartScale(structure);
        driver_.Call("InitBufferLabelTexts");
        driver_.Put("LabelText_CurrentNo", Variant(2));
        driver_.Put("LabelText_Message2", Variant(u"Хлеб"));
        driver_.Put("LabelText_Message1", Variant(u"Состав: мука, вода\r\n" + std::u16string(300, u'я')));
        driver_.Call("SetAllLabelTexts");
        ASSERT_EQ(LastError(), 0) << driver_.Get("LastErrorMessage").ToUtf8();
        EXPECT_EQ(driver_.Get("LastCmdOk").ToInt(), 1);

        driver_.Put("Message_OneNo", Variant(7));
        driver_.Put("Message_CurrentNo", Variant(0));
        SetLine(1, u"seven");
        driver_.Call("UpdateOneMessage");
        ASSERT_EQ(LastError(), 0);

        driver_.Call("InitBufferMessages");
        driver_.Call("GetAllLabelTexts");
        ASSERT_EQ(LastError(), 0) << driver_.Get("LastErrorMessage").ToUtf8();
        EXPECT_EQ(driver_.Get("LastMessageNo").ToInt(), 2);
        driver_.Put("LabelText_CurrentNo", Variant(2));
        EXPECT_EQ(driver_.Get("LabelText_Message2").ToText(), u"Хлеб");
        EXPECT_EQ(driver_.Get("LabelText_Message1").ToText(),
                  u"Состав: мука, вода\r\n" + std::u16string(300, u'я'));
        driver_.Put("Message_CurrentNo", Variant(7));
        EXPECT_EQ(Line(1), u"seven");

        driver_.Put("Message_OneNo", Variant(2));
        driver_.Call("GetOneMessage");
        ASSERT_EQ(LastError(), 0);
        driver_.Put("Message_CurrentNo", Variant(0));
        EXPECT_EQ(Line(1), u"Хлеб");
        EXPECT_EQ(Line(2), u"Состав: мука, вода");
    }
}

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

    scale_->ClearFaults();
    driver_.Call("GetAllMessages");
    EXPECT_EQ(LastError(), 0);
    driver_.Put("Message_CurrentNo", Variant(1));
    EXPECT_EQ(Line(1), u"one");
}

}  // namespace
