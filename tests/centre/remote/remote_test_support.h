#pragma once
// What the remote control's tests share: the loading daemon started
// in-process on its own loopback address, and a scripted line peer that
// stands in for one of its ports and records every byte it receives.

#include <asio.hpp>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/main_service.h"
#include "tests/driver/automation/driver_fixture.h"

namespace remotetest {

// ZemtaService's service object with its loop on a thread of its own.
class InProcessDaemon {
  public:
    ~InProcessDaemon() { Stop(); }
    // jobs: the import scan and the workers run too, so files that arrive
    // are loaded into the listed scales.
    bool Start(const std::string& home, const std::string& address, bool jobs = false);
    void Stop();
    bool Running() const { return service_ != nullptr; }
    TMainZemtaService& Service() { return *service_; }

    MServiceSettings Settings;

  private:
    std::unique_ptr<TMainZemtaService> service_;
    std::thread loop_;
};

// The driver registered in the test's scratch folder, the daemon's home in
// it and an address of its own; the daemon starts when the test asks.
class DaemonFixture : public DriverFixture {
  protected:
    void SetUp() override;
    void TearDown() override;
    bool StartDaemon(bool jobs = false) { return daemon_.Start(home_, address_, jobs); }

    std::string home_, address_;
    InProcessDaemon daemon_;
};

// One accepted connection of the peer.
class PeerLink {
  public:
    PeerLink(asio::ip::tcp::socket& socket, std::string& received, std::mutex& mutex,
             const std::atomic<bool>& stop)
        : socket_(socket), received_(received), mutex_(mutex), stop_(stop) {}
    // One line without its CR LF; false when the client closed.
    bool ReadLine(std::string& line);
    // False when the client is gone.
    bool Send(const std::string& bytes);
    void Close();
    // Ends the peer's side only (a graceful close): the client reads all
    // that was sent, then finds the connection closed.
    void EndSending();
    // The peer is being destroyed: a handler that sends on its own ends.
    bool Stopping() const { return stop_.load(); }
    // Sleeps, ending early when the peer is being destroyed; false then.
    bool Pause(std::chrono::milliseconds time);

  private:
    asio::ip::tcp::socket& socket_;
    std::string buffer_;
    std::string& received_;
    std::mutex& mutex_;
    const std::atomic<bool>& stop_;
};

// Serves connections on 127.0.0.1 (a free port) one after another, each
// with the handler, until destroyed.
class LinePeer {
  public:
    using Handler = std::function<void(PeerLink&, int connection)>;
    explicit LinePeer(Handler handler);
    // On a given address and port (a daemon port on an address of its own).
    LinePeer(const std::string& address, uint16_t port, Handler handler);
    ~LinePeer();
    uint16_t Port() const { return port_; }
    // Every byte received so far, over all connections.
    std::string Received();
    int Connections() const { return connections_.load(); }

  private:
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    uint16_t port_ = 0;
    std::mutex mutex_;
    std::string received_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::mutex socketMutex_;
    asio::ip::tcp::socket* current_ = nullptr;  // the connection being served
    std::thread thread_;
};

// A peer that answers as the daemon's command port does: the greeting,
// "GetScaleList" with scaleList, "SetScaleList" up to "End.", "SetHexFile"
// with a 200 per line, the three commands (answered with commandCode), "quit".
LinePeer::Handler CommandPortScript(int commandCode = 200, std::vector<std::string> scaleList = {});

// Peers that misbehave, each for at most `limit` (so that a client that
// waits for ever still sees the test end, and fail):
enum class BadPeer {
    Silent,        // accepts and says nothing
    Trickle,       // its greeting one byte every 300 ms
    Garbage,       // a line without a reply code every 100 ms
    Flood,         // 50 MB without a line end
    CutAfterCode,  // the greeting, then "0" to the first request, then it closes
};
const char* BadPeerName(BadPeer kind);
LinePeer::Handler BadPeerScript(BadPeer kind, std::chrono::milliseconds limit);

}  // namespace remotetest
