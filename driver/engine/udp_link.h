#pragma once

// The UDP transport: one datagram per packet to the scale's address, replies taken only
// from that address and port (the socket is connected there, so the kernel keeps the
// route and passes nothing else on).
//
// A datagram that already waited on the socket when the request went out cannot be its
// answer: the kernel stamps each arrival, the link reads the same clock just before each
// send, and a datagram stamped before the send is passed over (see ReceiveInto). That
// keeps a doubled acknowledgement, which carries nothing to compare, from passing for
// the next packet's without a drain (a system call) before every send: a clean exchange
// costs a send and a receive, as a bare replay of its datagrams does, and a doubled answer
// one receive more, in the exchange after it. Only when the kernel gives no stamps is the
// socket drained before each send.

#include <string>

#include "driver/engine/transport_link.h"
#include "platform/io/udp_socket.h"

class UdpLink : public Link {
  public:
    UdpLink();
    // The scale's address as dotted text (as the state record holds it) and its port.
    // An address that is not a valid IPv4 text leaves the link without a peer: sending
    // then fails.
    void SetPeer(const std::string& address, uint16_t port);
    const std::string& PeerAddress() const { return peer_; }

    // The transport's own steps, datagram by datagram.
    // Puts the bytes on the line as they are; throws LinkError when that fails.
    void Send(const uint8_t* data, size_t length);
    // One datagram of at most maxLength bytes from the scale's own address and port
    // (others are ignored) before the deadline; empty on silence.
    std::vector<uint8_t> Receive(size_t maxLength, LinkClock::time_point deadline);
    // The same into reply, whose room is kept from one exchange to the next.
    void ReceiveInto(std::vector<uint8_t>& reply, size_t maxLength, LinkClock::time_point deadline);

    // The link as the protocol core sees it.
    void Aim(const LinkTarget& target) override { SetPeer(target.address, target.port); }
    bool Open(bool /*connecting*/) override { return true; }
    void Close() override {}
    size_t Drain() override;
    void SendPacket(const uint8_t* packet, size_t length) override { Send(packet, length); }
    Answer ReceiveAnswer(std::vector<uint8_t>& reply, std::chrono::milliseconds timeout) override;
    bool ReceiveData(std::vector<uint8_t>& reply, LinkClock::time_point deadline) override;
    std::vector<uint8_t> ReceiveLate(LinkClock::time_point deadline) override;
    // How many datagrams from the scale were passed over since the last send because
    // they had arrived before it; counting starts again at every send.
    int StaleSinceSend() const override { return staleSinceSend_; }

  private:
    io::UdpSocket socket_;
    std::string given_;  // the address text last handed to SetPeer, as it was
    bool hasGiven_ = false;
    std::string peer_;  // its canonical dotted form; empty when it named no address
    uint16_t port_ = 0;
    io::UdpEndpoint endpoint_;
    io::WallMoment sentAt_;  // just before the last send
    bool sent_ = false;
    int staleSinceSend_ = 0;
    bool stamped_ = false;  // the scale's datagrams come with arrival stamps
    bool ArrivedBeforeTheSend() const;
};
