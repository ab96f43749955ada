/*
 * Speaks a line-based text protocol over one TCP connection. Connect resolves the host over IPv4
 * and tries each address under one shared deadline, WriteLine sends a line ended with CRLF, and
 * the read methods cut lines out of buffer_, which Fill tops up from the socket. GetResponse
 * gathers lines until a three-digit code followed by a space or nothing ends a reply, and checks
 * that code. Bytes received but not yet read stay in buffer_ between calls until Disconnect drops
 * them. Writes on an unconnected client throw.
 */
#include "centre/remote/line_client.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace remote {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped to 0 so that poll returns at once after the deadline has passed, where a negative
// time-out would make it wait without end.
int MsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Strips spaces and control bytes (0x20 and below) from both ends; bytes above 0x7F, as in UTF-8,
// are kept.
std::string Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return std::string(s.substr(b, e - b));
}

// One non-blocking connect under the time-out; the socket is left blocking.
int ConnectOne(const addrinfo& ai, Clock::time_point deadline, std::string& error) {
    // SOCK_CLOEXEC keeps the socket from passing into programs started with exec.
    int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC, ai.ai_protocol);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(fd, ai.ai_addr, ai.ai_addrlen);
    // A non-blocking connect reports EINPROGRESS; POLLOUT marks its end, and SO_ERROR holds the
    // outcome, which is copied into errno for the shared error path below.
    if (rc < 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        rc = ::poll(&p, 1, MsLeft(deadline));
        if (rc == 0) {
            error = "Connect timed out";
            ::close(fd);
            return -1;
        }
        int soError = 0;
        socklen_t len = sizeof soError;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
        rc = soError == 0 ? 0 : -1;
        errno = soError;
    }
    if (rc < 0) {
        error = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, flags);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

}  // namespace

// Example: a value "a\nb" throws, naming what; checking before sending keeps a value from adding a
// second protocol line.
void RefuseLineBreak(std::string_view value, std::string_view what) {
    if (value.find_first_of("\r\n") != std::string_view::npos)
        throw LineBreakError(std::string(what) + " holds a line break.");
}

TLineClient::~TLineClient() {
    Disconnect();
}

// Already connected is a no-op; buffer_ is cleared only once a new connection is made.
void TLineClient::Connect() {
    if (Connected()) return;
    if (Host.empty()) throw ConnectError("No host to connect to.");
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    std::string port = std::to_string(Port);
    int rc = ::getaddrinfo(Host.c_str(), port.c_str(), &hints, &list);
    if (rc != 0) throw ConnectError("Host " + Host + " not found (" + ::gai_strerror(rc) + ").");
    auto deadline = Clock::now() + ConnectTimeout;
    std::string error = "no address";
    // Stops at the first address that connects; error keeps the last failure for the message.
    for (addrinfo* ai = list; ai && fd_ < 0; ai = ai->ai_next) fd_ = ConnectOne(*ai, deadline, error);
    ::freeaddrinfo(list);
    if (fd_ < 0) throw ConnectError("Cannot connect to " + Host + ":" + port + " (" + error + ").");
    buffer_.clear();
}

// MSG_NOSIGNAL makes a closed peer give EPIPE instead of raising SIGPIPE; a partial send resumes
// where it stopped, and a failure disconnects before throwing.
void TLineClient::WriteLine(std::string_view line) {
    RefuseLineBreak(line, "The line");
    if (!Connected()) throw ConnectError("Not connected.");
    std::string data(line);
    data += "\r\n";
    size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            Disconnect();
            throw ConnectError(std::string("Connection lost (") + std::strerror(errno) + ").");
        }
        sent += static_cast<size_t>(n);
    }
}

// Waits for more bytes until the read deadline; false when none came.
bool TLineClient::Fill() {
    if (!Connected()) return false;
    char chunk[4096];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n > 0) {
        buffer_.append(chunk, static_cast<size_t>(n));
        return true;
    }
    if (n == 0) {
        // The daemon closed the connection; what it sent before stays readable.
        ::close(fd_);
        fd_ = -1;
    }
    return false;
}

// A complete line already in buffer_ is returned without touching the socket, and a trailing CR is
// dropped, so LF and CRLF endings both work; an unfinished tail stays in buffer_ when time runs
// out.
bool TLineClient::ReadLineUntil(std::chrono::steady_clock::time_point deadline, std::string& line) {
    for (;;) {
        size_t lf = buffer_.find('\n');
        if (lf != std::string::npos) {
            line = buffer_.substr(0, lf);
            buffer_.erase(0, lf + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return true;
        }
        if (!Connected()) return false;
        pollfd p{fd_, POLLIN, 0};
        int rc = ::poll(&p, 1, MsLeft(deadline));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0 || !Fill()) return false;
    }
}

// An empty result means either an empty line or no line at all; TryReadLn tells the two apart.
std::string TLineClient::ReadLn() {
    std::string line;
    if (!ReadLineUntil(Clock::now() + ReadTimeout, line)) return {};
    return line;
}

bool TLineClient::TryReadLn(std::string& line) {
    return ReadLineUntil(Clock::now() + ReadTimeout, line);
}

TReply TLineClient::GetResponse(int expected) {
    TReply reply;
    // Each line gets the whole read time-out, as a slow daemon sends a long
    // block line by line.
    for (;;) {
        std::string raw;
        if (!ReadLineUntil(Clock::now() + ReadTimeout, raw))
            throw ReplyError(Connected() ? "Read timed out." : "Connection closed gracefully.", 0);
        std::string line = Trim(raw);
        if (line.empty()) continue;
        reply.Lines.push_back(line);
        // A line shorter than four characters, or with a space at index 3, ends the reply:
        // "250-first" continues and "250 done" ends it with Code 250; atoi gives 0 for a
        // non-numeric start.
        if (line.size() < 4 || line[3] == ' ') {
            reply.Code = std::atoi(line.substr(0, 3).c_str());
            if (expected > 0 && reply.Code != expected)
                throw ReplyError(line.size() > 4 ? line.substr(4) : line, reply.Code);
            return reply;
        }
    }
}

// Drains whatever is readable right now without waiting (poll time-out 0), then hands over buffer_
// and empties it, including any unfinished line.
std::string TLineClient::TakeAvailable() {
    for (;;) {
        if (!Connected()) break;
        pollfd p{fd_, POLLIN, 0};
        int rc = ::poll(&p, 1, 0);
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0 || !Fill()) break;
    }
    std::string text;
    text.swap(buffer_);
    return text;
}

void TLineClient::Disconnect() {
    if (fd_ >= 0) {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        fd_ = -1;
    }
    buffer_.clear();
}

// A noexcept wrapper for cleanup paths that need to drop the connection.
void ForceDisconnect(TLineClient& client) noexcept {
    client.Disconnect();
}

}  // namespace remote
