/*
 * Drives the daemon's service unit through systemctl on this or a remote computer, and turns its
 * answers into text ids for the page. Each call checks the computer name first, then builds the
 * argument list, runs the program through the injected runner and maps a failure's error output to
 * a text id through the marker table. Query reads the key=value lines of "show" into a
 * TServiceInfo, while Start and Stop keep only their own error text. The three tables are built
 * once, on first use, and returned by reference.
 */
#include "centre/remote/service_control.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "centre/shell/string_ids.h"

namespace remote {

// Maps systemd's ActiveState to a state text and a run flag: 1 running, 0 stopped, -1 pending.
// Rows are matched by exact string, so any state not listed falls through to StateOf's default.
const std::vector<TStateRow>& StateTable() {
    static const std::vector<TStateRow> table = {
        {"inactive", centre::kStrServiceStopped, 0},          // stopped
        {"failed", centre::kStrServiceStopped, 0},            // stopped, by a failure
        {"activating", centre::kStrServiceStartPending, -1},  // start pending
        {"deactivating", centre::kStrServiceStopPending, -1},
        {"active", centre::kStrServiceRunning, 1},
        {"reloading", centre::kStrServiceRunning, 1},  // runs while it reloads
    };
    return table;
}

TStateRow StateOf(const std::string& activeState) {
    for (const TStateRow& row : StateTable())
        if (activeState == row.ActiveState) return row;
    // An unknown ActiveState gives text id 0 and the pending flag -1, so the caller cannot take it
    // for running or stopped.
    return {"", 0, -1};
}

// Each UnitFileState gives a marked and a plain start-type text; masked units count as disabled,
// with an unknown start type.
const std::vector<TStartTypeRow>& StartTypeTable() {
    static const std::vector<TStartTypeRow> table = {
        {"enabled", centre::kStrStartAutoMarked, centre::kStrStartAuto},
        {"enabled-runtime", centre::kStrStartAutoMarked, centre::kStrStartAuto},
        {"linked", centre::kStrStartManualMarked, centre::kStrStartManual},
        {"linked-runtime", centre::kStrStartManualMarked, centre::kStrStartManual},
        {"static", centre::kStrStartManualMarked, centre::kStrStartManual},
        {"indirect", centre::kStrStartManualMarked, centre::kStrStartManual},
        {"disabled", centre::kStrStartManualMarked, centre::kStrStartManual},
        {"generated", centre::kStrStartAutoMarked, centre::kStrStartAuto},
        {"masked", centre::kStrStartDisabledMarked, centre::kStrStartUnknown},
        {"masked-runtime", centre::kStrStartDisabledMarked, centre::kStrStartUnknown},
    };
    return table;
}

TStartTypeRow StartTypeOf(const std::string& unitFileState) {
    for (const TStartTypeRow& row : StartTypeTable())
        if (unitFileState == row.UnitFileState) return row;
    // An unlisted UnitFileState, including an empty one, reads as disabled with an unknown start
    // type.
    return {"", centre::kStrStartDisabledMarked, centre::kStrStartUnknown};
}

// Markers are matched as substrings in table order, so earlier rows win. A message holding both
// "Access denied" and "not found" maps to access denied, and the loose "not loaded" and "not
// found" sit last.
const std::vector<TErrorRow>& ErrorTable() {
    static const std::vector<TErrorRow> table = {
        // The bus's own error names, as "name: message".
        {"org.freedesktop.DBus.Error.AccessDenied", centre::kStrServiceAccessDenied},
        {"org.freedesktop.DBus.Error.InteractiveAuthorizationRequired", centre::kStrServiceAccessDenied},
        {"org.freedesktop.DBus.Error.ServiceUnknown", centre::kStrServiceManagerMissing},
        {"org.freedesktop.DBus.Error.NoServer", centre::kStrServiceManagerMissing},
        {"org.freedesktop.DBus.Error.Disconnected", centre::kStrServiceManagerMissing},
        {"org.freedesktop.DBus.Error.NoReply", centre::kStrServiceStateError},
        {"org.freedesktop.DBus.Error.Timeout", centre::kStrServiceStateError},
        {"org.freedesktop.DBus.Error.InvalidArgs", centre::kStrServiceBadParameters},
        {"org.freedesktop.systemd1.NoSuchUnit", centre::kStrServiceNotInstalled},
        {"Access denied", centre::kStrServiceAccessDenied},
        {"Interactive authentication required", centre::kStrServiceAccessDenied},
        {"Permission denied", centre::kStrServiceAccessDenied},
        {"not been booted with systemd", centre::kStrServiceManagerMissing},
        {"Failed to connect to bus", centre::kStrServiceManagerMissing},
        {"Failed to connect to system scope bus", centre::kStrServiceManagerMissing},
        {"Could not resolve hostname", centre::kStrServiceComputerUnreachable},
        {"Connection refused", centre::kStrServiceComputerUnreachable},
        {"Connection timed out", centre::kStrServiceComputerUnreachable},
        {"No route to host", centre::kStrServiceComputerUnreachable},
        {"Connection closed", centre::kStrServiceComputerUnreachable},
        {"Invalid argument", centre::kStrServiceBadParameters},
        {"not loaded", centre::kStrServiceNotInstalled},
        {"not found", centre::kStrServiceNotInstalled},
    };
    return table;
}

// The first marker found anywhere in errorOutput decides; for example "Unit x.service not loaded."
// gives kStrServiceNotInstalled, and text with no marker gives fallback.
int ErrorTextOf(const std::string& errorOutput, int fallback) {
    for (const TErrorRow& row : ErrorTable())
        if (errorOutput.find(row.Marker) != std::string::npos) return row.TextId;
    return fallback;
}

namespace {

// Splits at each dot and checks every label; an empty label, as in "a..b" or a trailing dot,
// fails, as does a label longer than 63 or one starting or ending with '-'.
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

// A piece of an address, not a host name: the resolver reads "127.0.5" as
// 127.0.0.5 and "192.168.1" as 192.168.0.1 (another machine), and "0x7f.1"
// or "2130706433" as numbers too. A name whose last label is all digits is
// no host name either (no top-level domain is a number).
bool NumberFragment(const std::string& host) {
    // inet_aton also accepts one-, two- and three-part forms and hex or octal parts, so any of
    // them is caught here.
    in_addr a{};
    if (inet_aton(host.c_str(), &a) != 0) return true;
    // With no dot the whole host is the last label, so a bare "12345" is rejected even if
    // inet_aton refused it.
    const size_t dot = host.rfind('.');
    const std::string last = dot == std::string::npos ? host : host.substr(dot + 1);
    return !last.empty() && std::all_of(last.begin(), last.end(),
                                        [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

}  // namespace

// An empty name is accepted (it means this computer); otherwise the result is empty when the name
// is usable, else the text of the problem.
std::string ComputerProblem(const std::string& computer) {
    if (computer.empty()) return {};
    const std::string invalid = "Not a host name or IPv4 address: " + computer;
    std::string host = computer;
    size_t at = computer.find('@');
    if (at != std::string::npos) {
        std::string user = computer.substr(0, at);
        host = computer.substr(at + 1);
        // The user part of "user@host" must be 1 to 32 characters of letters, digits, '_', '.' or
        // '-', and must not start with '-', so it is never read as an option.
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
    if (ValidIpv4(host)) return {};
    return ValidHostName(host) && !NumberFragment(host) ? std::string() : invalid;
}

bool ValidComputer(const std::string& computer) {
    return ComputerProblem(computer).empty();
}

// Only these forms skip --host; "user@localhost" still goes through --host.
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

// The name is checked before anything runs, so a bad name never reaches the program's arguments.
TRunResult TSystemctlServiceManager::Run(const std::string& computer, const std::string& verb,
                                         int failTextId) {
    if (!ValidComputer(computer))
        throw ServiceError(centre::kStrServiceBadParameters, "Bad computer name: " + computer);
    TRunResult r = runner_(program_, Arguments(computer, verb), Timeout);
    // An exit code of -1 is taken as no answer from the computer, whatever its error output says.
    if (r.ExitCode == -1)
        throw ServiceError(centre::kStrServiceComputerUnreachable,
                           r.Err.empty() ? "systemctl did not answer" : r.Err);
    // Any other non-zero exit is mapped through the marker table, with failTextId used when no
    // marker matches.
    if (r.ExitCode != 0) throw ServiceError(ErrorTextOf(r.Err, failTextId), r.Err);
    return r;
}

TServiceInfo TSystemctlServiceManager::Query(const std::string& computer) {
    TRunResult r = Run(computer, "show", centre::kStrServiceStateError);
    TServiceInfo info;
    std::istringstream in(r.Out);
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        // Lines are split at the first '=', so a value that holds '=' itself, such as Description,
        // is kept whole.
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
            // From "{ path=/usr/bin/svc ; argv[]=... }" this takes "/usr/bin/svc", the text
            // between "path=" and the next blank.
            if (p != std::string::npos) {
                size_t e = value.find(' ', p);
                info.ExecPath = value.substr(p + 5, e == std::string::npos ? std::string::npos : e - p - 5);
            }
        }
    }
    // Missing states are checked first, then "not-found", then any other load state, so each gets
    // its own text.
    if (info.LoadState.empty() || info.ActiveState.empty())
        throw ServiceError(centre::kStrServiceStateError, "No state in: " + r.Out);
    if (info.LoadState == "not-found") throw ServiceError(centre::kStrServiceNotInstalled, "Unit not found");
    if (info.LoadState != "loaded")
        throw ServiceError(centre::kStrServiceInfoError, "Unit " + info.LoadState);
    // An empty User means the unit sets no user, and systemd then runs it as root.
    if (info.User.empty()) info.User = "root";
    return info;
}

// A failed start or stop shows its own text whatever the cause; the cause
// stays in the error's message.
void TSystemctlServiceManager::Start(const std::string& computer) {
    try {
        Run(computer, "start", centre::kStrServiceStartError);
    } catch (const ServiceError& e) {
        throw ServiceError(centre::kStrServiceStartError, e.what());
    }
}

void TSystemctlServiceManager::Stop(const std::string& computer) {
    try {
        Run(computer, "stop", centre::kStrServiceStopError);
    } catch (const ServiceError& e) {
        throw ServiceError(centre::kStrServiceStopError, e.what());
    }
}

}  // namespace remote
