#include "platform/io/udp_socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// A loopback address of this test process's own, so parallel test programs never meet.
std::string PickLoopback() {
    std::random_device device;
    std::mt19937 random(device());
    std::uniform_int_distribution<int> part(1, 254);
    return "127." + std::to_string(part(random)) + "." + std::to_string(part(random)) + "." +
           std::to_string(part(random));
}

// Binds a socket to some loopback address and a port the kernel picks.
struct BoundPeer {
    io::UdpSocket socket;
    std::string ip;
    uint16_t port = 0;
    BoundPeer() {
        ip = PickLoopback();
        EXPECT_TRUE(socket.Bind(ip, 0)) << socket.LastErrorText();
        port = socket.LocalPort();
    }
};

TEST(UdpSocket, DatagramArrivesWholeWithItsSender) {
    BoundPeer server;
    io::UdpSocket client;
    std::vector<uint8_t> packet(259);
    for (size_t i = 0; i < packet.size(); ++i) packet[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(client.SendTo(server.ip, server.port, packet.data(), packet.size()))
        << client.LastErrorText();

    std::vector<uint8_t> got;
    std::string fromIp;
    uint16_t fromPort = 0;
    ASSERT_TRUE(server.socket.ReceiveFrom(got, fromIp, fromPort, 1000));
    EXPECT_EQ(got, packet);

    // The answer goes back to where the request came from.
    const uint8_t ack = 0x02;
    ASSERT_TRUE(server.socket.SendTo(fromIp, fromPort, &ack, 1));
    std::string ip;
    uint16_t port = 0;
    ASSERT_TRUE(client.ReceiveFrom(got, ip, port, 1000));
    EXPECT_EQ(got, std::vector<uint8_t>{0x02});
    EXPECT_EQ(ip, server.ip);
    EXPECT_EQ(port, server.port);
}

TEST(UdpSocket, LongDatagramIsCutAtMaxLength) {
    BoundPeer server;
    io::UdpSocket client;
    std::vector<uint8_t> packet(400, 0x55);
    ASSERT_TRUE(client.SendTo(server.ip, server.port, packet.data(), packet.size()));
    std::vector<uint8_t> got;
    std::string ip;
    uint16_t port = 0;
    ASSERT_TRUE(server.socket.ReceiveFrom(got, ip, port, 1000, 259));
    EXPECT_EQ(got.size(), 259u);
}

TEST(UdpSocket, ReceiveWaitsForTheTimeOutAndNoLonger) {
    BoundPeer server;
    std::vector<uint8_t> got{1, 2, 3};
    std::string ip;
    uint16_t port = 0;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(server.socket.ReceiveFrom(got, ip, port, 150));
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(140));
    EXPECT_LT(elapsed, std::chrono::milliseconds(1000));
    EXPECT_TRUE(got.empty());
}

// Each call keeps its own time-out, whatever the calls before it asked for.
TEST(UdpSocket, EveryReceiveWaitsItsOwnTimeOut) {
    BoundPeer server;
    std::vector<uint8_t> got;
    std::string ip;
    uint16_t port = 0;
    // The first wait is far longer than the slack below, so a later call that kept
    // it could not pass; the slack itself allows for a loaded machine.
    for (int timeoutMs : {600, 60, 60, 0, 200}) {
        SCOPED_TRACE(timeoutMs);
        auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(server.socket.ReceiveFrom(got, ip, port, timeoutMs));
        auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_GE(elapsed, std::chrono::milliseconds(timeoutMs) - std::chrono::milliseconds(5));
        EXPECT_LT(elapsed, std::chrono::milliseconds(timeoutMs + 250));
    }
}

TEST(UdpSocket, DrainDropsOnlyWhatIsAlreadyWaiting) {
    BoundPeer server;
    io::UdpSocket client;
    for (uint8_t i = 0; i < 3; ++i) ASSERT_TRUE(client.SendTo(server.ip, server.port, &i, 1));
    // Loopback delivery is immediate: the three are waiting once SendTo returns.
    std::vector<uint8_t> got;
    std::string ip;
    uint16_t port = 0;
    server.socket.Drain();
    EXPECT_FALSE(server.socket.ReceiveFrom(got, ip, port, 50));

    const uint8_t fresh = 9;
    ASSERT_TRUE(client.SendTo(server.ip, server.port, &fresh, 1));
    ASSERT_TRUE(server.socket.ReceiveFrom(got, ip, port, 1000));
    EXPECT_EQ(got, std::vector<uint8_t>{9});
}

// A flood from another host must not hold the driver in the drain: it stops after the
// number of datagrams it was given, and the rest stay for the receive to filter.
TEST(UdpSocket, DrainStopsAfterItsLimit) {
    BoundPeer server;
    io::UdpSocket client;
    for (uint8_t i = 0; i < 6; ++i) ASSERT_TRUE(client.SendTo(server.ip, server.port, &i, 1));
    server.socket.Drain(4);
    std::vector<uint8_t> got;
    std::string ip;
    uint16_t port = 0;
    for (uint8_t expected : {4, 5}) {
        ASSERT_TRUE(server.socket.ReceiveFrom(got, ip, port, 1000));
        EXPECT_EQ(got, std::vector<uint8_t>{expected});
    }
    EXPECT_FALSE(server.socket.ReceiveFrom(got, ip, port, 50));
}

// The receive buffer is kept between calls: a short datagram after a long one must come
// back at its own length, with nothing of the long one behind it.
TEST(UdpSocket, EachDatagramKeepsItsOwnLengthAndSender) {
    BoundPeer server;
    BoundPeer client;
    const std::vector<uint8_t> longOne(300, 0xAA), shortOne{1, 2, 3}, empty;
    for (const std::vector<uint8_t>* packet : {&longOne, &shortOne, &empty, &longOne}) {
        SCOPED_TRACE(packet->size());
        ASSERT_TRUE(client.socket.SendTo(server.ip, server.port, packet->data(), packet->size()));
        std::vector<uint8_t> got{9, 9};
        io::UdpEndpoint from;
        ASSERT_TRUE(server.socket.ReceiveFrom(got, from, 1000));
        EXPECT_EQ(got, *packet);
        EXPECT_EQ(from.AddressText(), client.ip);
        EXPECT_EQ(from.port, client.port);
    }
    // The reply goes back by the sender as received, without a text in between.
    io::UdpEndpoint from;
    std::vector<uint8_t> got;
    ASSERT_TRUE(client.socket.SendTo(server.ip, server.port, shortOne.data(), shortOne.size()));
    ASSERT_TRUE(server.socket.ReceiveFrom(got, from, 1000));
    const uint8_t ack = 0x02;
    ASSERT_TRUE(server.socket.SendTo(from, &ack, 1));
    ASSERT_TRUE(client.socket.ReceiveFrom(got, from, 1000));
    EXPECT_EQ(got, std::vector<uint8_t>{0x02});
    EXPECT_EQ(from.AddressText(), server.ip);
    EXPECT_EQ(from.port, server.port);
}

// Datagrams that already wait come one receive each, in order, each with its length,
// sender and arrival stamp, and a drain drops what is left.
TEST(UdpSocket, DatagramsThatWaitComeOneByOneWithTheirSenderAndArrivalStamp) {
    BoundPeer server;
    BoundPeer other;
    server.socket.StampArrivals();
    io::UdpSocket client;
    const std::vector<std::vector<uint8_t>> packets = {{1}, std::vector<uint8_t>(259, 0x55), {3, 3, 3}};
    // A first receive opens the stamps before the datagrams come.
    std::vector<uint8_t> got;
    io::UdpEndpoint from;
    EXPECT_FALSE(server.socket.ReceiveFrom(got, from, 1, 300));
    const int64_t before = io::WallMoment::Now().wallNs;
    for (const auto& packet : packets)
        ASSERT_TRUE(client.SendTo(server.ip, server.port, packet.data(), packet.size()));
    const uint8_t stray = 7;
    ASSERT_TRUE(other.socket.SendTo(server.ip, server.port, &stray, 1));
    const int64_t after = io::WallMoment::Now().wallNs;

    int64_t previous = before;
    for (size_t i = 0; i < packets.size(); ++i) {
        ASSERT_TRUE(server.socket.ReceiveFrom(got, from, i == 0 ? 1000 : 0, 260));
        EXPECT_EQ(got, packets[i]);
        EXPECT_EQ(from.AddressText(), "127.0.0.1");
        int64_t arrival = 0;
        ASSERT_TRUE(server.socket.LastArrival(arrival));
        EXPECT_GE(arrival, previous);
        EXPECT_LE(arrival, after);
        previous = arrival;
    }
    ASSERT_TRUE(server.socket.ReceiveFrom(got, from, 0, 260));
    EXPECT_EQ(got, std::vector<uint8_t>{7});
    EXPECT_EQ(from.AddressText(), other.ip);
    EXPECT_EQ(from.port, other.port);

    // A drain counts what still waits.
    for (const auto& packet : packets)
        ASSERT_TRUE(client.SendTo(server.ip, server.port, packet.data(), packet.size()));
    ASSERT_TRUE(server.socket.ReceiveFrom(got, from, 1000, 260));
    EXPECT_EQ(server.socket.Drain(), 2u);
    EXPECT_FALSE(server.socket.ReceiveFrom(got, from, 50, 260));
}

// A socket that talks to one peer hears that peer only; a datagram the peer's host
// refused (nothing listened on its port) fails no send after it; aimed at another peer,
// it talks to that one.
TEST(UdpSocket, ASocketForOnePeerHearsOnlyItAndOutlivesARefusal) {
    io::UdpEndpoint nobody;
    {
        BoundPeer gone;  // a port nothing listens on once it is closed
        ASSERT_TRUE(io::UdpEndpoint::FromText(gone.ip, gone.port, nobody));
    }
    io::UdpSocket client;
    const uint8_t request = 0x11;
    ASSERT_TRUE(client.SendToPeer(nobody, &request, 1)) << client.LastErrorText();
    // The refusal comes back at once on loopback; the sends after it still go.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(client.SendToPeer(nobody, &request, 1)) << client.LastErrorText();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        BoundPeer scale;
        BoundPeer other;
        io::UdpEndpoint scaleAt;
        ASSERT_TRUE(io::UdpEndpoint::FromText(scale.ip, scale.port, scaleAt));
        ASSERT_TRUE(client.SendToPeer(scaleAt, &request, 1)) << client.LastErrorText();
        std::vector<uint8_t> got;
        io::UdpEndpoint from;
        ASSERT_TRUE(scale.socket.ReceiveFrom(got, from, 1000));
        EXPECT_EQ(got, std::vector<uint8_t>{request});
        // Another host's datagram first, then the scale's answer: only the answer comes.
        const uint8_t stray = 0x77, answer = 0x02;
        ASSERT_TRUE(other.socket.SendTo(from, &stray, 1));
        ASSERT_TRUE(scale.socket.SendTo(from, &answer, 1));
        ASSERT_TRUE(client.ReceiveFrom(got, from, 1000)) << client.LastErrorText();
        EXPECT_EQ(got, std::vector<uint8_t>{answer});
        EXPECT_EQ(from, scaleAt);
        EXPECT_FALSE(client.ReceiveFrom(got, from, 50));
    }
}

TEST(UdpSocket, EndpointTextsBothWays) {
    struct Case {
        const char* text;
        bool valid;
        uint32_t address;
        const char* canonical;
    };
    const Case cases[] = {
        {"127.0.0.1", true, 0x7F000001u, "127.0.0.1"},
        {"10.20.30.40", true, 0x0A141E28u, "10.20.30.40"},
        {"255.255.255.255", true, 0xFFFFFFFFu, "255.255.255.255"},
        {"0.0.0.0", true, 0u, "0.0.0.0"},
        {"", false, 0u, ""},
        {"300.1.2.3", false, 0u, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        io::UdpEndpoint endpoint{1, 1};
        ASSERT_EQ(io::UdpEndpoint::FromText(c.text, 5001, endpoint), c.valid);
        if (!c.valid) continue;
        EXPECT_EQ(endpoint.address, c.address);
        EXPECT_EQ(endpoint.port, 5001);
        EXPECT_EQ(endpoint.AddressText(), c.canonical);
    }
}

TEST(UdpSocket, SecondBindOnTheSameAddressFailsAsInUse) {
    BoundPeer first;
    io::UdpSocket second;
    EXPECT_FALSE(second.Bind(first.ip, first.port));
    EXPECT_TRUE(second.LastBindAddressInUse());
    EXPECT_FALSE(second.LastErrorText().empty());
}

TEST(UdpSocket, BadAddressesAreRefusedWithAText) {
    io::UdpSocket socket;
    const uint8_t byte = 0;
    EXPECT_FALSE(socket.SendTo("", 5001, &byte, 1));
    EXPECT_FALSE(socket.SendTo("300.1.2.3", 5001, &byte, 1));
    EXPECT_FALSE(socket.LastErrorText().empty());
    EXPECT_FALSE(socket.Bind("1.2.3.x.4", 0));
}

}  // namespace
