#include "driver/engine/udp_link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/driver/engine/arrival_stamps.h"

namespace {

// Two loopback hosts of this test process's own, each with a socket on a port the
// kernel picks, so parallel test programs never meet.
struct Host {
    io::UdpSocket socket;
    std::string ip;
    uint16_t port = 0;
    explicit Host(const std::string& address) : ip(address) {
        EXPECT_TRUE(socket.Bind(ip, 0)) << socket.LastErrorText();
        port = socket.LocalPort();
    }
};

std::string LoopbackNet() {
    std::random_device device;
    std::mt19937 random(device());
    std::uniform_int_distribution<int> part(1, 254);
    return "127." + std::to_string(part(random)) + "." + std::to_string(part(random)) + ".";
}

LinkClock::time_point In(int ms) {
    return LinkClock::now() + std::chrono::milliseconds(ms);
}

// Sends one byte through the link and has host answer it with `reply` from its socket.
// Returns where the request came from (the link's own end); port 0 when nothing came.
io::UdpEndpoint Answer(UdpLink& link, Host& host, uint8_t reply) {
    const uint8_t request = 0x0B;
    link.Send(&request, 1);
    std::vector<uint8_t> got;
    io::UdpEndpoint from;
    if (!host.socket.ReceiveFrom(got, from, 1000) || !host.socket.SendTo(from, &reply, 1)) return {};
    return from;
}

// The link names its peer before every exchange; a new address or port must take effect
// at once, and replies from the old peer must stop counting.
TEST(UdpLink, RepliesCountOnlyFromThePeerNamedLast) {
    const std::string net = LoopbackNet();
    Host first(net + "10"), second(net + "11");
    UdpLink link;

    link.SetPeer(first.ip, first.port);
    ASSERT_NE(Answer(link, first, 0x02).port, 0);
    EXPECT_EQ(link.Receive(259, In(1000)), std::vector<uint8_t>{0x02});

    link.SetPeer(second.ip, second.port);
    EXPECT_EQ(link.PeerAddress(), second.ip);
    const io::UdpEndpoint linkEnd = Answer(link, second, 0x03);
    ASSERT_NE(linkEnd.port, 0);
    EXPECT_EQ(link.Receive(259, In(1000)), std::vector<uint8_t>{0x03});
    // The old peer is a stranger now, and so is the right host from another port.
    const uint8_t stray = 0x05;
    ASSERT_TRUE(first.socket.SendTo(linkEnd, &stray, 1));
    Host samePlaceOtherPort(second.ip);
    ASSERT_TRUE(samePlaceOtherPort.socket.SendTo(linkEnd, &stray, 1));
    EXPECT_TRUE(link.Receive(259, In(100)).empty());

    // Back to the first peer by the same text as before.
    link.SetPeer(first.ip, first.port);
    ASSERT_NE(Answer(link, first, 0x06).port, 0);
    EXPECT_EQ(link.Receive(259, In(1000)), std::vector<uint8_t>{0x06});
}

// A datagram from the scale that already waited on the socket when a request went out is
// no answer to it (a doubled or late answer to an earlier one): it is passed over and
// counted, and the answer that comes after the send is taken.
TEST(UdpLink, ADatagramThatWaitedBeforeTheSendIsNoAnswer) {
    const ArrivalStampsOn stamps;
    ASSERT_TRUE(stamps.On());
    const std::string net = LoopbackNet();
    Host scale(net + "30");
    UdpLink link;
    link.SetPeer(scale.ip, scale.port);
    const io::UdpEndpoint linkEnd = Answer(link, scale, 0x02);
    ASSERT_NE(linkEnd.port, 0);
    EXPECT_EQ(link.Receive(259, In(1000)), std::vector<uint8_t>{0x02});
    EXPECT_EQ(link.StaleSinceSend(), 0);

    // The acknowledgement comes a second time, before the next request is sent.
    const uint8_t copy = 0x02;
    ASSERT_TRUE(scale.socket.SendTo(linkEnd, &copy, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const uint8_t request = 0x0B;
    link.Send(&request, 1);
    EXPECT_TRUE(link.Receive(259, In(100)).empty());  // only the copy came: nothing is taken
    EXPECT_EQ(link.StaleSinceSend(), 1);

    // Two copies wait, then the real answer comes: it is taken, the copies are not.
    ASSERT_TRUE(scale.socket.SendTo(linkEnd, &copy, 1));
    ASSERT_TRUE(scale.socket.SendTo(linkEnd, &copy, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    link.Send(&request, 1);
    EXPECT_EQ(link.StaleSinceSend(), 0);  // counting starts again at the send
    const uint8_t answer = 0x07;
    ASSERT_TRUE(scale.socket.SendTo(linkEnd, &answer, 1));
    EXPECT_EQ(link.Receive(259, In(1000)), std::vector<uint8_t>{0x07});
    EXPECT_EQ(link.StaleSinceSend(), 2);

    // Nothing waiting: the answer is taken at once and nothing is counted.
    ASSERT_NE(Answer(link, scale, 0x09).port, 0);
    EXPECT_EQ(link.Receive(259, In(1000)), std::vector<uint8_t>{0x09});
    EXPECT_EQ(link.StaleSinceSend(), 0);
}

// The wall clock's steps are told by its difference to the monotonic clock: a read's
// jitter is no step, a second either way is.
TEST(UdpLink, AWallClockStepIsToldFromTheReadsJitter) {
    const io::WallMoment then = io::WallMoment::Now();
    io::WallMoment now = io::WallMoment::Now();
    EXPECT_FALSE(io::WallMoment::SteppedSince(then, now));
    now.monotonicNs += 3'000'000'000;  // three seconds went by, the wall clock kept up
    now.wallNs += 3'000'000'000;
    EXPECT_FALSE(io::WallMoment::SteppedSince(then, now));
    for (const int64_t step : {-1'000'000'000LL, 1'000'000'000LL, -1'000'000LL}) {
        io::WallMoment stepped = now;
        stepped.wallNs += step;
        EXPECT_TRUE(io::WallMoment::SteppedSince(then, stepped)) << step;
    }
}

TEST(UdpLink, AnAddressThatNamesNoHostStopsSending) {
    const std::string net = LoopbackNet();
    Host scale(net + "20");
    UdpLink link;
    const uint8_t request = 0x0B;
    for (const char* bad : {"", "1.2.3", "x/../evil", "256.1.1.1"}) {
        SCOPED_TRACE(bad);
        link.SetPeer(scale.ip, scale.port);
        EXPECT_NO_THROW(link.Send(&request, 1));
        link.SetPeer(bad, scale.port);
        EXPECT_TRUE(link.PeerAddress().empty());
        EXPECT_THROW(link.Send(&request, 1), LinkError);
    }
    // The same address text in another spelling reaches the same host.
    link.SetPeer(" " + scale.ip + " ", scale.port);
    EXPECT_EQ(link.PeerAddress(), scale.ip);
    ASSERT_NE(Answer(link, scale, 0x02).port, 0);
    EXPECT_EQ(link.Receive(259, In(1000)), std::vector<uint8_t>{0x02});
}

// A reply longer than asked for is no reply of the scale's: it is not cut to size.
TEST(UdpLink, OverlongReplyIsNotTakenForOneOfTheRightLength) {
    Host scale(LoopbackNet() + "30");
    UdpLink link;
    link.SetPeer(scale.ip, scale.port);
    const uint8_t request = 0x0B;
    link.Send(&request, 1);
    std::vector<uint8_t> got;
    io::UdpEndpoint from;
    ASSERT_TRUE(scale.socket.ReceiveFrom(got, from, 1000));
    const std::vector<uint8_t> overlong(260, 0x11), exact(259, 0x22);
    ASSERT_TRUE(scale.socket.SendTo(from, overlong.data(), overlong.size()));
    ASSERT_TRUE(scale.socket.SendTo(from, exact.data(), exact.size()));
    EXPECT_EQ(link.Receive(259, In(1000)).size(), 260u);
    EXPECT_EQ(link.Receive(259, In(1000)), exact);
}

}  // namespace
