// The extended-text area under the loads a shop runs: daily updates of the same long
// texts, goods with long names beside long messages, loads that cannot fit, and writes
// that end part-way. Every text written reads back whole; what cannot fit is refused
// before anything is sent, the scale keeping what it had.

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "driver/engine/message_buffer.h"
#include "driver/engine/message_layout.h"
#include "driver/engine/plu_buffer.h"
#include "driver/engine/plu_record.h"
#include "tests/driver/engine/engine_fixture.h"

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
    void StartScale(int structure = 0, int areaStart = 3000) {
        StartUdpScale();
        scale_->KeepJournal(false);
        sim::IdentityConfig identity;
        identity.structure = static_cast<uint8_t>(structure);
        identity.extendedTextBlock = areaStart;
        scale_->SetIdentity(identity);
    }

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

    // Every message and goods name the scale holds, as a read brings them back.
    std::map<int, Lines> ReadMessages() {
        std::map<int, Lines> out;
        EXPECT_TRUE(engine_->GetAllMessages(0xFFFF)) << data_.ResultCode;
        for (size_t i = 0; i < data_.MessageBuffer.size(); ++i) {
            Lines lines;
            for (int k = 1; k <= kMessageLineCount; ++k)
                lines.push_back(MessageLine(data_.MessageBuffer[i], k));
            while (!lines.empty() && lines.back().empty()) lines.pop_back();
            if (!lines.empty()) out[static_cast<int>(i) + 1] = lines;
        }
        return out;
    }
    std::map<int, std::string> ReadGoods() {
        std::map<int, std::string> out;
        EXPECT_TRUE(engine_->GetAllPLU(0xFFFF)) << data_.ResultCode;
        for (const MPLUData& item : data_.PLUBuffer) out[static_cast<int>(item.Number)] = item.Name;
        return out;
    }

    // What the scale keeps of goods, messages and texts, byte for byte.
    struct Memory {
        std::map<int, std::vector<uint8_t>> goods, messages;
        std::map<int, sim::Page> blocks;
        bool operator==(const Memory&) const = default;
    };
    Memory Snapshot() const {
        return {scale_->Memory().GoodsRecords(64), scale_->Memory().Messages(),
                scale_->Memory().TextBlocks()};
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
        {"long messages beyond the blocks where chains may begin", 0, 3900, "",
         [this] { return WriteMessages(1, 40, "Kept"); }, [this] { return WriteMessages(41, 20, "New"); },
         412,
         "UDPModule: No room left in the extended-text area: 8 of 20 long message(s) find none (40 block(s) "
         "needed, 23 free where a chain may begin); nothing was sent, the write ends with code 412.\r\n"},
        {"long names beyond the last block", 0, 3000, "65500\n", [this] { return WriteGoods(1, 5, "Kept"); },
         [this] { return WriteGoods(101, 100, "New"); }, 411,
         "UDPModule: No room left in the extended-text area: 69 of 100 long goods name(s) find none (100 "
         "block(s) needed, 31 free); nothing was sent, the write ends with code 411.\r\n"},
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
