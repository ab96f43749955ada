#pragma once

// The UDP transport: one datagram per packet to the scale's address, replies taken only
// from that address and port.
//
// A datagram that already waited on the socket when the request went out cannot be its
// answer: the kernel stamps each arrival, the link reads the same clock just before each
// send, and a datagram stamped before the send is passed over (see ReceiveInto). That
// keeps a doubled acknowledgement, which carries nothing to compare, from passing for
// the next packet's without a drain (a system call) before every send.

#include <string>

#include "driver/engine/link.h"
#include "platform/io/udp_socket.h"

class UdpLink : public Link {
  public:
    UdpLink();
    // The scale's address as dotted text (as the state record holds it) and its port.
    // An address that is not a valid IPv4 text leaves the link without a peer: sending
    // then fails.
    void SetPeer(const std::string& address, uint16_t port);
    const std::string& PeerAddress() const { return peer_; }

    bool IsOpen() const override { return true; }
    void Close() override {}
    void Drain() override;
    void Send(const uint8_t* data, size_t length) override;
    std::vector<uint8_t> Receive(size_t maxLength, LinkClock::time_point deadline) override;
    void ReceiveInto(std::vector<uint8_t>& reply, size_t maxLength, LinkClock::time_point deadline) override;
    // How many datagrams from the scale were passed over since the last send because
    // they had arrived before it; counting starts again at every send.
    int StaleSinceSend() const { return staleSinceSend_; }
    // How many datagrams the last Drain threw away.
    size_t DrainedLast() const { return drainedLast_; }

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
    size_t drainedLast_ = 0;
    bool ArrivedBeforeTheSend() const;
};
