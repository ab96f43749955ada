// Writing and reading messages against the simulated scale: what goes on the wire, what
// the scale keeps, and what a read brings back, on each message layout.

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "driver/engine/message_buffer.h"
#include "driver/engine/message_layout.h"
#include "driver/engine/scale_lock.h"
#include "tests/driver/engine/engine_fixture.h"

namespace engine_test {
namespace {

const bool kShortTimeouts = UseShortTimeouts();

constexpr int kAreaStart = 3000;  // the simulated scale's first extended-text block
// The first block a chain takes: the area's first keeps a copy of the stamp (the guard).
constexpr int kFirstChain = kAreaStart + 1;

using Lines = std::vector<std::string>;
using Commands_t = std::vector<std::pair<int, int>>;

MMessage Message(const Lines& lines) {
    MMessage message;
    for (size_t i = 0; i < lines.size(); ++i) SetMessageLine(message, static_cast<int>(i) + 1, lines[i]);
    return message;
}

Lines LinesOf(const MMessage& message) {
    Lines lines;
    for (int k = 1; k <= kMessageLineCount; ++k) lines.push_back(MessageLine(message, k));
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// Sixteen lines of width bytes each, every line telling its number.
Lines SixteenLines(size_t width) {
    Lines lines;
    for (int k = 1; k <= kMessageLineCount; ++k)
        lines.push_back(std::string(width, static_cast<char>('a' + k)));
    return lines;
}

// The message commands of the scale's journal (writes, reads and text blocks).
Commands_t MessageCommands(const sim::ScaleSimulator& scale) {
    Commands_t out;
    for (const auto& [command, parameter] : Commands(scale)) {
        if (command == 98 || command == 114 || command == 115 || command == 121 || command == 122)
            out.emplace_back(command, parameter);
    }
    return out;
}

// What a clean write sends. One that takes blocks first reads the stamp block and the area's
// first block (the end check compares both), leaves its
// own stamp, read back, then reads each block it takes (no text the record does not know of
// may lie there) and the stamp once more (no other computer took blocks meanwhile); its
// chains go next and are read back before any record points at them. Then each record
// once, and its read-back (114 with the same parameter), and the stamp a last time.
// vouched: the scale's stamp and the guard were this machine's, so the blocks are not read
// before they are written; otherwise (a machine with no record of the scale) they are.
Commands_t WithReadBack(const Commands_t& written, bool vouched = false) {
    Commands_t out;
    const bool chains =
        std::any_of(written.begin(), written.end(), [](const auto& c) { return c.first == 121; });
    if (chains) {
        out.emplace_back(122, 0xFFFF);
        out.emplace_back(122, kAreaStart);  // the first block: the end check compares it
        out.emplace_back(121, 0xFFFF);
        out.emplace_back(122, 0xFFFF);
        out.emplace_back(121, kAreaStart);
        if (!vouched)
            for (const auto& [command, parameter] : written)
                if (command == 121) out.emplace_back(122, parameter);
        out.emplace_back(122, 0xFFFF);
    }
    for (const auto& [command, parameter] : written)
        if (command == 121) out.emplace_back(121, parameter);
    for (const auto& [command, parameter] : written)
        if (command == 121) out.emplace_back(122, parameter);
    for (const auto& [command, parameter] : written)
        if (command == 98 || command == 115) out.emplace_back(command, parameter);
    for (const auto& [command, parameter] : written)
        if (command == 98 || command == 115) out.emplace_back(114, parameter);
    // The end check: the stamp, and the guard on the area's first block.
    if (chains) {
        out.emplace_back(122, 0xFFFF);
        out.emplace_back(122, kAreaStart);
    }
    return out;
}

// Message records and text blocks read, none written.
bool OnlyReads(const Commands_t& commands) {
    return !commands.empty() && std::all_of(commands.begin(), commands.end(),
                                            [](const auto& c) { return c.first == 114 || c.first == 122; });
}

bool SessionClosed(const sim::ScaleSimulator& scale) {
    const Commands_t commands = Commands(scale);
    return !commands.empty() && commands.back() == std::make_pair(14, 2);
}

class MessageTransferTest : public EngineTest {
  protected:
    void StartScale(int structure = 0, int areaStart = kAreaStart) {
        StartUdpScale();
        sim::IdentityConfig identity;
        identity.structure = static_cast<uint8_t>(structure);
        identity.extendedTextBlock = areaStart;
        scale_->SetIdentity(identity);
    }

    // A fresh buffer holding the given messages by number.
    void Fill(const std::vector<std::pair<int, Lines>>& messages) {
        engine_->InitBufferMessages();
        for (const auto& [number, lines] : messages) data_.MessageBuffer[number - 1] = Message(lines);
    }

    // The buffer after a read: the numbers that hold text, with their lines.
    std::vector<std::pair<int, Lines>> Stored() const {
        std::vector<std::pair<int, Lines>> out;
        for (size_t i = 0; i < data_.MessageBuffer.size(); ++i) {
            Lines lines = LinesOf(data_.MessageBuffer[i]);
            if (!lines.empty()) out.emplace_back(static_cast<int>(i) + 1, lines);
        }
        return out;
    }
};

struct LayoutCase {
    const char* what;
    int structure;
    bool update;
    std::vector<std::pair<int, Lines>> messages;
    Commands_t written;  // message commands of the write
    std::vector<std::pair<int, Lines>> readBack;
};

TEST_F(MessageTransferTest, WrittenMessagesReadBackOnEachLayout) {
    const std::string cyrillic = text::Utf8ToCp1251("Молоко 3,2%");
    const LayoutCase cases[] = {
        {"old layout, plain records, set",
         0,
         false,
         {{1, {"AB", "C"}},
          {2, {cyrillic, "", "third line"}},
          {3, {"1", "2", "3", "4", "5", "6", "7", "8", "9"}}},
         {{98, 0}, {98, 1}, {98, 2}},
         {{1, Lines({"AB", "C"})},
          {2, Lines({cyrillic, "", "third line"})},
          {3, Lines({"1", "2", "3", "4", "5", "6", "7", "8", "9"})}}},
        {"old layout, plain records, update",
         0,
         true,
         {{1, {"AB", "C"}}, {2, {cyrillic}}},
         {{115, 0}, {115, 1}},
         {{1, Lines({"AB", "C"})}, {2, Lines({cyrillic})}}},
        {"old layout, extended texts between plain records",
         0,
         true,
         {{1, {std::string(300, 'x')}}, {2, {"short"}}, {3, SixteenLines(20)}},
         // 402 and 422 chain bytes: two blocks each, sent before the records that point at them.
         {{121, 3001}, {121, 3002}, {121, 3003}, {121, 3004}, {115, 0}, {115, 1}, {115, 2}},
         {{1, {std::string(300, 'x')}}, {2, Lines({"short"})}, {3, SixteenLines(20)}}},
        {"new structure",
         1,
         false,
         {{1, {"AB", "C"}}, {2, SixteenLines(58)}, {4, {cyrillic}}},
         {{115, 0},
          {115, 16384},
          {115, 32768},
          {115, 49152},
          {115, 1},
          {115, 16385},
          {115, 32769},
          {115, 49153},
          {115, 3},
          {115, 16387},
          {115, 32771},
          {115, 49155}},
         {{1, {"AB", "C"}}, {2, SixteenLines(58)}, {4, {cyrillic}}}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.what);
        StartScale(c.structure);
        SetNextFreeBlock(0);
        Fill(c.messages);
        ASSERT_TRUE(engine_->SetAllMessages(0xFFFF, c.update));
        EXPECT_EQ(data_.ResultCode, 400);
        EXPECT_TRUE(data_.LastCmdOk);
        EXPECT_EQ(MessageCommands(*scale_), WithReadBack(c.written));
        EXPECT_TRUE(SessionClosed(*scale_));

        engine_->InitBufferMessages();
        data_.Message_CurrentNo = 7;
        ASSERT_TRUE(engine_->GetAllMessages(0xFFFF));
        EXPECT_EQ(data_.ResultCode, 400);
        EXPECT_EQ(data_.LastMessageNo, static_cast<int>(c.messages.size()));
        EXPECT_EQ(Stored(), c.readBack);
        EXPECT_EQ(data_.Message_CurrentNo, 0);  // on every layout
        EXPECT_EQ(data_.MessageBuffer.size(), 10999u);
    }
}

TEST_F(MessageTransferTest, MessagesFiveAndSevenAloneReadBackAsFiveAndSeven) {
    for (int structure : {0, 1}) {
        SCOPED_TRACE(structure);
        StartScale(structure);
        Fill({{5, {"five"}}, {7, {"seven", "7"}}});
        ASSERT_TRUE(engine_->UpdateAllMessages());
        for (const auto& [command, parameter] : MessageCommands(*scale_)) {
            const int index = parameter & 0x3FFF;
            EXPECT_TRUE(index == 4 || index == 6) << command << "/" << parameter;
        }
        EXPECT_EQ(scale_->Memory().Messages().size(), 2u);

        scale_->ClearJournal();
        ASSERT_TRUE(engine_->GetAllMessages(0xFFFF));
        const auto expected =
            structure == 1
                ? std::vector<std::pair<int, Lines>>{{5, {"five"}}, {7, {"seven", "7"}}}
                : std::vector<std::pair<int, Lines>>{{5, Lines({"five"})}, {7, Lines({"seven", "7"})}};
        EXPECT_EQ(Stored(), expected);
        // The new layout asks for the slots the bitmap marks; the old one marks empty
        // slots itself, and goes through the slots until it has found every message.
        Commands_t expectedReads;
        if (structure == 1) {
            for (int index : {4, 6})
                for (int q = 0; q < 4; ++q) expectedReads.emplace_back(114, index + 16384 * q);
        } else {
            for (int index = 0; index <= 6; ++index) expectedReads.emplace_back(114, index);
        }
        EXPECT_EQ(MessageCommands(*scale_), expectedReads);
    }
}

// A text longer than a message holds used to end the write after the messages before it
// had gone: now the write is refused before its session, and nothing of it reaches the
// scale or takes a block of the extended-text area.
TEST_F(MessageTransferTest, TooLongMessageRefusesTheWriteBeforeAnyPacket) {
    StartScale();
    const Lines longest = {std::string(1000, 'a'), "b"};   // 1001 text bytes: accepted
    const Lines tooLong = {std::string(1000, 'a'), "bc"};  // 1002: refused
    Fill({{1, longest}, {2, {"two"}}, {3, tooLong}, {4, {"four"}}});

    EXPECT_FALSE(engine_->UpdateAllMessages());
    EXPECT_EQ(data_.ResultCode, 413);
    EXPECT_FALSE(data_.LastCmdOk);
    EXPECT_FALSE(engine_->IsBusy());
    EXPECT_TRUE(scale_->Journal().empty());
    EXPECT_NE(LogText().find("{5} UDPModule: SetAllMessages: message 3: Message text"), std::string::npos);

    Fill({{3, {"x", std::string(300, 'y')}}});
    scale_->ClearJournal();
    ASSERT_TRUE(engine_->UpdateAllMessages());
    // No block was taken by the refused write: the text takes the first ones.
    EXPECT_EQ(MessageCommands(*scale_), WithReadBack({{121, 3001}, {121, 3002}, {115, 2}}));
}

TEST_F(MessageTransferTest, LaterBatchesKeepEarlierLongTextsReadable) {
    StartScale();
    const std::vector<std::pair<int, Lines>> batches[] = {
        {{1, {std::string(250, '1')}}, {2, {"two"}}},
        {{3, SixteenLines(40)}},
        {{4, {"a", std::string(500, '4')}}, {5, {std::string(240, '5')}}},
    };
    std::vector<std::pair<int, Lines>> all;
    for (const auto& batch : batches) {
        Fill(batch);
        ASSERT_TRUE(engine_->UpdateAllMessages());
        all.insert(all.end(), batch.begin(), batch.end());
    }
    // Every chain went to blocks of its own.
    std::set<int> blocks;
    size_t blockWrites = 0;
    for (const auto& [command, parameter] : MessageCommands(*scale_)) {
        if (command != 121 || parameter == 0xFFFF || parameter == kAreaStart) continue;  // not the stamp
        blocks.insert(parameter);
        ++blockWrites;
    }
    EXPECT_EQ(blocks.size(), blockWrites);
    EXPECT_EQ(*blocks.begin(), kFirstChain);

    ASSERT_TRUE(engine_->GetAllMessages(0xFFFF));
    EXPECT_EQ(Stored(), all);
}

// Goods names lie above the blocks where chains may begin, so that no number of long
// names leaves a message chain without room.
TEST_F(MessageTransferTest, GoodsNamesSentBeforeMessagesStayReadable) {
    StartScale();
    const std::string longName = "Long goods name " + std::string(60, 'n');
    engine_->InitBufferPLU();
    engine_->AddPLUToBuffer();
    data_.PLUBuffer[0].Number = 17;
    data_.PLUBuffer[0].Name = longName;
    ASSERT_TRUE(engine_->SetAllPLU(0xFFFF)) << data_.ResultCode;
    // The area's first block holds the guard, a copy of the stamp.
    std::map<int, sim::Page> blocks = TextBlocksWithoutTurn(*scale_);
    EXPECT_EQ(blocks[kAreaStart], blocks[ExtTextCursor::kStampBlock]);
    blocks.erase(kAreaStart);
    EXPECT_EQ(blocks.begin()->first, kExtTextNamesFirstBlock);

    Fill({{1, {std::string(300, 'm')}}});
    scale_->ClearJournal();
    ASSERT_TRUE(engine_->UpdateAllMessages());
    EXPECT_EQ(MessageCommands(*scale_),
              WithReadBack({{121, kFirstChain}, {121, kFirstChain + 1}, {115, 0}}, true));

    ASSERT_TRUE(engine_->GetAllPLU(0xFFFF)) << data_.ResultCode;
    ASSERT_EQ(data_.PLUBuffer.size(), 1u);
    EXPECT_EQ(data_.PLUBuffer[0].Name, longName);
    ASSERT_TRUE(engine_->GetAllMessages(0xFFFF));
    EXPECT_EQ(Stored(), (std::vector<std::pair<int, Lines>>{{1, {std::string(300, 'm')}}}));
}

TEST_F(MessageTransferTest, ChainThatCouldBeginOnlyPastBlock4002RefusesTheWriteUnsent) {
    // The first chain may begin on the last block (and run past it); the next finds no
    // room: the write is refused before its first packet with 412, not written cut.
    StartScale(0, 4001);
    Fill({{1, {std::string(300, 'a')}},
          {2, {std::string(300, 'b'), std::string(300, 'c'), std::string(300, 'd')}},
          {3, {"short"}}});
    EXPECT_FALSE(engine_->UpdateAllMessages());
    EXPECT_EQ(data_.ResultCode, 412);
    EXPECT_FALSE(data_.LastCmdOk);
    // Nothing was written: the stamp block was read, and the scale's records before the
    // write was refused for want of room.
    EXPECT_TRUE(OnlyReads(MessageCommands(*scale_)));
    EXPECT_NE(
        LogText().find("UDPModule: No room left in the extended-text area: 1 of 2 long message(s) find "
                       "none (6 block(s) needed, 2 free where a chain may begin); nothing was sent, the "
                       "write ends with code 412.\r\n"),
        std::string::npos)
        << LogText();
    EXPECT_TRUE(scale_->Memory().Messages().empty());

    // What fits goes whole; single writes take their chains from the same area.
    Fill({{1, {std::string(300, 'a')}}, {3, {"short"}}});
    ASSERT_TRUE(engine_->UpdateAllMessages()) << data_.ResultCode;
    data_.Message_OneNo = 9;
    data_.SingleMessage = Message({std::string(234, 's')});
    scale_->ClearJournal();
    EXPECT_FALSE(engine_->SetOneMessage());
    EXPECT_EQ(data_.ResultCode, 412);
    EXPECT_TRUE(OnlyReads(MessageCommands(*scale_)));
    // A text that needs no chain still goes in and succeeds.
    data_.SingleMessage = Message({"fits"});
    EXPECT_TRUE(engine_->SetOneMessage()) << data_.ResultCode;
    EXPECT_EQ(data_.ResultCode, 400);
    ASSERT_TRUE(engine_->GetAllMessages(0xFFFF));
    EXPECT_EQ(Stored(), (std::vector<std::pair<int, Lines>>{
                            {1, {std::string(300, 'a')}}, {3, {"short"}}, {9, {"fits"}}}));
}

TEST_F(MessageTransferTest, ATextLongerThanTheNewLayoutRecordRefusesTheWriteUnsent) {
    // The new-layout record keeps 1017 bytes of text with its line separators: 1,000 bytes
    // on one line fit, and so do 16 lines of 61; 16 lines of 62 do not. The write is
    // refused before its first packet with 412.
    StartScale(1);
    const Lines sixteenOf61(16, std::string(61, 'c'));
    Lines sixteenOf62(16, std::string(62, 'b'));
    Fill({{1, {std::string(1000, 'a')}}, {2, sixteenOf62}, {3, sixteenOf61}});
    EXPECT_FALSE(engine_->UpdateAllMessages());
    EXPECT_EQ(data_.ResultCode, 412);
    EXPECT_FALSE(data_.LastCmdOk);
    EXPECT_EQ(MessageCommands(*scale_), Commands_t{});
    EXPECT_NE(
        LogText().find("UDPModule: 1 message(s) longer than the scale's message record holds (the first "
                       "is message 2); nothing was sent, the write ends with code 412.\r\n"),
        std::string::npos)
        << LogText();

    // What fits succeeds.
    Fill({{1, {std::string(1000, 'a')}}, {2, sixteenOf61}});
    EXPECT_TRUE(engine_->UpdateAllMessages()) << data_.ResultCode;
    ASSERT_TRUE(engine_->GetAllMessages(0xFFFF)) << data_.ResultCode;
    EXPECT_EQ(Stored(),
              (std::vector<std::pair<int, Lines>>{{1, {std::string(1000, 'a')}}, {2, sixteenOf61}}));
}

TEST_F(MessageTransferTest, SingleMessageWriteAndRead) {
    StartScale();
    data_.Message_OneNo = 12;
    data_.SingleMessage = Message({"single", std::string(300, 's')});
    ASSERT_TRUE(engine_->SetOneMessage());
    EXPECT_EQ(MessageCommands(*scale_), WithReadBack({{121, 3001}, {121, 3002}, {98, 11}}));

    data_.SingleMessage = Message({"changed"});
    scale_->ClearJournal();
    ASSERT_TRUE(engine_->GetOneMessage());
    EXPECT_EQ(LinesOf(data_.SingleMessage), (Lines{"single", std::string(300, 's')}));
    EXPECT_EQ(data_.SingleMessage.Lines.size(), 16u);
    EXPECT_EQ(MessageCommands(*scale_), (Commands_t{{114, 11}, {122, 3001}, {122, 3002}}));

    // An empty slot reads as an empty message, and that is no failure.
    data_.Message_OneNo = 13;
    ASSERT_TRUE(engine_->GetOneMessage());
    EXPECT_TRUE(LinesOf(data_.SingleMessage).empty());
    EXPECT_TRUE(data_.LastCmdOk);
}

TEST_F(MessageTransferTest, EmptySingleMessageClosesTheSessionAndSucceeds) {
    StartScale();
    data_.Message_OneNo = 3;
    data_.SingleMessage = Message({});
    data_.ResultCode = 405;
    ASSERT_TRUE(engine_->UpdateOneMessage());
    EXPECT_EQ(data_.ResultCode, 400);
    EXPECT_TRUE(data_.LastCmdOk);
    EXPECT_TRUE(MessageCommands(*scale_).empty());
    EXPECT_TRUE(SessionClosed(*scale_));
}

TEST_F(MessageTransferTest, SingleMessageNumberOutsideTheScaleIsRefusedUnsent) {
    StartScale();
    data_.SingleMessage = Message({"single"});
    struct Case {
        const char* what;
        bool (TUDPModule::*operation)();
        int number;
    };
    const Case cases[] = {
        {"write, negative", &TUDPModule::SetOneMessage, -1},
        {"update, past the last", &TUDPModule::UpdateOneMessage, 11000},
        {"read, negative", &TUDPModule::GetOneMessage, -1},
        {"read, past the last", &TUDPModule::GetOneMessage, 11000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        data_.Message_OneNo = c.number;
        data_.LastCmdOk = true;
        data_.ResultCode = 400;
        scale_->ClearJournal();
        EXPECT_FALSE((engine_.get()->*c.operation)());
        EXPECT_EQ(data_.ResultCode, 412);
        EXPECT_FALSE(data_.LastCmdOk);
        EXPECT_TRUE(scale_->Journal().empty());
    }
}

TEST_F(MessageTransferTest, ReadFailures) {
    struct Case {
        const char* what;
        sim::Fault fault;
        int code;
    };
    const Case cases[] = {
        {"record request unanswered", {114, -1, 0, sim::FaultKind::Silent}, 406},
        {"record request refused", {114, -1, 0, sim::FaultKind::ErrorReply, {0x04, 0x00, 0x03}}, 423},
        {"text block unanswered", {122, -1, 0, sim::FaultKind::Silent}, 406},
    };
    StartScale();
    Fill({{1, {"one"}}, {2, {std::string(400, 'b')}}});
    ASSERT_TRUE(engine_->UpdateAllMessages());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scale_->ClearFaults();
        scale_->AddFault(c.fault);
        scale_->ClearJournal();
        EXPECT_FALSE(engine_->GetAllMessages(0xFFFF));
        EXPECT_EQ(data_.ResultCode, c.code);
        EXPECT_FALSE(data_.LastCmdOk);
        EXPECT_FALSE(SessionClosed(*scale_));
        EXPECT_TRUE(Stored().empty());
        EXPECT_EQ(data_.MessageBuffer.size(), 10999u);
    }
    scale_->ClearFaults();

    // A chain whose line table points past the chain it states is damaged data.
    sim::Page block = scale_->Memory().ReadTextBlock(kFirstChain);
    block[6] = 0x03;  // line 1 of 1000 bytes: past the 512 bytes that 432 text bytes take
    block[7] = 0xE8;
    scale_->Memory().WriteTextBlock(kFirstChain, block);
    EXPECT_FALSE(engine_->GetAllMessages(0xFFFF));
    EXPECT_EQ(data_.ResultCode, 416);
    // Message 1 was read before the chains: a failed read must not leave it as if read.
    EXPECT_TRUE(Stored().empty());
}

// A chain's own header says how long it is (70 bytes and its text size): a line table
// that puts a line past that end points into the blocks after the chain, which hold other
// texts. Such a chain is damaged (416), and nothing past its end is fetched or shown.
TEST_F(MessageTransferTest, ALineOutsideTheChainsOwnSizeIsDamagedData) {
    StartScale();
    // Message 1's chain takes two blocks; the goods names and texts after it are another's.
    Fill({{1, {std::string(332, 'a')}}, {2, {std::string(1000, 'x')}}});
    ASSERT_TRUE(engine_->UpdateAllMessages());
    ASSERT_TRUE(engine_->GetAllMessages(0xFFFF));
    struct Case {
        const char* what;
        int offset, length;
    };
    const sim::Page original = scale_->Memory().ReadTextBlock(kFirstChain);
    const int textSize = original[0] << 8 | original[1];
    ASSERT_GE(textSize, 332);
    const Case cases[] = {
        {"line 1 at 1280, within the blocks after the chain", 1280, 300},
        {"line 1 running one byte past the chain's end", 70, textSize + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Page block = original;
        block[4] = static_cast<uint8_t>(c.offset >> 8);
        block[5] = static_cast<uint8_t>(c.offset & 0xFF);
        block[6] = static_cast<uint8_t>(c.length >> 8);
        block[7] = static_cast<uint8_t>(c.length & 0xFF);
        scale_->Memory().WriteTextBlock(kFirstChain, block);
        scale_->ClearJournal();
        EXPECT_FALSE(engine_->GetAllMessages(0xFFFF));
        EXPECT_EQ(data_.ResultCode, 416);
        EXPECT_FALSE(data_.LastCmdOk);
        EXPECT_TRUE(Stored().empty());
        // Only the chain's own blocks were asked for: its first, and the one its size needs.
        for (const auto& [command, parameter] : MessageCommands(*scale_))
            if (command == 122) {
                EXPECT_LE(parameter, kFirstChain + 1);
            }
    }
    // The same chain whole again reads back whole.
    scale_->Memory().WriteTextBlock(kFirstChain, original);
    ASSERT_TRUE(engine_->GetAllMessages(0xFFFF)) << data_.ResultCode;
    EXPECT_EQ(Stored(), (std::vector<std::pair<int, Lines>>{{1, {std::string(332, 'a')}},
                                                            {2, {std::string(1000, 'x')}}}));
}

TEST_F(MessageTransferTest, CancelRequestLeftSetStopsAReadAfterTheFirstMessage) {
    StartScale();
    Fill({{1, {"one"}}, {2, {"two"}}, {3, {"three"}}});
    ASSERT_TRUE(engine_->UpdateAllMessages());
    data_.EnableShowProgress = true;
    data_.TerminateOperation = true;
    scale_->ClearJournal();
    EXPECT_FALSE(engine_->GetAllMessages(0xFFFF));
    EXPECT_EQ(data_.ResultCode, 408);
    EXPECT_FALSE(data_.TerminateOperation);
    EXPECT_EQ(MessageCommands(*scale_), (Commands_t{{114, 0}}));

    // A write clears a request left from before and runs to its end.
    data_.TerminateOperation = true;
    EXPECT_TRUE(engine_->UpdateAllMessages());
}

TEST_F(MessageTransferTest, WriteRefusedWhileBusyChangesNothing) {
    StartScale();
    Fill({{1, {"one"}}});
    engine_->SetBusy(true);
    data_.LastCmdOk = true;
    EXPECT_FALSE(engine_->UpdateAllMessages());
    EXPECT_FALSE(engine_->GetAllMessages(0xFFFF));
    EXPECT_EQ(data_.ResultCode, 409);
    EXPECT_TRUE(data_.LastCmdOk);
    EXPECT_EQ(LinesOf(data_.MessageBuffer[0]), Lines{"one"});
    EXPECT_TRUE(scale_->Journal().empty());
    engine_->SetBusy(false);
}

// Texts that the old layout could not give back before: a line the plain record's start
// table cannot name, and the longest text a message may have, whose chain's line table
// runs past byte 1024. Every chain after them must come back too.
TEST_F(MessageTransferTest, TextsAtTheLimitsOfEachFormReadBack) {
    StartScale();
    const std::vector<std::pair<int, Lines>> messages = {
        {1, {std::string(224, 'A'), "ab", "cd"}},
        {2, {std::string(1000, 'b'), "c"}},
        {3,
         {std::string(900, 'd'), "", "", "", "", "", "", "", "", "", "", "", "", "", "",
          std::string(101, 'e')}},
        {4, {std::string(300, 'f')}},
        {5, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15", "16"}},
    };
    Fill(messages);
    ASSERT_TRUE(engine_->UpdateAllMessages()) << data_.ResultCode;
    ASSERT_TRUE(engine_->GetAllMessages(0xFFFF)) << data_.ResultCode;
    EXPECT_EQ(Stored(), messages);
}

// A plain record is the lines each followed by CR LF, cut after byte 239: by the lengths of
// the lines the cut falls after a separator's CR, after its LF, or on the text itself. Each
// message the driver sends whole (on the old layout as a plain record, with no text block)
// reads back line by line exactly as it was set, never with a "\r" of its own.
TEST_F(MessageTransferTest, ARecordCutOnEachByteOfASeparatorReadsBackAsItWasSet) {
    auto lines = [](std::vector<size_t> lengths, size_t texts = 0) {
        Lines out;
        for (size_t i = 0; i < lengths.size(); ++i)
            out.push_back(std::string(lengths[i], static_cast<char>((texts + i) % 2 ? 'b' : 'a')));
        return out;
    };
    struct Case {
        const char* what;
        int structure;
        Lines message;
    };
    const Case cases[] = {
        {"old layout: 70 70 71, the cut after an empty line's LF", 0, lines({70, 70, 71})},
        {"old layout: 70 70 72, the cut after an empty line's CR", 0, lines({70, 70, 72})},
        {"old layout: 70 70 73, the cut after an empty line's LF", 0, lines({70, 70, 73})},
        {"old layout: 70 70 87, the cut after line 3's LF", 0, lines({70, 70, 87})},
        {"old layout: 70 70 88, the cut after line 3's CR", 0, lines({70, 70, 88})},
        {"old layout: 70 70 89, the cut on line 3's last byte", 0, lines({70, 70, 89})},
        {"old layout: 230, the cut after an empty line's CR", 0, lines({230})},
        {"old layout: 231, the cut after an empty line's LF", 0, lines({231})},
        {"old layout: ten lines of 20 (9 and 10 behind line 8), the cut after a CR", 0,
         lines({20, 20, 20, 20, 20, 20, 20, 20, 20, 20})},
        {"old layout: ten lines, the last of 21, the cut after an LF", 0,
         lines({20, 20, 20, 20, 20, 20, 20, 20, 20, 21})},
        {"old layout: ten lines, the last of 34, the cut after line 10's CR", 0,
         lines({20, 20, 20, 20, 20, 20, 20, 20, 20, 34})},
        {"new layout: 1000, the cut after an empty line's CR", 1, lines({1000})},
        {"new layout: 999, the cut after an empty line's LF", 1, lines({999})},
        {"new layout: 1001, the cut after an empty line's LF", 1, lines({1001})},
        {"new layout: 500 and 500, the cut after an empty line's CR", 1, lines({500, 500})},
        {"new layout: 500 and 501, the cut after an empty line's LF", 1, lines({500, 501})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartScale(c.structure);
        Fill({{1, c.message}, {2, c.message}});
        ASSERT_TRUE(engine_->UpdateAllMessages()) << data_.ResultCode;
        for (const auto& [command, parameter] : MessageCommands(*scale_))
            ASSERT_NE(command, 121) << "the text went as a plain record";
        ASSERT_TRUE(engine_->GetAllMessages(0xFFFF)) << data_.ResultCode;
        EXPECT_EQ(Stored(), (std::vector<std::pair<int, Lines>>{{1, c.message}, {2, c.message}}));
    }
}

// A text whose last byte is a CR that the record would keep as its last byte cannot be told
// from a cut separator: it goes as an extended text, and reads back with its CR.
TEST_F(MessageTransferTest, ATextEndingInACrOnTheRecordsLastByteGoesAsAnExtendedText) {
    StartScale();
    const Lines message = {std::string(70, 'a'), std::string(70, 'b'), std::string(88, 'c') + "\r"};
    Fill({{1, message}});
    ASSERT_TRUE(engine_->UpdateAllMessages()) << data_.ResultCode;
    EXPECT_EQ(MessageCommands(*scale_), WithReadBack({{121, kFirstChain}, {121, kFirstChain + 1}, {115, 0}}));
    ASSERT_TRUE(engine_->GetAllMessages(0xFFFF)) << data_.ResultCode;
    EXPECT_EQ(Stored(), (std::vector<std::pair<int, Lines>>{{1, message}}));
}

// A read followed by a write of the same messages leaves the scale's records as they were.
TEST_F(MessageTransferTest, ReadThenWriteOfUnchangedMessagesChangesNothingOnTheScale) {
    StartScale();
    Fill({{1, {"AB", "C"}},
          {2, {"one", "two", "", "four", "five", "six", "seven", "eight", "nine", "ten"}},
          {3, {"", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "16"}},
          {4, {std::string(300, 'x'), "y"}}});
    ASSERT_TRUE(engine_->UpdateAllMessages());
    const auto before = scale_->Memory().Messages();
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(engine_->GetAllMessages(0xFFFF));
        ASSERT_TRUE(engine_->UpdateAllMessages());
        // The long text's chain moves on to fresh blocks; the plain records are unchanged.
        auto after = scale_->Memory().Messages();
        for (int index : {0, 1, 2}) EXPECT_EQ(after[index], before.at(index)) << "message " << index + 1;
    }
}

// The stored-message count and the read of all messages go by the same slots. A capacity
// of 10 with messages 9, 10 and 14 stored counts what the scale's tools count; the old
// layout's read then brings that many messages, whatever order the bitmap's bits are in.
// A scale whose room is not a whole byte of the occupancy bitmap: every message it can
// hold is written, read back by the write itself, and read again whole, on both layouts.
TEST_F(MessageTransferTest, AScaleWithRoomForThreeKeepsAndReadsAllThree) {
    for (int structure : {0, 1}) {
        SCOPED_TRACE(structure);
        StartScale(structure);
        sim::IdentityConfig identity = scale_->Identity();
        identity.maxMessages = 3;
        scale_->SetIdentity(identity);
        const std::vector<std::pair<int, Lines>> messages = {
            {1, {"one"}}, {2, {"two", "lines"}}, {3, {"three"}}};
        Fill(messages);
        ASSERT_TRUE(engine_->UpdateAllMessages()) << data_.ResultCode;
        engine_->InitBufferMessages();
        ASSERT_TRUE(engine_->GetAllMessages(0xFFFF)) << data_.ResultCode;
        EXPECT_EQ(data_.LastMessageNo, 3);
        EXPECT_EQ(Stored(), messages);
    }
}

TEST_F(MessageTransferTest, StoredMessageCountAndReadAgree) {
    for (int structure : {0, 1}) {
        for (bool highBitFirst : {false, true}) {
            if (structure == 1 && highBitFirst) continue;  // the new layout has only the bitmap to go by
            SCOPED_TRACE(std::to_string(structure) + (highBitFirst ? " high bit first" : " low bit first"));
            StartScale(structure);
            Fill({{9, {"nine"}}, {10, {"ten"}}, {14, {"fourteen"}}});
            ASSERT_TRUE(engine_->UpdateAllMessages());
            // The scale now says it holds 10 messages, yet answers for every slot.
            sim::IdentityConfig identity = scale_->Identity();
            identity.maxMessages = 10;
            scale_->SetIdentity(identity);
            scale_->SetHandler(114, -1, [structure](sim::ScaleSimulator& scale, const sim::Request& request) {
                const int index = structure == 1 ? request.parameter & 0x3FFF : request.parameter;
                const size_t from = structure == 1 ? static_cast<size_t>(request.parameter >> 14) * 256 : 0;
                const auto slot = scale.Memory().ReadMessage(index);
                if (!slot || slot->size() < from + 256) return sim::Reply::Data(request, sim::ErasedPage());
                return sim::Reply::Data(request, slot->data() + from, 256);
            });
            if (highBitFirst) {
                // A scale that numbers the bits of each byte from the top.
                scale_->SetHandler(120, -1, [](sim::ScaleSimulator& scale, const sim::Request& request) {
                    sim::Page page = scale.Memory().OccupancyPage(request.parameter);
                    for (uint8_t& byte : page) {
                        uint8_t reversed = 0;
                        for (int bit = 0; bit < 8; ++bit)
                            if (byte & (1 << bit)) reversed |= static_cast<uint8_t>(0x80 >> bit);
                        byte = reversed;
                    }
                    return sim::Reply::Data(request, page);
                });
            }
            ASSERT_TRUE(engine_->GetAllMessages(0xFFFF));
            EXPECT_GT(data_.LastMessageNo, 0);
            EXPECT_EQ(static_cast<int>(Stored().size()), data_.LastMessageNo);
            // The old layout reads the stored messages from the first on.
            const std::vector<int> numbers = {9, 10, 14};
            for (size_t k = 0; k < Stored().size() && structure == 0; ++k)
                EXPECT_EQ(Stored()[k].first, numbers[k]);
        }
    }
}

// Where the record of the blocks in use cannot be kept (a folder in its place that cannot
// be set aside), a write that needs blocks sends nothing (neither its chains nor the
// records that would point at them), ends with 439 and says why; a write of messages that
// need no blocks goes on.
// Where not even the scale's lock can be had, no write goes at all (448).
TEST_F(MessageTransferTest, WithoutAUsableRecordALongMessageIsNotWritten) {
    StartScale();
    data_.StateFolder = "/proc/zemta-no-such-folder/text-areas";
    Fill({{1, {"short"}}, {2, {"also short"}}});
    scale_->ClearJournal();
    EXPECT_FALSE(engine_->UpdateAllMessages());
    EXPECT_EQ(data_.ResultCode, kResultScaleLockUnavailable);
    for (const auto& [command, parameter] : Commands(*scale_))
        EXPECT_TRUE(command != kWriteRecord && command != kUpdateRecord && command != kWriteTextBlock)
            << "command " << command << " " << parameter << " sent";

    const std::string folder = dir_ + "/blocked";
    testutil::BlockTextAreaRecord(folder, sim::NetworkConfig().serialNumber);
    data_.StateFolder = folder;
    Fill({{1, {"short"}}, {2, {std::string(300, 'a')}}});
    scale_->ClearJournal();
    EXPECT_FALSE(engine_->UpdateAllMessages());
    EXPECT_EQ(data_.ResultCode, kResultTextAreaRecord);
    EXPECT_FALSE(data_.LastCmdOk);
    for (const auto& [command, parameter] : Commands(*scale_))
        EXPECT_TRUE(command != kWriteRecord && command != kUpdateRecord && command != kWriteTextBlock)
            << "command " << command << " " << parameter << " sent";
    EXPECT_TRUE(TextBlocksWithoutTurn(*scale_).empty());
    const std::string log = LogText();
    ASSERT_NE(log.find("UDPModule: The record of the extended-text blocks in use on the scale " +
                       sim::NetworkConfig().serialNumber + " cannot be kept in " + folder + " ("),
              std::string::npos)
        << log;

    Fill({{1, {"short"}}, {2, {"also short"}}});
    ASSERT_TRUE(engine_->UpdateAllMessages()) << data_.ResultCode;
    ASSERT_TRUE(engine_->GetAllMessages(0xFFFF));
    EXPECT_EQ(Stored(), (std::vector<std::pair<int, Lines>>{{1, {"short"}}, {2, {"also short"}}}));
}

}  // namespace
}  // namespace engine_test
