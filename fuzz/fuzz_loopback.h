#pragma once
// A peer on the loopback for targets whose decoder reads from a socket of its own:
// one listening socket for the whole run, and a peer that takes one connection,
// sends the input, ends its side and reads whatever the other end says.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_check.h"

namespace fuzz {

inline int Listener(uint16_t& port) {
    static uint16_t bound = 0;
    static const int fd = [] {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        FUZZ_CHECK(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(s, 8) == 0);
        socklen_t length = sizeof a;
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
        bound = ntohs(a.sin_port);
        return s;
    }();
    port = bound;
    return fd;
}

// Runs on the peer's thread until the other end closes.
inline void ServeOnce(int listener, std::string_view bytes) {
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    for (size_t sent = 0; sent < bytes.size();) {
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    shutdown(fd, SHUT_WR);
    char sink[4096];
    while (recv(fd, sink, sizeof sink, 0) > 0) {
    }
    close(fd);
}

}  // namespace fuzz
