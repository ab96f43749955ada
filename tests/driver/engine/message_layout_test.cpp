// The wire forms of a message: the worked examples byte for byte, the choice of form,
// decoding of what a scale returns (also records that are cut or damaged), and the
// blocks of the extended-text area.

#include "driver/engine/message_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "driver/engine/message_buffer.h"
#include "tests/support/hex_bytes.h"

namespace {

using testutil::Bytes;
using testutil::Hex;
using testutil::Slice;

Bytes Repeat(const Bytes& unit, int times) {
    Bytes out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
    return out;
}

MMessage Msg(std::vector<std::string> lines) {
    MMessage m;
    for (size_t i = 0; i < lines.size(); ++i) SetMessageLine(m, static_cast<int>(i) + 1, lines[i]);
    return m;
}

std::vector<std::string> Lines(const MMessage& m) {
    std::vector<std::string> out;
    for (int line = 1; line <= 16; ++line) out.push_back(MessageLine(m, line));
    return out;
}

std::vector<std::string> Sixteen(std::vector<std::string> lines) {
    lines.resize(16);
    return lines;
}

Bytes PlainPayload(const MMessage& m) {
    Bytes payload(256, 0xEE);
    BuildPlainRecord(m, payload);
    return payload;
}

TEST(MessageOldLayout, WorkedExamplePlainRecord) {
    const Bytes payload = PlainPayload(Msg({"AB", "C"}));
    Bytes expected = Hex("0B 0E 10 12 14 16 18 41 42 0D 0A 43 0D 0A");
    const Bytes pairs = Repeat(Hex("0D 0A"), 13);
    expected.insert(expected.end(), pairs.begin(), pairs.end());
    expected.resize(256, 0);
    EXPECT_EQ(payload, expected);

    const MMessage back = DecodePlainRecord(payload);
    EXPECT_EQ(Lines(back), Sixteen({"AB", "C"}));
}

// The plain record as it reads: the lines each followed by CR LF save the last, behind a
// start table that names lines 2..8 where the text has not passed byte 233, cut at 240.
Bytes PlainRecordAsItReads(const std::vector<std::string>& lines) {
    std::string text(7, '0');
    for (size_t i = 0; i < 16; ++i) {
        if (i >= 1 && i <= 7 && text.size() <= 233) text[i - 1] = static_cast<char>(text.size());
        text += i < lines.size() ? lines[i] : std::string();
        text += "\r\n";
    }
    text.resize(text.size() - 2);
    Bytes record(256, 0);
    std::copy_n(text.begin(), std::min<size_t>(240, text.size()), record.begin());
    return record;
}

TEST(MessageOldLayout, PlainRecordIsTheJoinedLinesCutAtItsEnd) {
    const size_t lengths[] = {0, 1, 2, 5, 13, 30, 100, 200, 225, 226, 231, 232, 233, 234, 238, 239, 240, 300};
    std::mt19937 random(23);
    std::uniform_int_distribution<size_t> pick(0, std::size(lengths) - 1), count(1, 16);
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::string> lines(count(random));
        for (size_t i = 0; i < lines.size(); ++i)
            lines[i] = std::string(round % 3 == 0 ? lengths[pick(random)] : lengths[pick(random)] % 20,
                                   static_cast<char>('a' + i));
        ASSERT_EQ(PlainPayload(Msg(lines)), PlainRecordAsItReads(lines)) << "round " << round;
    }
}

// A message read back and written again must give the very record it came from, or every
// read-and-write of unchanged messages changes them on the scale.
TEST(MessageOldLayout, PlainRecordReadBackAndWrittenAgainIsTheSameRecord) {
    const std::vector<std::string> cases[] = {
        {"AB", "C"},
        {"one", "two", "", "four", "five", "six", "seven", "eight", "nine", "ten"},
        {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15", "16"},
        {"", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "only line 16"},
        {std::string(230, 'x'), "tail", "more"},  // cut after byte 239
    };
    for (const auto& lines : cases) {
        const Bytes first = PlainPayload(Msg(lines));
        const MMessage back = DecodePlainRecord(first);
        EXPECT_EQ(PlainPayload(back), first) << lines.front();
        if (lines[0].size() < 100) {
            EXPECT_EQ(Lines(back), Sixteen(lines));
        }
    }
}

TEST(MessageOldLayout, LinesBeyondOffset233KeepTheZeroCharacter) {
    const MMessage m = Msg({std::string(200, 'a'), std::string(30, 'b'), "c", "d"});
    const Bytes payload = PlainPayload(m);
    // Line 2 starts at 209, line 3 at 241: beyond 233, so its byte and all later keep '0'.
    EXPECT_EQ(Slice(payload, 0, 7), Hex("D1 30 30 30 30 30 30"));
    EXPECT_EQ(payload[238], 'b');
    EXPECT_EQ(payload[239], 0x0D);
    EXPECT_EQ(Slice(payload, 240, 16), Bytes(16, 0));
}

TEST(MessageOldLayout, CutRecordReadsBackWithoutLosingTheCutText) {
    // With long texts off a long message goes as a plain record cut after byte 239; its
    // start table then holds '0' characters, which must not be taken for offsets 48.
    const MMessage m = Msg({std::string(230, 'x'), "tail", "more"});
    const MMessage back = DecodePlainRecord(PlainPayload(m));
    EXPECT_EQ(Lines(back), Sixteen({std::string(230, 'x'), "t"}));

    const MMessage m2 = Msg({std::string(20, 'p'), std::string(200, 'q'), "r", "s"});
    EXPECT_EQ(Lines(DecodePlainRecord(PlainPayload(m2))),
              Sixteen({std::string(20, 'p'), std::string(200, 'q'), "r", "s"}));
}

TEST(MessageOldLayout, DamagedRecords) {
    // A NUL inside a line reads as a blank; a start table that points backwards ends the
    // table; a record without any terminator leaves its last line empty.
    Bytes payload =
        PlainPayload(Msg({"A\x01"
                          "B",
                          "CD"}));
    payload[8] = 0;
    EXPECT_EQ(MessageLine(DecodePlainRecord(payload), 1), "A B");

    Bytes backwards = PlainPayload(Msg({"AB", "C"}));
    backwards[1] = 0x05;  // line 3 "starts" before line 2
    EXPECT_EQ(Lines(DecodePlainRecord(backwards)), Sixteen({"AB", "C"}));

    Bytes noEnd(256, 'z');
    noEnd[0] = 9;  // not preceded by CR LF, so no line start
    EXPECT_EQ(Lines(DecodePlainRecord(noEnd)), Sixteen({}));
}

TEST(MessageOldLayout, Classify) {
    struct Case {
        const char* bytes;
        OldRecordKind kind;
        int textSize;
        int firstBlock;
    } cases[] = {
        {"FF FF FF 00 00 00", OldRecordKind::EmptySlot, 0, 0},
        {"00 00 01 4C 0B B8", OldRecordKind::ExtendedText, 332, 3000},
        {"00 00 00 01 00 00", OldRecordKind::ExtendedText, 1, 0},
        {"00 00 00 00 0B B8", OldRecordKind::Plain, 0, 0},
        {"FF FF 00 00 00 00", OldRecordKind::Plain, 0, 0},
        {"0B 0E 10 12 14 16", OldRecordKind::Plain, 0, 0},
    };
    for (const Case& c : cases) {
        const OldRecordInfo info = ClassifyOldRecord(Hex(c.bytes));
        EXPECT_EQ(info.Kind, c.kind) << c.bytes;
        EXPECT_EQ(info.TextSize, c.textSize) << c.bytes;
        EXPECT_EQ(info.FirstBlock, c.firstBlock) << c.bytes;
    }
}

TEST(MessageExtendedText, WorkedExample) {
    const MMessage m = Msg({std::string(300, 'T')});
    Bytes record(256, 0xEE);
    BuildExtTextRecord(m, 3000, record);
    Bytes expected = Hex("00 00 01 4C 0B B8");
    expected.resize(256, 0);
    EXPECT_EQ(record, expected);

    const Bytes chain = [&] {
        auto c = BuildExtTextChain(m, 3000);
        return Bytes(c.begin(), c.end());
    }();
    ASSERT_EQ(chain.size(), 512u);
    EXPECT_EQ(Slice(chain, 0, 12), Hex("01 4C B8 0B 00 46 01 2C 01 74 00 00"));
    EXPECT_EQ(Slice(chain, 64, 6), Hex("01 90 00 00 00 00"));
    EXPECT_EQ(std::string(chain.begin() + 70, chain.begin() + 370), std::string(300, 'T'));
    EXPECT_EQ(Slice(chain, 370, 32), Repeat(Hex("0D 0A"), 16));
    EXPECT_EQ(Slice(chain, 402, 110), Bytes(110, 0));

    const ExtTextHeader header = ParseExtTextHeader(Slice(chain, 0, 256));
    EXPECT_EQ(header.TextSize, 332);
    EXPECT_EQ(ExtTextBlocksToFetch(header), 1);
    EXPECT_EQ(Lines(*DecodeExtTextChain(chain, header)), Sixteen({std::string(300, 'T')}));
}

TEST(MessageExtendedText, ChainRoundTripOfSixteenLines) {
    std::vector<std::string> lines;
    for (int i = 0; i < 16; ++i)
        lines.push_back(std::string(static_cast<size_t>(i * 7), static_cast<char>('a' + i)));
    lines[3] = "";
    const MMessage m = Msg(lines);
    const std::vector<uint8_t> chain = BuildExtTextChain(m, 77);
    const ExtTextHeader header = ParseExtTextHeader(std::span<const uint8_t>(chain.data(), 256));
    EXPECT_EQ(header.Lines.size(), 16u);
    EXPECT_EQ(ExtTextBlocksToFetch(header), static_cast<int>(chain.size() / 256) - 1);
    EXPECT_EQ(Lines(*DecodeExtTextChain(chain, header)), lines);
}

TEST(MessageExtendedText, BlocksToFetch) {
    struct Case {
        int textSize;
        int line1Offset;
        int blocks;
    } cases[] = {{186, 70, 0}, {187, 70, 1}, {400, 70, 1}, {442, 70, 1}, {443, 70, 2}, {65535, 70, 256}};
    for (const Case& c : cases) {
        ExtTextHeader h;
        h.TextSize = c.textSize;
        h.Lines.push_back({10, c.line1Offset});
        EXPECT_EQ(ExtTextBlocksToFetch(h), c.blocks) << c.textSize;
    }
    EXPECT_EQ(ExtTextBlocksToFetch(ExtTextHeader{5000, {}}), 0);  // no table: nothing to fetch
}

// The longest text a message may have (1001 bytes) makes a chain of 1103 bytes whose
// last lines lie past byte 1024: the table is checked against the chain fetched.
TEST(MessageExtendedText, LineTableIsCheckedAgainstTheChainFetched) {
    const struct {
        std::vector<std::string> lines;
    } cases[] = {
        {{std::string(1000, 'a'), "b"}},
        {{std::string(900, 'a'), "", "", "", "", "", "", "", "", "", "", "", "", "", "",
          std::string(101, 'z')}},
        {std::vector<std::string>(16, std::string(62, 'w'))},  // 992 bytes in 16 lines
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> chain = BuildExtTextChain(Msg(c.lines), 3000);
        const ExtTextHeader header = ParseExtTextHeader(std::span<const uint8_t>(chain.data(), 256));
        EXPECT_EQ(ExtTextBlocksToFetch(header), static_cast<int>(chain.size() / 256) - 1);
        const std::optional<MMessage> back = DecodeExtTextChain(chain, header);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(Lines(*back), Sixteen(c.lines));
        // One block fewer than the table needs: the last line lies outside the chain.
        EXPECT_FALSE(DecodeExtTextChain(std::span(chain).first(chain.size() - 256), header).has_value());
    }

    // An offset or length past the chain fetched, however small the numbers.
    Bytes chain(512, 'k');
    EXPECT_FALSE(DecodeExtTextChain(chain, ExtTextHeader{300, {{10, 250}, {100, 500}}}).has_value());
    EXPECT_FALSE(DecodeExtTextChain(chain, ExtTextHeader{300, {{10, 513}}}).has_value());
    // Inside the chain fetched, but past the size the chain states (70 + 300 bytes): the
    // bytes there belong to another text.
    EXPECT_FALSE(DecodeExtTextChain(chain, ExtTextHeader{300, {{10, 250}, {12, 500}}}).has_value());
    EXPECT_FALSE(DecodeExtTextChain(chain, ExtTextHeader{300, {{10, 250}, {12, 359}}}).has_value());
    const std::optional<MMessage> inside =
        DecodeExtTextChain(chain, ExtTextHeader{300, {{10, 250}, {12, 358}}});
    ASSERT_TRUE(inside.has_value());
    EXPECT_EQ(Lines(*inside), Sixteen({std::string(10, 'k'), std::string(12, 'k')}));
}

TEST(MessageNewLayout, WorkedExample) {
    const auto block = BuildNewLayoutBlock(Msg({"AB", "C"}));
    Bytes expected = Hex("23 00 07 00 00 00 00 41 42 0D 0A 43 0D 0A");
    const Bytes pairs = Repeat(Hex("0D 0A"), 14);
    expected.insert(expected.end(), pairs.begin(), pairs.end());
    expected.resize(1024, ' ');
    EXPECT_EQ(Bytes(block.begin(), block.end()), expected);
    EXPECT_EQ(Lines(DecodeNewLayoutBlock(block)), Sixteen({"AB", "C"}));

    for (int q = 0; q < 4; ++q) EXPECT_EQ(NewLayoutQuarterParameter(6, q), 6 + 16384 * q);
}

TEST(MessageNewLayout, LongTextIsCutTo1017) {
    std::vector<std::string> lines(16, std::string(62, 'w'));  // 992 text + 32 separators
    const auto block = BuildNewLayoutBlock(Msg(lines));
    EXPECT_EQ(block[0] | (block[1] << 8), 1017);
    EXPECT_EQ(block[1023], 'w');  // the last line lost its separator and 5 characters
    const MMessage back = DecodeNewLayoutBlock(block);
    EXPECT_EQ(MessageLine(back, 15), std::string(62, 'w'));
    // Line 16 keeps what the block holds of it.
    EXPECT_EQ(MessageLine(back, 16), std::string(57, 'w'));
}

TEST(MessageNewLayout, Decoding) {
    std::vector<std::string> all16;
    for (int i = 0; i < 16; ++i) all16.push_back("L" + std::to_string(i + 1));
    struct Case {
        const char* what;
        std::vector<std::string> written;
        std::vector<std::string> read;
    } cases[] = {
        {"an empty line between texts stays", {"one", "", "three"}, {"one", "", "three"}},
        {"empty and blank lines before the text and blanks around it stay",
         {"", "  ", " x "},
         {"", "  ", " x "}},
        {"a carriage return alone stays in its line", {"a\r", "\rb"}, {"a\r", "\rb"}},
        {"a message of 16 lines comes back whole", all16, all16},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Lines(DecodeNewLayoutBlock(BuildNewLayoutBlock(Msg(c.written)))), Sixteen(c.read))
            << c.what;

    // A line feed alone ends a line as a CR LF does.
    Bytes lineFeeds = Hex("0A 00 07 00 00 00 00");
    for (char c : std::string("a\n\nb\r\nc\n")) lineFeeds.push_back(static_cast<uint8_t>(c));
    EXPECT_EQ(Lines(DecodeNewLayoutBlock(lineFeeds)), Sixteen({"a", "", "b", "c"}));

    // Nine lines that fill the 1017 bytes: a CR on the last byte would read as the cut
    // separator, so such a text does not go in this layout.
    std::vector<std::string> nine(8, std::string(100, 'x'));
    nine.push_back(std::string(200, 'y') + "y");
    EXPECT_TRUE(NewLayoutHolds(Msg(nine)));
    nine.back().back() = '\r';
    EXPECT_FALSE(NewLayoutHolds(Msg(nine)));
    nine.back().pop_back();
    EXPECT_TRUE(NewLayoutHolds(Msg(nine)));
    nine.back().back() = '\r';
    EXPECT_EQ(Lines(DecodeNewLayoutBlock(BuildNewLayoutBlock(Msg(nine)))), Sixteen(nine));

    const Bytes erased(1024, 0xFF);
    EXPECT_EQ(Lines(DecodeNewLayoutBlock(erased)), Sixteen({}));
    EXPECT_EQ(Lines(DecodeNewLayoutBlock(Bytes(5, 0))), Sixteen({}));
}

TEST(MessageForm, ChoiceByTextAndScale) {
    const MessageLayoutFlags oldScale{false, true, true};
    const MessageLayoutFlags newScale{true, true, true};
    const MessageLayoutFlags longOff{false, false, true};
    const MessageLayoutFlags noArea{false, true, false};
    std::vector<std::string> spread(16, std::string(14, 's'));
    spread[15] = std::string(23, 's');  // 233 text bytes over 16 lines: 263 with separators
    struct Case {
        const char* what;
        MMessage message;
        MessageLayoutFlags flags;
        MessageForm form;
    } cases[] = {
        {"no text", Msg({"", ""}), oldScale, MessageForm::Empty},
        {"no text, new scale", MMessage{}, newScale, MessageForm::Empty},
        {"1001 bytes", Msg({std::string(1000, 'a'), "b"}), newScale, MessageForm::NewLayout},
        {"1001 bytes, old scale", Msg({std::string(1001, 'a')}), oldScale, MessageForm::ExtendedText},
        {"1002 bytes", Msg({std::string(1001, 'a'), "b"}), newScale, MessageForm::TooLong},
        {"1002 bytes, long texts off", Msg({std::string(1002, 'a')}), longOff, MessageForm::TooLong},
        {"233 bytes", Msg({std::string(233, 'a')}), oldScale, MessageForm::Plain},
        {"234 bytes", Msg({std::string(234, 'a')}), oldScale, MessageForm::ExtendedText},
        {"233 bytes over 16 lines", Msg(spread), oldScale, MessageForm::ExtendedText},
        // Line 3 would start at 237, which the start table cannot name: it would read back
        // merged into line 2.
        {"line 3 past offset 233", Msg({std::string(224, 'A'), "ab", "cd"}), oldScale,
         MessageForm::ExtendedText},
        {"line 2 at offset 233", Msg({std::string(224, 'A'), "ab"}), oldScale, MessageForm::Plain},
        {"line 10 behind line 8 at 232", Msg({std::string(211, 'A'), "", "", "", "", "", "", "", "", "x"}),
         oldScale, MessageForm::Plain},
        {"empty lines past offset 233", Msg({std::string(224, 'A'), "ab", "", ""}), oldScale,
         MessageForm::Plain},
        {"line 3 past offset 233, no area", Msg({std::string(224, 'A'), "ab", "cd"}), noArea,
         MessageForm::Plain},
        {"long, long texts off", Msg({std::string(500, 'a')}), longOff, MessageForm::Plain},
        {"long, no extended-text area", Msg({std::string(500, 'a')}), noArea, MessageForm::Plain},
        {"short, new scale", Msg({"x"}), newScale, MessageForm::NewLayout},
    };
    for (const Case& c : cases) EXPECT_EQ(ChooseMessageForm(c.message, c.flags), c.form) << c.what;
}

TEST(MessageForm, FlagsFromTheScale) {
    MScaleData data;
    data.NewStructure = true;
    data.EnableLongText = false;
    data.ExtendedTextBlock = 3000;
    MessageLayoutFlags f = MessageLayoutFlags::FromScaleData(data);
    EXPECT_TRUE(f.NewStructure);
    EXPECT_FALSE(f.EnableLongText);
    EXPECT_TRUE(f.HasExtTextArea);
    data.ExtendedTextBlock = 0;
    data.NoExtendedTextBlock = true;
    EXPECT_FALSE(MessageLayoutFlags::FromScaleData(data).HasExtTextArea);
}

TEST(ExtTextArea, ChainsAndTheirFirstBlock) {
    EXPECT_TRUE(ExtTextMayStartAt(4002));
    EXPECT_FALSE(ExtTextMayStartAt(4003));
    EXPECT_EQ(ExtTextChainBlocks(Msg({std::string(154, 'a')})), 1);  // 70 + 154 + 32 = 256
    EXPECT_EQ(ExtTextChainBlocks(Msg({std::string(155, 'a')})), 2);
    EXPECT_EQ(ExtTextChainBlocks(Msg({std::string(1001, 'a')})), 5);
    for (const auto& lines :
         {std::vector<std::string>{std::string(300, 'x')}, {std::string(1000, 'y'), "z"}}) {
        const MMessage m = Msg(lines);
        EXPECT_EQ(static_cast<int>(BuildExtTextChain(m, 3000).size()), ExtTextChainBlocks(m) * 256);
    }
}

TEST(OccupancyBitmap, CountedSlotsAndTheOldLayoutScan) {
    struct Case {
        const char* what;
        Bytes bitmap;
        int maxMessages;
        std::vector<int> slots;
        int scanLimit;
    } cases[] = {
        {"FF FF with 10: the last byte counts whole",
         Hex("FF FF"),
         10,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
         16},
        {"messages 9, 10 and 14 with 10", Hex("00 23"), 10, {8, 9, 13}, 16},
        {"messages 1 to 3 with 3", Hex("07 00"), 3, {0, 1, 2}, 8},
        {"whole last byte", Hex("00 81 00 00"), 16, {8, 15}, 16},
        {"beyond the capacity", Hex("01 00 04"), 8, {0}, 24},
        {"capacity 0", Hex("03 00"), 0, {0, 1}, 8},
        {"empty", Hex("00 00"), 100, {}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CountedMessageSlots(c.bitmap, c.maxMessages), c.slots) << c.what;
        EXPECT_EQ(OccupancyScanLimit(c.bitmap), c.scanLimit) << c.what;
    }
}

}  // namespace
