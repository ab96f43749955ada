// The log port 6525: every log line, to each client that asks for what
// waited for it.

#include "common/format_settings.h"
#include "platform/text/text.h"
#include "service/ports/line_server.h"
#include "service/ports/port_host.h"
#include "service/ports/port_sessions.h"

namespace {

// A log client from its queue's joining to its leaving, counted in between:
// counted only once it gets every line, uncounted only once it gets none.
struct TLogClient {
    explicit TLogClient(ILogPortHost& s)
        : service(s), queue(s.LogClients().Join()), counted(s.ClientCounts().Log) {}
    ~TLogClient() { service.LogClients().Leave(queue); }
    ILogPortHost& service;
    std::shared_ptr<TLogClientQueue> queue;
    TClientCount counted;
};

}  // namespace

void LogSession(ILogPortHost& service, TLineConnection& connection) {
    // Counted before the greeting, so a client that has it is in the count.
    TLogClient client(service);
    std::shared_ptr<TLogClientQueue>& queue = client.queue;
    try {
        connection.WriteRawLine("Hello! (Привет)");
        connection.WriteLine("This Zemta log server.");
        connection.WriteLine(ServiceBanner());
    } catch (const std::exception& e) {
        service.Log().WriteEvent(std::string("LogConnect: ") + e.what(), 5);
        return;
    }
    RunSession(
        connection, {}, ReadRequestLine,
        [&](const std::string& request) {
            if (AnswerQuit(connection, request)) return false;
            std::string block;
            std::vector<std::string> lines = queue->Take();
            if (uint64_t dropped = queue->TakeDropped())
                block += ToAscii7(LogClientLine("LogServer: " + std::to_string(dropped) +
                                                    " older lines dropped: more waited for this client than "
                                                    "its queue holds.",
                                                5, text::Now())) +
                         "\r\n";
            for (const std::string& queued : lines) block += ToAscii7(queued) + "\r\n";
            if (!block.empty()) connection.WriteRawLine(block.substr(0, block.size() - 2));
            return true;
        },
        [&](const std::exception& e) {
            // A client that hangs up without "quit" lands here, as does every
            // client when the service stops: no error, so below the file's
            // default threshold; counted per address, not written each time.
            service.WriteRepeatedLog("LogExecute " + connection.Peer(),
                                     std::string("LogExecute~Error: ") + e.what(), PeerEndLevel(e), false);
        });
}
