#include "platform/io/udp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/errqueue.h>
#include <linux/net_tstamp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <mutex>

namespace io {

namespace {

std::mutex& ResolverMutex() {
    static std::mutex mutex;
    return mutex;
}
HostResolver& TestResolver() {
    static HostResolver resolver;
    return resolver;
}

// Resolves an IPv4 address text (or a host name) into a socket address.
bool Resolve(const std::string& ip, uint16_t port, sockaddr_in& address) {
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (ip.empty()) {
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        return true;
    }
    if (inet_pton(AF_INET, ip.c_str(), &address.sin_addr) == 1) return true;
    HostResolver resolver;
    {
        std::lock_guard lock(ResolverMutex());
        resolver = TestResolver();
    }
    if (resolver) {
        for (const std::string& text : resolver(ip))
            if (inet_pton(AF_INET, text.c_str(), &address.sin_addr) == 1) return true;
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(ip.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
    address.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

sockaddr_in ToSockaddr(const UdpEndpoint& endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(endpoint.address);
    address.sin_port = htons(endpoint.port);
    return address;
}

int64_t Nanoseconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// How far apart the two clock reads of one WallMoment may fall (the thread can be
// preempted between them) before a change of their difference counts as a step. A
// step smaller than this goes unnoticed; see SteppedSince's callers for what that costs.
constexpr int64_t kReadJitterNs = 200000;

// The software arrival stamp a received message carries, if any.
bool ArrivalStamp(msghdr& message, int64_t& wallNs) {
    if ((message.msg_flags & MSG_CTRUNC) != 0) return false;
    bool found = false;
    for (cmsghdr* part = CMSG_FIRSTHDR(&message); part != nullptr; part = CMSG_NXTHDR(&message, part)) {
        if (part->cmsg_level != SOL_SOCKET || part->cmsg_type != SCM_TIMESTAMPING) continue;
        scm_timestamping stamps{};
        std::memcpy(&stamps, CMSG_DATA(part), sizeof(stamps));
        const timespec& software = stamps.ts[0];
        if (software.tv_sec == 0 && software.tv_nsec == 0) continue;
        wallNs = static_cast<int64_t>(software.tv_sec) * 1000000000 + software.tv_nsec;
        found = true;
    }
    return found;
}

constexpr size_t kControlSpace = CMSG_SPACE(sizeof(scm_timestamping));

}  // namespace

void SetHostResolverForTests(HostResolver resolver) {
    std::lock_guard lock(ResolverMutex());
    TestResolver() = std::move(resolver);
}

WallMoment WallMoment::Now() {
    WallMoment moment;
    moment.wallNs = Nanoseconds(CLOCK_REALTIME);
    moment.monotonicNs = Nanoseconds(CLOCK_MONOTONIC);
    return moment;
}

bool WallMoment::SteppedSince(const WallMoment& then, const WallMoment& now) {
    const int64_t drift = (now.wallNs - now.monotonicNs) - (then.wallNs - then.monotonicNs);
    return drift > kReadJitterNs || drift < -kReadJitterNs;
}

std::string UdpEndpoint::AddressText() const {
    char text[INET_ADDRSTRLEN] = {};
    char* at = text;
    char* const end = text + sizeof(text);
    for (int shift = 24; shift >= 0; shift -= 8) {
        at = std::to_chars(at, end, (address >> shift) & 0xFF).ptr;
        if (shift > 0) *at++ = '.';
    }
    return std::string(text, at);
}

bool UdpEndpoint::FromText(const std::string& ip, uint16_t port, UdpEndpoint& endpoint) {
    sockaddr_in address;
    if (ip.empty() || !Resolve(ip, port, address)) return false;
    endpoint.address = ntohl(address.sin_addr.s_addr);
    endpoint.port = port;
    return true;
}

struct UdpSocket::Receiving {
    size_t length = 0;  // the room the header was built for
    sockaddr_in sender{};
    iovec part{};
    msghdr header{};
    alignas(cmsghdr) char control[kControlSpace]{};
};

UdpSocket::UdpSocket() = default;

UdpSocket::~UdpSocket() {
    if (fd_ >= 0) ::close(fd_);
}

bool UdpSocket::EnsureOpen() {
    if (fd_ >= 0) return true;
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    receiveLimitUs_ = -1;  // a new socket has no receive time-out yet
    connected_ = false;
    if (fd_ < 0) {
        SetError("socket", errno);
        return false;
    }
    if (stampArrivals_) StampArrivals();
    return true;
}

void UdpSocket::StampArrivals() {
    stampArrivals_ = true;
    if (fd_ < 0) return;  // set when the socket is opened
    // A software stamp taken when the datagram comes in, reported only when it was taken
    // then: unlike SO_TIMESTAMPNS, which stamps a datagram that came in unstamped with the
    // time it is read (so it is at first, for a moment after the first socket of the
    // host asks, while the kernel switches stamping on), this never gives a time that is
    // not the arrival. A datagram without a stamp is taken as it comes, as is every one
    // when the kernel refuses the option.
    const int flags = SOF_TIMESTAMPING_RX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE;
    ::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPING, &flags, sizeof(flags));
}

void UdpSocket::SetError(const std::string& what, int error) {
    lastError_ = what + ": " + std::strerror(error);
}

bool UdpSocket::Bind(const std::string& ip, uint16_t port) {
    addressInUse_ = false;
    sockaddr_in address;
    if (!Resolve(ip == "0.0.0.0" ? std::string() : ip, port, address)) {
        lastError_ = "bind: unknown address \"" + ip + "\"";
        return false;
    }
    if (!EnsureOpen()) return false;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        int error = errno;
        addressInUse_ = error == EADDRINUSE;
        SetError("bind " + ip + ":" + std::to_string(port), error);
        // A socket that failed to bind is dropped, so the caller may try another address.
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    return true;
}

uint16_t UdpSocket::LocalPort() const {
    if (fd_ < 0) return 0;
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

bool UdpSocket::SendTo(const std::string& ip, uint16_t port, const uint8_t* data, size_t length) {
    UdpEndpoint to;
    if (!UdpEndpoint::FromText(ip, port, to)) {
        lastError_ = "send: unknown address \"" + ip + "\"";
        return false;
    }
    return SendTo(to, data, length);
}

bool UdpSocket::SendTo(const UdpEndpoint& to, const uint8_t* data, size_t length) {
    if (!EnsureOpen()) return false;
    const sockaddr_in address = ToSockaddr(to);
    for (;;) {
        ssize_t sent = ::sendto(fd_, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
                                sizeof(address));
        if (sent >= 0) {
            if (static_cast<size_t>(sent) == length) return true;
            lastError_ = "send: datagram cut short";
            return false;
        }
        if (errno == EINTR) continue;
        SetError("send to " + to.AddressText() + ":" + std::to_string(to.port), errno);
        return false;
    }
}

bool UdpSocket::SendToPeer(const UdpEndpoint& peer, const uint8_t* data, size_t length) {
    if (!EnsureOpen()) return false;
    if (!connected_ || !(peer_ == peer)) {
        const sockaddr_in address = ToSockaddr(peer);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            connected_ = false;
            SetError("connect to " + peer.AddressText() + ":" + std::to_string(peer.port), errno);
            return false;
        }
        connected_ = true;
        peer_ = peer;
    }
    // A connected socket hears of an earlier datagram the peer's host refused (nothing
    // listened on its port) at its next call, this send among them: that is no failure
    // of this datagram, which goes on its way once the refusal is told.
    for (int refusals = 0;;) {
        const ssize_t sent = ::send(fd_, data, length, MSG_NOSIGNAL);
        if (sent >= 0) {
            if (static_cast<size_t>(sent) == length) return true;
            lastError_ = "send: datagram cut short";
            return false;
        }
        if (errno == EINTR) continue;
        if (errno == ECONNREFUSED && ++refusals <= 3) continue;
        SetError("send to " + peer.AddressText() + ":" + std::to_string(peer.port), errno);
        return false;
    }
}

bool UdpSocket::ReceiveFrom(std::vector<uint8_t>& data, std::string& fromIp, uint16_t& fromPort,
                            int timeoutMs, size_t maxLength) {
    UdpEndpoint from;
    if (!ReceiveFrom(data, from, timeoutMs, maxLength)) return false;
    fromIp = from.AddressText();
    fromPort = from.port;
    return true;
}

bool UdpSocket::ReceiveFrom(std::vector<uint8_t>& data, UdpEndpoint& from, int timeoutMs, size_t maxLength) {
    data.clear();
    hasArrival_ = false;
    if (!EnsureOpen()) return false;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    PrepareReceive(maxLength);
    msghdr& header = receiving_->header;
    // One receive that blocks up to the deadline (SO_RCVTIMEO): the datagram wakes the
    // receive itself, a system call and a wake-up less per exchange than poll and then
    // receive, which is most of what an exchange on loopback costs. A plain recvmsg: one
    // that also takes what waits behind the datagram (recvmmsg) tries the queue a second
    // time in every call, which cost a clean exchange more than the rare doubled one saves.
    for (bool first = true;; first = false) {
        timeval limit{0, 0};  // no limit
        int flags = 0;
        if (timeoutMs >= 0) {
            const auto left =
                first
                    ? static_cast<long long>(timeoutMs) * 1000
                    : std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
            if (left > 0) {
                limit = {static_cast<time_t>(left / 1000000), static_cast<suseconds_t>(left % 1000000)};
            } else {
                flags = MSG_DONTWAIT;  // the time is up: take only what has already come
            }
        }
        // Exchanges ask again and again for the same time-out: the first wait of a call
        // reuses the limit already set when it is the same.
        const long long limitUs = static_cast<long long>(limit.tv_sec) * 1000000 + limit.tv_usec;
        if (flags == 0 && limitUs != receiveLimitUs_) {
            if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit)) != 0) {
                receiveLimitUs_ = -1;
                SetError("setsockopt", errno);
                return false;
            }
            receiveLimitUs_ = limitUs;
        }
        // The kernel writes back the lengths of the sender and of the stamps, and the flags.
        header.msg_namelen = sizeof(sockaddr_in);
        header.msg_controllen = stampArrivals_ ? kControlSpace : 0;
        header.msg_flags = 0;
        const ssize_t received = ::recvmsg(fd_, &header, flags);
        if (received < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // The limit ran out (the kernel may wake a little early: then wait on).
                if (flags != 0 || Clock::now() >= deadline) {
                    lastError_ = "receive: time-out";
                    return false;
                }
                continue;
            }
            // A refused earlier datagram or an interrupted wait is no answer: keep waiting.
            if (errno == EINTR || errno == ECONNREFUSED) continue;
            SetError("receive", errno);
            return false;
        }
        data.assign(receiveBuffer_.data(), receiveBuffer_.data() + received);
        if (stampArrivals_) hasArrival_ = ArrivalStamp(header, lastArrivalNs_);
        from.address = ntohl(receiving_->sender.sin_addr.s_addr);
        from.port = ntohs(receiving_->sender.sin_port);
        return true;
    }
}

// The header points into buffers kept between calls, so it is built once for a length.
void UdpSocket::PrepareReceive(size_t maxLength) {
    const size_t length = maxLength > 0 ? maxLength : 1;
    if (receiving_ && receiving_->length == length) return;
    if (receiveBuffer_.size() < length) receiveBuffer_.resize(length);
    if (!receiving_) receiving_ = std::make_unique<Receiving>();
    Receiving& r = *receiving_;
    r.length = length;
    r.part = {receiveBuffer_.data(), length};
    r.header = msghdr{};
    r.header.msg_name = &r.sender;
    r.header.msg_iov = &r.part;
    r.header.msg_iovlen = 1;
    r.header.msg_control = r.control;
}

size_t UdpSocket::Drain(size_t maxDatagrams) {
    size_t dropped = 0;
    if (fd_ < 0) return dropped;
    uint8_t scrap[1];
    for (size_t tries = 0; tries < maxDatagrams; ++tries) {
        ssize_t received = ::recv(fd_, scrap, sizeof(scrap), MSG_DONTWAIT | MSG_TRUNC);
        if (received < 0 && errno == EINTR) continue;
        if (received < 0 && errno == ECONNREFUSED) continue;
        if (received < 0) break;
        ++dropped;
    }
    return dropped;
}

}  // namespace io
