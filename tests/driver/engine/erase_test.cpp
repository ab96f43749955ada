// Erasing goods and messages and the full reset, against the simulated scale.

#include <QApplication>
#include <QMetaObject>

#include <atomic>

#include "driver/engine/message_layout.h"
#include "driver/engine/plu_buffer.h"
#include "sim/goods_commands.h"
#include "tests/driver/engine/engine_fixture.h"

namespace engine_test {
namespace {

const bool kShortTimeouts = UseShortTimeouts();

using Commands_t = std::vector<std::pair<int, int>>;

const Commands_t kOpening = {{14, 1}, {14, 3}, {14, 3}};
// Goods and messages; the extended-text area, whose erase wipes the turn's mark, comes last
// of what the turn guards.
const Commands_t kErases = {{14, 4}, {14, 4}};
const Commands_t kTextAreaErase = {{14, 4}};
const Commands_t kClears = Commands_t(6, {119, 0});

Commands_t Join(std::initializer_list<Commands_t> parts) {
    Commands_t all;
    for (const Commands_t& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The commands after the session's opening (the session open, then its page reads). On a
// loaded machine the driver resends an exchange the scale answered after its time-out, as it
// must: how often each of the opening's went is not what these tests look at.
Commands_t AfterOpening(const Commands_t& commands) {
    size_t at = 0;
    int opens = 0, reads = 0;
    for (; at < commands.size() && commands[at] == std::pair{14, 1}; ++at) ++opens;
    for (; at < commands.size() && commands[at] == std::pair{14, 3}; ++at) ++reads;
    EXPECT_GE(opens, 1) << "no session open first";
    EXPECT_GE(reads, 2) << "the opening's page reads are missing";
    return Commands_t(commands.begin() + static_cast<long>(at), commands.end());
}

class EraseTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        StartUdpScale();
    }
    void SetIdentity(uint8_t scaleType, uint8_t structure = 0, int extendedTextBlock = 3000) {
        sim::IdentityConfig identity = scale_->Identity();
        identity.scaleType = scaleType;
        identity.structure = structure;
        identity.extendedTextBlock = extendedTextBlock;
        scale_->SetIdentity(identity);
    }
    // Goods, a message and a text block in the scale's memory.
    void FillScale() {
        std::vector<uint8_t> record(64, 0x20);
        record[38] = 0x42;
        sim::StoreGoodsRecord(scale_->Memory(), record.data(), 64);
        scale_->Memory().WriteMessage(3, std::vector<uint8_t>(256, 0x41));
        scale_->Memory().WriteTextBlock(3000, sim::Page{});
    }
    std::vector<std::vector<uint8_t>> Requests(int command, int parameter) const {
        std::vector<std::vector<uint8_t>> out;
        for (const sim::JournalEntry& entry : scale_->Journal())
            if (entry.request.size() >= 3 && entry.request[0] == command &&
                (entry.request[1] | entry.request[2] << 8) == parameter)
                out.push_back(entry.request);
        return out;
    }
    // The erase packets' ranges and fill bytes.
    std::vector<std::array<int, 3>> ErasedRanges() const {
        std::vector<std::array<int, 3>> out;
        for (const auto& packet : Requests(14, 4)) {
            out.push_back({packet[3] | packet[4] << 8, packet[5] | packet[6] << 8, packet[7]});
            EXPECT_TRUE(std::all_of(packet.begin() + 8, packet.end(), [](uint8_t b) { return b == 0; }));
        }
        return out;
    }
};

TEST_F(EraseTest, ClearAllPLUAndMessagesErasesAndClearsOldStructureMessages) {
    struct Case {
        const char* what;
        uint8_t structure;
        Commands_t expected;
    };
    const Case cases[] = {
        {"old structure", 0, Join({kErases, kClears, kTextAreaErase, {{14, 2}}})},
        {"new structure", 1, Join({kErases, kTextAreaErase, {{14, 2}}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetIdentity(2, c.structure);
        scale_->ClearJournal();
        FillScale();
        data_.LastCmdOk = false;

        ASSERT_TRUE(engine_->ClearAllPLUAndMessages()) << data_.ResultCode;
        EXPECT_EQ(data_.ResultCode, 400);
        EXPECT_TRUE(data_.LastCmdOk);
        EXPECT_EQ(AfterOpening(Commands(*scale_)), c.expected);
        EXPECT_EQ(ErasedRanges(),
                  (std::vector<std::array<int, 3>>{{128, 383, 0}, {816, 1012, 0}, {1024, 2047, 0}}));
        EXPECT_TRUE(sim::StoredGoods(scale_->Memory()).empty());
        EXPECT_TRUE(scale_->Memory().Messages().empty());
        EXPECT_TRUE(TextBlocksWithoutTurn(*scale_).empty());
    }
}

TEST_F(EraseTest, RefusedEraseStopsTheClear) {
    scale_->AddFault({14, 4, 2, sim::FaultKind::ErrorReply, {0x04, 0x00, 0x03}});
    data_.LastCmdOk = true;
    EXPECT_FALSE(engine_->ClearAllPLUAndMessages());
    EXPECT_EQ(data_.ResultCode, 423);
    EXPECT_FALSE(data_.LastCmdOk);
    // The second erase refused: nothing goes after it, not even the session's close.
    EXPECT_EQ(AfterOpening(Commands(*scale_)), (Commands_t{{14, 4}, {14, 4}}));
}

TEST_F(EraseTest, ClearingStartsTheTextAreaAfresh) {
    // Goods first and first + 1, with long names of the mark.
    auto writeLongNames = [this](int first, char mark) {
        InitBufferPLU(data_);
        for (int i = first; i <= first + 1; ++i) {
            AddPLUToBuffer(data_);
            data_.PLUBuffer.back().Number = i;
            data_.PLUBuffer.back().Name = std::string(40, mark);
        }
        scale_->ClearJournal();
        ASSERT_TRUE(engine_->SetAllPLU(0xFFFF));
    };
    auto firstBlockWritten = [this] {
        for (int block : {kExtTextNamesFirstBlock, kExtTextNamesFirstBlock + 2})
            if (!Requests(121, block).empty()) return block;
        return -1;
    };

    writeLongNames(1, 'A');
    EXPECT_EQ(firstBlockWritten(), kExtTextNamesFirstBlock);
    // A clear that fails before its erase leaves texts that goods still refer to.
    scale_->AddFault({14, 4, 0, sim::FaultKind::Silent});
    EXPECT_FALSE(engine_->ClearAllPLUAndMessages());
    scale_->ClearFaults();
    writeLongNames(3, 'B');
    EXPECT_EQ(firstBlockWritten(), kExtTextNamesFirstBlock + 2);
    // One that fails after it (its session close unanswered) leaves none: the scale's own
    // records, read because the area's stamp is gone, say the first blocks are free.
    scale_->AddFault({14, 2, 0, sim::FaultKind::Silent});
    EXPECT_FALSE(engine_->ClearAllPLUAndMessages());
    scale_->ClearFaults();
    writeLongNames(3, 'B');
    EXPECT_EQ(firstBlockWritten(), kExtTextNamesFirstBlock);

    ASSERT_TRUE(engine_->ClearAllPLUAndMessages());
    writeLongNames(3, 'C');
    EXPECT_EQ(firstBlockWritten(), kExtTextNamesFirstBlock);
}

// What a full reset reads back, in order: the hot-key pages, the rebate page (area 130),
// the extra-message pages, the service message and the settings page, each as
// {command, page, area}.
const std::vector<std::array<int, 3>> kResetReadBack = {
    {14, 1016, 0}, {14, 1017, 0}, {14, 254, 130}, {14, 1014, 0}, {14, 1015, 0}, {19, 0, 0}, {14, 1010, 0}};

TEST_F(EraseTest, FullResetSendsEveryTableEmptyInOrder) {
    SetIdentity(2);
    FillScale();
    data_.LastCmdOk = false;
    scale_->ClearJournal();
    ASSERT_TRUE(engine_->FullResetScale()) << data_.ResultCode;
    EXPECT_EQ(data_.ResultCode, 400);
    EXPECT_TRUE(data_.LastCmdOk);

    // The reads of the read-back apart, every packet goes once, in order.
    std::vector<sim::JournalEntry> all = scale_->Journal();
    std::erase_if(all, [](const sim::JournalEntry& e) { return TurnRequest(e.request); });
    std::vector<sim::JournalEntry> journal, reads;
    for (const sim::JournalEntry& entry : all) {
        const std::vector<uint8_t>& packet = entry.request;
        const bool read = (packet[0] == 14 && packet[1] == 3 && journal.size() > kOpening.size()) ||
                          (packet[0] == 19 && packet[1] == 248);
        (read ? reads : journal).push_back(entry);
    }
    Commands_t commands;
    for (const sim::JournalEntry& entry : journal)
        commands.emplace_back(entry.request[0], entry.request[1] | entry.request[2] << 8);
    const Commands_t expected =
        Join({kOpening,
              kErases,
              kClears,
              {{14, 4}, {14, 4}, {121, 0}},
              {{2, 1016}, {2, 1017}, {14, 9}, {2, 1014}, {2, 1015}, {19, 8}, {14, 20}, {14, 128}, {132, 0}},
              {{20, 0}, {20, 0}, {20, 1}, {20, 2}, {20, 3}, {20, 4}},
              {{14, 2}}});
    EXPECT_EQ(commands, expected);
    EXPECT_EQ(ErasedRanges(), (std::vector<std::array<int, 3>>{
                                  {128, 383, 0}, {816, 1012, 0}, {1024, 2047, 0}, {512, 767, 0}}));

    // The read-back comes after the settings block, before the sales records, and reads
    // each table once. An empty page answers as every other empty page does: on this clean
    // link the answer is taken at once, and the read ends by asking each such page once
    // more and then the identity page, which no page's late answer passes for (the proof
    // of pages alike). Nothing else is read twice.
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ(reads.front().request, all[21].request);
    std::vector<std::array<int, 3>> tables;
    for (const sim::JournalEntry& entry : reads) {
        const std::vector<uint8_t>& packet = entry.request;
        const std::array<int, 3> table{packet[0], packet[0] == 14 ? packet[3] | packet[4] << 8 : 0,
                                       packet[0] == 14 ? packet[5] | packet[6] << 8 : 0};
        if (!tables.empty() && tables.back() == table) continue;
        tables.push_back(table);
        EXPECT_TRUE(std::all_of(packet.begin() + 7, packet.end(), [](uint8_t b) { return b == 0; }));
    }
    std::vector<std::array<int, 3>> expectedReads = kResetReadBack;
    for (const std::array<int, 3>& proof : std::vector<std::array<int, 3>>{
             {14, 1017, 0}, {14, 254, 130}, {14, 1014, 0}, {14, 1015, 0}, {14, 1010, 0}, {14, 4095, 0}})
        expectedReads.push_back(proof);
    EXPECT_EQ(tables, expectedReads) << LogText();
    EXPECT_LE(reads.size(), 2 * kResetReadBack.size());

    // Everything between the opening and the close but the erases carries an empty payload,
    // except the logo header.
    for (size_t i = kOpening.size(); i + 1 < journal.size(); ++i) {
        const std::vector<uint8_t>& packet = journal[i].request;
        if (packet[0] == 14 && packet[1] == 4 && packet[2] == 0) continue;
        std::vector<uint8_t> payload(packet.begin() + 3, packet.end());
        if (i == journal.size() - 7) {
            EXPECT_EQ(payload[0], 'P');
            EXPECT_EQ(payload[1], 'P');
            EXPECT_EQ(payload[2], 'D');
            payload[0] = payload[1] = payload[2] = 0;
        }
        EXPECT_TRUE(std::all_of(payload.begin(), payload.end(), [](uint8_t b) { return b == 0; }))
            << "request " << i << " command " << int(packet[0]);
    }
    EXPECT_TRUE(sim::StoredGoods(scale_->Memory()).empty());
    EXPECT_TRUE(scale_->Memory().Messages().empty());
}

TEST_F(EraseTest, FullResetFitsTheLogoAndTextAreaToTheScale) {
    struct Case {
        const char* what;
        uint8_t scaleType;
        int extendedTextBlock;
        uint8_t letter;
        int blankLogoPackets;
        bool textBlock;
    };
    const Case cases[] = {
        {"type 1", 18, 3000, 'X', 5, true},
        {"type 2", 117, 3000, 'Y', 6, true},
        {"type 3: no logo layout", 3, 3000, 0, 0, true},
        {"no extended-text area", 2, 0, 'D', 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetIdentity(c.scaleType, 0, c.extendedTextBlock);
        scale_->ClearJournal();
        ASSERT_TRUE(engine_->FullResetScale()) << data_.ResultCode;

        const auto logo = Requests(20, 0);
        ASSERT_FALSE(logo.empty());
        EXPECT_EQ(logo.front()[5], c.letter);
        size_t logoPackets = 0;
        for (const auto& [command, parameter] : Commands(*scale_)) logoPackets += command == 20;
        EXPECT_EQ(logoPackets, 1u + c.blankLogoPackets);
        EXPECT_EQ(Requests(121, 0).size(), c.textBlock ? 1u : 0u);
    }
}

TEST_F(EraseTest, FullResetToleratesOnlyAMissingServiceMessage) {
    struct Case {
        std::vector<uint8_t> refusal;
        bool ok;
        int code;
    };
    const Case cases[] = {{{0x04, 0x00, 0x04}, true, 400}, {{0x04, 0x00, 0x03}, false, 423}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        scale_->ClearFaults();
        scale_->ClearJournal();
        scale_->AddFault({19, 8, 0, sim::FaultKind::ErrorReply, c.refusal});
        EXPECT_EQ(engine_->FullResetScale(), c.ok);
        EXPECT_EQ(data_.ResultCode, c.code);
        EXPECT_EQ(data_.LastCmdOk, c.ok);
        EXPECT_EQ(Requests(14, 20).size(), c.ok ? 1u : 0u);
        // A service message the scale refused is not read back; the other tables are, when
        // the reset goes on.
        EXPECT_TRUE(Requests(19, 248).empty());
        EXPECT_EQ(Requests(14, 3).size() > 2, c.ok);  // past the two of the opening
    }
}

// A cancel set from another thread than the one running the reset (here the
// scale's, while the second erase is on its way) is taken at the next progress
// step while EnableShowProgress is set, with no window shown on a thread
// without one: the second erase was the last packet. With the switch clear it
// is not looked at and stays set.
TEST_F(EraseTest, FullResetTakesACancelSetFromAnotherThreadOnlyWithTheProgressSteps) {
    for (bool steps : {true, false}) {
        SCOPED_TRACE(steps);
        scale_->ClearJournal();
        data_.EnableShowProgress = steps;
        data_.TerminateOperation = false;
        int erases = 0;
        scale_->SetHandler(14, 4, [this, &erases](sim::ScaleSimulator&, const sim::Request&) {
            if (++erases == 2) data_.TerminateOperation = true;
            return sim::Reply::Ack();
        });
        EXPECT_EQ(engine_->FullResetScale(), !steps);
        EXPECT_EQ(data_.ResultCode, steps ? 408 : 400);
        EXPECT_EQ(data_.LastCmdOk, !steps);
        EXPECT_EQ(static_cast<bool>(data_.TerminateOperation), !steps);
        EXPECT_EQ(ErasedRanges().size(), steps ? 2u : 4u);
        EXPECT_EQ(Requests(14, 2).size(), steps ? 0u : 1u);  // the close
    }
}

TEST_F(EraseTest, FullResetCancelIsTakenEvenAfterTheClose) {
    // A client cancels from its window: the click is an event of the thread that runs
    // the driver, handled while the progress window lets messages run. The scale's
    // thread only posts that click; the flag itself is set on the driver's thread.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "engine_erase_test";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    data_.EnableShowProgress = true;
    // The click comes with the logo, the last packets before the close: the step before
    // the close lets it run, and the step after the close takes it.
    std::atomic<bool> clicked{false};
    scale_->SetHandler(20, 0, [this, &clicked](sim::ScaleSimulator&, const sim::Request&) {
        if (!clicked.exchange(true))
            QMetaObject::invokeMethod(
                qApp, [this] { data_.TerminateOperation = true; }, Qt::QueuedConnection);
        return sim::Reply::Ack();
    });
    EXPECT_FALSE(engine_->FullResetScale());
    EXPECT_EQ(data_.ResultCode, 408);
    EXPECT_FALSE(data_.LastCmdOk);
    EXPECT_FALSE(data_.TerminateOperation);
    EXPECT_EQ(Requests(14, 2).size(), 1u);

    // Without the window a cancel request is not looked at, and stays.
    data_.EnableShowProgress = false;
    data_.TerminateOperation = true;
    EXPECT_TRUE(engine_->FullResetScale());
    EXPECT_TRUE(data_.TerminateOperation);
}

TEST_F(EraseTest, FullResetStopsAtTheFirstUnansweredPacket) {
    scale_->AddFault({14, 20, 0, sim::FaultKind::Silent});
    EXPECT_FALSE(engine_->FullResetScale());
    EXPECT_EQ(data_.ResultCode, 405);
    const Commands_t commands = Commands(*scale_);
    EXPECT_EQ(commands.back(), std::make_pair(14, 20));
    EXPECT_EQ(Requests(14, 20).size(), 4u);
}

}  // namespace
}  // namespace engine_test
