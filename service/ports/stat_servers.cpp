// The statistics port 6526 and the load-state port 6527.

#include <cstdio>

#include "common/format_settings.h"
#include "platform/ini/ini_file.h"
#include "platform/text/text.h"
#include "service/main_service.h"
#include "service/ports/port_sessions.h"

namespace {

// hh:nn:ss of the time-of-day part of a span of days: whole days are dropped.
std::string TimeOfDayText(double days) {
    double fraction = days - static_cast<double>(static_cast<long long>(days));
    if (fraction < 0) fraction += 1;
    long long seconds = static_cast<long long>(fraction * 86400.0 + 0.0005) % 86400;
    char text[16];
    std::snprintf(text, sizeof text, "%02lld%c%02lld%c%02lld", seconds / 3600, kTimeSeparator,
                  seconds / 60 % 60, kTimeSeparator, seconds % 60);
    return text;
}

// A date-time value as the general number format shows it: up to 15
// significant digits, the process's decimal separator.
std::string GeneralNumber(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", value);
    std::string out = text;
    for (char& c : out)
        if (c == '.') c = DecimalSeparator();
    return out;
}

}  // namespace

void StatSession(TMainZemtaService& service, TLineConnection& connection) {
    ++service.StatClientCount;
    service.WriteLog("StatConnect: Stat client connected.", 0);
    for (;;) {
        try {
            std::string line;
            if (!ReadUnlessQuit(connection, line)) break;
            if (ini::SameText(line, "LogClient"))
                connection.WriteLine(std::to_string(service.LogClientCount.load()));
            else if (ini::SameText(line, "StatClient"))
                connection.WriteLine(std::to_string(service.StatClientCount.load()));
            else if (ini::SameText(line, "TimeWork"))
                connection.WriteRawLine(TimeOfDayText(text::Now() - service.StartTime()) + "\r\n");
            else if (ini::SameText(line, "ConfigClient"))
                connection.WriteLine(std::to_string(service.ConfigClientCount.load()));
            else if (ini::SameText(line, "Scales"))
                connection.WriteLine(std::to_string(service.Settings().ScaleStatesCopy().size()));
            else if (ini::SameText(line, "CmdStatClient"))
                connection.WriteLine(std::to_string(service.CmdStatClientCount.load()));
            else if (ini::SameText(line, "RetryQuery"))
                connection.WriteLine(std::to_string(service.RetryQueryCount()));
            // Any other request gets no answer.
        } catch (const LineTooLongError&) {
            continue;
        } catch (const std::exception& e) {
            service.WriteRepeatedLog("StatExecute " + connection.Peer(),
                                     std::string("StatExecute: ") + e.what(), 5);
            break;
        }
    }
    DecrementCounter(service.StatClientCount);
    service.WriteLog("StatDisconnect: Stat client disconnected.", 0);
}

void CmdStatSession(TMainZemtaService& service, TLineConnection& connection) {
    ++service.CmdStatClientCount;
    service.WriteLog("ServiceCmdStat: Client connected.", 0);
    try {
        connection.WriteReply(200, kGreeting);
        for (;;) {
            std::string line;
            if (!ReadCommandLine(connection, line)) continue;
            std::vector<std::string> words;
            for (size_t i = 0; i < line.size();) {
                size_t end = line.find(' ', i);
                if (end == std::string::npos) end = line.size();
                if (end > i) words.push_back(line.substr(i, end - i));
                i = end + 1;
            }
            if (words.empty()) continue;
            bool quit = ini::SameText(words[0], "Quit");
            if (!quit && !ini::SameText(words[0], "ScaleLastSend")) {
                connection.WriteReply(400, "Unknown Command");
                continue;
            }
            service.WriteLog(
                std::string("ServiceCmdStat: Receive command - ") + (quit ? "Quit" : "ScaleLastSend") + ".",
                0);
            int code = 200;
            std::string reply;
            std::string values[3];
            try {
                if (!quit) {
                    if (words.size() != 2) {
                        code = 204;
                        reply = "Bad param";
                    } else {
                        std::vector<MScaleState> states = service.Settings().ScaleStatesCopy();
                        auto it = std::find_if(states.begin(), states.end(),
                                               [&](const MScaleState& s) { return s.IP == words[1]; });
                        if (it == states.end()) {
                            code = 203;
                            reply = "Scale not found";
                        } else {
                            values[0] = std::to_string(it->State);
                            values[1] = std::to_string(it->CommandNo);
                            values[2] = GeneralNumber(it->StateTime);
                            reply = "Ok";
                        }
                    }
                }
            } catch (const std::exception& e) {
                service.WriteLog(std::string("ServiceCmdStat: ") + e.what(), 5);
                code = 500;
                reply = e.what();
            }
            connection.WriteRawLine(ToAscii7(values[0] + "\r\n" + values[1] + "\r\n" + values[2]));
            connection.WriteReply(code, reply);
            if (quit) break;
        }
    } catch (const ConnectionClosedError&) {
    } catch (const std::exception& e) {
        service.WriteLog(std::string("ServiceCmdStatException: ") + e.what(), 5);
    }
    DecrementCounter(service.CmdStatClientCount);
    service.WriteLog("ServiceCmdStat: Client disconnected.", 0);
}
