#pragma once
// The client side of the loading daemon's line ports: one blocking TCP
// connection with a connect and a read time-out, lines ended by CR LF, and the
// two ways the daemon's replies are read.

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace remote {

// Connecting failed (no such host, refused, time-out).
class ConnectError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A reply with another code than expected, or none within the read time-out.
class ReplyError : public std::runtime_error {
  public:
    ReplyError(const std::string& message, int code) : std::runtime_error(message), Code(code) {}
    int Code;  // 0 when no reply line came
};
// A value meant for a protocol line holds a line break: sent, it would be
// read by the daemon as a second line, that is as a command of its own.
class LineBreakError : public std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

constexpr uint16_t kCommandPort = 6524;

struct TReply {
    int Code = 0;
    std::vector<std::string> Lines;  // trimmed, empty ones skipped; the code line last
};

class TLineClient {
  public:
    TLineClient() = default;
    ~TLineClient();
    TLineClient(const TLineClient&) = delete;
    TLineClient& operator=(const TLineClient&) = delete;

    std::string Host;
    uint16_t Port = kCommandPort;
    std::chrono::milliseconds ConnectTimeout{5000};
    std::chrono::milliseconds ReadTimeout{5000};

    // Connects to Host:Port (IPv4, as the daemon listens); throws ConnectError.
    void Connect();
    bool Connected() const { return fd_ >= 0; }
    // Writes the line and CR LF; refuses a line that holds CR or LF.
    void WriteLine(std::string_view line);
    // One line without its end (a CR before the LF dropped); an empty line
    // when nothing complete arrives within the read time-out.
    std::string ReadLn();
    // The same, but tells a time-out (false) from an empty line.
    bool TryReadLn(std::string& line);
    // Reads lines, trimmed, skipping empty ones, up to a line shorter than
    // four characters or whose fourth character is a blank; its first three
    // characters are the code. Throws ReplyError on another code (expected >
    // 0) or when no such line arrives in time.
    TReply GetResponse(int expected);
    // Drops the connection whatever state it is in, unread input included.
    void Disconnect();
    // Everything that has arrived so far, without waiting; the input is
    // empty afterwards. A connection the peer closed is found closed.
    std::string TakeAvailable();

  private:
    bool Fill();
    bool ReadLineUntil(std::chrono::steady_clock::time_point deadline, std::string& line);
    int fd_ = -1;
    std::string buffer_;
};

// Closes the client's connection whatever state it is in; never throws.
void ForceDisconnect(TLineClient& client) noexcept;

// Throws LineBreakError when the value holds CR or LF.
void RefuseLineBreak(std::string_view value, std::string_view what);

}  // namespace remote
