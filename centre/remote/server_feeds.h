#pragma once
// The two live feeds of the daemon without a window: the log stream of port
// 6525 cut into whole lines, and the seven counters of port 6526.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/line_client.h"

namespace remote {

using ::kLogPort;
using ::kStatPort;
constexpr uint16_t kWorkStatPort = ::kCmdStatPort;

// A log line the view marks: it begins with "{4}" or "{5}".
bool LogLineMarked(std::string_view line);
// The text shown for a line: every "/r/n" written into a log text by the
// daemon becomes one blank.
std::string LogLineShown(std::string_view line);

// Cuts what arrives on the log port into lines at CR LF, LF or CR. A line
// whose end has not arrived yet is kept for the next feed, so a line split
// across two reads is shown whole; empty lines at the end of what arrived
// are dropped (the daemon ends each of its answers with a line end). A line
// longer than kMaxLineBytes keeps its first kMaxLineBytes bytes followed by
// kCutMark; the rest, up to its end, is dropped as it arrives.
class TLogLineSplitter {
  public:
    static constexpr const char* kCutMark = " [line cut]";
    std::vector<std::string> Feed(std::string_view text);
    // The line still waiting for its end, if any, as a whole line; the
    // splitter is empty afterwards. Used when the connection goes, so that
    // the daemon's last words are not lost.
    bool Flush(std::string& line);
    const std::string& Pending() const { return pending_; }

  private:
    void Keep(std::string_view part);
    std::string Finish();
    std::string pending_;
    bool cut_ = false;
    bool afterCr_ = false;
};

struct TStatRow {
    const char* Request;
    int CaptionId;  // the row's caption in the string table
};
// The seven counters in the order they are asked and shown.
const std::array<TStatRow, 7>& StatRows();

// The daemon's state request on the statistics port: "Working.", or why it
// loads nothing.
inline constexpr const char* kStateRequest = "State";

// What one round of the statistics feed found: the seven counters in the
// order of StatRows (those not reached stay unset), then the daemon's state.
struct TStatRound {
    // Connecting failed (the message); nothing else was asked.
    std::string ConnectError;
    std::array<std::optional<std::string>, 7> Values;
    std::optional<std::string> State;
    // A value or the state did not come (the message): that one shows "-",
    // the connection is dropped and the rest of the round is skipped.
    std::string Error;
};
// One round over the client: connects to host first when the client is not
// connected (or was aimed elsewhere), then asks the seven counters and the
// state. Runs on a worker: every wait is bounded by the client's time-outs.
TStatRound QueryServerStats(TLineClient& client, const std::string& host);

// Sends the request and reads lines until one is not empty (the daemon
// follows the operating time with an empty line). A read that times out, or
// a connection that closes, is a failure (ReplyError), not an endless wait.
std::string QueryServerStatValue(TLineClient& client, const std::string& request);

}  // namespace remote
