// The wire forms of a message: the worked examples byte for byte, the choice of form,
// decoding of what a scale returns (also records that are cut or damaged), and the
// blocks of the extended-text area.

#include "driver/engine/message_layout.h"

#include <gtest/gtest.h>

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

const std::string kCRLF = "\r\n";

TEST(MessageOldLayout, WorkedExamplePlainRecord) {
    const Bytes payload = PlainPayload(Msg({"AB", "C"}));
    Bytes expected = Hex("0B 0E 10 12 14 16 18 41 42 0D 0A 43 0D 0A");
    const Bytes pairs = Repeat(Hex("0D 0A"), 13);
    expected.insert(expected.end(), pairs.begin(), pairs.end());
    expected.resize(256, 0);
    EXPECT_EQ(payload, expected);

    const MMessage back = DecodePlainRecord(payload);
    std::string line8;
    for (int i = 0; i < 8; ++i) line8 += kCRLF;  // lines 8..16 with their separators
    EXPECT_EQ(Lines(back), Sixteen({"AB", "C", "", "", "", "", "", line8}));
}

TEST(MessageOldLayout, PlainRecordReadsBackSevenLinesAndTheRest) {
    const MMessage m = Msg({"one", "two", "", "four", "five", "six", "seven", "eight", "nine", "ten"});
    const MMessage back = DecodePlainRecord(PlainPayload(m));
    EXPECT_EQ(Lines(back), Sixteen({"one", "two", "", "four", "five", "six", "seven",
                                    "eight\r\nnine\r\nten\r\n\r\n\r\n\r\n\r\n\r\n"}));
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
    EXPECT_EQ(Lines(back), Sixteen({std::string(230, 'x') + "\r\nt"}));

    const MMessage m2 = Msg({std::string(20, 'p'), std::string(200, 'q'), "r", "s"});
    EXPECT_EQ(Lines(DecodePlainRecord(PlainPayload(m2))),
              Sixteen({std::string(20, 'p'), std::string(200, 'q'), "r\r\ns\r\n\r\n\r"}));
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
    std::string line2 = "C";
    for (int i = 0; i < 14; ++i) line2 += kCRLF;
    EXPECT_EQ(Lines(DecodePlainRecord(backwards)), Sixteen({"AB", line2}));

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

    const auto header = ParseExtTextHeader(Slice(chain, 0, 256));
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->TextSize, 332);
    EXPECT_EQ(ExtTextBlocksToFetch(*header), 1);
    EXPECT_EQ(Lines(DecodeExtTextChain(chain, *header)), Sixteen({std::string(300, 'T')}));
}

TEST(MessageExtendedText, ChainRoundTripOfSixteenLines) {
    std::vector<std::string> lines;
    for (int i = 0; i < 16; ++i)
        lines.push_back(std::string(static_cast<size_t>(i * 7), static_cast<char>('a' + i)));
    lines[3] = "";
    const MMessage m = Msg(lines);
    const std::vector<uint8_t> chain = BuildExtTextChain(m, 77);
    const auto header = ParseExtTextHeader(std::span<const uint8_t>(chain.data(), 256));
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->Lines.size(), 16u);
    EXPECT_EQ(ExtTextBlocksToFetch(*header), static_cast<int>(chain.size() / 256) - 1);
    EXPECT_EQ(Lines(DecodeExtTextChain(chain, *header)), lines);
}

TEST(MessageExtendedText, BlocksToFetch) {
    struct Case {
        int textSize;
        int line1Offset;
        int blocks;
    } cases[] = {{186, 70, 0}, {187, 70, 1}, {400, 70, 1}, {442, 70, 1}, {443, 70, 2}, {65535, 70, 7}};
    for (const Case& c : cases) {
        ExtTextHeader h;
        h.TextSize = c.textSize;
        h.Lines.push_back({10, c.line1Offset});
        EXPECT_EQ(ExtTextBlocksToFetch(h), c.blocks) << c.textSize;
    }
    EXPECT_EQ(ExtTextBlocksToFetch(ExtTextHeader{5000, {}}), 0);  // no table: nothing to fetch
}

TEST(MessageExtendedText, LineTableIsCheckedAgainstLimitsAndTheChain) {
    Bytes block(256, 0);
    block[1] = 200;
    const Bytes entries = Hex("00 46 00 0A  04 00 04 00  00 00");
    std::copy(entries.begin(), entries.end(), block.begin() + 4);
    auto header = ParseExtTextHeader(block);
    ASSERT_TRUE(header.has_value());  // 1024 is still allowed
    EXPECT_EQ(header->Lines.size(), 2u);

    block[8] = 0x04;
    block[9] = 0x01;  // offset 1025
    EXPECT_FALSE(ParseExtTextHeader(block).has_value());
    block[8] = 0x00;
    block[9] = 0x50;
    block[10] = 0x04;
    block[11] = 0x01;  // length 1025
    EXPECT_FALSE(ParseExtTextHeader(block).has_value());

    // Lines that run past the fetched chain are cut at its end.
    ExtTextHeader h{300, {{10, 250}, {100, 500}, {5, 600}}};
    Bytes chain(512, 'k');
    EXPECT_EQ(Lines(DecodeExtTextChain(chain, h)), Sixteen({std::string(10, 'k'), std::string(12, 'k'), ""}));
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
    // The reader keeps 1000 characters: 15 lines of 62 and their line feeds leave 55.
    EXPECT_EQ(MessageLine(back, 16), std::string(55, 'w'));
}

TEST(MessageNewLayout, Decoding) {
    std::vector<std::string> all16;
    for (int i = 0; i < 16; ++i) all16.push_back("L" + std::to_string(i + 1));
    struct Case {
        const char* what;
        std::vector<std::string> written;
        std::vector<std::string> read;
    } cases[] = {
        {"an empty line is dropped and later lines move up", {"one", "", "three"}, {"one", "three"}},
        {"leading blank lines and blanks go", {"", "  ", " x "}, {"x"}},
        {"a message of 16 lines comes back whole", all16, all16},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Lines(DecodeNewLayoutBlock(BuildNewLayoutBlock(Msg(c.written)))), Sixteen(c.read))
            << c.what;

    const Bytes erased(1024, 0xFF);
    EXPECT_EQ(Lines(DecodeNewLayoutBlock(erased)), Sixteen({std::string(1000, '\xFF')}));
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

TEST(ExtTextArea, BlocksAreHandedOutInTurnUpToTheLastBlock) {
    MScaleData data;
    data.ExtendedTextBlock = 3000;
    EXPECT_EQ(ExtTextNextBlock(data, 0), 3000);
    EXPECT_EQ(ExtTextNextBlock(data, 2), 3002);
    AdvanceExtTextCursor(data, 5);
    AdvanceExtTextCursor(data, -2);  // nothing is handed back
    EXPECT_EQ(ExtTextNextBlock(data, 0), 3005);
    EXPECT_EQ(ExtTextNextBlock(data, 3), 3008);
    EXPECT_TRUE(ExtTextMayStartAt(4002));
    EXPECT_FALSE(ExtTextMayStartAt(4003));
}

}  // namespace
