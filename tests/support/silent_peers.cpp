/*
 * Makes loopback peers that never answer. One is a bound UDP socket; the other is a TCP listener
 * whose backlog is filled by its own non-blocking connections. Both sit on a random free 127.x.y.z
 * address. StandInScaleRows builds scale rows at distinct loopback addresses. Each peer keeps its
 * descriptors until its destructor closes them.
 */
#include "tests/support/silent_peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>

namespace testutil {

namespace {

sockaddr_in Endpoint(const std::string& address, uint16_t port) {
    sockaddr_in endpoint{};
    endpoint.sin_family = AF_INET;
    endpoint.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &endpoint.sin_addr);
    return endpoint;
}

// A socket of the type bound to the port of a free loopback address, and that address.
// A taken address is skipped; any other failure ends the search.
int BindFree(int type, uint16_t port, std::string& address) {
    // Seeds from random_device mixed with the process id. Up to 500 random addresses 127.a.b.c are
    // tried, with a and b in 0..255 and c in 2..254.
    std::random_device device;
    std::mt19937 random(device() ^ static_cast<unsigned>(::getpid()));
    std::uniform_int_distribution<int> part(0, 255), host(2, 254);
    for (int attempt = 0; attempt < 500; ++attempt) {
        const std::string candidate = "127." + std::to_string(part(random)) + "." +
                                      std::to_string(part(random)) + "." + std::to_string(host(random));
        const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        if (fd < 0) break;
        const sockaddr_in endpoint = Endpoint(candidate, port);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&endpoint), sizeof endpoint) == 0) {
            address = candidate;
            return fd;
        }
        const int error = errno;
        ::close(fd);
        // Only EADDRINUSE moves on to another address. A socket failure or any other bind error
        // leaves the loop and throws.
        if (error != EADDRINUSE) break;
    }
    throw std::runtime_error("no free loopback address for a silent peer on port " + std::to_string(port));
}

}  // namespace

SilentUdpPeer::SilentUdpPeer(uint16_t port) {
    fd_ = BindFree(SOCK_DGRAM, port, address_);
}

SilentUdpPeer::~SilentUdpPeer() {
    ::close(fd_);
}

SilentTcpPeer::SilentTcpPeer(uint16_t port) : port_(port) {
    listener_ = BindFree(SOCK_STREAM, port, address_);
    // A backlog of 0 and no accept at all: connections can only pile up in the queue.
    if (::listen(listener_, 0) != 0) {
        ::close(listener_);
        throw std::runtime_error(std::string("a silent peer cannot listen: ") + std::strerror(errno));
    }
    // Connections of our own fill the queue until one is left unanswered: from then on
    // the kernel drops every further request to connect without a word.
    const sockaddr_in endpoint = Endpoint(address_, port_);
    // At most 16 fillers are made, each connecting without blocking. A filler that connects at
    // once, or within the 200 ms poll, took a queue place. The first one left unanswered for 200
    // ms shows the queue is full. The constructor then returns and keeps every filler, including
    // that one.
    for (int i = 0; i < 16; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) break;
        fillers_.push_back(fd);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&endpoint), sizeof endpoint) == 0) continue;
        if (errno != EINPROGRESS) break;
        pollfd wait{fd, POLLOUT, 0};
        if (::poll(&wait, 1, 200) == 0) return;  // this one is not answered: the queue is full
    }
    for (int fd : fillers_) ::close(fd);
    ::close(listener_);
    throw std::runtime_error("a silent peer's queue of connections cannot be filled");
}

SilentTcpPeer::~SilentTcpPeer() {
    for (int fd : fillers_) ::close(fd);
    ::close(listener_);
}

std::vector<std::pair<std::string, std::string>> StandInScaleRows(int rows, int answeringRow,
                                                                  const std::string& answering) {
    std::vector<std::pair<std::string, std::string>> entries;
    entries.reserve(static_cast<size_t>(rows));
    for (int i = 0, at = 0; i < rows; ++i) {
        std::string address = answering;
        while (i != answeringRow && address == answering) {
            address = "127." + std::to_string(1 + at / 65536) + "." + std::to_string(at / 256 % 256) + "." +
                      std::to_string(at % 256);
            ++at;
        }
        entries.push_back({"Scale " + std::to_string(i + 1), address});
    }
    return entries;
}

}  // namespace testutil
