#pragma once
// The ZemtaService program as a child process of a test: started with an
// environment of the test's choosing, waited for, signalled, and killed at the
// latest when the object goes.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/service/port_client.h"

namespace testutil {

class TServiceProcess {
  public:
    TServiceProcess() = default;
    ~TServiceProcess();  // SIGKILL when it still runs
    TServiceProcess(const TServiceProcess&) = delete;
    TServiceProcess& operator=(const TServiceProcess&) = delete;

    // Starts program with args; env is added to the test's own environment and its
    // standard output goes to outFile (its standard error to errFile when given).
    void Start(const std::string& program, const std::map<std::string, std::string>& env,
               const std::vector<std::string>& args, const std::filesystem::path& outFile,
               const std::filesystem::path& errFile = {});
    // Exit code (128 + signal when a signal ended it), or -1 when it does not end in time.
    int Wait(std::chrono::milliseconds limit = std::chrono::seconds(20));
    void Signal(int signal);
    bool Running() const { return pid_ > 0; }

  private:
    pid_t pid_ = -1;
};

// A client of the port once something listens there; nullptr when nothing does
// within the time.
std::unique_ptr<TPortClient> ConnectWhenListening(const std::string& address, uint16_t port,
                                                  std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace testutil
