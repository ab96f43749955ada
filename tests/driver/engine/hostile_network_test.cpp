// The transport on a hostile network: replies that come just past the time-out (after
// the answer to the resend), that come twice, and requests that get lost, all through a
// relay between the engine and the simulated scale. No such reply may be taken for the
// answer to another request.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "driver/engine/label_template.h"
#include "driver/engine/message_buffer.h"
#include "driver/engine/message_layout.h"
#include "driver/engine/plu_buffer.h"
#include "driver/engine/plu_record.h"
#include "sim/file_commands.h"
#include "sim/goods_commands.h"
#include "tests/driver/engine/engine_fixture.h"
#include "tests/support/udp_relay.h"

namespace engine_test {
namespace {

const bool kShortTimeouts = UseShortTimeouts();

// With the time-outs at a fifth, every reply time-out here is 200 ms.
constexpr int kJustPastTheTimeout = 260;
constexpr int kSlowButInTime = 100;
constexpr int kDoubledAfter = 50;

using sim::RelayAction;
using sim::RelayRule;
// Requests as sim::RequestIs matches them, but that the turn mark's exchanges
// (scale_turn.h), which come by the clock, are not counted among a write's text blocks.
sim::RequestMatch RequestIs(int command, int parameter = -1, int word3 = -1) {
    sim::RequestMatch plain = sim::RequestIs(command, parameter, word3);
    if (parameter >= 0 || (command != 121 && command != 122)) return plain;
    return [plain](const std::vector<uint8_t>& request) {
        return plain(request) && (request[1] | request[2] << 8) != scale_turn::kTurnBlock;
    };
}

struct HostileCase {
    const char* what;
    std::vector<RelayRule> rules;
};

class HostileNetworkTest : public EngineTest {
  protected:
    // Everything from now on goes through a new relay with these rules.
    void Through(const std::vector<RelayRule>& rules) {
        relay_.reset();
        relay_ = sim::UdpRelay::Start(scale_->Address(), scale_->Port());
        ASSERT_NE(relay_, nullptr);
        for (const RelayRule& rule : rules) relay_->AddRule(rule);
        data_.IPAddress = relay_->Address();
    }
    // Everything from now on goes through a new relay that doubles one reply in ten, the
    // copy within 50 ms, and loses nothing.
    void ThroughADoublingLink(uint32_t seed) {
        Through({});
        sim::RelayNoise noise;
        noise.seed = seed;
        noise.duplicateReplies = 0.1;
        noise.duplicateWithinMs = 50;
        relay_->SetNoise(noise);
    }
    void Direct() {
        relay_.reset();
        data_.IPAddress = scale_->Address();
    }
    // Writes goods 1..count through the relay, whose rules must all have acted (acted
    // times), and reads them back straight from the scale: every one the write reported
    // is there.
    void WriteGoodsAndReadThemBack(int count, int acted);
    // After a write through the relay that saw the link fail: the scale got the read-back
    // request readBack, and the write succeeded (logged nullptr) or failed with 405 and
    // the line logged, written since logBefore.
    void ExpectReadBackOutcome(const std::string& logBefore, std::pair<int, int> readBack,
                               const char* logged) {
        const auto commands = Commands(*scale_);
        EXPECT_TRUE(std::any_of(commands.begin(), commands.end(), [&](const std::pair<int, int>& k) {
            return k.first == readBack.first && (readBack.second < 0 || k.second == readBack.second);
        })) << "no read-back";
        const std::string written = LogText().substr(logBefore.size());
        if (logged == nullptr) {
            EXPECT_EQ(data_.ResultCode, 400);
            EXPECT_TRUE(data_.LastCmdOk);
            EXPECT_EQ(written.find("read-back differs"), std::string::npos);
        } else {
            EXPECT_EQ(data_.ResultCode, 405);
            EXPECT_FALSE(data_.LastCmdOk);
            EXPECT_NE(written.find(logged), std::string::npos) << written;
        }
    }
    void TearDown() override {
        relay_.reset();
        EngineTest::TearDown();
    }
    std::unique_ptr<sim::UdpRelay> relay_;
};

TEST_F(HostileNetworkTest, TheLinkTestTakesNoIdentityPageForTheSerialNumber) {
    StartUdpScale();
    ASSERT_TRUE(engine_->CheckLink());
    const std::string serial = data_.SerialNumber, version = data_.ScaleVersion;
    ASSERT_FALSE(serial.empty());

    const RelayRule slowNetworkPage{RequestIs(14, 3, 1023), 1, RelayAction::DelayReply, kSlowButInTime};
    const HostileCase cases[] = {
        {"identity page late",
         {{RequestIs(14, 3, 4095), 1, RelayAction::DelayReply, kJustPastTheTimeout}, slowNetworkPage}},
        {"identity page doubled",
         {{RequestIs(14, 3, 4095), 1, RelayAction::DoubleReply, kDoubledAfter}, slowNetworkPage}},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.what);
        Through(c.rules);
        data_.SerialNumber.clear();
        EXPECT_TRUE(engine_->CheckLink()) << data_.ResultCode;
        EXPECT_EQ(data_.SerialNumber, serial);
        EXPECT_EQ(data_.ScaleVersion, version);
        EXPECT_EQ(relay_->Acted(), 2);
    }
}

MMessage Message(int number) {
    MMessage message;
    SetMessageLine(message, 1, "Message " + std::to_string(number));
    SetMessageLine(message, 2, std::string(static_cast<size_t>(number), 'x'));
    return message;
}

// A copy of a goods page held up past the end of the reading (a loaded machine or network
// can hold it that long) comes while the next operation, the link test, waits for the
// network page: the same command and parameter, but not its answer.
TEST_F(HostileNetworkTest, AGoodsPageOfTheOperationBeforeIsNotTakenForTheNetworkPage) {
    StartUdpScale();
    ASSERT_TRUE(engine_->CheckLink());
    const std::string serial = data_.SerialNumber;
    data_.PLUBuffer.clear();
    for (int number = 1; number <= 4; ++number) {
        AddPLUToBuffer(data_);
        data_.PLUBuffer.back().Number = 1111 * number;  // packed decimal digits where the serial number lies
        data_.PLUBuffer.back().Name = "Goods 21";
    }
    ASSERT_TRUE(engine_->SetAllPLU(0xFFFF)) << data_.ResultCode;

    Through({{RequestIs(14, 3, 0), 1, RelayAction::DoubleReply, 40},
             {RequestIs(14, 3, 1023), 2, RelayAction::DelayReply, 150}});  // the link test's
    data_.PLUBuffer.clear();
    ASSERT_TRUE(engine_->GetAllPLU(0xFFFF)) << data_.ResultCode;
    data_.SerialNumber.clear();
    EXPECT_TRUE(engine_->CheckLink()) << data_.ResultCode;
    EXPECT_EQ(data_.SerialNumber, serial);
    EXPECT_EQ(relay_->Acted(), 2);
}

TEST_F(HostileNetworkTest, ReadMessagesDoNotShift) {
    StartUdpScale();
    constexpr int kMessages = 8;
    engine_->InitBufferMessages();
    for (int number = 1; number <= kMessages; ++number) data_.MessageBuffer[number - 1] = Message(number);
    ASSERT_TRUE(engine_->SetAllMessages(0xFFFF, false)) << data_.ResultCode;

    // The fourth read waits a while, so whatever comes meanwhile is taken for its answer.
    const RelayRule slowFourth{RequestIs(114), 4, RelayAction::DelayReply, kSlowButInTime};
    const HostileCase cases[] = {
        {"third message late",
         {{RequestIs(114), 3, RelayAction::DelayReply, kJustPastTheTimeout}, slowFourth}},
        {"third message doubled", {{RequestIs(114), 3, RelayAction::DoubleReply, kDoubledAfter}, slowFourth}},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.what);
        Through(c.rules);
        engine_->InitBufferMessages();
        ASSERT_TRUE(engine_->GetAllMessages(0xFFFF)) << data_.ResultCode;
        EXPECT_EQ(relay_->Acted(), 2);
        for (int number = 1; number <= kMessages; ++number) {
            const MMessage& read = data_.MessageBuffer[static_cast<size_t>(number - 1)];
            EXPECT_EQ(MessageLine(read, 1), "Message " + std::to_string(number));
            EXPECT_EQ(MessageLine(read, 2), std::string(static_cast<size_t>(number), 'x'));
        }
        EXPECT_TRUE(MessageLine(data_.MessageBuffer[kMessages], 1).empty());
    }
}

void FillGoods(MScaleData& data, int count) {
    data.PLUBuffer.clear();
    for (int number = 1; number <= count; ++number) {
        AddPLUToBuffer(data);
        data.PLUBuffer.back().Number = number;
        data.PLUBuffer.back().Name = "Goods " + std::to_string(number);
    }
}

std::vector<int> GoodsNumbers(const MScaleData& data) {
    std::vector<int> numbers;
    for (const MPLUData& item : data.PLUBuffer) numbers.push_back(item.Number);
    return numbers;
}

std::vector<int> OneTo(int count) {
    std::vector<int> numbers;
    for (int number = 1; number <= count; ++number) numbers.push_back(number);
    return numbers;
}

void HostileNetworkTest::WriteGoodsAndReadThemBack(int count, int acted) {
    FillGoods(data_, count);
    ASSERT_TRUE(engine_->SetAllPLU(0xFFFF)) << data_.ResultCode;
    EXPECT_EQ(relay_->Acted(), acted);

    Direct();
    data_.PLUBuffer.clear();
    ASSERT_TRUE(engine_->GetAllPLU(0xFFFF)) << data_.ResultCode;
    EXPECT_EQ(GoodsNumbers(data_), OneTo(count));
}

TEST_F(HostileNetworkTest, ReadGoodsAreNeverDoubled) {
    StartUdpScale();
    constexpr int kGoods = 16;  // four pages of four records
    FillGoods(data_, kGoods);
    ASSERT_TRUE(engine_->SetAllPLU(0xFFFF)) << data_.ResultCode;

    const RelayRule slowPage2{RequestIs(14, 3, 2), 1, RelayAction::DelayReply, kSlowButInTime};
    const HostileCase cases[] = {
        {"page 1 late", {{RequestIs(14, 3, 1), 1, RelayAction::DelayReply, kJustPastTheTimeout}, slowPage2}},
        {"page 1 doubled", {{RequestIs(14, 3, 1), 1, RelayAction::DoubleReply, kDoubledAfter}, slowPage2}},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.what);
        Through(c.rules);
        data_.PLUBuffer.clear();
        ASSERT_TRUE(engine_->GetAllPLU(0xFFFF)) << data_.ResultCode;
        EXPECT_EQ(relay_->Acted(), 2);
        EXPECT_EQ(GoodsNumbers(data_), OneTo(kGoods));
    }
}

TEST_F(HostileNetworkTest, AWriteSkipsNoPacketWhileReportingSuccess) {
    StartUdpScale();
    constexpr int kGoods = 12;  // three goods packets
    // The first goods packet is acknowledged just past the time-out, after the answer to
    // its resend; the packet after it is lost on the way. The late acknowledgement must
    // not pass for that packet's.
    Through({{RequestIs(11), 1, RelayAction::DelayReply, kJustPastTheTimeout},
             {RequestIs(11), 3, RelayAction::DropRequest, 0}});
    WriteGoodsAndReadThemBack(kGoods, 2);
}

// An acknowledgement that comes a second time while the driver sits between commands is
// still waiting when the next command goes out: it must not pass for that command's
// answer, here an error reply.
TEST_F(HostileNetworkTest, ADoubledAcknowledgementWaitingAfterAPauseIsNotTaken) {
    StartUdpScale();
    Through({{RequestIs(14, 1), 1, RelayAction::DoubleReply, kDoubledAfter}});
    engine_->ClearSendBuffer();
    engine_->PutSessionCode();
    ASSERT_TRUE(engine_->SendData(14, 1)) << data_.ResultCode;
    std::this_thread::sleep_for(std::chrono::milliseconds(kDoubledAfter * 3));  // the copy is in by now
    EXPECT_EQ(relay_->Acted(), 1);

    scale_->AddFault({14, 2, 1, sim::FaultKind::ErrorReply});
    engine_->ClearSendBuffer();
    engine_->PutSessionCode();
    EXPECT_FALSE(engine_->SendData(14, 2));
    EXPECT_EQ(data_.ResultCode, 421);
}

// The network doubles an acknowledgement, and the packet after it is lost. The copy
// waits on the socket before that packet goes out, so it cannot be its answer: the driver
// must wait, send the packet again, and the scale must hold it. Taking the copy would
// report the lost packet acknowledged. The copy is made to wait by the test itself (the
// next packet goes only once the relay has delivered it), so no timing of a busy machine
// decides the outcome.
TEST_F(HostileNetworkTest, ADoubledAcknowledgementIsNotTakenForTheNextPacketsWhichIsLost) {
    StartUdpScale();
    Through(
        {{RequestIs(11), 1, RelayAction::DoubleReply, 0}, {RequestIs(11), 2, RelayAction::DropRequest, 0}});
    FillGoods(data_, 8);
    for (int packet = 0; packet < 2; ++packet) {
        engine_->ClearSendBuffer();
        const PLURecordFormat format = PLURecordFormat::FromScaleData(data_);
        for (int slot = 0; slot < 4; ++slot)
            WritePLURecord(data_.PLUBuffer[static_cast<size_t>(packet * 4 + slot)], format,
                           engine_->SendPayload().subspan(static_cast<size_t>(slot) * 64, 64), 0);
        ASSERT_TRUE(engine_->SendData(11, static_cast<uint16_t>(packet))) << data_.ResultCode;
        if (packet == 0) {
            // The acknowledgement and its copy are both in before the next packet goes.
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (relay_->Delivered() < 2 && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_EQ(relay_->Delivered(), 2);
        }
    }
    EXPECT_EQ(relay_->Acted(), 2);
    // The second packet went twice: its first copy was lost.
    EXPECT_EQ(sim::StoredGoods(scale_->Memory(), 64).size(), 8u);
}

// Goods whose fields differ from item to item, so that a record taken from the wrong page
// or shifted by one shows.
void FillVariedGoods(MScaleData& data, int count) {
    FillGoods(data, count);
    for (MPLUData& item : data.PLUBuffer) item.Price = item.Number * 1.25;
}

bool SameGoods(const std::vector<MPLUData>& a, const std::vector<MPLUData>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].Number != b[i].Number || a[i].Name != b[i].Name || a[i].Price != b[i].Price) return false;
    return true;
}

// A one-byte acknowledgement can never answer a data request: a late copy of one that
// answered a write packet, coming before the answer to each send of a read request, is
// passed over and the answer waited for. Taken as a reply cut short, each copy made the
// driver send again at once, until the resends ran out and a write that had landed
// ended with 406 in its read-back.
TEST_F(HostileNetworkTest, AOneByteAcknowledgementNeverAnswersADataRequest) {
    StartUdpScale();
    constexpr int kGoods = 16;
    constexpr int kMessages = 4;
    auto ackBeforeEverySend = [](int command, int parameter = -1, int word3 = -1) {
        std::vector<RelayRule> rules;
        for (int send = 1; send <= 4; ++send)  // the request and its three resends
            rules.push_back(
                {RequestIs(command, parameter, word3), send, RelayAction::AckBeforeReply, kDoubledAfter});
        return rules;
    };
    const struct {
        const char* what;
        std::vector<RelayRule> rules;
        bool write;  // SetAllPLU through the relay (its read-back meets the copies), else reads
        int acted;   // 1: the first send was answered, no copy made the driver send again
    } cases[] = {
        {"the write's goods read preparation", ackBeforeEverySend(14, 17), true, 1},
        {"the goods read preparation", ackBeforeEverySend(14, 17), false, 1},
        {"a goods page", ackBeforeEverySend(14, 3, 2), false, 1},
        {"every message record", ackBeforeEverySend(114), false, kMessages},
    };
    engine_->InitBufferMessages();
    for (int number = 1; number <= kMessages; ++number) data_.MessageBuffer[number - 1] = Message(number);
    ASSERT_TRUE(engine_->SetAllMessages(0xFFFF, false)) << data_.ResultCode;
    FillVariedGoods(data_, kGoods);
    const std::vector<MPLUData> written = data_.PLUBuffer;
    ASSERT_TRUE(engine_->SetAllPLU(0xFFFF)) << data_.ResultCode;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Through(c.rules);
        if (c.write) {
            data_.PLUBuffer = written;
            EXPECT_TRUE(engine_->SetAllPLU(0xFFFF)) << data_.ResultCode;
            EXPECT_EQ(data_.ResultCode, 400);
            EXPECT_EQ(relay_->Acted(), c.acted);
            Direct();
        }
        data_.PLUBuffer.clear();
        ASSERT_TRUE(engine_->GetAllPLU(0xFFFF)) << data_.ResultCode;
        EXPECT_TRUE(SameGoods(data_.PLUBuffer, written));
        engine_->InitBufferMessages();
        ASSERT_TRUE(engine_->GetAllMessages(0xFFFF)) << data_.ResultCode;
        for (int number = 1; number <= kMessages; ++number)
            EXPECT_EQ(MessageLine(data_.MessageBuffer[static_cast<size_t>(number - 1)], 1),
                      "Message " + std::to_string(number));
        if (!c.write) {
            EXPECT_EQ(relay_->Acted(), c.acted);
        }
    }
}

// A message of the longest text a message may have, every byte telling the message and
// the version: 1001 bytes over 16 lines in the old layout (its chain takes five blocks);
// in the new one, 15 lines filling the block's 1017 bytes with their separators.
MMessage LongestMessage(int number, char version, bool newLayout = false) {
    MMessage message;
    const int lines = newLayout ? kMessageLineCount - 1 : kMessageLineCount;
    int left = newLayout ? kNewLayoutTextSize - 2 * kMessageLineCount : kMaxMessageTextTotal;
    for (int line = 1; line <= lines; ++line) {
        const int width = line < lines ? left / (lines - line + 1) : left;
        SetMessageLine(message, line,
                       std::string(static_cast<size_t>(width), static_cast<char>(version + number + line)));
        left -= width;
    }
    return message;
}

// Twelve messages, every third the longest in its chain of five blocks, between plain records.
void FillChainedMessages(MScaleData& data) {
    InitBufferMessages(data);
    for (int number = 1; number <= 12; ++number) {
        if (number % 3 == 0)
            data.MessageBuffer[static_cast<size_t>(number) - 1] = LongestMessage(number, 'a');
        else
            SetMessageLine(data.MessageBuffer[static_cast<size_t>(number) - 1], 1,
                           "Message " + std::to_string(number));
    }
}

std::vector<std::string> LinesOf(const MMessage& message) {
    std::vector<std::string> lines;
    for (int k = 1; k <= kMessageLineCount; ++k) lines.push_back(MessageLine(message, k));
    return lines;
}

// The buffer's messages as lines, for comparing a read with a write.
std::vector<std::vector<std::string>> AllLines(const std::vector<MMessage>& buffer) {
    std::vector<std::vector<std::string>> out;
    for (const MMessage& message : buffer) out.push_back(LinesOf(message));
    return out;
}
std::vector<std::vector<std::string>> AllLines(const MScaleData& data) {
    return AllLines(data.MessageBuffer);
}

// Random noise of each kind the network makes, at rates that strike a transfer several
// times: every transfer either ends with exactly the scale's data or fails with a code.
// Never success with wrong data. (The long measures, 100 runs of 1,000 goods a mode at the
// production time-outs, are in scripts/relay-measures.)
TEST_F(HostileNetworkTest, OnANoisyNetworkATransferIsRightOrFailsWithACode) {
    StartUdpScale();
    constexpr int kGoods = 100;  // 25 pages and packets
    const int timeout = TUDPModule::ScaledTimeout(1000);
    struct Mode {
        const char* what;
        sim::RelayNoise noise;
        bool messagesToo = false;  // a message write as well
    };
    auto mode = [&](const char* what, auto set, bool messagesToo = false) {
        Mode m{what, {}, messagesToo};
        set(m.noise);
        return m;
    };
    const Mode modes[] = {
        // The copy comes while one of the next few exchanges waits.
        mode("replies doubled",
             [](sim::RelayNoise& n) {
                 n.duplicateReplies = 0.2;
                 n.duplicateWithinMs = 3;
             }),
        mode("replies late past the time-out",
             [&](sim::RelayNoise& n) {
                 n.delayReplies = 0.1;
                 n.delayMinMs = timeout * 9 / 10;
                 n.delayMaxMs = timeout * 3;
             }),
        mode("replies reordered",
             [&](sim::RelayNoise& n) {
                 n.reorderReplies = 0.1;
                 n.reorderHoldMs = timeout / 2;
             }),
        mode("datagrams lost", [](sim::RelayNoise& n) { n.dropRequests = n.dropReplies = 0.05; }),
        mode("replies cut short", [](sim::RelayNoise& n) { n.truncateReplies = 0.2; }),
        // A late copy of an acknowledgement can pass for that of a packet that was lost.
        mode(
            "acknowledgements doubled, requests lost",
            [&](sim::RelayNoise& n) {
                n.duplicateReplies = 0.1;
                n.duplicateWithinMs = timeout / 4;
                n.dropRequests = 0.1;
            },
            true),
    };
    FillVariedGoods(data_, kGoods);
    const std::vector<MPLUData> written = data_.PLUBuffer;
    ASSERT_TRUE(engine_->SetAllPLU(0xFFFF)) << data_.ResultCode;
    ASSERT_TRUE(engine_->CheckLink());
    const std::string serial = data_.SerialNumber;

    // Messages: long texts in chains of five blocks between plain records.
    FillChainedMessages(data_);
    const std::vector<MMessage> messages = data_.MessageBuffer;

    for (const auto& [what, noise, messagesToo] : modes) {
        for (uint32_t seed : {1u, 3u}) {
            SCOPED_TRACE(std::string(what) + ", seed " + std::to_string(seed));
            Through({});
            sim::RelayNoise seeded = noise;
            seeded.seed = seed;
            relay_->SetNoise(seeded);

            // A write into an empty scale: what it reports written is there.
            scale_->Memory().Clear();
            data_.PLUBuffer = written;
            const bool wrote = engine_->SetAllPLU(0xFFFF);
            if (!wrote) {
                EXPECT_NE(data_.ResultCode, 400);
                EXPECT_FALSE(data_.LastCmdOk);
            }
            const int struckByWrite = relay_->Struck();
            // On doubled acknowledgements a write may run a few packets ahead of the real
            // ones: its last packets may still be on their way when it returns. The scale
            // is read once they are in.
            ASSERT_TRUE(relay_->WaitQuiet(50, 5000));
            data_.IPAddress = scale_->Address();  // past the relay
            data_.PLUBuffer.clear();
            ASSERT_TRUE(engine_->GetAllPLU(0xFFFF)) << data_.ResultCode;
            if (wrote) {
                EXPECT_TRUE(SameGoods(data_.PLUBuffer, written)) << data_.PLUBuffer.size() << " goods stored";
            } else {
                data_.PLUBuffer = written;
                ASSERT_TRUE(engine_->SetAllPLU(0xFFFF)) << data_.ResultCode;
            }

            data_.IPAddress = relay_->Address();
            data_.PLUBuffer.clear();
            if (engine_->GetAllPLU(0xFFFF)) {
                EXPECT_TRUE(SameGoods(data_.PLUBuffer, written))
                    << data_.PLUBuffer.size() << " goods read with success";
            } else {
                EXPECT_NE(data_.ResultCode, 400);
                EXPECT_FALSE(data_.LastCmdOk);
            }
            data_.SerialNumber.clear();
            if (engine_->CheckLink()) {
                EXPECT_EQ(data_.SerialNumber, serial);
            } else {
                EXPECT_NE(data_.ResultCode, 400);
            }
            EXPECT_GT(struckByWrite, 0);
            EXPECT_GT(relay_->Struck(), struckByWrite);
            if (!messagesToo) continue;

            // A message write into an empty scale: what it reports written is there.
            data_.IPAddress = relay_->Address();
            scale_->Memory().Clear();
            data_.MessageBuffer = messages;
            const int struckBefore = relay_->Struck();
            const bool wroteMessages = engine_->SetAllMessages(0xFFFF, false);
            if (!wroteMessages) {
                EXPECT_NE(data_.ResultCode, 400);
                EXPECT_FALSE(data_.LastCmdOk);
            }
            EXPECT_GT(relay_->Struck(), struckBefore);
            ASSERT_TRUE(relay_->WaitQuiet(50, 5000));
            data_.IPAddress = scale_->Address();
            // (A failed write may leave a record whose chain never came: not read then.)
            if (!wroteMessages) continue;
            engine_->InitBufferMessages();
            ASSERT_TRUE(engine_->GetAllMessages(0xFFFF)) << data_.ResultCode;
            int differ = 0;
            for (size_t i = 0; i < messages.size(); ++i)
                differ += LinesOf(messages[i]) != LinesOf(data_.MessageBuffer[i]) ? 1 : 0;
            EXPECT_EQ(differ, 0) << "messages stored otherwise than written with success";
        }
    }
}

// A write reads back what it wrote before it reports success, also one that saw the link
// fail (here its session open went unanswered once). A packet lost while an
// acknowledgement came anyway, as a late copy of an earlier one does, is sent once more;
// lost again, it leaves the scale without it: the write fails with 405 and says how much
// differs. Every record and name block is written at the
// largest size (the longest name) so that a byte out of place anywhere shows.
TEST_F(HostileNetworkTest, AWriteThatSawTheLinkFailFailsWhenTheScaleDoesNotHoldWhatItWrote) {
    StartUdpScale();
    constexpr int kGoods = 12;  // three goods packets, twelve name blocks
    const RelayRule openLost{RequestIs(14, 1), 1, RelayAction::DropRequest, 0};
    const struct {
        const char* what;
        std::vector<RelayRule> rules;
        bool succeeds;
        const char* logged;
    } cases[] = {
        {"nothing lost", {openLost}, true, nullptr},
        {"a goods packet lost and acknowledged anyway",
         {openLost,
          {RequestIs(11), 2, RelayAction::DropRequestAckAnyway, 0},
          {RequestIs(11), 4, RelayAction::DropRequestAckAnyway, 0}},  // and its resend
         false,
         "4 of 12 goods record(s) are not as written; the write ends with code 405."},
        {"a name block lost and acknowledged anyway",
         {openLost,
          // The first blocks the write sends are its stamp and the stamp's copy, the guard.
          {RequestIs(121), 7, RelayAction::DropRequestAckAnyway, 0},
          {RequestIs(121), 15, RelayAction::DropRequestAckAnyway, 0}},
         false,
         "1 of 12 name block(s) are not as written; the write ends with code 405."},
    };
    auto fill = [&](double price) {
        data_.PLUBuffer.clear();
        for (int number = 1; number <= kGoods; ++number) {
            AddPLUToBuffer(data_);
            MPLUData& item = data_.PLUBuffer.back();
            item.Number = number;
            // Names of their own per write: a name block the scale holds already as
            // written stays where it is, and its loss would show nothing.
            item.Name = std::string(kMaxGoodsNameLength, static_cast<char>((price > 2 ? 'A' : 'a') + number));
            item.Price = price * number;
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The scale holds older versions of every item: a lost record is one that differs.
        Direct();
        scale_->Memory().Clear();
        ASSERT_TRUE(engine_->ClearAllPLUAndMessages()) << data_.ResultCode;
        fill(1.5);
        ASSERT_TRUE(engine_->SetAllPLU(0xFFFF)) << data_.ResultCode;
        const std::vector<MPLUData> older = data_.PLUBuffer;

        Through(c.rules);
        scale_->ClearJournal();
        fill(2.25);
        const std::vector<MPLUData> written = data_.PLUBuffer;
        const std::string logBefore = LogText();
        EXPECT_EQ(engine_->SetAllPLU(0xFFFF), c.succeeds) << data_.ResultCode;
        EXPECT_EQ(relay_->Acted(), static_cast<int>(c.rules.size()));
        ExpectReadBackOutcome(logBefore, {122, -1}, c.succeeds ? nullptr : c.logged);

        Direct();
        data_.PLUBuffer.clear();
        ASSERT_TRUE(engine_->GetAllPLU(0xFFFF)) << data_.ResultCode;
        if (c.succeeds)
            EXPECT_TRUE(SameGoods(data_.PLUBuffer, written));
        else
            EXPECT_FALSE(SameGoods(data_.PLUBuffer, written));
    }
}

// Parts lost on the way are sent again round after round while each round leaves fewer of
// them differing: two goods packets lost, and one of them lost again when it is sent
// again, is mended in a second round. A round that mends nothing ends the write with 405.
TEST_F(HostileNetworkTest, LostPartsAreSentAgainInRoundsWhileFewerDiffer) {
    StartUdpScale();
    constexpr int kGoods = 12;  // three goods packets
    auto lost = [](int occurrence) {
        return RelayRule{RequestIs(11), occurrence, RelayAction::DropRequestAckAnyway, 0};
    };
    const struct {
        const char* what;
        std::vector<RelayRule> rules;  // packets 1-3, then the ones sent again in turn
        bool succeeds;
        const char* logged;
    } cases[] = {
        {"two lost, one of them again: mended in round two",
         {lost(2), lost(3), lost(4)},
         true,
         "The read-back is as written after 2 rounds of sending again."},
        {"all three lost, then two, then one: mended in round three",
         {lost(1), lost(2), lost(3), lost(4), lost(5), lost(7)},
         true,
         "The read-back is as written after 3 rounds of sending again."},
        {"two lost, one of them in every round: 405 once a round mends nothing",
         {lost(2), lost(3), lost(4), lost(6)},
         false,
         "4 of 12 goods record(s) are not as written; the write ends with code 405."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Direct();
        scale_->Memory().Clear();
        data_.PLUBuffer.clear();
        for (int number = 1; number <= kGoods; ++number) {
            AddPLUToBuffer(data_);
            data_.PLUBuffer.back().Number = number;
            data_.PLUBuffer.back().Name = "Goods " + std::to_string(number);
            data_.PLUBuffer.back().Price = 1.25 * number;
        }
        const std::vector<MPLUData> written = data_.PLUBuffer;
        Through(c.rules);
        const std::string logBefore = LogText();
        EXPECT_EQ(engine_->SetAllPLU(0xFFFF), c.succeeds) << data_.ResultCode;
        EXPECT_EQ(data_.ResultCode, c.succeeds ? 400 : 405);
        EXPECT_EQ(relay_->Acted(), static_cast<int>(c.rules.size()));
        const std::string log = LogText().substr(logBefore.size());
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;

        Direct();
        data_.PLUBuffer.clear();
        ASSERT_TRUE(engine_->GetAllPLU(0xFFFF)) << data_.ResultCode;
        EXPECT_EQ(SameGoods(data_.PLUBuffer, written), c.succeeds);
    }
}

// After goods sent again close a hole, every page after it holds what the page before it
// held in the first read-back. A late copy of such an earlier page, taken in the next
// read-back as the answer to another page, names goods that the page really holding them
// then seems to carry twice: that page is not waited past until the reading fails (the
// write ended with 406 over a scale that held all it wrote), the goods are looked for again.
TEST_F(HostileNetworkTest, ALateCopyOfAPageBeforeTheHoleClosedDoesNotFailTheReadBack) {
    StartUdpScale();
    constexpr int kGoods = 40;  // ten packets and pages; the scale has room for 5,000 pages
    data_.PLUBuffer.clear();
    for (int number = 1; number <= kGoods; ++number) {
        AddPLUToBuffer(data_);
        data_.PLUBuffer.back().Number = number;
        data_.PLUBuffer.back().Name = "Goods " + std::to_string(number);
        data_.PLUBuffer.back().Price = 0.5 * number;
    }
    const std::vector<MPLUData> written = data_.PLUBuffer;
    Direct();
    scale_->Memory().Clear();
    Through({// Goods 9-12 lost: page 2 holds goods 13-16 in the first read-back.
             {RequestIs(11), 3, RelayAction::DropRequestAckAnyway, 0},
             {RequestIs(14, 3, 2), 1, RelayAction::KeepReplyCopy, 0},
             // After they were sent again, the search for them halves the pages from page
             // 1 on: its first look past page 1 is lost, and that copy of page 2 answers.
             {RequestIs(14, 3, 2501), 1, RelayAction::SendKeptCopy, 0}});
    EXPECT_TRUE(engine_->SetAllPLU(0xFFFF)) << data_.ResultCode;
    EXPECT_EQ(data_.ResultCode, 400);
    EXPECT_EQ(relay_->Acted(), 3);
    ASSERT_TRUE(relay_->WaitQuiet(50, 5000));

    Direct();
    data_.PLUBuffer.clear();
    ASSERT_TRUE(engine_->GetAllPLU(0xFFFF)) << data_.ResultCode;
    EXPECT_TRUE(SameGoods(data_.PLUBuffer, written));
}

// A template block lost while an acknowledgement came anyway is sent once more and the
// write succeeds; lost again, the write ends with 405 and a line that counts it. Both slot
// schemes: pages read one by one, and blocks read in turn from the header on.
TEST_F(HostileNetworkTest, ALabelTemplateBlockLostTwiceFailsTheWriteWith405) {
    StartUdpScale();
    std::vector<uint8_t> file(kLabelHeaderSize + 3 * 256);
    for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 7 + 1 + i / 256);
    file[3] = 3 * 256 / 56;  // 13 elements: the read gives 728 of the 768 body bytes
    file[4] = 0;
    const std::string path = dir_ + "/template.scr";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    for (const int labelType : {7, 2}) {
        const LabelCommand second = LabelBlockWrite(LabelSlotOf(labelType), 1);
        for (const bool lostTwice : {false, true}) {
            SCOPED_TRACE(std::to_string(labelType) + (lostTwice ? ", lost twice" : ", lost once"));
            Direct();
            scale_->Memory().Clear();
            std::vector<RelayRule> rules{
                {RequestIs(second.Command, second.Parameter), 1, RelayAction::DropRequestAckAnyway, 0}};
            if (lostTwice)
                rules.push_back(
                    {RequestIs(second.Command, second.Parameter), 2, RelayAction::DropRequestAckAnyway, 0});
            Through(rules);
            scale_->ClearJournal();
            const std::string logBefore = LogText();
            EXPECT_EQ(engine_->SetLabelFileExt(path, labelType), !lostTwice) << data_.ResultCode;
            EXPECT_EQ(relay_->Acted(), static_cast<int>(rules.size()));
            const std::string written = LogText().substr(logBefore.size());
            EXPECT_NE(written.find("1 of 4 label template packet(s) are sent again"), std::string::npos)
                << written;
            if (lostTwice) {
                ExpectReadBackOutcome(logBefore, labelType < 6 ? std::pair{160, -1} : std::pair{14, 3},
                                      "1 of 4 label template packet(s) are not as written; the write "
                                      "ends with code 405.");
                continue;
            }
            EXPECT_EQ(data_.ResultCode, 400);
            Direct();
            ASSERT_TRUE(engine_->GetLabelFile(dir_ + "/read.scr", labelType)) << data_.ResultCode;
            const std::string read = ReadFile(dir_ + "/read.scr");
            ASSERT_EQ(read.size(), kLabelHeaderSize + 728);
            EXPECT_TRUE(std::equal(read.begin() + kLabelHeaderSize, read.end(),
                                   file.begin() + kLabelHeaderSize,
                                   [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }));
        }
    }
}

// The same for messages as for goods: a message write reads back the records (or the new
// layout's quarters) and the chain blocks it wrote, and a packet lost while an
// acknowledgement came anyway, and lost again when sent once more, fails the write with 405. Messages of the
// longest text, over older versions of themselves, so that a lost packet leaves a
// difference the read-back must find.
TEST_F(HostileNetworkTest, AMessageWriteThatSawTheLinkFailFailsWhenTheScaleDoesNotHoldWhatItWrote) {
    StartUdpScale();
    const RelayRule openLost{RequestIs(14, 1), 1, RelayAction::DropRequest, 0};
    const struct {
        const char* what;
        int structure;
        bool single;  // SetOneMessage of message 2 instead of the whole buffer
        std::vector<RelayRule> rules;
        const char* logged;  // nullptr: the write succeeds
        // The read-back the scale got: the chains are read back before any record is sent.
        std::pair<int, int> readBack = {114, -1};
    } cases[] = {
        {"old layout, nothing lost", 0, false, {openLost}, nullptr},
        {"old layout, a record lost and acknowledged anyway",
         0,
         false,
         {openLost,
          {RequestIs(98), 2, RelayAction::DropRequestAckAnyway, 0},
          {RequestIs(98), 5, RelayAction::DropRequestAckAnyway, 0}},
         "1 of 4 message record(s) are not as written; the write ends with code 405."},
        {"old layout, a chain block lost and acknowledged anyway",
         0,
         false,
         {openLost,
          // The first blocks the write sends are its stamp and the stamp's copy, the guard.
          {RequestIs(121), 9, RelayAction::DropRequestAckAnyway, 0},
          {RequestIs(121), 18, RelayAction::DropRequestAckAnyway, 0}},
         "1 of 15 text block(s) are not as written; the write ends with code 405.",
         {122, -1}},
        {"old layout, single message, its record lost",
         0,
         true,
         {openLost,
          {RequestIs(98), 1, RelayAction::DropRequestAckAnyway, 0},
          {RequestIs(98), 2, RelayAction::DropRequestAckAnyway, 0}},
         "1 of 1 message record(s) are not as written; the write ends with code 405."},
        {"new layout, nothing lost", 1, false, {openLost}, nullptr},
        {"new layout, a quarter lost and acknowledged anyway",
         1,
         false,
         {openLost,
          {RequestIs(115), 6, RelayAction::DropRequestAckAnyway, 0},
          {RequestIs(115), 18, RelayAction::DropRequestAckAnyway, 0}},
         "1 of 4 message record(s) are not as written; the write ends with code 405."},
    };
    bool newLayout = false;
    auto fill = [&](char version) {
        engine_->InitBufferMessages();
        for (int number = 1; number <= 3; ++number)
            data_.MessageBuffer[static_cast<size_t>(number) - 1] = LongestMessage(number, version, newLayout);
        SetMessageLine(data_.MessageBuffer[3], 1, std::string("plain ") + version);
        data_.SingleMessage = LongestMessage(2, version, newLayout);
        data_.Message_OneNo = 2;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Direct();
        sim::IdentityConfig identity;
        identity.structure = static_cast<uint8_t>(c.structure);
        scale_->SetIdentity(identity);
        newLayout = c.structure == 1;
        scale_->Memory().Clear();
        fill('A');
        ASSERT_TRUE(engine_->SetAllMessages(0xFFFF, false)) << data_.ResultCode;

        Through(c.rules);
        scale_->ClearJournal();
        fill('K');
        std::vector<std::vector<std::string>> written = AllLines(data_);
        if (c.single) {
            fill('A');
            data_.SingleMessage = LongestMessage(2, 'K');
            written = AllLines(data_);
            written[1] = LinesOf(data_.SingleMessage);
        }
        const std::string logBefore = LogText();
        EXPECT_EQ(c.single ? engine_->SetOneMessage() : engine_->SetAllMessages(0xFFFF, false),
                  c.logged == nullptr)
            << data_.ResultCode;
        EXPECT_EQ(relay_->Acted(), static_cast<int>(c.rules.size()));
        ExpectReadBackOutcome(logBefore, c.readBack, c.logged);

        Direct();
        engine_->InitBufferMessages();
        ASSERT_TRUE(engine_->GetAllMessages(0xFFFF)) << data_.ResultCode;
        EXPECT_EQ(AllLines(data_) == written, c.logged == nullptr);
    }
}

// The extra messages (two flash pages) and the service message as well, at their longest.
TEST_F(HostileNetworkTest, AnExtraOrServiceMessageWriteThatSawTheLinkFailReadsBackWhatItWrote) {
    StartUdpScale();
    const RelayRule openLost{RequestIs(14, 1), 1, RelayAction::DropRequest, 0};
    const struct {
        const char* what;
        bool service;
        std::vector<RelayRule> rules;
        const char* logged;  // nullptr: the write succeeds
    } cases[] = {
        {"extra messages, nothing lost", false, {openLost}, nullptr},
        {"extra messages, the print-line page lost and acknowledged anyway",
         false,
         {openLost,
          {RequestIs(2, 1015), 1, RelayAction::DropRequestAckAnyway, 0},
          {RequestIs(2, 1015), 2, RelayAction::DropRequestAckAnyway, 0}},
         ": 1 of 2 extra-message page(s) are not as written; the write ends with code 405."},
        {"service message, nothing lost", true, {openLost}, nullptr},
        {"service message lost and acknowledged anyway",
         true,
         {openLost,
          {RequestIs(19, 8), 1, RelayAction::DropRequestAckAnyway, 0},
          {RequestIs(19, 8), 2, RelayAction::DropRequestAckAnyway, 0}},
         ": 1 of 1 service message(s) are not as written; the write ends with code 405."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Direct();
        data_.ExtraMessages = {"old display", "old line 1", "old line 2"};
        data_.ServiceMessage = "OLD";
        ASSERT_TRUE(c.service ? engine_->SetServiceMessage() : engine_->SetExtraMessages());

        Through(c.rules);
        scale_->ClearJournal();
        const std::array<std::string, 3> extra = {std::string(249, 'D'), std::string(125, '1'),
                                                  std::string(120, '2')};
        data_.ExtraMessages = extra;
        data_.ServiceMessage = "SERVICE!";
        const std::string logBefore = LogText();
        EXPECT_EQ(c.service ? engine_->SetServiceMessage() : engine_->SetExtraMessages(), c.logged == nullptr)
            << data_.ResultCode;
        EXPECT_EQ(relay_->Acted(), static_cast<int>(c.rules.size()));
        ExpectReadBackOutcome(logBefore, c.service ? std::pair{19, 248} : std::pair{14, 3}, c.logged);

        Direct();
        if (c.service) {
            ASSERT_TRUE(engine_->GetServiceMessage());
            EXPECT_EQ(data_.ServiceMessage == "SERVICE!", c.logged == nullptr);
        } else {
            ASSERT_TRUE(engine_->GetExtraMessages());
            EXPECT_EQ(data_.ExtraMessages[0], extra[0]);
            EXPECT_EQ(data_.ExtraMessages[1] == extra[1], c.logged == nullptr);
        }
    }
}

// How many entries of two lists differ, entries missing from the shorter one included.
size_t Differing(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    size_t differ = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) differ += a[i] != b[i] ? 1 : 0;
    return differ;
}

// The network doubles an acknowledgement, holds the copy until the next request has gone
// out, and loses that request: the copy passes for its answer, and nothing the driver
// receives tells so. Only reading back what was written shows the hole. Each row writes
// over older data and must end with success and the scale holding exactly what it wrote
// (the lost part is sent again), or fail with a code: never success over the old data.
TEST_F(HostileNetworkTest, ADoubledAcknowledgementHeldPastTheNextRequestLeavesNoHoleBehindASuccess) {
    StartUdpScale();
    constexpr int kHeldMs = 20;
    struct Row {
        const char* what;
        RelayRule rule;
        std::function<void(char version)> fill;  // the buffers, in version 'A' (older) or 'K'
        std::function<bool()> write;
        std::function<bool()> readDirect;                    // reads the scale into the buffers
        std::function<std::vector<std::string>()> snapshot;  // one entry per item, message or key
    };
    auto goods = [&](char version, bool longNames) {
        data_.PLUBuffer.clear();
        for (int number = 1; number <= 12; ++number) {
            AddPLUToBuffer(data_);
            MPLUData& item = data_.PLUBuffer.back();
            item.Number = number;
            item.Name = longNames ? std::string(kMaxGoodsNameLength, static_cast<char>(version + number))
                                  : std::string("Goods ") + version + std::to_string(number);
            item.Price = (version - 'A' + 1) * 1.25 * number;
        }
    };
    auto goodsText = [&] {
        std::vector<std::string> out;
        for (const MPLUData& item : data_.PLUBuffer)
            out.push_back(std::to_string(item.Number) + ":" + item.Name + ":" + std::to_string(item.Price));
        return out;
    };
    auto messages = [&](char version, bool newLayout) {
        engine_->InitBufferMessages();
        for (int number = 1; number <= 3; ++number)
            data_.MessageBuffer[static_cast<size_t>(number) - 1] = LongestMessage(number, version, newLayout);
        SetMessageLine(data_.MessageBuffer[3], 1, std::string("plain ") + version);
    };
    auto messagesText = [&] {
        std::vector<std::string> out;
        for (const auto& lines : AllLines(data_)) {
            std::string text;
            for (const std::string& line : lines) text += line + "\n";
            out.push_back(std::move(text));
        }
        return out;
    };
    auto hotKeys = [&](char version) {
        for (int i = 0; i < 224; ++i)
            data_.HotKeyTable[static_cast<size_t>(i)] = i < 168 ? (version - 'A' + 1) * 1000 + i : 0;
    };
    auto hotKeysText = [&] {
        std::vector<std::string> out;
        for (int value : data_.HotKeyTable) out.push_back(std::to_string(value));
        return out;
    };
    // A template of 20 whole blocks for label number 2 (slot 10, whose blocks are read in
    // turn); its snapshot is the header and each block as a read gives them.
    std::vector<uint8_t> label;
    const std::string labelFile = dir_ + "/template.scr";
    const std::string labelRead = dir_ + "/read.scr";
    auto labelTemplate = [&](char version) {
        constexpr int kElements = 20 * 256 / 56;
        std::vector<uint8_t> file(kLabelHeaderSize + 20 * 256);
        for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 7 + version);
        file[0] = 10;
        file[3] = kElements & 0xFF;
        file[4] = kElements >> 8;
        std::ofstream(labelFile, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        // The header as the scale gives it back: through its packet and back.
        LabelHeader header{};
        std::copy_n(file.begin(), kLabelHeaderSize, header.begin());
        std::array<uint8_t, 256> payload{};
        BuildLabelHeaderPayload(header, payload);
        header = ParseLabelHeaderPayload(payload);
        label.assign(header.begin(), header.end());
        label.insert(label.end(), file.begin() + kLabelHeaderSize,
                     file.begin() + static_cast<long>(kLabelHeaderSize + 56 * kElements));
    };
    auto labelText = [&] {
        std::vector<std::string> out{std::string(label.begin(), label.begin() + kLabelHeaderSize)};
        for (size_t at = kLabelHeaderSize; at < label.size(); at += 256)
            out.emplace_back(label.begin() + static_cast<long>(at),
                             label.begin() + static_cast<long>(std::min(at + 256, label.size())));
        return out;
    };
    const std::function<bool()> writeGoods = [&] { return engine_->SetAllPLU(0xFFFF); };
    const std::function<bool()> readGoods = [&] { return engine_->GetAllPLU(0xFFFF); };
    const std::function<void(char)> oldLayoutMessages = [&](char v) { messages(v, false); };
    const std::function<bool()> writeMessages = [&] { return engine_->SetAllMessages(0xFFFF, false); };
    const std::function<bool()> readMessages = [&] {
        engine_->InitBufferMessages();
        return engine_->GetAllMessages(0xFFFF);
    };
    const Row rows[] = {
        {"goods: the second goods packet lost",
         {RequestIs(11, 0), 1, RelayAction::DoubleAckDropNext, kHeldMs},
         [&](char v) { goods(v, false); },
         writeGoods,
         readGoods,
         goodsText},
        {"names: the fourth name block lost",
         {RequestIs(121), 3, RelayAction::DoubleAckDropNext, kHeldMs},
         [&](char v) { goods(v, true); },
         writeGoods,
         readGoods,
         goodsText},
        {"messages: the second message record lost",
         {RequestIs(98), 1, RelayAction::DoubleAckDropNext, kHeldMs},
         oldLayoutMessages,
         writeMessages,
         readMessages,
         messagesText},
        {"messages: a chain block lost",
         {RequestIs(121), 6, RelayAction::DoubleAckDropNext, kHeldMs},
         oldLayoutMessages,
         writeMessages,
         readMessages,
         messagesText},
        {"hot keys: the second page lost",
         {RequestIs(2, 1016), 1, RelayAction::DoubleAckDropNext, kHeldMs},
         hotKeys,
         [&] { return engine_->SetHotKeys(); },
         [&] { return engine_->GetHotKeys(); },
         hotKeysText},
        {"label template: the third data block lost",
         {RequestIs(145), 2, RelayAction::DoubleAckDropNext, kHeldMs},
         labelTemplate,
         [&] { return engine_->SetLabelFileExt(labelFile, 2); },
         [&] {
             if (!engine_->GetLabelFile(labelRead, 2)) return false;
             const std::string read = ReadFile(labelRead);
             label.assign(read.begin(), read.end());
             return true;
         },
         labelText},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Direct();
        scale_->Memory().Clear();
        ASSERT_TRUE(engine_->ClearAllPLUAndMessages()) << data_.ResultCode;
        row.fill('A');
        ASSERT_TRUE(row.write()) << data_.ResultCode;

        Through({row.rule});
        row.fill('K');
        const std::vector<std::string> written = row.snapshot();
        const bool wrote = row.write();
        const int code = data_.ResultCode;
        EXPECT_EQ(relay_->Acted(), 1);
        ASSERT_TRUE(relay_->WaitQuiet(50, 5000));

        Direct();
        ASSERT_TRUE(row.readDirect()) << data_.ResultCode;
        const std::vector<std::string> stored = row.snapshot();
        if (wrote) {
            EXPECT_EQ(Differing(stored, written), 0u) << "success reported over data the scale does not hold";
        } else {
            EXPECT_NE(code, 400);
        }
        // One loss is mended by sending the part again: the write succeeds.
        EXPECT_TRUE(wrote) << code;
    }
}

// The full reset writes every table it does not erase as empty: the same held copy of an
// acknowledgement can pass for the answer to one of those writes, which never reached the
// scale, and leave the old table behind a reset that reports success. Each row loses one
// of them over a scale that holds the largest tables it keeps; the reset must send it again
// and leave every table empty. Lost twice, the reset fails with 405 and says what differs.
TEST_F(HostileNetworkTest, AFullResetLeavesNoOldTableBehindALostWrite) {
    StartUdpScale();
    constexpr int kHeldMs = 20;
    auto fillOld = [&] {
        for (int i = 0; i < 224; ++i) data_.HotKeyTable[static_cast<size_t>(i)] = i < 168 ? 999999 - i : 0;
        for (auto& mode : data_.RebateTable)
            for (MRebateEntry& entry : mode) entry = {50, 23, 99};
        data_.ExtraMessages = {std::string(249, 'D'), std::string(125, '1'), std::string(120, '2')};
        data_.ServiceMessage = "SERVICE!";
        engine_->InitBufferSettings();
        data_.SettingsData.Message = 255;
        data_.SettingsData.ServerIP = "192.168.254.253";
    };
    // Every table the reset writes, as its read member gives it: one entry per hot key,
    // rebate entry, text and settings block.
    auto tables = [&] {
        std::vector<std::string> out;
        EXPECT_TRUE(engine_->GetHotKeys() && engine_->GetRebateSchedules() && engine_->GetExtraMessages() &&
                    engine_->GetServiceMessage() && engine_->GetSettings())
            << data_.ResultCode;
        for (int value : data_.HotKeyTable) out.push_back("key " + std::to_string(value));
        for (const auto& mode : data_.RebateTable)
            for (const MRebateEntry& e : mode)
                out.push_back("rebate " + std::to_string(e.Hour) + ":" + std::to_string(e.Min) + " " +
                              std::to_string(e.Rebate));
        for (const std::string& text : data_.ExtraMessages) out.push_back("extra " + text);
        out.push_back("service " + data_.ServiceMessage);
        out.push_back("settings " + std::to_string(data_.SettingsData.Message) + " " +
                      data_.SettingsData.ServerIP);
        return out;
    };
    // The tables as a clean reset leaves them.
    ASSERT_TRUE(engine_->FullResetScale()) << data_.ResultCode;
    const std::vector<std::string> empty = tables();
    EXPECT_EQ(empty[0], "key 0");
    EXPECT_EQ(empty[167], "key 0");
    EXPECT_EQ(empty.back(), "settings 0 0.0.0.0");

    // The rule strikes the acknowledgement of the packet before the one lost.
    const struct {
        const char* what;
        std::vector<RelayRule> rules;
        const char* logged;  // nullptr: the reset succeeds
    } rows[] = {
        {"the first hot-key page lost",
         {{RequestIs(119), 6, RelayAction::DoubleAckDropNext, kHeldMs}},
         nullptr},
        {"the second hot-key page lost",
         {{RequestIs(2, 1016), 1, RelayAction::DoubleAckDropNext, kHeldMs}},
         nullptr},
        {"the rebate page lost", {{RequestIs(2, 1017), 1, RelayAction::DoubleAckDropNext, kHeldMs}}, nullptr},
        {"the display-text page lost",
         {{RequestIs(14, 9), 1, RelayAction::DoubleAckDropNext, kHeldMs}},
         nullptr},
        {"the print-line page lost",
         {{RequestIs(2, 1014), 1, RelayAction::DoubleAckDropNext, kHeldMs}},
         nullptr},
        {"the service message lost",
         {{RequestIs(2, 1015), 1, RelayAction::DoubleAckDropNext, kHeldMs}},
         nullptr},
        {"the settings block lost",
         {{RequestIs(19, 8), 1, RelayAction::DoubleAckDropNext, kHeldMs}},
         nullptr},
        {"the rebate page lost twice",
         {{RequestIs(14, 9), 1, RelayAction::DropRequestAckAnyway, 0},
          {RequestIs(14, 9), 2, RelayAction::DropRequestAckAnyway, 0}},
         ": 0 of 2 hot-key page(s) and 1 of 1 rebate page(s) and 0 of 2 extra-message page(s) and 0 of 1 "
         "service message(s) and 0 of 1 settings block(s) are not as written; the write ends with code 405."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Direct();
        fillOld();
        ASSERT_TRUE(engine_->SetHotKeys() && engine_->SetRebateSchedules() && engine_->SetExtraMessages() &&
                    engine_->SetServiceMessage() && engine_->SetSettings())
            << data_.ResultCode;
        const std::vector<std::string> old = tables();
        ASSERT_EQ(Differing(old, empty), 168u + 50u + 3u + 1u + 1u);

        Through(row.rules);
        const std::string logBefore = LogText();
        const bool reset = engine_->FullResetScale();
        const int code = data_.ResultCode;
        EXPECT_EQ(relay_->Acted(), static_cast<int>(row.rules.size()));
        ASSERT_TRUE(relay_->WaitQuiet(50, 5000));
        const std::string written = LogText().substr(logBefore.size());

        Direct();
        const std::vector<std::string> stored = tables();
        if (row.logged == nullptr) {
            // One loss is mended by sending the table again.
            EXPECT_TRUE(reset) << code;
            EXPECT_EQ(Differing(stored, empty), 0u) << "the reset reported success over an old table";
        } else {
            EXPECT_FALSE(reset);
            EXPECT_EQ(code, 405);
            EXPECT_NE(written.find(row.logged), std::string::npos) << written;
            EXPECT_EQ(Differing(stored, empty), 50u);
        }
    }
}

// A write on a clean link sends each datagram once, and then reads back exactly what it
// wrote: each goods page that holds its records once, each block once, each message record
// once; nothing is sent twice and nothing more is read.
TEST_F(HostileNetworkTest, ACleanWriteSendsEachDatagramOnceAndReadsBackWhatItWrote) {
    using Commands_t = std::vector<std::pair<int, int>>;
    const Commands_t preamble = {{14, 1}, {14, 3}, {14, 3}, {103, 0}, {135, 0}};
    StartUdpScale();
    scale_->ClearJournal();
    FillVariedGoods(data_, 40);
    for (MPLUData& item : data_.PLUBuffer) item.Name = std::string(kMaxGoodsNameLength, 'n');
    ASSERT_TRUE(engine_->SetAllPLU(0xFFFF)) << data_.ResultCode;
    Commands_t commands = Commands(*scale_);
    ASSERT_GT(commands.size(), preamble.size() + 10);
    // This machine keeps no record of the scale's area yet: after the stamp block and the
    // area's first block, its message records (none: the occupancy bitmap says so) and goods pages (none) are
    // read first. The write's stamp goes and is read back, and its copy (the guard) to the area's first
    // block; each block to be taken is read, and the stamp once more; the name blocks go and are read back
    // before the records that point at them. After the records' read-back the stamp is read a last time: no
    // other computer took blocks meanwhile.
    const Commands_t survey = {{120, 0}, {120, 1}, {120, 2}, {120, 3}, {120, 4}, {120, 5}, {14, 17}, {14, 3}};
    const int firstBlock = commands[preamble.size() + 2 + survey.size() + 3].second;
    Commands_t expected = preamble;
    expected.emplace_back(122, 0xFFFF);
    expected.emplace_back(122, data_.ExtendedTextBlock);  // the area's first block, for the end check
    expected.insert(expected.end(), survey.begin(), survey.end());
    expected.emplace_back(121, 0xFFFF);
    expected.emplace_back(122, 0xFFFF);
    expected.emplace_back(121, data_.ExtendedTextBlock);
    for (int block = 0; block < 40; ++block) expected.emplace_back(122, firstBlock + block);
    expected.emplace_back(122, 0xFFFF);
    for (int block = 0; block < 40; ++block) expected.emplace_back(121, firstBlock + block);
    for (int block = 0; block < 40; ++block) expected.emplace_back(122, firstBlock + block);
    for (int packet = 0; packet < 10; ++packet) expected.emplace_back(11, packet);
    expected.emplace_back(14, 17);
    for (int page = 0; page < 10; ++page) expected.emplace_back(14, 3);
    expected.emplace_back(122, 0xFFFF);
    expected.emplace_back(122, data_.ExtendedTextBlock);  // the guard, at the end check too
    expected.emplace_back(14, 2);
    EXPECT_EQ(commands, expected);
    EXPECT_EQ(sim::StoredGoods(scale_->Memory(), 64).size(), 40u);

    // Messages alike: longest texts in chains, and a plain record.
    scale_->ClearJournal();
    engine_->InitBufferMessages();
    for (int number = 1; number <= 3; ++number)
        data_.MessageBuffer[static_cast<size_t>(number) - 1] = LongestMessage(number, 'A');
    SetMessageLine(data_.MessageBuffer[3], 1, "plain");
    const std::vector<std::vector<std::string>> written = AllLines(data_);
    ASSERT_TRUE(engine_->SetAllMessages(0xFFFF, false)) << data_.ResultCode;
    commands = Commands(*scale_);
    const Commands_t work(commands.begin() + static_cast<long>(preamble.size()), commands.end() - 1);
    // The record knows the stamp the goods write left: the stamp block is read, and the area's
    // first block, which holds the goods write's copy of it (the guard): nobody wrote since, so
    // no block is read before it is written. The write's own stamp goes and is read back, its
    // copy to the first block, and the stamp is read once more. The chains are read back before
    // the records that point at them are sent, and the stamp is read after the records'
    // read-back.
    const int guard = data_.ExtendedTextBlock;
    std::vector<int> chains;
    for (const auto& [command, parameter] : work)
        if (command == 121 && parameter != 0xFFFF && parameter != guard) chains.push_back(parameter);
    ASSERT_EQ(chains.size(), 15u);  // three chains of five blocks
    Commands_t expectedWork = {{122, 0xFFFF}, {122, guard}, {121, 0xFFFF}, {122, 0xFFFF}, {121, guard}};
    expectedWork.emplace_back(122, 0xFFFF);
    for (int block : chains) expectedWork.emplace_back(121, block);
    for (int block : chains) expectedWork.emplace_back(122, block);
    for (int record = 0; record < 4; ++record) expectedWork.emplace_back(98, record);
    for (int record = 0; record < 4; ++record) expectedWork.emplace_back(114, record);
    expectedWork.emplace_back(122, 0xFFFF);
    expectedWork.emplace_back(122, guard);
    EXPECT_EQ(work, expectedWork);

    // Hot keys: two pages, each read back once.
    scale_->ClearJournal();
    for (int i = 0; i < 168; ++i) data_.HotKeyTable[static_cast<size_t>(i)] = 100000 + i;
    ASSERT_TRUE(engine_->SetHotKeys()) << data_.ResultCode;
    commands = Commands(*scale_);
    EXPECT_EQ(Commands_t(commands.begin() + static_cast<long>(preamble.size()), commands.end()),
              (Commands_t{{2, 1016}, {2, 1017}, {14, 3}, {14, 3}, {14, 2}}));

    Direct();
    engine_->InitBufferMessages();
    ASSERT_TRUE(engine_->GetAllMessages(0xFFFF)) << data_.ResultCode;
    EXPECT_EQ(AllLines(data_), written);
}

// The read-back reads what the write wrote, not the scale's whole goods memory: four goods
// written into a scale that holds 20,000 are found by halving the range of pages.
TEST_F(HostileNetworkTest, TheReadBackOfAFewGoodsInAFullScaleReadsAFewPages) {
    StartUdpScale();
    {
        // 20,000 goods, as earlier loads left them.
        MPLUData item;
        item.Name = "Stored";
        std::array<uint8_t, 64> record{};
        const PLURecordFormat format = PLURecordFormat::FromScaleData(data_);
        for (int number = 1; number <= 20000; ++number) {
            item.Number = number;
            record.fill(0);
            WritePLURecord(item, format, record, 0);
            sim::StoreGoodsRecord(scale_->Memory(), record.data(), 64);
        }
    }
    data_.PLUBuffer.clear();
    for (int number : {7, 9001, 9002, 19999}) {
        AddPLUToBuffer(data_);
        data_.PLUBuffer.back().Number = number;
        data_.PLUBuffer.back().Name = "Written " + std::to_string(number);
    }
    scale_->ClearJournal();
    ASSERT_TRUE(engine_->SetAllPLU(0xFFFF)) << data_.ResultCode;
    int pageReads = 0;
    for (const auto& [command, parameter] : Commands(*scale_)) pageReads += command == 14 && parameter == 3;
    // Each number is found within about log2(5,000) = 13 pages; the session reads two more.
    EXPECT_LE(pageReads, 2 + 4 * 14);
    EXPECT_EQ(sim::StoredGoods(scale_->Memory(), 64).size(), 20000u);
}

// Goods lost on the way leave a hole the scale closes up: every page after it holds what
// the page before held. Once the lost goods are sent again, the pages move back, so the
// second read-back meets answers equal to those the first took for other pages. They are
// this read's answers, and are taken at once: no page waits a time-out and is asked for
// again.
TEST_F(HostileNetworkTest, TheReadBackAfterGoodsSentAgainTakesThePagesThatMovedAtOnce) {
    StartUdpScale();
    Through({{RequestIs(11, 1), 1, RelayAction::DropRequestAckAnyway, 0},
             {RequestIs(11, 5), 1, RelayAction::DropRequestAckAnyway, 0}});
    FillVariedGoods(data_, 40);
    const std::vector<MPLUData> written = data_.PLUBuffer;
    scale_->ClearJournal();
    ASSERT_TRUE(engine_->SetAllPLU(0xFFFF)) << data_.ResultCode;
    EXPECT_EQ(relay_->Acted(), 2);

    // The pages the second read-back asked for, each once.
    const std::vector<sim::JournalEntry> journal = scale_->Journal();
    size_t secondReading = 0;
    int readings = 0;
    for (size_t i = 0; i < journal.size(); ++i)
        if (journal[i].request[0] == 14 && journal[i].request[1] == 17 && ++readings == 2) secondReading = i;
    ASSERT_EQ(readings, 2) << "one read-back, goods sent again, a second read-back";
    std::map<int, int> asked;
    for (size_t i = secondReading; i < journal.size(); ++i) {
        const std::vector<uint8_t>& request = journal[i].request;
        if (request[0] == 14 && request[1] == 3) ++asked[request[3] | request[4] << 8];
    }
    EXPECT_GE(asked.size(), 3u);
    for (const auto& [page, times] : asked) EXPECT_EQ(times, 1) << "page " << page;

    Direct();
    data_.PLUBuffer.clear();
    ASSERT_TRUE(engine_->GetAllPLU(0xFFFF)) << data_.ResultCode;
    EXPECT_TRUE(SameGoods(data_.PLUBuffer, written));
}

// A late copy of a page the first read-back read, come while the second waits for a page
// that moved, is taken for it, and the goods looked for beyond it seem missing. A search
// that took a page equal to another's and then misses goods is made again, waiting past
// every such page: the write still ends as written.
TEST_F(HostileNetworkTest, ALateCopyOfAnEarlierPageDoesNotFailTheSecondReadBack) {
    StartUdpScale();
    // Goods 5-8 and 25-28 lost at first: the first read-back finds 29-32 on page 5. Once
    // they are sent again, 9-12 is on page 2, whose answer the second read-back waits for
    // while the copy of page 5's comes (the driver gets there in a few milliseconds; the
    // copy comes 120 ms after the first, the answer 180 ms after the request, within the
    // reply time of 200 ms); 25-28 are on page 6.
    Through({{RequestIs(11, 1), 1, RelayAction::DropRequestAckAnyway, 0},
             {RequestIs(11, 6), 1, RelayAction::DropRequestAckAnyway, 0},
             {RequestIs(14, 3, 5), 1, RelayAction::DoubleReply, 120},
             {RequestIs(14, 3, 2), 2, RelayAction::DelayReply, 180}});
    FillVariedGoods(data_, 40);
    const std::vector<MPLUData> written = data_.PLUBuffer;
    const std::string logBefore = LogText();
    EXPECT_TRUE(engine_->SetAllPLU(0xFFFF)) << data_.ResultCode;
    EXPECT_EQ(relay_->Acted(), 4);
    const std::string logged = LogText().substr(logBefore.size());
    EXPECT_NE(logged.find("A goods page equal to another's was taken in the read-back"), std::string::npos)
        << logged;

    ASSERT_TRUE(relay_->WaitQuiet(50, 5000));
    Direct();
    data_.PLUBuffer.clear();
    ASSERT_TRUE(engine_->GetAllPLU(0xFFFF)) << data_.ResultCode;
    EXPECT_TRUE(SameGoods(data_.PLUBuffer, written));
}

// A link that only doubles: the search of a second read-back takes a copy of a page the
// first read-back read as the answer for a page that moved, and that page's own answer
// comes a moment later. The careful search that follows must not take it for the answer
// to the next page it asks for, or it refuses the page's true answer later as one read
// already and fails a write the scale holds whole. It waits for such an answer a reply
// time; one later still makes the careful search go once more.
TEST_F(HostileNetworkTest, AnAnswerDueAfterACopyWasTakenIsNotTakenForAnotherPage) {
    StartUdpScale();
    const int replyTime = TUDPModule::ScaledTimeout(1000);
    const struct {
        const char* what;
        int dueAfter;       // the moved page's own answer, after its request
        int pageZeroAfter;  // the careful search's first page, after its request
    } cases[] = {
        {"within a reply time", replyTime / 2, replyTime * 3 / 4},
        {"later than a reply time", replyTime * 3 / 2, replyTime * 3 / 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Goods 5-12 lost at first: the first read-back finds 21-24 on page 3 (kept). Once
        // they are sent again, the second read-back takes that copy for page 1, whose own
        // answer (5-8) comes later, while the careful search waits for its page 0.
        Direct();
        scale_->Memory().Clear();
        Through({{RequestIs(11, 1), 1, RelayAction::DropRequestAckAnyway, 0},
                 {RequestIs(11, 2), 1, RelayAction::DropRequestAckAnyway, 0},
                 {RequestIs(14, 3, 3), 1, RelayAction::KeepReplyCopy, 0},
                 {RequestIs(14, 3, 1), 2, RelayAction::KeptCopyBeforeReply, c.dueAfter},
                 {RequestIs(14, 3, 0), 3, RelayAction::DelayReply, c.pageZeroAfter}});
        FillVariedGoods(data_, 40);
        const std::vector<MPLUData> written = data_.PLUBuffer;
        EXPECT_TRUE(engine_->SetAllPLU(0xFFFF)) << data_.ResultCode;
        EXPECT_EQ(data_.ResultCode, 400);
        EXPECT_EQ(relay_->Acted(), 5);

        ASSERT_TRUE(relay_->WaitQuiet(50, 5000));
        Direct();
        data_.PLUBuffer.clear();
        ASSERT_TRUE(engine_->GetAllPLU(0xFFFF)) << data_.ResultCode;
        EXPECT_TRUE(SameGoods(data_.PLUBuffer, written));
    }
}

// A link that only doubles loses nothing: every goods write through it goes. One in ten
// replies doubled, the copy within 50 ms, 1,000 goods a write; the seeds are those under
// which writes had failed with 406 while the scale held exactly the goods written.
TEST_F(HostileNetworkTest, ALinkThatOnlyDoublesFailsNoGoodsWrite) {
    StartUdpScale();
    FillVariedGoods(data_, 1000);
    const std::vector<MPLUData> written = data_.PLUBuffer;
    for (uint32_t seed : {5u, 9u, 15u, 20u, 26u, 30u, 157u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Direct();
        scale_->Memory().Clear();
        ThroughADoublingLink(seed);
        data_.PLUBuffer = written;
        EXPECT_TRUE(engine_->SetAllPLU(0xFFFF));
        EXPECT_EQ(data_.ResultCode, 400);
        EXPECT_GT(relay_->Struck(), 0);

        ASSERT_TRUE(relay_->WaitQuiet(50, 5000));
        Direct();
        data_.PLUBuffer.clear();
        ASSERT_TRUE(engine_->GetAllPLU(0xFFFF)) << data_.ResultCode;
        EXPECT_TRUE(SameGoods(data_.PLUBuffer, written));
    }
}

// A whole data reply never answers a packet sent: a late copy of an earlier read's answer
// that comes first is passed over, and the packet's own acknowledgement, which follows, is
// taken. Taken as the packet's answer, the copy made a session open fail at once and any
// other packet go again; the packet's own acknowledgement, come meanwhile, was then drained
// as stale, so a few such copies failed a write the scale held whole. Each kind of packet
// goes as often as through a clean link.
TEST_F(HostileNetworkTest, ACopyOfADataReplyNeverAnswersAPacketSent) {
    StartUdpScale();
    FillVariedGoods(data_, 40);
    const std::vector<MPLUData> goods = data_.PLUBuffer;
    FillChainedMessages(data_);
    const std::vector<MMessage> messages = data_.MessageBuffer;
    const struct {
        const char* what;
        int command, parameter;
        int occurrence;  // of the write's requests that match, through the relay
        bool goodsWrite;
    } cases[] = {
        {"the session open", 14, 1, 2, true},
        {"a goods packet", 11, -1, 3, true},
        {"a message record", 115, -1, 2, false},
        {"a block of a long text", 121, -1, 3, false},
    };
    const auto write = [&](bool goodsWrite) {
        if (goodsWrite) {
            data_.PLUBuffer = goods;
            return engine_->SetAllPLU(0xFFFF);
        }
        data_.MessageBuffer = messages;
        return engine_->UpdateAllMessages();
    };
    const auto sent = [&](int command, int parameter) {
        const auto commands = Commands(*scale_);
        return std::count_if(commands.begin(), commands.end(), [&](const std::pair<int, int>& k) {
            return k.first == command && (parameter < 0 || k.second == parameter);
        });
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A clean link: how often the packet goes.
        Direct();
        scale_->Memory().Clear();
        data_.PLUBuffer = goods;
        ASSERT_TRUE(engine_->SetAllPLU(0xFFFF)) << data_.ResultCode;
        scale_->ClearJournal();
        ASSERT_TRUE(write(c.goodsWrite)) << data_.ResultCode;
        const auto clean = sent(c.command, c.parameter);
        ASSERT_GT(clean, 0);

        // The same from the same state, after a read whose first page's answer comes again
        // just after the packet went, before its acknowledgement.
        scale_->Memory().Clear();
        data_.PLUBuffer = goods;
        ASSERT_TRUE(engine_->SetAllPLU(0xFFFF)) << data_.ResultCode;
        Through({{RequestIs(14, 3, 0), 1, RelayAction::KeepReplyCopy, 0},
                 {RequestIs(c.command, c.parameter), c.occurrence, RelayAction::KeptCopyBeforeReply, 20}});
        ASSERT_TRUE(engine_->GetAllPLU(0xFFFF)) << data_.ResultCode;
        scale_->ClearJournal();
        EXPECT_TRUE(write(c.goodsWrite)) << data_.ResultCode;
        EXPECT_EQ(data_.ResultCode, 400);
        EXPECT_EQ(relay_->Acted(), 2);
        EXPECT_EQ(sent(c.command, c.parameter), clean);
        ASSERT_TRUE(relay_->WaitQuiet(50, 5000));
    }
}

// A link that only doubles loses nothing: a shop's daily message load through it goes every
// day. 50 messages of a 250-character line and a short one, written and read back through
// the relay ten days running; the seeds are those under which writes had failed while the
// scale held the texts as written.
TEST_F(HostileNetworkTest, ALinkThatOnlyDoublesFailsNoDailyMessageLoad) {
    StartUdpScale();
    engine_->InitBufferMessages();
    for (int number = 1; number <= 50; ++number) {
        std::string line = "Ingredients of " + std::to_string(number) + ": ";
        line.resize(250, static_cast<char>('a' + number % 26));
        SetMessageLine(data_.MessageBuffer[static_cast<size_t>(number) - 1], 1, line);
        SetMessageLine(data_.MessageBuffer[static_cast<size_t>(number) - 1], 2,
                       "Keep cool " + std::to_string(number));
    }
    const std::vector<MMessage> messages = data_.MessageBuffer;
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Direct();
        ASSERT_TRUE(engine_->ClearAllPLUAndMessages()) << data_.ResultCode;
        ThroughADoublingLink(seed);
        for (int day = 1; day <= 10; ++day) {
            SCOPED_TRACE("day " + std::to_string(day));
            data_.MessageBuffer = messages;
            EXPECT_TRUE(engine_->UpdateAllMessages());
            EXPECT_EQ(data_.ResultCode, 400);
            engine_->InitBufferMessages();
            EXPECT_TRUE(engine_->GetAllMessages(0xFFFF)) << data_.ResultCode;
            for (size_t m = 0; m < messages.size(); ++m)
                for (int k = 1; k <= 2; ++k)
                    ASSERT_EQ(MessageLine(data_.MessageBuffer[m], k), MessageLine(messages[m], k))
                        << "message " << m + 1;
        }
        EXPECT_GT(relay_->Struck(), 0);
        ASSERT_TRUE(relay_->WaitQuiet(50, 5000));
    }
}

// The first data request of an operation cannot tell a copy by its echo: none is known
// yet. A copy of an answer from the operation before the one before (a block, a message
// record, another page), held up by the network, that comes while the identity page is on
// its way, is set aside and the page taken. Taken, it failed the operation with 401 as "not
// an identity page".
TEST_F(HostileNetworkTest, TheFirstRequestOfAnOperationTakesNoCopyOfAnOlderAnswer) {
    StartUdpScale();
    engine_->InitBufferMessages();
    std::string line = "Ingredients: ";
    line.resize(250, 'q');
    SetMessageLine(data_.MessageBuffer[0], 1, line);
    const std::vector<MMessage> messages = data_.MessageBuffer;
    ASSERT_TRUE(engine_->UpdateAllMessages()) << data_.ResultCode;
    // The requests of a read, straight from the scale: the copies are of their answers.
    scale_->ClearJournal();
    ASSERT_TRUE(engine_->GetAllMessages(0xFFFF)) << data_.ResultCode;
    std::map<int, std::vector<uint8_t>> lastOf;  // command -> its last request
    for (const sim::JournalEntry& entry : scale_->Journal())
        if (entry.request.size() >= 5) lastOf[entry.request[0]] = entry.request;
    ASSERT_TRUE(lastOf.count(122) && lastOf.count(114)) << "the read asked for no block or record";
    const auto same = [](const std::vector<uint8_t>& request) {
        return [request](const std::vector<uint8_t>& r) {
            return r.size() >= 5 && std::equal(request.begin(), request.begin() + 5, r.begin());
        };
    };
    const struct {
        const char* what;
        sim::RequestMatch copied;
    } cases[] = {
        {"a block of a long text", same(lastOf[122])},
        {"a message record", same(lastOf[114])},
        {"the network page", RequestIs(14, 3, 1023)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The read's answer is doubled 80 ms late; a link test runs meanwhile; the next
        // operation's identity page takes 120 ms, so the copy comes while it is awaited.
        Through({{c.copied, 1, RelayAction::DoubleReply, 80},
                 {RequestIs(14, 3, 4095), 3, RelayAction::DelayReply, 120}});
        engine_->InitBufferMessages();
        EXPECT_TRUE(engine_->GetAllMessages(0xFFFF)) << data_.ResultCode;
        EXPECT_TRUE(engine_->CheckLink()) << data_.ResultCode;
        engine_->InitBufferMessages();
        EXPECT_TRUE(engine_->GetAllMessages(0xFFFF)) << data_.ResultCode;
        EXPECT_EQ(data_.ResultCode, 400);
        EXPECT_EQ(MessageLine(data_.MessageBuffer[0], 1), line);
        EXPECT_EQ(relay_->Acted(), 2) << "the copy or the slow page did not happen";
        ASSERT_TRUE(relay_->WaitQuiet(50, 5000));
    }
}

// The largest loads the scale takes, through the relay with an acknowledgement doubled and
// the next request lost, read back whole: 20,000 goods with names of 246 characters, the
// longest messages (1,001 bytes), all 168 hot keys at their largest value.
TEST_F(HostileNetworkTest, TheLargestWritesReadBackWholeThroughALossyRelay) {
    StartUdpScale();
    sim::IdentityConfig identity = scale_->Identity();
    identity.extendedTextBlock = 1000;  // room for 20,000 name blocks
    scale_->SetIdentity(identity);

    Through({{RequestIs(11), 2500, RelayAction::DoubleAckDropNext, 20},
             {RequestIs(121), 12345, RelayAction::DoubleAckDropNext, 20}});
    data_.PLUBuffer.clear();
    for (int number = 1; number <= 20000; ++number) {
        AddPLUToBuffer(data_);
        MPLUData& item = data_.PLUBuffer.back();
        item.Number = number;
        item.Name = std::string(kMaxGoodsNameLength, static_cast<char>('a' + number % 26));
        item.Name.replace(0, std::to_string(number).size(), std::to_string(number));
        item.Price = number * 0.25;
    }
    const std::vector<MPLUData> goods = data_.PLUBuffer;
    ASSERT_TRUE(engine_->SetAllPLU(0xFFFF)) << data_.ResultCode;
    EXPECT_EQ(relay_->Acted(), 2);
    Direct();
    data_.PLUBuffer.clear();
    ASSERT_TRUE(engine_->GetAllPLU(0xFFFF)) << data_.ResultCode;
    EXPECT_TRUE(SameGoods(data_.PLUBuffer, goods)) << data_.PLUBuffer.size() << " goods read";

    ASSERT_TRUE(engine_->ClearAllPLUAndMessages()) << data_.ResultCode;
    Through({{RequestIs(98), 100, RelayAction::DoubleAckDropNext, 20},
             {RequestIs(121), 333, RelayAction::DoubleAckDropNext, 20}});
    engine_->InitBufferMessages();
    constexpr int kMessages = 200;  // each in a chain of five blocks
    for (int number = 1; number <= kMessages; ++number)
        data_.MessageBuffer[static_cast<size_t>(number) - 1] = LongestMessage(number % 50, 'A');
    const std::vector<std::vector<std::string>> written = AllLines(data_);
    ASSERT_TRUE(engine_->SetAllMessages(0xFFFF, false)) << data_.ResultCode;
    EXPECT_EQ(relay_->Acted(), 2);
    Direct();
    engine_->InitBufferMessages();
    ASSERT_TRUE(engine_->GetAllMessages(0xFFFF)) << data_.ResultCode;
    const std::vector<std::vector<std::string>> read = AllLines(data_);
    ASSERT_EQ(read.size(), written.size());
    size_t differ = 0;
    for (size_t i = 0; i < written.size(); ++i) differ += read[i] != written[i] ? 1 : 0;
    EXPECT_EQ(differ, 0u) << "messages read otherwise than written";

    Through({{RequestIs(2, 1016), 1, RelayAction::DoubleAckDropNext, 20}});
    for (int i = 0; i < 224; ++i) data_.HotKeyTable[static_cast<size_t>(i)] = i < 168 ? 999999 - i : 0;
    const std::array<int, 224> keys = data_.HotKeyTable;
    ASSERT_TRUE(engine_->SetHotKeys()) << data_.ResultCode;
    EXPECT_EQ(relay_->Acted(), 1);
    Direct();
    data_.HotKeyTable.fill(1);
    ASSERT_TRUE(engine_->GetHotKeys()) << data_.ResultCode;
    EXPECT_EQ(data_.HotKeyTable, keys);
}

// A scale that fills bytes 0-2 of its replies otherwise is served as before: nothing is
// compared until its replies have echoed a request.
TEST_F(HostileNetworkTest, AScaleThatDoesNotEchoStillWorks) {
    StartUdpScale();
    scale_->SetReplyHeaderForTests({0, 0, 0});
    constexpr int kGoods = 8;
    FillGoods(data_, kGoods);
    ASSERT_TRUE(engine_->SetAllPLU(0xFFFF)) << data_.ResultCode;
    data_.PLUBuffer.clear();
    ASSERT_TRUE(engine_->GetAllPLU(0xFFFF)) << data_.ResultCode;
    EXPECT_EQ(GoodsNumbers(data_), OneTo(kGoods));
    EXPECT_TRUE(engine_->CheckLink());
    EXPECT_FALSE(data_.SerialNumber.empty());
}

// The reads of several flash pages whose answers can be equal from one page to the next
// (a blank table, all zeros written), each with a fixture that holds its pages alike or
// each unlike the others, at the largest size the reads take.
class EqualPagesTest : public HostileNetworkTest {
  protected:
    struct Row {
        const char* read;
        // Puts what the read will find on the scale (or in data_, for a write).
        std::function<void(bool equal)> prepare;
        std::function<bool()> run;
        // Whether the read took what the scale holds (a write: reads it back).
        std::function<bool(bool equal)> readAsHeld;
    };
    // Slot 6 (the page scheme) and slot 8 (blocks read in turn) at their largest: 438
    // elements, 96 blocks, the slot full; 888 elements, 195 blocks, the largest file.
    // Alike, every block holds the same bytes; else each block its own.
    static int Elements(int slot) { return slot == 6 ? 438 : 888; }
    static uint8_t BlockByte(size_t block, bool equal) {
        return static_cast<uint8_t>(equal ? 0x41 : 0x20 + block % 200);
    }
    void StoreTemplate(int slot, bool equal) {
        sim::Page header{};
        header[0] = static_cast<uint8_t>(slot);
        header[3] = static_cast<uint8_t>(Elements(slot) & 0xFF);
        header[4] = static_cast<uint8_t>(Elements(slot) >> 8);
        scale_->Memory().WritePage(sim::kLabelArea, sim::LabelHeaderPageOf(slot), header);
        const int blocks = (Elements(slot) * 56 + 255) / 256;
        for (int block = 0; block < blocks; ++block) {
            sim::Page page;
            page.fill(BlockByte(static_cast<size_t>(block), equal));
            scale_->Memory().WritePage(sim::kLabelArea, sim::LabelBlockPageOf(slot, block), page);
        }
    }
    bool TemplateRead(const std::string& file, int slot, bool equal) {
        const std::string bytes = testutil::ReadFile(file);
        if (bytes.size() != 217u + 56u * static_cast<size_t>(Elements(slot))) return false;
        for (size_t at = 217; at < bytes.size(); ++at)
            if (static_cast<uint8_t>(bytes[at]) != BlockByte((at - 217) / 256, equal)) return false;
        return static_cast<uint8_t>(bytes[0]) == slot;
    }
    std::vector<Row> Rows() {
        const std::string file = dir_ + "/read.lbl";
        auto hotKeys = [this](bool equal) {
            data_.HotKeyTable.fill(0);
            if (!equal)
                for (size_t k = 0; k < 168; ++k) data_.HotKeyTable[k] = static_cast<int>(99999 - k);
            keys_ = data_.HotKeyTable;
        };
        auto extra = [this](bool equal) {
            data_.ExtraMessages = {"", "", ""};
            if (!equal)
                data_.ExtraMessages = {std::string(249, 'D'), std::string(125, '1'), std::string(120, '2')};
            texts_ = data_.ExtraMessages;
        };
        auto rebates = [this](bool equal) {
            for (size_t mode = 0; mode < 10; ++mode)
                for (size_t section = 0; section < 5; ++section)
                    data_.RebateTable[mode][section] =
                        equal ? MRebateEntry{} : MRebateEntry{static_cast<uint8_t>(section * 10), 23, 99};
            rebates_ = data_.RebateTable;
        };
        auto sameRebates = [this] {
            for (size_t mode = 0; mode < 10; ++mode)
                for (size_t section = 0; section < 5; ++section) {
                    const MRebateEntry &a = data_.RebateTable[mode][section], &b = rebates_[mode][section];
                    if (a.Min != b.Min || a.Hour != b.Hour || a.Rebate != b.Rebate) return false;
                }
            return true;
        };
        auto readHotKeys = [this] {
            data_.HotKeyTable.fill(7);
            return engine_->GetHotKeys() && data_.HotKeyTable == keys_;
        };
        auto readExtra = [this] {
            data_.ExtraMessages = {"x", "y", "z"};
            return engine_->GetExtraMessages() && data_.ExtraMessages == texts_;
        };
        return {
            {"GetHotKeys (pages 1016 and 1017), a scale that never held keys",
             [=, this](bool equal) {
                 hotKeys(equal);
                 if (!equal) {
                     ASSERT_TRUE(engine_->SetHotKeys()) << data_.ResultCode;
                 }
                 data_.HotKeyTable.fill(7);
             },
             [this] { return engine_->GetHotKeys(); }, [this](bool) { return data_.HotKeyTable == keys_; }},
            {"GetHotKeys (pages 1016 and 1017), all zeros written",
             [=, this](bool equal) {
                 hotKeys(equal);
                 ASSERT_TRUE(engine_->SetHotKeys()) << data_.ResultCode;
                 data_.HotKeyTable.fill(7);
             },
             [this] { return engine_->GetHotKeys(); }, [this](bool) { return data_.HotKeyTable == keys_; }},
            {"SetHotKeys (its read-back)", hotKeys, [this] { return engine_->SetHotKeys(); },
             [=](bool) { return readHotKeys(); }},
            // Alike: the scale's pages never written (empty texts written differ in a byte).
            {"GetExtraMessages (pages 1014 and 1015)",
             [=, this](bool equal) {
                 extra(equal);
                 if (!equal) {
                     ASSERT_TRUE(engine_->SetExtraMessages()) << data_.ResultCode;
                 }
                 data_.ExtraMessages = {"x", "y", "z"};
             },
             [this] { return engine_->GetExtraMessages(); },
             [this](bool) { return data_.ExtraMessages == texts_; }},
            {"SetExtraMessages (its read-back)", extra, [this] { return engine_->SetExtraMessages(); },
             [=](bool) { return readExtra(); }},
            {"GetLabelFile, a template read page by page (slot 6)",
             [this](bool equal) { StoreTemplate(6, equal); },
             [=, this] { return engine_->GetLabelFile(file, 6); },
             [=, this](bool equal) { return TemplateRead(file, 6, equal); }},
            // The same request for every block: an answer equal to the block before's is no
            // repeat there.
            {"GetLabelFile, a template read block after block (slot 8)",
             [this](bool equal) { StoreTemplate(8, equal); },
             [=, this] { return engine_->GetLabelFile(file, 0); },
             [=, this](bool equal) { return TemplateRead(file, 8, equal); }},
            {"SetLabelFileExt (its read-back), slot 6",
             [=, this](bool equal) {
                 StoreTemplate(6, equal);
                 ASSERT_TRUE(engine_->GetLabelFile(file, 6)) << data_.ResultCode;
                 scale_->Memory().Clear();
             },
             [=, this] { return engine_->SetLabelFileExt(file, 6); },
             [=, this](bool equal) {
                 std::filesystem::remove(file);
                 return engine_->GetLabelFile(file, 6) && TemplateRead(file, 6, equal);
             }},
            {"SetLabelFileExt (its read-back), slot 8",
             [=, this](bool equal) {
                 StoreTemplate(8, equal);
                 ASSERT_TRUE(engine_->GetLabelFile(file, 0)) << data_.ResultCode;
                 scale_->Memory().Clear();
             },
             [=, this] { return engine_->SetLabelFileExt(file, 0); },
             [=, this](bool equal) {
                 std::filesystem::remove(file);
                 return engine_->GetLabelFile(file, 0) && TemplateRead(file, 8, equal);
             }},
            // Read with their own checks (goods pages: the numbers they carry; message records
            // and their blocks: a request of their own each): no wait to mend, none made.
            {"GetAllPLU, a scale without goods or with 16",
             [this](bool equal) {
                 if (!equal) {
                     FillGoods(data_, 16);
                     ASSERT_TRUE(engine_->SetAllPLU(0xFFFF)) << data_.ResultCode;
                 }
                 data_.PLUBuffer.clear();
             },
             [this] { return engine_->GetAllPLU(0xFFFF); },
             [this](bool equal) { return GoodsNumbers(data_) == (equal ? std::vector<int>{} : OneTo(16)); }},
            {"GetAllMessages, eight messages alike or unlike",
             [this](bool equal) {
                 engine_->InitBufferMessages();
                 for (int number = 1; number <= 8; ++number)
                     data_.MessageBuffer[static_cast<size_t>(number - 1)] = Message(equal ? 8 : number);
                 ASSERT_TRUE(engine_->SetAllMessages(0xFFFF, false)) << data_.ResultCode;
                 engine_->InitBufferMessages();
             },
             [this] { return engine_->GetAllMessages(0xFFFF); },
             [this](bool equal) {
                 for (int number = 1; number <= 8; ++number)
                     if (MessageLine(data_.MessageBuffer[static_cast<size_t>(number - 1)], 2) !=
                         std::string(static_cast<size_t>(equal ? 8 : number), 'x'))
                         return false;
                 return true;
             }},
            // One page each: no page of theirs can equal another's, and they never waited.
            {"GetRebateSchedules",
             [=, this](bool equal) {
                 rebates(equal);
                 ASSERT_TRUE(engine_->SetRebateSchedules()) << data_.ResultCode;
                 data_.RebateTable = {};
             },
             [this] { return engine_->GetRebateSchedules(); }, [=](bool) { return sameRebates(); }},
            {"SetRebateSchedules (its read-back)", rebates, [this] { return engine_->SetRebateSchedules(); },
             [=, this](bool) {
                 data_.RebateTable = {};
                 return engine_->GetRebateSchedules() && sameRebates();
             }},
            {"SetServiceMessage (its read-back) and GetServiceMessage",
             [this](bool equal) { data_.ServiceMessage = equal ? "" : "12345678"; },
             [this] { return engine_->SetServiceMessage(); },
             [this](bool equal) {
                 data_.ServiceMessage = "x";
                 return engine_->GetServiceMessage() && data_.ServiceMessage == (equal ? "" : "12345678");
             }},
        };
    }
    std::array<int, 224> keys_{};
    std::array<std::string, 3> texts_;
    std::array<std::array<MRebateEntry, 5>, 10> rebates_{};
};

// On a clean link a page whose answer equals an earlier page's is the scale's own: each read
// of pages alike takes no reply time more than the same read of pages each unlike the others,
// measured in the same run (the best of three of each), and reads what the scale holds. Its
// proof asks each page alike once more: at most twice the exchanges, never a wait. The old
// wait, two reply times for each page alike, shows at once.
TEST_F(EqualPagesTest, OnACleanLinkEqualPagesWaitForNothing) {
    StartUdpScale();
    const double replyTime = TUDPModule::ScaledTimeout(1000) / 1000.0;
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.read);
        std::map<bool, double> seconds;
        for (const bool equal : {false, true}) {
            seconds[equal] = 1e9;
            for (int run = 0; run < 3; ++run) {
                scale_->Memory().Clear();
                row.prepare(equal);
                const auto start = std::chrono::steady_clock::now();
                EXPECT_TRUE(row.run()) << data_.ResultCode;
                seconds[equal] =
                    std::min(seconds[equal],
                             std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
                EXPECT_TRUE(row.readAsHeld(equal)) << (equal ? "pages alike" : "pages unlike");
            }
        }
        std::printf("%s: pages alike %.4f s, unlike %.4f s (reply time %.1f s)\n", row.read, seconds[true],
                    seconds[false], replyTime);
        EXPECT_LT(seconds[true], 2 * seconds[false] + 0.3 * replyTime)
            << "pages alike " << seconds[true] << " s, pages unlike " << seconds[false] << " s";
    }
}

// Through links that double, delay, reorder or lose datagrams, and links that hold a copy
// of one page's answer past the next page's request (that request lost, or its answer
// coming after the copy), no read of pages alike, or alike but one, ends with success over
// data the scale does not hold: it reads what the scale holds or fails with a code. Each
// run starts after a clean operation, so that an answer alike may be taken at once. The
// seeds move on with every repetition of the test (--gtest_repeat), and start from
// --gtest_random_seed times 100,000, for long runs side by side and runs under a slower
// process (a system-call trace).
TEST_F(EqualPagesTest, NoLinkMakesAReadOfPagesAlikeSucceedWrong) {
    StartUdpScale();
    static uint32_t nextSeed = static_cast<uint32_t>(GTEST_FLAG_GET(random_seed)) * 100000 + 1;
    struct Read {
        const char* what;
        std::function<void(bool oneUnlike)> prepare;
        std::function<bool()> run;
        // Whether the scale holds what the read took (a write: what it was given).
        std::function<bool(bool oneUnlike)> asHeld;
        int firstPage, secondPage;  // two pages read in turn, for the held copy
    };
    const std::string file = dir_ + "/read.lbl";
    // A template of 10 elements, three blocks alike, or alike but the second.
    auto blockByte = [](size_t block, bool oneUnlike) {
        return static_cast<uint8_t>(oneUnlike && block == 1 ? 0x62 : 0x61);
    };
    auto storeTemplate = [&, this](bool oneUnlike) {
        sim::Page header{};
        header[0] = 6;
        header[3] = 10;
        scale_->Memory().WritePage(sim::kLabelArea, sim::LabelHeaderPageOf(6), header);
        for (int block = 0; block < 3; ++block) {
            sim::Page page;
            page.fill(blockByte(static_cast<size_t>(block), oneUnlike));
            scale_->Memory().WritePage(sim::kLabelArea, sim::LabelBlockPageOf(6, block), page);
        }
    };
    auto templateHeld = [&, this](bool oneUnlike) {
        const std::string bytes = testutil::ReadFile(file);
        if (bytes.size() != 217u + 10u * 56u || bytes[0] != 6) return false;
        for (size_t at = 217; at < bytes.size(); ++at)
            if (static_cast<uint8_t>(bytes[at]) != blockByte((at - 217) / 256, oneUnlike)) return false;
        return true;
    };
    auto keys = [this](bool oneUnlike) {
        std::array<int, 224> table{};
        if (oneUnlike) table[120] = 4321;  // on the second page
        return table;
    };
    auto keysHeld = [&, this](bool oneUnlike) {
        Direct();
        data_.HotKeyTable.fill(7);
        return engine_->GetHotKeys() && data_.HotKeyTable == keys(oneUnlike);
    };
    const Read reads[] = {
        {"GetHotKeys",
         [&, this](bool oneUnlike) {
             data_.HotKeyTable = keys(oneUnlike);
             ASSERT_TRUE(engine_->SetHotKeys()) << data_.ResultCode;
             data_.HotKeyTable.fill(7);
         },
         [this] { return engine_->GetHotKeys(); },
         [&, this](bool oneUnlike) { return data_.HotKeyTable == keys(oneUnlike); }, 1016, 1017},
        {"SetHotKeys", [&, this](bool oneUnlike) { data_.HotKeyTable = keys(oneUnlike); },
         [this] { return engine_->SetHotKeys(); }, keysHeld, 1016, 1017},
        {"GetExtraMessages",
         [this](bool oneUnlike) {
             if (oneUnlike) scale_->Memory().WritePage(0, 1015, sim::Page{0, 0, 0, 0, 0, 0, 0, 'A'});
             data_.ExtraMessages = {"x", "y", "z"};
         },
         [this] { return engine_->GetExtraMessages(); },
         [this](bool oneUnlike) {
             return data_.ExtraMessages == std::array<std::string, 3>{"", oneUnlike ? "A" : "", ""} ||
                    (oneUnlike && data_.ExtraMessages == std::array<std::string, 3>{"", "", "A"});
         },
         1014, 1015},
        {"GetLabelFile (slot 6)", storeTemplate, [&, this] { return engine_->GetLabelFile(file, 6); },
         templateHeld, sim::LabelBlockPageOf(6, 0), sim::LabelBlockPageOf(6, 1)},
        {"SetLabelFileExt (slot 6)",
         [&, this](bool oneUnlike) {
             storeTemplate(oneUnlike);
             ASSERT_TRUE(engine_->GetLabelFile(file, 6)) << data_.ResultCode;
             scale_->Memory().Clear();
         },
         [&, this] { return engine_->SetLabelFileExt(file, 6); },
         [&, this](bool oneUnlike) {
             Direct();
             std::filesystem::remove(file);
             return engine_->GetLabelFile(file, 6) && templateHeld(oneUnlike);
         },
         sim::LabelBlockPageOf(6, 0), sim::LabelBlockPageOf(6, 1)},
    };
    struct Link {
        const char* what;
        std::function<void(const Read& read, uint32_t seed)> through;
    };
    auto noisy = [this](uint32_t seed, std::function<void(sim::RelayNoise&)> set) {
        Through({});
        sim::RelayNoise noise;
        noise.seed = seed;
        set(noise);
        relay_->SetNoise(noise);
    };
    auto held = [this](const Read& read, RelayAction action) {
        Through({{RequestIs(14, 3, read.firstPage), 1, RelayAction::KeepReplyCopy, 0},
                 {RequestIs(14, 3, read.secondPage), 1, action, 20}});
    };
    const Link links[] = {
        {"every reply doubled, the copy within 2 ms",
         [&](const Read&, uint32_t seed) {
             noisy(seed, [](sim::RelayNoise& n) {
                 n.duplicateReplies = 1;
                 n.duplicateWithinMs = 2;
             });
         }},
        {"one reply in three doubled, the copy up to 60 ms later (past many exchanges)",
         [&](const Read&, uint32_t seed) {
             noisy(seed, [](sim::RelayNoise& n) {
                 n.duplicateReplies = 0.33;
                 n.duplicateWithinMs = 60;
             });
         }},
        {"replies doubled and delayed up to 30 ms",
         [&](const Read&, uint32_t seed) {
             noisy(seed, [](sim::RelayNoise& n) {
                 n.duplicateReplies = 0.3;
                 n.duplicateWithinMs = 30;
                 n.delayReplies = 0.5;
                 n.delayMaxMs = 30;
             });
         }},
        {"replies doubled and reordered",
         [&](const Read&, uint32_t seed) {
             noisy(seed, [](sim::RelayNoise& n) {
                 n.duplicateReplies = 0.3;
                 n.duplicateWithinMs = 20;
                 n.reorderReplies = 0.3;
                 n.reorderHoldMs = 30;
             });
         }},
        {"requests and replies lost, replies doubled",
         [&](const Read&, uint32_t seed) {
             noisy(seed, [](sim::RelayNoise& n) {
                 n.dropRequests = 0.05;
                 n.dropReplies = 0.05;
                 n.duplicateReplies = 0.2;
                 n.duplicateWithinMs = 30;
             });
         }},
        {"a copy of one page's answer comes for the next page, whose request is lost",
         [&](const Read& read, uint32_t) { held(read, RelayAction::SendKeptCopy); }},
        {"a copy of one page's answer comes for the next page before its own",
         [&](const Read& read, uint32_t) { held(read, RelayAction::KeptCopyBeforeReply); }},
    };
    int wrong = 0, failed = 0, runs = 0;
    for (const Read& read : reads)
        for (const Link& link : links)
            for (const bool oneUnlike : {false, true}) {
                const uint32_t seed = nextSeed++;
                SCOPED_TRACE(std::string(read.what) + ", " + link.what +
                             (oneUnlike ? ", one page unlike" : "") + ", seed " + std::to_string(seed));
                Direct();
                scale_->Memory().Clear();
                read.prepare(oneUnlike);
                ASSERT_TRUE(engine_->CheckLink()) << data_.ResultCode;  // a clean operation before
                link.through(read, seed);
                const size_t logBefore = LogText().size();
                const bool ok = read.run();
                ++runs;
                if (!ok) {
                    ++failed;
                    EXPECT_NE(data_.ResultCode, 400);
                    EXPECT_FALSE(data_.LastCmdOk);
                    continue;
                }
                const bool right = read.asHeld(oneUnlike);
                EXPECT_TRUE(right) << "success over data the scale does not hold\n"
                                   << LogText().substr(logBefore);
                if (!right) ++wrong;
            }
    std::printf("%d runs: %d wrong with success, %d failed with a code\n", runs, wrong, failed);
}

}  // namespace
}  // namespace engine_test
