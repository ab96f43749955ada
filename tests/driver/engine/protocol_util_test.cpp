/*
 * Tests for the protocol helpers: BCD packing and unpacking, big-endian words, byte filling and
 * copying, leap years, the 7-bit line frame and the hex dump files beside a log. Each test calls
 * the helpers directly and compares the bytes with expected tables, except the frame tests, which
 * also round-trip random packets and match the simulated scale's framing. The hex dump tests share
 * a fixture that gives each test its own scratch folder and deletes it afterwards. No test depends
 * on another's state.
 */
#include "driver/engine/protocol_util.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>

#include "platform/text/text.h"
#include "sim/wire_frame.h"
#include "tests/support/scratch_folder.h"

namespace {

// Each encoder gives 0 once the value has more digits than its width holds, or is negative.
// ByteToBCD holds two digits, WordToBCD four and DWordToBCD eight. For example, 1957 packs as
// 0x1957 in a word but gives 0 in a byte, and 100000000 gives 0 even in a dword.
TEST(ProtocolUtil, BcdEncodersPackOrGiveZeroWhenTooLong) {
    struct Case {
        int64_t value;
        uint32_t byteBcd, wordBcd, dwordBcd;
    } cases[] = {
        {0, 0x00, 0x0000, 0x00000000},         {7, 0x07, 0x0007, 0x00000007},
        {99, 0x99, 0x0099, 0x00000099},        {100, 0x00, 0x0100, 0x00000100},
        {907, 0x00, 0x0907, 0x00000907},       {1957, 0x00, 0x1957, 0x00001957},
        {9999, 0x00, 0x9999, 0x00009999},      {10000, 0x00, 0x0000, 0x00010000},
        {31415926, 0x00, 0x0000, 0x31415926},  {99999999, 0x00, 0x0000, 0x99999999},
        {100000000, 0x00, 0x0000, 0x00000000}, {-5, 0x00, 0x0000, 0x00000000},
    };
    for (const auto& c : cases) {
        // ByteToBCD takes a uint8_t, so only values that fit a byte are tried; the others would
        // wrap on the cast.
        if (c.value >= 0 && c.value <= 255) {
            EXPECT_EQ(ByteToBCD(static_cast<uint8_t>(c.value)), c.byteBcd) << c.value;
        }
        EXPECT_EQ(WordToBCD(static_cast<int>(c.value)), c.wordBcd) << c.value;
        EXPECT_EQ(DWordToBCD(c.value), c.dwordBcd) << c.value;
    }
    // 255 fits a byte but has three digits, so it falls back to zero.
    EXPECT_EQ(ByteToBCD(255), 0);
}

// Decoding multiplies by ten per nibble without checking that each nibble is a digit.
TEST(ProtocolUtil, BcdDecodersCountNibblesAsTheyCome) {
    EXPECT_EQ(BCDByteToInt(0x07), 7);
    EXPECT_EQ(BCDByteToInt(0x99), 99);
    EXPECT_EQ(BCDByteToInt(0x1F), 25);  // unchecked nibble counts with its value
    EXPECT_EQ(BCDWordToInt(0x1957), 1957);
    // 0x0A00 reads nibbles 0, 10, 0, 0, so ((0*10+10)*10+0)*10+0 = 1000.
    EXPECT_EQ(BCDWordToInt(0x0A00), 1000);

    const uint8_t bytes[] = {0x09, 0x07, 0x12, 0x34, 0x56, 0x78, 0x90, 0x12};
    // BCDToInt reads count bytes, most significant first, two digits per byte; {0x09, 0x07} gives
    // 0907 = 907, and a count of zero gives 0.
    EXPECT_EQ(BCDToInt(bytes, 2), 907);
    EXPECT_EQ(BCDToInt(bytes, 0), 0);
    EXPECT_EQ(BCDToInt(bytes + 2, 4), 12345678);
    EXPECT_EQ(BCDToInt(bytes, 8), 907123456789012LL);
}

// IntToBCDBytes writes exactly count bytes, most significant first, keeping only the low 2*count
// digits. For example, 12345678 in three bytes keeps 345678 as 34 56 78.
TEST(ProtocolUtil, IntToBcdBytesKeepsTheLowDigits) {
    struct Case {
        int count;
        int64_t value;
        std::vector<uint8_t> expected;
    } cases[] = {
        {1, 907, {0x07}},
        {2, 907, {0x09, 0x07}},
        {4, 12345678, {0x12, 0x34, 0x56, 0x78}},
        {3, 12345678, {0x34, 0x56, 0x78}},
        {8, 1234567890123456LL, {0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34, 0x56}},
        {5, 0, {0, 0, 0, 0, 0}},
        {2, -907, {0x00, 0x00}},  // no BCD form for a negative value
        {8, 9999999999999999LL, {0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99}},
        {2, 9999999999999999LL, {0x99, 0x99}},
        {3, -999999999999999LL, {0x00, 0x00, 0x00}},  // a sign and 15 digits: still 16 characters
    };
    for (const auto& c : cases) {
        // The 0xEE fill past count exposes any byte written beyond the requested length.
        std::vector<uint8_t> buffer(10, 0xEE);
        IntToBCDBytes(buffer.data(), c.count, c.value);
        std::vector<uint8_t> written(buffer.begin(), buffer.begin() + c.count);
        EXPECT_EQ(written, c.expected) << c.count << " " << c.value;
        for (size_t i = c.count; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xEE) << "overrun at " << i;
    }

    // More than 16 characters: nothing is written.
    for (const int64_t value :
         std::initializer_list<int64_t>{10000000000000000LL, -1000000000000000LL, INT64_MIN, INT64_MAX}) {
        // 10^16 has seventeen digits, and -10^15 is a sign plus sixteen digits, so both exceed
        // sixteen characters.
        std::vector<uint8_t> buffer(8, 0xEE);
        IntToBCDBytes(buffer.data(), 8, value);
        EXPECT_EQ(buffer, std::vector<uint8_t>(8, 0xEE)) << value;
    }
}

// A count above eight bytes throws runtime_error whose text is the CP1251 form of the shown
// message; the buffer stays untouched.
TEST(ProtocolUtil, IntToBcdBytesRefusesMoreThanEightBytesWithTheSystemText) {
    std::vector<uint8_t> buffer(16, 0xEE);
    try {
        IntToBCDBytes(buffer.data(), 9, 907);
        FAIL() << "no error raised";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), text::Utf8ToCp1251("Ошибка преобразования числа в BCD!"));
    }
    EXPECT_EQ(buffer, std::vector<uint8_t>(16, 0xEE));
}

TEST(ProtocolUtil, WordsBytesAndTexts) {
    uint8_t word[3] = {0, 0, 0xEE};
    // 3000 is 0x0BB8, stored high byte first, and only two bytes are written, so the third keeps
    // 0xEE.
    StoreWordBE(word, 3000);
    EXPECT_EQ(word[0], 0x0B);
    EXPECT_EQ(word[1], 0xB8);
    EXPECT_EQ(word[2], 0xEE);

    uint8_t fill[4] = {1, 2, 3, 4};
    // A count of zero or a negative count writes nothing; a count of three writes only the first
    // three bytes.
    FillBytes(fill, 0, 0x20);
    FillBytes(fill, -3, 0x20);
    EXPECT_EQ(fill[0], 1);
    FillBytes(fill, 3, 0x20);
    EXPECT_EQ(std::vector<uint8_t>(fill, fill + 4), (std::vector<uint8_t>{0x20, 0x20, 0x20, 4}));

    const char block[] = {'A', 0, '\xC0', 'Z'};
    // Bytes are copied as they are, so embedded zeros and high bytes survive, and
    // BytesToAnsiString keeps the zero inside the string.
    std::vector<uint8_t> bytes = BytesFromBlock(block, 3);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{'A', 0, 0xC0}));
    EXPECT_TRUE(BytesFromBlock(block, 0).empty());
    EXPECT_EQ(BytesToAnsiString(bytes), std::string("A\0\xC0", 3));
}

// The Gregorian rule applies: years divisible by 4 are leap years, except centuries, which are
// leap years only when divisible by 400 (1900 and 2100 are not, 2000 is).
TEST(ProtocolUtil, LeapYears) {
    struct Case {
        int year;
        bool leap;
    } cases[] = {{1900, false}, {2000, true}, {2012, true}, {2011, false}, {2100, false}, {2024, true}};
    for (const auto& c : cases) EXPECT_EQ(IsLeapYear(c.year), c.leap) << c.year;
}

TEST(ProtocolUtil, ZeroPacketFramesAsAllHighBits) {
    std::vector<uint8_t> packet(259, 0);
    std::vector<uint8_t> frame;
    // Encoding appends a two-byte sum to packet itself, so 259 bytes become 261. These split into
    // 37 groups of seven data bytes plus one flag byte (296 bytes) and a last group of two data
    // bytes plus its flag (3 bytes). With the start and end bytes that makes 296 + 3 + 2 = 301.
    Encode7BitFrame(packet, frame);
    ASSERT_EQ(frame.size(), 301u);
    ASSERT_EQ(packet.size(), 261u);
    EXPECT_EQ(frame[0], 0x03);
    EXPECT_EQ(frame[300], 0x04);
    // Every byte between start and end carries bit 7. A zero packet with a zero sum therefore
    // sends only 0x80.
    for (size_t i = 1; i < 300; ++i) EXPECT_EQ(frame[i], 0x80) << i;

    std::vector<uint8_t> decoded;
    ASSERT_TRUE(Decode7BitFrame(frame, decoded));
    EXPECT_EQ(decoded, std::vector<uint8_t>(259, 0));
}

// Each data byte goes out with bit 7 forced on. Its own bit 7 goes into bit n of its group's flag
// byte, where n is its place in the group.
TEST(ProtocolUtil, HighBitsTravelInTheFlagBytes) {
    std::vector<uint8_t> packet(259, 0);
    packet[0] = 0xFF;  // travels as 0xFF with a 1 flag
    packet[1] = 0x7F;  // travels as 0xFF with a 0 flag
    packet[258] = 0x80;
    std::vector<uint8_t> frame;
    Encode7BitFrame(packet, frame);
    // Both 0xFF and 0x7F travel as 0xFF; only the flag byte tells them apart.
    EXPECT_EQ(frame[1], 0xFF);
    EXPECT_EQ(frame[2], 0xFF);
    EXPECT_EQ(frame[8], 0x81);  // flag byte of group 1: bit 0 for byte 0 only
    // Byte 258 is the last data byte of group 37 (its 7th): frame byte 295, flag bit 6.
    EXPECT_EQ(frame[295], 0x80);
    EXPECT_EQ(frame[296], 0xC0);
    // Sum 0xFF + 0x7F + 0x80 = 0x01FE: bytes FE 01 in group 38, FE with a 1 flag.
    EXPECT_EQ(packet[259], 0xFE);
    EXPECT_EQ(packet[260], 0x01);
    EXPECT_EQ(frame[297], 0xFE);
    EXPECT_EQ(frame[298], 0x81);
    EXPECT_EQ(frame[299], 0x81);

    std::vector<uint8_t> decoded;
    ASSERT_TRUE(Decode7BitFrame(frame, decoded));
    EXPECT_EQ(decoded[0], 0xFF);
    EXPECT_EQ(decoded[1], 0x7F);
    EXPECT_EQ(decoded[258], 0x80);
}

// The frame vector starts longer than a frame, and decoded starts with five stale bytes, to show
// that both outputs are replaced rather than appended to or left partly old.
TEST(ProtocolUtil, RandomPacketsSurviveTheFrame) {
    std::mt19937 random(20240517);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> packet(259);
        for (auto& b : packet) b = static_cast<uint8_t>(byte(random));
        std::vector<uint8_t> original = packet;
        std::vector<uint8_t> frame(400, 0x55);  // a longer array must not leak into the frame
        Encode7BitFrame(packet, frame);
        ASSERT_EQ(frame.size(), 301u);
        // Because each inner byte has bit 7 set, none can be mistaken for the 0x03 start or 0x04
        // end byte.
        for (size_t i = 1; i < 300; ++i) ASSERT_TRUE(frame[i] & 0x80) << i;
        std::vector<uint8_t> decoded(5, 0x11);
        ASSERT_TRUE(Decode7BitFrame(frame, decoded)) << "round " << round;
        ASSERT_EQ(decoded, original) << "round " << round;
    }
}

// The simulated scale frames with code of its own; both must speak the same line.
TEST(ProtocolUtil, FramesAgreeWithTheSimulatedScale) {
    std::mt19937 random(907);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 100; ++round) {
        std::vector<uint8_t> packet(259);
        for (auto& b : packet) b = static_cast<uint8_t>(byte(random));
        const std::vector<uint8_t> original = packet;

        std::vector<uint8_t> ours;
        Encode7BitFrame(packet, ours);
        // The simulator is given the unmodified copy, since Encode7BitFrame has already appended
        // the sum to packet.
        ASSERT_EQ(ours, sim::FramePacket(original)) << "round " << round;

        std::vector<uint8_t> decoded;
        ASSERT_TRUE(Decode7BitFrame(sim::FramePacket(original), decoded));
        ASSERT_EQ(decoded, original);
    }
}

// A packet shorter than 259 bytes is framed as if zero-padded to 259, so decoding returns the full
// 259 bytes.
TEST(ProtocolUtil, ShortPacketIsPaddedWithZeros) {
    std::vector<uint8_t> packet = {68, 0x34, 0x12, 0xAB};
    std::vector<uint8_t> frame;
    Encode7BitFrame(packet, frame);
    std::vector<uint8_t> decoded;
    ASSERT_TRUE(Decode7BitFrame(frame, decoded));
    std::vector<uint8_t> expected(259, 0);
    std::copy(packet.begin(), packet.begin() + 4, expected.begin());
    EXPECT_EQ(decoded, expected);
}

// The i*13 pattern gives varied high bits, so flag bytes are not all alike. Offsets 150 and 20 are
// data bytes and 8 is a flag byte; the 0x01 flip at 20 leaves bit 7 intact, so only the sum
// reveals it. Offset 297 is the low sum byte.
TEST(ProtocolUtil, DamagedFramesAreRefused) {
    std::vector<uint8_t> packet(259);
    for (size_t i = 0; i < packet.size(); ++i) packet[i] = static_cast<uint8_t>(i * 13);
    std::vector<uint8_t> good;
    Encode7BitFrame(packet, good);

    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
    } cases[] = {
        {"byte 150 lacks bit 7", [](auto& f) { f[150] &= 0x7F; }},
        {"a flag byte lacks bit 7", [](auto& f) { f[8] &= 0x7F; }},
        {"wrong start byte", [](auto& f) { f[0] = 0x02; }},
        {"wrong end byte", [](auto& f) { f[300] = 0x03; }},
        {"sum off by one", [](auto& f) { f[297] ^= 0x01; }},
        {"data byte changed", [](auto& f) { f[20] ^= 0x01; }},
        {"cut short by a time-out", [](auto& f) { f.resize(150); }},
        {"one byte missing", [](auto& f) { f.resize(300); }},
        {"empty", [](auto& f) { f.clear(); }},
        {"trailing bytes", [](auto& f) { f.push_back(0x04); }},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> frame = good;
        c.damage(frame);
        std::vector<uint8_t> decoded;
        EXPECT_FALSE(Decode7BitFrame(frame, decoded)) << c.what;
    }
    std::vector<uint8_t> decoded;
    // A vector that never held anything has no buffer at all: nothing may be copied from it.
    EXPECT_FALSE(Decode7BitFrame(std::vector<uint8_t>{}, decoded));
    // Decoding the undamaged copy still succeeds, so each refusal above comes from its damage
    // alone.
    EXPECT_TRUE(Decode7BitFrame(good, decoded));
}

class ProtocolUtilHexDump : public ::testing::Test {
  protected:
    // Each test writes into a fresh scratch folder that TearDown removes with all its contents.
    void SetUp() override { dir_ = testutil::MakeScratchFolder("hexdump").string(); }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string dir_;
};

TEST_F(ProtocolUtilHexDump, BlocksAreAppendedToTheHostFileBesideTheLog) {
    const std::string log = dir_ + "/ZemtaDriver.10.0.0.7.log";
    std::vector<uint8_t> packet(259, 0);
    packet[0] = 14;
    packet[1] = 0x03;
    packet[3] = 0xFF;
    packet[4] = 0x0F;
    // Both calls append to the same dump file, so Send and Receive blocks appear one after the
    // other.
    ASSERT_TRUE(WriteHexLogEx(packet, HexLogDirection::Send, log, "10.0.0.7"));
    const uint8_t ack = 0x02;
    ASSERT_TRUE(WriteHexLogEx(&ack, 1, HexLogDirection::Receive, log, "10.0.0.7"));

    const std::string file = dir_ + "/ZemtaDriver.10.0.0.7.10.0.0.7.hex.log";
    // A block is a direction header, then byte 0 on one line, bytes 1 and 2 on the next, and all
    // remaining bytes on a third, each line ending in CRLF. A one-byte block still gets the two
    // further lines, left empty.
    std::string expected = "--> Send\r\n0E\r\n0300\r\nFF0F" + std::string(254 * 2, '0') + "\r\n" +
                           "<-- Receive\r\n02\r\n\r\n\r\n";
    EXPECT_EQ(testutil::ReadFile(file), expected);

    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    // The dump file is created readable and writable by its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(ProtocolUtilHexDump, PlainDumpAndNameRules) {
    const std::string log = dir_ + "/ZemtaDriver.log";
    const std::vector<uint8_t> error = {0x04, 0x00, 0x06, 0x03};
    ASSERT_TRUE(WriteHexLog(error, HexLogDirection::Receive, log));
    EXPECT_EQ(testutil::ReadFile(dir_ + "/ZemtaDriver.hex.log"), "<-- Receive\r\n04\r\n0006\r\n03\r\n");

    // The name drops the log's last extension, adds ".host" when a host is given, and ends in
    // ".hex.log". A dot in a directory name is not taken for an extension.
    EXPECT_EQ(HexLogFileName("/a/ZemtaDriver.10.0.0.7.log", "10.0.0.7"),
              "/a/ZemtaDriver.10.0.0.7.10.0.0.7.hex.log");
    EXPECT_EQ(HexLogFileName("/a/ZemtaDriver.log", ""), "/a/ZemtaDriver.hex.log");
    EXPECT_EQ(HexLogFileName("/a.b/log", ""), "/a.b/log.hex.log");
    EXPECT_EQ(HexLogFileName("/a.b/log", "h"), "/a.b/log.h.hex.log");
}

TEST_F(ProtocolUtilHexDump, UnwritableDumpIsReportedByTheResult) {
    const std::string log = dir_ + "/missing/ZemtaDriver.log";
    EXPECT_FALSE(WriteHexLog(std::vector<uint8_t>{1, 2, 3}, HexLogDirection::Send, log));
    EXPECT_FALSE(WriteHexLogEx(std::vector<uint8_t>{1}, HexLogDirection::Send, log, "1.2.3.4"));
    // A missing directory makes both writers return false, and neither creates the directory.
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/missing"));
}

}  // namespace
