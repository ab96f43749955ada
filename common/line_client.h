#pragma once
// The client side of the loading daemon's line ports (6524 to 6527), for the
// control centre and the tools alike: one blocking TCP connection with a
// connect and a read time-out, lines ended by CR LF, and the two ways the
// daemon's replies are read. One deadline holds for a whole reply however its
// lines trickle in, no line is taken beyond 16,384 bytes, and a stop request
// is asked at least every 20 ms while waiting. Plain C++, no Qt.

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/service_protocol.h"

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
// A line longer than the cap arrived: the connection is dropped, as what
// follows cannot be told apart from the rest of that line.
class LineTooLongError : public ReplyError {
  public:
    LineTooLongError() : ReplyError("Max line length exceeded.", 0) {}
};
// A value meant for a protocol line holds a line break: sent, it would be
// read by the daemon as a second line, that is as a command of its own.
class LineBreakError : public std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

using ::kCommandPort;  // the daemon's ports are defined once, in service_protocol.h
// The longest line either side takes, its end not counted: the daemon refuses
// longer ones itself, and a peer that never ends its line must not make the
// centre hold it all.
constexpr size_t kMaxLineBytes = ::kMaxLineLength;
// The most lines one reply may carry before its code line.
constexpr size_t kMaxReplyLines = 4096;
// The most bytes TakeAvailable takes in one call: a peer that floods the
// connection must not keep the caller reading for ever.
constexpr size_t kMaxTakeBytes = 1u << 20;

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
    // Asked between waits of at most kStopSlice while connecting or reading:
    // true ends the wait at once, as a time-out does. A thread sets it to its
    // own stop request.
    std::function<bool()> StopRequested;
    static constexpr std::chrono::milliseconds kStopSlice{20};

    using TimePoint = std::chrono::steady_clock::time_point;
    // The deadline of one exchange begun now: the read time-out is the time
    // for the whole reply, however its lines trickle in.
    TimePoint Deadline() const { return std::chrono::steady_clock::now() + ReadTimeout; }

    // Connects to Host:Port (IPv4, as the daemon listens); throws ConnectError.
    void Connect();
    bool Connected() const { return fd_ >= 0; }
    // Writes the line and CR LF; refuses a line that holds CR or LF.
    void WriteLine(std::string_view line);
    // One line without its end (a CR before the LF dropped); an empty line
    // when nothing complete arrives within the read time-out. A line longer
    // than kMaxLineBytes throws LineTooLongError (and drops the connection).
    std::string ReadLn();
    // The same, but tells a time-out, a closed connection or a stop (false)
    // from an empty line.
    bool TryReadLn(std::string& line);
    // The same by a deadline the caller holds for a whole exchange.
    bool ReadLineBy(TimePoint deadline, std::string& line);
    // Reads lines, trimmed, skipping empty ones, up to a line shorter than
    // four characters or whose fourth character is a blank; its first three
    // characters are the code. Throws ReplyError on another code (expected >
    // 0) or when no such line arrives by the deadline (the read time-out from
    // now when none is given): lines that keep coming without a code do not
    // extend it.
    TReply GetResponse(int expected);
    TReply GetResponse(int expected, TimePoint deadline);
    // The reason the last read came back empty-handed, as a message.
    std::string ReadFailure() const;
    // Drops the connection whatever state it is in, unread input included.
    void Disconnect();
    // Everything that has arrived so far, without waiting; the input is
    // empty afterwards. A connection the peer closed is found closed.
    std::string TakeAvailable();

  private:
    bool Fill();
    // Waits for the events on the socket until the deadline or a stop;
    // 1 ready, 0 not (time-out or stop), -1 an error.
    int Wait(short events, TimePoint deadline);
    bool Stopping() const { return StopRequested && StopRequested(); }
    int fd_ = -1;
    std::string buffer_;
    size_t scanned_ = 0;  // bytes of buffer_ already searched for a line end
};

// Where a connection to a host goes: the IPv4 addresses (as text) to try,
// none when the host is not found. Without one set, the system's resolver
// decides, and an IPv4 address text stands for itself. The test suite sets
// its own step for every host, addresses included, so that a test neither
// asks the network's resolver about a name nor reaches another machine;
// nullptr gives the decision back to the system.
using HostResolver = std::function<std::vector<std::string>(const std::string& host)>;
void SetHostResolverForTests(HostResolver resolver);

// Closes the client's connection whatever state it is in; never throws.
void ForceDisconnect(TLineClient& client) noexcept;

// Throws LineBreakError when the value holds CR or LF.
void RefuseLineBreak(std::string_view value, std::string_view what);

// A value meant for the daemon holds a character outside 7-bit ASCII: its
// ports carry 7-bit text, and the character would arrive as "?".
class NonAsciiError : public std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};
bool IsAscii(std::string_view value);
// Throws NonAsciiError naming what when the value is not ASCII.
void RefuseNonAscii(std::string_view value, std::string_view what);

}  // namespace remote
