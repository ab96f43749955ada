// zemta-load-watch: follows the loading daemon's work on a few scales. It asks the
// load-state port (6527) for each scale's state once a second and prints
// every move, reads the daemon's journals for the end of each attempt, follows the
// log port (6525) for what the journal does not say (lines skipped, why a job went
// to Bad, the scale's error), watches the import folder for files the daemon does
// not take, and after a goods job that got through reads the scale's goods back
// through the driver to say how many it holds. With --log it only follows the log:
// by default the lines an administrator acts on, with --all every line.
// scripts/run starts it; it is no part of the daemon.

#include <arpa/inet.h>
#include <iconv.h>
#include <langinfo.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/line_client.h"
#include "common/service_protocol.h"
#include "platform/com/ole_object.h"
#include "platform/text/text.h"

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
    "usage: zemta-load-watch [--address IP] [--journals FOLDER] [--import FOLDER] [--until-loaded]\n"
    "                        [--timeout S] [--read-back] SCALE...\n"
    "       zemta-load-watch --log [--all] [--address IP]\n";

void PrintHelp() {
    std::cout << kUsageLine
              << "Follows the loading daemon's work on the scales named (their IPv4 addresses):\n"
                 "prints each move of a scale's load state as port 6527 reports it (asked once a\n"
                 "second), the end of every attempt as the daemon's journal records it, with what\n"
                 "the log said of that attempt, and the time each job took.\n"
                 "\n"
                 "Options:\n"
                 "  --address IP       the daemon's address (default: ZEMTA_SERVICE_ADDRESS, as the\n"
                 "                     daemon reads it, else 127.0.0.1)\n"
                 "  --journals FOLDER  the daemon's journal folder (JournalsPath); without it no\n"
                 "                     attempt is seen to end and --until-loaded never ends\n"
                 "  --import FOLDER    the daemon's import folder (ImportPath): a load's time counts\n"
                 "                     from its file's drop there, and a file the daemon does not\n"
                 "                     take (its extension is none of the import table's) is named once\n"
                 "  --until-loaded     end once every scale has had an attempt that got through\n"
                 "  --timeout S        with --until-loaded: give up after S seconds (default 600)\n"
                 "  --read-back        after a goods job that got through, read the scale's goods\n"
                 "                     back through the driver (with the ZEMTA_REGISTRY the daemon\n"
                 "                     uses) and say how many it holds; only while no other job\n"
                 "                     for that scale waits, as the read talks to the scale too\n"
                 "  --log              only print the daemon's log as its port 6525 gives it, in the\n"
                 "                     terminal's encoding, until Ctrl+C (the port sends lines only\n"
                 "                     to a client that asks, so a plain TCP client shows nothing):\n"
                 "                     the lines of level 2 and above, what an administrator acts on\n"
                 "                     (the daemon's start and stop, retries, errors, lines and jobs\n"
                 "                     refused)\n"
                 "  --all              with --log: every line, the routine ones of levels 0 and 1 too\n"
                 "                     (each scan of the workers, each question to a port, each step\n"
                 "                     of a load)\n"
                 "  -h, --help         print this text and exit\n"
                 "\n"
                 "What the daemon's log port says is used when it can be reached: how many lines of\n"
                 "a goods file were skipped as bad, why a job went to Query/Bad, which error a scale\n"
                 "reported.\n"
                 "\n"
                 "Exit codes: 0 every scale loaded (or stopped by Ctrl+C), 1 the time ran out (or,\n"
                 "with --log, the daemon could not be reached or went away), 2 wrong usage.\n";
}

[[noreturn]] void UsageError(const std::string& message) {
    std::cerr << "zemta-load-watch: " << message << "\n" << kUsageLine;
    std::exit(kUsage);
}

volatile sig_atomic_t stopRequested = 0;
void OnSignal(int) {
    stopRequested = 1;
}

// Waits of the two port clients end at once on Ctrl+C.
bool Stopping() {
    return stopRequested != 0;
}

// The load-state port, asked over one connection kept open between rounds.
class TStatePort {
  public:
    explicit TStatePort(const std::string& address) {
        client_.Host = address;
        client_.Port = kCmdStatPort;
        client_.StopRequested = Stopping;
    }

    // State and command number of a scale, or nothing when the port cannot answer
    // now or the scale is not in the daemon's list (then Unlisted() says so).
    std::optional<std::pair<int, int>> Ask(const std::string& scale) {
        unlisted_ = false;
        try {
            if (!client_.Connected() && !Connect()) return std::nullopt;
            client_.WriteLine("ScaleLastSend " + scale);
            // The four lines of the answer within one deadline, however they trickle in.
            const auto deadline = client_.Deadline();
            std::string lines[4];
            for (auto& line : lines)
                if (!client_.ReadLineBy(deadline, line)) {
                    client_.Disconnect();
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
        } catch (const std::exception&) {
            // Refused, gone, or a line beyond any this port sends: asked again next round.
            client_.Disconnect();
            return std::nullopt;
        }
    }

    bool Unlisted() const { return unlisted_; }

  private:
    bool Connect() {
        client_.Connect();
        std::string greeting;
        if (!client_.ReadLineBy(client_.Deadline(), greeting) || greeting.rfind("200", 0) != 0) {
            client_.Disconnect();
            return false;
        }
        return true;
    }

    remote::TLineClient client_;
    bool unlisted_ = false;
};

// The daemon's log port: it sends the lines logged since the last request each
// time the client sends a line, so it is polled.
class TLogPort {
  public:
    explicit TLogPort(const std::string& address) {
        client_.Host = address;
        client_.Port = kLogPort;
        client_.StopRequested = Stopping;
    }
    ~TLogPort() {
        try {
            if (client_.Connected()) client_.WriteLine("quit");
        } catch (const std::exception&) {
        }
    }
    // Connects; false with why when nothing listens there.
    bool Connect(std::string& why) {
        in_addr ignored{};
        if (inet_pton(AF_INET, client_.Host.c_str(), &ignored) != 1) {
            why = client_.Host + " is no IPv4 address";
            return false;
        }
        try {
            client_.Connect();
            return true;
        } catch (const std::exception& e) {
            why = e.what();
            return false;
        }
    }
    bool Connected() const { return client_.Connected(); }
    // Asks for the lines logged since the last call and gives back the whole
    // lines that arrive until none has come for waitMs: the daemon sends them
    // all at once, so a long answer is read whole before a journal line that
    // came after it is matched with it. False when the connection ended; why
    // then says how.
    bool Poll(std::vector<std::string>& lines, int waitMs) {
        if (!client_.Connected()) return false;
        try {
            client_.WriteLine("");
            std::string line;
            while (client_.ReadLineBy(Clock::now() + std::chrono::milliseconds(waitMs), line)) {
                lines.push_back(line);
                if (Stopping()) break;
            }
        } catch (const remote::LineTooLongError&) {
            why_ = "it sent a line longer than " + std::to_string(remote::kMaxLineBytes) + " bytes";
            return false;
        } catch (const std::exception&) {
            // The write found the connection gone.
        }
        if (client_.Connected() || Stopping()) return true;
        why_ = "it stopped or restarted its ports";
        return false;
    }
    const std::string& Why() const { return why_; }

  private:
    remote::TLineClient client_;
    std::string why_;
};

// Text in UTF-8 as the terminal's encoding has it; unchanged when the terminal
// speaks UTF-8 or the encoding is unknown.
class TTerminalText {
  public:
    TTerminalText() {
        setlocale(LC_CTYPE, "");
        const std::string codeset = nl_langinfo(CODESET);
        if (codeset != "UTF-8" && codeset != "utf8")
            convert_ = iconv_open((codeset + "//TRANSLIT").c_str(), "UTF-8");
    }
    ~TTerminalText() {
        if (convert_ != reinterpret_cast<iconv_t>(-1)) iconv_close(convert_);
    }
    std::string operator()(const std::string& utf8) const {
        if (convert_ == reinterpret_cast<iconv_t>(-1)) return utf8;
        std::string out(utf8.size() * 4 + 16, '\0');
        char* in = const_cast<char*>(utf8.data());
        size_t inLeft = utf8.size(), outLeft = out.size();
        char* to = out.data();
        iconv(convert_, nullptr, nullptr, nullptr, nullptr);
        while (inLeft > 0 && iconv(convert_, &in, &inLeft, &to, &outLeft) == static_cast<size_t>(-1)) {
            if (errno != EILSEQ && errno != EINVAL) break;
            // A character the terminal cannot show becomes "?".
            if (outLeft == 0) break;
            *to++ = '?';
            --outLeft;
            ++in;
            --inLeft;
        }
        out.resize(out.size() - outLeft);
        return out;
    }

  private:
    iconv_t convert_ = reinterpret_cast<iconv_t>(-1);
};

// The lowest level --log shows without --all. Below it are the routine lines (0:
// every scan of the workers and question to a port, 1: each step of a load); from
// 2 up the daemon's start and stop, retries and errors.
constexpr int kAdministratorLevel = 2;

// Whether --log shows a line of the port ("{level} [time] text") without --all.
// A line in no such form (the port's greeting) is shown.
bool AdministratorLine(const std::string& line) {
    if (line.size() < 3 || line[0] != '{') return true;
    const size_t close = line.find('}');
    if (close == std::string::npos) return true;
    const std::optional<int> level = NumberOf(line.substr(1, close - 1));
    return !level || *level >= kAdministratorLevel;
}

// --log: the daemon's log as it is written, until Ctrl+C.
int FollowLog(const std::string& address, bool everyLine) {
    TLogPort port(address);
    std::string why;
    if (!port.Connect(why)) {
        std::cerr << "zemta-load-watch: the daemon's log port " << address << ":6525 does not answer (" << why
                  << "); is ZemtaService running (ZEMTA_SERVICE_ADDRESS names its address)?\n";
        return kTimedOut;
    }
    if (!everyLine)
        std::cerr << "zemta-load-watch: the daemon's log from level " << kAdministratorLevel
                  << " up (start and stop, retries, errors); --all shows every line\n";
    const TTerminalText terminal;
    while (!stopRequested) {
        std::vector<std::string> lines;
        bool open = port.Poll(lines, 300);
        for (const std::string& line : lines)
            if (everyLine || AdministratorLine(line)) std::cout << terminal(line) << "\n";
        std::cout.flush();
        if (!open) {
            if (stopRequested) break;
            std::cerr << "zemta-load-watch: the daemon closed the log connection (" << port.Why() << ")\n";
            return kTimedOut;
        }
    }
    return kDone;
}

// What the daemon's log tells of a scale's current job beyond its journal line.
struct TScaleNews {
    int skipped = 0;      // goods-file lines dropped as bad
    std::string refused;  // why the job went to Bad
    std::string error;    // the last error the driver reported for the scale
};

// What the log told of each attempt of a scale not yet ended in the journal,
// oldest first. One worker serves a scale at a time, so a scale's attempts
// follow one another, each begun by its worker's "Work with scale" line and
// ended by one journal line, in the same order: the journal's next line for a
// scale is the end of the oldest attempt here. Two attempts that end between
// two polls so keep what each said.
class TScaleAttempts {
  public:
    // A new attempt of the scale begins.
    void Begin(const std::string& ip) {
        std::deque<TScaleNews>& attempts = byScale_[ip];
        attempts.emplace_back();
        // A watch that misses journal lines (none given) must not grow without end.
        if (attempts.size() > 64) attempts.pop_front();
    }
    // The attempt under way, the newest; none before the watch saw one begin
    // (the lines a worker logs before "Work with scale" belong to no news).
    TScaleNews* Current(const std::string& ip) {
        auto found = byScale_.find(ip);
        return found == byScale_.end() || found->second.empty() ? nullptr : &found->second.back();
    }
    // The oldest attempt, whose journal line has come; nothing said when the log
    // told nothing of it.
    TScaleNews End(const std::string& ip) {
        std::deque<TScaleNews>& attempts = byScale_[ip];
        if (attempts.empty()) return {};
        TScaleNews said = std::move(attempts.front());
        attempts.pop_front();
        return said;
    }

  private:
    std::map<std::string, std::deque<TScaleNews>> byScale_;
};

// Reads the workers' log lines ("{level} [time] ThreadWork (N): text") into the
// attempts per scale address; threadScale keeps which scale each worker talks to.
void ReadLogLine(const std::string& line, TScaleAttempts& news,
                 std::map<std::string, std::string>& threadScale) {
    size_t at = line.find("ThreadWork (");
    if (at == std::string::npos) return;
    size_t close = line.find("): ", at);
    if (close == std::string::npos) return;
    const std::string thread = line.substr(at + 12, close - at - 12);
    const std::string text = line.substr(close + 3);
    auto after = [&](const std::string& head) {
        return text.rfind(head, 0) == 0 ? text.substr(head.size()) : "";
    };
    if (std::string ip = after("Work with scale "); !ip.empty() && ip.back() == '.') {
        ip.pop_back();
        threadScale[thread] = ip;
        news.Begin(ip);
        return;
    }
    if (std::string rest = after("CommError <"); !rest.empty()) {
        // "CommError <N> - text": the scale is the one the worker talks to.
        size_t end = rest.find("> - ");
        auto ip = threadScale.find(thread);
        std::optional<int> code = end == std::string::npos ? std::nullopt : NumberOf(rest.substr(0, end));
        TScaleNews* n = ip == threadScale.end() ? nullptr : news.Current(ip->second);
        if (n && code) n->error = "error " + std::to_string(*code + 400) + " (" + rest.substr(end + 4) + ")";
        return;
    }
    if (text.empty() || text[0] != '<') return;
    size_t ipEnd = text.find('>');
    if (ipEnd == std::string::npos) return;
    const std::string ip = text.substr(1, ipEnd - 1);
    const std::string rest = text.substr(ipEnd + 1);
    TScaleNews* current = news.Current(ip);
    if (!current) return;
    TScaleNews& n = *current;
    if (rest.rfind(" Bad PLU string.", 0) == 0) {
        ++n.skipped;
    } else if (size_t more = rest.find(" more bad PLU strings");
               more != std::string::npos && rest.rfind(" ", 0) == 0) {
        // The log names the first bad lines and counts the rest: " N more bad PLU strings, ...".
        if (std::optional<int> count = NumberOf(rest.substr(1, more - 1))) n.skipped += *count;
    } else if (rest.rfind(" Job refused by the scale: ", 0) == 0 ||
               rest.rfind(" Job refused by the daemon: ", 0) == 0) {
        n.refused = rest.substr(rest.find(": ") + 2);
        const std::string tail = ". Moved to Bad.";
        if (n.refused.size() > tail.size() &&
            n.refused.compare(n.refused.size() - tail.size(), tail.size(), tail) == 0)
            n.refused.resize(n.refused.size() - tail.size());
    } else if (rest == " Error load file. No or bad data in input file.") {
        n.refused = n.skipped > 0 ? "no line of the file could be used (" + std::to_string(n.skipped) +
                                        " bad; the daemon's log names them)"
                                  : "the data file could not be read or was refused";
    } else if (rest.rfind(" Error state: <", 0) == 0) {
        // " Error state: <N>. Text: message."
        size_t end = rest.find(">. Text: ");
        std::optional<int> code =
            end == std::string::npos ? std::nullopt : NumberOf(rest.substr(15, end - 15));
        if (code && *code != 0) {
            std::string message = rest.substr(end + 9);
            if (!message.empty() && message.back() == '.') message.pop_back();
            n.error = "error " + std::to_string(*code + 400) + " (" + message + ")";
        }
    }
}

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

// The value after " Name=" in a journal line, up to the next blank (File= to the end,
// Held=, the program that held the scale, up to " File=").
std::string JournalField(const std::string& line, const std::string& name) {
    size_t at = line.find(" " + name + "=");
    if (at == std::string::npos) return {};
    at += name.size() + 2;
    if (name == "File") return line.substr(at);
    if (name == "Held") {
        const size_t end = line.find(" File=");
        if (end == std::string::npos || at > end) return {};
        return line.substr(at, end - at);
    }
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

using WallTime = std::chrono::system_clock::time_point;

struct TScaleWatch {
    std::string address;
    std::optional<std::pair<int, int>> last;
    Clock::time_point workSince{};  // the job's start: the drop, or its first move seen
    bool working = false;           // a job is under way
    std::optional<Clock::time_point> firstMove;
    // What the time column of the job's moves counts from: its file's drop when the
    // import folder shows it, else the job's start. Found at the job's first move.
    std::optional<WallTime> movesSince;
    // The drop of the file of the scale's last ended job: the next job's file was
    // dropped after it (a scale's jobs go in the order of their drops).
    WallTime lastDrop{};
    bool loaded = false;
    bool unlistedSaid = false;
};

// The import folder: when each file was dropped there, and the files the daemon
// does not take, each named once.
class TImportFolder {
  public:
    explicit TImportFolder(std::string folder) : folder_(std::move(folder)) {}
    void Look() {
        if (folder_.empty()) return;
        std::error_code error;
        for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
            std::error_code ignored;
            if (!it->is_regular_file(ignored)) continue;
            const std::string name = it->path().filename().string();
            struct stat st {};
            if (lstat(it->path().c_str(), &st) != 0) continue;
            // The change time is the rename (or write) that put the file here: the drop.
            const auto dropped = std::chrono::system_clock::time_point(
                std::chrono::duration_cast<std::chrono::system_clock::duration>(
                    std::chrono::seconds(st.st_ctim.tv_sec) + std::chrono::nanoseconds(st.st_ctim.tv_nsec)));
            drops_[name] = dropped;
            std::string extension = it->path().extension().string();
            for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (JobKindFactsOfExtension(extension) || !named_.insert(name).second) continue;
            std::string known;
            for (const std::string& e : ImportExtensions()) known += (known.empty() ? "" : " ") + e;
            std::cout << "  " << name << ": left in the import folder: the daemon takes only files ending in "
                      << known << "\n";
        }
    }
    // When the file of this name was last dropped, if the watch saw it.
    std::optional<std::chrono::system_clock::time_point> Dropped(const std::string& name) const {
        auto found = drops_.find(name);
        if (found == drops_.end()) return std::nullopt;
        return found->second;
    }
    // The first drop after the given time of a file the daemon takes for this scale:
    // any import file, but one whose name ends in #NNN only for the scale whose
    // address ends in .NNN.
    std::optional<WallTime> FirstDropFor(const std::string& scale, WallTime after) const {
        const std::optional<int> lastPart = NumberOf(scale.substr(scale.rfind('.') + 1));
        std::optional<WallTime> first;
        for (const auto& [name, dropped] : drops_) {
            if (dropped <= after || (first && dropped >= *first)) continue;
            const fs::path path(name);
            std::string extension = path.extension().string();
            for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (!JobKindFactsOfExtension(extension)) continue;
            const std::string stem = path.stem().string();
            const size_t hash = stem.rfind('#');
            if (hash != std::string::npos) {
                const std::string digits = stem.substr(hash + 1);
                const bool addressed = !digits.empty() && digits.size() <= 3 &&
                                       digits.find_first_not_of("0123456789") == std::string::npos;
                if (addressed && NumberOf(digits) != lastPart) continue;
            }
            first = dropped;
        }
        return first;
    }

  private:
    std::string folder_;
    std::map<std::string, std::chrono::system_clock::time_point> drops_;
    std::set<std::string> named_;
};

std::string Seconds(std::chrono::duration<double> span) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", span.count());
    return text;
}

}  // namespace

// The daemon's address as it reads it: ZEMTA_SERVICE_ADDRESS, where its ports
// listen; unset, empty or "all addresses", this machine's loopback.
std::string DaemonAddress() {
    const char* set = std::getenv("ZEMTA_SERVICE_ADDRESS");
    const std::string address = set ? text::Trim(set) : std::string();
    if (address.empty() || address == "0.0.0.0") return "127.0.0.1";
    if (address == "::") return "::1";
    return address;
}

int main(int argc, char** argv) {
    std::string address = DaemonAddress(), journals, import;
    bool untilLoaded = false, readBack = false, followLog = false, everyLine = false;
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
        } else if (arg == "--import") {
            import = value();
        } else if (arg == "--log") {
            followLog = true;
        } else if (arg == "--all") {
            everyLine = true;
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
    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);
    if (followLog) {
        if (!scales.empty() || untilLoaded || readBack)
            UsageError("--log takes no scales and no other watch");
        return FollowLog(address, everyLine);
    }
    if (everyLine) UsageError("--all goes with --log");
    if (scales.empty()) UsageError("name at least one scale");
    const Clock::time_point start = Clock::now();
    const WallTime wallStart = std::chrono::system_clock::now();
    // Waiting for a load means one is under way from the start: the file is dropped,
    // and it is in the import folder already. Otherwise a file that was there before
    // the watch began is no job of its.
    for (TScaleWatch& scale : scales) {
        scale.working = untilLoaded;
        scale.workSince = start;
        scale.lastDrop = untilLoaded ? WallTime{} : wallStart;
    }
    TStatePort port(address);
    TJournals journal(journals);
    TImportFolder importFolder(import);
    TLogPort log(address);
    TScaleAttempts news;
    std::map<std::string, std::string> threadScale;
    std::deque<std::pair<Clock::time_point, std::string>> pending;
    bool portDown = false;

    while (!stopRequested) {
        const Clock::time_point roundStart = Clock::now();
        importFolder.Look();
        // The log first: what it says of a job is logged before the job's state
        // moves and before its journal line.
        std::string ignored;
        if (!log.Connected()) log.Connect(ignored);
        std::vector<std::string> logLines;
        log.Poll(logLines, 100);
        for (const std::string& line : logLines) ReadLogLine(line, news, threadScale);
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
                if (!portDown)
                    std::cout << "  (the daemon's port 6527 on " << address << " does not answer yet)\n";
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
            // Each job's moves count from its own file's drop, not from the watch's start.
            if (!scale.movesSince) {
                const auto jobStart =
                    wallStart + std::chrono::duration_cast<WallTime::duration>(scale.workSince - start);
                scale.movesSince =
                    importFolder.FirstDropFor(scale.address, scale.lastDrop).value_or(jobStart);
            }
            std::cout << "  " << Seconds(std::chrono::system_clock::now() - *scale.movesSince) << "  "
                      << scale.address << "  " << JournalOperationName(now->second) << ": "
                      << LoadStateText(now->first) << " (" << now->first << ")";
            const TScaleNews* said = news.Current(scale.address);
            if (now->first == 2 && said && !said->error.empty())
                std::cout << ": the scale " << scale.address << " answered " << said->error;
            std::cout << "\n";
        }
        // A journal line is taken a moment after it appeared: what the log port
        // said of its job before it may still be on its way.
        for (std::string& line : journal.NewLines()) pending.emplace_back(Clock::now(), std::move(line));
        std::vector<std::string> ended;
        while (!pending.empty() && Clock::now() - pending.front().first >= std::chrono::milliseconds(400)) {
            ended.push_back(std::move(pending.front().second));
            pending.pop_front();
        }
        for (const std::string& line : ended) {
            std::string ip = JournalField(line, "IP");
            for (TScaleWatch& scale : scales) {
                if (scale.address != ip) continue;
                std::string operation = JournalField(line, "Operation");
                std::string status = JournalField(line, "Status");
                // The journal keeps the imported file's name in Windows-1251.
                std::string file = text::Cp1251ToUtf8(JournalField(line, "File"));
                // The time counts from the file's own drop when the import folder is
                // watched (or, waiting for the first load, from the start: the drop),
                // and says how much of it the daemon worked; otherwise it counts from
                // the job's first move.
                const auto dropped = importFolder.Dropped(file);
                const bool fromDrop = dropped || (untilLoaded && !scale.loaded);
                const std::string atWork =
                    scale.firstMove ? Seconds(Clock::now() - *scale.firstMove) : std::string("under 0.1 s");
                std::string took;
                if (dropped)
                    took = Seconds(std::chrono::system_clock::now() - *dropped) + " after the drop (" +
                           atWork + " at work)";
                else if (fromDrop)
                    took =
                        Seconds(Clock::now() - scale.workSince) + " after the drop (" + atWork + " at work)";
                else
                    took = "in " + atWork;
                scale.working = false;
                scale.firstMove.reset();
                scale.movesSince.reset();
                scale.lastDrop = dropped.value_or(std::chrono::system_clock::now());
                TScaleNews said = news.End(ip);
                if (status != "0") {
                    std::optional<int> state = NumberOf(status);
                    std::cout << ip << "  " << operation << " " << file << ": ";
                    if (!said.refused.empty())
                        std::cout << "refused and moved to Query/Bad, not retried: " << said.refused << "\n";
                    else if (const std::string held = text::Cp1251ToUtf8(JournalField(line, "Held"));
                             !held.empty())
                        std::cout << "attempt given way: the scale was held by " << held
                                  << "; the daemon tries again soon after it is free\n";
                    else
                        std::cout << "attempt failed: " << (state ? LoadStateText(*state) : "state " + status)
                                  << (said.error.empty() ? "" : ", " + said.error)
                                  << "; the daemon sends it again at its next retry (every ten minutes)\n";
                    continue;
                }
                scale.loaded = true;
                if (said.skipped > 0)
                    took += "; " + std::to_string(said.skipped) +
                            (said.skipped == 1 ? " line was" : " lines were") +
                            " skipped as bad (the daemon's log names them)";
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
        // Each question to port 6527 is a line of the daemon's log: asked once a
        // second, which is as often as a load state is worth following.
        const auto next = roundStart + std::chrono::seconds(1);
        while (!stopRequested && Clock::now() < next)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return kDone;
}
