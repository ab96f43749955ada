// zemta-load-watch: follows the loading daemon's work on a few scales. It asks the
// load-state port (6527) for each scale's state several times a second and prints
// every move, reads the daemon's journals for the end of each attempt, and after a
// goods job that got through reads the scale's goods back through the driver to say
// how many it holds. scripts/run starts it; it is no part of the daemon.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/ole_object.h"
#include "platform/text/text.h"
#include "service/query_worker.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A whole decimal number in an int, blanks around it allowed; anything else is none.
std::optional<int> NumberOf(const std::string& text) {
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE || value < INT_MIN || value > INT_MAX) return std::nullopt;
    while (*end == ' ' || *end == '\t' || *end == '\r') ++end;
    if (*end != '\0') return std::nullopt;
    return static_cast<int>(value);
}

enum ExitCode { kDone = 0, kTimedOut = 1, kUsage = 2 };

constexpr const char* kUsageLine =
    "usage: zemta-load-watch [--address IP] [--journals FOLDER] [--until-loaded] [--timeout S]\n"
    "                        [--read-back] SCALE...\n";

void PrintHelp() {
    std::cout << kUsageLine
              << "Follows the loading daemon's work on the scales named (their IPv4 addresses):\n"
                 "prints each move of a scale's load state as port 6527 reports it, the end of\n"
                 "every attempt as the daemon's journal records it, and the time each job took.\n"
                 "\n"
                 "Options:\n"
                 "  --address IP       the daemon's address (default 127.0.0.1)\n"
                 "  --journals FOLDER  the daemon's journal folder (JournalsPath); without it no\n"
                 "                     attempt is seen to end and --until-loaded never ends\n"
                 "  --until-loaded     end once every scale has had an attempt that got through\n"
                 "  --timeout S        with --until-loaded: give up after S seconds (default 600)\n"
                 "  --read-back        after a goods job that got through, read the scale's goods\n"
                 "                     back through the driver (with the ZEMTA_REGISTRY the daemon\n"
                 "                     uses) and say how many it holds; only while no other job\n"
                 "                     for that scale waits, as the read talks to the scale too\n"
                 "  -h, --help         print this text and exit\n"
                 "\n"
                 "Exit codes: 0 every scale loaded (or stopped by Ctrl+C), 1 the time ran out,\n"
                 "2 wrong usage.\n";
}

[[noreturn]] void UsageError(const std::string& message) {
    std::cerr << "zemta-load-watch: " << message << "\n" << kUsageLine;
    std::exit(kUsage);
}

volatile sig_atomic_t stopRequested = 0;
void OnSignal(int) {
    stopRequested = 1;
}

// What a load-state code says, in the words of the one watching.
std::string StateText(int state) {
    switch (state) {
        case -1:
            return "work begun";
        case 0:
            return "step done";
        case 2:
            return "the scale reported an error";
        case 3:
            return "the data file could not be read";
        case 4:
            return "the data file was refused";
        case 5:
            return "error while sending";
        case 6:
            return "file read, sending";
        default:
            return "state " + std::to_string(state);
    }
}

// One line-oriented connection to the load-state port.
class TStatePort {
  public:
    explicit TStatePort(std::string address) : address_(std::move(address)) {}
    ~TStatePort() { Close(); }

    // State and command number of a scale, or nothing when the port cannot answer
    // now or the scale is not in the daemon's list (then Unlisted() says so).
    std::optional<std::pair<int, int>> Ask(const std::string& scale) {
        unlisted_ = false;
        if (fd_ < 0 && !Connect()) return std::nullopt;
        std::string request = "ScaleLastSend " + scale + "\r\n";
        if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
            Close();
            return std::nullopt;
        }
        std::string lines[4];
        for (auto& line : lines)
            if (!ReadLine(line)) {
                Close();
                return std::nullopt;
            }
        if (lines[3].rfind("200", 0) != 0) {
            unlisted_ = lines[3].rfind("203", 0) == 0;
            return std::nullopt;
        }
        std::optional<int> state = NumberOf(lines[0]), command = NumberOf(lines[1]);
        // A garbled answer is no answer: read as 0 it would pass for a finished load.
        if (!state || !command) return std::nullopt;
        return std::make_pair(*state, *command);
    }

    bool Unlisted() const { return unlisted_; }

  private:
    bool Connect() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(6527);
        if (fd_ < 0 || inet_pton(AF_INET, address_.c_str(), &where.sin_addr) != 1 ||
            connect(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
            Close();
            return false;
        }
        buffer_.clear();
        std::string greeting;
        if (!ReadLine(greeting) || greeting.rfind("200", 0) != 0) {
            Close();
            return false;
        }
        return true;
    }
    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    bool ReadLine(std::string& line) {
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (true) {
            size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                line = buffer_.substr(0, end);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                buffer_.erase(0, end + 1);
                return true;
            }
            if (buffer_.size() > 4096) return false;  // no line of this port is that long
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd p{fd_, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return false;
            char chunk[512];
            ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
            if (got <= 0) return false;
            buffer_.append(chunk, static_cast<size_t>(got));
        }
    }

    std::string address_;
    int fd_ = -1;
    std::string buffer_;
    bool unlisted_ = false;
};

// The daemon's daily journals (dd-mm-yyyy.log): the lines added since the watch began.
class TJournals {
  public:
    explicit TJournals(std::string folder) : folder_(std::move(folder)) {
        for (const fs::path& file : Files()) read_[file] = FileSize(file);
    }
    std::vector<std::string> NewLines() {
        std::vector<std::string> lines;
        for (const fs::path& file : Files()) {
            uintmax_t& done = read_[file];
            if (FileSize(file) <= done) continue;
            std::ifstream in(file, std::ios::binary);
            in.seekg(static_cast<std::streamoff>(done));
            std::string line;
            // Only whole lines: one being written now is read on the next pass.
            while (std::getline(in, line) && !in.eof()) {
                done += line.size() + 1;
                if (!line.empty() && line.back() == '\r') line.pop_back();
                lines.push_back(line);
            }
        }
        return lines;
    }

  private:
    std::vector<fs::path> Files() const {
        static const std::regex daily(R"(\d\d-\d\d-\d{4}\.log)");
        std::vector<fs::path> files;
        std::error_code error;
        if (folder_.empty()) return files;
        for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error))
            if (std::regex_match(it->path().filename().string(), daily)) files.push_back(it->path());
        return files;
    }
    static uintmax_t FileSize(const fs::path& file) {
        std::error_code error;
        uintmax_t size = fs::file_size(file, error);
        return error ? 0 : size;
    }
    std::string folder_;
    std::map<fs::path, uintmax_t> read_;
};

// The value after " Name=" in a journal line, up to the next blank (File= to the end).
std::string JournalField(const std::string& line, const std::string& name) {
    size_t at = line.find(" " + name + "=");
    if (at == std::string::npos) return {};
    at += name.size() + 2;
    if (name == "File") return line.substr(at);
    size_t end = line.find(' ', at);
    return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The goods a scale holds, read back through the driver; -1 with a reason when it cannot.
int GoodsInScale(const std::string& scale, std::string& why) {
    try {
        com::OleObject driver = com::CreateOleObject("ZemtaDriver.ZemtaOLEDriver");
        driver.Put("Driver_EnableShowProgress", com::Variant(false));
        driver.Put("IPAddress", com::Variant::FromUtf8(scale));
        driver.Call("GetAllPLU");
        if (driver.Get("LastError").ToInt() != 0) {
            why = driver.Get("LastErrorMessage").ToUtf8();
            return -1;
        }
        return driver.Get("PLUCount").ToInt();
    } catch (const std::exception& e) {
        why = e.what();
        return -1;
    }
}

struct TScaleWatch {
    std::string address;
    std::optional<std::pair<int, int>> last;
    Clock::time_point workSince{};  // the job's start: the drop, or its first move seen
    bool working = false;           // a job is under way
    std::optional<Clock::time_point> firstMove;
    bool loaded = false;
    bool unlistedSaid = false;
};

std::string Seconds(Clock::duration span) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(span).count());
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    std::string address = "127.0.0.1", journals;
    bool untilLoaded = false, readBack = false;
    int timeoutSeconds = 600;
    std::vector<TScaleWatch> scales;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) UsageError(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "-h" || arg == "--help") {
            PrintHelp();
            return kDone;
        } else if (arg == "--address") {
            address = value();
        } else if (arg == "--journals") {
            journals = value();
        } else if (arg == "--read-back") {
            readBack = true;
        } else if (arg == "--until-loaded") {
            untilLoaded = true;
        } else if (arg == "--timeout") {
            timeoutSeconds = NumberOf(value()).value_or(0);
            if (timeoutSeconds <= 0) UsageError("--timeout needs a number of seconds above 0");
        } else if (!arg.empty() && arg[0] == '-') {
            UsageError("unknown option " + arg);
        } else {
            in_addr ignored{};
            if (inet_pton(AF_INET, arg.c_str(), &ignored) != 1) UsageError(arg + " is no IPv4 address");
            TScaleWatch scale;
            scale.address = arg;
            scales.push_back(scale);
        }
    }
    if (scales.empty()) UsageError("name at least one scale");
    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);
    const Clock::time_point start = Clock::now();
    // Waiting for a load means one is under way from the start: the file is dropped.
    for (TScaleWatch& scale : scales) {
        scale.working = untilLoaded;
        scale.workSince = start;
    }
    TStatePort port(address);
    TJournals journal(journals);
    bool portDown = false;

    while (!stopRequested) {
        for (TScaleWatch& scale : scales) {
            std::optional<std::pair<int, int>> now = port.Ask(scale.address);
            if (!now && port.Unlisted()) {
                if (!scale.unlistedSaid)
                    std::cout << "  " << scale.address << " is not in the daemon's list of scales\n";
                scale.unlistedSaid = true;
                continue;
            }
            if (!now) {
                // On Ctrl+C the daemon is told to stop as well as this watch: its
                // going then is no news.
                if (stopRequested) break;
                if (!portDown) std::cout << "  (the daemon's port 6527 on " << address << " does not answer yet)\n";
                portDown = true;
                break;
            }
            portDown = false;
            if (now == scale.last) continue;
            bool first = !scale.last;
            scale.last = now;
            // What stood before the watch began is no move; in a wait for a load
            // anything but the fresh list's -1 is already the load's.
            if (first && (!untilLoaded || (now->first == -1 && now->second == -1))) continue;
            if (!scale.working) {
                scale.working = true;
                scale.workSince = Clock::now();
            }
            if (!scale.firstMove) scale.firstMove = Clock::now();
            std::cout << "  " << Seconds(Clock::now() - start) << "  " << scale.address << "  "
                      << JournalOperationName(now->second) << ": " << StateText(now->first) << " ("
                      << now->first << ")\n";
        }
        for (const std::string& line : journal.NewLines()) {
            std::string ip = JournalField(line, "IP");
            for (TScaleWatch& scale : scales) {
                if (scale.address != ip) continue;
                std::string operation = JournalField(line, "Operation");
                std::string status = JournalField(line, "Status");
                // The journal keeps the imported file's name in Windows-1251.
                std::string file = text::Cp1251ToUtf8(JournalField(line, "File"));
                // Waiting for a load, the time counts from the drop and says how much
                // of it the daemon worked; otherwise it counts from the first move.
                std::string took = scale.working ? Seconds(Clock::now() - scale.workSince) : "under 0.1 s";
                if (untilLoaded)
                    took += " after the drop (" +
                            (scale.firstMove ? Seconds(Clock::now() - *scale.firstMove) : std::string("under 0.1 s")) +
                            " at work)";
                else
                    took = "in " + took;
                scale.working = untilLoaded;  // a wait for a load counts from the drop to the end
                scale.firstMove.reset();
                if (status != "0") {
                    std::cout << ip << "  " << operation << " " << file << ": attempt failed (state " << status
                              << "); the daemon tries again later\n";
                    continue;
                }
                scale.loaded = true;
                if (readBack && (operation == "SetPLUs" || operation == "UpdatePLUs")) {
                    std::string why;
                    int goods = GoodsInScale(ip, why);
                    if (goods >= 0)
                        std::cout << ip << "  " << file << ": " << goods << " goods in the scale, loaded "
                                  << took << "\n";
                    else
                        std::cout << ip << "  " << file << ": loaded " << took
                                  << " (the goods could not be read back: " << why << ")\n";
                } else {
                    std::cout << ip << "  " << operation << " " << file << ": loaded " << took << "\n";
                }
            }
        }
        std::cout.flush();
        if (untilLoaded) {
            bool all = true;
            for (const TScaleWatch& scale : scales) all = all && scale.loaded;
            if (all) return kDone;
            if (Clock::now() - start > std::chrono::seconds(timeoutSeconds)) {
                std::cout << "zemta-load-watch: not every scale was loaded within " << timeoutSeconds
                          << " s\n";
                return kTimedOut;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return kDone;
}
