// Weight-unit names, extra messages and the service message against the simulated scale.

#include "tests/driver/engine/engine_fixture.h"
#include "tests/support/file_commands.h"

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

TEST_F(TextPagesTest, WeightUnitNamesLieInTheirFieldsCutToTheirRoom) {
    auto& names = data_.WeightUnitNames.Names;
    // Each name longer than its room, marked by its index.
    for (size_t i = 0; i < names.size(); ++i) names[i] = Repeat(static_cast<char>('A' + i), 17);
    ASSERT_TRUE(engine_->SetWeightUnit());
    EXPECT_TRUE(data_.LastCmdOk);
    const sim::Page packet = scale_->Memory().ReadPage(sim::kWeightUnitArea, 248);
    for (size_t i = 0; i < 9; ++i)
        EXPECT_EQ(PageBytes(packet, 14 * i, 14), TextBytes(Repeat(static_cast<char>('A' + i), 14))) << i;
    EXPECT_EQ(PageBytes(packet, 126, 2), (Bytes{0, 0}));
    for (size_t i = 9; i < 25; ++i)
        EXPECT_EQ(PageBytes(packet, 128 + 8 * (i - 9), 8), TextBytes(Repeat(static_cast<char>('A' + i), 8)))
            << i;
    // The record keeps the names whole.
    EXPECT_EQ(names[0].size(), 17u);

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
    EXPECT_EQ(data_.ExtraMessages[0], "Hello" + std::string(244, '\0'));
    EXPECT_EQ(data_.ExtraMessages[1], "abc");
    EXPECT_EQ(data_.ExtraMessages[2], "de" + std::string(242, '\0'));

    // An empty first line: the separator at bytes 7 and 8, line 2 from byte 9.
    data_.ExtraMessages = {"", "", "second"};
    ASSERT_TRUE(engine_->SetExtraMessages());
    EXPECT_EQ(PageBytes(StoredPage(1015), 0, 15),
              (Bytes{9, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 's', 'e', 'c', 'o', 'n', 'd'}));
}

TEST_F(TextPagesTest, TheLongestExtraMessagesStayInsideTheirPages) {
    // At the pages' room the write succeeds.
    data_.ExtraMessages = {Repeat('D', 249), Repeat('1', 125), Repeat('2', 122)};
    ASSERT_TRUE(engine_->SetExtraMessages()) << data_.ResultCode;
    EXPECT_TRUE(data_.LastCmdOk);

    // Past it, what fits is written and the write ends with 412: the scale does not hold
    // the texts the client gave.
    data_.ExtraMessages = {Repeat('D', 300), Repeat('1', 200), Repeat('2', 200)};
    EXPECT_FALSE(engine_->SetExtraMessages());
    EXPECT_EQ(data_.ResultCode, 412);
    EXPECT_FALSE(data_.LastCmdOk);
    EXPECT_NE(
        LogText().find("UDPModule: 2 extra-message page(s) written with their text cut to the page's room; "
                       "the write ends with code 412."),
        std::string::npos)
        << LogText();
    // The record keeps the cut texts.
    EXPECT_EQ(data_.ExtraMessages[0], Repeat('D', 255));
    EXPECT_EQ(data_.ExtraMessages[1], Repeat('1', 125));
    EXPECT_EQ(data_.ExtraMessages[2], Repeat('2', 125));
    // The pages hold what fits: 249 display bytes; line 1 whole, line 2 up to the page's end.
    const sim::Page display = StoredPage(1014);
    EXPECT_EQ(PageBytes(display, 7, 249), TextBytes(Repeat('D', 249)));
    const sim::Page lines = StoredPage(1015);
    EXPECT_EQ(lines[0], 134);
    EXPECT_EQ(PageBytes(lines, 7, 125), TextBytes(Repeat('1', 125)));
    EXPECT_EQ(PageBytes(lines, 132, 2), (Bytes{0xFF, 0xFF}));
    EXPECT_EQ(PageBytes(lines, 134, 122), TextBytes(Repeat('2', 122)));
    // Nothing went past the packet: each write was one 259-byte datagram.
    for (const sim::JournalEntry& entry : scale_->Journal()) EXPECT_LE(entry.request.size(), 259u);

    ASSERT_TRUE(engine_->GetExtraMessages());
    EXPECT_EQ(data_.ExtraMessages[0], Repeat('D', 249));
    EXPECT_EQ(data_.ExtraMessages[1], Repeat('1', 125));
    EXPECT_EQ(data_.ExtraMessages[2], Repeat('2', 122));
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
    data_.ServiceMessage = "0123456789";
    ASSERT_TRUE(engine_->SetServiceMessage());
    EXPECT_EQ(data_.ServiceMessage, "01234567");
    const sim::Page stored = scale_->Memory().ReadPage(sim::kServiceMessageArea, 0);
    EXPECT_EQ(PageBytes(stored, 0, 8), TextBytes("01234567"));
    EXPECT_TRUE(AllZero(stored, 8));

    data_.ServiceMessage = "abc";
    ASSERT_TRUE(engine_->SetServiceMessage());
    data_.ServiceMessage = "zzz";
    ASSERT_TRUE(engine_->GetServiceMessage());
    EXPECT_EQ(data_.ServiceMessage, std::string("abc\0\0\0\0\0", 8));
    EXPECT_EQ(Commands(*scale_).end()[-2], (std::pair<int, int>{19, 248}));
}

}  // namespace
}  // namespace engine_test
