// What the four ports' sessions share: the request readers, the client
// counter and the session loop.

#include <cerrno>
#include <system_error>

#include "service/ports/line_server.h"
#include "service/ports/port_sessions.h"

// Only these two errors are answered here; any other, the peer's close included, goes up to
// RunSession. An empty line also gives false, so no request reaches serve.
bool ReadCommandLine(TLineConnection& connection, std::string& line) {
    try {
        line = connection.ReadLine();
    } catch (const LineTooLongError& e) {
        connection.WriteReply(500, e.what());
        return false;
    } catch (const NonAsciiLineError& e) {
        connection.WriteReply(500, e.what());
        return false;
    }
    return !line.empty();
}

// Unlike a command port, an empty line is a request too; a too-long line is dropped by
// RunSession's own catch.
bool ReadRequestLine(TLineConnection& connection, std::string& line) {
    line = connection.ReadLine();
    return true;
}

bool AnswerQuit(TLineConnection& connection, const std::string& line) {
    if (!ini::SameText(line, "quit")) return false;
    connection.WriteLine("ok");
    return true;
}

int PeerEndLevel(const std::exception& error) {
    if (dynamic_cast<const ConnectionClosedError*>(&error)) return 1;
    // A write that finds the peer gone.
    if (const auto* failure = dynamic_cast<const std::system_error*>(&error))
        if (failure->code().value() == EPIPE || failure->code().value() == ECONNRESET) return 1;
    return 5;
}

// Decrements only while the value is above 0, so a counter already at 0 stays there; a failed
// exchange reloads value and the loop tries again.
TClientCount::~TClientCount() {
    int value = counter_.load();
    while (value > 0 && !counter_.compare_exchange_weak(value, value - 1)) {
    }
}

void RunSession(TLineConnection& connection, const std::function<void()>& greet, const TRequestReader& read,
                const std::function<bool(const std::string& request)>& serve,
                const std::function<void(const std::exception& error)>& failed) {
    try {
        if (greet) greet();
    } catch (const std::exception& e) {
        failed(e);
        return;
    }
    // The loop ends only when serve returns false or an exception other than LineTooLongError
    // arrives.
    for (;;) {
        try {
            std::string request;
            if (!read(connection, request)) continue;
            if (!serve(request)) break;
        } catch (const LineTooLongError&) {
            continue;  // its content would not have mattered
        } catch (const std::exception& e) {
            failed(e);
            break;
        }
    }
}
