// The simulated scale is the peer of every driver test, so these check the places where
// a fault of its own would hide a driver bug: framing, line rates, fault timing, pages.

#include "sim/scale_simulator.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <optional>

#include "platform/io/serial_port.h"
#include "platform/io/udp_socket.h"
#include "sim/goods_commands.h"
#include "sim/wire_frame.h"

namespace {

using sim::FaultKind;

// Builds a 259-byte packet. The command goes in byte 0, the parameter little-endian in bytes 1-2,
// and the payload from byte 3 on. For example, parameter 1016 (0x03F8) travels as 0xF8, 0x03.
std::vector<uint8_t> Packet(uint8_t command, uint16_t parameter, std::vector<uint8_t> payload = {}) {
    std::vector<uint8_t> packet(259, 0);
    packet[0] = command;
    packet[1] = static_cast<uint8_t>(parameter & 0xFF);
    packet[2] = static_cast<uint8_t>(parameter >> 8);
    std::copy(payload.begin(), payload.end(), packet.begin() + 3);
    return packet;
}

// A page read is command 14 with parameter 3, with page and area each little-endian from byte 3.
// Page 4095 goes as 0xFF, 0x0F, then 0, 0.
std::vector<uint8_t> ReadPage(uint16_t page, uint16_t area = 0) {
    return Packet(14, 3,
                  {static_cast<uint8_t>(page), static_cast<uint8_t>(page >> 8), static_cast<uint8_t>(area),
                   static_cast<uint8_t>(area >> 8)});
}

// Session packets carry the access code as eight BCD digits in bytes 3-6.
std::vector<uint8_t> SessionPacket(uint16_t parameter, int code, uint8_t baudCode = 0) {
    // The payload is 11 bytes, so baudCode lands in packet byte 13. Digit pairs are written from
    // the last byte back. 31415927 gives 0x31, 0x41, 0x59, 0x27, and 1234 gives 0x00, 0x00, 0x12,
    // 0x34.
    std::vector<uint8_t> payload(11, 0);
    for (int i = 3; i >= 0; --i, code /= 100)
        payload[i] = static_cast<uint8_t>((code % 100 / 10) << 4 | code % 10);
    payload[10] = baudCode;
    return Packet(14, parameter, payload);
}

// An exchange that expects an answer ends when it comes: its wait is long (see the serial
// side below); a wait for silence names its own short time.
struct UdpClient {
    // Each client has its own socket, so a reply comes back to the socket that asked. Exchange
    // ignores the sender's address and gives nullopt when nothing comes within timeoutMs.
    io::UdpSocket socket;
    std::optional<std::vector<uint8_t>> Exchange(const sim::ScaleSimulator& scale,
                                                 const std::vector<uint8_t>& packet, int timeoutMs = 5000) {
        EXPECT_TRUE(socket.SendTo(scale.Address(), scale.Port(), packet.data(), packet.size()));
        std::vector<uint8_t> reply;
        std::string ip;
        uint16_t port = 0;
        if (!socket.ReceiveFrom(reply, ip, port, timeoutMs)) return std::nullopt;
        return reply;
    }
};

TEST(ScaleSimFrame, WorkedValuesAndRefusals) {
    std::vector<uint8_t> packet(259, 0);
    std::vector<uint8_t> frame = sim::FramePacket(packet);
    // A 259-byte packet frames to 301 bytes, with 0x03 first and 0x04 last.
    ASSERT_EQ(frame.size(), 301u);
    EXPECT_EQ(frame[0], 0x03);
    EXPECT_EQ(frame[300], 0x04);
    for (size_t i = 1; i < 300; ++i) ASSERT_EQ(frame[i], 0x80) << i;

    packet[0] = 0xFF;
    packet[1] = 0x7F;
    frame = sim::FramePacket(packet);
    EXPECT_EQ(frame[1], 0xFF);
    EXPECT_EQ(frame[2], 0xFF);
    EXPECT_EQ(frame[8], 0x81);
    EXPECT_EQ(frame[297], 0xFE);  // sum 0x017E, low byte 7E travels as FE with a 0 flag
    EXPECT_EQ(frame[298], 0x81);
    EXPECT_EQ(frame[299], 0x80);
    std::vector<uint8_t> back;
    ASSERT_TRUE(sim::UnframePacket(frame, back));
    EXPECT_EQ(back, packet);

    // Each pass damages one byte of a good frame. It flips the top bit of a marker or of a middle
    // byte, or the low bit of checksum byte 297. Every such change must make decoding fail.
    for (size_t damaged : {size_t{0}, size_t{150}, size_t{297}, size_t{300}}) {
        std::vector<uint8_t> bad = frame;
        bad[damaged] ^= damaged == 297 ? 0x01 : 0x80;
        EXPECT_FALSE(sim::UnframePacket(bad, back)) << damaged;
    }
}

TEST(ScaleSimUdp, ServesIdentityNetworkAndRefusesUnknownCommands) {
    auto scale = sim::ScaleSimulator::StartUdp();
    ASSERT_TRUE(scale);
    UdpClient client;
    auto identity = client.Exchange(*scale, ReadPage(4095));
    ASSERT_TRUE(identity);
    ASSERT_EQ(identity->size(), 259u);
    // Bytes 3-32 of the identity page are compared with a fixed table, as the scale gives them.
    const std::vector<uint8_t> head(identity->begin() + 3, identity->begin() + 33);
    const std::vector<uint8_t> expected = {0xAA, 'Z',  'S',  '-',  '1',  '5',  ' ',  0xAA, 2,    0,
                                           0x03, 0xE8, 0x0B, 0xB8, 0x00, 0x00, 0x26, 0x66, 0x20, 0x20,
                                           0x05, 0x17, 64,   0,    0,    0,    0,    0,    0,    0};
    EXPECT_EQ(head, expected);

    auto network = client.Exchange(*scale, ReadPage(1023));
    ASSERT_TRUE(network);
    // Its own address, then the serial number 00123456 as BCD.
    const std::string& address = scale->Address();
    // The network page gives the scale's own address in bytes 3-6, one byte for each dotted part.
    // The test joins them and compares the result with Address().
    EXPECT_EQ(std::to_string((*network)[3]) + "." + std::to_string((*network)[4]) + "." +
                  std::to_string((*network)[5]) + "." + std::to_string((*network)[6]),
              address);
    EXPECT_EQ(std::vector<uint8_t>(network->begin() + 7, network->begin() + 11),
              (std::vector<uint8_t>{0x00, 0x12, 0x34, 0x56}));

    // Command 250 gets the 3-byte error 0x04 0x00 0x01. The journal keeps all three requests, and
    // the third is noted as unknown.
    auto unknown = client.Exchange(*scale, Packet(250, 0));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(*unknown, (std::vector<uint8_t>{0x04, 0x00, 0x01}));
    auto journal = scale->Journal();
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_EQ(journal[2].note, "unknown command");
}

TEST(ScaleSimUdp, SessionCodeIsChecked) {
    auto scale = sim::ScaleSimulator::StartUdp();
    ASSERT_TRUE(scale);
    UdpClient client;
    // A wrong code gets the same 3-byte error as an unknown command, and no session opens.
    auto refused = client.Exchange(*scale, SessionPacket(1, 31415927));
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, (std::vector<uint8_t>{0x04, 0x00, 0x01}));
    EXPECT_FALSE(scale->SessionOpen());

    auto opened = client.Exchange(*scale, SessionPacket(1, kDefaultSessionCode));
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, std::vector<uint8_t>{0x02});
    EXPECT_TRUE(scale->SessionOpen());

    // After the code changes, only the new code closes the session (parameter 2). The old default
    // code would no longer match.
    scale->SetSessionCode(1234);
    auto closed = client.Exchange(*scale, SessionPacket(2, 1234));
    ASSERT_TRUE(closed);
    EXPECT_EQ(*closed, std::vector<uint8_t>{0x02});
    EXPECT_FALSE(scale->SessionOpen());
}

TEST(ScaleSimUdp, FaultFiresOnlyOnTheNamedOccurrence) {
    auto scale = sim::ScaleSimulator::StartUdp();
    ASSERT_TRUE(scale);
    // The fault counts only command 14 with parameter 3. Its second occurrence is the second
    // ReadPage, not the session packet.
    scale->AddFault({.command = 14, .parameter = 3, .occurrence = 2, .kind = FaultKind::Silent});
    UdpClient client;
    // A session packet is command 14 too, but another parameter: it must not count.
    EXPECT_TRUE(client.Exchange(*scale, SessionPacket(1, kDefaultSessionCode)));
    EXPECT_TRUE(client.Exchange(*scale, ReadPage(4095)));
    // The wait is short because silence is expected here. A later request is still answered, so
    // the fault fires once only.
    EXPECT_FALSE(client.Exchange(*scale, ReadPage(4095), 200));
    EXPECT_TRUE(client.Exchange(*scale, ReadPage(1023)));

    // The silent request is still journaled, marked unanswered, so four entries are kept for four
    // requests.
    auto journal = scale->Journal();
    ASSERT_EQ(journal.size(), 4u);
    EXPECT_TRUE(journal[1].answered);
    EXPECT_FALSE(journal[2].answered);
    EXPECT_TRUE(journal[3].answered);
}

TEST(ScaleSimUdp, FaultKindsShapeTheReply) {
    struct Case {
        const char* what;
        sim::Fault fault;
        std::vector<uint8_t> request;
        size_t length;
        uint8_t first;
    } cases[] = {
        {"error reply for data",
         {.command = 14, .kind = FaultKind::ErrorReply, .errorBytes = {0x04, 0x00, 0x06, 0x03}},
         ReadPage(4095),
         4,
         0x04},
        {"ack instead of data", {.command = 14, .kind = FaultKind::WrongKind}, ReadPage(4095), 1, 0x02},
        {"data instead of ack",
         {.command = 14, .kind = FaultKind::WrongKind},
         SessionPacket(1, kDefaultSessionCode),
         259,
         14},
        {"cut datagram", {.command = 14, .kind = FaultKind::Cut, .cutLength = 100}, ReadPage(4095), 100, 14},
        {"garbled ack",
         {.command = 14, .kind = FaultKind::Garble},
         SessionPacket(1, kDefaultSessionCode),
         1,
         0xFD},
    };
    // Each case gets a fresh scale, so every fault meets its first matching request. The same
    // WrongKind fault turns a data request into a 1-byte acknowledgement, and a session request
    // into a 259-byte data reply.
    for (const auto& c : cases) {
        auto scale = sim::ScaleSimulator::StartUdp();
        ASSERT_TRUE(scale);
        scale->AddFault(c.fault);
        UdpClient client;
        auto reply = client.Exchange(*scale, c.request);
        ASSERT_TRUE(reply) << c.what;
        EXPECT_EQ(reply->size(), c.length) << c.what;
        EXPECT_EQ(reply->front(), c.first) << c.what;
        // Only an error reply is checked byte for byte. The other cases check length and first
        // byte.
        if (c.fault.kind == FaultKind::ErrorReply) {
            EXPECT_EQ(*reply, c.fault.errorBytes);
        }
    }
}

TEST(ScaleSimUdp, LateAnswerComesAfterItsDelay) {
    auto scale = sim::ScaleSimulator::StartUdp();
    ASSERT_TRUE(scale);
    scale->AddFault({.command = 103, .occurrence = 1, .kind = FaultKind::Late, .delayMs = 300});
    UdpClient client;
    auto start = std::chrono::steady_clock::now();
    // The first reply is held 300 ms, so a 100 ms wait sees nothing. The second request's wait
    // then receives the held reply. The bound is 290 rather than 300, leaving 10 ms of slack.
    EXPECT_FALSE(client.Exchange(*scale, Packet(103, 0), 100));  // not yet
    auto reply = client.Exchange(*scale, Packet(103, 0));        // the late one comes first
    ASSERT_TRUE(reply);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(290));
    EXPECT_EQ(reply->size(), 259u);
    // Both requests reached the scale. The second one's answer is left unread.
    EXPECT_TRUE(scale->WaitForJournal(2, 1000));
}

// Processor time this process has spent so far, in seconds.
double ProcessSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST(ScaleSimUdp, ReplyDelayHoldsEachAnswerButNotTheScale) {
    using std::chrono::milliseconds;
    using Clock = std::chrono::steady_clock;
    auto scale = sim::ScaleSimulator::StartUdp();
    ASSERT_TRUE(scale);
    EXPECT_EQ(scale->ReplyDelay(), 0);
    constexpr int kDelayMs = 250;
    constexpr int kClients = 8;
    scale->SetReplyDelay(kDelayMs);

    // Eight peers ask at once, each for another flash page, each on its own socket.
    for (int i = 0; i < kClients; ++i) {
        // Each peer's page is filled with its own byte, 0xA0 + i. Bytes 3 and 258 of the reply
        // then show whose request it answers.
        sim::Page page{};
        page.fill(static_cast<uint8_t>(0xA0 + i));
        scale->Memory().WritePage(0, 100 + i, page);
    }
    std::vector<UdpClient> clients(kClients);
    std::vector<Clock::time_point> sent(kClients);
    const double processorBefore = ProcessSeconds();
    // All eight requests go out before any reply is read, so the delays overlap.
    for (int i = 0; i < kClients; ++i) {
        const std::vector<uint8_t> request = ReadPage(static_cast<uint16_t>(100 + i));
        sent[i] = Clock::now();
        ASSERT_TRUE(
            clients[i].socket.SendTo(scale->Address(), scale->Port(), request.data(), request.size()));
    }
    for (int i = 0; i < kClients; ++i) {
        std::vector<uint8_t> reply;
        std::string ip;
        uint16_t port = 0;
        ASSERT_TRUE(clients[i].socket.ReceiveFrom(reply, ip, port, 5000)) << i;
        EXPECT_GE(Clock::now() - sent[i], milliseconds(kDelayMs)) << "answer " << i << " came early";
        ASSERT_EQ(reply.size(), 259u);
        EXPECT_EQ(reply[0], 14);
        EXPECT_EQ(reply[3], 0xA0 + i) << "answer " << i << " belongs to another request";
        EXPECT_EQ(reply[258], 0xA0 + i);
        // The scale heard every request while the first answer was held.
        if (i == 0) {
            // The journal is checked once the first answer is in: all eight requests were already
            // heard while that answer was held.
            EXPECT_EQ(scale->Journal().size(), static_cast<size_t>(kClients));
        }
    }
    // A scale that waited out each delay before hearing the next request would give the
    // last answer after eight delays (2 s).
    EXPECT_LT(Clock::now() - sent[0], milliseconds(kDelayMs * kClients / 2));
    // Held on a timer: a thread that spun through the delay would have spent all of it
    // (0.25 s at least); the bound leaves room for a build with a sanitizer.
    EXPECT_LT(ProcessSeconds() - processorBefore, kDelayMs / 1000.0 * 0.4);

    // Back to 0, the scale answers at once again.
    scale->SetReplyDelay(0);
    const auto start = Clock::now();
    EXPECT_TRUE(clients[0].Exchange(*scale, Packet(103, 0), 2000));
    // With no delay, the answer must come well within one former delay.
    EXPECT_LT(Clock::now() - start, milliseconds(kDelayMs));
}

TEST(ScaleSimUdp, AHeldAnswerIsDroppedWhenTheScaleStops) {
    auto scale = sim::ScaleSimulator::StartUdp();
    ASSERT_TRUE(scale);
    // The 10 s delay is far longer than any wait in this test, so the answer is still held when
    // Stop runs.
    scale->SetReplyDelay(10000);
    UdpClient client;
    const std::vector<uint8_t> request = Packet(103, 0);
    ASSERT_TRUE(client.socket.SendTo(scale->Address(), scale->Port(), request.data(), request.size()));
    // Waiting for the journal makes sure the request was heard, and its answer held, before the
    // scale stops.
    ASSERT_TRUE(scale->WaitForJournal(1, 2000));
    const auto start = std::chrono::steady_clock::now();
    scale->Stop();
    // Stop must not wait out the 10 s hold.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    std::vector<uint8_t> reply;
    std::string ip;
    uint16_t port = 0;
    // The held answer is dropped, never sent.
    EXPECT_FALSE(client.socket.ReceiveFrom(reply, ip, port, 300));
}

TEST(ScaleSimUdp, ScalesSideBySideKeepTheirOwnAddresses) {
    auto first = sim::ScaleSimulator::StartUdp();
    auto second = sim::ScaleSimulator::StartUdp();
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_NE(first->Address(), second->Address());
    EXPECT_EQ(first->Port(), sim::kScalePort);
    // Both scales use the same port on different loopback addresses. A third on the first one's
    // address cannot start.
    EXPECT_FALSE(sim::ScaleSimulator::StartUdp(first->Address()));

    UdpClient client;
    EXPECT_TRUE(client.Exchange(*second, Packet(103, 0)));
    // A request to the second scale shows up in its journal only.
    EXPECT_EQ(first->Journal().size(), 0u);
    EXPECT_EQ(second->Journal().size(), 1u);
}

TEST(ScaleSimUdp, PagesAndBitmapComeFromMemory) {
    auto scale = sim::ScaleSimulator::StartUdp();
    ASSERT_TRUE(scale);
    UdpClient client;
    // A written page reads back; an unwritten one is erased flash.
    std::vector<uint8_t> content(256);
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i);
    // Command 2 with parameter 1016 writes 256 bytes to page 1016 and is acknowledged with 0x02.
    // The read that follows returns them from byte 3 on.
    auto ack = client.Exchange(*scale, Packet(2, 1016, content));
    ASSERT_TRUE(ack);
    EXPECT_EQ(*ack, std::vector<uint8_t>{0x02});
    auto page = client.Exchange(*scale, ReadPage(1016));
    ASSERT_TRUE(page);
    EXPECT_EQ(std::vector<uint8_t>(page->begin() + 3, page->end()), content);
    // Page 5 of area 128 was never written, so all 256 bytes read back as 0xFF.
    auto erased = client.Exchange(*scale, ReadPage(5, 128));
    ASSERT_TRUE(erased);
    EXPECT_EQ(std::vector<uint8_t>(erased->begin() + 3, erased->end()), std::vector<uint8_t>(256, 0xFF));

    // As the test expects it, the bitmap has one bit per message, low bit first, and parameter 1
    // starts at message 2048. Messages 0-15 fill bytes 3 and 4 of the first bitmap. Message 2048 +
    // 9 is bit 1 of the second bitmap's byte 4, which gives 0x02.
    for (int index = 0; index < 16; ++index) scale->Memory().WriteMessage(index, {1});
    scale->Memory().WriteMessage(2048 + 9, {1});
    auto bitmap0 = client.Exchange(*scale, Packet(120, 0));
    auto bitmap1 = client.Exchange(*scale, Packet(120, 1));
    ASSERT_TRUE(bitmap0 && bitmap1);
    EXPECT_EQ((*bitmap0)[3], 0xFF);
    EXPECT_EQ((*bitmap0)[4], 0xFF);
    EXPECT_EQ((*bitmap0)[5], 0x00);
    EXPECT_EQ((*bitmap1)[4], 0x02);
}

// Goods records are kept at their own size; a bench may leave the journal off, and the
// scale still answers, stores and echoes every request.
TEST(ScaleSimUdp, GoodsRecordsKeepTheirBytesAndTheJournalCanBeLeftOff) {
    auto scale = sim::ScaleSimulator::StartUdp();
    ASSERT_TRUE(scale);
    scale->KeepJournal(false);
    // The echo runs on the scale's thread, so the count is atomic. It is read only after the echo
    // has been cleared.
    std::atomic<int> echoed{0};  // counted on the scale's thread
    scale->SetEcho([&](const sim::JournalEntry&) { ++echoed; });
    // A record numbered n: every byte its own value, the number in BCD at bytes 36-38.
    auto record = [](int size, int number) {
        // Bytes wrap at 256. Only byte 36 and the BCD number in bytes 37-38 are fixed: 9998 gives
        // 0x99, 0x98, and 11 gives 0x00, 0x11.
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        for (int i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(number * 7 + i + 1);
        bytes[36] = 0;
        bytes[37] = static_cast<uint8_t>((number / 1000 % 10) << 4 | number / 100 % 10);
        bytes[38] = static_cast<uint8_t>((number / 10 % 10) << 4 | number % 10);
        return bytes;
    };
    std::vector<uint8_t> standard, large;
    for (int n : {11, 12, 13, 14}) {
        auto r = record(64, n);
        standard.insert(standard.end(), r.begin(), r.end());
    }
    for (int n : {9998, 9999}) {
        auto r = record(128, n);
        large.insert(large.end(), r.begin(), r.end());
    }
    UdpClient client;
    // Command 11 carries four 64-byte records, and command 123 carries two 128-byte records. Each
    // is acknowledged with 0x02.
    EXPECT_EQ(client.Exchange(*scale, Packet(11, 0, standard)), std::vector<uint8_t>{0x02});
    EXPECT_EQ(client.Exchange(*scale, Packet(123, 0, large)), std::vector<uint8_t>{0x02});

    // Read at 128 bytes a record, the six records come back keyed by their number.
    auto stored = sim::StoredGoods(scale->Memory(), 128);
    ASSERT_EQ(stored.size(), 6u);
    for (int n : {11, 12, 13, 14}) {
        std::vector<uint8_t> expected = record(64, n);
        expected.resize(128, 0);  // a 64-byte record reads back zero-filled
        EXPECT_EQ(stored[n], expected) << n;
    }
    for (int n : {9998, 9999}) EXPECT_EQ(stored[n], record(128, n)) << n;
    // Read at the default size, the 128-byte record 9999 gives its first 64 bytes. Those match
    // record(64, 9999), because both records fill the same bytes the same way.
    EXPECT_EQ(sim::StoredGoods(scale->Memory())[9999], record(64, 9999));

    EXPECT_TRUE(scale->Journal().empty());
    scale->SetEcho({});
    // One echo per request, although the journal stayed empty.
    EXPECT_EQ(echoed, 2);
    scale->KeepJournal(true);
    EXPECT_TRUE(client.Exchange(*scale, Packet(103, 0)));
    // Once switched back on, the journal records requests again.
    EXPECT_EQ(scale->Journal().size(), 1u);
}

TEST(ScaleSimUdp, AFullGoodsMemoryRefusesNewItemsWithTheOverflowError) {
    auto scale = sim::ScaleSimulator::StartUdp();
    ASSERT_TRUE(scale);
    auto record = [](int number) {
        std::vector<uint8_t> bytes(64, 0x20);
        // The number goes as six BCD digits in bytes 36-38. 20000 gives 0x02, 0x00, 0x00, and 7
        // gives 0x00, 0x00, 0x07.
        bytes[36] = static_cast<uint8_t>((number / 100000 % 10) << 4 | number / 10000 % 10);
        bytes[37] = static_cast<uint8_t>((number / 1000 % 10) << 4 | number / 100 % 10);
        bytes[38] = static_cast<uint8_t>((number / 10 % 10) << 4 | number % 10);
        return bytes;
    };
    const size_t capacity = sim::GoodsCapacity(scale->Identity());
    ASSERT_EQ(capacity, 20000u);
    // Records 1 to 19999 are stored straight into memory, leaving one free place.
    for (int n = 1; n < static_cast<int>(capacity); ++n)
        sim::StoreGoodsRecord(scale->Memory(), record(n).data(), 64);

    // The last free place takes the first record; the next new one is refused, and the
    // records after it in the packet are not kept either.
    std::vector<uint8_t> payload;
    for (int n : {20000, 20001, 7}) {
        auto r = record(n);
        payload.insert(payload.end(), r.begin(), r.end());
    }
    UdpClient client;
    // Record 20000 takes the last place, and 20001 is refused with 0x04 0x00 0x03. Record 7 after
    // it is already held, so the count stays at capacity.
    EXPECT_EQ(client.Exchange(*scale, Packet(11, 0, payload)), (std::vector<uint8_t>{0x04, 0x00, 0x03}));
    const auto stored = sim::StoredGoods(scale->Memory());
    EXPECT_EQ(stored.size(), capacity);
    EXPECT_EQ(stored.count(20000), 1u);
    EXPECT_EQ(stored.count(20001), 0u);
    // An item the scale holds can still be written.
    EXPECT_EQ(client.Exchange(*scale, Packet(11, 1, record(7))), std::vector<uint8_t>{0x02});
}

TEST(ScaleSimUdp, InfoBlockAndErrorStatesAreLaidOutByteForByte) {
    auto scale = sim::ScaleSimulator::StartUdp();
    ASSERT_TRUE(scale);
    sim::InfoBlockConfig info;
    info.status = "3210";
    info.weight = "1250";
    info.intWeight = -2;
    info.weightStable = true;
    info.intTareWeight = 0x01020304;
    scale->SetInfoBlock(info);
    scale->SetErrorStates(
        {{.year = 2013, .month = 5, .day = 20, .hour = 14, .minute = 30, .error = 21, .fired = true}});
    UdpClient client;
    auto block = client.Exchange(*scale, Packet(103, 0));
    ASSERT_TRUE(block);
    // The status string "3210" must come out as the single byte 0xE4 at byte 3.
    EXPECT_EQ((*block)[3], 0xE4);
    // The weight text sits at bytes 99-104, padded with spaces to six characters.
    EXPECT_EQ(std::string(block->begin() + 99, block->begin() + 105), "1250  ");
    // intWeight -2 goes big-endian as 0xFF 0xFF 0xFF 0xFE at bytes 195-198. The tare 0x01020304
    // goes big-endian at bytes 200-203.
    EXPECT_EQ(std::vector<uint8_t>(block->begin() + 195, block->begin() + 205),
              (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFE, 1, 1, 2, 3, 4, 0}));

    auto states = client.Exchange(*scale, Packet(135, 0));
    ASSERT_TRUE(states);
    // Year (last two digits), month, day, hour and minute each go as one BCD byte. Error 21 ends
    // the entry as 0x15.
    EXPECT_EQ(std::vector<uint8_t>(states->begin() + 3, states->begin() + 11),
              (std::vector<uint8_t>{0x13, 0x05, 0x20, 0x14, 0x30, 0x00, 0x80, 0x15}));
    EXPECT_EQ((*states)[11], 0x00);
}

// The driver's side of a pseudo-terminal line. An exchange that expects an answer ends as
// soon as it is whole, so its wait is long: a busy machine may keep the simulator's thread
// from the line for a while. Only a wait for silence (or for a cut frame to end) is short.
struct SerialDriverSide {
    io::SerialPort port;
    // Read returns how many bytes arrived, and the reply is cut to that count. A silent or cut
    // answer therefore shows up as a short or empty vector.
    std::vector<uint8_t> Exchange(const std::vector<uint8_t>& packet, size_t expect, int timeoutMs = 5000) {
        std::vector<uint8_t> frame = sim::FramePacket(packet);
        EXPECT_TRUE(port.Write(frame.data(), frame.size())) << port.LastErrorText();
        std::vector<uint8_t> reply(expect);
        reply.resize(port.Read(reply.data(), expect, timeoutMs));
        return reply;
    }
    // A short answer (an acknowledgement, an error): its bytes, and nothing after them.
    std::vector<uint8_t> Short(const std::vector<uint8_t>& packet, size_t size) {
        std::vector<uint8_t> reply = Exchange(packet, size);
        uint8_t more = 0;
        // A 100 ms read for one more byte must come back empty, so nothing followed the short
        // answer.
        EXPECT_EQ(port.Read(&more, 1, 100), 0u) << "a byte after the answer";
        return reply;
    }
};

TEST(ScaleSimSerial, FramesRoundTripAtTheListeningRateOnly) {
    auto scale = sim::ScaleSimulator::StartSerial(38400);
    ASSERT_TRUE(scale);
    SerialDriverSide driver;
    ASSERT_TRUE(driver.port.Open(scale->SlavePath(), 38400)) << driver.port.LastErrorText();

    // A data reply comes framed, 301 bytes for the 259-byte packet.
    std::vector<uint8_t> frame = driver.Exchange(ReadPage(4095), 301);
    std::vector<uint8_t> reply;
    ASSERT_TRUE(sim::UnframePacket(frame, reply));
    EXPECT_EQ(reply[0], 14);
    EXPECT_EQ(reply[3], 0xAA);
    EXPECT_EQ(reply[10], 0xAA);
    EXPECT_EQ(std::vector<uint8_t>(reply.begin() + 17, reply.begin() + 21),
              (std::vector<uint8_t>{0x00, 0x00, 0x26, 0x66}));

    // At another rate the scale hears noise: no answer, and the journal says why.
    ASSERT_TRUE(driver.port.SetBaudRate(9600));
    // The line now runs at 9600 while the scale listens at 38400. The 300 ms wait ends empty.
    EXPECT_TRUE(driver.Exchange(ReadPage(4095), 301, 300).empty());
    ASSERT_TRUE(scale->WaitForJournal(2, 1000));
    auto journal = scale->Journal();
    // The journal keeps both requests with the rate each arrived at. The second is marked
    // unanswered and noted "wrong speed".
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0].baud, 38400);
    EXPECT_TRUE(journal[0].answered);
    EXPECT_EQ(journal[1].note, "wrong speed");
    EXPECT_EQ(journal[1].baud, 9600);
    EXPECT_FALSE(journal[1].answered);
}

TEST(ScaleSimSerial, AcksAndErrorsGoUnframedAndTheSessionSetsTheRate) {
    auto scale = sim::ScaleSimulator::StartSerial(9600);
    ASSERT_TRUE(scale);
    SerialDriverSide driver;
    ASSERT_TRUE(driver.port.Open(scale->SlavePath(), 9600));

    // A wrong code with baud code 2 is refused, unframed, with 3 bytes, and the listening rate
    // does not change.
    EXPECT_EQ(driver.Short(SessionPacket(1, 11111111, 2), 3), (std::vector<uint8_t>{0x04, 0x00, 0x01}));
    EXPECT_EQ(scale->ListenBaud(), 9600);
    // Byte 13 code 2 asks for 38400 from the acknowledgement on.
    EXPECT_EQ(driver.Short(SessionPacket(1, kDefaultSessionCode, 2), 1), std::vector<uint8_t>{0x02});
    EXPECT_EQ(scale->ListenBaud(), 38400);
    // The scale listens at 38400 from its acknowledgement on, so the driver's side must switch
    // before its next packet.
    ASSERT_TRUE(driver.port.SetBaudRate(38400));
    EXPECT_EQ(driver.Short(SessionPacket(2, kDefaultSessionCode), 1), std::vector<uint8_t>{0x02});
}

TEST(ScaleSimSerial, ReplyDelayHoldsTheFrame) {
    auto scale = sim::ScaleSimulator::StartSerial(9600);
    ASSERT_TRUE(scale);
    // The 200 ms hold applies to the serial frame just as it does to a UDP reply.
    scale->SetReplyDelay(200);
    SerialDriverSide driver;
    ASSERT_TRUE(driver.port.Open(scale->SlavePath(), 9600));
    const auto start = std::chrono::steady_clock::now();
    std::vector<uint8_t> frame = driver.Exchange(ReadPage(4095), 301, 3000);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    std::vector<uint8_t> reply;
    ASSERT_TRUE(sim::UnframePacket(frame, reply));
    EXPECT_EQ(reply[3], 0xAA);
}

TEST(ScaleSimSerial, GarbledAndCutFramesFailToDecode) {
    auto scale = sim::ScaleSimulator::StartSerial(9600);
    ASSERT_TRUE(scale);
    // One fault per occurrence of command 14: the first reply is garbled, the second cut, and the
    // third comes whole.
    scale->AddFault({.command = 14, .occurrence = 1, .kind = FaultKind::Garble});
    scale->AddFault({.command = 14, .occurrence = 2, .kind = FaultKind::Cut});
    SerialDriverSide driver;
    ASSERT_TRUE(driver.port.Open(scale->SlavePath(), 9600));
    std::vector<uint8_t> reply;

    // The garbled frame arrives at full length, but byte 150 has lost its top bit, and decoding
    // fails.
    std::vector<uint8_t> garbled = driver.Exchange(ReadPage(4095), 301);
    ASSERT_EQ(garbled.size(), 301u);
    EXPECT_EQ(garbled[150] & 0x80, 0);
    EXPECT_FALSE(sim::UnframePacket(garbled, reply));

    // Only 150 bytes of the cut frame arrive, so the read ends at its 2000 ms timeout with those
    // bytes.
    std::vector<uint8_t> cut = driver.Exchange(ReadPage(4095), 301, 2000);
    EXPECT_EQ(cut.size(), 150u);

    // After the two faults the scale frames correctly again.
    std::vector<uint8_t> whole = driver.Exchange(ReadPage(4095), 301);
    EXPECT_TRUE(sim::UnframePacket(whole, reply));
}

}  // namespace
