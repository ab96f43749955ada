/*
 * A blocking, line-oriented IPv4 TCP client. TLineClient connects to the first of its host's
 * addresses that answers, writes CRLF-terminated lines, and reads lines and coded replies under
 * deadlines. Reads collect in buffer_, which Fill tops up without blocking after Wait has polled
 * the socket; scanned_ marks how far buffer_ was already searched for a line end. When a
 * StopRequested callback is set, every wait is cut into kStopSlice pieces so a stop ends it early.
 * Tests can replace name lookup through a mutex-guarded resolver.
 */
#include "common/line_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/text/text.h"

namespace remote {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 so a past deadline never gives poll a negative, endless timeout.
int MsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// One non-blocking connect under the time-out (and the stop request, asked
// between short waits); the socket is left blocking.
int ConnectOne(const sockaddr_in& address, Clock::time_point deadline, const std::function<bool()>& stop,
               std::string& error) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    // The original flags are kept so the socket goes back to blocking once connected.
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // EINPROGRESS means the connect goes on in the background; any other failure falls through to
    // the error below.
    if (rc < 0 && errno == EINPROGRESS) {
        for (;;) {
            const bool stopping = stop && stop();
            if (stopping || Clock::now() >= deadline) {
                error = stopping ? "Stopped" : "Connect timed out";
                ::close(fd);
                return -1;
            }
            int ms = MsLeft(deadline);
            // With a stop callback, waits in kStopSlice pieces so a stop is seen within one piece.
            if (stop) ms = std::min(ms, static_cast<int>(TLineClient::kStopSlice.count()));
            pollfd p{fd, POLLOUT, 0};
            // At least 1 ms, so a zero remainder does not spin; the next pass sees the deadline.
            rc = ::poll(&p, 1, std::max(ms, 1));
            if (rc < 0 && errno == EINTR) continue;
            // Writable or an error event both end the wait; SO_ERROR then tells which.
            if (rc != 0) break;
        }
        int soError = 0;
        socklen_t len = sizeof soError;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
        rc = soError == 0 ? 0 : -1;
        // errno takes the socket's own error, so strerror below names the real cause.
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

// Guards the test resolver, which one thread may set while another connects.
std::mutex resolverMutex;
HostResolver& TestResolver() {
    static HostResolver resolver;
    return resolver;
}

// The addresses a host stands for: the test's step when one is set, else the
// system's resolver (which takes an IPv4 address text as it is).
std::vector<sockaddr_in> Addresses(const std::string& host, uint16_t port) {
    // Copied under the lock, so the resolver is called without holding the lock.
    HostResolver resolver;
    {
        std::lock_guard lock(resolverMutex);
        resolver = TestResolver();
    }
    std::vector<sockaddr_in> found;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (resolver) {
        for (const std::string& text : resolver(host))
            if (::inet_pton(AF_INET, text.c_str(), &address.sin_addr) == 1) found.push_back(address);
        if (found.empty()) throw ConnectError("Host " + host + " not found.");
        return found;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (rc != 0) throw ConnectError("Host " + host + " not found (" + ::gai_strerror(rc) + ").");
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
        // Skips non-IPv4 results and any too short to read as sockaddr_in.
        if (ai->ai_family != AF_INET || ai->ai_addrlen < sizeof(sockaddr_in)) continue;
        address.sin_addr = reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr;
        found.push_back(address);
    }
    ::freeaddrinfo(list);
    if (found.empty()) throw ConnectError("Host " + host + " not found (no IPv4 address).");
    return found;
}

}  // namespace

void SetHostResolverForTests(HostResolver resolver) {
    std::lock_guard lock(resolverMutex);
    TestResolver() = std::move(resolver);
}

// Either CR or LF is refused, since either would end the line early on the wire.
void RefuseLineBreak(std::string_view value, std::string_view what) {
    if (value.find_first_of("\r\n") != std::string_view::npos)
        throw LineBreakError(std::string(what) + " holds a line break.");
}

bool IsAscii(std::string_view value) {
    return std::all_of(value.begin(), value.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void RefuseNonAscii(std::string_view value, std::string_view what) {
    if (!IsAscii(value))
        throw NonAsciiError(std::string(what) +
                            " holds characters outside ASCII: the server takes ASCII only.");
}

TLineClient::~TLineClient() {
    Disconnect();
}

// All addresses share one deadline, so ConnectTimeout bounds the whole attempt, not each address;
// error keeps the last failure's text.
void TLineClient::Connect() {
    if (Connected()) return;
    if (Host.empty()) throw ConnectError("No host to connect to.");
    const std::vector<sockaddr_in> addresses = Addresses(Host, Port);
    auto deadline = Clock::now() + ConnectTimeout;
    std::string error = "no address";
    for (size_t i = 0; i < addresses.size() && fd_ < 0; ++i)
        fd_ = ConnectOne(addresses[i], deadline, StopRequested, error);
    if (fd_ < 0)
        throw ConnectError("Cannot connect to " + Host + ":" + std::to_string(Port) + " (" + error + ").");
    // Fill keeps buffer_ after a peer's close, so it is cleared here, or old bytes would be read
    // as this connection's.
    buffer_.clear();
    scanned_ = 0;
    // A peer that stops reading cannot hold a write for longer than a read
    // may wait.
    timeval limit{static_cast<time_t>(ReadTimeout.count() / 1000),
                  static_cast<suseconds_t>(ReadTimeout.count() % 1000 * 1000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

void TLineClient::WriteLine(std::string_view line) {
    RefuseLineBreak(line, "The line");
    if (!Connected()) throw ConnectError("Not connected.");
    // The loop sends the line with CRLF appended, because send may take only part of it.
    std::string data(line);
    data += "\r\n";
    size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL turns a broken peer into an error return instead of SIGPIPE.
        ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // Any failure, including a send timeout, drops the connection before throwing.
        if (n <= 0) {
            Disconnect();
            throw ConnectError(std::string("Connection lost (") + std::strerror(errno) + ").");
        }
        sent += static_cast<size_t>(n);
    }
}

// Takes what the socket holds; false when nothing came (the connection is
// found closed when the peer ended it or it broke).
bool TLineClient::Fill() {
    if (!Connected()) return false;
    char chunk[16384];
    // MSG_DONTWAIT: Fill never blocks, because callers poll through Wait first.
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
        buffer_.append(chunk, static_cast<size_t>(n));
        return true;
    }
    // n == 0 is an orderly close. EINTR and EAGAIN leave the connection open.
    if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
        // The daemon closed the connection; what it sent before stays readable.
        ::close(fd_);
        fd_ = -1;
    }
    return false;
}

// Returns 1 when events are ready, 0 on a stop or the deadline, and -1 on a poll error.
int TLineClient::Wait(short events, TimePoint deadline) {
    for (;;) {
        if (Stopping()) return 0;
        const auto now = Clock::now();
        if (now >= deadline) return 0;
        int ms = MsLeft(deadline);
        if (StopRequested) ms = std::min(ms, static_cast<int>(kStopSlice.count()));
        pollfd p{fd_, events, 0};
        int rc = ::poll(&p, 1, std::max(ms, 1));
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return -1;
        if (rc > 0) return 1;
    }
}

bool TLineClient::ReadLineBy(TimePoint deadline, std::string& line) {
    for (;;) {
        // The search starts at scanned_, so bytes already known to hold no LF are not searched
        // again.
        size_t lf = buffer_.find('\n', scanned_);
        if (lf != std::string::npos) {
            // A CR before the LF does not count, so a line of exactly kMaxLineBytes followed by
            // CRLF is accepted.
            const size_t length = lf > 0 && buffer_[lf - 1] == '\r' ? lf - 1 : lf;
            if (length > kMaxLineBytes) {
                Disconnect();
                throw LineTooLongError();
            }
            line = buffer_.substr(0, lf);
            // Only the line and its LF leave the buffer; bytes after it wait for the next call.
            buffer_.erase(0, lf + 1);
            scanned_ = 0;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return true;
        }
        // Only the bytes that arrive later are searched again.
        scanned_ = buffer_.size();
        // With no LF yet, more than kMaxLineBytes + 1 bytes can no longer end as a short enough
        // line.
        if (buffer_.size() > kMaxLineBytes + 1) {  // + 1: the CR before the LF
            Disconnect();
            throw LineTooLongError();
        }
        // Follows the search, so complete lines buffered before a close are still returned.
        if (!Connected()) return false;
        // The deadline holds even while bytes keep arriving.
        if (Wait(POLLIN, deadline) <= 0) return false;
        // Fill's result is ignored; a close found here is seen by the Connected check on the next
        // pass.
        Fill();
    }
}

// Says why ReadLineBy returned false: a stop, the deadline with the connection open, or the peer's
// close.
std::string TLineClient::ReadFailure() const {
    if (Stopping()) return "Stopped.";
    return Connected() ? "Read timed out." : "Connection closed gracefully.";
}

std::string TLineClient::ReadLn() {
    std::string line;
    // A failed read and an empty line both come back empty; TryReadLn tells them apart.
    if (!ReadLineBy(Deadline(), line)) return {};
    return line;
}

bool TLineClient::TryReadLn(std::string& line) {
    return ReadLineBy(Deadline(), line);
}

TReply TLineClient::GetResponse(int expected) {
    return GetResponse(expected, Deadline());
}

TReply TLineClient::GetResponse(int expected, TimePoint deadline) {
    TReply reply;
    // One deadline for the whole reply: a peer that keeps sending lines
    // without a code line cannot keep the reader waiting past it.
    for (;;) {
        std::string raw;
        if (!ReadLineBy(deadline, raw)) throw ReplyError(ReadFailure(), 0);
        std::string line = text::Trim(raw);
        // Blank lines are skipped before the count, so they never reach kMaxReplyLines.
        if (line.empty()) continue;
        if (reply.Lines.size() >= kMaxReplyLines) {
            Disconnect();
            throw ReplyError("Too many lines in the reply.", 0);
        }
        reply.Lines.push_back(line);
        // A code line has a space after its three-digit code or is shorter than four characters.
        // "250-one" continues; "250 done" ends with Code 250, and if expected is 200 it throws
        // ReplyError("done", 250).
        if (line.size() < 4 || line[3] == ' ') {
            reply.Code = std::atoi(line.substr(0, 3).c_str());
            // An expected of 0 or less accepts any code.
            if (expected > 0 && reply.Code != expected)
                throw ReplyError(line.size() > 4 ? line.substr(4) : line, reply.Code);
            return reply;
        }
    }
}

std::string TLineClient::TakeAvailable() {
    // At most kMaxTakeBytes a call: the rest waits for the next one.
    while (Connected() && buffer_.size() < kMaxTakeBytes && Fill()) {
    }
    std::string text;
    // The swap hands over everything buffered and leaves buffer_ empty, so the search position is
    // reset with it.
    text.swap(buffer_);
    scanned_ = 0;
    return text;
}

void TLineClient::Disconnect() {
    // Shutdown before close ends both directions for the peer at once; the buffer is dropped even
    // when the socket was already closed.
    if (fd_ >= 0) {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        fd_ = -1;
    }
    buffer_.clear();
    scanned_ = 0;
}

// Runs Disconnect through a function that is declared noexcept.
void ForceDisconnect(TLineClient& client) noexcept {
    client.Disconnect();
}

}  // namespace remote
