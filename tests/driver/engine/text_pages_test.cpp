// Weight-unit names, extra messages and the service message against the simulated scale.

#include <array>
#include <tuple>

#include "common/value_limits.h"
#include "sim/file_commands.h"
#include "tests/driver/engine/engine_fixture.h"

namespace engine_test {
namespace {

const bool kShortTimeouts = UseShortTimeouts();

using Bytes = std::vector<uint8_t>;

std::string Repeat(char c, size_t n) {
    return std::string(n, c);
}

Bytes PageBytes(const sim::Page& page, size_t from, size_t count) {
    return Bytes(page.begin() + static_cast<long>(from), page.begin() + static_cast<long>(from + count));
}

Bytes TextBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

bool AllZero(const sim::Page& page, size_t from) {
    return std::all_of(page.begin() + static_cast<long>(from), page.end(), [](uint8_t b) { return b == 0; });
}

class TextPagesTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        StartUdpScale();
    }
    sim::Page StoredPage(int page) const { return scale_->Memory().ReadPage(0, page); }
};

TEST_F(TextPagesTest, WeightUnitNamesFillTheirFieldsOrAreRefused) {
    auto& names = data_.WeightUnitNames.Names;
    // Each name as long as its room, marked by its index: the packet holds them whole.
    for (size_t i = 0; i < names.size(); ++i) names[i] = Repeat(static_cast<char>('A' + i), i < 9 ? 14 : 8);
    ASSERT_TRUE(engine_->SetWeightUnit()) << data_.ResultCode;
    EXPECT_TRUE(data_.LastCmdOk);
    const sim::Page packet = scale_->Memory().ReadPage(sim::kWeightUnitArea, 248);
    for (size_t i = 0; i < 9; ++i)
        EXPECT_EQ(PageBytes(packet, 14 * i, 14), TextBytes(Repeat(static_cast<char>('A' + i), 14))) << i;
    EXPECT_EQ(PageBytes(packet, 126, 2), (Bytes{0, 0}));
    for (size_t i = 9; i < 25; ++i)
        EXPECT_EQ(PageBytes(packet, 128 + 8 * (i - 9), 8), TextBytes(Repeat(static_cast<char>('A' + i), 8)))
            << i;

    // One byte more, or a character with no Windows-1251 form, is refused before anything
    // is sent: a cut name on the scale would be another name.
    const std::tuple<size_t, std::string, const char*> refused[] = {
        {4, Repeat('k', 15), "WeightUnit_Kg \"kkkkkkkkkkkkkkk\" of 15 characters"},
        {24, Repeat('R', 9), "WeightUnit_Currency \"RRRRRRRRR\" of 9 characters"},
        {9, std::string("pc") + kNoCp1251Form, "WeightUnit_PCS1 \"pc"}};
    for (const auto& [index, name, named] : refused) {
        SCOPED_TRACE(named);
        const auto before = names;
        names[index] = name;
        scale_->ClearJournal();
        EXPECT_FALSE(engine_->SetWeightUnit());
        EXPECT_EQ(data_.ResultCode, 416);
        EXPECT_FALSE(data_.LastCmdOk);
        EXPECT_TRUE(scale_->Journal().empty());
        EXPECT_NE(LogText().find(std::string("{5} UDPModule: SetWeightUnit: ") + named), std::string::npos)
            << LogText();
        EXPECT_EQ(names[index], name);  // the record keeps what the client set
        names = before;
    }
    EXPECT_EQ(scale_->Memory().ReadPage(sim::kWeightUnitArea, 248), packet);

    // Short names are followed by zeros; all empty gives an empty packet.
    names.fill("");
    names[4] = "kg";
    ASSERT_TRUE(engine_->SetWeightUnit());
    sim::Page expected{};
    expected[56] = 'k';
    expected[57] = 'g';
    EXPECT_EQ(scale_->Memory().ReadPage(sim::kWeightUnitArea, 248), expected);
    names.fill("");
    ASSERT_TRUE(engine_->SetWeightUnit());
    EXPECT_EQ(scale_->Memory().ReadPage(sim::kWeightUnitArea, 248), sim::Page{});
}

TEST_F(TextPagesTest, ExtraMessagesLayOutTheirPagesAndReadBack) {
    data_.ExtraMessages = {"Hello", "abc", "de"};
    ASSERT_TRUE(engine_->SetExtraMessages());
    EXPECT_TRUE(data_.LastCmdOk);
    const sim::Page display = StoredPage(1014);
    EXPECT_EQ(PageBytes(display, 0, 12), (Bytes{0, 0, 0, 0, 0, 0, 0, 'H', 'e', 'l', 'l', 'o'}));
    EXPECT_TRUE(AllZero(display, 12));
    const sim::Page lines = StoredPage(1015);
    EXPECT_EQ(PageBytes(lines, 0, 14), (Bytes{12, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c', 0xFF, 0xFF, 'd', 'e'}));
    EXPECT_TRUE(AllZero(lines, 14));

    data_.ExtraMessages = {"x", "y", "z"};
    ASSERT_TRUE(engine_->GetExtraMessages());
    EXPECT_EQ(data_.ExtraMessages[0], "Hello");
    EXPECT_EQ(data_.ExtraMessages[1], "abc");
    EXPECT_EQ(data_.ExtraMessages[2], "de");

    // An empty first line: the separator at bytes 7 and 8, line 2 from byte 9.
    data_.ExtraMessages = {"", "", "second"};
    ASSERT_TRUE(engine_->SetExtraMessages());
    EXPECT_EQ(PageBytes(StoredPage(1015), 0, 15),
              (Bytes{9, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 's', 'e', 'c', 'o', 'n', 'd'}));
}

TEST_F(TextPagesTest, TheLongestExtraMessagesFillTheirPagesAndLongerOnesAreRefused) {
    // At the pages' room the write succeeds and reads back exactly: 249 display bytes;
    // line 1 at its 125, line 2 the rest of the 247.
    const std::array<std::string, 3> longest = {Repeat('D', 249), Repeat('1', 125), Repeat('2', 122)};
    data_.ExtraMessages = longest;
    ASSERT_TRUE(engine_->SetExtraMessages()) << data_.ResultCode;
    EXPECT_TRUE(data_.LastCmdOk);
    const sim::Page lines = StoredPage(1015);
    EXPECT_EQ(lines[0], 134);
    EXPECT_EQ(PageBytes(lines, 132, 2), (Bytes{0xFF, 0xFF}));
    ASSERT_TRUE(engine_->GetExtraMessages());
    EXPECT_EQ(data_.ExtraMessages, longest);
    // Line 2 alone may take the whole room.
    data_.ExtraMessages = {"", "", Repeat('2', 247)};
    ASSERT_TRUE(engine_->SetExtraMessages()) << data_.ResultCode;
    ASSERT_TRUE(engine_->GetExtraMessages());
    EXPECT_EQ(data_.ExtraMessages[2], Repeat('2', 247));

    // Past it, nothing is written: neither page, not the part that would fit. A text too
    // long ends with 412, as it always has; one with a character the scale cannot show
    // with 416.
    const sim::Page display = StoredPage(1014), printLines = StoredPage(1015);
    struct Case {
        std::array<std::string, 3> texts;
        int code;
        const char* named;
    };
    for (const Case& c :
         {Case{{Repeat('D', 250), "", ""}, 412, "ExtraMessage_Display \"DDDD"},
          Case{{"", Repeat('1', 126), ""}, 412, "ExtraMessage_PrintLine1 \"1111"},
          Case{{"", "", Repeat('2', 248)}, 412, "ExtraMessage_PrintLine2 \"2222"},
          Case{{"", Repeat('1', 125), Repeat('2', 123)},
               412,
               "ExtraMessage_PrintLine1 and ExtraMessage_PrintLine2 \"1111"},
          Case{{"", "ok", std::string("caf") + kNoCp1251Form}, 416, "ExtraMessage_PrintLine2 \"caf"}}) {
        SCOPED_TRACE(c.named);
        data_.ExtraMessages = c.texts;
        scale_->ClearJournal();
        EXPECT_FALSE(engine_->SetExtraMessages());
        EXPECT_EQ(data_.ResultCode, c.code);
        EXPECT_FALSE(data_.LastCmdOk);
        EXPECT_TRUE(scale_->Journal().empty());
        EXPECT_NE(LogText().find(std::string("{5} UDPModule: SetExtraMessages: ") + c.named),
                  std::string::npos)
            << LogText();
        EXPECT_EQ(data_.ExtraMessages, c.texts);  // the record is not cut either
    }
    EXPECT_EQ(StoredPage(1014), display);
    EXPECT_EQ(StoredPage(1015), printLines);
}

TEST_F(TextPagesTest, APrintLinesPageWithoutALengthGivesAllToLineTwo) {
    sim::Page page{};
    for (size_t i = 7; i < 256; ++i) page[i] = static_cast<uint8_t>('a' + i % 26);
    scale_->Memory().WritePage(0, 1015, page);
    scale_->Memory().WritePage(0, 1014, sim::Page{});
    ASSERT_TRUE(engine_->GetExtraMessages());
    EXPECT_EQ(data_.ExtraMessages[1], "");
    EXPECT_EQ(TextBytes(data_.ExtraMessages[2]), PageBytes(page, 7, 249));
}

TEST_F(TextPagesTest, AFailedSecondPageLeavesTheFirstWritten) {
    scale_->AddFault({2, 1015, 0, sim::FaultKind::ErrorReply, {0x04, 0x00, 0x02}});
    data_.ExtraMessages = {"shown", "l1", "l2"};
    EXPECT_FALSE(engine_->SetExtraMessages());
    EXPECT_FALSE(data_.LastCmdOk);
    EXPECT_EQ(data_.ResultCode, 422);
    EXPECT_EQ(PageBytes(StoredPage(1014), 7, 5), TextBytes("shown"));
}

TEST_F(TextPagesTest, TheServiceMessageTravelsInEightBytes) {
    data_.ServiceMessage = "01234567";
    ASSERT_TRUE(engine_->SetServiceMessage());
    const sim::Page stored = scale_->Memory().ReadPage(sim::kServiceMessageArea, 0);
    EXPECT_EQ(PageBytes(stored, 0, 8), TextBytes("01234567"));
    EXPECT_TRUE(AllZero(stored, 8));

    // Nine bytes or more are refused, not cut to eight; the record keeps the text.
    data_.ServiceMessage = "0123456789";
    scale_->ClearJournal();
    EXPECT_FALSE(engine_->SetServiceMessage());
    EXPECT_EQ(data_.ResultCode, 416);
    EXPECT_TRUE(scale_->Journal().empty());
    EXPECT_EQ(data_.ServiceMessage, "0123456789");
    EXPECT_NE(
        LogText().find("{5} UDPModule: SetServiceMessage: ServiceMessage \"0123456789\" of 10 characters is "
                       "longer than the 8 the field keeps. Nothing was sent."),
        std::string::npos)
        << LogText();
    EXPECT_EQ(scale_->Memory().ReadPage(sim::kServiceMessageArea, 0), stored);

    data_.ServiceMessage = "abc";
    ASSERT_TRUE(engine_->SetServiceMessage());
    data_.ServiceMessage = "zzz";
    ASSERT_TRUE(engine_->GetServiceMessage());
    EXPECT_EQ(data_.ServiceMessage, "abc");
    EXPECT_EQ(Commands(*scale_).end()[-2], (std::pair<int, int>{19, 248}));
}

}  // namespace
}  // namespace engine_test
