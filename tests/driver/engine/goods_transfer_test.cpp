// Writing and reading goods against the simulated scale: packets and their order, name
// blocks and the extended-text cursor, failures, cancellation, and reading back.

#include <string>

#include "driver/engine/plu_buffer.h"
#include "sim/goods_commands.h"
#include "tests/driver/engine/engine_fixture.h"

namespace engine_test {
namespace {

const bool kShortTimeouts = UseShortTimeouts();

using Commands_t = std::vector<std::pair<int, int>>;

class GoodsTransferTest : public EngineTest {
  protected:
    void SetIdentity(uint8_t recordSizeCode, int extendedTextBlock = 3000, uint8_t extraNameLength = 0) {
        sim::IdentityConfig identity = scale_->Identity();
        identity.recordSizeCode = recordSizeCode;
        identity.extendedTextBlock = extendedTextBlock;
        identity.extraNameLength = extraNameLength;
        scale_->SetIdentity(identity);
    }
    MPLUData& Add(int number, const std::string& name = "") {
        AddPLUToBuffer(data_);
        MPLUData& item = data_.PLUBuffer.back();
        item.Number = number;
        item.Name = name.empty() ? "Goods " + std::to_string(number) : name;
        return item;
    }
    // The journal's requests with this command, in order.
    std::vector<std::vector<uint8_t>> Requests(int command) const {
        std::vector<std::vector<uint8_t>> out;
        for (const sim::JournalEntry& entry : scale_->Journal())
            if (!entry.request.empty() && entry.request[0] == command && !TurnRequest(entry.request))
                out.push_back(entry.request);
        return out;
    }
    // Commands after the session preamble, without the close.
    Commands_t Work() const {
        Commands_t all = Commands(*scale_);
        const Commands_t preamble = {{14, 1}, {14, 3}, {14, 3}, {103, 0}, {135, 0}};
        EXPECT_TRUE(all.size() >= preamble.size() && Commands_t(all.begin(), all.begin() + 5) == preamble);
        all.erase(all.begin(), all.begin() + std::min<size_t>(5, all.size()));
        if (!all.empty() && all.back() == std::make_pair(14, 2)) all.pop_back();
        return all;
    }
    bool Closed() const {
        const Commands_t all = Commands(*scale_);
        return !all.empty() && all.back() == std::make_pair(14, 2);
    }
    // A name of length bytes that shows where it was cut.
    static std::string LongName(int number, size_t length) {
        std::string name = "Name of goods " + std::to_string(number) + " ";
        while (name.size() < length) name += static_cast<char>('a' + name.size() % 26);
        return name.substr(0, length);
    }
};

int RecordNumber(const std::vector<uint8_t>& packet, size_t recordSize, size_t slot) {
    return sim::GoodsRecordNumber(packet.data() + 3 + slot * recordSize);
}

bool AllZero(const std::vector<uint8_t>& packet, size_t from, size_t to) {
    return std::all_of(packet.begin() + static_cast<long>(from), packet.begin() + static_cast<long>(to),
                       [](uint8_t b) { return b == 0; });
}

TEST_F(GoodsTransferTest, FiveGoodsGoInFullPacketsOfTheRecordSize) {
    struct Case {
        const char* what;
        uint8_t recordSizeCode;
        Commands_t packets;
        Commands_t readBack;  // each packet once, then the pages that hold what they carried
        size_t recordSize;
    };
    const Case cases[] = {
        {"standard records", 64, {{11, 0}, {11, 1}}, {{14, 17}, {14, 3}, {14, 3}}, 64},
        {"large records", 128, {{123, 0}, {123, 0}, {123, 0}}, {{14, 17}, {14, 3}, {14, 3}, {14, 3}}, 128},
    };
    StartUdpScale();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetIdentity(c.recordSizeCode);
        scale_->ClearJournal();
        InitBufferPLU(data_);
        for (int number = 1; number <= 5; ++number) Add(number);

        ASSERT_TRUE(engine_->SetAllPLU(0xFFFF));
        EXPECT_EQ(data_.ResultCode, 400);
        EXPECT_TRUE(data_.LastCmdOk);
        Commands_t sequence = c.packets;
        sequence.insert(sequence.end(), c.readBack.begin(), c.readBack.end());
        EXPECT_EQ(Work(), sequence);
        EXPECT_TRUE(Closed());

        const auto packets = Requests(c.packets.front().first);
        const size_t perPacket = 256 / c.recordSize;
        int expected = 1;
        for (const auto& packet : packets) {
            ASSERT_EQ(packet.size(), 259u);
            for (size_t slot = 0; slot < perPacket; ++slot) {
                const size_t at = 3 + slot * c.recordSize;
                if (expected <= 5) {
                    EXPECT_EQ(RecordNumber(packet, c.recordSize, slot), expected);
                    ++expected;
                } else {
                    EXPECT_TRUE(AllZero(packet, at, at + c.recordSize)) << "slot " << slot;
                }
            }
        }
        EXPECT_EQ(expected, 6);
        // The buffer keeps its goods: a second write sends the same again.
        EXPECT_EQ(data_.PLUBuffer.size(), 5u);
    }
}

TEST_F(GoodsTransferTest, EmptyBufferSendsNothing) {
    StartUdpScale();
    data_.LastCmdOk = true;
    EXPECT_FALSE(engine_->SetAllPLU(0xFFFF));
    EXPECT_EQ(data_.ResultCode, 410);
    EXPECT_FALSE(data_.LastCmdOk);
    EXPECT_FALSE(engine_->IsBusy());
    EXPECT_TRUE(scale_->Journal().empty());
}

TEST_F(GoodsTransferTest, LongNamesGoInBlocksOfTheirOwnBeforeTheGoodsPackets) {
    StartUdpScale();
    SetIdentity(64, 2000);
    Add(1, LongName(1, 40));
    Add(2, "Short");
    Add(3, LongName(3, 246));  // the longest a block carries; a longer one is refused
    Add(4);
    Add(5, LongName(5, 37));

    ASSERT_TRUE(engine_->SetAllPLU(0xFFFF));
    // This machine keeps no record of the scale's area yet: after the stamp block and the
    // area's first block (for the end check), the scale's message records (the occupancy bitmap first) and
    // goods pages are read for the blocks their texts use. The write's stamp goes and is read back, then the
    // blocks to be taken are read (after a copy of the stamp, the guard, goes to the area's first block,
    // 2000), and the stamp once more (no other computer wrote meanwhile); then the name blocks, read back
    // before any goods record refers to them; then the goods packets and their read-back, and the stamp and
    // the guard a last time.
    EXPECT_EQ(Work(),
              (Commands_t{{122, 0xFFFF}, {122, 2000}, {120, 0},    {120, 1},    {120, 2},      {120, 3},
                          {120, 4},      {120, 5},    {14, 17},    {14, 3},     {121, 0xFFFF}, {122, 0xFFFF},
                          {121, 2000},   {122, 4007}, {122, 4008}, {122, 4009}, {122, 0xFFFF}, {121, 4007},
                          {121, 4008},   {121, 4009}, {122, 4007}, {122, 4008}, {122, 4009},   {11, 0},
                          {11, 1},       {14, 17},    {14, 3},     {14, 3},     {122, 0xFFFF}, {122, 2000}}));

    const auto goods = Requests(11);
    auto blocks = Requests(121);
    blocks.erase(blocks.begin(), blocks.begin() + 2);  // the stamp and the guard
    // Each long name's record refers to its block: 00 00, length, block number (big-endian).
    const struct {
        size_t packet, slot;
        int length, block;
    } refs[] = {{0, 0, 40, 4007}, {0, 2, 246, 4008}, {1, 0, 37, 4009}};
    for (const auto& r : refs) {
        const uint8_t* record = goods[r.packet].data() + 3 + r.slot * 64;
        EXPECT_EQ(record[0] << 8 | record[1], 0);
        EXPECT_EQ(record[2] << 8 | record[3], r.length);
        EXPECT_EQ(record[4] << 8 | record[5], r.block);
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(goods[0].data() + 3 + 64), 5), "Short");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(blocks[1].data() + 11), 246), LongName(3, 246));
    EXPECT_EQ(data_.PLUBuffer[2].Name.size(), 246u);
}

TEST_F(GoodsTransferTest, BatchesOfLongNamesNeverOverlayEachOther) {
    // The loading service's road: batches of 100 on one object, then one read.
    StartUdpScale();
    int number = 1;
    for (int batch : {100, 100, 50}) {
        InitBufferPLU(data_);
        for (int i = 0; i < batch; ++i, ++number) {
            MPLUData& item = Add(number, LongName(number, 37 + number % 200));
            item.Price = number * 0.25;
        }
        ASSERT_TRUE(engine_->SetAllPLU(0xFFFF)) << data_.ResultCode;
    }
    EXPECT_EQ(TextBlocksWithoutTurn(*scale_).size(), 252u);  // and the stamp and its guard

    data_.PLU_CurrentNo = 7;
    ASSERT_TRUE(engine_->GetAllPLU(0xFFFF)) << data_.ResultCode;
    ASSERT_EQ(data_.PLUBuffer.size(), 250u);
    for (int i = 0; i < 250; ++i) {
        const MPLUData& item = data_.PLUBuffer[static_cast<size_t>(i)];
        ASSERT_EQ(item.Number, i + 1);
        EXPECT_EQ(item.Name, LongName(i + 1, 37 + (i + 1) % 200)) << "goods " << i + 1;
        EXPECT_DOUBLE_EQ(item.Price, (i + 1) * 0.25);
    }
    EXPECT_EQ(data_.PLU_CurrentNo, 7);
}

TEST_F(GoodsTransferTest, NameBlocksLieAboveEveryBlockAMessageChainMayTake) {
    // Block 4002 bounds where a message chain may begin, and the longest chain runs four
    // blocks past it; goods name blocks go above, whatever block the area begins at.
    StartUdpScale();
    SetIdentity(64, 4000);
    InitBufferPLU(data_);
    for (int i = 1; i <= 4; ++i) Add(i, LongName(i, 50));
    ASSERT_TRUE(engine_->SetAllPLU(0xFFFF)) << data_.ResultCode;
    const Commands_t work = Work();
    for (int block = 4007; block <= 4010; ++block)
        EXPECT_NE(std::find(work.begin(), work.end(), std::make_pair(121, block)), work.end()) << block;
    EXPECT_EQ(TextBlocksWithoutTurn(*scale_).size(), 6u);  // and the stamp and its guard
    ASSERT_TRUE(engine_->GetAllPLU(0xFFFF));
    ASSERT_EQ(data_.PLUBuffer.size(), 4u);
    EXPECT_EQ(data_.PLUBuffer[3].Name, LongName(4, 50));
}

// An item number of 2,000,005 would reach the scale as item 5 and overwrite it; a price of
// 12,345,678.9 as 345,678.90. The write fails before any packet and says which item.
TEST_F(GoodsTransferTest, ValueThatDoesNotFitItsFieldFailsTheWriteBeforeAnyPacket) {
    StartUdpScale();
    InitBufferPLU(data_);
    Add(1, "fits");
    Add(2000005, "too far");
    Add(3, "too dear").Price = 12345678.9;
    Add(4, "fits too");
    EXPECT_FALSE(engine_->SetAllPLU(0xFFFF));
    EXPECT_EQ(data_.ResultCode, 416);
    EXPECT_FALSE(data_.LastCmdOk);
    EXPECT_TRUE(scale_->Journal().empty());
    EXPECT_NE(LogText().find(
                  "{5} UDPModule: PLU 2000005 (buffer item 2): Number 2000005 is out of range (the field "
                  "keeps 0..999999); 1 more item(s) do not fit either. Nothing was sent.\r\n"),
              std::string::npos)
        << LogText();
    EXPECT_EQ(data_.PLUBuffer.size(), 4u);

    data_.PLUBuffer[1].Number = 2;
    data_.PLUBuffer[2].Price = 123456.78;
    ASSERT_TRUE(engine_->SetAllPLU(0xFFFF)) << data_.ResultCode;
    ASSERT_TRUE(engine_->GetAllPLU(0xFFFF));
    ASSERT_EQ(data_.PLUBuffer.size(), 4u);
    EXPECT_EQ(data_.PLUBuffer[1].Number, 2);
    EXPECT_DOUBLE_EQ(data_.PLUBuffer[2].Price, 123456.78);
}

TEST_F(GoodsTransferTest, UnacknowledgedPacketStopsTheWrite) {
    struct Case {
        const char* what;
        sim::Fault fault;
        int code;
        std::string logLine;
    };
    const Case cases[] = {
        {"third goods packet silent",
         {11, 2, 0, sim::FaultKind::Silent},
         405,
         text::Utf8ToCp1251("UDPModule: Ошибка передачи PLU. Пакет 2\r\n")},
        {"name block refused",
         {121, 4008, 0, sim::FaultKind::ErrorReply, {0x04, 0x00, 0x03}},
         423,
         text::Utf8ToCp1251("UDPModule: Ошибка передачи PLU. Расширенный пакет 4008\r\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartUdpScale();
        scale_->AddFault(c.fault);
        InitBufferPLU(data_);
        for (int i = 1; i <= 12; ++i) Add(i, i % 5 == 0 ? LongName(i, 60) : "");
        SetNextFreeBlock(0);

        EXPECT_FALSE(engine_->SetAllPLU(0xFFFF));
        EXPECT_EQ(data_.ResultCode, c.code);
        EXPECT_FALSE(data_.LastCmdOk);
        EXPECT_FALSE(Closed());
        EXPECT_NE(LogText().find(c.logLine), std::string::npos) << LogText();
        EXPECT_EQ(data_.PLUBuffer.size(), 12u);
        // The blocks were placed before the first packet, and records already sent may
        // refer to them: a write that fails keeps them counted.
        EXPECT_EQ(HeldTexts(), (std::vector<std::string>{"G 5 4007 1", "G 10 4008 1"}));
    }
}

// A scale full of goods answers a packet with a new item by its error "Scale flash-memory
// overflow": the write fails with that code, whatever was stored before stays, and a
// full buffer of the largest size goes in and reads back whole.
TEST_F(GoodsTransferTest, GoodsBeyondTheScalesCapacityFailTheWrite) {
    StartUdpScale();
    scale_->KeepJournal(false);
    struct Case {
        const char* what;
        uint8_t recordSizeCode;
        size_t capacity;
    };
    const Case cases[] = {{"standard records", 64, 20000}, {"large records", 128, 6000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scale_->Memory().Clear();
        SetIdentity(c.recordSizeCode);
        ASSERT_TRUE(engine_->CheckLink());
        ASSERT_EQ(static_cast<size_t>(data_.MaxPLUCount), c.capacity);
        data_.PLUBuffer.clear();
        for (size_t n = 1; n <= c.capacity; ++n)
            Add(static_cast<int>(n)).Price = static_cast<double>(n % 1000);
        ASSERT_TRUE(engine_->SetAllPLU(0xFFFF)) << data_.ResultCode;
        data_.PLUBuffer.clear();
        ASSERT_TRUE(engine_->GetAllPLU(0xFFFF)) << data_.ResultCode;
        ASSERT_EQ(data_.PLUBuffer.size(), c.capacity);
        EXPECT_EQ(data_.PLUBuffer.back().Number, static_cast<int>(c.capacity));
        EXPECT_EQ(data_.PLUBuffer.back().Price, static_cast<double>(c.capacity % 1000));

        // Changing an item it holds is still fine; a new one is not.
        data_.PLUBuffer.clear();
        Add(5).Price = 55;
        EXPECT_TRUE(engine_->SetAllPLU(0xFFFF)) << data_.ResultCode;
        data_.PLUBuffer.clear();
        Add(6);
        Add(static_cast<int>(c.capacity) + 1);
        EXPECT_FALSE(engine_->SetAllPLU(0xFFFF));
        EXPECT_EQ(data_.ResultCode, 423);
        EXPECT_FALSE(data_.LastCmdOk);
        EXPECT_EQ(sim::StoredGoods(scale_->Memory()).size(), c.capacity);
        EXPECT_EQ(sim::StoredGoods(scale_->Memory()).count(static_cast<int>(c.capacity) + 1), 0u);
    }
}

TEST_F(GoodsTransferTest, TerminateOperationStopsOnlyWhileTheWindowIsShown) {
    StartUdpScale();
    for (int i = 1; i <= 9; ++i) Add(i);
    for (bool show : {false, true}) {
        SCOPED_TRACE(show);
        scale_->ClearJournal();
        data_.EnableShowProgress = show;
        data_.TerminateOperation = true;
        EXPECT_EQ(engine_->SetAllPLU(0xFFFF), !show);
        EXPECT_EQ(Requests(11).size(), show ? 1u : 3u);
        EXPECT_EQ(data_.ResultCode, show ? 408 : 400);
        EXPECT_EQ(data_.TerminateOperation, !show);
    }
    // Reading stops after the first page, and what it read is not left as if read.
    data_.EnableShowProgress = true;
    data_.TerminateOperation = true;
    EXPECT_FALSE(engine_->GetAllPLU(0xFFFF));
    EXPECT_EQ(data_.ResultCode, 408);
    EXPECT_TRUE(data_.PLUBuffer.empty());
}

TEST_F(GoodsTransferTest, OneItemMethodsMoveTheWholeBufferAndLogTheirNumber) {
    StartUdpScale();
    data_.Driver_EnableDebug = true;
    MPLUData& first = Add(12, "Apples");
    first.AddCode = 77;
    first.Price = 12.5;
    first.Dep = 3;
    first.Message = 9;
    Add(13);
    Add(14);
    data_.PLU_OneNo = 7;
    ASSERT_TRUE(engine_->SetOnePLU());
    EXPECT_EQ(Requests(11).size(), 1u);

    data_.PLU_OneNo = 3;
    ASSERT_TRUE(engine_->GetOnePLU());
    EXPECT_EQ(data_.PLUBuffer.size(), 3u);

    const std::string log = LogText();
    for (const char* line :
         {"UDPModule: SetAllPLU. PLU #/Mode = 7. Update: no\r\n",
          "UDPModule: PLUData: Number=12;AddCode=77;Name=Apples;Price=12.5;Label=6;Dep=3;"
          "BarCodeType=7;Message=9;\r\n",
          "UDPModule: End SetAllPLU. No errors.\r\n", "UDPModule: GetAllPLU. PLU #/Mode = 3.\r\n",
          "UDPModule: End GetAllPLU. No errors.\r\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

// ---- Reading --------------------------------------------------------------------------

class GoodsReadTest : public GoodsTransferTest {
  protected:
    void SetUp() override {
        GoodsTransferTest::SetUp();
        StartUdpScale();
        // The pages below are laid by hand: the preparation must leave them as they are.
        scale_->SetHandler(14, 17, [](sim::ScaleSimulator&, const sim::Request& request) {
            return sim::Reply::Data(request, sim::Page{});
        });
    }
    // A standard record of number, named by a 36-byte area or by a name-block reference.
    static void PutRecord(sim::Page& page, int slot, int number, int nameBlock = -1) {
        uint8_t* record = page.data() + slot * 64;
        std::fill(record, record + 64, 0);
        if (nameBlock < 0) {
            const std::string name = "Item " + std::to_string(number);
            std::fill(record, record + 36, ' ');
            std::copy(name.begin(), name.end(), record);
        } else {
            record[3] = 20;
            record[4] = static_cast<uint8_t>(nameBlock >> 8);
            record[5] = static_cast<uint8_t>(nameBlock);
        }
        record[36] = static_cast<uint8_t>((number / 100000 % 10) << 4 | number / 10000 % 10);
        record[37] = static_cast<uint8_t>((number / 1000 % 10) << 4 | number / 100 % 10);
        record[38] = static_cast<uint8_t>((number / 10 % 10) << 4 | number % 10);
    }
    static sim::Page NameBlockWith(const std::string& text, int offset, int length) {
        sim::Page block{};
        block[4] = static_cast<uint8_t>(offset >> 8);
        block[5] = static_cast<uint8_t>(offset);
        block[6] = static_cast<uint8_t>(length >> 8);
        block[7] = static_cast<uint8_t>(length);
        if (offset < 256)
            std::copy_n(text.begin(), std::min<size_t>(text.size(), static_cast<size_t>(256 - offset)),
                        block.begin() + offset);
        return block;
    }
    std::vector<int> Numbers() const {
        std::vector<int> out;
        for (const MPLUData& item : data_.PLUBuffer) out.push_back(item.Number);
        return out;
    }
};

TEST_F(GoodsReadTest, TheFirstEmptySlotEndsThePageAndAnEmptyPageEndsTheGoods) {
    struct Case {
        const char* what;
        std::vector<std::vector<int>> pages;  // numbers per page; 0 = empty slot
        std::vector<int> expected;
        int pageRequests;
    };
    const Case cases[] = {
        {"empty scale", {}, {}, 1},
        {"six goods", {{1, 2, 3, 4}, {5, 6, 0, 0}}, {1, 2, 3, 4, 5, 6}, 3},
        {"gap in a page", {{1, 0, 3, 4}, {5, 6, 7, 8}}, {1, 5, 6, 7, 8}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scale_->Memory().Clear();
        scale_->ClearJournal();
        for (size_t p = 0; p < c.pages.size(); ++p) {
            sim::Page page = sim::ErasedPage();
            for (size_t slot = 0; slot < 4; ++slot)
                if (c.pages[p][slot] != 0) PutRecord(page, static_cast<int>(slot), c.pages[p][slot]);
            scale_->Memory().WritePage(sim::kStandardGoodsArea, static_cast<int>(p), page);
        }
        data_.EnableShowProgress = true;
        Add(99);  // replaced by what the scale holds

        ASSERT_TRUE(engine_->GetAllPLU(0xFFFF));
        EXPECT_EQ(Numbers(), c.expected);
        Commands_t expectedWork = {{14, 17}};
        for (int i = 0; i < c.pageRequests; ++i) expectedWork.emplace_back(14, 3);
        EXPECT_EQ(Work(), expectedWork);
        const auto requests = Requests(14);
        const std::vector<uint8_t>& lastPage = requests[requests.size() - 2];
        EXPECT_EQ(lastPage[3] | lastPage[4] << 8, c.pageRequests - 1);
        EXPECT_EQ(lastPage[5] | lastPage[6] << 8, 128);
        if (!c.expected.empty()) {
            EXPECT_EQ(data_.PLUBuffer[0].Name, "Item 1");
        }
    }
}

TEST_F(GoodsReadTest, NamesComeFromTheirBlocksWithinTheBlock) {
    struct Case {
        const char* what;
        sim::Page block;
        std::string name;
    };
    const std::string text(100, 'x');
    const Case cases[] = {
        {"as written", NameBlockWith(text, 8, 100), text},
        {"length above 248 leaves it empty", NameBlockWith(text, 8, 250), ""},
        {"offset near the end is cut at the block's end", NameBlockWith(text, 250, 100), text.substr(0, 6)},
        {"offset past the block", NameBlockWith("", 300, 10), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scale_->Memory().Clear();
        sim::Page page = sim::ErasedPage();
        PutRecord(page, 0, 1, 2000);
        PutRecord(page, 1, 2);
        scale_->Memory().WritePage(sim::kStandardGoodsArea, 0, page);
        scale_->Memory().WriteTextBlock(2000, c.block);

        ASSERT_TRUE(engine_->GetAllPLU(0xFFFF));
        ASSERT_EQ(Numbers(), (std::vector<int>{1, 2}));
        EXPECT_EQ(data_.PLUBuffer[0].Name, c.name);
        EXPECT_EQ(data_.PLUBuffer[1].Name, "Item 2");
    }
}

// A read that ends in failure leaves no goods in the buffer that look as if read: the
// client could not tell them from the scale's whole goods.
TEST_F(GoodsReadTest, ReadThatFailsLeavesNoGoodsAsIfRead) {
    struct Case {
        const char* what;
        std::vector<sim::Fault> faults;
    };
    // The second goods page is the fourth page request after identity and network; it
    // and its three resends go unanswered. Or the scale falls silent at the name block.
    std::vector<sim::Fault> pageSilent, blockSilent;
    for (int occurrence = 4; occurrence <= 7; ++occurrence)
        pageSilent.push_back({14, 3, occurrence, sim::FaultKind::Silent});
    blockSilent.push_back({122, -1, 0, sim::FaultKind::Silent});
    const Case cases[] = {{"second page silent", pageSilent}, {"name block silent", blockSilent}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scale_->ClearFaults();
        for (int p = 0; p < 3; ++p) {
            sim::Page page = sim::ErasedPage();
            for (int slot = 0; slot < 4; ++slot)
                PutRecord(page, slot, p * 4 + slot + 1, p == 2 && slot == 3 ? 3100 : -1);
            scale_->Memory().WritePage(sim::kStandardGoodsArea, p, page);
        }
        scale_->Memory().WriteTextBlock(3100, NameBlockWith("a name of its own", 8, 17));
        for (const sim::Fault& fault : c.faults) scale_->AddFault(fault);
        data_.Driver_EnableDebug = true;
        InitBufferPLU(data_);
        AddPLUToBuffer(data_);  // what the client had before
        EXPECT_FALSE(engine_->GetAllPLU(0xFFFF));
        EXPECT_EQ(data_.ResultCode, 406);
        EXPECT_FALSE(data_.LastCmdOk);
        EXPECT_EQ(Numbers(), std::vector<int>{});
        EXPECT_FALSE(Closed());
        EXPECT_NE(LogText().find("UDPModule: End GetAllPLU.\r\n"), std::string::npos);
    }
    // Once the scale answers again, the same read brings every item.
    scale_->ClearFaults();
    ASSERT_TRUE(engine_->GetAllPLU(0xFFFF));
    EXPECT_EQ(Numbers().size(), 12u);
    EXPECT_EQ(data_.PLUBuffer[11].Name, "a name of its own");
}

}  // namespace
}  // namespace engine_test
