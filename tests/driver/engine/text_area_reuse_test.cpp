// The extended-text area under the loads a shop runs: daily updates of the same long
// texts, goods with long names beside long messages, loads that cannot fit, and writes
// that end part-way. Every text written reads back whole; what cannot fit is refused
// before anything is sent, the scale keeping what it had.

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver/engine/command_codes.h"
#include "driver/engine/message_buffer.h"
#include "driver/engine/message_layout.h"
#include "driver/engine/plu_buffer.h"
#include "driver/engine/plu_record.h"
#include "driver/engine/transport_link.h"
#include "tests/driver/engine/engine_fixture.h"
#include "tests/driver/engine/seam_link.h"
#include "tests/support/udp_relay.h"

namespace engine_test {
namespace {

const bool kShortTimeouts = UseShortTimeouts();

using Lines = std::vector<std::string>;

// A long message: line 1 of 250 characters telling its number and mark, and a short line 2.
Lines LongMessage(int number, const std::string& mark) {
    std::string line1 = mark + " " + std::to_string(number) + " ";
    line1.resize(250, static_cast<char>('a' + number % 26));
    return {line1, "line 2 of " + std::to_string(number)};
}

// A goods name of 40 characters telling its number and mark.
std::string LongName(int number, const std::string& mark) {
    std::string name = mark + " goods " + std::to_string(number) + " ";
    name.resize(40, static_cast<char>('A' + number % 26));
    return name;
}

// One step of a sequence: a write of long messages or long-named goods, or a clear.
struct Step {
    enum Kind { Messages, Goods, Clear } kind;
    int first = 1, count = 0;
    std::string mark;
};

struct Sequence {
    const char* what;
    int areaStart;
    std::vector<Step> steps;
};

class TextAreaReuseTest : public EngineTest {
  protected:
    void StartScale(int structure = 0, int areaStart = 3000) { StartUdpScaleWithArea(structure, areaStart); }

    bool WriteMessages(int first, int count, const std::string& mark) {
        engine_->InitBufferMessages();
        for (int m = first; m < first + count; ++m) {
            MMessage& message = data_.MessageBuffer[static_cast<size_t>(m) - 1];
            const Lines lines = LongMessage(m, mark);
            for (size_t k = 0; k < lines.size(); ++k)
                SetMessageLine(message, static_cast<int>(k) + 1, lines[k]);
        }
        return engine_->UpdateAllMessages();
    }
    bool WriteGoods(int first, int count, const std::string& mark) {
        InitBufferPLU(data_);
        for (int n = first; n < first + count; ++n) {
            AddPLUToBuffer(data_);
            data_.PLUBuffer.back().Number = n;
            data_.PLUBuffer.back().Name = LongName(n, mark);
        }
        return engine_->SetAllPLU(0xFFFF);
    }

    // Writes messages number -> its one line (any length); update as the daemon does.
    bool WriteMessageLines(const std::map<int, std::string>& lines) {
        engine_->InitBufferMessages();
        for (const auto& [m, line] : lines)
            SetMessageLine(data_.MessageBuffer[static_cast<size_t>(m) - 1], 1, line);
        return engine_->UpdateAllMessages();
    }

    // Every message and goods name the scale holds, as a read brings them back.
    std::map<int, Lines> ReadMessages() { return ReadMessageLines(); }
    std::map<int, std::string> ReadGoods() { return ReadGoodsNames(); }

    // What the scale keeps of goods, messages and texts, byte for byte.
    struct Memory {
        std::map<int, std::vector<uint8_t>> goods, messages;
        std::map<int, sim::Page> blocks;
        bool operator==(const Memory&) const = default;
    };
    Memory Snapshot() const {
        return {scale_->Memory().GoodsRecords(64), scale_->Memory().Messages(),
                TextBlocksWithoutTurn(*scale_)};
    }
};

// Each step goes whole, and afterwards the scale holds every text of every step whole.
TEST_F(TextAreaReuseTest, SequencesOfLoadsEachReadBackWhole) {
    std::vector<Step> daily, changing;
    for (int day = 0; day < 30; ++day) {
        daily.push_back({Step::Messages, 1, 50, "Daily"});
        changing.push_back({Step::Messages, 1, 50, day % 2 ? "Odd" : "Even"});
    }
    const Sequence sequences[] = {
        {"30 identical updates of 50 long messages", 3000, daily},
        {"30 updates of 50 long messages, changed every day", 3000, changing},
        {"1,100 long names and 300 long messages, then both again",
         3000,
         {{Step::Clear},
          {Step::Goods, 1, 1100, "Goods"},
          {Step::Messages, 1, 300, "Message"},
          {Step::Goods, 1, 1100, "Goods"},
          {Step::Messages, 1, 300, "Message"}}},
        {"300 long messages, 1,100 long names, the messages again",
         3000,
         {{Step::Clear},
          {Step::Messages, 1, 300, "Message"},
          {Step::Goods, 1, 1100, "Goods"},
          {Step::Messages, 1, 300, "Message"}}},
    };
    for (const Sequence& sequence : sequences) {
        SCOPED_TRACE(sequence.what);
        StartScale(0, sequence.areaStart);
        std::map<int, Lines> messages;
        std::map<int, std::string> goods;
        for (size_t s = 0; s < sequence.steps.size(); ++s) {
            SCOPED_TRACE("step " + std::to_string(s + 1));
            const Step& step = sequence.steps[s];
            if (step.kind == Step::Clear) {
                ASSERT_TRUE(engine_->ClearAllPLUAndMessages()) << data_.ResultCode;
                messages.clear();
                goods.clear();
                continue;
            }
            if (step.kind == Step::Messages) {
                ASSERT_TRUE(WriteMessages(step.first, step.count, step.mark))
                    << data_.ResultCode << LogText();
                for (int m = step.first; m < step.first + step.count; ++m)
                    messages[m] = LongMessage(m, step.mark);
            } else {
                ASSERT_TRUE(WriteGoods(step.first, step.count, step.mark)) << data_.ResultCode << LogText();
                for (int n = step.first; n < step.first + step.count; ++n) goods[n] = LongName(n, step.mark);
            }
            ASSERT_EQ(ReadMessages(), messages);
        }
        EXPECT_EQ(ReadGoods(), goods);
    }
}

// Texts that truly do not fit are refused before any packet of the write, with the counts
// in the log, and the scale keeps every message and name it had, byte for byte.
TEST_F(TextAreaReuseTest, TextsThatCannotFitAreRefusedWithTheScaleUnchanged) {
    struct Case {
        const char* what;
        int structure;
        int areaStart;
        std::string record;  // the machine's record of the area before, as an earlier version left it
        std::function<bool()> before, write;
        int code;
        std::string logLine;
    };
    const Case cases[] = {
        // The kept chains lie from block 3901 on (the area's first block is left to the guard),
        // so the block before them is free and too short for a chain.
        {"long messages beyond the blocks where chains may begin", 0, 3900, "",
         [this] { return WriteMessages(1, 40, "Kept"); }, [this] { return WriteMessages(41, 20, "New"); },
         412,
         "UDPModule: No room left in the extended-text area: 9 of 20 long message(s) find none (40 block(s) "
         "needed, 23 free where a chain may begin); nothing was sent, the write ends with code 412.\r\n"},
        // An area that begins at block 65500 holds 34 names below the turn mark's and the stamp's blocks.
        {"long names beyond the last block", 0, 65500, "", [this] { return WriteGoods(1, 5, "Kept"); },
         [this] { return WriteGoods(101, 100, "New"); }, 411,
         "UDPModule: No room left in the extended-text area: 71 of 100 long goods name(s) find none (100 "
         "block(s) needed, 29 free); nothing was sent, the write ends with code 411.\r\n"},
        {"a message longer than the new layout's record", 1, 3000, "",
         [this] { return WriteMessages(1, 5, "Kept"); },
         [this] {
             engine_->InitBufferMessages();
             SetMessageLine(data_.MessageBuffer[0], 1, "fits");
             for (int k = 1; k <= kMessageLineCount; ++k)
                 SetMessageLine(data_.MessageBuffer[2], k, std::string(62, 'b'));
             return engine_->UpdateAllMessages();
         },
         412,
         "UDPModule: 1 message(s) longer than the scale's message record holds (the first is message 3); "
         "nothing was sent, the write ends with code 412.\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartScale(c.structure, c.areaStart);
        if (!c.record.empty()) {
            std::filesystem::create_directories(dir_ + "/text-areas");
            std::ofstream(RecordPath(), std::ios::trunc) << c.record;
        }
        ASSERT_TRUE(c.before()) << data_.ResultCode;
        const Memory before = Snapshot();
        const std::map<int, Lines> messages = ReadMessages();
        scale_->KeepJournal(true);
        scale_->ClearJournal();

        EXPECT_FALSE(c.write());
        EXPECT_EQ(data_.ResultCode, c.code);
        EXPECT_FALSE(data_.LastCmdOk);
        for (const auto& [command, parameter] : Commands(*scale_)) {
            EXPECT_TRUE(command != 11 && command != 98 && command != 115 && command != 121)
                << "command " << command << " " << parameter << " was sent";
        }
        EXPECT_TRUE(Snapshot() == before);
        EXPECT_NE(LogText().find(c.logLine), std::string::npos) << LogText();
        scale_->KeepJournal(false);
        EXPECT_EQ(ReadMessages(), messages);
    }
}

// Another program loaded the scale, and the reading of the scale that must come before
// this machine takes a block fails or is cancelled: the write sends nothing, the scale
// keeps every byte, and the next write goes whole beside the other program's texts.
TEST_F(TextAreaReuseTest, AWriteWhoseReadingOfTheScaleFailsSendsNothing) {
    struct Case {
        const char* what;
        std::function<void()> hinder;
        int code;
    };
    const Case cases[] = {
        {"the text blocks go unanswered",
         [this] {
             sim::Fault silent;
             silent.command = 122;
             scale_->AddFault(silent);
         },
         406},
        {"cancelled",
         [this] {
             data_.EnableShowProgress = true;
             data_.TerminateOperation = true;
         },
         408},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++round;
        StartScale();
        // The other program keeps a record of its own; this machine has none of the scale.
        data_.StateFolder = dir_ + "/other-" + std::to_string(round);
        ASSERT_TRUE(WriteGoods(1, 10, "Other")) << data_.ResultCode;
        ASSERT_TRUE(WriteMessages(1, 10, "Other")) << data_.ResultCode;
        data_.StateFolder = dir_ + "/ours-" + std::to_string(round);
        const Memory before = Snapshot();
        scale_->KeepJournal(true);
        scale_->ClearJournal();

        c.hinder();
        EXPECT_FALSE(WriteGoods(101, 10, "Ours"));
        EXPECT_EQ(data_.ResultCode, c.code);
        for (const auto& [command, parameter] : Commands(*scale_))
            EXPECT_TRUE(command != 11 && command != 121)
                << "command " << command << " " << parameter << " was sent";
        EXPECT_TRUE(Snapshot() == before);

        scale_->ClearFaults();
        scale_->KeepJournal(false);
        data_.EnableShowProgress = false;
        data_.TerminateOperation = false;
        ASSERT_TRUE(WriteGoods(101, 10, "Ours")) << data_.ResultCode;
        ASSERT_TRUE(WriteMessages(101, 10, "Ours")) << data_.ResultCode;
        std::map<int, std::string> names;
        std::map<int, Lines> messages;
        for (int n = 1; n <= 10; ++n) {
            names[n] = LongName(n, "Other");
            names[100 + n] = LongName(100 + n, "Ours");
            messages[n] = LongMessage(n, "Other");
            messages[100 + n] = LongMessage(100 + n, "Ours");
        }
        EXPECT_EQ(ReadGoods(), names);
        EXPECT_EQ(ReadMessages(), messages);
    }
}

// The maker's software takes the area as empty and lays its texts from the first block
// on, over ours. Ours, written again unchanged, find their blocks taken: they go to free
// ones, and the maker's texts stay whole beside them.
TEST_F(TextAreaReuseTest, TextsWrittenAgainDoNotGoBackOverAnotherProgramsTexts) {
    StartScale();
    ASSERT_TRUE(engine_->ClearAllPLUAndMessages()) << data_.ResultCode;
    ASSERT_TRUE(WriteGoods(1, 10, "Ours")) << data_.ResultCode;
    ASSERT_TRUE(WriteMessages(1, 10, "Ours")) << data_.ResultCode;

    // The maker's goods 101-110 and messages 101-110, straight into the scale's memory.
    PLURecordFormat format;
    format.HasExtTextArea = true;
    int chainAt = 3000;
    for (int n = 101; n <= 110; ++n) {
        MPLUData item;
        item.Number = n;
        item.Name = LongName(n, "Maker");
        std::array<uint8_t, 64> record{};
        const int nameBlock = kExtTextNamesFirstBlock + n - 101;
        const NameBlock block = WritePLURecord(item, format, record, nameBlock).Block;
        scale_->Memory().WriteGoodsRecord(n, record.data(), record.size());
        scale_->Memory().WriteTextBlock(nameBlock, block);

        MMessage message;
        const Lines lines = LongMessage(n, "Maker");
        for (size_t k = 0; k < lines.size(); ++k) SetMessageLine(message, static_cast<int>(k) + 1, lines[k]);
        std::vector<uint8_t> slot(256, 0);
        BuildExtTextRecord(message, chainAt, slot);
        scale_->Memory().WriteMessage(n - 1, slot);
        const std::vector<uint8_t> chain = BuildExtTextChain(message, chainAt);
        for (size_t at = 0; at < chain.size(); at += 256, ++chainAt) {
            sim::Page page{};
            std::copy_n(chain.begin() + static_cast<long>(at), 256, page.begin());
            scale_->Memory().WriteTextBlock(chainAt, page);
        }
    }

    ASSERT_TRUE(WriteGoods(1, 10, "Ours")) << data_.ResultCode;
    ASSERT_TRUE(WriteMessages(1, 10, "Ours")) << data_.ResultCode;
    std::map<int, std::string> names;
    std::map<int, Lines> messages;
    for (int n = 1; n <= 10; ++n) {
        names[n] = LongName(n, "Ours");
        names[100 + n] = LongName(100 + n, "Maker");
        messages[n] = LongMessage(n, "Ours");
        messages[100 + n] = LongMessage(100 + n, "Maker");
    }
    EXPECT_EQ(ReadGoods(), names);
    EXPECT_EQ(ReadMessages(), messages);
}

// Two computers load one scale, each with a record of its own: what one frees, the other
// may still have pointed a record at, and what the other placed, the first does not know.
// Each write learns first whether anyone else wrote since its computer's last write, and
// then what the scale's records refer to. Every text reads back exactly.
TEST_F(TextAreaReuseTest, TwoComputersNeverGiveEachOthersTextsAway) {
    struct Case {
        const char* what;
        std::function<bool(const std::map<int, std::string>&)> write;
        std::function<std::map<int, std::string>()> read;
        size_t length;
    };
    const Case cases[] = {
        {"messages", [this](const std::map<int, std::string>& t) { return WriteMessageLines(t); },
         [this] {
             std::map<int, std::string> texts;
             for (const auto& [m, lines] : ReadMessages()) texts[m] = lines.empty() ? "" : lines[0];
             return texts;
         },
         400},
        {"goods names", [this](const std::map<int, std::string>& t) { return WriteGoodsNames(t); },
         [this] { return ReadGoods(); }, 200},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++round;
        StartScale();
        const std::string a = dir_ + "/computer-a-" + std::to_string(round);
        const std::string b = dir_ + "/computer-b-" + std::to_string(round);
        auto text = [&](const std::string& mark, int n) {
            std::string t = mark + " " + std::to_string(n) + " ";
            t.resize(c.length, static_cast<char>('a' + n));
            return t;
        };
        data_.StateFolder = a;
        ASSERT_TRUE(engine_->ClearAllPLUAndMessages()) << data_.ResultCode;
        ASSERT_TRUE(c.write({{1, text("X", 1)}, {2, text("X", 2)}})) << data_.ResultCode;
        data_.StateFolder = b;
        ASSERT_TRUE(c.write({{1, text("X", 1)}, {2, text("X", 2)}})) << data_.ResultCode;
        EXPECT_EQ(c.read(), (std::map<int, std::string>{{1, text("X", 1)}, {2, text("X", 2)}}));
        // A changes 1: its old blocks are free in A's record.
        data_.StateFolder = a;
        ASSERT_TRUE(c.write({{1, text("Y", 1)}})) << data_.ResultCode;
        // B writes its older copy: B's record says 1 lies on those blocks, and the bytes
        // are still there.
        data_.StateFolder = b;
        ASSERT_TRUE(c.write({{1, text("X", 1)}, {2, text("X", 2)}})) << data_.ResultCode;
        // A writes only 3.
        data_.StateFolder = a;
        ASSERT_TRUE(c.write({{3, text("Z", 3)}})) << data_.ResultCode;
        EXPECT_EQ(c.read(),
                  (std::map<int, std::string>{{1, text("X", 1)}, {2, text("X", 2)}, {3, text("Z", 3)}}));
        // And on in turns, each changing what the other wrote.
        data_.StateFolder = b;
        ASSERT_TRUE(c.write({{3, text("W", 3)}, {4, text("W", 4)}})) << data_.ResultCode;
        data_.StateFolder = a;
        ASSERT_TRUE(c.write({{1, text("V", 1)}, {4, text("V", 4)}})) << data_.ResultCode;
        EXPECT_EQ(c.read(), (std::map<int, std::string>{
                                {1, text("V", 1)}, {2, text("X", 2)}, {3, text("W", 3)}, {4, text("V", 4)}}));
    }
}

// Computer B (a state folder of its own) writes long goods names or long messages in the
// middle of computer A's write, once A's texts are on the scale and before its records
// point at them; or A writes while B has placed its texts and not yet written them; or B
// writes between two of A's batches. A write learns the texts in use from the scale's
// records, which do not show the other's yet. Every write ends with success and its data
// whole on the scale (of numbers both wrote, the one whose records went last), or with a
// code; no goods ever shows another goods' name, and the messages always read.
TEST_F(TextAreaReuseTest, AnotherComputerWritingDuringAWriteNeverLeavesItWrongWithSuccess) {
    enum class Order {
        BInA,     // B's whole write before A's first record (goods packet or message record)
        AInB,     // A's whole write after B has placed its texts, before B writes them
        Batches,  // B between two writes of A
    };
    struct Case {
        const char* what;
        bool goods;          // goods with long names, or long messages
        int aFirst, aCount;  // A's numbers
        int bFirst, bCount;  // B's numbers
        Order order;
    };
    const Case cases[] = {
        {"goods, B inside A, B's numbers A's not", true, 1, 100, 201, 100, Order::BInA},
        {"goods, B inside A, B's numbers partly A's", true, 1, 100, 51, 100, Order::BInA},
        {"goods, A inside B", true, 1, 100, 201, 100, Order::AInB},
        {"goods, B between A's batches", true, 1, 100, 301, 100, Order::Batches},
        {"messages, B inside A, B's numbers A's not", false, 1, 60, 101, 60, Order::BInA},
        {"messages, B inside A, B's numbers partly A's", false, 1, 60, 31, 60, Order::BInA},
        {"messages, A inside B", false, 1, 60, 101, 60, Order::AInB},
        {"messages, B between A's batches", false, 1, 60, 201, 60, Order::Batches},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++round;
        StartScale();
        const std::string a = dir_ + "/computer-a-" + std::to_string(round);
        const std::string b = dir_ + "/computer-b-" + std::to_string(round);
        data_.StateFolder = a;
        ASSERT_TRUE(engine_->ClearAllPLUAndMessages()) << data_.ResultCode;
        // Each computer knows the scale's area already: its record keeps texts it wrote.
        ASSERT_TRUE(c.goods ? WriteGoods(1001, 10, "A") : WriteMessages(501, 10, "A")) << data_.ResultCode;

        MScaleData dataB;
        dataB.SystemLog = log_.get();
        dataB.IPAddress = scale_->Address();
        dataB.StateFolder = b;
        TUDPModule engineB(&dataB);
        dataB.Engine = &engineB;
        // Inside this computer's write: a writer that takes no turns (an earlier driver).
        engineB.TakeNoTurnsForTesting();
        bool bWrote = false;
        const auto writeB = [&] {
            if (c.goods) {
                InitBufferPLU(dataB);
                for (int n = c.bFirst; n < c.bFirst + c.bCount; ++n) {
                    AddPLUToBuffer(dataB);
                    dataB.PLUBuffer.back().Number = n;
                    dataB.PLUBuffer.back().Name = LongName(n, "B");
                }
                bWrote = engineB.SetAllPLU(0xFFFF);
            } else {
                engineB.InitBufferMessages();
                for (int m = c.bFirst; m < c.bFirst + c.bCount; ++m) {
                    const Lines lines = LongMessage(m, "B");
                    for (size_t k = 0; k < lines.size(); ++k)
                        SetMessageLine(dataB.MessageBuffer[static_cast<size_t>(m) - 1],
                                       static_cast<int>(k) + 1, lines[k]);
                }
                bWrote = engineB.UpdateAllMessages();
            }
            EXPECT_TRUE(bWrote || dataB.ResultCode != 400) << dataB.ResultCode;
        };

        bool aWrote = false;
        const auto writeA = [&](int first, int count) {
            aWrote = c.goods ? WriteGoods(first, count, "A") : WriteMessages(first, count, "A");
        };
        switch (c.order) {
            case Order::Batches: {
                const int half = c.aCount / 2;
                writeA(c.aFirst, half);
                ASSERT_TRUE(aWrote) << data_.ResultCode;
                writeB();
                writeA(c.aFirst + half, c.aCount - half);
                break;
            }
            case Order::BInA: {
                // Before A's first goods packet, or its first message record: its texts are
                // on the scale and read back.
                SeamLink seam(c.goods ? kStandardGoodsCommand : kUpdateRecord, -1, 1, writeB);
                engine_->UseLinkForTesting(&seam);
                writeA(c.aFirst, c.aCount);
                engine_->UseLinkForTesting(nullptr);
                ASSERT_TRUE(seam.Acted());
                break;
            }
            case Order::AInB: {
                // When B reads back its stamp: B has read the scale's records and placed its
                // texts.
                SeamLink seam(kReadTextBlock, ExtTextCursor::kStampBlock, 2,
                              [&] { writeA(c.aFirst, c.aCount); });
                engineB.UseLinkForTesting(&seam);
                writeB();
                engineB.UseLinkForTesting(nullptr);
                ASSERT_TRUE(seam.Acted());
                break;
            }
        }
        EXPECT_TRUE(aWrote || data_.ResultCode != 400) << data_.ResultCode;
        const auto isA = [&](int n) { return n >= c.aFirst && n < c.aFirst + c.aCount; };
        const auto isB = [&](int n) { return n >= c.bFirst && n < c.bFirst + c.bCount; };

        // Everything read back is one writer's own; a writer that ended 0 finds all of its
        // texts, and the ten A wrote before the others are untouched.
        const auto expectWhole = [&](const auto& held, const auto& written, int before, const char* what) {
            for (const auto& [n, value] : held) {
                const bool fromA = value == written(n, "A"), fromB = value == written(n, "B");
                ASSERT_TRUE((fromA && (isA(n) || n > before)) || (fromB && isB(n))) << what << " " << n;
            }
            for (int n = c.aFirst; n < c.aFirst + c.aCount; ++n)
                if (aWrote) {
                    ASSERT_EQ(held.at(n), written(n, "A")) << what << " " << n;
                }
            for (int n = c.bFirst; n < c.bFirst + c.bCount; ++n)
                if (bWrote && !isA(n)) {
                    ASSERT_EQ(held.at(n), written(n, "B")) << what << " " << n;
                }
            for (int n = before + 1; n <= before + 10; ++n)
                ASSERT_EQ(held.at(n), written(n, "A")) << what << " " << n;
        };
        if (c.goods) {
            expectWhole(ReadGoods(), LongName, 1000, "goods");
        } else {
            const std::map<int, Lines> held = ReadMessages();
            ASSERT_EQ(data_.ResultCode, 400) << "the messages must read";
            expectWhole(held, LongMessage, 500, "message");
        }
        if (HasFatalFailure()) return;
        RecordProperty(std::string(c.what) + ": A", aWrote ? 0 : data_.ResultCode);
        RecordProperty(std::string(c.what) + ": B", bWrote ? 0 : dataB.ResultCode);
    }
}

// Another computer writes over this write's name blocks or chains, or over some of its
// records, after its records were read back (just before its last look at the stamp, with
// a stamp of its own): texts written over go again, to free blocks, and the write ends
// whole; a record another computer wrote is that computer's, and the write ends with a
// code whose text says which.
TEST_F(TextAreaReuseTest, WhatAnotherComputerWroteOverIsWrittenAgainOrTheWriteEndsWithACode) {
    struct Case {
        const char* what;
        bool goods;
        bool records;           // the other computer wrote number 5's record, not the texts
        bool texts = !records;  // the other computer wrote over the texts
    };
    const Case cases[] = {
        {"goods names written over", true, false},
        {"goods 5 written", true, true},
        // Goods 5 to 8 share a packet: the names of 6 to 8 cannot go again without writing
        // over goods 5's record, which is the other computer's now.
        {"goods 5 written and every name written over", true, true, true},
        {"message chains written over", false, false},
        {"message 5 written", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartScale();
        ASSERT_TRUE(engine_->ClearAllPLUAndMessages()) << data_.ResultCode;
        ASSERT_TRUE(c.goods ? WriteGoods(1, 20, "Old") : WriteMessages(1, 20, "Old")) << data_.ResultCode;
        scale_->KeepJournal(true);
        scale_->ClearJournal();
        std::vector<uint8_t> other;  // number 5's record as the other computer left it
        // The stamp read at the start, the write's stamp read back, the look before its first
        // text, and the last one.
        SeamLink seam(kReadTextBlock, ExtTextCursor::kStampBlock, 4, [&] {
            sim::ScaleMemory& memory = scale_->Memory();
            if (c.records && c.goods) {
                other = memory.GoodsRecords(64).at(5);
                other[46] ^= 0x11;  // another price
                memory.WriteGoodsRecord(5, other.data(), other.size());
            } else if (c.records) {
                other = *memory.ReadMessage(5);  // message 6's record, pointing at its chain
                memory.WriteMessage(4, other);
            }
            if (c.texts) {
                // Each text block the write sent now holds the next one's bytes.
                std::vector<int> blocks;
                for (const sim::JournalEntry& entry : scale_->Journal())
                    if (entry.request.size() > 2 && entry.request[0] == kWriteTextBlock &&
                        (entry.request[1] | entry.request[2] << 8) != ExtTextCursor::kStampBlock)
                        blocks.push_back(entry.request[1] | entry.request[2] << 8);
                ASSERT_GT(blocks.size(), 2u);
                const sim::Page first = memory.ReadTextBlock(blocks.front());
                for (size_t k = 0; k + 1 < blocks.size(); ++k)
                    memory.WriteTextBlock(blocks[k], memory.ReadTextBlock(blocks[k + 1]));
                memory.WriteTextBlock(blocks.back(), first);
            }
            sim::Page stamp{};
            stamp.fill(0x5A);
            memory.WriteTextBlock(ExtTextCursor::kStampBlock, stamp);
        });
        engine_->UseLinkForTesting(&seam);
        const bool wrote = c.goods ? WriteGoods(1, 20, "New") : WriteMessages(1, 20, "New");
        engine_->UseLinkForTesting(nullptr);
        ASSERT_TRUE(seam.Acted());
        if (c.records) {
            EXPECT_FALSE(wrote);
            EXPECT_EQ(data_.ResultCode, 405);
            EXPECT_EQ(engine_->ResultNote(), c.goods
                                                 ? "1 goods of this write were written from another computer "
                                                   "meanwhile (the first is goods 5)"
                                                 : "1 message(s) of this write were written from another "
                                                   "computer meanwhile (the first is message 5)");
            if (c.goods) {
                EXPECT_EQ(scale_->Memory().GoodsRecords(64).at(5), other);
            } else {
                EXPECT_EQ(*scale_->Memory().ReadMessage(4), other);
            }
        } else {
            EXPECT_TRUE(wrote) << data_.ResultCode << LogText();
            EXPECT_NE(
                LogText().find(c.goods ? "long goods name(s) of this write were written over from another "
                                         "computer"
                                       : "message(s) of this write were erased or written over from another "
                                         "computer"),
                std::string::npos);
        }
        // Every other text the write's own, whole.
        if (c.goods) {
            const std::map<int, std::string> held = ReadGoods();
            for (int n = 1; n <= 20; ++n) {
                if (!(c.records && n == 5) && !(c.records && c.texts && n >= 5 && n <= 8)) {
                    EXPECT_EQ(held.at(n), LongName(n, "New")) << "goods " << n;
                }
            }
        } else {
            const std::map<int, Lines> held = ReadMessages();
            for (int m = 1; m <= 20; ++m) {
                EXPECT_EQ(held.at(m), LongMessage(c.records && m == 5 ? 6 : m, "New")) << "message " << m;
            }
        }
    }
}

// Changed long texts that do not fit beside the old ones settle in rounds: a load that fits
// the area is never refused, day after day, and every message reads back whole.
TEST_F(TextAreaReuseTest, ChangedTextsThatDoNotFitBesideTheOldSettleInRounds) {
    struct Case {
        const char* what;
        int messages, length, days;
    };
    const Case cases[] = {
        {"300 messages of 300 characters (600 of 1003 blocks), changed 10 days running", 300, 300, 10},
        {"150 messages of 1,000 characters (750 of 1003 blocks), all changed at once", 150, 1000, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartScale();
        ASSERT_TRUE(engine_->ClearAllPLUAndMessages()) << data_.ResultCode;
        for (int day = 1; day <= c.days; ++day) {
            SCOPED_TRACE("day " + std::to_string(day));
            std::map<int, std::string> texts;
            for (int m = 1; m <= c.messages; ++m) {
                std::string line = "Day " + std::to_string(day) + " message " + std::to_string(m) + " ";
                line.resize(static_cast<size_t>(c.length), static_cast<char>('a' + (m + day) % 26));
                texts[m] = line;
            }
            ASSERT_TRUE(WriteMessageLines(texts)) << data_.ResultCode << LogText();
            const std::map<int, Lines> held = ReadMessages();
            ASSERT_EQ(held.size(), texts.size());
            for (const auto& [m, lines] : held) ASSERT_EQ(lines, Lines{texts[m]}) << "message " << m;
        }
        if (c.days > 1) {
            EXPECT_NE(
                LogText().find("changed long message(s) follow in the blocks their old texts leave free"),
                std::string::npos);
        }
    }
}

// A write of changed texts that ends between its rounds, or in the middle of one, leaves
// every message its old text or its new one, whole; the next write goes whole.
TEST_F(TextAreaReuseTest, AWriteEndingBetweenItsRoundsLeavesEveryMessageOldOrNew) {
    struct Case {
        const char* what;
        sim::Fault fault;
    };
    // The old texts lie on blocks 3001-3600 (block 3000 holds the guard); the first round
    // takes the free blocks above them, so the second round's first chain begins at block 3001.
    const Case cases[] = {
        {"between the rounds", {121, 3001, 0, sim::FaultKind::Silent}},
        {"in the second round's records", {115, 299, 0, sim::FaultKind::Silent}},
    };
    auto texts = [](const std::string& mark) {
        std::map<int, std::string> out;
        for (int m = 1; m <= 300; ++m) {
            std::string line = mark + " " + std::to_string(m) + " ";
            line.resize(300, static_cast<char>('a' + m % 26));
            out[m] = line;
        }
        return out;
    };
    const std::map<int, std::string> old = texts("Old"), now = texts("New");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartScale();
        ASSERT_TRUE(engine_->ClearAllPLUAndMessages()) << data_.ResultCode;
        ASSERT_TRUE(WriteMessageLines(old)) << data_.ResultCode;
        scale_->AddFault(c.fault);
        EXPECT_FALSE(WriteMessageLines(now));
        EXPECT_EQ(data_.ResultCode, 405);
        scale_->ClearFaults();
        const std::map<int, Lines> held = ReadMessages();
        ASSERT_EQ(held.size(), 300u);
        int changed = 0;
        for (const auto& [m, lines] : held) {
            ASSERT_TRUE(lines == Lines{old.at(m)} || lines == Lines{now.at(m)}) << "message " << m;
            changed += lines == Lines{now.at(m)} ? 1 : 0;
        }
        // The first round went whole, the second did not.
        EXPECT_GT(changed, 150);
        EXPECT_LT(changed, 300);
        ASSERT_TRUE(WriteMessageLines(now)) << data_.ResultCode << LogText();
        for (const auto& [m, lines] : ReadMessages()) ASSERT_EQ(lines, Lines{now.at(m)}) << "message " << m;
    }
}

// Daily updates of 150 messages of 300 characters that fail part-way, the scale going
// silent after 50 message records, leave the blocks of their new texts noted beside the
// old ones, three days running, until the record shows no free block. The scale's own
// records leave room all along: the fourth, changed update goes, and every message reads
// back whole.
TEST_F(TextAreaReuseTest, FailedUpdatesNeverLeaveTheNextChangedOneWithoutRoom) {
    constexpr int kMessages = 150;
    auto texts = [](int day) {
        std::map<int, std::string> out;
        for (int m = 1; m <= kMessages; ++m) {
            std::string line = "Day " + std::to_string(day) + " message " + std::to_string(m) + " ";
            line.resize(300, static_cast<char>('a' + (m + day) % 26));
            out[m] = line;
        }
        return out;
    };
    StartScale();
    ASSERT_TRUE(engine_->ClearAllPLUAndMessages()) << data_.ResultCode;
    ASSERT_TRUE(WriteMessageLines(texts(0))) << data_.ResultCode;
    for (int day = 1; day <= 3; ++day) {
        SCOPED_TRACE("failed day " + std::to_string(day));
        scale_->AddFault({115, 50, 0, sim::FaultKind::Silent});  // message 51's record
        EXPECT_FALSE(WriteMessageLines(texts(day)));
        EXPECT_EQ(data_.ResultCode, 405) << LogText();
        scale_->ClearFaults();
        // Every message readable: its text of one of the days so far.
        for (const auto& [m, lines] : ReadMessages()) {
            bool known = false;
            for (int d = 0; d <= day; ++d) known = known || lines == Lines{texts(d).at(m)};
            ASSERT_TRUE(known) << "message " << m;
        }
    }
    ASSERT_TRUE(WriteMessageLines(texts(4))) << data_.ResultCode << LogText();
    const std::map<int, Lines> held = ReadMessages();
    ASSERT_EQ(held.size(), static_cast<size_t>(kMessages));
    for (const auto& [m, lines] : held) ASSERT_EQ(lines, Lines{texts(4).at(m)}) << "message " << m;
    // A single changed message goes too.
    ASSERT_TRUE(WriteMessageLines({{7, texts(5).at(7)}})) << data_.ResultCode << LogText();
    EXPECT_EQ(ReadMessages().at(7), Lines{texts(5).at(7)});
}

// A link that doubles acknowledgements and loses the request after each doubled one: a
// chain block taken for acknowledged may never have reached the scale. Whatever such a
// write of 300 long messages (150 of them changed, 150 new) ends with, the scale's
// messages all read, each its old text or its new one, whole; one that ends with success
// holds every new one.
TEST_F(TextAreaReuseTest, AWriteThroughALinkThatLosesPacketsLeavesEveryMessageReadable) {
    auto texts = [](const std::string& mark, int count) {
        std::map<int, std::string> out;
        for (int m = 1; m <= count; ++m) {
            std::string line = mark + " " + std::to_string(m) + " ";
            line.resize(250, static_cast<char>('a' + m % 26));
            out[m] = line;
        }
        return out;
    };
    int failed = 0;
    for (uint32_t seed = 1; seed <= 5; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        StartScale();
        ASSERT_TRUE(engine_->ClearAllPLUAndMessages()) << data_.ResultCode;
        const std::map<int, std::string> old = texts("Old " + std::to_string(seed), 150),
                                         now = texts("New " + std::to_string(seed), 300);
        ASSERT_TRUE(WriteMessageLines(old)) << data_.ResultCode;
        std::unique_ptr<sim::UdpRelay> relay = sim::UdpRelay::Start(scale_->Address(), scale_->Port());
        ASSERT_NE(relay, nullptr);
        sim::RelayNoise noise;
        noise.seed = seed;
        noise.doubledAckDropNext = 0.3;
        noise.doubledAckHeldMs = 20;
        relay->SetNoise(noise);
        data_.IPAddress = relay->Address();
        const bool wrote = WriteMessageLines(now);
        if (!wrote) {
            ++failed;
            EXPECT_NE(data_.ResultCode, 400);
        }
        EXPECT_GT(relay->Struck(), 0);
        ASSERT_TRUE(relay->WaitQuiet(200, 10000));
        data_.IPAddress = scale_->Address();
        const std::map<int, Lines> held = ReadMessages();
        EXPECT_EQ(data_.ResultCode, 400);
        for (const auto& [m, lines] : held) {
            const bool isNew = lines == Lines{now.at(m)};
            const bool isOld = old.count(m) != 0 && lines == Lines{old.at(m)};
            ASSERT_TRUE(isNew || (!wrote && isOld)) << "message " << m;
        }
        // A message that was not there before and is missing now is only its old state.
        for (const auto& [m, text] : old) ASSERT_EQ(held.count(m), 1u) << "message " << m;
        if (wrote) {
            EXPECT_EQ(held.size(), now.size());
        }
    }
    RecordProperty("failed_writes", failed);
}

// A damaged record of the area (cut by a write that never ended, or written by hand) does
// not refuse every long text until the scale is cleared: it is set aside with a log line,
// the blocks in use are learned from the scale, and nothing the scale holds is written over.
TEST_F(TextAreaReuseTest, ADamagedRecordIsLearnedAgainFromTheScale) {
    StartScale();
    ASSERT_TRUE(engine_->ClearAllPLUAndMessages()) << data_.ResultCode;
    ASSERT_TRUE(WriteGoods(1, 20, "Before")) << data_.ResultCode;
    ASSERT_TRUE(WriteMessages(1, 20, "Before")) << data_.ResultCode;
    const std::string record = ReadFile(RecordPath());
    std::ofstream(RecordPath(), std::ios::trunc) << record.substr(0, record.size() / 2);

    ASSERT_TRUE(WriteGoods(101, 20, "After")) << data_.ResultCode << LogText();
    ASSERT_TRUE(WriteMessages(101, 20, "After")) << data_.ResultCode << LogText();
    EXPECT_NE(
        LogText().find("is damaged (" + RecordPath() + " holds no record of blocks); it is set aside as " +
                       RecordPath() + ".damaged, and the blocks in use are learned again from the scale."),
        std::string::npos)
        << LogText();
    std::map<int, std::string> names;
    std::map<int, Lines> messages;
    for (int n = 1; n <= 20; ++n) {
        names[n] = LongName(n, "Before");
        names[100 + n] = LongName(100 + n, "After");
        messages[n] = LongMessage(n, "Before");
        messages[100 + n] = LongMessage(100 + n, "After");
    }
    EXPECT_EQ(ReadGoods(), names);
    EXPECT_EQ(ReadMessages(), messages);
}

// A write that fails part-way (its link lost) leaves no record pointing at a chain that
// was never written: the chains go before the records. A read then finds the scale's
// messages as they were, and the next write goes whole.
TEST_F(TextAreaReuseTest, AWriteThatFailsPartWayLeavesEveryMessageReadable) {
    StartScale();
    ASSERT_TRUE(WriteMessages(1, 20, "Old")) << data_.ResultCode;
    std::map<int, Lines> old;
    for (int m = 1; m <= 20; ++m) old[m] = LongMessage(m, "Old");
    // The link goes quiet for text blocks during the next write.
    scale_->AddFault({121, -1, 0, sim::FaultKind::Silent});
    scale_->KeepJournal(true);
    ASSERT_FALSE(WriteMessages(1, 20, "New"));
    EXPECT_EQ(data_.ResultCode, 405);
    scale_->ClearFaults();
    EXPECT_EQ(ReadMessages(), old);
    EXPECT_EQ(data_.ResultCode, 400);

    ASSERT_TRUE(WriteMessages(1, 20, "New")) << data_.ResultCode;
    std::map<int, Lines> now;
    for (int m = 1; m <= 20; ++m) now[m] = LongMessage(m, "New");
    EXPECT_EQ(ReadMessages(), now);
}

}  // namespace
}  // namespace engine_test

namespace engine_test {
namespace {

// A message of one 300-character line (two chain blocks), telling its number and mark.
Lines LineMessage(int number, const std::string& mark) {
    std::string line = mark + " " + std::to_string(number) + " ";
    line.resize(300, static_cast<char>('a' + number % 26));
    return {line};
}

// A goods name at its longest, 246 characters, telling its number and mark.
std::string LongestName(int number, const std::string& mark) {
    std::string name = mark + " goods " + std::to_string(number) + " ";
    name.resize(246, static_cast<char>('A' + number % 26));
    return name;
}

// Where the test fails while it lives, prints the lines the drivers (A, B and the reader share
// the log) wrote meanwhile, so that a row that goes red tells what its writes met.
class RowLog {
  public:
    explicit RowLog(std::string path)
        : path_(std::move(path)), from_(ReadFile(path_).size()), parts_(Parts()) {}
    RowLog(const RowLog&) = delete;
    RowLog& operator=(const RowLog&) = delete;
    ~RowLog() {
        const ::testing::TestResult& result = Result();
        for (int k = parts_; k < result.total_part_count(); ++k) {
            if (!result.GetTestPartResult(k).failed()) continue;
            const std::string text = ReadFile(path_);
            std::cout << "The drivers' log of this row:\n"
                      << text.substr(std::min(from_, text.size())) << std::flush;
            return;
        }
    }

  private:
    static const ::testing::TestResult& Result() {
        return *::testing::UnitTest::GetInstance()->current_test_info()->result();
    }
    static int Parts() { return Result().total_part_count(); }

    const std::string path_;
    const size_t from_;
    const int parts_;
};

}  // namespace

// While computer A writes, something it did not do happens to the scale, at any point of
// the write: computer B (a state folder of its own) clears the scale, writes 60 long
// messages or 100 goods with the longest names, or the scale comes back blank. A's write is
// a changed update of goods with the longest names, of long messages that fit beside their
// old texts (written by A, or by a third computer: A then reads the blocks it takes before it
// writes), or of 300 long messages that go in rounds. Whatever happens, a write that ends
// 0 (A's, and B's) finds on the scale at the end everything it wrote; none ends 400.
TEST_F(TextAreaReuseTest, AWriteThatMetAChangeItDidNotMakeEndsZeroOnlyWhenTheScaleHoldsItWhole) {
    enum class Shape { Goods, Messages, MessagesInRounds, MessagesFromElsewhere };
    enum class Change { Clear, Messages, Goods, Blank };
    struct ShapeCase {
        const char* what;
        Shape shape;
        int count;  // A's goods 1.. or messages 1..
    };
    const ShapeCase shapes[] = {
        {"300 goods with the longest names", Shape::Goods, 300},
        {"150 long messages", Shape::Messages, 150},
        {"300 long messages in rounds", Shape::MessagesInRounds, 300},
        // The old texts another computer wrote: A reads the scale's records and the blocks it
        // takes before it writes.
        {"150 long messages over another computer's", Shape::MessagesFromElsewhere, 150},
    };
    const std::pair<Change, const char*> changes[] = {
        {Change::Clear, "B clears the scale"},
        {Change::Messages, "B writes messages 301-360"},
        {Change::Goods, "B writes goods 5001-5100"},
        {Change::Blank, "the scale comes back blank"},
    };
    using Sent = std::vector<std::pair<uint8_t, int>>;
    const auto isStamp = [](const std::pair<uint8_t, int>& p) {
        return p.second == ExtTextCursor::kStampBlock;
    };
    // Blocks that carry no text: the stamp's and the turn mark's (scale_turn.h).
    const auto isAside = [&](const std::pair<uint8_t, int>& p) {
        return isStamp(p) || p.second == scale_turn::kTurnBlock;
    };
    // The points of a write, as exchange numbers of its clean run (SeamLink): pre-reads, each
    // round's texts, records and read-back, between the rounds, the last check.
    const auto pointsOf = [&](const Sent& sent, bool goods, bool rounds) {
        std::vector<std::pair<std::string, long>> points;
        const auto find = [&](long from, const std::function<bool(const std::pair<uint8_t, int>&)>& is,
                              int nth = 1) -> long {
            for (long i = std::max(0L, from); i < static_cast<long>(sent.size()); ++i)
                if (is(sent[static_cast<size_t>(i)]) && --nth == 0) return i;
            return -1;
        };
        const auto count = [&](long from, long to, uint8_t command) {
            long n = 0;
            for (long i = std::max(0L, from); i < to; ++i)
                if (sent[static_cast<size_t>(i)].first == command && !isAside(sent[static_cast<size_t>(i)]))
                    ++n;
            return n;
        };
        const auto is = [&](uint8_t command) {
            return
                [&, command](const std::pair<uint8_t, int>& p) { return p.first == command && !isAside(p); };
        };
        const uint8_t record = goods ? kStandardGoodsCommand : kUpdateRecord;
        long from = 0;
        for (int round = 1; round <= 2; ++round) {
            const std::string r = rounds ? " of round " + std::to_string(round) : "";
            const long firstText = find(from, is(kWriteTextBlock));
            const long firstRecord = find(from, is(record));
            if (firstText < 0 || firstRecord < 0) break;
            if (round == 2) points.emplace_back("between the rounds", from);
            if (count(from, firstText, kReadTextBlock) >= 10)
                points.emplace_back("pre-reads" + r, find(from, is(kReadTextBlock), 10));
            points.emplace_back(
                "texts" + r, find(from, is(kWriteTextBlock),
                                  static_cast<int>(count(firstText, firstRecord, kWriteTextBlock) / 2) + 1));
            const long lastRecord = [&] {
                long last = firstRecord;
                while (last + 1 < static_cast<long>(sent.size()) &&
                       sent[static_cast<size_t>(last + 1)].first == record)
                    ++last;
                return last;
            }();
            points.emplace_back("records" + r, (firstRecord + lastRecord) / 2);
            // The read-back: the packets after the last record, up to the next text written or
            // stamp read.
            const long next = find(lastRecord, [&](const std::pair<uint8_t, int>& p) {
                return (p.first == kReadTextBlock || p.first == kWriteTextBlock) &&
                       p.second != scale_turn::kTurnBlock;
            });
            points.emplace_back("read-back" + r,
                                (lastRecord + 1 + (next < 0 ? static_cast<long>(sent.size()) : next)) / 2);
            from = next < 0 ? static_cast<long>(sent.size()) : next;
        }
        long lastStamp = -1;
        for (long i = 0; i < static_cast<long>(sent.size()); ++i)
            if (sent[static_cast<size_t>(i)].first == kReadTextBlock && isStamp(sent[static_cast<size_t>(i)]))
                lastStamp = i;
        points.emplace_back("last check", lastStamp);
        return points;
    };

    // The time of each line, for a row that fails (RowLog).
    log_->SetOptions(TSystemLog::loTime);
    int round = 0;
    int wrongWithSuccess = 0;
    for (const ShapeCase& shape : shapes) {
        const bool goods = shape.shape == Shape::Goods;
        // A's write: the packets of a clean run show where its points lie.
        const auto prepare = [&](const std::string& folder) {
            StartScale();
            scale_->SetBlankMemory(false);
            data_.StateFolder = shape.shape == Shape::MessagesFromElsewhere ? folder + "-old" : folder;
            ASSERT_TRUE(engine_->ClearAllPLUAndMessages()) << data_.ResultCode;
            ASSERT_TRUE(goods ? WriteGoodsNames([&] {
                std::map<int, std::string> names;
                for (int n = 1; n <= shape.count; ++n) names[n] = LongestName(n, "Old");
                return names;
            }())
                              : WriteMessageLines([&] {
                                    std::map<int, std::string> lines;
                                    for (int m = 1; m <= shape.count; ++m)
                                        lines[m] = LineMessage(m, "Old").front();
                                    return lines;
                                }()))
                << data_.ResultCode;
            data_.StateFolder = folder;
        };
        const auto writeA = [&] {
            if (goods) {
                std::map<int, std::string> names;
                for (int n = 1; n <= shape.count; ++n) names[n] = LongestName(n, "A");
                return WriteGoodsNames(names);
            }
            std::map<int, std::string> lines;
            for (int m = 1; m <= shape.count; ++m) lines[m] = LineMessage(m, "A").front();
            return WriteMessageLines(lines);
        };
        Sent clean;
        {
            ASSERT_NO_FATAL_FAILURE(prepare(dir_ + "/clean-" + std::to_string(++round)));
            SeamLink link(-1, [] {});
            engine_->UseLinkForTesting(&link);
            const bool wrote = writeA();
            engine_->UseLinkForTesting(nullptr);
            ASSERT_TRUE(wrote) << data_.ResultCode;
            clean = link.Exchanges();
        }
        const auto points = pointsOf(clean, goods, shape.shape == Shape::MessagesInRounds);
        ASSERT_GE(points.size(), shape.shape == Shape::MessagesInRounds        ? 8u
                                 : shape.shape == Shape::MessagesFromElsewhere ? 5u
                                                                               : 4u)
            << shape.what;
        // The blocks are read before they are taken where the area was written from elsewhere.
        if (shape.shape == Shape::MessagesFromElsewhere) {
            ASSERT_TRUE(std::any_of(points.begin(), points.end(),
                                    [](const auto& p) { return p.first == "pre-reads"; }));
        }
        for (const auto& [point, at] : points) {
            for (const auto& [change, changeWhat] : changes) {
                SCOPED_TRACE(std::string(shape.what) + ", " + point + ", " + changeWhat);
                const RowLog rowLog(log_->GetFileName());
                ASSERT_GE(at, 0);
                ++round;
                ASSERT_NO_FATAL_FAILURE(prepare(dir_ + "/computer-a-" + std::to_string(round)));
                MScaleData dataB;
                dataB.SystemLog = log_.get();
                dataB.IPAddress = scale_->Address();
                dataB.StateFolder = dir_ + "/computer-b-" + std::to_string(round);
                TUDPModule engineB(&dataB);
                dataB.Engine = &engineB;
                // Inside this computer's write: a writer that takes no turns (an earlier driver).
                engineB.TakeNoTurnsForTesting();
                bool bWrote = false;
                const auto act = [&] {
                    switch (change) {
                        case Change::Clear:
                            bWrote = engineB.ClearAllPLUAndMessages();
                            break;
                        case Change::Messages:
                            engineB.InitBufferMessages();
                            for (int m = 301; m <= 360; ++m)
                                SetMessageLine(dataB.MessageBuffer[static_cast<size_t>(m) - 1], 1,
                                               LineMessage(m, "B").front());
                            bWrote = engineB.UpdateAllMessages();
                            break;
                        case Change::Goods:
                            InitBufferPLU(dataB);
                            for (int n = 5001; n <= 5100; ++n) {
                                AddPLUToBuffer(dataB);
                                dataB.PLUBuffer.back().Number = n;
                                dataB.PLUBuffer.back().Name = LongestName(n, "B");
                            }
                            bWrote = engineB.SetAllPLU(0xFFFF);
                            break;
                        case Change::Blank:
                            scale_->Memory().Clear();
                            scale_->SetBlankMemory(true);
                            break;
                    }
                    EXPECT_TRUE(bWrote || change == Change::Blank || dataB.ResultCode != 400);
                };
                SeamLink link(SeamLink::PointOf(clean, static_cast<size_t>(at),
                                                isStamp(clean[static_cast<size_t>(at)])),
                              act);
                engine_->UseLinkForTesting(&link);
                const bool aWrote = writeA();
                engine_->UseLinkForTesting(nullptr);
                ASSERT_TRUE(link.Acted());
                EXPECT_TRUE(aWrote || data_.ResultCode != 400);
                RecordProperty(std::string(shape.what) + ", " + point + ", " + changeWhat,
                               std::to_string(aWrote ? 0 : data_.ResultCode) + " / " +
                                   (change == Change::Blank ? std::string("-")
                                                            : std::to_string(bWrote ? 0 : dataB.ResultCode)));

                // What the scale holds now, read by a third computer's eyes.
                std::map<int, std::string> names;
                std::map<int, Lines> messages;
                data_.StateFolder = dir_ + "/reader-" + std::to_string(round);
                const bool goodsRead = engine_->GetAllPLU(0xFFFF);
                if (goodsRead)
                    for (const MPLUData& item : data_.PLUBuffer)
                        names[static_cast<int>(item.Number)] = item.Name;
                const bool messagesRead = engine_->GetAllMessages(0xFFFF);
                if (messagesRead)
                    for (size_t i = 0; i < data_.MessageBuffer.size(); ++i) {
                        Lines lines;
                        for (int k = 1; k <= kMessageLineCount; ++k)
                            lines.push_back(MessageLine(data_.MessageBuffer[i], k));
                        while (!lines.empty() && lines.back().empty()) lines.pop_back();
                        if (!lines.empty()) messages[static_cast<int>(i) + 1] = lines;
                    }
                int aMissing = 0, bMissing = 0;
                for (int n = 1; n <= shape.count; ++n)
                    if (goods ? (!goodsRead || names[n] != LongestName(n, "A"))
                              : (!messagesRead || messages[n] != LineMessage(n, "A")))
                        ++aMissing;
                if (change == Change::Messages)
                    for (int m = 301; m <= 360; ++m)
                        if (!messagesRead || messages[m] != LineMessage(m, "B")) ++bMissing;
                if (change == Change::Goods)
                    for (int n = 5001; n <= 5100; ++n)
                        if (!goodsRead || names[n] != LongestName(n, "B")) ++bMissing;
                if ((aWrote && aMissing > 0) || (bWrote && bMissing > 0)) ++wrongWithSuccess;
                EXPECT_FALSE(aWrote && aMissing > 0)
                    << "A ended 0, and " << aMissing << " of its " << shape.count << " are not on the scale";
                EXPECT_FALSE(bWrote && bMissing > 0)
                    << "B ended 0, and " << bMissing << " of its texts are not on the scale";
                // Whatever ended, every message reads once A has ended 0.
                if (aWrote) {
                    EXPECT_TRUE(messagesRead && goodsRead) << data_.ResultCode;
                }
            }
        }
    }
    RecordProperty("wrong with success", wrongWithSuccess);
}

}  // namespace engine_test
