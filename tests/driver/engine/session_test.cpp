// Session open and close, the identity and network pages, the stored-message count and
// the link test, against the simulated scale.

#include <cmath>

#include "tests/driver/engine/engine_fixture.h"

namespace engine_test {
namespace {

const bool kShortTimeouts = UseShortTimeouts();

double FixedNow() {
    return text::EncodeDateTime(2013, 3, 12, 14, 3, 59, 120);
}

using SessionTest = EngineTest;

// The identity and network reads are both (14, 3), and only their page numbers differ. The two
// commands at steps 3 and 4 carry no payload. The six (120, n) reads fetch the occupancy pages 0
// to 5. The session close comes last.
TEST_F(SessionTest, LinkTestSendsEveryStepWithItsBytes) {
    StartUdpScale();
    text::SetNowForTests(FixedNow);
    data_.SessionCode = 12345678;
    scale_->SetSessionCode(12345678);

    ASSERT_TRUE(engine_->CheckLink());
    EXPECT_EQ(data_.ResultCode, 400);
    EXPECT_TRUE(data_.TestLinkOk);

    const std::vector<std::pair<int, int>> expected = {{14, 1},  {14, 3},  {14, 3},  {103, 0},
                                                       {135, 0}, {120, 0}, {120, 1}, {120, 2},
                                                       {120, 3}, {120, 4}, {120, 5}, {14, 2}};
    ASSERT_EQ(Commands(*scale_), expected);

    const std::vector<sim::JournalEntry> journal = scale_->Journal();
    // Each request is the full 259 bytes, whatever its content: command at byte 0, parameter at
    // byte 1, and a 256-byte payload from byte 3.
    for (const sim::JournalEntry& entry : journal) ASSERT_EQ(entry.request.size(), 259u);

    // Session open: code in BCD, then the PC's clock in BCD, UDP rate byte 0, zeros.
    std::vector<uint8_t> open(259, 0);
    open[0] = 14;
    open[1] = 1;
    // Session code 12345678 packs two digits a byte as 12 34 56 78. FixedNow packs as 13 03 12 14
    // 03 59: the year 2013 as 13, then month, day, hour, minute and second. The 120 ms are not
    // sent, and the final 00 is the rate byte.
    const std::vector<uint8_t> head = {0x12, 0x34, 0x56, 0x78, 0x13, 0x03, 0x12, 0x14, 0x03, 0x59, 0x00};
    std::copy(head.begin(), head.end(), open.begin() + 3);
    EXPECT_EQ(journal[0].request, open);

    std::vector<uint8_t> identity(259, 0);
    identity[0] = 14;
    identity[1] = 3;
    // The page number goes little-endian: FF 0F is page 4095, the page ServeIdentity writes.
    identity[3] = 0xFF;
    identity[4] = 0x0F;
    EXPECT_EQ(journal[1].request, identity);

    std::vector<uint8_t> network = identity;
    network[3] = 0xFF;
    // FF 03 asks for page 1023, the network page.
    network[4] = 0x03;
    EXPECT_EQ(journal[2].request, network);

    for (int step : {3, 4}) {
        std::vector<uint8_t> plain(259, 0);
        // Byte 0 is copied from the request itself, so this only checks that every byte after the
        // command byte is zero.
        plain[0] = static_cast<uint8_t>(journal[step].request[0]);
        EXPECT_EQ(journal[step].request, plain) << "request " << step;
    }
    for (int page = 0; page < 6; ++page) {
        std::vector<uint8_t> occupancy(259, 0);
        occupancy[0] = 120;
        occupancy[1] = static_cast<uint8_t>(page);
        // The page number appears twice, as the parameter and as the first payload byte.
        occupancy[3] = static_cast<uint8_t>(page);
        EXPECT_EQ(journal[5 + page].request, occupancy) << "occupancy page " << page;
    }

    std::vector<uint8_t> close(259, 0);
    close[0] = 14;
    close[1] = 2;
    // The close carries the same BCD session code as the open, but no clock.
    close[3] = 0x12;
    close[4] = 0x34;
    close[5] = 0x56;
    close[6] = 0x78;
    EXPECT_EQ(journal[11].request, close);
}

TEST_F(SessionTest, LinkTestFillsIdentityAndSerialNumber) {
    StartUdpScale();
    sim::IdentityConfig identity;
    identity.model = "ZX-30A";
    identity.scaleType = 117;
    identity.maxMessages = 4000;
    identity.extendedTextBlock = 5;
    identity.version = "00002533";
    identity.extraNameLength = 12;
    scale_->SetIdentity(identity);
    sim::NetworkConfig network = scale_->Network();
    network.serialNumber = "00987654";
    scale_->SetNetwork(network);

    ASSERT_TRUE(engine_->CheckLink());
    EXPECT_EQ(data_.ScaleModel, "ZX-30A");
    // Scale type 117 gives display type 2. IdentityPageLayoutCases maps the other types.
    EXPECT_EQ(data_.DisplayType, 2);
    EXPECT_EQ(data_.MaxMessages, 4000);
    EXPECT_EQ(data_.ExtendedTextBlock, 5);
    EXPECT_FALSE(data_.NoExtendedTextBlock);
    // The eight version digits 00002533 are shown as major.minor, with the major's leading zeros
    // dropped.
    EXPECT_EQ(data_.ScaleVersion, "2.533");
    EXPECT_EQ(data_.ExtraNameLength, 12);
    EXPECT_EQ(data_.SerialNumber, "00987654");
    // 20000 is what this identity yields. The layout cases below show page bytes that bring it
    // down to 6000.
    EXPECT_EQ(data_.MaxPLUCount, 20000);
}

// `digits` is the version as the identity page holds it, and `text` is what ScaleVersion reports
// for it.
struct VersionCase {
    const char* digits;
    const char* text;
    bool hasDisplayInfo;
    // HasErrorStates, NewIPCommand, HasAlignPLUName, HasTareWeight, IcePercent, ExtFonts, ProductionDate
    std::array<bool, 7> flags;
};

TEST_F(SessionTest, FirmwareVersionSetsTheFeatureFlags) {
    // The flags switch on in steps: 1.551 adds HasErrorStates, 2.542 the next three, 2.617
    // IcePercent, 2.665 ExtFonts and 2.666 ProductionDate. A major of 0 shows the minor alone
    // ("551"), and an all-zero version shows nothing and turns off the display info.
    const VersionCase cases[] = {
        {"00002666", "2.666", true, {1, 1, 1, 1, 1, 1, 1}},
        {"00010000", "10.000", true, {1, 1, 1, 1, 1, 1, 1}},
        {"00000551", "551", true, {0, 0, 0, 0, 0, 0, 0}},
        {"00000000", "", false, {0, 0, 0, 0, 0, 0, 0}},
        {"00001550", "1.550", true, {0, 0, 0, 0, 0, 0, 0}},
        {"00001551", "1.551", true, {1, 0, 0, 0, 0, 0, 0}},
        {"00002542", "2.542", true, {1, 1, 1, 1, 0, 0, 0}},
        {"00002617", "2.617", true, {1, 1, 1, 1, 1, 0, 0}},
        {"00002665", "2.665", true, {1, 1, 1, 1, 1, 1, 0}},
        {"00003100", "3.100", true, {1, 1, 1, 1, 1, 1, 1}},
    };
    StartUdpScale();
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(c.digits);
        sim::IdentityConfig identity;
        identity.version = c.digits;
        scale_->SetIdentity(identity);
        // Clearing the journal leaves only this case's link test for the command-103 check below.
        scale_->ClearJournal();

        ASSERT_TRUE(engine_->CheckLink());
        EXPECT_EQ(data_.ScaleVersion, c.text);
        EXPECT_EQ(data_.HasDisplayInfo, c.hasDisplayInfo);
        const std::array<bool, 7> flags = {data_.HasErrorStates, data_.NewIPCommand, data_.HasAlignPLUName,
                                           data_.HasTareWeight,  data_.IcePercent,   data_.ExtFonts,
                                           data_.ProductionDate};
        EXPECT_EQ(flags, c.flags);

        // Without a firmware version there is no information block to read.
        bool askedInfo = false;
        for (const auto& [command, parameter] : Commands(*scale_)) askedInfo |= command == 103;
        EXPECT_EQ(askedInfo, c.hasDisplayInfo);
    }
}

TEST_F(SessionTest, VersionThresholdCompare) {
    // Versions are packed as major << 16 | minor, so v(2, 666) is 131072 + 666 = 131738. v(3, 0)
    // is 196608, which passes. v(1, 999) is 66535, below v(2, 0) at 131072.
    auto v = [](uint32_t major, uint32_t minor) { return major << 16 | minor; };
    EXPECT_TRUE(TUDPModule::IsVersionAtLeast(v(2, 666), v(2, 666)));
    EXPECT_FALSE(TUDPModule::IsVersionAtLeast(v(2, 665), v(2, 666)));
    EXPECT_TRUE(TUDPModule::IsVersionAtLeast(v(3, 0), v(2, 666)));
    EXPECT_FALSE(TUDPModule::IsVersionAtLeast(v(1, 999), v(2, 0)));
    EXPECT_FALSE(TUDPModule::IsVersionAtLeast(0, v(1, 551)));
}

// The identity page as the scale serves it, changed by one test's hand.
void ServeIdentity(sim::ScaleSimulator& scale, const std::function<void(sim::Page&)>& change) {
    // The page starts from the simulator's own identity page, not from memory. Each change
    // therefore edits the default layout, which is stored as page 4095.
    sim::Page page = scale.IdentityPage();
    change(page);
    scale.Memory().WritePage(0, 4095, page);
}

TEST_F(SessionTest, IdentityPageLayoutCases) {
    StartUdpScale();
    text::SetNowForTests(FixedNow);
    const double today = FixedNow();
    // The part after the whole days is the time of day: 14:03:59.120 from FixedNow.
    const double timeOfDay = today - std::floor(today);

    struct Case {
        const char* what;
        std::function<void(sim::Page&)> change;
        std::function<void(const MScaleData&)> check;
    };
    const Case cases[] = {
        {"firmware date 2020-05-17 keeps the time of day", [](sim::Page&) {},
         [&](const MScaleData& d) {
             // The page gives only a date, so the engine adds the current time of day to it.
             EXPECT_DOUBLE_EQ(d.ScaleVersionDate, text::EncodeDate(2020, 5, 17) + timeOfDay);
         }},
        {"30 February is no date: now",
         [](sim::Page& p) { p[18] = 0x20, p[19] = 0x13, p[20] = 0x02, p[21] = 0x30; },
         [&](const MScaleData& d) { EXPECT_DOUBLE_EQ(d.ScaleVersionDate, today); }},
        {"message structure 1 with a small record", [](sim::Page& p) { p[29] = 1, p[22] = 64; },
         [](const MScaleData& d) {
             EXPECT_TRUE(d.NewStructure);
             EXPECT_FALSE(d.LargePLURecord);
             EXPECT_EQ(d.MaxPLUCount, 6000);
         }},
        {"record size code 65", [](sim::Page& p) { p[22] = 65; },
         [](const MScaleData& d) {
             // Record size code 65 marks a large record. The count stays 6000 here because the
             // page starts from the default layout each time.
             EXPECT_TRUE(d.LargePLURecord);
             EXPECT_EQ(d.MaxPLUCount, 6000);
         }},
        {"no extended-text area", [](sim::Page& p) { p[12] = 0, p[13] = 0; },
         [](const MScaleData& d) {
             EXPECT_EQ(d.ExtendedTextBlock, 0);
             EXPECT_TRUE(d.NoExtendedTextBlock);
         }},
        {"scale type 18", [](sim::Page& p) { p[8] = 18; },
         [](const MScaleData& d) { EXPECT_EQ(d.DisplayType, 1); }},
        {"scale type 3", [](sim::Page& p) { p[8] = 3; },
         [](const MScaleData& d) { EXPECT_EQ(d.DisplayType, 3); }},
        {"unknown scale type", [](sim::Page& p) { p[8] = 5; },
         [](const MScaleData& d) { EXPECT_EQ(d.DisplayType, 99); }},
        {"model bytes kept as they come, without NUL padding", [](sim::Page& p) { p[1] = 'A', p[6] = 0; },
         [](const MScaleData& d) { EXPECT_EQ(d.ScaleModel, "AS-15"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing memory keeps one case's pages from reaching the next.
        scale_->Memory().Clear();
        ServeIdentity(*scale_, c.change);
        ASSERT_TRUE(engine_->CheckLink());
        c.check(data_);
    }
}

TEST_F(SessionTest, IdentityWithoutMarkersFailsWithACode) {
    StartUdpScale();
    // Byte 7 is overwritten with 0x55. The engine then rejects the page as having no markers.
    ServeIdentity(*scale_, [](sim::Page& p) { p[7] = 0x55; });

    EXPECT_FALSE(engine_->CheckLink());
    EXPECT_FALSE(data_.TestLinkOk);
    EXPECT_EQ(data_.ResultCode, 401);
    EXPECT_EQ(data_.ScaleModel, "");
    EXPECT_FALSE(data_.HasDisplayInfo);
    // The operation stops at the failed step: no session close.
    const std::vector<std::pair<int, int>> expected = {{14, 1}, {14, 3}};
    EXPECT_EQ(Commands(*scale_), expected);
}

TEST_F(SessionTest, IdentityReadThatFailsResetsTheIdentity) {
    StartUdpScale();
    ASSERT_TRUE(engine_->CheckLink());
    ASSERT_EQ(data_.ScaleVersion, "2.666");
    // The identity read now gets no answer. The fields filled by the previous link test must go
    // back to their defaults.
    scale_->AddFault({14, 3, 0, sim::FaultKind::Silent});

    EXPECT_FALSE(engine_->CheckLink());
    EXPECT_EQ(data_.ResultCode, 406);
    EXPECT_EQ(data_.ScaleVersion, "");
    EXPECT_EQ(data_.ScaleModel, "");
    // 20000 is the default, not a value read from any page.
    EXPECT_EQ(data_.MaxPLUCount, 20000);
    EXPECT_FALSE(data_.ProductionDate);
    EXPECT_FALSE(data_.HasDisplayInfo);
}

TEST_F(SessionTest, ScaleVersionIsLoggedOncePerAddress) {
    StartUdpScale();
    ASSERT_TRUE(engine_->CheckLink());
    ASSERT_TRUE(engine_->CheckLink());
    // The lambda counts every occurrence of the version line in the whole log, so the total grows
    // only when another line is written.
    auto count = [this] {
        const std::string log = LogText();
        size_t n = 0;
        for (size_t at = log.find("UDPModule: Scale version: 2.666"); at != std::string::npos;
             at = log.find("UDPModule: Scale version: 2.666", at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count(), 1u);
    // Logging clears the flag, which stops the second link test from logging again.
    EXPECT_FALSE(data_.LogScaleVersion);

    data_.LogScaleVersion = true;  // what setting IPAddress does
    ASSERT_TRUE(engine_->CheckLink());
    EXPECT_EQ(count(), 2u);
}

TEST_F(SessionTest, InvalidAddressSendsNothingAndGives402) {
    StartUdpScale();
    // The addresses are an empty string, one ending in .0, one starting with 0, and a host name.
    // Each is refused before any packet is sent or any log line written.
    for (const char* address : {"", "192.168.1.0", "0.1.2.3", "scale.local"}) {
        SCOPED_TRACE(address);
        data_.IPAddress = address;
        EXPECT_FALSE(engine_->CheckLink());
        EXPECT_EQ(data_.ResultCode, 402);
        EXPECT_FALSE(data_.TestLinkOk);
    }
    EXPECT_TRUE(scale_->Journal().empty());
    EXPECT_EQ(LogText().find("UDPModule"), std::string::npos);
}

TEST_F(SessionTest, RefusedSessionGives401WithBothLogLines) {
    StartUdpScale();
    // The scale answers the open with an error reply. SendData logs that as 421, and CheckLink
    // reports its own 401.
    data_.SessionCode = 11111111;  // the scale expects its default code

    EXPECT_FALSE(engine_->CheckLink());
    EXPECT_EQ(data_.ResultCode, 401);
    EXPECT_FALSE(data_.TestLinkOk);
    const std::string log = LogText();
    EXPECT_NE(log.find("UDPModule.SendData: Data communication to the scale error(421)"), std::string::npos);
    EXPECT_NE(log.find(text::Utf8ToCp1251("UDPModule: Ошибка соединения.")), std::string::npos);
    EXPECT_EQ(scale_->Journal().size(), 1u);  // an error reply is not resent
}

TEST_F(SessionTest, FailedCloseKeepsTheExchangeCodeAndLogs) {
    StartUdpScale();
    // The close gets an error reply. Its 423 stays as the result code instead of being turned into
    // 401.
    scale_->AddFault({14, 2, 0, sim::FaultKind::ErrorReply, {0x04, 0x00, 0x03}});

    EXPECT_FALSE(engine_->CheckLink());
    EXPECT_EQ(data_.ResultCode, 423);
    EXPECT_FALSE(data_.TestLinkOk);
    EXPECT_NE(LogText().find(text::Utf8ToCp1251("UDPModule: Ошибка завершения сеанса связи.")),
              std::string::npos);
}

TEST_F(SessionTest, StoredMessagesAreCountedUpToTheCapacity) {
    struct Case {
        int maxMessages;
        std::vector<int> occupied;  // slot indexes
        int expected;
    };
    std::vector<int> sixteen;
    for (int i = 0; i < 16; ++i) sixteen.push_back(i);
    const Case cases[] = {
        // Bytes FF FF with room for 10: the last byte counts whole.
        {10, sixteen, 16},
        {16, sixteen, 16},
        {8, sixteen, 8},
        {0, sixteen, 8},
        {1000, {0, 5, 999, 1000}, 3},
        // A capacity beyond the 12288 slots of the bitmap counts the whole bitmap.
        {20000, {0, 12287}, 2},
    };
    StartUdpScale();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxMessages);
        scale_->Memory().EraseMessages();
        // Each stored message is 256 bytes of spaces. Only its slot matters for the count.
        for (int slot : c.occupied) scale_->Memory().WriteMessage(slot, std::vector<uint8_t>(256, 0x20));
        sim::IdentityConfig identity;
        identity.maxMessages = c.maxMessages;
        scale_->SetIdentity(identity);

        ASSERT_TRUE(engine_->CheckLink());
        EXPECT_EQ(data_.LastMessageNo, c.expected);
    }
}

TEST_F(SessionTest, SessionCodeOfMoreThanEightDigitsTravelsAsZeros) {
    StartUdpScale();
    data_.SessionCode = 123456789;
    // The scale expects its default code, so the open fails after one request. The check is only
    // on bytes 3 to 6.
    EXPECT_FALSE(engine_->OpenSession());
    const std::vector<sim::JournalEntry> journal = scale_->Journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(std::vector<uint8_t>(journal[0].request.begin() + 3, journal[0].request.begin() + 7),
              std::vector<uint8_t>(4, 0));
}

}  // namespace
}  // namespace engine_test
