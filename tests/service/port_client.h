#pragma once
// A line client for the service's ports in tests, and a free loopback
// address for one test's service.

#include <asio.hpp>
#include <chrono>
#include <string>
#include <vector>

namespace testutil {

// A 127.x.y.z address on which the four service ports are free now.
std::string FreeServiceAddress();

class TPortClient {
  public:
    // Connects or throws; every read gives up after the time-out.
    // source: the local address to connect from (another loopback address
    // for a second peer); empty: the system's choice.
    // receiveBytes: the socket's receive buffer, set before connecting (a client
    // that takes little at a time); 0: the system's.
    TPortClient(const std::string& address, uint16_t port,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(30000),
                const std::string& source = "", int receiveBytes = 0);
    void Send(const std::string& bytes);  // as they are
    void SendLine(const std::string& line) { Send(line + "\r\n"); }
    // One line without CR LF; "<timeout>" or "<closed>" when none comes.
    std::string ReadLine();
    std::vector<std::string> ReadLines(size_t count);
    // Lines up to and including the first that starts with a code and a blank
    // ("200 ...", or "200" alone).
    std::vector<std::string> ReadReply();
    // True when nothing arrives within the time.
    bool Silent(std::chrono::milliseconds wait);
    // True when the server closed the connection (end of stream) within the time-out.
    bool ClosedByServer();
    // True once the server has ended the stream (seen by a read).
    bool EndOfStream() const { return eof_; }
    // Bytes exactly as they came, up to and including the next LF.
    std::string ReadRawLine();

  private:
    bool Fill(std::chrono::milliseconds wait);
    asio::io_context io_;
    asio::ip::tcp::socket socket_;
    std::chrono::milliseconds timeout_;
    std::string buffer_;
    bool eof_ = false;
};

}  // namespace testutil
