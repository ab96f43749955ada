#include "driver/engine/udp_link.h"

#include "common/system_utils.h"

UdpLink::UdpLink() {
    socket_.StampArrivals();
}

void UdpLink::SetPeer(const std::string& address, uint16_t port) {
    // Every exchange names the peer again; the same text needs no second parse.
    if (hasGiven_ && address == given_ && port == port_) return;
    given_ = address;
    hasGiven_ = true;
    port_ = port;
    const uint32_t number = IPStrToInt(address);
    if (number == 0) {
        peer_.clear();
        endpoint_ = {};
        return;
    }
    endpoint_ = {number, port};
    peer_ = endpoint_.AddressText();
}

namespace {

constexpr uint8_t kAck = 0x02;
constexpr uint8_t kErrorReply = 0x04;
// A reply of the scale is at most a whole packet.
constexpr size_t kPacketLength = 259;

}  // namespace

std::unique_ptr<Link> MakeUdpLink() {
    return std::make_unique<UdpLink>();
}

size_t UdpLink::Drain() {
    // Once the kernel stamps arrivals, whatever waits is passed over by its stamp when it
    // is received (ReceiveInto): no system call before every send. Without stamps the
    // socket is emptied here.
    if (stamped_) return 0;
    return socket_.Drain();
}

Link::Answer UdpLink::ReceiveAnswer(std::vector<uint8_t>& reply, std::chrono::milliseconds timeout) {
    ReceiveInto(reply, kPacketLength, LinkClock::now() + timeout);
    if (reply.size() == 1 && reply[0] == kAck) return Answer::Ack;
    return reply.size() >= 3 && reply[0] == kErrorReply ? Answer::Error : Answer::Other;
}

bool UdpLink::ReceiveData(std::vector<uint8_t>& reply, LinkClock::time_point deadline) {
    ReceiveInto(reply, kPacketLength, deadline);
    return true;
}

std::vector<uint8_t> UdpLink::ReceiveLate(LinkClock::time_point deadline) {
    return Receive(kPacketLength, deadline);
}

void UdpLink::Send(const uint8_t* data, size_t length) {
    if (peer_.empty()) throw LinkError("The scale's IP address is unset or wrong");
    sentAt_ = io::WallMoment::Now();
    sent_ = true;
    staleSinceSend_ = 0;
    if (!socket_.SendToPeer(endpoint_, data, length))
        throw LinkError("UDP send failed: " + socket_.LastErrorText());
}

std::vector<uint8_t> UdpLink::Receive(size_t maxLength, LinkClock::time_point deadline) {
    std::vector<uint8_t> datagram;
    ReceiveInto(datagram, maxLength, deadline);
    return datagram;
}

void UdpLink::ReceiveInto(std::vector<uint8_t>& reply, size_t maxLength, LinkClock::time_point deadline) {
    io::UdpEndpoint from;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - LinkClock::now()).count();
        if (left <= 0) break;
        // A longer datagram is no reply of the scale's; reading one byte beyond the limit
        // keeps it from passing for one cut to size.
        if (!socket_.ReceiveFrom(reply, from, static_cast<int>(left), maxLength + 1)) break;
        // Only the scale itself may answer: anything from another host or port is
        // ignored, and the wait goes on until the same deadline.
        if (peer_.empty() || !(from == endpoint_)) continue;
        int64_t arrival = 0;
        if (socket_.LastArrival(arrival)) stamped_ = true;
        // It had arrived before the request went out: a doubled or late answer to an
        // earlier one. It is counted (the exchange did not go cleanly) and passed over.
        if (ArrivedBeforeTheSend()) {
            ++staleSinceSend_;
            continue;
        }
        return;
    }
    reply.clear();
}

bool UdpLink::ArrivedBeforeTheSend() const {
    int64_t arrival = 0;
    // No stamp: taken as it comes, as without the check.
    if (!sent_ || !socket_.LastArrival(arrival) || arrival >= sentAt_.wallNs) return false;
    // The kernel stamps arrivals only on the wall clock, which can be set. Stepped back
    // since the send, it would make the answer itself look older than the request; so
    // when it was stepped the stamp proves nothing and the datagram is taken, as without
    // the check. (A step smaller than a clock read's jitter goes unnoticed: an answer
    // arriving within that much of its request would be passed over, and the exchange
    // would end in a resend, the way a lost answer does.) A step before the send can
    // only make a stale datagram look newer, which lets it through as before.
    return !io::WallMoment::SteppedSince(sentAt_, io::WallMoment::Now());
}
