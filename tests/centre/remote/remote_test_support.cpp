#include "tests/centre/remote/remote_test_support.h"

#include <chrono>

#include "service/query_worker.h"
#include "tests/service/port_client.h"

namespace remotetest {

bool InProcessDaemon::Start(const std::string& home, const std::string& address, bool jobs) {
    service_ = std::make_unique<TMainZemtaService>(Settings, home, address);
    if (jobs) InstallJobProcessing(*service_);
    if (!service_->ServiceStart()) {
        service_.reset();
        return false;
    }
    loop_ = std::thread([this] { service_->ServiceExecute(); });
    return true;
}

void InProcessDaemon::Stop() {
    if (!service_) return;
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
    daemon_.Stop();
    DriverFixture::TearDown();
}

bool PeerLink::ReadLine(std::string& line) {
    for (;;) {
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
        if (error || n == 0) return false;
        buffer_.append(chunk, n);
        std::lock_guard lock(mutex_);
        received_.append(chunk, n);
    }
}

void PeerLink::Send(const std::string& bytes) {
    asio::error_code error;
    asio::write(socket_, asio::buffer(bytes), error);
}

void PeerLink::Close() {
    asio::error_code error;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, error);
    socket_.close(error);
}

LinePeer::LinePeer(Handler handler)
    : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    port_ = acceptor_.local_endpoint().port();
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
            socket.non_blocking(false);
            PeerLink link(socket, received_, mutex_);
            handler(link, connections_++);
            link.Close();
        }
    });
}

LinePeer::~LinePeer() {
    stop_ = true;
    thread_.join();
}

std::string LinePeer::Received() {
    std::lock_guard lock(mutex_);
    return received_;
}

LinePeer::Handler CommandPortScript(int commandCode) {
    return [commandCode](PeerLink& link, int) {
        link.Send("200 Hi, this Zemta service!\r\n");
        std::string line;
        while (link.ReadLine(line)) {
            if (line == "quit") {
                link.Send("\r\n200 Bye\r\n");
                return;
            }
            if (line == "SetScaleList") {
                while (link.ReadLine(line) && line != "End.") {
                }
                link.Send("Scale list saved.\r\n200 OK\r\n");
            } else if (line == "SetHexFile") {
                if (!link.ReadLine(line)) return;
                link.Send("200 OK\r\n");
                while (link.ReadLine(line) && line != "End.") link.Send("200 OK\r\n");
                link.Send("200 OK\r\nFile saved.\r\n200 OK\r\n");
            } else {
                link.Send(std::to_string(commandCode) + (commandCode == 200 ? " OK\r\n" : " Error\r\n"));
            }
        }
    };
}

}  // namespace remotetest
