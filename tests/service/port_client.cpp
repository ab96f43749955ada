/*
 * Finds a loopback address whose four service ports can be bound, and gives tests a blocking line
 * client over one TCP connection. Fill appends whatever poll lets it read to buffer_ and latches
 * eof_ on end of stream or a read error. ReadRawLine cuts whole lines out of buffer_ against a
 * deadline, and ReadLine, ReadLines and ReadReply build on it. Silent keeps bytes already
 * buffered, while ClosedByServer throws them away while it waits for the end of the stream.
 */
#include "tests/service/port_client.h"

#include <poll.h>

#include <random>

namespace testutil {

std::string FreeServiceAddress() {
    std::random_device random;
    asio::io_context io;
    // Up to 200 draws in 127.100-199.0-255.1-254. An address counts only if all four ports bind.
    // The probes close at the end of each pass, so another socket may take a port again before the
    // caller binds it.
    for (int attempt = 0; attempt < 200; ++attempt) {
        std::string address = "127." + std::to_string(100 + random() % 100) + "." +
                              std::to_string(random() % 256) + "." + std::to_string(1 + random() % 254);
        bool free = true;
        for (uint16_t port : {6524, 6525, 6526, 6527}) {
            asio::ip::tcp::acceptor probe(io);
            std::error_code error;
            asio::ip::tcp::endpoint endpoint(asio::ip::make_address(address), port);
            probe.open(endpoint.protocol(), error);
            probe.set_option(asio::socket_base::reuse_address(true), error);
            probe.bind(endpoint, error);
            if (error) {
                free = false;
                break;
            }
        }
        if (free) return address;
    }
    throw std::runtime_error("no free loopback address for the service ports");
}

TPortClient::TPortClient(const std::string& address, uint16_t port, std::chrono::milliseconds timeout,
                         const std::string& source, int receiveBytes)
    : socket_(io_), timeout_(timeout) {
    // connect opens the socket itself, so it is opened early only when a receive size or a source
    // address must be set before connecting.
    if (!source.empty() || receiveBytes > 0) socket_.open(asio::ip::tcp::v4());
    if (receiveBytes > 0) socket_.set_option(asio::socket_base::receive_buffer_size(receiveBytes));
    if (!source.empty()) socket_.bind(asio::ip::tcp::endpoint(asio::ip::make_address(source), 0));
    socket_.connect(asio::ip::tcp::endpoint(asio::ip::make_address(address), port));
}

void TPortClient::Send(const std::string& bytes) {
    std::error_code ignored;  // a closed server shows in the reads
    asio::write(socket_, asio::buffer(bytes), ignored);
}

bool TPortClient::Fill(std::chrono::milliseconds wait) {
    if (eof_) return false;
    pollfd p{socket_.native_handle(), POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
    char chunk[65536];
    std::error_code error;
    size_t n = socket_.read_some(asio::buffer(chunk), error);
    // A read error and a read of zero bytes both latch eof_, and every later Fill returns false at
    // once.
    if (error || n == 0) {
        eof_ = true;
        return false;
    }
    buffer_.append(chunk, n);
    return true;
}

std::string TPortClient::ReadRawLine() {
    auto deadline = std::chrono::steady_clock::now() + timeout_;
    for (;;) {
        size_t lf = buffer_.find('\n');
        if (lf != std::string::npos) {
            std::string line = buffer_.substr(0, lf + 1);
            buffer_.erase(0, lf + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) return "<timeout>";
        // Fill returning false without eof_ is an empty poll, and the loop rechecks the deadline.
        // A full line still in buffer_ is returned before the stream's end is reported.
        if (!Fill(left) && eof_) return "<closed>";
    }
}

std::string TPortClient::ReadLine() {
    std::string line = ReadRawLine();
    if (line == "<timeout>" || line == "<closed>") return line;
    // Lines from ReadRawLine always end in LF, so pop_back drops it. A CR before it goes too, so a
    // line ending in LF alone reads the same.
    line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::vector<std::string> TPortClient::ReadLines(size_t count) {
    std::vector<std::string> lines;
    while (lines.size() < count) lines.push_back(ReadLine());
    return lines;
}

std::vector<std::string> TPortClient::ReadReply() {
    std::vector<std::string> lines;
    for (;;) {
        lines.push_back(ReadLine());
        const std::string& l = lines.back();
        if (l == "<timeout>" || l == "<closed>") return lines;
        // A line such as '400-Unknown Command' continues the reply; '400 Frobnicate now' or a bare
        // '200' ends it.
        bool code = l.size() >= 3 && isdigit(l[0]) && isdigit(l[1]) && isdigit(l[2]);
        if (code && (l.size() == 3 || l[3] == ' ')) return lines;
    }
}

bool TPortClient::Silent(std::chrono::milliseconds wait) {
    // Bytes already buffered mean something arrived, even if no new read would bring more.
    if (!buffer_.empty()) return false;
    return !Fill(wait) && buffer_.empty();
}

bool TPortClient::ClosedByServer() {
    auto deadline = std::chrono::steady_clock::now() + timeout_;
    while (!eof_ && std::chrono::steady_clock::now() < deadline) {
        buffer_.clear();
        Fill(std::chrono::milliseconds(100));
    }
    return eof_;
}

}  // namespace testutil
