// A write of long texts through the real driver against a simulated scale, while something
// it did not do happens to the scale at points of the write picked by what the write sends
// (the n-th packet of a kind): another computer's turn mark, clear or write, the maker's
// write (no stamp, no mark), the scale back blank, the write killed. Every end is read back
// from the scale with another computer's eyes: a write that ended 0 finds every text of it
// whole; any other end carries a code.

#include <gtest/gtest.h>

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
#include "driver/engine/scale_turn.h"
#include "driver/engine/transport_link.h"
#include "tests/driver/engine/engine_fixture.h"

namespace engine_test {
namespace {

const bool kShortTimeouts = UseShortTimeouts();

using Lines = std::vector<std::string>;
using Names = std::map<int, std::string>;
using Messages = std::map<int, Lines>;

constexpr int kStamp = ExtTextCursor::kStampBlock;

// The engine's own link, with points at which something else happens: just before the n-th
// packet of a command (and parameter, -1 any; the turn mark's block never counts), or just
// before the packet that follows it (its answer has come). Each point acts once.
class EventLink : public Link {
  public:
    struct Point {
        uint8_t command = 0;
        int parameter = -1;
        int occurrence = 1;
        bool after = false;
        std::function<void()> act;
    };
    explicit EventLink(std::vector<Point> points) : inner_(MakeUdpLink()) {
        for (Point& p : points) points_.push_back({std::move(p)});
    }
    // How many points have acted.
    int Acted() const {
        return static_cast<int>(
            std::count_if(points_.begin(), points_.end(), [](const State& s) { return s.done; }));
    }
    // Goes silent from now on: every packet is dropped (a link lost, a scale switched off).
    void Silence() { silent_ = true; }

    void Aim(const LinkTarget& target) override { inner_->Aim(target); }
    bool Open(bool connecting) override { return inner_->Open(connecting); }
    void Close() override { inner_->Close(); }
    size_t Drain() override { return inner_->Drain(); }
    void SendPacket(const uint8_t* packet, size_t length) override {
        const int parameter = length > 2 ? packet[1] | packet[2] << 8 : -1;
        for (State& s : points_) {
            if (s.done) continue;
            if (s.armed) {
                s.done = true;
                s.point.act();
                continue;
            }
            if (length > 2 && packet[0] == s.point.command && parameter != scale_turn::kTurnBlock &&
                (s.point.parameter < 0 || parameter == s.point.parameter) && ++s.seen == s.point.occurrence) {
                if (s.point.after) {
                    s.armed = true;
                } else {
                    s.done = true;
                    s.point.act();
                }
            }
        }
        if (!silent_) inner_->SendPacket(packet, length);
    }
    Answer ReceiveAnswer(std::vector<uint8_t>& reply, std::chrono::milliseconds timeout) override {
        return inner_->ReceiveAnswer(reply, timeout);
    }
    bool ReceiveData(std::vector<uint8_t>& reply, LinkClock::time_point deadline) override {
        return inner_->ReceiveData(reply, deadline);
    }
    std::vector<uint8_t> ReceiveLate(LinkClock::time_point deadline) override {
        return inner_->ReceiveLate(deadline);
    }
    int StaleSinceSend() const override { return inner_->StaleSinceSend(); }

  private:
    struct State {
        Point point;
        int seen = 0;
        bool armed = false;
        bool done = false;
    };
    std::unique_ptr<Link> inner_;
    std::vector<State> points_;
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
[[maybe_unused]] std::string NameOf(int number, const std::string& mark) {
    std::string name = mark + " goods " + std::to_string(number) + " ";
    name.resize(246, static_cast<char>('A' + number % 26));
    return name;
}

class TextAreaEventsTest : public EngineTest {
  protected:
    bool WriteMessages(const Messages& messages) {
        engine_->InitBufferMessages();
        for (const auto& [m, lines] : messages)
            for (size_t k = 0; k < lines.size(); ++k)
                SetMessageLine(data_.MessageBuffer[static_cast<size_t>(m) - 1], static_cast<int>(k) + 1,
                               lines[k]);
        return engine_->UpdateAllMessages();
    }
    // What the scale holds, read with another computer's eyes (a state folder of its own);
    // nothing when the read fails.
    std::optional<Messages> ReadMessages() {
        const std::string folder =
            std::exchange(data_.StateFolder, dir_ + "/reader-" + std::to_string(++reads_));
        std::optional<Messages> out;
        if (engine_->GetAllMessages(0xFFFF)) {
            out.emplace();
            for (size_t i = 0; i < data_.MessageBuffer.size(); ++i) {
                Lines lines;
                for (int k = 1; k <= kMessageLineCount; ++k)
                    lines.push_back(MessageLine(data_.MessageBuffer[i], k));
                while (!lines.empty() && lines.back().empty()) lines.pop_back();
                if (!lines.empty()) (*out)[static_cast<int>(i) + 1] = lines;
            }
        }
        data_.StateFolder = folder;
        return out;
    }
    std::optional<Names> ReadGoods() {
        const std::string folder =
            std::exchange(data_.StateFolder, dir_ + "/reader-" + std::to_string(++reads_));
        std::optional<Names> out;
        if (engine_->GetAllPLU(0xFFFF)) {
            out.emplace();
            for (const MPLUData& item : data_.PLUBuffer) (*out)[static_cast<int>(item.Number)] = item.Name;
        }
        data_.StateFolder = folder;
        return out;
    }
    // Another program clears the scale (goods, messages, the extended-text area) as a clear
    // does, taking no turn.
    void ClearFromElsewhere() {
        scale_->Memory().EraseGoodsRecords();
        scale_->Memory().EraseMessages();
        scale_->Memory().EraseTextBlocks();
    }
    // How many of expect read otherwise (all of them when the read failed).
    template <typename Map>
    static int WrongOf(const std::optional<Map>& held, const Map& expect) {
        if (!held) return static_cast<int>(expect.size());
        int wrong = 0;
        for (const auto& [key, value] : expect)
            if (held->count(key) == 0 || held->at(key) != value) ++wrong;
        return wrong;
    }
    int reads_ = 0;
};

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
    for (const Shape& shape : shapes) {
        for (const Second& second : seconds) {
            SCOPED_TRACE(std::string(shape.what) + ", the second clear " + second.what);
            StartUdpScaleWithArea(0, 3000);
            data_.StateFolder = dir_ + "/a-" + std::to_string(reads_);
            Messages old, now;
            for (int m = 1; m <= 20; ++m) {
                old[m] = MessageOf(m, "Old", m <= shape.longest);
                now[m] = MessageOf(m, "New", m <= shape.longest);
            }
            ASSERT_TRUE(engine_->ClearAllPLUAndMessages()) << data_.ResultCode;
            ASSERT_TRUE(WriteMessages(old)) << data_.ResultCode;
            EventLink link(
                {{kUpdateRecord, 9, 1, false, [&] { ClearFromElsewhere(); }},
                 {kReadMessage, second.record - 1, 2, second.after, [&] { ClearFromElsewhere(); }}});
            engine_->UseLinkForTesting(&link);
            const bool wrote = WriteMessages(now);
            engine_->UseLinkForTesting(nullptr);
            ASSERT_EQ(link.Acted(), 2);
            EXPECT_TRUE(wrote || data_.ResultCode != 400);
            if (wrote) {
                EXPECT_EQ(WrongOf(ReadMessages(), now), 0) << "the write ended 0";
            }
            RecordProperty(std::string(shape.what) + ", " + second.what, wrote ? 0 : data_.ResultCode);
        }
    }
}

}  // namespace engine_test
