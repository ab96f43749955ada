#pragma once
// What one connection of each of the service's four ports does, from the
// greeting to the close. Each runs on the connection's own thread.

#include <atomic>
#include <string>
#include <string_view>

#include "common/service_protocol.h"

class TMainZemtaService;
class TLineConnection;

void CommandSession(TMainZemtaService& service, TLineConnection& connection);  // 6524
void LogSession(TMainZemtaService& service, TLineConnection& connection);      // 6525
void StatSession(TMainZemtaService& service, TLineConnection& connection);     // 6526
void CmdStatSession(TMainZemtaService& service, TLineConnection& connection);  // 6527

// Reads the next line of a command port. A line beyond the length limit is
// answered 500 and gives false (so does an empty line); the caller reads on.
bool ReadCommandLine(TLineConnection& connection, std::string& line);

// Reads the next request of the log or statistics port; "quit" (any case) is
// answered "ok" and gives false: the session ends.
bool ReadUnlessQuit(TLineConnection& connection, std::string& line);

// Lowers a client counter but never below 0.
void DecrementCounter(std::atomic<int>& counter);
