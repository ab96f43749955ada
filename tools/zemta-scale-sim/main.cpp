// zemta-scale-sim: a simulated scale on a loopback address or a pseudo-terminal, for
// trying the system without hardware. Runs until SIGINT or SIGTERM.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/io/serial_port.h"
#include "platform/text/text.h"
#include "sim/sales_commands.h"
#include "sim/scale_simulator.h"

namespace {

// These values are the exit codes the help text promises. UsageError leaves with kUsage, a failed
// start returns kCannotStart, and both help and a signal end with kStopped.
enum ExitCode { kStopped = 0, kCannotStart = 1, kUsage = 2 };

// Printed at the head of the help text and again after every usage error, so a wrong call always
// shows the expected form.
constexpr const char* kUsageLine = "usage: zemta-scale-sim [--address IP | --pty] [options]\n";

// Writes to standard output; main then returns kStopped, so asking for help counts as success.
void PrintHelp() {
    std::cout << kUsageLine
              << "A simulated scale that answers the driver's packets, for trying the system without\n"
                 "hardware. It prints one line per request it receives and runs until Ctrl+C\n"
                 "(SIGINT) or SIGTERM.\n"
                 "\n"
                 "Options:\n"
                 "  --address IP            listen on IP (a loopback address such as 127.0.0.2;\n"
                 "                          default: a free 127.x.y.z, printed at start)\n"
                 "  --port N                UDP port (default 5001, the port the driver always uses)\n"
                 "  --pty                   serve a pseudo-terminal instead; its path is printed\n"
                 "  --baud N                serial rate the scale listens at (default 9600;\n"
                 "                          1200, 2400, 4800, 9600, 19200, 38400, 57600 or 115200)\n"
                 "  --model TEXT            model text, 6 characters (default \"ZS-15 \")\n"
                 "  --scale-type N          scale type byte (default 2)\n"
                 "  --version DIGITS        firmware version, 8 digits (default 00002666)\n"
                 "  --max-messages N        message capacity (default 1000)\n"
                 "  --extended-text-block N first block of the extended-text area (default 3000)\n"
                 "  --record-size N         goods-record size code (default 64)\n"
                 "  --extra-name-length N   long-name length (default 0)\n"
                 "  --structure N           message structure byte (default 0)\n"
                 "  --serial-number DIGITS  serial number, 8 digits (default 00123456)\n"
                 "  --session-code N        session access code the scale accepts\n"
                 "  --reply-delay-ms N      answer each request N ms after it arrives (0 to 60000,\n"
                 "                          default 0: at once), as a real scale answers after its\n"
                 "                          own work and the network; the scale hears other\n"
                 "                          requests meanwhile\n"
                 "  --sales N               keep N sales records (0 to 100000, default 0) for\n"
                 "                          \"Get reports\": goods 1 to N, every weight unit in turn,\n"
                 "                          sold today a minute apart\n"
                 "  --display TEXT          show TEXT (at most 32 bytes in Windows-1251) on the\n"
                 "                          scale's display with goods 17, a stable 1.500 kg,\n"
                 "                          price 12.50 and total 18.75, for the live display\n"
                 "  --error-states N        keep N error-state records (0 to 8, default 0), one a\n"
                 "                          minute from 08:00 today, switched on and off in turn\n"
                 "  -h, --help              print this text and exit\n"
                 "\n"
                 "Environment: the simulated scale reads none. A program that talks to it through\n"
                 "the driver needs the registry hive the driver was registered in (ZEMTA_REGISTRY,\n"
                 "see scripts/run) and IPAddress set to the printed address.\n"
                 "\n"
                 "Exit codes:\n"
                 "  0  stopped by a signal, or this text was asked for\n"
                 "  1  the scale cannot start (the line before says why)\n"
                 "  2  wrong usage: an unknown option, a missing or bad value\n";
}

// Made-up sales a person can read back: goods 1..count, the weight units in
// turn, today's date, one a minute from 08:00.
std::vector<sim::SalesRecordBytes> SampleSales(int count) {
    // Only month, day, hour and minute of the local date are stored. For i = 1 the record is unit
    // 0, weight 251, unit price 1260, total 2520, 08:00, rebate 99, quantity 1. The unit wraps
    // every 13 records (i = 14 is unit 0 again), and the minutes wrap every 960 records (i = 961
    // is 08:00 again), so the hour stays within 8..23.
    std::time_t now = std::time(nullptr);
    std::tm today{};
    localtime_r(&now, &today);
    // Each record is encoded to its byte form here; main stores the whole list in the simulator's
    // memory with StoreSalesRecords.
    std::vector<sim::SalesRecordBytes> records;
    for (int i = 1; i <= count; ++i) {
        sim::SalesRecord r;
        r.userId = 1;
        r.pluNumber = i;
        r.weightUnit = static_cast<uint8_t>((i - 1) % 13);
        r.weight = static_cast<int16_t>(250 + i % 1000);
        r.unitPrice = 1250 + 10 * (i % 1000);
        r.totalPrice = r.unitPrice * 2;
        const int minutes = 8 * 60 + (i - 1) % (16 * 60);
        r.saleMonth = r.onLineMonth = today.tm_mon + 1;
        r.saleDay = r.onLineDay = today.tm_mday;
        r.saleHour = r.onLineHour = minutes / 60;
        r.saleMinute = r.onLineMinute = minutes % 60;
        r.rebate = static_cast<uint8_t>(100 - i % 20);
        r.quantity = i % 100;
        records.push_back(sim::EncodeSalesRecord(r));
    }
    return records;
}

// A display a person can watch in the editor and the scale keyboard.
sim::InfoBlockConfig SampleDisplay(const std::string& text) {
    // The text arrives already converted to Windows-1251 and at most 32 bytes long by the
    // --display handler. The fixed values agree with each other: 1.500 × 12.50 = 18.75, and
    // intWeight 1500 is the weight text without its point.
    sim::InfoBlockConfig info;
    info.text = text;
    info.pluNumber = "17";
    info.weight = "1.500";
    info.price = "12.50";
    info.total = "18.75";
    info.intWeight = 1500;
    info.weightStable = true;
    return info;
}

// Made-up error states: today, one a minute from 08:00, codes 1.., on and off in turn.
std::vector<sim::ErrorStateRecord> SampleErrorStates(int count) {
    // The --error-states range of 0 to 8 keeps the minute within 0..7, so every record falls
    // between 08:00 and 08:07. With count 3 the records are 08:00 code 1 on, 08:01 code 2 off, and
    // 08:02 code 3 on.
    std::time_t now = std::time(nullptr);
    std::tm today{};
    localtime_r(&now, &today);
    std::vector<sim::ErrorStateRecord> records;
    for (int i = 0; i < count; ++i) {
        sim::ErrorStateRecord r;
        r.year = today.tm_year + 1900;
        r.month = today.tm_mon + 1;
        r.day = today.tm_mday;
        r.hour = 8;
        r.minute = i;
        r.error = i + 1;
        r.fired = i % 2 == 0;
        records.push_back(r);
    }
    return records;
}

// The process exits from here, even from inside an option handler, so a bad value never returns
// into the parsing loop. Because of [[noreturn]], the lambda number can return its result right
// after the check.
[[noreturn]] void UsageError(const std::string& message) {
    std::cerr << "zemta-scale-sim: " << message << "\n" << kUsageLine << "(--help lists every option)\n";
    std::exit(kUsage);
}

// Accepts only a base-10 number that uses the whole text and lies within -2147483647..2147483647.
// Empty text fails because end == text, "12abc" fails because *end is not '\0', and an overflow
// fails through errno. strtol skips leading blanks, so " 12" is accepted.
bool ParseInt(const char* text, int& value) {
    char* end = nullptr;
    // strtol sets errno only on error, so it must be cleared first or a stale value would reject a
    // good number.
    errno = 0;
    long parsed = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || parsed < -2147483647L || parsed > 2147483647L)
        return false;
    value = static_cast<int>(parsed);
    return true;
}

// StartUdp only says that it failed; the reason is what a bind of the same address
// and port meets now.
std::string WhyUdpFails(const std::string& address, int port) {
    // Uses a separate probe socket that is bound and closed at once, only to learn the errno a
    // bind meets now. If the bind succeeds, the address and port are usable, so the failure must
    // have come from elsewhere in the setup and gets the generic message.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::string("cannot open a UDP socket (") + std::strerror(errno) + ")";
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &where.sin_addr);
    int error = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) error = errno;
    // Closed before the message is built, so the probe never holds the port longer than the bind.
    close(fd);
    const std::string endpoint = address + ":" + std::to_string(port);
    switch (error) {
        case 0:
            return "the UDP socket on " + endpoint + " could not be set up";
        case EADDRINUSE:
            return endpoint +
                   " is in use (another simulated scale or program listens there; choose another "
                   "127.x.y.z with --address)";
        case EADDRNOTAVAIL:
            return address +
                   " is not an address of this machine (a simulated scale listens on a loopback "
                   "address such as 127.0.0.2)";
        case EACCES:
            return "port " + std::to_string(port) + " needs privileges this user lacks";
        default:
            return "cannot listen on " + endpoint + " (" + std::strerror(error) + ")";
    }
}

}  // namespace

// Parses and checks every option, blocks SIGINT and SIGTERM, starts the scale on UDP or a
// pseudo-terminal, configures it, prints where it listens, then waits for a signal and stops it.
int main(int argc, char** argv) {
    std::string address;
    bool pty = false;
    int baud = 9600, port = sim::kScalePort, sessionCode = sim::kDefaultScaleSessionCode, replyDelayMs = 0,
        sales = 0, errorStates = 0;
    // Empty means --display was not given; --display "" still sets an information block, only with
    // empty text.
    std::optional<std::string> display;
    sim::IdentityConfig identity;
    // Left empty, the serial number in the simulator's network settings stays as it is.
    std::string serialNumber;

    // Options that take a value, each with what it does with it; the value is
    // checked here so that a bad one stops the program before anything starts.
    struct ValueOption {
        const char* name;
        std::function<void(const std::string& option, const char* value)> take;
    };
    // A value outside [low, high] or one ParseInt rejects ends the program in UsageError, so every
    // returned value lies within the range.
    auto number = [](const std::string& option, const char* value, int low, int high) {
        int parsed = 0;
        if (!ParseInt(value, parsed) || parsed < low || parsed > high)
            UsageError("bad value for " + option + ": " + value + " (a whole number from " +
                       std::to_string(low) + " to " + std::to_string(high) + ")");
        return parsed;
    };
    const ValueOption options[] = {
        {"--address",
         [&](const std::string& option, const char* value) {
             in_addr parsed{};
             // inet_pton answers 1 only for a well-formed dotted IPv4 address; 0 and -1 both count
             // as a bad value.
             if (inet_pton(AF_INET, value, &parsed) != 1)
                 UsageError("bad value for " + option + ": " + value +
                            " (an IPv4 address such as 127.0.0.2)");
             address = value;
         }},
        {"--port", [&](const std::string& o, const char* v) { port = number(o, v, 1, 65535); }},
        {"--baud",
         [&](const std::string& o, const char* v) {
             // The check has two steps: the range check first, then any rate for which
             // SpeedConstant answers 0 is refused even though it lies within 1..1000000.
             baud = number(o, v, 1, 1000000);
             if (io::SerialPort::SpeedConstant(baud) == 0)
                 UsageError("bad value for " + o + ": " + v +
                            " (1200, 2400, 4800, 9600, 19200, 38400, 57600 or 115200)");
         }},
        {"--model", [&](const std::string&, const char* v) { identity.model = v; }},
        {"--scale-type",
         [&](const std::string& o, const char* v) {
             // The range 0..255 means the cast to uint8_t never truncates; the same holds for the
             // other byte fields.
             identity.scaleType = static_cast<uint8_t>(number(o, v, 0, 255));
         }},
        {"--version", [&](const std::string&, const char* v) { identity.version = v; }},
        {"--max-messages",
         [&](const std::string& o, const char* v) { identity.maxMessages = number(o, v, 0, 65535); }},
        {"--extended-text-block",
         [&](const std::string& o, const char* v) { identity.extendedTextBlock = number(o, v, 0, 65535); }},
        {"--record-size",
         [&](const std::string& o, const char* v) {
             identity.recordSizeCode = static_cast<uint8_t>(number(o, v, 0, 255));
         }},
        {"--extra-name-length",
         [&](const std::string& o, const char* v) {
             identity.extraNameLength = static_cast<uint8_t>(number(o, v, 0, 255));
         }},
        {"--structure",
         [&](const std::string& o, const char* v) {
             identity.structure = static_cast<uint8_t>(number(o, v, 0, 255));
         }},
        {"--serial-number", [&](const std::string&, const char* v) { serialNumber = v; }},
        {"--session-code",
         [&](const std::string& o, const char* v) { sessionCode = number(o, v, 0, 99999999); }},
        {"--reply-delay-ms",
         [&](const std::string& o, const char* v) { replyDelayMs = number(o, v, 0, 60000); }},
        {"--sales", [&](const std::string& o, const char* v) { sales = number(o, v, 0, 100000); }},
        {"--display",
         [&](const std::string& o, const char* v) {
             // Converted before the length is checked, so the 32-byte limit counts Windows-1251
             // bytes. For example, 20 Cyrillic letters are 40 bytes in UTF-8 but only 20 here and
             // pass.
             display = text::Utf8ToCp1251(v);
             if (display->size() > 32) UsageError("bad value for " + o + ": longer than 32 bytes");
         }},
        {"--error-states", [&](const std::string& o, const char* v) { errorStates = number(o, v, 0, 8); }},
    };

    // Options are handled left to right, and a repeated option overrides its earlier value. Help
    // ends the program at once unless an earlier bad option has already stopped it with a usage
    // error.
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            PrintHelp();
            return kStopped;
        }
        if (option == "--pty") {
            pty = true;
            continue;
        }
        const ValueOption* known = nullptr;
        for (const ValueOption& candidate : options)
            if (option == candidate.name) known = &candidate;
        if (!known) UsageError("unknown option " + option);
        // The next argument is always taken as the value, even one starting with "--": "--model
        // --pty" sets the model text to "--pty".
        if (i + 1 >= argc) UsageError(option + " needs a value");
        known->take(option, argv[++i]);
    }
    // Checked after the loop, so the two options clash in either order.
    if (pty && !address.empty()) UsageError("--address and --pty exclude each other");

    // The signals are taken synchronously below, so block them before any thread starts.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Any thread created after this call inherits the blocked mask, so no thread takes the default
    // action of ending the process, and the signal stays pending until sigwait.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    // Cleared so that a start that fails without setting errno reports strerror(0) rather than an
    // older error.
    errno = 0;
    std::unique_ptr<sim::ScaleSimulator> scale =
        pty ? sim::ScaleSimulator::StartSerial(baud)
            : sim::ScaleSimulator::StartUdp(address, static_cast<uint16_t>(port));
    if (!scale) {
        // Copied at once, before building the message can change errno.
        const int error = errno;
        std::string why;
        if (pty)
            why = std::string("cannot open a pseudo-terminal (") + std::strerror(error) + ")";
        else if (address.empty())
            why = "no loopback address 127.x.y.z could take port " + std::to_string(port) +
                  " (on 127.0.0.1: " + WhyUdpFails("127.0.0.1", port) + ")";
        else
            why = WhyUdpFails(address, port);
        std::cerr << "zemta-scale-sim: cannot start the scale: " << why << "\n";
        return kCannotStart;
    }
    scale->SetIdentity(identity);
    scale->SetSessionCode(sessionCode);
    scale->SetReplyDelay(replyDelayMs);
    if (sales > 0) sim::StoreSalesRecords(scale->Memory(), SampleSales(sales));
    if (display) scale->SetInfoBlock(SampleDisplay(*display));
    if (errorStates > 0) scale->SetErrorStates(SampleErrorStates(errorStates));
    // The network settings are read, changed and written back whole, so every field except the
    // serial number keeps its value.
    if (!serialNumber.empty()) {
        sim::NetworkConfig network = scale->Network();
        network.serialNumber = serialNumber;
        scale->SetNetwork(network);
    }
    // Prints one line per journal entry, stamped with the local time as HH:MM:SS. std::endl
    // flushes each line, so a reader of a pipe sees requests as they arrive.
    scale->SetEcho([](const sim::JournalEntry& entry) {
        std::time_t now = std::time(nullptr);
        char stamp[32];
        std::strftime(stamp, sizeof(stamp), "%H:%M:%S", std::localtime(&now));
        std::cout << stamp << " " << sim::DescribeEntry(entry) << std::endl;
    });
    // Empty when there is no delay, so the start line then has no trailing clause.
    const std::string delayText =
        replyDelayMs > 0 ? ", answering " + std::to_string(replyDelayMs) + " ms after each request" : "";
    if (pty)
        std::cout << "serial scale on " << scale->SlavePath() << " at " << baud << " baud" << delayText
                  << std::endl;
    else
        std::cout << "scale on " << scale->Address() << ":" << scale->Port() << delayText << std::endl;
    if (sales > 0) std::cout << sales << " sales records kept" << std::endl;
    if (errorStates > 0) std::cout << errorStates << " error states kept" << std::endl;

    int received = 0;
    // sigwait returns once SIGINT or SIGTERM is pending, and either one ends the run the same way,
    // with the scale stopped before "stopped" is printed and status 0.
    sigwait(&signals, &received);
    scale->Stop();
    std::cout << "stopped" << std::endl;
    return kStopped;
}
