// The log port 6525: every log line, to each client that asks for what
// waited for it.

#include "common/format_settings.h"
#include "platform/text/text.h"
#include "service/main_service.h"
#include "service/ports/port_sessions.h"

void LogSession(TMainZemtaService& service, TLineConnection& connection) {
    std::shared_ptr<TLogClientQueue> queue = service.LogClients().Join();
    // Counted before the greeting, so a client that has it is in the count.
    ++service.LogClientCount;
    try {
        connection.WriteRawLine("Hello! (Привет)");
        connection.WriteLine("This Zemta log server.");
        connection.WriteLine(ServiceBanner());
    } catch (const std::exception& e) {
        service.Log().WriteEvent(std::string("LogConnect: ") + e.what(), 5);
        service.LogClients().Leave(queue);
        DecrementCounter(service.LogClientCount);
        return;
    }
    for (;;) {
        try {
            std::string line;
            if (!ReadUnlessQuit(connection, line)) break;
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
        } catch (const LineTooLongError&) {
            continue;  // its content would not have mattered
        } catch (const std::exception& e) {
            // A client that hangs up without "quit" lands here: counted per
            // address, not written each time.
            service.WriteRepeatedLog("LogExecute " + connection.Peer(),
                                     std::string("LogExecute~Error: ") + e.what(), 5, false);
            break;
        }
    }
    service.LogClients().Leave(queue);
    DecrementCounter(service.LogClientCount);
}
