// The statistics port 6526 and the load-state port 6527.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/format_settings.h"
#include "platform/ini/ini_file.h"
#include "platform/text/text.h"
#include "service/ports/line_server.h"
#include "service/ports/port_host.h"
#include "service/ports/port_sessions.h"

namespace {

// hh:nn:ss of the time-of-day part of a span of days: whole days are dropped.
std::string TimeOfDayText(double days) {
    // The cast truncates toward zero, so -0.25 days leaves -0.25, and adding 1 gives 0.75, shown
    // as 18:00:00; 2.5 days gives 0.5, that is 43200 s, 12:00:00.
    double fraction = days - static_cast<double>(static_cast<long long>(days));
    if (fraction < 0) fraction += 1;
    // The added 0.0005 s lifts a value a hair below a whole second to it; % 86400 turns a fraction
    // that rounds up to a full day into 00:00:00 instead of 24:00:00.
    long long seconds = static_cast<long long>(fraction * 86400.0 + 0.0005) % 86400;
    char text[16];
    // 3725 s gives 01, 02 and 05, joined by kTimeSeparator.
    std::snprintf(text, sizeof text, "%02lld%c%02lld%c%02lld", seconds / 3600, kTimeSeparator,
                  seconds / 60 % 60, kTimeSeparator, seconds % 60);
    return text;
}

// A date-time value as the general number format shows it: up to 15
// significant digits, the process's decimal separator.
std::string GeneralNumber(double value) {
    char text[64];
    // 45000.5 prints as "45000.5"; the loop below then puts the process's decimal separator in
    // place of the point.
    std::snprintf(text, sizeof text, "%.15g", value);
    std::string out = text;
    for (char& c : out)
        if (c == '.') c = DecimalSeparator();
    return out;
}

}  // namespace

// The inner block ends the count before the disconnect line is logged, so the count no longer
// includes this client by then.
void StatSession(IStatPortHost& service, TLineConnection& connection) {
    {
        TClientCount counted(service.ClientCounts().Stat);
        service.WriteLog("StatConnect: Stat client connected.", 0);
        RunSession(
            connection, {}, ReadRequestLine,
            [&](const std::string& line) {
                if (AnswerQuit(connection, line)) return false;
                // Names are matched in any letter case; a StatClient answer includes this client
                // itself.
                if (ini::SameText(line, "LogClient"))
                    connection.WriteLine(std::to_string(service.ClientCounts().Log.load()));
                else if (ini::SameText(line, "StatClient"))
                    connection.WriteLine(std::to_string(service.ClientCounts().Stat.load()));
                else if (ini::SameText(line, "TimeWork"))
                    connection.WriteRawLine(TimeOfDayText(text::Now() - service.StartTime()) + "\r\n");
                else if (ini::SameText(line, "ConfigClient"))
                    connection.WriteLine(std::to_string(service.ClientCounts().Config.load()));
                else if (ini::SameText(line, "Scales"))
                    connection.WriteLine(std::to_string(service.Settings().ScaleStatesCopy().size()));
                else if (ini::SameText(line, "CmdStatClient"))
                    connection.WriteLine(std::to_string(service.ClientCounts().CmdStat.load()));
                else if (ini::SameText(line, "RetryQuery"))
                    connection.WriteLine(std::to_string(service.RetryQueryCount()));
                // The daemon's state in one line: "Working.", or why it loads nothing.
                else if (ini::SameText(line, "State"))
                    connection.WriteLine(service.StateText());
                // Any other request gets no answer.
                return true;
            },
            [&](const std::exception& e) {
                // Logged to the file and to the log clients too, unlike the log port's own end.
                service.WriteRepeatedLog("StatExecute " + connection.Peer(),
                                         std::string("StatExecute: ") + e.what(), PeerEndLevel(e));
            });
    }
    service.WriteLog("StatDisconnect: Stat client disconnected.", 0);
}

namespace {

// One request of the load-state port and what it answers: three value lines
// (empty unless the request asked for them), then a reply code and text.
struct TCmdStatRequest {
    explicit TCmdStatRequest(ICmdStatPortHost& s) : service(s) {}
    ICmdStatPortHost& service;
    // Filled by the session's split of the line before the handler runs.
    std::vector<std::string> words;  // the request's words; the first names the command
    int code = 200;
    std::string reply;
    // Written as the three value lines of the answer, empty unless a handler set them.
    std::string values[3];
    bool quit = false;
};

struct TCmdStatRow {
    const char* name;
    void (*handler)(TCmdStatRequest&);
};

void CmdStatQuit(TCmdStatRequest& r) {
    r.quit = true;
}

// ScaleLastSend ip: the scale's load state, the command number of its last
// job and the time the state was set.
void ScaleLastSend(TCmdStatRequest& r) {
    if (r.words.size() != 2) {
        r.code = 204;
        r.reply = "Bad param";
        return;
    }
    // Searches a copy of the states; the address must equal the stored IP text exactly.
    std::vector<MScaleState> states = r.service.Settings().ScaleStatesCopy();
    auto it =
        std::find_if(states.begin(), states.end(), [&](const MScaleState& s) { return s.IP == r.words[1]; });
    if (it == states.end()) {
        r.code = 203;
        r.reply = "Scale not found";
        return;
    }
    r.values[0] = std::to_string(it->State);
    r.values[1] = std::to_string(it->CommandNo);
    r.values[2] = GeneralNumber(it->StateTime);
    r.reply = "Ok";
}

// Looked up with FindCommandRow, so "quit" or "SCALELASTSEND" also match.
const TCmdStatRow kCmdStatCommands[] = {
    {"Quit", CmdStatQuit},
    {"ScaleLastSend", ScaleLastSend},
};

}  // namespace

void CmdStatSession(ICmdStatPortHost& service, TLineConnection& connection) {
    {
        TClientCount counted(service.ClientCounts().CmdStat);
        service.WriteLog("ServiceCmdStat: Client connected.", 0);
        // The 200 greeting goes first through RunSession's greet; a failure writing it goes to the
        // failed handler below and ends the session.
        RunSession(
            connection, [&] { connection.WriteReply(200, kGreeting); }, ReadCommandLine,
            [&](const std::string& line) {
                TCmdStatRequest request(service);
                for (size_t i = 0; i < line.size();) {
                    size_t end = line.find(' ', i);
                    if (end == std::string::npos) end = line.size();
                    if (end > i) request.words.push_back(line.substr(i, end - i));
                    i = end + 1;
                }
                // A line of spaces only is read past without any answer.
                if (request.words.empty()) return true;
                const TCmdStatRow* row = FindCommandRow(kCmdStatCommands, request.words[0]);
                if (!row) {
                    connection.WriteReply(400, "Unknown Command");
                    return true;
                }
                // Logs the table's spelling of the command, whatever case the client used.
                service.WriteLog(std::string("ServiceCmdStat: Receive command - ") + row->name + ".", 0);
                try {
                    // A handler that throws answers 500 with the message; value lines it set
                    // before the throw are still written.
                    row->handler(request);
                } catch (const std::exception& e) {
                    service.WriteLog(std::string("ServiceCmdStat: ") + e.what(), 5);
                    request.code = 500;
                    request.reply = e.what();
                }
                // Every known command's answer carries the three value lines, empty for Quit or a
                // bad parameter, before the reply line.
                connection.WriteRawLine(
                    ToAscii7(request.values[0] + "\r\n" + request.values[1] + "\r\n" + request.values[2]));
                connection.WriteReply(request.code, request.reply);
                // Quit has its value lines and reply written before the session ends.
                return !request.quit;
            },
            [&](const std::exception& e) {
                // Only failures at level 5 are logged; a peer's close or a stop is not.
                if (PeerEndLevel(e) == 5)
                    service.WriteLog(std::string("ServiceCmdStatException: ") + e.what(), 5);
            });
    }
    // Logged after the counter has been decremented on leaving the block above.
    service.WriteLog("ServiceCmdStat: Client disconnected.", 0);
}
