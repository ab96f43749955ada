// What a write of long texts costs on a scale nobody else wrote since this computer's last
// write, and that it still never lays a text over one the maker's own software wrote there
// (that software leaves no stamp; every write of it that lays a long text writes the area's
// first block, where this computer keeps a copy of its stamp).

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "driver/engine/command_codes.h"
#include "driver/engine/message_buffer.h"
#include "driver/engine/message_layout.h"
#include "driver/engine/plu_buffer.h"
#include "driver/engine/plu_record.h"
#include "driver/engine/transport_link.h"
#include "tests/driver/engine/engine_fixture.h"
#include "tests/driver/engine/seam_link.h"

namespace engine_test {
namespace {

const bool kShortTimeouts = UseShortTimeouts();

using Lines = std::vector<std::string>;
using Names = std::map<int, std::string>;
using Messages = std::map<int, Lines>;

constexpr int kAreaStart = 3000;
constexpr int kStamp = ExtTextCursor::kStampBlock;

// A goods name at its longest (246 characters), or a short one, telling number and mark.
std::string Name(int number, const std::string& mark, bool longName = true) {
    std::string name = mark + " " + std::to_string(number) + " ";
    name.resize(longName ? 246 : 20, static_cast<char>('A' + number % 26));
    return name;
}

// A long message: one line of the given length (300: a chain of two blocks) and a short
// second line.
Lines LongMessage(int number, const std::string& mark, size_t length = 300) {
    std::string line = mark + " " + std::to_string(number) + " ";
    line.resize(length, static_cast<char>('a' + number % 26));
    return {line, "line 2 of " + std::to_string(number)};
}

// A message the new layout's record holds: four lines of 40 characters.
Lines NewLayoutMessage(int number, const std::string& mark) {
    Lines lines;
    for (int k = 1; k <= 4; ++k) {
        std::string line = mark + " " + std::to_string(number) + "." + std::to_string(k) + " ";
        line.resize(40, static_cast<char>('a' + (number + k) % 26));
        lines.push_back(line);
    }
    return lines;
}

class TextAreaGuardTest : public EngineTest {
  protected:
    void StartScale(int structure = 0, int areaStart = kAreaStart) {
        StartUdpScaleWithArea(structure, areaStart);
    }
    void SetAreaStart(int areaStart) {
        sim::IdentityConfig identity = scale_->Identity();
        identity.extendedTextBlock = areaStart;
        scale_->SetIdentity(identity);
    }

    bool WriteGoods(const Names& names) { return WriteGoodsNames(names); }
    bool WriteMessages(const Messages& messages) {
        engine_->InitBufferMessages();
        for (const auto& [m, lines] : messages)
            for (size_t k = 0; k < lines.size(); ++k)
                SetMessageLine(data_.MessageBuffer[static_cast<size_t>(m) - 1], static_cast<int>(k) + 1,
                               lines[k]);
        return engine_->UpdateAllMessages();
    }

    // What the scale holds, read with another computer's eyes (a state folder of its own).
    Names ReadGoods() {
        const std::string folder = std::exchange(data_.StateFolder, dir_ + "/reader");
        Names out = ReadGoodsNames();
        data_.StateFolder = folder;
        return out;
    }
    Messages ReadMessages() {
        const std::string folder = std::exchange(data_.StateFolder, dir_ + "/reader");
        Messages out = ReadMessageLines();
        data_.StateFolder = folder;
        return out;
    }

    // The maker's software writes goods: their name blocks numbered from the area's first
    // block on, over whatever is there, and its records pointing at them.
    void MakerWritesGoods(const Names& names) {
        PLURecordFormat format;
        format.HasExtTextArea = true;
        int block = kAreaStart;
        for (const auto& [n, name] : names) {
            MPLUData item;
            item.Number = n;
            item.Name = name;
            std::array<uint8_t, 64> record{};
            const NameBlock written = WritePLURecord(item, format, record, block).Block;
            scale_->Memory().WriteGoodsRecord(n, record.data(), record.size());
            scale_->Memory().WriteTextBlock(block++, written);
        }
    }
    // ... and messages: their chains from the area's first block on.
    void MakerWritesMessages(const Messages& messages) {
        int block = kAreaStart;
        for (const auto& [m, lines] : messages) {
            MMessage message;
            for (size_t k = 0; k < lines.size(); ++k)
                SetMessageLine(message, static_cast<int>(k) + 1, lines[k]);
            std::vector<uint8_t> slot(256, 0);
            BuildExtTextRecord(message, block, slot);
            scale_->Memory().WriteMessage(m - 1, slot);
            const std::vector<uint8_t> chain = BuildExtTextChain(message, block);
            for (size_t at = 0; at < chain.size(); at += 256) {
                sim::Page page{};
                std::copy_n(chain.begin() + static_cast<long>(at), 256, page.begin());
                scale_->Memory().WriteTextBlock(block++, page);
            }
        }
    }

    // Text blocks (other than the stamp and the area's first block) one write read more than
    // once, in its journal: the read-back reads each block of the write once, so a second read
    // is a read before the write (of a block taken anew, or of one a text stays on).
    static std::vector<int> PreReads(const std::vector<sim::JournalEntry>& journal, int areaStart) {
        std::map<int, int> reads;
        std::vector<int> pre;
        for (const sim::JournalEntry& entry : journal) {
            if (entry.request.size() < 3 || entry.request[0] != kReadTextBlock) continue;
            const int block = entry.request[1] | entry.request[2] << 8;
            if (block != kStamp && block != areaStart && block != scale_turn::kTurnBlock &&
                ++reads[block] == 2)
                pre.push_back(block);
        }
        return pre;
    }
    // The area's first block holds a copy of the stamp.
    bool GuardLaid(int areaStart = kAreaStart) const {
        return scale_->Memory().ReadTextBlock(areaStart) == scale_->Memory().ReadTextBlock(kStamp);
    }
};

}  // namespace

// A write on a scale nobody else touched since this computer's last write: after its own
// clear, a changed update, an identical daily update, one that goes in rounds; goods with
// the longest names, long messages of the old layout, messages of the new. It reads no
// block before its first text but the stamp and the area's first block, and its exchanges
// with the read-back are at most 2.1 times those of the write alone (3.1 in rounds, which
// read everything back again at their end). Every text reads back.
TEST_F(TextAreaGuardTest, AWriteOnAScaleNobodyElseTouchedPaysNoPreReads) {
    enum class Shape { Goods, OldLayout, NewLayout };
    struct Case {
        const char* what;
        Shape shape;
        int count;           // goods 1.. (every fifth with a long name) or messages 1..
        const char* before;  // the mark of the write before it, "" for none
        const char* mark;    // the measured write's
        bool rounds;         // the measured write goes in rounds
    };
    const Case cases[] = {
        {"goods after this computer's clear", Shape::Goods, 5000, "", "A", false},
        {"goods, a changed update", Shape::Goods, 5000, "A", "B", false},
        {"goods, an identical daily update", Shape::Goods, 5000, "A", "A", false},
        {"old-layout messages after this computer's clear", Shape::OldLayout, 300, "", "A", false},
        {"old-layout messages, a changed update", Shape::OldLayout, 150, "A", "B", false},
        {"old-layout messages, an identical daily update", Shape::OldLayout, 300, "A", "A", false},
        {"old-layout messages, a changed update in rounds", Shape::OldLayout, 300, "A", "B", true},
        {"new-layout messages after this computer's clear", Shape::NewLayout, 300, "", "A", false},
        {"new-layout messages, a changed update", Shape::NewLayout, 300, "A", "B", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartScale(c.shape == Shape::NewLayout ? 1 : 0);
        const auto goods = [&](const std::string& mark) {
            Names names;
            for (int n = 1; n <= c.count; ++n) names[n] = Name(n, mark, n % 5 == 0);
            return names;
        };
        const auto messages = [&](const std::string& mark) {
            Messages out;
            for (int m = 1; m <= c.count; ++m)
                out[m] = c.shape == Shape::NewLayout ? NewLayoutMessage(m, mark)
                         : m % 2 == 0                ? LongMessage(m, mark)
                                                     : LongMessage(m, mark, 250);
            return out;
        };
        const auto write = [&](const std::string& mark) {
            return c.shape == Shape::Goods ? WriteGoods(goods(mark)) : WriteMessages(messages(mark));
        };
        ASSERT_TRUE(engine_->ClearAllPLUAndMessages()) << data_.ResultCode;
        if (*c.before != 0) {
            ASSERT_TRUE(write(c.before)) << data_.ResultCode;
        }

        scale_->KeepJournal(true);
        scale_->ClearJournal();
        ASSERT_TRUE(write(c.mark)) << data_.ResultCode;
        std::vector<sim::JournalEntry> journal = scale_->Journal();
        scale_->KeepJournal(false);
        // The turn's own exchanges are its cost apart (docs/benchmark.md).
        std::erase_if(journal, [](const sim::JournalEntry& e) { return TurnRequest(e.request); });

        // A write in rounds lays its stamp again over the one it looked at, so a change between
        // that look and the new stamp would lie under it unseen: it reads back everything it
        // sent once more at its end (the earlier rounds' blocks a second time), and no more.
        if (!c.rounds) {
            EXPECT_EQ(PreReads(journal, kAreaStart), std::vector<int>{});
        } else {
            EXPECT_NE(LogText().find("it reads back everything it sent before it ends"), std::string::npos);
        }
        const size_t alone = sim::WriteAloneExchanges(journal);
        const double ratio = static_cast<double>(journal.size()) / static_cast<double>(alone);
        EXPECT_LE(ratio, c.rounds ? 3.1 : 2.1)
            << journal.size() << " exchanges, " << alone << " of the write alone";
        RecordProperty(c.what, std::to_string(ratio));
        if (c.rounds) {
            EXPECT_NE(LogText().find("follow in the blocks their old texts leave free"), std::string::npos);
        }
        if (c.shape == Shape::Goods) {
            EXPECT_EQ(ReadGoods(), goods(c.mark));
        } else {
            EXPECT_EQ(ReadMessages(), messages(c.mark));
        }
    }
}

// The maker's software writes as it does: goods only, messages only, both, or one message,
// numbered from the area's first block on, over a scale where this computer's goods and
// messages lie. Then this computer writes its goods and messages again, some unchanged,
// some changed, some new: every text of this computer reads back as it wrote it, and every
// text of the maker's as the maker's write left it.
TEST_F(TextAreaGuardTest, TextsTheMakersSoftwareWroteAreNeverWrittenOver) {
    struct Case {
        const char* what;
        bool goods, messages, oneMessage;
    };
    const Case cases[] = {
        {"goods only", true, false, false},
        {"messages only", false, true, false},
        {"goods, then messages over its own names", true, true, false},
        {"one message", false, false, true},
    };
    const auto ours = [](const std::string& mark) {
        Names names;
        Messages messages;
        for (int n = 1; n <= 30; ++n) {
            // 1-10 stay, 11-20 change, 21-30 are new in the second write.
            const std::string m = n <= 10 ? "Ours" : mark;
            if (mark == "Ours" && n > 20) continue;
            names[n] = Name(n, m);
            messages[n] = LongMessage(n, m);
        }
        return std::make_pair(names, messages);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartScale();
        data_.StateFolder = dir_ + "/" + c.what;
        ASSERT_TRUE(engine_->ClearAllPLUAndMessages()) << data_.ResultCode;
        const auto [firstNames, firstMessages] = ours("Ours");
        ASSERT_TRUE(WriteGoods(firstNames)) << data_.ResultCode;
        ASSERT_TRUE(WriteMessages(firstMessages)) << data_.ResultCode;
        ASSERT_TRUE(GuardLaid());

        Names makerNames;
        Messages makerMessages;
        for (int n = 101; n <= 125; ++n) makerNames[n] = Name(n, "Maker");
        for (int m = 101; m <= 110; ++m) makerMessages[m] = LongMessage(m, "Maker");
        if (c.goods) MakerWritesGoods(makerNames);
        if (c.messages) MakerWritesMessages(makerMessages);
        if (c.oneMessage) MakerWritesMessages({{120, LongMessage(120, "Maker", 600)}});

        const auto [names, messages] = ours("Changed");
        ASSERT_TRUE(WriteGoods(names)) << data_.ResultCode;
        ASSERT_TRUE(WriteMessages(messages)) << data_.ResultCode;
        // And once more, unchanged: vouched by the guard laid meanwhile, it writes over nothing.
        ASSERT_TRUE(WriteGoods(names)) << data_.ResultCode;
        ASSERT_TRUE(WriteMessages(messages)) << data_.ResultCode;

        Names expectNames = names;
        Messages expectMessages = messages;
        if (c.goods) expectNames.insert(makerNames.begin(), makerNames.end());
        if (c.messages) expectMessages.insert(makerMessages.begin(), makerMessages.end());
        if (c.oneMessage) expectMessages[120] = LongMessage(120, "Maker", 600);
        Names held = ReadGoods();
        // The maker's messages lie over the first 20 of its own names (its own doing).
        if (c.goods && c.messages)
            for (int n = 101; n <= 120; ++n) {
                expectNames.erase(n);
                held.erase(n);
            }
        EXPECT_EQ(held, expectNames);
        EXPECT_EQ(ReadMessages(), expectMessages);
    }
}

// The maker's software writes while this computer's changed update of 300 long messages is
// between its rounds (this computer's lock does not hold it): the second round sees it at the
// area's first block and places its texts from the scale's records. The maker's messages read
// back as it wrote them, and this computer's write ends 0 only with every message whole.
TEST_F(TextAreaGuardTest, TheMakersWriteBetweenTheRoundsOfAWriteIsSeen) {
    StartScale();
    ASSERT_TRUE(engine_->ClearAllPLUAndMessages()) << data_.ResultCode;
    Messages old, now, maker;
    for (int m = 1; m <= 300; ++m) {
        old[m] = LongMessage(m, "Old");
        now[m] = LongMessage(m, "New");
    }
    for (int m = 401; m <= 410; ++m) maker[m] = LongMessage(m, "Maker");
    ASSERT_TRUE(WriteMessages(old)) << data_.ResultCode;
    // The second look at the first block is the second round's.
    SeamLink link(kReadTextBlock, kAreaStart, 2, [&] { MakerWritesMessages(maker); });
    engine_->UseLinkForTesting(&link);
    const bool wrote = WriteMessages(now);
    engine_->UseLinkForTesting(nullptr);
    ASSERT_TRUE(link.Acted());
    EXPECT_NE(LogText().find("follow in the blocks their old texts leave free"), std::string::npos);
    EXPECT_NE(LogText().find("was written from elsewhere while this write ran"), std::string::npos);
    EXPECT_TRUE(wrote || data_.ResultCode != 400);
    const Messages held = ReadMessages();
    for (const auto& [m, lines] : maker) EXPECT_EQ(held.count(m) ? held.at(m) : Lines{}, lines) << m;
    if (wrote) {
        for (const auto& [m, lines] : now) EXPECT_EQ(held.count(m) ? held.at(m) : Lines{}, lines) << m;
    }
    // The next write goes whole beside the maker's.
    ASSERT_TRUE(WriteMessages(now)) << data_.ResultCode;
    Messages expect = now;
    expect.insert(maker.begin(), maker.end());
    EXPECT_EQ(ReadMessages(), expect);
}

// A write ends between its stamp and its guard (a kill, a link lost there), and the maker's
// software writes then, or nobody does: the next writes go whole beside what the maker wrote,
// every text of both reading back exactly.
TEST_F(TextAreaGuardTest, AWriteEndingBeforeItsGuardLeavesTheNextOneCareful) {
    for (const bool makerWrites : {true, false}) {
        SCOPED_TRACE(makerWrites ? "the maker writes then" : "nobody writes then");
        StartScale();
        data_.StateFolder = dir_ + (makerWrites ? "/maker" : "/alone");
        ASSERT_TRUE(engine_->ClearAllPLUAndMessages()) << data_.ResultCode;
        Messages first, changed, maker;
        Names names;
        for (int m = 1; m <= 20; ++m) {
            first[m] = LongMessage(m, "First");
            changed[m] = LongMessage(m, m <= 10 ? "First" : "Changed");
            names[m] = Name(m, "Ours");
        }
        for (int m = 101; m <= 110; ++m) maker[m] = LongMessage(m, "Maker");
        ASSERT_TRUE(WriteMessages(first)) << data_.ResultCode;
        ASSERT_TRUE(GuardLaid());
        // The changed write's guard never arrives: the write ends there, its stamp on the scale.
        scale_->AddFault({kWriteTextBlock, kAreaStart, 0, sim::FaultKind::Silent});
        EXPECT_FALSE(WriteMessages(changed));
        EXPECT_NE(data_.ResultCode, 400);
        scale_->ClearFaults();
        EXPECT_FALSE(GuardLaid());
        if (makerWrites) MakerWritesMessages(maker);

        ASSERT_TRUE(WriteGoods(names)) << data_.ResultCode;
        ASSERT_TRUE(WriteMessages(changed)) << data_.ResultCode;
        ASSERT_TRUE(WriteMessages(changed)) << data_.ResultCode;
        Messages expect = changed;
        if (makerWrites) expect.insert(maker.begin(), maker.end());
        EXPECT_EQ(ReadMessages(), expect);
        EXPECT_EQ(ReadGoods(), names);
    }
}

// The area's first block holds a text of this computer, as an earlier version laid its texts
// from there on (the scale reported its area one block lower then). The writes that keep it
// there read the blocks they take or keep first; once the text moves, the guard is laid, and
// the write after is vouched by it.
TEST_F(TextAreaGuardTest, ATextOfOursOnTheFirstBlockHasTheBlocksReadUntilItMoves) {
    StartScale(0, kAreaStart - 1);
    ASSERT_TRUE(engine_->ClearAllPLUAndMessages()) << data_.ResultCode;
    Messages messages;
    for (int m = 1; m <= 20; ++m) messages[m] = LongMessage(m, "Old");
    ASSERT_TRUE(WriteMessages(messages)) << data_.ResultCode;
    SetAreaStart(kAreaStart);
    // Message 1's chain begins on the area's first block.
    ASSERT_EQ(scale_->Memory().ReadTextBlock(kAreaStart)[0],
              BuildExtTextChain(
                  [] {
                      MMessage message;
                      const Lines lines = LongMessage(1, "Old");
                      for (size_t k = 0; k < lines.size(); ++k)
                          SetMessageLine(message, static_cast<int>(k) + 1, lines[k]);
                      return message;
                  }(),
                  kAreaStart)[0]);

    struct Step {
        const char* what;
        int firstChanged, lastChanged;  // the messages of this step that carry a new text
        bool preReads;                  // blocks are read before the first text
        bool guardAfter;                // the guard lies on the first block afterwards
    };
    const Step steps[] = {
        {"unchanged, message 1 stays on the first block", 0, 0, true, false},
        {"messages 11-20 changed, message 1 stays", 11, 20, true, false},
        {"message 1 changed: it moves", 1, 1, true, false},
        {"unchanged: nothing points at the first block, the guard is laid", 0, 0, true, true},
        {"unchanged again: vouched by the guard", 0, 0, false, true},
        {"a changed update: vouched", 1, 5, false, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        for (int m = 1; m <= 20; ++m) {
            if (m >= step.firstChanged && m <= step.lastChanged)
                messages[m] = LongMessage(m, std::string("New ") + step.what);
        }
        scale_->KeepJournal(true);
        scale_->ClearJournal();
        ASSERT_TRUE(WriteMessages(messages)) << data_.ResultCode;
        const std::vector<int> reads = PreReads(scale_->Journal(), kAreaStart);
        scale_->KeepJournal(false);
        EXPECT_EQ(!reads.empty(), step.preReads) << reads.size();
        EXPECT_EQ(GuardLaid(), step.guardAfter);
        EXPECT_EQ(ReadMessages(), messages);
    }
}

// The maker's software writes 10 long messages (or 25 goods with long names) at points all
// through this computer's write, its last round and end check too: a changed update of 300
// long messages in rounds, an identical daily update of them, a goods write with long names.
// This computer's lock does not hold that software, and it leaves no stamp; it writes the
// area's first block every time. Whatever the point, the write never ends 0 with a text
// wrong: every message and goods name of both then reads back as written (GetAllMessages
// and GetAllPLU whole).
TEST_F(TextAreaGuardTest, TheMakersWriteAnywhereInAWriteNeverLeavesItWrongWithSuccess) {
    enum class Shape { ChangedInRounds, IdenticalDaily, Goods };
    struct Case {
        const char* what;
        Shape shape;
    };
    const Case cases[] = {
        {"a changed update of long messages in rounds", Shape::ChangedInRounds},
        {"an identical daily update of long messages", Shape::IdenticalDaily},
        {"goods with long names", Shape::Goods},
    };
    Messages maker;
    for (int m = 401; m <= 410; ++m) maker[m] = LongMessage(m, "Maker");
    Names makerNames;
    for (int n = 9001; n <= 9025; ++n) makerNames[n] = Name(n, "Maker");
    for (const Case& c : cases) {
        const bool goods = c.shape == Shape::Goods;
        Messages old, now;
        Names oldNames, nowNames;
        for (int m = 1; m <= 300; ++m) {
            old[m] = LongMessage(m, "Old");
            now[m] = c.shape == Shape::IdenticalDaily ? old[m] : LongMessage(m, "New");
        }
        for (int n = 1; n <= 400; ++n) {
            oldNames[n] = Name(n, "Old", n % 2 == 0);
            nowNames[n] = Name(n, "New", n % 2 == 0);
        }
        const auto write = [&](bool first) {
            return goods ? WriteGoods(first ? oldNames : nowNames) : WriteMessages(first ? old : now);
        };
        // How many exchanges the write makes alone (as SeamLink counts them), to spread the
        // maker's writes over it, and which is its last read of the area's first block (its end
        // check): a write of the maker's after that comes after this write.
        long packets = 0, lastLook = 0;
        std::vector<std::pair<uint8_t, int>> exchanges;
        {
            StartScale();
            data_.StateFolder = dir_ + "/count";
            ASSERT_TRUE(engine_->ClearAllPLUAndMessages()) << data_.ResultCode;
            ASSERT_TRUE(write(true)) << data_.ResultCode;
            SeamLink counting(-1, [] {});
            engine_->UseLinkForTesting(&counting);
            ASSERT_TRUE(write(false)) << data_.ResultCode;
            engine_->UseLinkForTesting(nullptr);
            exchanges = counting.Exchanges();
            packets = static_cast<long>(exchanges.size());
            for (size_t k = 0; k < exchanges.size(); ++k)
                if (exchanges[k] == std::make_pair(kReadTextBlock, kAreaStart))
                    lastLook = static_cast<long>(k);
        }
        ASSERT_GT(lastLook, packets / 2);
        // Every fifth of the write, and each of the packets up to its end check's last look.
        std::vector<long> points;
        for (int k = 1; k < 5; ++k) points.push_back(packets * k / 5);
        for (long back = 0; back <= 6; ++back) points.push_back(lastLook - back);
        int point = 0;
        for (const long at : points) {
            SCOPED_TRACE(std::string(c.what) + ", the maker writes before exchange " + std::to_string(at) +
                         " of " + std::to_string(packets));
            StartScale();
            data_.StateFolder =
                dir_ + "/at" + std::to_string(static_cast<int>(c.shape)) + "-" + std::to_string(point++);
            ASSERT_TRUE(engine_->ClearAllPLUAndMessages()) << data_.ResultCode;
            ASSERT_TRUE(write(true)) << data_.ResultCode;
            const bool look =
                exchanges[static_cast<size_t>(at)] == std::make_pair(kReadTextBlock, kAreaStart);
            SeamLink link(SeamLink::PointOf(exchanges, static_cast<size_t>(at), look), [&] {
                if (goods)
                    MakerWritesGoods(makerNames);
                else
                    MakerWritesMessages(maker);
            });
            engine_->UseLinkForTesting(&link);
            const bool wrote = write(false);
            engine_->UseLinkForTesting(nullptr);
            ASSERT_TRUE(link.Acted());
            if (!wrote) {
                EXPECT_NE(data_.ResultCode, 0);
                continue;
            }
            // How many texts read otherwise than written (the whole table when the read fails).
            const auto wrongOf = [](const auto& held, const auto& expect) {
                int wrong = 0;
                for (const auto& [key, value] : expect)
                    if (held.count(key) == 0 || held.at(key) != value) ++wrong;
                return wrong +
                       static_cast<int>(held.size() > expect.size() ? held.size() - expect.size() : 0);
            };
            if (goods) {
                Names expect = nowNames;
                expect.insert(makerNames.begin(), makerNames.end());
                EXPECT_EQ(wrongOf(ReadGoods(), expect), 0) << "goods names wrong after a write that ended 0";
            } else {
                Messages expect = now;
                expect.insert(maker.begin(), maker.end());
                EXPECT_EQ(wrongOf(ReadMessages(), expect), 0) << "messages wrong after a write that ended 0";
            }
        }
    }
}

}  // namespace engine_test

namespace engine_test {

// Another program clears the scale while a write of 1,000 goods with long names sends its
// records (the maker's software, which takes no turn). The write sees it at its end check and
// repairs: it reads back its goods and sends what the clear took again. The repair reads at
// link speed: what it adds to the same write made undisturbed is at most 40 times a plain read
// of the goods table, all measured in the same run (a page a second, as a reading that waits
// past each page equal to another's answer, costs thousands of times that). Every goods name
// then reads back.
TEST_F(TextAreaGuardTest, ARepairOfAThousandGoodsReadsAtLinkSpeed) {
    using Clock = std::chrono::steady_clock;
    StartScale();
    ASSERT_TRUE(engine_->ClearAllPLUAndMessages()) << data_.ResultCode;
    const auto names = [](const std::string& mark) {
        Names out;
        for (int n = 1; n <= 1000; ++n) out[n] = Name(n, mark, n % 2 == 0);
        return out;
    };
    ASSERT_TRUE(WriteGoods(names("A"))) << data_.ResultCode;
    Clock::time_point started = Clock::now();
    EXPECT_EQ(ReadGoods(), names("A"));
    const Clock::duration plainRead = Clock::now() - started;
    started = Clock::now();
    ASSERT_TRUE(WriteGoods(names("B"))) << data_.ResultCode;
    const Clock::duration alone = Clock::now() - started;

    // Half-way through the goods packets: the scale is cleared.
    SeamLink link(kStandardGoodsCommand, -1, 60, [&] {
        scale_->Memory().EraseGoodsRecords();
        scale_->Memory().EraseTextBlocks();
        scale_->Memory().EraseMessages();
    });
    engine_->UseLinkForTesting(&link);
    started = Clock::now();
    const bool wrote = WriteGoods(names("C"));
    const Clock::duration repaired = Clock::now() - started;
    engine_->UseLinkForTesting(nullptr);
    ASSERT_TRUE(link.Acted());
    EXPECT_TRUE(wrote) << data_.ResultCode;
    EXPECT_NE(LogText().find("long goods name(s) of this write were written over"), std::string::npos);
    EXPECT_EQ(ReadGoods(), names("C"));
    const auto ms = [](Clock::duration d) {
        return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + " ms";
    };
    EXPECT_LE((repaired - alone).count(), 40 * plainRead.count())
        << "the write with its repair " << ms(repaired) << ", alone " << ms(alone) << ", a plain read "
        << ms(plainRead);
    RecordProperty("repair_over_plain_read", std::to_string(static_cast<double>((repaired - alone).count()) /
                                                            static_cast<double>(plainRead.count())));
}

}  // namespace engine_test
