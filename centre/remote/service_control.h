#pragma once
// Control of the daemon's system service on this or another computer: what
// the settings dialog's Service page shows and does. systemd answers; one
// table turns its unit properties into the dialog's numbered texts.

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace remote {

inline constexpr const char* kServiceUnit = "MainZemtaService.service";

// A failure of the service manager, carrying the number of the text the
// state field shows for it.
class ServiceError : public std::runtime_error {
  public:
    ServiceError(int textId, const std::string& detail) : std::runtime_error(detail), TextId(textId) {}
    int TextId;
};

// The unit's properties as systemd names them.
struct TServiceInfo {
    std::string LoadState, ActiveState, SubState, UnitFileState, Description, ExecPath, User;
};

class TServiceManager {
  public:
    virtual ~TServiceManager() = default;
    // Throws ServiceError.
    virtual TServiceInfo Query(const std::string& computer) = 0;
    virtual void Start(const std::string& computer) = 0;
    virtual void Stop(const std::string& computer) = 0;
};

// How a state shows: the state text's number (0: the text stays as it was)
// and what becomes of "running" (1 set, 0 cleared, -1 kept).
struct TStateRow {
    const char* ActiveState;
    int TextId;
    int Running;
};
const std::vector<TStateRow>& StateTable();
TStateRow StateOf(const std::string& activeState);

// Start type: the start button's caption and the word of the information hint.
struct TStartTypeRow {
    const char* UnitFileState;
    int CaptionId, WordId;
};
const std::vector<TStartTypeRow>& StartTypeTable();
TStartTypeRow StartTypeOf(const std::string& unitFileState);

// A failure of systemctl or of the bus, by its message, to a text number.
struct TErrorRow {
    const char* Marker;  // found in the error output
    int TextId;
};
const std::vector<TErrorRow>& ErrorTable();
int ErrorTextOf(const std::string& errorOutput, int fallback);

// The computer field: empty for this computer, else a host name or an IPv4
// address, optionally after "user@"; nothing that could be read as an
// option. An IPv6 address is refused: the daemon's ports are reached over
// IPv4. ComputerProblem says why a value is refused (empty when it is not).
std::string ComputerProblem(const std::string& computer);
bool ValidComputer(const std::string& computer);
bool IsThisComputer(const std::string& computer);

// Runs a program with its arguments (a list, never a shell line) under a
// time-out; gives its exit code (-1: it could not run or timed out) and its
// output and error output.
struct TRunResult {
    int ExitCode = -1;
    std::string Out, Err;
};
using TProgramRunner = std::function<TRunResult(
    const std::string& program, const std::vector<std::string>& args, std::chrono::milliseconds timeout)>;

// systemctl: on this computer through the system bus, on another through
// its "--host" transport.
class TSystemctlServiceManager final : public TServiceManager {
  public:
    explicit TSystemctlServiceManager(TProgramRunner runner, std::string program = "systemctl");
    TServiceInfo Query(const std::string& computer) override;
    void Start(const std::string& computer) override;
    void Stop(const std::string& computer) override;
    // The argument list for a verb ("show", "start", "stop").
    std::vector<std::string> Arguments(const std::string& computer, const std::string& verb) const;
    std::chrono::milliseconds Timeout{20000};

  private:
    TRunResult Run(const std::string& computer, const std::string& verb, int failTextId);
    TProgramRunner runner_;
    std::string program_;
};

}  // namespace remote
