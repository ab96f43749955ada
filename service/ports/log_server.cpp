// The log port 6525: every log line, to each client that asks for what
// waited for it.

#include "common/format_settings.h"
#include "platform/text/text.h"
#include "service/ports/line_server.h"
#include "service/ports/port_host.h"
#include "service/ports/port_sessions.h"

namespace {

// The most one session takes at a time. Above the heap's mapping threshold,
// so that a block goes back to the system as soon as it is written.
constexpr size_t kLogBlockBytes = 256u << 10;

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
            // What waited when the client asked, in blocks: a client that asks and
            // then takes nothing holds one block at most while the write waits, and
            // the block counts against the cap of all clients together.
            const uint64_t mark = queue->Mark();
            if (uint64_t dropped = queue->TakeDropped())
                connection.WriteLine(LogClientLine("LogServer: " + std::to_string(dropped) +
                                                       " older lines dropped: more waited for this client "
                                                       "than its queue holds.",
                                                   5, text::Now()));
            for (;;) {
                TLogBlock block = queue->TakeBlock(kLogBlockBytes, mark);
                if (block.Empty()) break;
                for (char& ch : block.Text())
                    if (static_cast<unsigned char>(ch) > 0x7F) ch = '?';
                connection.WriteBytes(block.Text());
            }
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
