/*
 * Splits and marks the daemon's log stream and runs one round of its statistics feed.
 * TLogLineSplitter::Feed passes each piece of text through Keep, which caps the pending line, and
 * ends each line through Finish, which adds the cut mark and resets the cut flag. A CR at the end
 * of one feed is remembered so that an LF at the start of the next is not read as a second line
 * end. QueryServerStats connects when needed, then asks the StatRows counters in order and then
 * the state, and stops at the first failure.
 */
#include "centre/remote/server_feeds.h"

#include <algorithm>
#include <cctype>

#include "centre/shell/string_ids.h"

namespace remote {

// Only the first three bytes are looked at, so "{5}" alone is marked and "{45}" is not.
bool LogLineMarked(std::string_view line) {
    return line.size() >= 3 && line[0] == '{' && (line[1] == '4' || line[1] == '5') && line[2] == '}';
}

// The pattern is four printable characters (slash, r, slash, n), not control bytes: "a/r/nb"
// becomes "a b", and a lone "/r" is copied unchanged.
std::string LogLineShown(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (size_t k = 0; k < line.size();) {
        if (line.substr(k, 4) == "/r/n") {
            out += ' ';
            k += 4;
        } else {
            out += line[k++];
        }
    }
    return out;
}

// Example: feeding "ab\r" gives "ab" and sets afterCr_; then feeding "\ncd\n" skips the LF and
// gives "cd". Text with no line end only grows the pending line and gives no lines.
std::vector<std::string> TLogLineSplitter::Feed(std::string_view text) {
    std::vector<std::string> lines;
    size_t k = 0;
    while (k < text.size()) {
        // The LF of a CR LF whose CR ended the last feed.
        if (afterCr_) {
            afterCr_ = false;
            if (text[k] == '\n') {
                ++k;
                continue;
            }
        }
        const size_t end = text.find_first_of("\r\n", k);
        // The part up to the line end, or all the rest when no end arrived, joins the pending
        // line.
        Keep(text.substr(k, (end == std::string_view::npos ? text.size() : end) - k));
        if (end == std::string_view::npos) break;
        lines.push_back(Finish());
        if (text[end] == '\r') {
            if (end + 1 < text.size() && text[end + 1] == '\n') {
                k = end + 2;
                continue;
            }
            // A CR that is the last byte of this feed may be the first half of a CR LF, so the
            // next feed swallows a leading LF.
            afterCr_ = end + 1 == text.size();
        }
        k = end + 1;
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

bool TLogLineSplitter::Flush(std::string& line) {
    afterCr_ = false;
    if (pending_.empty() && !cut_) return false;
    line = Finish();
    return true;
}

void TLogLineSplitter::Keep(std::string_view part) {
    // pending_ never grows past kMaxLineBytes, so room cannot go below zero; once the line is
    // full, room is zero and each later part only sets cut_.
    const size_t room = kMaxLineBytes - pending_.size();
    if (part.size() > room) cut_ = true;
    pending_.append(part.substr(0, std::min(room, part.size())));
}

std::string TLogLineSplitter::Finish() {
    std::string line;
    // The swap leaves pending_ empty for the next line.
    line.swap(pending_);
    if (cut_) line += kCutMark;
    cut_ = false;
    return line;
}

const std::array<TStatRow, 7>& StatRows() {
    // Built once on the first call; this order is the order of TStatRound::Values and of the
    // grid's rows.
    static const std::array<TStatRow, 7> rows = {{{"TimeWork", centre::kStrStatUptime},
                                                  {"Scales", centre::kStrStatScales},
                                                  {"LogClient", centre::kStrStatLogClients},
                                                  {"StatClient", centre::kStrStatStatClients},
                                                  {"ConfigClient", centre::kStrStatCommandClients},
                                                  {"RetryQuery", centre::kStrStatRetryQueues},
                                                  {"CmdStatClient", centre::kStrStatLoadStateClients}}};
    return rows;
}

std::string QueryServerStatValue(TLineClient& client, const std::string& request) {
    client.WriteLine(request);
    // Empty lines do not extend the wait: the answer comes within one read
    // time-out or not at all.
    const auto deadline = client.Deadline();
    std::string line;
    for (;;) {
        // A failed read, whether a time-out or a closed link, ends the wait with ReplyError
        // carrying the client's failure text.
        if (!client.ReadLineBy(deadline, line)) throw ReplyError(client.ReadFailure(), 0);
        if (!line.empty()) return line;
    }
}

TStatRound QueryServerStats(TLineClient& client, const std::string& host) {
    TStatRound round;
    // A link left open to another host is dropped so that the round goes to the host asked for.
    if (client.Connected() && client.Host != host) ForceDisconnect(client);
    if (!client.Connected()) {
        client.Host = host;
        try {
            client.Connect();
        } catch (const std::exception& e) {
            // A failed connect fills only ConnectError; every value and the state stay unset.
            round.ConnectError = e.what();
            return round;
        }
    }
    auto ask = [&](const char* request, std::optional<std::string>& value) {
        // After the first failure every later ask returns at once and leaves its value unset; only
        // the failed one gets "-".
        if (!round.Error.empty()) return;
        try {
            value = QueryServerStatValue(client, request);
        } catch (const std::exception& e) {
            value = "-";
            round.Error = e.what();
            // An empty Error would read as a round without failure, so a blank message is
            // replaced.
            if (round.Error.empty()) round.Error = "error";
            // The next round finds the client disconnected and connects again.
            ForceDisconnect(client);
        }
    };
    for (size_t row = 0; row < StatRows().size(); ++row) ask(StatRows()[row].Request, round.Values[row]);
    ask(kStateRequest, round.State);
    return round;
}

}  // namespace remote
