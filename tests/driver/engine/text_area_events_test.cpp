// A write of long texts through the real driver against a simulated scale, while something
// it did not do happens to the scale at points of the write picked by what the write sends
// (the n-th packet of a kind): another computer's turn mark, clear or write, the maker's
// write (no stamp, no mark), the scale back blank, the write killed. Every end is read back
// from the scale with another computer's eyes: a write that ended 0 finds every text of it
// whole; any other end carries a code.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "driver/engine/command_codes.h"
#include "driver/engine/message_buffer.h"
#include "driver/engine/message_layout.h"
#include "driver/engine/plu_buffer.h"
#include "driver/engine/plu_record.h"
#include "driver/engine/scale_turn.h"
#include "driver/engine/transport_link.h"
#include "tests/driver/engine/engine_fixture.h"
#include "tests/driver/engine/seam_link.h"

namespace engine_test {
namespace {

const bool kShortTimeouts = UseShortTimeouts();

using Lines = std::vector<std::string>;
using Names = std::map<int, std::string>;
using Messages = std::map<int, Lines>;

constexpr int kStamp = ExtTextCursor::kStampBlock;
constexpr int kLastTextBlock = 0xFFFD;  // the last block a text may take

// A point of a write: just before a packet found by a path through what the write sends, each
// step the n-th packet of a command (-1: any) with a parameter in [low, high], counted from the
// step before.
struct Step {
    int command;
    int low, high, occurrence;
};
// A link that lets something happen at the end of each path (once each), and that can go
// silent; it notes the text blocks the write sent (not the stamp, the turn mark or the first
// block).
class PathLink : public ForwardingLink {
  public:
    PathLink(std::vector<std::vector<Step>> paths, std::function<void(size_t)> act, int firstBlock = -1)
        : act_(std::move(act)), firstBlock_(firstBlock) {
        for (std::vector<Step>& p : paths) paths_.push_back({std::move(p)});
    }
    int Acted() const { return acted_; }
    void Silence() { silent_ = true; }
    const std::vector<int>& BlocksSent() const { return blocks_; }

    void SendPacket(const uint8_t* packet, size_t length) override {
        if (length > 2) {
            const int parameter = packet[1] | packet[2] << 8;
            for (size_t i = 0; i < paths_.size(); ++i) {
                Path& p = paths_[i];
                if (p.step >= p.steps.size()) continue;
                const Step& s = p.steps[p.step];
                if ((s.command >= 0 && packet[0] != s.command) || parameter < s.low || parameter > s.high ||
                    ++p.seen < s.occurrence)
                    continue;
                p.seen = 0;
                if (++p.step == p.steps.size()) {
                    ++acted_;
                    act_(i);
                }
            }
            if (packet[0] == kWriteTextBlock && parameter != firstBlock_ && parameter <= kLastTextBlock &&
                parameter != scale_turn::kTurnBlock &&
                std::find(blocks_.begin(), blocks_.end(), parameter) == blocks_.end())
                blocks_.push_back(parameter);
        }
        if (!silent_) ForwardingLink::SendPacket(packet, length);
    }

  private:
    struct Path {
        std::vector<Step> steps;
        size_t step = 0;
        int seen = 0;
    };
    std::vector<Path> paths_;
    std::function<void(size_t)> act_;
    int firstBlock_;
    std::vector<int> blocks_;
    int acted_ = 0;
    bool silent_ = false;
};

// A message of one line: the longest a message holds (a chain of five blocks), or a short one
// an old-layout record holds itself; both tell number and mark.
Lines MessageOf(int number, const std::string& mark, bool longest) {
    std::string line = mark + " " + std::to_string(number) + " ";
    line.resize(longest ? 1000 : 40, static_cast<char>('a' + number % 26));
    return {line};
}

// A goods name at its longest (246 characters), telling number and mark.
std::string NameOf(int number, const std::string& mark) {
    std::string name = mark + " goods " + std::to_string(number) + " ";
    name.resize(246, static_cast<char>('A' + number % 26));
    return name;
}

// One computer's driver object on a scale.
struct Computer {
    MScaleData data;
    std::unique_ptr<TUDPModule> engine;
    Computer(TSystemLog& log, const std::string& address, const std::string& folder) {
        data.SystemLog = &log;
        data.IPAddress = address;
        data.StateFolder = folder;
        engine = std::make_unique<TUDPModule>(&data);
        data.Engine = engine.get();
    }
    bool WriteMessages(const Messages& messages) {
        engine->InitBufferMessages();
        for (const auto& [m, lines] : messages)
            for (size_t k = 0; k < lines.size(); ++k)
                SetMessageLine(data.MessageBuffer[static_cast<size_t>(m) - 1], static_cast<int>(k) + 1,
                               lines[k]);
        return engine->UpdateAllMessages();
    }
    bool WriteGoods(const Names& names) {
        InitBufferPLU(data);
        for (const auto& [n, name] : names) {
            AddPLUToBuffer(data);
            data.PLUBuffer.back().Number = n;
            data.PLUBuffer.back().Name = name;
        }
        return engine->SetAllPLU(0xFFFF);
    }
    std::optional<Messages> ReadMessages() {
        if (!engine->GetAllMessages(0xFFFF)) return std::nullopt;
        Messages out;
        for (size_t i = 0; i < data.MessageBuffer.size(); ++i) {
            Lines lines;
            for (int k = 1; k <= kMessageLineCount; ++k)
                lines.push_back(MessageLine(data.MessageBuffer[i], k));
            while (!lines.empty() && lines.back().empty()) lines.pop_back();
            if (!lines.empty()) out[static_cast<int>(i) + 1] = lines;
        }
        return out;
    }
    std::optional<Names> ReadGoods() {
        if (!engine->GetAllPLU(0xFFFF)) return std::nullopt;
        Names out;
        for (const MPLUData& item : data.PLUBuffer) out[static_cast<int>(item.Number)] = item.Name;
        return out;
    }
};

// How many of expect read otherwise (all of them when the read failed).
template <typename Map>
int WrongOf(const std::optional<Map>& held, const Map& expect) {
    if (!held) return static_cast<int>(expect.size());
    int wrong = 0;
    for (const auto& [key, value] : expect)
        if (held->count(key) == 0 || held->at(key) != value) ++wrong;
    return wrong;
}

// Another program clears the scale (goods, messages, the extended-text area) as a clear does,
// taking no turn.
void ClearFromElsewhere(sim::ScaleMemory& memory) {
    memory.EraseGoodsRecords();
    memory.EraseMessages();
    memory.EraseTextBlocks();
}

class TextAreaEventsTest : public EngineTest {};

}  // namespace

// Another program clears the scale during a write's records, and the write's read-back of
// them sets it through its repair; the same program clears again while the repair reads
// back, or once the repair has read back its last record (before the end check). The write
// ends with a code, or 0 with every message of it on the scale. A write of short messages
// only (whose records hold their texts) leaves no stamp of its own: the repair lays one,
// or the second clear goes unseen.
TEST_F(TextAreaEventsTest, AClearAgainDuringTheRepairIsSeenBeforeTheWriteEnds) {
    struct Shape {
        const char* what;
        int longest;  // messages 1..longest are the longest, the others short
    };
    const Shape shapes[] = {
        {"20 short messages", 0},
        {"10 of the longest messages and 10 short", 10},
    };
    struct Second {
        const char* what;
        int record;  // the second clear comes at the repair's read of this message's record
        bool after;  // ... once its answer came
    };
    // The first clear comes before message 10's record: messages 10-20 go once, and their
    // second read is the repair's.
    const Second seconds[] = {
        {"while the repair reads back (before message 15's record)", 15, false},
        {"once the repair read its last record (message 20's)", 20, true},
    };
    int row = 0;
    for (const Shape& shape : shapes) {
        for (const Second& second : seconds) {
            SCOPED_TRACE(std::string(shape.what) + ", the second clear " + second.what);
            StartUdpScaleWithArea(0, 3000);
            const std::string folder = dir_ + "/" + std::to_string(++row);
            Computer a(*log_, scale_->Address(), folder + "/a");
            Messages old, now;
            for (int m = 1; m <= 20; ++m) {
                old[m] = MessageOf(m, "Old", m <= shape.longest);
                now[m] = MessageOf(m, "New", m <= shape.longest);
            }
            ASSERT_TRUE(a.WriteMessages(old)) << a.data.ResultCode;
            std::vector<std::vector<Step>> paths{{{kUpdateRecord, 9, 9, 1}},
                                                 {{kReadMessage, second.record - 1, second.record - 1, 2}}};
            if (second.after) paths.back().push_back({-1, 0, 0xFFFF, 1});
            PathLink link(paths, [&](size_t) { ClearFromElsewhere(scale_->Memory()); });
            a.engine->UseLinkForTesting(&link);
            const bool wrote = a.WriteMessages(now);
            a.engine->UseLinkForTesting(nullptr);
            ASSERT_EQ(link.Acted(), 2);
            EXPECT_TRUE(wrote || a.data.ResultCode != 400);
            if (wrote) {
                Computer reader(*log_, scale_->Address(), folder + "/reader");
                EXPECT_EQ(WrongOf(reader.ReadMessages(), now), 0) << "the write ended 0";
            }
            RecordProperty(std::string(shape.what) + ", " + second.what, wrote ? 0 : a.data.ResultCode);
        }
    }
}

namespace {

enum class Shape { MessagesInRounds, GoodsNames };
enum class Outside { Nothing, Mark, Clear, AnotherOver, AnotherBeside, MakerOver, MakerBeside, Blank, Kill };

const char* NameOf(Outside o) {
    static const char* names[] = {"nothing",
                                  "another computer's turn mark",
                                  "another's clear",
                                  "another driver's write over ours (its stamp, no turn)",
                                  "another driver's write beside ours (no turn)",
                                  "the maker's write over ours (no mark)",
                                  "the maker's write beside ours (no mark)",
                                  "the scale back blank",
                                  "a kill of the write"};
    return names[static_cast<int>(o)];
}

// The phases of a write.
struct Phase {
    const char* what;
    std::vector<Step> path;
};

constexpr int kAreaStartForRounds = kExtTextLastBlock - 44;  // 45 blocks for chains
constexpr Step kStampRead{kReadTextBlock, kStamp, kStamp, 1};

std::vector<Phase> PhasesOf(Shape shape) {
    if (shape == Shape::MessagesInRounds) {
        const Step record{kUpdateRecord, 0, 0xFFFF, 2}, readRecord{kReadMessage, 0, 0xFFFF, 1};
        // A round lays its stamp after its look and reads it back: an event just before the
        // stamp, or between it and its read-back, is one the look has already passed.
        const Step stampWrite{kWriteTextBlock, kStamp, kStamp, 1};
        return {
            {"before its look", {kStampRead}},
            {"during round 1", {record}},
            {"between round 1's stamp and its read-back", {kStampRead, stampWrite, kStampRead}},
            {"between the rounds", {readRecord, kStampRead}},
            {"just before the last round's stamp", {readRecord, kStampRead, stampWrite}},
            {"between the last round's stamp and its read-back",
             {readRecord, kStampRead, stampWrite, kStampRead}},
            {"during the last round", {readRecord, record}},
            {"after its read-back", {readRecord, {kUpdateRecord, 0, 0xFFFF, 1}, kStampRead}},
            {"during the repair's read-back",
             {readRecord, {kUpdateRecord, 0, 0xFFFF, 1}, kStampRead, {kReadMessage, 0, 0xFFFF, 2}}},
        };
    }
    const Step goods{kStandardGoodsCommand, 0, 0xFFFF, 1};
    const Step stampWrite{kWriteTextBlock, kStamp, kStamp, 1};
    return {
        {"before its look", {kStampRead}},
        {"during its records", {{kStandardGoodsCommand, 0, 0xFFFF, 3}}},
        {"just before its stamp", {kStampRead, stampWrite}},
        {"between its stamp and its read-back", {kStampRead, stampWrite, kStampRead}},
        {"after its read-back", {goods, kStampRead}},
        {"during the repair's read-back",
         {goods, kStampRead, {kReadTextBlock, kExtTextNamesFirstBlock, kLastTextBlock, 3}}},
    };
}

struct Row {
    Shape shape;
    Outside outside;
    size_t phase;
    bool keeps;
    std::string what;
};

struct RowEnd {
    bool ran = false;
    int acted = 0;
    bool wrote = false;
    int code = 0;
    std::string note;
    int wrong = -1;         // of this write's texts, read back otherwise (all where the read failed)
    double seconds = 0;     // the write's time
    bool nextWrote = true;  // after an end with a code: the next write
    std::string failure;    // a step of the row's own that did not go
    bool inRounds = false;  // the log says the write went in rounds
};

// A message of one line of 1,000 characters (a chain of five blocks), or 150 (one block).
Lines ChainMessage(int number, const std::string& mark, size_t length = 1000) {
    std::string line = mark + " " + std::to_string(number) + " ";
    line.resize(length, static_cast<char>('a' + number % 26));
    return {line};
}

class TextAreaEventTable {
  public:
    TextAreaEventTable(std::string dir) : dir_(std::move(dir)) {}

    RowEnd Run(const Row& row, int index) {
        RowEnd end;
        const std::string folder = dir_ + "/row-" + std::to_string(index);
        std::unique_ptr<sim::ScaleSimulator> scale = sim::ScaleSimulator::StartUdp();
        if (!scale) return end.failure = "no simulator", end;
        scale->KeepJournal(false);
        sim::IdentityConfig identity;
        identity.maxMessages = 50;
        identity.extendedTextBlock = row.shape == Shape::MessagesInRounds ? kAreaStartForRounds : 3000;
        scale->SetIdentity(identity);
        TSystemLog log(0);
        log.SetLevel(0);
        log.SetFileName(folder + ".log");
        Computer a(log, scale->Address(), folder + "/a");
        const bool messages = row.shape == Shape::MessagesInRounds;
        Messages oldMessages, newMessages;
        Names oldNames, newNames;
        for (int m = 1; m <= 6; ++m) {
            oldMessages[m] = ChainMessage(m, "Old");
            newMessages[m] = ChainMessage(m, "New");
        }
        for (int n = 1; n <= 20; ++n) {
            oldNames[n] = NameOf(n, "Old");
            newNames[n] = NameOf(n, "New");
        }
        const auto writeA = [&] { return messages ? a.WriteMessages(newMessages) : a.WriteGoods(newNames); };
        // The old texts, written by this computer on a fresh scale.
        if (!(messages ? a.WriteMessages(oldMessages) : a.WriteGoods(oldNames)))
            return end.failure = "the write before: " + std::to_string(a.data.ResultCode), end;

        Computer b(log, scale->Address(), folder + "/b");
        b.engine->TakeNoTurnsForTesting();
        int marks = 0;
        const std::vector<Phase> phases = PhasesOf(row.shape);
        std::vector<std::vector<Step>> paths;
        // Inside the repair's read-back, once: the event came during the write's records first
        // (no repair without something that sent it there).
        if (!row.keeps && row.phase + 1 == phases.size()) paths.push_back(phases[1].path);
        for (size_t p = row.phase; p < phases.size() && (row.keeps || p == row.phase); ++p)
            paths.push_back(phases[p].path);
        std::unique_ptr<PathLink> link;
        const int firstBlock = identity.extendedTextBlock;
        sim::ScaleMemory& memory = scale->Memory();
        const auto act = [&](size_t) {
            switch (row.outside) {
                case Outside::Nothing:
                    break;
                case Outside::Mark: {
                    scale_turn::Mark mark = AnotherComputersMark();
                    mark.count = ++marks;
                    PutTurnMark(memory, mark);
                    break;
                }
                case Outside::Clear:
                    ClearFromElsewhere(memory);
                    break;
                case Outside::AnotherOver: {
                    // Each text block this write sent now holds the next one's bytes, under a stamp
                    // of another driver.
                    const std::vector<int>& blocks = link->BlocksSent();
                    if (blocks.size() > 1) {
                        const sim::Page first = memory.ReadTextBlock(blocks.front());
                        for (size_t k = 0; k + 1 < blocks.size(); ++k)
                            memory.WriteTextBlock(blocks[k], memory.ReadTextBlock(blocks[k + 1]));
                        memory.WriteTextBlock(blocks.back(), first);
                    }
                    sim::Page stamp{};
                    stamp.fill(static_cast<uint8_t>(0x40 + ++marks));
                    memory.WriteTextBlock(kStamp, stamp);
                    break;
                }
                case Outside::AnotherBeside:
                    if (messages) {
                        Messages others;
                        for (int m = 31; m <= 31; ++m)
                            others[m] = ChainMessage(m, "B" + std::to_string(++marks), 150);
                        b.WriteMessages(others);
                    } else {
                        Names others;
                        for (int n = 5001; n <= 5003; ++n)
                            others[n] = NameOf(n, "B" + std::to_string(++marks));
                        b.WriteGoods(others);
                    }
                    break;
                case Outside::MakerOver:
                case Outside::MakerBeside: {
                    // Its texts from the area's first block on, and (over ours) on every block this
                    // write sent; its records pointing at them.
                    std::vector<int> at{firstBlock};
                    if (row.outside == Outside::MakerOver)
                        at.insert(at.end(), link->BlocksSent().begin(), link->BlocksSent().end());
                    const std::string mark = "Maker" + std::to_string(++marks);
                    for (size_t k = 0; k < at.size(); ++k) {
                        if (messages) {
                            MMessage message;
                            SetMessageLine(message, 1,
                                           ChainMessage(401 + static_cast<int>(k), mark, 150).front());
                            std::vector<uint8_t> slot(256, 0);
                            BuildExtTextRecord(message, at[k], slot);
                            memory.WriteMessage(400 + static_cast<int>(k) % 40, slot);
                            const std::vector<uint8_t> chain = BuildExtTextChain(message, at[k]);
                            sim::Page page{};
                            std::copy_n(chain.begin(), 256, page.begin());
                            memory.WriteTextBlock(at[k], page);
                        } else {
                            PLURecordFormat format;
                            format.HasExtTextArea = true;
                            MPLUData item;
                            item.Number = 9001 + static_cast<int>(k);
                            item.Name = NameOf(static_cast<int>(item.Number), mark);
                            std::array<uint8_t, 64> record{};
                            const NameBlock written = WritePLURecord(item, format, record, at[k]).Block;
                            memory.WriteGoodsRecord(static_cast<int>(item.Number), record.data(),
                                                    record.size());
                            memory.WriteTextBlock(at[k], written);
                        }
                    }
                    break;
                }
                case Outside::Blank:
                    memory.Clear();
                    scale->SetBlankMemory(true);
                    break;
                case Outside::Kill:
                    link->Silence();
                    break;
            }
        };
        link = std::make_unique<PathLink>(paths, act, firstBlock);
        a.engine->UseLinkForTesting(link.get());
        const auto started = std::chrono::steady_clock::now();
        end.wrote = writeA();
        end.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        a.engine->UseLinkForTesting(nullptr);
        end.acted = link->Acted();
        end.code = a.data.ResultCode;
        end.note = a.engine->ResultNote();
        // A write that ended with a code (a kill, or what it met) leaves a scale the next write
        // loads whole.
        if (!end.wrote) {
            end.nextWrote = writeA();
            if (!end.nextWrote) end.note += " / the next write: " + std::to_string(a.data.ResultCode);
        }
        Computer reader(log, scale->Address(), folder + "/reader");
        if (messages) {
            end.wrong = WrongOf(reader.ReadMessages(), newMessages);
        } else {
            end.wrong = WrongOf(reader.ReadGoods(), newNames);
        }
        end.inRounds = ReadFile(folder + ".log").find("follow in the blocks their old texts leave free") !=
                       std::string::npos;
        end.ran = true;
        return end;
    }

  private:
    std::string dir_;
};

}  // namespace

// The text-area write's state table crossed with every outside event, through the driver
// against the simulator: a changed update of six messages of 1,000 characters that goes in
// two rounds, and of 20 goods with the longest names; each outside event once at a phase of
// the write or at that phase and every phase after. Every end is read back with another
// computer's eyes: ended 0, every text of the write is whole; otherwise it carries a code;
// where nothing of the write was changed (nothing, another computer's mark), it ends 0; after
// a kill, the next write ends 0 whole; no write runs past a bound measured in the same run.
TEST_F(TextAreaEventsTest, EveryOutsideEventAtEveryPhaseEndsWholeOrWithACode) {
    std::vector<Row> rows;
    for (const Shape shape : {Shape::MessagesInRounds, Shape::GoodsNames}) {
        const std::vector<Phase> phases = PhasesOf(shape);
        const char* shapeName = shape == Shape::MessagesInRounds ? "messages in rounds" : "goods names";
        rows.push_back({shape, Outside::Nothing, 0, true, std::string(shapeName) + ", nothing"});
        for (const Outside o : {Outside::Mark, Outside::Clear, Outside::AnotherOver, Outside::AnotherBeside,
                                Outside::MakerOver, Outside::MakerBeside, Outside::Blank, Outside::Kill})
            for (size_t p = 0; p < phases.size(); ++p)
                for (const bool keeps : {false, true}) {
                    // Every phase after the last is the last; a kill comes once, and never inside a
                    // repair its first coming ended.
                    const bool last = p + 1 == phases.size();
                    if ((keeps && last) || (o == Outside::Kill && (keeps || last))) continue;
                    rows.push_back({shape, o, p, keeps,
                                    std::string(shapeName) + ", " + NameOf(o) + " " +
                                        (last ? std::string(phases[1].what) + " and again " : std::string()) +
                                        phases[p].what + (keeps ? ", and at every phase after" : "")});
                }
    }
    // Four rows at a time: each has a scale and computers of its own.
    TextAreaEventTable table(dir_);
    std::vector<RowEnd> ends(rows.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&] {
            for (size_t i; (i = next++) < rows.size();) ends[i] = table.Run(rows[i], static_cast<int>(i));
        });
    for (std::thread& t : workers) t.join();

    // The bound: the write undisturbed, and one that meets a silent scale at its look.
    double alone = 0, silent = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].outside == Outside::Nothing) {
            alone = std::max(alone, ends[i].seconds);
            if (rows[i].shape == Shape::MessagesInRounds) {
                EXPECT_TRUE(ends[i].inRounds);
            }
        }
        if (rows[i].outside == Outside::Kill && rows[i].phase == 0)
            silent = std::max(silent, ends[i].seconds);
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const RowEnd& end = ends[i];
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(end.ran) << end.failure;
        RecordProperty(row.what, (end.wrote ? std::string("0") : std::to_string(end.code) + " " + end.note) +
                                     " (" + std::to_string(end.acted) + " acted, " +
                                     std::to_string(static_cast<int>(end.seconds * 1000)) + " ms)");
        EXPECT_TRUE(end.wrote || end.code != 400);
        if (end.wrote) {
            EXPECT_EQ(end.wrong, 0) << "the write ended 0";
        }
        if (row.outside == Outside::Nothing || row.outside == Outside::Mark) {
            EXPECT_TRUE(end.wrote) << end.code << " " << end.note;
        }
        if (row.outside != Outside::Nothing) {
            EXPECT_GE(end.acted, 1);
        }
        // After an end with a code the write went again, undisturbed: it ends 0, every text whole.
        if (!end.wrote) {
            EXPECT_TRUE(end.nextWrote) << end.note;
            EXPECT_EQ(end.wrong, 0) << "the next write ended 0";
        }
        EXPECT_LE(end.seconds, 20 * alone + 2 * silent);
    }
}

}  // namespace engine_test
