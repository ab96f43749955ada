#pragma once

// Addresses nothing answers, for tests of a scale that is off or a daemon that hangs. Each
// is a socket of the test's own on a free loopback address (127.x.y.z), never an address
// of some network that a shop, a lab or a provider may use: a test run talks to no other
// machine, whatever the network it runs in.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testutil {

// A UDP socket bound to a free 127.x.y.z on the port (the scale port by default) that
// reads nothing and answers nothing: to a driver it is a scale that is switched off.
class SilentUdpPeer {
  public:
    explicit SilentUdpPeer(uint16_t port = 5001);
    ~SilentUdpPeer();
    SilentUdpPeer(const SilentUdpPeer&) = delete;
    SilentUdpPeer& operator=(const SilentUdpPeer&) = delete;
    const std::string& Address() const { return address_; }

  private:
    int fd_ = -1;
    std::string address_;
};

// A TCP port on a free 127.x.y.z that listens and never accepts. Its queue of connections
// is kept full with connections of its own, so that a further connect is never answered
// and waits out its time-out, as against a computer that is off.
class SilentTcpPeer {
  public:
    explicit SilentTcpPeer(uint16_t port);
    ~SilentTcpPeer();
    SilentTcpPeer(const SilentTcpPeer&) = delete;
    SilentTcpPeer& operator=(const SilentTcpPeer&) = delete;
    const std::string& Address() const { return address_; }
    uint16_t Port() const { return port_; }

  private:
    int listener_ = -1;
    std::vector<int> fillers_;
    std::string address_;
    uint16_t port_ = 0;
};

// Rows for the program's list of scales, named "Scale 1" on: the scale at the address
// answering on row answeringRow (from 0), every other row at a loopback address of its own
// (127.1.0.0 on, never the answering one) that the test does not ask.
std::vector<std::pair<std::string, std::string>> StandInScaleRows(int rows, int answeringRow,
                                                                  const std::string& answering);

}  // namespace testutil
