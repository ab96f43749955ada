// The device commands against the simulated scale: key press, keyboard locks, zone
// locks, label print and the debug parameter packet on its own port.

#include <string>

#include "driver/engine/device_codes.h"
#include "tests/driver/engine/engine_fixture.h"

namespace engine_test {
namespace {

// Held only so that the call runs during static initialisation, before any test builds an engine.
// The silent-scale cases below then wait a fifth of the usual time.
const bool kShortTimeouts = UseShortTimeouts();

using Commands_t = std::vector<std::pair<int, int>>;

// Each test starts on a UDP scale whose link has already been checked, with its journal emptied.
// The journal then holds only what the test's own commands sent.
class DeviceTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        StartUdpScale();
        // The object knows its scale (a key or the debug packet of one that does not reads
        // its serial number first, for the scale's lock: the lock tests show that).
        ASSERT_TRUE(engine_->CheckLink());
        // Clearing after CheckLink keeps the link check's exchanges, the serial-number read
        // included, out of Commands and Last.
        scale_->ClearJournal();
    }
    // The last request of a command, as the scale received it.
    std::vector<uint8_t> Last(int command) const {
        // The loop overwrites found on each match, so the latest request wins. The match is on the
        // command byte alone, with any parameter. If the command was never sent, the result is
        // empty.
        std::vector<uint8_t> found;
        for (const sim::JournalEntry& entry : scale_->Journal())
            if (!entry.request.empty() && entry.request[0] == command) found = entry.request;
        return found;
    }
    static std::vector<uint8_t> Packet(int command, int parameter,
                                       std::vector<std::pair<size_t, uint8_t>> bytes) {
        // Builds the expected full packet of 259 bytes. Byte 0 is the command, bytes 1 and 2 are
        // the parameter low byte first, and every other byte is zero unless listed. Packet(33, 1,
        // ...) starts 33, 1, 0.
        std::vector<uint8_t> packet(259, 0);
        packet[0] = static_cast<uint8_t>(command);
        packet[1] = static_cast<uint8_t>(parameter & 0xFF);
        packet[2] = static_cast<uint8_t>(parameter >> 8);
        for (auto [at, value] : bytes) packet[at] = value;
        return packet;
    }
};

TEST_F(DeviceTest, KeyAndLockCommandsCarryTheirBytesInsideASession) {
    struct Case {
        const char* what;
        std::function<bool(TUDPModule&)> run;
        bool sound;
        int command;
        std::vector<std::pair<size_t, uint8_t>> bytes;
    };
    // SSSKeyboardLock pairs tags 1, 2 and 3 at bytes 3, 5 and 7 with zone states at bytes 4, 6 and
    // 8, where 2 means locked and 1 means free. So (true, false, true) sends 2, 1, 2. A key sends
    // its byte at 3, held at 4 and sound at 5.
    const Case cases[] = {
        {"key 0x2A5B cut to its low byte, held, with sound",
         [](TUDPModule& e) { return e.PressKeyOnScale(static_cast<uint8_t>(0x2A5B & 0xFF), true, false); },
         true,
         134,
         {{3, 0x5B}, {4, 1}, {5, 1}}},
        {"key released, silent",
         [](TUDPModule& e) { return e.PressKeyOnScale(0x41, false, false); },
         false,
         134,
         {{3, 0x41}}},
        {"lock: only the lock word, no sound byte",
         [](TUDPModule& e) { return e.KeyboardLock(true); },
         true,
         134,
         {{3, 0xFF}, {4, 0xFE}}},
        {"unlock", [](TUDPModule& e) { return e.KeyboardLock(false); }, true, 134, {{3, 0xFF}, {4, 0xFF}}},
        {"zones system and down locked",
         [](TUDPModule& e) { return e.SSSKeyboardLock(true, false, true); },
         false,
         113,
         {{3, 1}, {4, 2}, {5, 2}, {6, 1}, {7, 3}, {8, 2}}},
        {"no zone locked",
         [](TUDPModule& e) { return e.SSSKeyboardLock(false, false, false); },
         false,
         113,
         {{3, 1}, {4, 1}, {5, 2}, {6, 1}, {7, 3}, {8, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scale_->ClearJournal();
        // The lock cases set the sound flag too, yet expect no byte 5, which shows that locks
        // ignore it.
        data_.EnKeyboardPressSound = c.sound;
        // Cleared first, so that the later check proves the command itself set it.
        data_.LastCmdOk = false;
        ASSERT_TRUE(c.run(*engine_)) << data_.ResultCode;
        EXPECT_TRUE(data_.LastCmdOk);
        EXPECT_EQ(data_.ResultCode, 400);
        // Each command runs inside its own session: open (14, 1), a page read (14, 3), the
        // command, then close (14, 2).
        EXPECT_EQ(Commands(*scale_), (Commands_t{{14, 1}, {14, 3}, {c.command, 0}, {14, 2}}));
        EXPECT_EQ(Last(c.command), Packet(c.command, 0, c.bytes));
    }
    // The device reflects the last case of each kind: "unlock" leaves the keyboard unlocked, "no
    // zone locked" leaves every zone free, and only the two key presses are recorded.
    const sim::DeviceState device = scale_->Device();
    EXPECT_FALSE(device.keyboardLocked);
    ASSERT_EQ(device.keys.size(), 2u);
    EXPECT_EQ(device.zones, (std::array<uint8_t, 3>{1, 1, 1}));
}

TEST_F(DeviceTest, RefusedKeyLeavesTheSessionOpenWithTheScaleCode) {
    // The scale refuses with reply code 3, which the engine reports as 423.
    scale_->AddFault({134, 0, 0, sim::FaultKind::ErrorReply, {0x04, 0x00, 0x03}});
    EXPECT_FALSE(engine_->KeyboardLock(true));
    EXPECT_EQ(data_.ResultCode, 423);
    EXPECT_FALSE(data_.LastCmdOk);
    // No close (14, 2) follows the refused command. The scale therefore still holds the session,
    // as the next line checks.
    EXPECT_EQ(Commands(*scale_), (Commands_t{{14, 1}, {14, 3}, {134, 0}}));
    EXPECT_TRUE(scale_->SessionOpen());
}

TEST_F(DeviceTest, PrintLabelSendsSixDigitValuesOrRefusesALargerNumber) {
    // The opening runs before the number is checked. So a refused number still costs the session
    // open, two page reads, 103 and 135.
    const Commands_t opening = {{14, 1}, {14, 3}, {14, 3}, {103, 0}, {135, 0}};
    struct Case {
        int number;
        std::vector<uint8_t> digits;  // empty: refused with 410
    };
    const Case cases[] = {
        {0, {0, 0, 0, 0, 0, 0}},
        {123, {0, 0, 0, 1, 2, 3}},
        {999999, {9, 9, 9, 9, 9, 9}},
        {1000000, {}},
        {5000000, {}},
        {-1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        scale_->ClearJournal();
        // Set true first, so that the refusal cases prove the engine cleared it.
        data_.LastCmdOk = true;
        const bool ok = engine_->PrintLabel(c.number);
        if (c.digits.empty()) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(data_.ResultCode, 410);
            EXPECT_FALSE(data_.LastCmdOk);
            // A refused number gets neither the print nor the close, leaving the session open.
            EXPECT_EQ(Commands(*scale_), opening);  // no print, no close
            continue;
        }
        ASSERT_TRUE(ok) << data_.ResultCode;
        Commands_t expected = opening;
        expected.insert(expected.end(), {{33, 1}, {14, 2}});
        EXPECT_EQ(Commands(*scale_), expected);
        std::vector<std::pair<size_t, uint8_t>> bytes;
        // Each decimal digit becomes its own byte at 3 to 8, most significant first: 123 gives 0,
        // 0, 0, 1, 2, 3.
        for (size_t i = 0; i < 6; ++i) bytes.emplace_back(3 + i, c.digits[i]);
        EXPECT_EQ(Last(33), Packet(33, 1, bytes));
    }
    // Only the accepted numbers reach the scale's printer, in the order sent.
    EXPECT_EQ(scale_->Device().printedLabels, (std::vector<int>{0, 123, 999999}));
}

TEST_F(DeviceTest, PrintRefusalArrivesAsAPrintErrorCode) {
    // The refusal with reply bytes 6, 2 is reported as print error 427.
    scale_->AddFault({33, 1, 0, sim::FaultKind::ErrorReply, {0x04, 0x00, 0x06, 0x02}});
    EXPECT_FALSE(engine_->PrintLabel(5));
    EXPECT_EQ(data_.ResultCode, 427);
}

TEST_F(DeviceTest, DebugPacketGoesShortToItsOwnPortWithoutASession) {
    struct Case {
        int device, keyboard, display, mode;
        // Only the low byte of each value is sent: 0x1FF gives 0xFF and -1 gives 0xFF. A keyboard
        // or display value of exactly zero goes as 1, while 256 goes as 0. So the zero check looks
        // at the whole value before it is cut.
        std::array<uint8_t, 4> sent;  // bytes 11, 13, 15, 17
    };
    const Case cases[] = {
        {0, 0, 0, 0, {0, 1, 1, 0}},
        {3, 2, 256, 7, {3, 2, 0, 7}},
        {0x1FF, 0x102, 5, -1, {0xFF, 2, 5, 0xFF}},
    };
    for (const Case& c : cases) {
        // Traced by display, the one field that differs in every case.
        SCOPED_TRACE(c.display);
        scale_->ClearJournal();
        data_.Debug_DeviceType = c.device;
        data_.Debug_KeyboardType = c.keyboard;
        data_.Debug_DisplayType = c.display;
        data_.Debug_DisplayMode = c.mode;
        ASSERT_TRUE(engine_->DebugSetParam());
        EXPECT_TRUE(data_.LastCmdOk);
        EXPECT_EQ(data_.ResultCode, 400);
        const std::vector<sim::JournalEntry> journal = scale_->Journal();
        // Exactly one short packet of 18 bytes: no session open, read or close surrounds it.
        ASSERT_EQ(journal.size(), 1u);
        EXPECT_EQ(journal[0].port, sim::kDebugPort);
        std::vector<uint8_t> expected(18, 0);
        expected[0] = 68;
        expected[1] = kDebugParamKey & 0xFF;
        expected[2] = kDebugParamKey >> 8;
        std::copy(std::begin(kDebugParamTag), std::end(kDebugParamTag), expected.begin() + 3);
        expected[11] = c.sent[0];
        expected[13] = c.sent[1];
        expected[15] = c.sent[2];
        expected[17] = c.sent[3];
        EXPECT_EQ(journal[0].request, expected);
        EXPECT_EQ(scale_->Device().debugParams,
                  (std::array<int, 4>{c.sent[0], c.sent[1], c.sent[2], c.sent[3]}));
    }
    // The next command goes to the scale's own port again, as a full packet.
    scale_->ClearJournal();
    // Proves that the engine restored the scale port and full packets after the debug packet.
    ASSERT_TRUE(engine_->KeyboardLock(false));
    for (const sim::JournalEntry& entry : scale_->Journal()) {
        EXPECT_EQ(entry.port, sim::kScalePort);
        EXPECT_EQ(entry.request.size(), 259u);
    }
}

TEST_F(DeviceTest, DebugPacketToASilentScaleStillSucceedsAndIsNeverLogged) {
    // Turns on the exchange dumps written into this test's scratch folder, which the end of the
    // test reads.
    data_.Driver_EnableDebug = true;
    scale_->AddFault({68, -1, 0, sim::FaultKind::Silent});
    // Starting from a failure code shows that the success overwrites it.
    data_.ResultCode = 423;
    // The unanswered debug packet still counts as sent. It is never resent, and the port and
    // packet mode are restored.
    ASSERT_TRUE(engine_->DebugSetParam());
    EXPECT_TRUE(data_.LastCmdOk);
    EXPECT_EQ(data_.ResultCode, 400);
    EXPECT_EQ(engine_->UDPPort, TUDPModule::ScalePort);
    EXPECT_TRUE(engine_->FullPacket);
    EXPECT_EQ(scale_->Journal().size(), 1u);  // one try, no resend

    // The dump shows where the key and tag travel, never their values.
    std::string dumps;
    // Collects every file in the scratch folder, the log included.
    for (const auto& file : std::filesystem::directory_iterator(dir_)) dumps += ReadFile(file.path());
    // The dump shows command 68 as hex 44, with the key and tag bytes written as FF.
    EXPECT_NE(dumps.find("--> Send\r\n44\r\nFFFF\r\nFFFFFFFFFF0000"), std::string::npos) << dumps;
    EXPECT_EQ(dumps.find("5A44424750"), std::string::npos);
    EXPECT_EQ(dumps.find("D75A"), std::string::npos);
}

TEST_F(DeviceTest, BusyEngineRefusesEveryDeviceCommand) {
    engine_->SetBusy(true);
    const std::function<bool()> commands[] = {[&] { return engine_->PressKeyOnScale(1, false, false); },
                                              [&] { return engine_->KeyboardLock(true); },
                                              [&] { return engine_->SSSKeyboardLock(true, true, true); },
                                              [&] { return engine_->DebugSetParam(); },
                                              [&] { return engine_->PrintLabel(1); }};
    for (const auto& command : commands) {
        // Reset before each call, so that 409 is proven per command rather than left over from the
        // previous one.
        data_.ResultCode = 400;
        EXPECT_FALSE(command());
        EXPECT_EQ(data_.ResultCode, 409);
    }
    engine_->SetBusy(false);
    // Busy refusals send nothing at all, not even a session open.
    EXPECT_TRUE(scale_->Journal().empty());
}

}  // namespace
}  // namespace engine_test
