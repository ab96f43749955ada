/*
 * Serves line-based TCP ports. TLineServer accepts on its own thread, refuses a socket by peer
 * check, per-peer limit or total limit, and runs the session function for each admitted one on a
 * thread of its own. TLineConnection wraps the socket with non-blocking reads and writes bounded
 * by an idle deadline, splits input into lines and writes CR LF lines and numbered replies.
 * clients_ is shared under mutex_ by the accept thread, session threads and Stop. recent_ counts
 * connects per peer per minute and decides which connection is closed when all places are taken.
 */
#include "service/ports/line_server.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <system_error>

std::string ToAscii7(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) > 0x7F) c = '?';
    return out;
}

// The peer's address is taken once here, "?" when the socket has no remote endpoint, so Peer()
// stays usable after Close.
TLineConnection::TLineConnection(asio::ip::tcp::socket socket, int idleTimeoutMs)
    : socket_(std::move(socket)), idleTimeoutMs_(idleTimeoutMs) {
    std::error_code error;
    auto endpoint = socket_.remote_endpoint(error);
    peer_ = error ? std::string("?") : endpoint.address().to_string();
}

bool TLineConnection::WaitReady(short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // -1 makes poll wait without end when the time-out is 0 or negative.
        int waitMs = -1;
        if (idleTimeoutMs_ > 0) {
            auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            // Capped at 1,000,000 ms so the int cannot overflow; after such a wait the loop
            // measures what is left again.
            waitMs = static_cast<int>(std::min<int64_t>(left.count(), 1000 * 1000));
        }
        pollfd p{socket_.native_handle(), events, 0};
        int n = ::poll(&p, 1, waitMs);
        if (n > 0) return true;  // ready, or an error the next call reports
        // On EINTR, or a poll that timed out before the deadline, the loop waits again; any other
        // poll error counts as ready so the following recv or send reports it.
        if (n < 0 && errno != EINTR) return true;
    }
}

std::string TLineConnection::ReadLine() {
    bool tooLong = false;
    // The deadline is fixed once per line, not per chunk, so bytes trickling in do not extend it;
    // with a time-out of 0 it is never consulted.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(idleTimeoutMs_);
    for (;;) {
        size_t lf = buffer_.find('\n');
        if (lf != std::string::npos) {
            std::string line = buffer_.substr(0, lf);
            buffer_.erase(0, lf + 1);
            // Only one CR before the LF is removed: "a\r\r\n" yields "a\r".
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // The too-long error comes only after the line's LF, so the tail of an oversized line
            // is consumed and the buffer starts at the next line.
            if (tooLong || line.size() > kMaxLineLength) throw LineTooLongError();
            // Checked on the raw bytes; without RefuseNonAscii the same bytes reach the caller as
            // '?' through ToAscii7.
            if (refuseNonAscii_)
                for (char c : line)
                    if (static_cast<unsigned char>(c) > 0x7F) throw NonAsciiLineError();
            return ToAscii7(line);
        }
        // A line beyond the limit is read to its end and dropped, never held whole.
        if (buffer_.size() > kMaxLineLength + 1) {
            // With no LF, more than kMaxLineLength + 1 bytes (the line plus its CR) can no longer
            // form an allowed line; dropping them keeps the buffer near the limit plus one
            // 4096-byte chunk.
            tooLong = true;
            buffer_.clear();
        }
        if (!WaitReady(POLLIN, deadline)) {
            timedOut_ = true;
            throw ConnectionClosedError("No complete line within " + std::to_string(idleTimeoutMs_ / 1000) +
                                        " s.");
        }
        char chunk[4096];
        // MSG_DONTWAIT keeps recv from blocking after a spurious wake-up; EAGAIN goes back to
        // WaitReady with the same deadline.
        ssize_t n = ::recv(socket_.native_handle(), chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        // n == 0 is the peer's orderly end of stream; a negative n is any other socket error,
        // reported by its text.
        if (n <= 0)
            throw ConnectionClosedError(n < 0 ? std::error_code(errno, std::system_category()).message()
                                              : "Connection closed gracefully.");
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

void TLineConnection::SendAll(std::string_view bytes) {
    // One deadline covers the whole send, so a peer that takes a byte now and then still runs out
    // of time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(idleTimeoutMs_);
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a gone peer into EPIPE instead of SIGPIPE; MSG_DONTWAIT
        // leaves the waiting to WaitReady and its deadline.
        ssize_t n = ::send(socket_.native_handle(), bytes.data() + done, bytes.size() - done,
                           MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A peer that never reads would otherwise hold this thread, and its
            // place, for good.
            if (!WaitReady(POLLOUT, deadline)) {
                timedOut_ = true;
                throw ConnectionClosedError("The peer took no data within " +
                                            std::to_string(idleTimeoutMs_ / 1000) + " s.");
            }
            continue;
        }
        // A send that returned 0 with bytes left is raised as EPIPE, any other failure with its
        // own errno.
        throw std::system_error(n < 0 ? errno : EPIPE, std::system_category());
    }
}

// Not passed through ToAscii7, so UTF-8 goes out unchanged; the copy exists only to append CR LF
// for a single SendAll.
void TLineConnection::WriteRawLine(std::string_view bytes) {
    std::string line(bytes);
    line += "\r\n";
    SendAll(line);
}

void TLineConnection::WriteLine(std::string_view text) {
    WriteRawLine(ToAscii7(text));
}

void TLineConnection::WriteReply(int code, const std::vector<std::string>& lines) {
    std::string number = std::to_string(code);
    if (lines.empty()) return WriteLine(number);
    std::string block;
    // Code 250 with lines {"a", "b"} gives "250-a\r\n250 b\r\n"; the whole block goes out in one
    // SendAll under one deadline.
    for (size_t i = 0; i < lines.size(); ++i)
        block += number + (i + 1 < lines.size() ? "-" : " ") + ToAscii7(lines[i]) + "\r\n";
    SendAll(block);
}

void TLineConnection::WriteReply(int code, std::string_view text) {
    // An empty text gives the bare code, never "250 " with a trailing space.
    if (text.empty())
        WriteReply(code, std::vector<std::string>{});
    else
        WriteReply(code, std::vector<std::string>{std::string(text)});
}

void TLineConnection::Close() {
    // closed_ is set before the shutdown so MakeRoomFor, reading Closed() under mutex_, stops
    // counting this connection at once.
    closed_ = true;
    // shutdown() on the descriptor wakes a read blocked on another thread; the
    // socket itself is closed when the connection object goes.
    ::shutdown(socket_.native_handle(), SHUT_RDWR);
}

TLineServer::TLineServer(TLineServerOptions options, SessionFn session, PeerCheckFn peerCheck, LogFn log)
    : options_(std::move(options)),
      session_(std::move(session)),
      peerCheck_(std::move(peerCheck)),
      log_(std::move(log)),
      maxPerPeer_(options_.maxConnectionsPerPeer),
      idleTimeoutMs_(options_.idleTimeoutMs) {}

void TLineServer::SetLimits(size_t maxConnectionsPerPeer, int idleTimeoutMs) {
    maxPerPeer_ = maxConnectionsPerPeer;
    // The idle time-out is handed to each TLineConnection when it is made, so open connections
    // keep the old one; the per-peer limit applies from the next accept.
    idleTimeoutMs_ = idleTimeoutMs;
}

void TLineServer::LogRepeated(const std::string& cause, const std::string& text, int level) {
    // The cause is prefixed with the server's name so the same peer on two ports counts under two
    // causes; without a repeated log every line reaches the plain log.
    if (repeatedLog_)
        repeatedLog_(options_.name + ":" + cause, text, level);
    else if (log_)
        log_(text, level);
}

size_t TLineServer::ConnectionsOf(const std::string& peer) {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    // Counts connections whose thread has not finished, closed ones included.
    for (auto& client : clients_) n += !client->done && client->connection->Peer() == peer;
    return n;
}

// A peer's minute starts at its first connect: connects at 0 s, 10 s and 30 s return 1, 2, 3, and
// one at 61 s starts over at 1. Runs only on the accept thread.
uint64_t TLineServer::CountConnect(const std::string& peer) {
    const auto now = std::chrono::steady_clock::now();
    constexpr auto kMinute = std::chrono::seconds(60);
    // Ever new addresses must not grow the table without end: those whose minute
    // is over are forgotten first.
    if (recent_.size() >= 4096 && !recent_.contains(peer))
        std::erase_if(recent_, [&](const auto& entry) { return now - entry.second.since >= kMinute; });
    // Still full after pruning: the peer is not recorded and counts as a first connect.
    if (recent_.size() >= 4096 && !recent_.contains(peer)) return 1;
    RecentConnects& recent = recent_[peer];
    if (recent.count == 0 || now - recent.since >= kMinute) recent = RecentConnects{now, 0};
    return ++recent.count;
}

bool TLineServer::MakeRoomFor(const std::string& peer, uint64_t peerConnects) {
    std::string victimPeer;
    size_t most = 0;
    uint64_t connects = 0;
    Client* victim = nullptr;
    {
        std::lock_guard lock(mutex_);
        // A connection closed already (one made room before, its thread not yet
        // through) holds nothing any more.
        auto holds = [](const std::unique_ptr<Client>& client) {
            return !client->done && !client->connection->Closed();
        };
        // Only live, unclosed connections count, so victims chosen in a row are not counted twice.
        std::map<std::string, size_t> held;
        for (auto& client : clients_)
            if (holds(client)) ++held[client->connection->Peer()];
        // An unknown peer, or one whose minute is over, counts as 0 connects; since CountConnect
        // returns at least 1, such a peer is never closed.
        auto connectsOf = [&](const std::string& of) {
            auto found = recent_.find(of);
            return found == recent_.end() ||
                           std::chrono::steady_clock::now() - found->second.since >= std::chrono::seconds(60)
                       ? uint64_t(0)
                       : found->second.count;
        };
        // clients_ is in the order they came: a later one is newer, and wins a tie.
        for (auto& client : clients_) {
            if (!holds(client)) continue;
            const std::string& of = client->connection->Peer();
            const size_t n = held[of];
            const uint64_t c = connectsOf(of);
            // A peer never takes the place of one that connected less often than
            // itself. Once the crowd's quiet members hold every other place, the
            // newest of the quiet sessions (an administrator who just came) would
            // otherwise be closed for each of the crowd that wants back in.
            if (c < peerConnects) continue;
            // A holds 3 with 5 connects, B holds 3 with 7, newcomer C has connected twice: B's
            // last-listed connection goes, tying A on places and winning on connects. At 8
            // connects C skips both and false is returned.
            if (n > most || (n == most && c >= connects)) {
                most = n;
                connects = c;
                victim = client.get();
            }
        }
        if (!victim) return false;
        victimPeer = victim->connection->Peer();
        // Closed under the lock; the victim's session ends and sets done later, so the newcomer's
        // place is given before it is actually free.
        victim->connection->Close();
    }
    LogRepeated("make room " + victimPeer,
                options_.name + ": All " + std::to_string(options_.maxConnections) +
                    " connections were taken; the newest of " + victimPeer + ", which held the most (" +
                    std::to_string(most) + ") and connected " + std::to_string(connects) +
                    " times in the last minute, closed so that " + peer + " gets one.",
                5);
    return true;
}

TLineServer::~TLineServer() {
    Stop();
}

namespace {

std::unique_ptr<asio::ip::tcp::acceptor> BoundAcceptor(asio::io_context& io, const std::string& address,
                                                       uint16_t port) {
    auto acceptor = std::make_unique<asio::ip::tcp::acceptor>(io);
    // An empty address listens on every IPv4 interface.
    asio::ip::tcp::endpoint endpoint(asio::ip::make_address(address.empty() ? "0.0.0.0" : address), port);
    acceptor->open(endpoint.protocol());
    // A port left in TIME_WAIT by the last run or restart must not keep us out.
    acceptor->set_option(asio::socket_base::reuse_address(true));
    acceptor->bind(endpoint);
    return acceptor;
}

}  // namespace

void TLineServer::CheckListen(const std::string& address) const {
    asio::io_context io;
    // Acceptor and io_context live only in this call, so the port is released again at return.
    BoundAcceptor(io, address, options_.port)->listen();
}

void TLineServer::Start(const std::string& address) {
    if (active_) return;
    // Bound and listening before anything is stored, so a failing bind throws with the server
    // still inactive and Start can be called again.
    auto acceptor = BoundAcceptor(io_, address, options_.port);
    acceptor->listen();
    acceptor_ = std::move(acceptor);
    stopping_ = false;
    active_ = true;
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

void TLineServer::Stop() {
    if (!active_) return;
    // Set first so the accept loop, woken below, leaves instead of logging the error.
    stopping_ = true;
    // Wakes the blocking accept.
    ::shutdown(acceptor_->native_handle(), SHUT_RDWR);
    // Joined before acceptor_ is closed and reset, since AcceptLoop uses the pointer until it
    // returns.
    if (acceptThread_.joinable()) acceptThread_.join();
    std::error_code ignored;
    acceptor_->close(ignored);
    acceptor_.reset();
    {
        std::lock_guard lock(mutex_);
        // Sessions blocked in ReadLine return; Reap(true) then joins every thread, done or not.
        for (auto& client : clients_) client->connection->Close();
    }
    Reap(true);
    active_ = false;
}

size_t TLineServer::ConnectionCount() {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (auto& client : clients_) n += !client->done;
    return n;
}

void TLineServer::Reap(bool all) {
    std::list<std::unique_ptr<Client>> finished;
    {
        std::lock_guard lock(mutex_);
        for (auto it = clients_.begin(); it != clients_.end();) {
            if (all || (*it)->done) {
                finished.push_back(std::move(*it));
                it = clients_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Joins run after the lock is released, so a caller of ConnectionCount is not held up while a
    // thread finishes.
    for (auto& client : finished)
        if (client->thread.joinable()) client->thread.join();
}

void TLineServer::AcceptLoop() {
    while (!stopping_) {
        asio::ip::tcp::socket socket(io_);
        std::error_code error;
        acceptor_->accept(socket, error);
        if (stopping_) break;
        if (error) {
            // These mean the listener was shut down or closed; any other accept error is logged
            // and accepting goes on.
            if (error == asio::error::operation_aborted || error == asio::error::invalid_argument ||
                error == asio::error::bad_descriptor)
                break;
            if (log_) log_(options_.name + "ListenException: " + error.message(), 5);
            continue;
        }
        // Finished sessions are joined on each accept, so clients_ does not grow with ended
        // connections.
        Reap(false);
        std::error_code peerError;
        asio::ip::address peer = socket.remote_endpoint(peerError).address();
        const std::string peerText = peerError ? "?" : peer.to_string();
        if (peerError || (peerCheck_ && !peerCheck_(peer))) {
            // One line a minute per address, however fast it comes back.
            LogRepeated("refused " + peerText, options_.name + ": Connection from " + peerText + " refused.",
                        5);
            ::shutdown(socket.native_handle(), SHUT_RDWR);
            continue;
        }
        // Counted before any limit, so refused connects also raise a peer's count.
        const uint64_t connects = CountConnect(peerText);
        bool full = ConnectionCount() >= options_.maxConnections;
        const size_t ofPeer = ConnectionsOf(peerText);
        // A peer that holds none gets one, unless only peers that connected less
        // often than it hold any: a few peers within their own limits must not keep
        // everyone else out, and a crowd that reconnects at once must not close a
        // session held quietly.
        if (full && ofPeer == 0) full = !MakeRoomFor(peerText, connects);
        if (full || ofPeer >= maxPerPeer_) {
            // A full server logs nothing per refused socket; only a per-peer refusal is logged.
            if (!full)
                LogRepeated("busy " + peerText,
                            options_.name + ": Connection from " + peerText + " refused: " +
                                std::to_string(maxPerPeer_.load()) + " connections of this address are open.",
                            5);
            // Sent without waiting; a peer that cannot take it at once does not get it.
            if (!options_.busyReply.empty()) {
                std::string reply = options_.busyReply + "\r\n";
                [[maybe_unused]] ssize_t sent =
                    ::send(socket.native_handle(), reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            }
            ::shutdown(socket.native_handle(), SHUT_RDWR);
            continue;
        }
        auto client = std::make_unique<Client>();
        client->connection = std::make_shared<TLineConnection>(std::move(socket), idleTimeoutMs_.load());
        Client* raw = client.get();
        {
            std::lock_guard lock(mutex_);
            // Listed before its thread runs, so it counts at once; raw stays valid because Reap
            // destroys a Client only after joining its thread.
            clients_.push_back(std::move(client));
            raw->thread = std::thread([this, raw] {
                // An exception ends only this connection; it is logged and the cleanup below still
                // runs.
                try {
                    session_(*raw->connection);
                } catch (const std::exception& e) {
                    if (log_) log_(options_.name + "Exception: " + e.what(), 5);
                }
                if (raw->connection->TimedOut())
                    LogRepeated("idle " + raw->connection->Peer(),
                                options_.name + ": Connection from " + raw->connection->Peer() +
                                    " closed: no complete line or read within the idle time-out.",
                                1);
                raw->connection->Close();
                // Set last, so Reap(false) joins only a thread with nothing left to do.
                raw->done = true;
            });
        }
    }
}
