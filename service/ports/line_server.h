#pragma once
// The one small TCP framework behind the service's four ports: a listener on
// its own thread, one thread per connection, a connection limit, a check of
// the peer's address, and line framing with 7-bit text.
//
// Each connection runs the session function on its own thread and is closed
// when the function returns. Stop() closes the listener and every connection
// and joins every thread, so nothing of a server outlives it.

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/service_protocol.h"

// Raised by ReadLine for a line longer than kMaxLineLength; the rest of the
// line has been read and dropped, so the next ReadLine starts afresh.
class LineTooLongError : public std::runtime_error {
  public:
    LineTooLongError() : std::runtime_error("Max line length exceeded.") {}
};

// Raised by ReadLine, on a connection that refuses them, for a line with a
// byte outside 7-bit ASCII. The line has been read whole.
class NonAsciiLineError : public std::runtime_error {
  public:
    NonAsciiLineError() : std::runtime_error("Only 7-bit ASCII text is accepted.") {}
};

// Raised by ReadLine when the peer is gone.
class ConnectionClosedError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class TLineConnection {
  public:
    // idleTimeoutMs: how long a line may take to arrive whole, and a reply to
    // be taken by the peer; 0 waits without end.
    explicit TLineConnection(asio::ip::tcp::socket socket, int idleTimeoutMs = 0);
    TLineConnection(const TLineConnection&) = delete;
    TLineConnection& operator=(const TLineConnection&) = delete;

    // One line ended by CR LF or LF, without the ending; every byte outside
    // 7-bit ASCII arrives as '?'. Raises ConnectionClosedError at the end of
    // the stream, on a network error, and when the line is not whole within
    // the idle time-out (a peer that trickles a byte now and then holds a
    // place of the port as long as one that sends nothing).
    std::string ReadLine();
    // From now on a line with a byte outside 7-bit ASCII raises
    // NonAsciiLineError instead of arriving with '?' in its place, so that a
    // command never stores text other than the client meant.
    void RefuseNonAscii() { refuseNonAscii_ = true; }

    // text + CR LF; bytes outside 7-bit ASCII go out as '?'. Raises
    // std::system_error when the peer is gone, ConnectionClosedError when it
    // has not taken the bytes within the idle time-out.
    void WriteLine(std::string_view text);
    // bytes + CR LF exactly as given (the log greeting's UTF-8 line).
    void WriteRawLine(std::string_view bytes);
    // bytes exactly as given, their line ends included: no copy is made.
    void WriteBytes(std::string_view bytes) { SendAll(bytes); }
    // "code text", or for several lines "code-line" for all but the last;
    // "code" alone without text.
    void WriteReply(int code, const std::vector<std::string>& lines);
    void WriteReply(int code, std::string_view text = {});

    // Ends both directions; a ReadLine waiting on another thread returns.
    void Close();
    bool Closed() const { return closed_; }
    // The idle time-out closed it.
    bool TimedOut() const { return timedOut_; }
    const std::string& Peer() const { return peer_; }

  private:
    // Waits until the socket is ready for events or the deadline has passed;
    // false on the deadline.
    bool WaitReady(short events, std::chrono::steady_clock::time_point deadline);
    void SendAll(std::string_view bytes);

    asio::ip::tcp::socket socket_;
    std::string peer_;
    std::string buffer_;
    int idleTimeoutMs_ = 0;
    std::atomic<bool> closed_{false};
    std::atomic<bool> timedOut_{false};
    bool refuseNonAscii_ = false;
};

// Keeps 7-bit ASCII and turns every other byte into '?'.
std::string ToAscii7(std::string_view text);

struct TLineServerOptions {
    std::string name;  // for log lines: "ServiceCmd", "LogServer", ...
    uint16_t port = 0;
    size_t maxConnections = 50;
    // Sent to a client beyond the limit before it is closed; empty: closed silently.
    std::string busyReply;
    size_t maxConnectionsPerPeer = 8;
    int idleTimeoutMs = 60000;
};

class TLineServer {
  public:
    using SessionFn = std::function<void(TLineConnection&)>;
    using PeerCheckFn = std::function<bool(const asio::ip::address&)>;
    using LogFn = std::function<void(const std::string&, int)>;
    // For lines a peer can make come again and again: the cause they are
    // counted under, the text, the level.
    using RepeatedLogFn = std::function<void(const std::string&, const std::string&, int)>;

    TLineServer(TLineServerOptions options, SessionFn session, PeerCheckFn peerCheck, LogFn log);
    ~TLineServer();
    TLineServer(const TLineServer&) = delete;
    TLineServer& operator=(const TLineServer&) = delete;

    // Listens on address:port (SO_REUSEADDR set). Raises std::system_error
    // when the port cannot be bound. Starting an active server does nothing.
    void Start(const std::string& address);
    // Binds address:port as Start would and lets go again at once; raises the
    // same errors. Tells at the start that a port the service opens later is free.
    void CheckListen(const std::string& address) const;
    uint16_t Port() const { return options_.port; }
    // Closes the listener and every connection; joins every thread.
    void Stop();
    bool Active() const { return active_; }
    size_t ConnectionCount();
    // Limits for the connections accepted from now on.
    void SetLimits(size_t maxConnectionsPerPeer, int idleTimeoutMs);
    void SetRepeatedLog(RepeatedLogFn log) { repeatedLog_ = std::move(log); }

  private:
    struct Client {
        std::shared_ptr<TLineConnection> connection;
        std::thread thread;
        std::atomic<bool> done{false};
    };
    void AcceptLoop();
    void Reap(bool all);
    size_t ConnectionsOf(const std::string& peer);
    // All places taken and peer holds none: closes the newest connection of the
    // peer that holds the most, among those the one that connected most often
    // in the last minute, and says so. Only a peer that connected at least as
    // often as peer (peerConnects times in its minute) is closed for it, so a
    // peer that reconnects as soon as it is closed never wins over one that holds
    // a quiet session. False when there is none to close.
    bool MakeRoomFor(const std::string& peer, uint64_t peerConnects);
    // Counts a connection of peer in its minute; how many it made in it.
    uint64_t CountConnect(const std::string& peer);
    void LogRepeated(const std::string& cause, const std::string& text, int level);

    TLineServerOptions options_;
    SessionFn session_;
    PeerCheckFn peerCheck_;
    LogFn log_;
    RepeatedLogFn repeatedLog_;
    std::atomic<size_t> maxPerPeer_;
    std::atomic<int> idleTimeoutMs_;
    asio::io_context io_;
    std::unique_ptr<asio::ip::tcp::acceptor> acceptor_;
    std::thread acceptThread_;
    std::atomic<bool> active_{false};
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;  // clients_ and start/stop
    std::list<std::unique_ptr<Client>> clients_;
    // Connections per peer in the minute since the first of them (accept thread only).
    struct RecentConnects {
        std::chrono::steady_clock::time_point since;
        uint64_t count = 0;
    };
    std::map<std::string, RecentConnects> recent_;
};
