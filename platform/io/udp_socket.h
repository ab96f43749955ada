#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace io {

// An IPv4 address and port in host byte order. The exchange loops pass and compare these
// instead of address texts: formatting and parsing a text for every datagram cost more
// than the datagram itself on loopback.
struct UdpEndpoint {
    uint32_t address = 0;
    uint16_t port = 0;

    bool operator==(const UdpEndpoint&) const = default;
    // The address as dotted text ("127.0.0.1").
    std::string AddressText() const;
    // An IPv4 address text (or a host name) and a port; false when the text names no address.
    static bool FromText(const std::string& ip, uint16_t port, UdpEndpoint& endpoint);
};

// Where a host name that is no IPv4 address text goes: the IPv4 addresses (as text) it
// stands for, none when it is not found. Without one set, the system's resolver decides.
// The test programs set their own step, so that a test asks no name server of the
// network; nullptr gives the decision back to the system.
using HostResolver = std::function<std::vector<std::string>(const std::string& host)>;
void SetHostResolverForTests(HostResolver resolver);

// A moment on the wall clock (CLOCK_REALTIME, which the kernel stamps arrivals with),
// read together with the monotonic clock. The wall clock can be set, the monotonic one
// cannot, and both are slewed alike: their difference changes only when the wall clock
// is stepped, so comparing it between two moments tells whether wall-clock times taken
// at those moments may be compared. Both reads go through the vDSO, no system call.
struct WallMoment {
    int64_t wallNs = 0;
    int64_t monotonicNs = 0;
    static WallMoment Now();
    // Whether the wall clock was stepped between then and now by more than a read's jitter.
    static bool SteppedSince(const WallMoment& then, const WallMoment& now);
};

// A blocking IPv4 UDP socket with receive deadlines. The engine runs on the caller's
// thread, so every wait is bounded by a time-out instead of an event loop.
class UdpSocket {
  public:
    UdpSocket();
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // Binds to ip:port (ip "" or "0.0.0.0" = any). SO_REUSEADDR stays off, so a second
    // simulated scale on the same address fails here instead of sharing the port.
    bool Bind(const std::string& ip, uint16_t port);
    // True when the last failed Bind failed because the address was taken.
    bool LastBindAddressInUse() const { return addressInUse_; }
    // The port actually bound (useful after Bind(ip, 0)); 0 when unbound.
    uint16_t LocalPort() const;

    bool SendTo(const std::string& ip, uint16_t port, const uint8_t* data, size_t length);
    bool SendTo(const UdpEndpoint& to, const uint8_t* data, size_t length);
    // Sends to the one peer this socket talks to, connecting it there first (again when
    // the peer changes): the kernel then keeps the route between sends instead of finding
    // it for each datagram, and receives take datagrams from that peer only. A socket that
    // serves several peers (a scale answering its callers) uses SendTo.
    bool SendToPeer(const UdpEndpoint& peer, const uint8_t* data, size_t length);
    // Waits up to timeoutMs for one datagram (up to maxLength bytes, longer ones are cut).
    // false on time-out or error; a negative timeoutMs waits without limit.
    bool ReceiveFrom(std::vector<uint8_t>& data, std::string& fromIp, uint16_t& fromPort, int timeoutMs,
                     size_t maxLength = 65536);
    bool ReceiveFrom(std::vector<uint8_t>& data, UdpEndpoint& from, int timeoutMs, size_t maxLength = 65536);
    // Discards the datagrams already waiting, so a late answer to an earlier request
    // is never taken for the answer to the next one. It discards at most maxDatagrams,
    // so a host that floods the port cannot hold the caller here; whatever is left is
    // filtered by the next receive.
    // Returns how many datagrams it dropped.
    size_t Drain(size_t maxDatagrams = 1024);
    // Has the kernel stamp every datagram's arrival (SO_TIMESTAMPING, a software stamp
    // on the wall clock). It costs no system call per datagram: the stamp comes with the
    // receive itself.
    void StampArrivals();
    // When the datagram last received arrived, in ns of the wall clock; false when it
    // carried no stamp (stamps off, or the kernel gave none).
    bool LastArrival(int64_t& wallNs) const {
        wallNs = lastArrivalNs_;
        return hasArrival_;
    }
    std::string LastErrorText() const { return lastError_; }

  private:
    bool EnsureOpen();
    void SetError(const std::string& what, int error);

    int fd_ = -1;
    long long receiveLimitUs_ = -1;  // the receive time-out last set on fd_, in microseconds
    // Where a datagram lands before it is copied out at its true length, with the room for
    // its arrival stamp and the receive's message header pointing at both. They are kept
    // between calls and built again only when the length changes: a fresh zero-filled
    // buffer of the largest datagram for every receive was most of a simulated scale's
    // work per request.
    std::vector<uint8_t> receiveBuffer_;
    struct Receiving;
    std::unique_ptr<Receiving> receiving_;
    void PrepareReceive(size_t maxLength);
    bool connected_ = false;
    UdpEndpoint peer_;  // where the socket is connected, when connected_
    bool addressInUse_ = false;
    std::string lastError_;
    bool stampArrivals_ = false;
    bool hasArrival_ = false;
    int64_t lastArrivalNs_ = 0;
};

}  // namespace io
