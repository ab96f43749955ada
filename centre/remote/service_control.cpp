#include "centre/remote/service_control.h"

#include <arpa/inet.h>

#include <cctype>
#include <sstream>

namespace remote {

const std::vector<TStateRow>& StateTable() {
    static const std::vector<TStateRow> table = {
        {"inactive", 4015, 0},                                                    // stopped
        {"failed", 4015, 0},                                                      // stopped, by a failure
        {"activating", 4017, -1},                                                 // start pending
        {"deactivating", 4018, -1}, {"active", 4014, 1}, {"reloading", 4014, 1},  // runs while it reloads
    };
    return table;
}

TStateRow StateOf(const std::string& activeState) {
    for (const TStateRow& row : StateTable())
        if (activeState == row.ActiveState) return row;
    return {"", 0, -1};
}

const std::vector<TStartTypeRow>& StartTypeTable() {
    static const std::vector<TStartTypeRow> table = {
        {"enabled", 4022, 4023},        {"enabled-runtime", 4022, 4023}, {"linked", 4024, 4025},
        {"linked-runtime", 4024, 4025}, {"static", 4024, 4025},          {"indirect", 4024, 4025},
        {"disabled", 4024, 4025},       {"generated", 4022, 4023},       {"masked", 4026, 4027},
        {"masked-runtime", 4026, 4027},
    };
    return table;
}

TStartTypeRow StartTypeOf(const std::string& unitFileState) {
    for (const TStartTypeRow& row : StartTypeTable())
        if (unitFileState == row.UnitFileState) return row;
    return {"", 4026, 4027};
}

const std::vector<TErrorRow>& ErrorTable() {
    static const std::vector<TErrorRow> table = {
        // The bus's own error names, as "name: message".
        {"org.freedesktop.DBus.Error.AccessDenied", 4009},
        {"org.freedesktop.DBus.Error.InteractiveAuthorizationRequired", 4009},
        {"org.freedesktop.DBus.Error.ServiceUnknown", 4010},
        {"org.freedesktop.DBus.Error.NoServer", 4010},
        {"org.freedesktop.DBus.Error.Disconnected", 4010},
        {"org.freedesktop.DBus.Error.NoReply", 4039},
        {"org.freedesktop.DBus.Error.Timeout", 4039},
        {"org.freedesktop.DBus.Error.InvalidArgs", 4011},
        {"org.freedesktop.systemd1.NoSuchUnit", 4013},
        {"Access denied", 4009},
        {"Interactive authentication required", 4009},
        {"Permission denied", 4009},
        {"not been booted with systemd", 4010},
        {"Failed to connect to bus", 4010},
        {"Failed to connect to system scope bus", 4010},
        {"Could not resolve hostname", 4012},
        {"Connection refused", 4012},
        {"Connection timed out", 4012},
        {"No route to host", 4012},
        {"Connection closed", 4012},
        {"Invalid argument", 4011},
        {"not loaded", 4013},
        {"not found", 4013},
    };
    return table;
}

int ErrorTextOf(const std::string& errorOutput, int fallback) {
    for (const TErrorRow& row : ErrorTable())
        if (errorOutput.find(row.Marker) != std::string::npos) return row.TextId;
    return fallback;
}

namespace {

bool ValidHostName(const std::string& host) {
    if (host.empty() || host.size() > 253) return false;
    size_t start = 0;
    for (;;) {
        size_t dot = host.find('.', start);
        std::string label = host.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (char c : label)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
        if (dot == std::string::npos) return true;
        start = dot + 1;
    }
}

bool ValidIpv4(const std::string& host) {
    in_addr a{};
    return inet_pton(AF_INET, host.c_str(), &a) == 1;
}

}  // namespace

std::string ComputerProblem(const std::string& computer) {
    if (computer.empty()) return {};
    const std::string invalid = "Not a host name or IPv4 address: " + computer;
    std::string host = computer;
    size_t at = computer.find('@');
    if (at != std::string::npos) {
        std::string user = computer.substr(0, at);
        host = computer.substr(at + 1);
        if (user.empty() || user.size() > 32 || user.front() == '-') return invalid;
        for (char c : user)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.' && c != '-')
                return invalid;
    }
    // The client reaches the daemon's ports over IPv4 only, as the daemon
    // listens: an IPv6 address would pass here and then never connect.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        return "The scale load server is reached over IPv4: give its IPv4 address or host name, not an "
               "IPv6 address.";
    return ValidIpv4(host) || ValidHostName(host) ? std::string() : invalid;
}

bool ValidComputer(const std::string& computer) {
    return ComputerProblem(computer).empty();
}

bool IsThisComputer(const std::string& computer) {
    return computer.empty() || computer == "localhost" || computer.rfind("127.", 0) == 0;
}

TSystemctlServiceManager::TSystemctlServiceManager(TProgramRunner runner, std::string program)
    : runner_(std::move(runner)), program_(std::move(program)) {}

std::vector<std::string> TSystemctlServiceManager::Arguments(const std::string& computer,
                                                             const std::string& verb) const {
    std::vector<std::string> args;
    if (!IsThisComputer(computer)) {
        args.push_back("--host");
        args.push_back(computer);
    }
    args.push_back("--no-ask-password");
    args.push_back(verb);
    if (verb == "show")
        args.push_back("--property=LoadState,ActiveState,SubState,UnitFileState,Description,ExecStart,User");
    // "--" ends the options: the unit name is never read as one.
    args.push_back("--");
    args.push_back(kServiceUnit);
    return args;
}

TRunResult TSystemctlServiceManager::Run(const std::string& computer, const std::string& verb,
                                         int failTextId) {
    if (!ValidComputer(computer)) throw ServiceError(4011, "Bad computer name: " + computer);
    TRunResult r = runner_(program_, Arguments(computer, verb), Timeout);
    if (r.ExitCode == -1) throw ServiceError(4012, r.Err.empty() ? "systemctl did not answer" : r.Err);
    if (r.ExitCode != 0) throw ServiceError(ErrorTextOf(r.Err, failTextId), r.Err);
    return r;
}

TServiceInfo TSystemctlServiceManager::Query(const std::string& computer) {
    TRunResult r = Run(computer, "show", 4039);
    TServiceInfo info;
    std::istringstream in(r.Out);
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "LoadState")
            info.LoadState = value;
        else if (key == "ActiveState")
            info.ActiveState = value;
        else if (key == "SubState")
            info.SubState = value;
        else if (key == "UnitFileState")
            info.UnitFileState = value;
        else if (key == "Description")
            info.Description = value;
        else if (key == "User")
            info.User = value;
        else if (key == "ExecStart") {
            // "{ path=/opt/zemta/ZemtaService ; argv[]=... }"
            size_t p = value.find("path=");
            if (p != std::string::npos) {
                size_t e = value.find(' ', p);
                info.ExecPath = value.substr(p + 5, e == std::string::npos ? std::string::npos : e - p - 5);
            }
        }
    }
    if (info.LoadState.empty() || info.ActiveState.empty()) throw ServiceError(4039, "No state in: " + r.Out);
    if (info.LoadState == "not-found") throw ServiceError(4013, "Unit not found");
    if (info.LoadState != "loaded") throw ServiceError(4021, "Unit " + info.LoadState);
    if (info.User.empty()) info.User = "root";
    return info;
}

// A failed start or stop shows its own text whatever the cause; the cause
// stays in the error's message.
void TSystemctlServiceManager::Start(const std::string& computer) {
    try {
        Run(computer, "start", 4002);
    } catch (const ServiceError& e) {
        throw ServiceError(4002, e.what());
    }
}

void TSystemctlServiceManager::Stop(const std::string& computer) {
    try {
        Run(computer, "stop", 4003);
    } catch (const ServiceError& e) {
        throw ServiceError(4003, e.what());
    }
}

}  // namespace remote
