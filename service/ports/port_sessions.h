#pragma once
// What one connection of each of the service's four ports does, from the
// greeting to the close, and the loop and counters they share. Each session
// runs on the connection's own thread.

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "common/service_protocol.h"
#include "platform/ini/ini_file.h"

class ICommandPortHost;
class ILogPortHost;
class IStatPortHost;
class ICmdStatPortHost;
class TLineConnection;

void CommandSession(ICommandPortHost& service, TLineConnection& connection);  // 6524
void LogSession(ILogPortHost& service, TLineConnection& connection);          // 6525
void StatSession(IStatPortHost& service, TLineConnection& connection);        // 6526
void CmdStatSession(ICmdStatPortHost& service, TLineConnection& connection);  // 6527

// Reads the next line of a command port. A line beyond the length limit is
// answered 500 and gives false (so does an empty line); the caller reads on.
bool ReadCommandLine(TLineConnection& connection, std::string& line);

// Reads the next request of the log or statistics port, whatever it is.
bool ReadRequestLine(TLineConnection& connection, std::string& line);
// "quit" (any case) on the log or statistics port: answered "ok", and true
// (the session ends).
bool AnswerQuit(TLineConnection& connection, const std::string& line);

// A client counted in one of the service's client counters for as long as it
// lives; the count never goes below 0, whichever way the session ends.
class TClientCount {
  public:
    explicit TClientCount(std::atomic<int>& counter) : counter_(counter) { ++counter_; }
    ~TClientCount();
    TClientCount(const TClientCount&) = delete;
    TClientCount& operator=(const TClientCount&) = delete;

  private:
    std::atomic<int>& counter_;
};

// The loop every port's session runs. greet (when given) goes first; then
// each turn reads a request with read (false: no request, read on) and hands
// it to serve (false: the session is over). A line too long for the port is
// dropped and the loop reads on. An error ends the loop and goes to failed,
// the peer hanging up (ConnectionClosedError) included, so each port says what
// it has to about it.
using TRequestReader = std::function<bool(TLineConnection& connection, std::string& line)>;
void RunSession(TLineConnection& connection, const std::function<void()>& greet, const TRequestReader& read,
                const std::function<bool(const std::string& request)>& serve,
                const std::function<void(const std::exception& error)>& failed);

// The level of the line a session's end is logged with: a peer that closes
// (or is closed by a stop, or by its idle time-out) is no error, level 1;
// anything else, 5.
int PeerEndLevel(const std::exception& error);

// The row of a command table (rows with a `name`) that word names, any letter
// case; nullptr when none does.
template <typename Row, size_t N>
const Row* FindCommandRow(const Row (&rows)[N], std::string_view word) {
    for (const Row& row : rows)
        if (ini::SameText(row.name, word)) return &row;
    return nullptr;
}
