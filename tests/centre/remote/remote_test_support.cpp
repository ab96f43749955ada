/*
 * Test scaffolding that runs the loading daemon inside the test process and serves scripted peers
 * over TCP. InProcessDaemon builds the service, optionally adds job processing, starts it and runs
 * its loop on a thread of its own. DaemonFixture gives each test a home folder and a free address,
 * and stops the daemon in teardown. LinePeer accepts one connection at a time on its thread and
 * passes each to a handler through a PeerLink. Every PeerLink of a peer writes what it reads into
 * the peer's shared received_ string under mutex_, and watches the peer's stop_ flag.
 * CommandPortScript and BadPeerScript build those handlers.
 */
#include "tests/centre/remote/remote_test_support.h"

#include <sys/socket.h>

#include <chrono>

#include "service/job_processing.h"
#include "tests/service/port_client.h"

namespace remotetest {

bool InProcessDaemon::Start(const std::string& home, const std::string& address, bool jobs) {
    service_ = std::make_unique<TMainZemtaService>(Settings, home, address);
    // Job processing is installed before ServiceStart, while no loop thread exists yet.
    if (jobs) InstallJobProcessing(*service_);
    if (!service_->ServiceStart()) {
        // A failed start leaves service_ empty, so Running() is false and Stop() returns at once;
        // no thread was started.
        service_.reset();
        return false;
    }
    loop_ = std::thread([this] { service_->ServiceExecute(); });
    return true;
}

void InProcessDaemon::Stop() {
    if (!service_) return;
    // The stop request comes before the join so that ServiceExecute has a reason to return;
    // service_ is reset only after the join because the loop thread uses it.
    service_->RequestStop();
    if (loop_.joinable()) loop_.join();
    service_.reset();
}

void DaemonFixture::SetUp() {
    DriverFixture::SetUp();
    RegisterDriver();
    home_ = (dir_ / "home").string();
    std::filesystem::create_directories(home_);
    address_ = testutil::FreeServiceAddress();
}

void DaemonFixture::TearDown() {
    // The daemon, whose home lies under dir_, is stopped before the base fixture's own teardown.
    daemon_.Stop();
    DriverFixture::TearDown();
}

bool PeerLink::ReadLine(std::string& line) {
    for (;;) {
        // A line already in buffer_ is returned before any read. For example, buffer "ab\r\ncd"
        // gives "ab" and keeps "cd".
        size_t lf = buffer_.find('\n');
        if (lf != std::string::npos) {
            line = buffer_.substr(0, lf);
            buffer_.erase(0, lf + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return true;
        }
        char chunk[8192];
        asio::error_code error;
        size_t n = socket_.read_some(asio::buffer(chunk), error);
        // An error or zero bytes (client closed, or the destructor shut the socket) ends reading;
        // an unfinished line stays in buffer_ and is never returned.
        if (error || n == 0) return false;
        buffer_.append(chunk, n);
        // Bytes are recorded as they arrive, so Received() also shows lines not yet complete.
        std::lock_guard lock(mutex_);
        received_.append(chunk, n);
    }
}

bool PeerLink::Send(const std::string& bytes) {
    asio::error_code error;
    asio::write(socket_, asio::buffer(bytes), error);
    return !error;
}

bool PeerLink::Pause(std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) {
        // The stop flag is polled every 5 ms; it is checked once more after a full wait.
        if (Stopping()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return !Stopping();
}

void PeerLink::EndSending() {
    asio::error_code error;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, error);
}

void PeerLink::Close() {
    asio::error_code error;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, error);
    socket_.close(error);
}

LinePeer::LinePeer(Handler handler) : LinePeer("127.0.0.1", 0, std::move(handler)) {}

LinePeer::LinePeer(const std::string& address, uint16_t port, Handler handler)
    : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address(address), port)) {
    // Port 0 lets the system choose, so the real port is read back from the bound endpoint.
    port_ = acceptor_.local_endpoint().port();
    // A non-blocking accept lets the loop see stop_ every 5 ms instead of blocking with no
    // connection.
    acceptor_.non_blocking(true);
    thread_ = std::thread([this, handler] {
        while (!stop_) {
            asio::ip::tcp::socket socket(io_);
            asio::error_code error;
            acceptor_.accept(socket, error);
            if (error) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            // The connection itself blocks, so read_some waits for data.
            socket.non_blocking(false);
            {
                std::lock_guard lock(socketMutex_);
                // current_ is published under socketMutex_ so the destructor can shut this socket
                // to wake a blocked read.
                current_ = &socket;
            }
            PeerLink link(socket, received_, mutex_, stop_);
            // The post-increment hands the handler the zero-based index of this connection.
            handler(link, connections_++);
            // The lock is held through the close, so the destructor never shuts down a socket
            // being closed.
            std::lock_guard lock(socketMutex_);
            current_ = nullptr;
            link.Close();
        }
    });
}

LinePeer::~LinePeer() {
    // stop_ is set first so that the accept loop and any handler's Pause or Stopping see it before
    // the join.
    stop_ = true;
    {
        // A handler blocked reading is woken by its connection going down.
        std::lock_guard lock(socketMutex_);
        if (current_) ::shutdown(current_->native_handle(), SHUT_RDWR);
    }
    thread_.join();
}

std::string LinePeer::Received() {
    std::lock_guard lock(mutex_);
    return received_;
}

LinePeer::Handler CommandPortScript(int commandCode, std::vector<std::string> scaleList) {
    return [commandCode, scaleList](PeerLink& link, int) {
        link.Send("200 Hi, this Zemta service!\r\n");
        std::string line;
        while (link.ReadLine(line)) {
            if (line == "quit") {
                link.Send("\r\n200 Bye\r\n");
                return;
            }
            if (line == "GetScaleList") {
                std::string block = std::string(69, '*') + "\r\n Zemta Service Scale List\r\n\r\n";
                for (size_t i = 0; i < scaleList.size(); ++i)
                    block += "Scale" + std::to_string(i + 1) + "=" + scaleList[i] + "\r\n";
                link.Send(block + std::string(69, '*') + "\r\n200\r\n");
            } else if (line == "SetScaleList") {
                while (link.ReadLine(line) && line != "End.") {
                }
                link.Send("Scale list saved.\r\n200 OK\r\n");
            } else if (line == "SetHexFile") {
                // The line after SetHexFile gets its own 200; a closed connection ends the handler
                // there.
                if (!link.ReadLine(line)) return;
                link.Send("200 OK\r\n");
                while (link.ReadLine(line) && line != "End.") link.Send("200 OK\r\n");
                link.Send("200 OK\r\nFile saved.\r\n200 OK\r\n");
            } else {
                // Any other line gets commandCode: 200 becomes "200 OK", 500 becomes "500 Error".
                link.Send(std::to_string(commandCode) + (commandCode == 200 ? " OK\r\n" : " Error\r\n"));
            }
        }
    };
}

}  // namespace remotetest

namespace remotetest {

const char* BadPeerName(BadPeer kind) {
    switch (kind) {
        case BadPeer::Silent:
            return "silent";
        case BadPeer::Trickle:
            return "trickle";
        case BadPeer::Garbage:
            return "garbage";
        case BadPeer::Flood:
            return "flood";
        case BadPeer::CutAfterCode:
            return "cut after code";
    }
    // A value outside the five listed kinds gives "?".
    return "?";
}

LinePeer::Handler BadPeerScript(BadPeer kind, std::chrono::milliseconds limit) {
    return [kind, limit](PeerLink& link, int) {
        const auto end = std::chrono::steady_clock::now() + limit;
        // Every case ends once the peer is stopping or limit has passed.
        auto running = [&] { return !link.Stopping() && std::chrono::steady_clock::now() < end; };
        switch (kind) {
            case BadPeer::Silent:
                while (running() && link.Pause(std::chrono::milliseconds(20))) {
                }
                break;
            case BadPeer::Trickle: {
                const std::string greeting = "200 Hi, this Zemta service!\r\n";
                for (size_t k = 0; k < greeting.size() && running(); ++k)
                    if (!link.Send(greeting.substr(k, 1)) || !link.Pause(std::chrono::milliseconds(300)))
                        break;
                while (running() && link.Pause(std::chrono::milliseconds(20))) {
                }
                break;
            }
            case BadPeer::Garbage:
                while (running() && link.Send("garbage without a reply code\r\n") &&
                       link.Pause(std::chrono::milliseconds(100))) {
                }
                break;
            case BadPeer::Flood: {
                const std::string chunk(64 * 1024, 'x');
                // 64 KiB chunks up to 50 MiB, that is 800 sends, with no line end.
                for (size_t sent = 0; sent < 50u * 1024 * 1024 && running(); sent += chunk.size())
                    if (!link.Send(chunk)) break;
                while (running() && link.Pause(std::chrono::milliseconds(20))) {
                }
                break;
            }
            case BadPeer::CutAfterCode: {
                link.Send("200 Hi, this Zemta service!\r\n");
                std::string line;
                // Once it has answered the first request with "0", the handler returns, and
                // LinePeer closes the connection.
                if (link.ReadLine(line)) link.Send("0\r\n");
                break;
            }
        }
    };
}

}  // namespace remotetest
