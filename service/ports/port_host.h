#pragma once
// What the sessions of the four ports ask of the service that runs them: one
// small face per port, which the service implements. A session knows its face
// and nothing else of the service, so the ports need no service header and a
// test or a fuzzer can stand in for the service with what a port uses.

#include <atomic>
#include <string>

#include "common/system_log.h"
#include "service/jobs/kept_data.h"
#include "service/ports/log_fanout.h"
#include "service/service_settings.h"

// The greeting of the command and load-state ports.
inline constexpr const char* kGreeting = "Hi, this Zemta service!";
// "ServiceExecute: " and 53 asterisks: the service's start line, and the log
// port's greeting.
inline std::string ServiceBanner() {
    return "ServiceExecute: " + std::string(53, '*');
}

// How many clients each port has now; the statistics port tells them.
struct TPortClientCounts {
    std::atomic<int> Log{0}, Stat{0}, Config{0}, CmdStat{0};
};

// What every session asks: the log and the client counts.
class IPortHost {
  public:
    // Every log line: to the file (level filtered) and to every log client.
    virtual void WriteLog(const std::string& text, int level) = 0;
    // A line a peer can make come again and again: the first of a minute per
    // cause is written, the others counted. toClients false: to the file only.
    virtual void WriteRepeatedLog(const std::string& cause, const std::string& text, int level,
                                  bool toClients = true) = 0;
    virtual TPortClientCounts& ClientCounts() = 0;

  protected:
    ~IPortHost() = default;
};

// The command port 6524: the settings it reads and changes, and the requests
// the service loop serves at its next pass.
class ICommandPortHost : public IPortHost {
  public:
    virtual MServiceSettings& Settings() = 0;
    // The bound an upload claims its room from.
    virtual TKeptData& KeptData() = 0;
    virtual void RequestReloadSettings() = 0;
    virtual void RequestShutdown() = 0;
    virtual void RequestDeleteSendQueries() = 0;
    virtual void RequestRestartQueryThreads() = 0;
    virtual void RequestRestartTCPServers() = 0;

  protected:
    ~ICommandPortHost() = default;
};

// The log port 6525: the fan-out its client joins, and the log file for what
// goes wrong before the client is greeted.
class ILogPortHost : public IPortHost {
  public:
    virtual TLogFanOut& LogClients() = 0;
    virtual TSystemLog& Log() = 0;

  protected:
    ~ILogPortHost() = default;
};

// The statistics port 6526.
class IStatPortHost : public IPortHost {
  public:
    virtual MServiceSettings& Settings() = 0;
    // When the service started, as a date-time value.
    virtual double StartTime() const = 0;
    virtual int RetryQueryCount() = 0;
    // The daemon's state in one line: "Working.", or why it loads nothing.
    virtual std::string StateText() const = 0;

  protected:
    ~IStatPortHost() = default;
};

// The load-state port 6527: the scales' load states in the settings.
class ICmdStatPortHost : public IPortHost {
  public:
    virtual MServiceSettings& Settings() = 0;

  protected:
    ~ICmdStatPortHost() = default;
};
