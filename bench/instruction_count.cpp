/*
 * Counts the instructions that the driver side and the replay side of one transfer execute, by
 * running this same program again under valgrind's callgrind tool. In that run, collection starts
 * switched off. StartCounting turns instrumentation and collection on, and StopCounting switches
 * collection off and dumps totals tagged with a side name. EndCounting then stops instrumentation
 * and prints which transfer ran and how many exchanges it made. The parent, CountInstructions,
 * spawns the run with its output in a private temporary folder, reads the printed lines and the
 * tagged totals, and sets why on each failure it checks. InstructionLine divides the totals by the
 * exchange count.
 */
#include "bench/instruction_count.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

// The client requests come with valgrind (scripts/install-deps); a build without them
// says so instead of counting.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
// Without the header the client-request macros are never used, and CountInstructions returns a
// reason instead of counting.
#define ZEMTA_BENCH_CALLGRIND 1
#else
#define ZEMTA_BENCH_CALLGRIND 0
#endif

// The child receives this process's whole environment, including any timer scaling set earlier.
extern char** environ;

namespace fs = std::filesystem;

namespace bench {

namespace {

// The lines by which the counting run tells what it counted.
constexpr const char* kTransferKey = "counted-transfer";
// EndCounting prints these keys and FindText searches for the same strings, so both sides agree
// through these constants.
constexpr const char* kExchangesKey = "counted-exchanges";

}  // namespace

void StartCounting() {
#if ZEMTA_BENCH_CALLGRIND
    CALLGRIND_START_INSTRUMENTATION;
    // A toggle flips collection, which the run starts with off. StartCounting and StopCounting
    // must therefore come in pairs, or collection is inverted.
    CALLGRIND_TOGGLE_COLLECT;
#endif
}

void StopCounting(const char* side) {
#if ZEMTA_BENCH_CALLGRIND
    CALLGRIND_TOGGLE_COLLECT;
    // The dump is tagged with the side's name, and SideTotal finds it through that tag.
    CALLGRIND_DUMP_STATS_AT(side);
#else
    (void)side;
#endif
}

void EndCounting(const std::string& what, size_t exchanges) {
#if ZEMTA_BENCH_CALLGRIND
    CALLGRIND_STOP_INSTRUMENTATION;
#endif
    std::printf("%s %s\n%s %zu\n", kTransferKey, what.c_str(), kExchangesKey, exchanges);
    // The flush is needed because stdout in the counting run is a file, which is block-buffered.
    std::fflush(stdout);
}

namespace {

// Removes the counting run's folder however CountInstructions ends.
struct Folder {
    fs::path path;
    ~Folder() {
        std::error_code ignored;
        // An empty path means no folder was created, so there is nothing to remove.
        if (!path.empty()) fs::remove_all(path, ignored);
    }
};

std::string LastLines(const fs::path& file, size_t count) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::string text;
    for (size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
        text += "\n      " + lines[i];
    return text;
}

// What follows "key " on the first line of the file that starts with it; false when none does.
bool FindText(const fs::path& file, const std::string& key, std::string& value) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        // rfind with position 0 tests for a prefix, and the added space keeps "counted-transfer"
        // from matching a longer key.
        if (line.rfind(key + " ", 0) != 0) continue;
        value = line.substr(key.size() + 1);
        return true;
    }
    return false;
}

// The totals of the dump callgrind wrote for the side, from the files the run left.
bool SideTotal(const fs::path& folder, const std::string& side, uint64_t& total) {
    const std::string trigger = "desc: Trigger: Client Request: " + side;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        // Every file whose name begins with counts.out is scanned. The first "totals:" line after
        // this side's trigger line gives the total.
        if (entry.path().filename().string().rfind("counts.out", 0) != 0) continue;
        std::ifstream in(entry.path());
        bool ours = false;
        for (std::string line; std::getline(in, line);) {
            if (line == trigger) ours = true;
            if (ours && line.rfind("totals: ", 0) == 0) {
                // Position 8 skips "totals: ". A value that does not parse returns false without
                // trying the other files.
                std::istringstream number(line.substr(8));
                return static_cast<bool>(number >> total);
            }
        }
    }
    return false;
}

}  // namespace

InstructionCount CountInstructions(const std::string& section, const std::string& transfer) {
    InstructionCount count;
    if (!ZEMTA_BENCH_CALLGRIND) {
        count.why = "the bench was built without valgrind's header (scripts/install-deps installs valgrind)";
        return count;
    }
    Folder folder;
    std::string pattern = (fs::temp_directory_path() / "zemta-bench-count-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        count.why = std::string("no private folder for the counting run: ") + std::strerror(errno);
        return count;
    }
    folder.path = pattern;
    // This reads the path of the running executable from Linux's proc filesystem, so the child is
    // the same program.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string outFile = "--callgrind-out-file=" + (folder.path / "counts.out").string();
    std::vector<std::string> args = {"valgrind",
                                     "--tool=callgrind",
                                     "--collect-atstart=no",
                                     "--instr-atstart=no",
                                     outFile,
                                     self,
                                     "--count-instructions-of",
                                     transfer,
                                     section};
    std::vector<char*> argv;
    // argv points into the strings in args, which must stay unchanged until the spawn.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    const fs::path output = folder.path / "run.out", log = folder.path / "valgrind.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout and stderr go to files in the private folder, readable only by this user,
    // for the checks below.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = 0;
    // posix_spawnp searches PATH and returns an error number instead of setting errno, so ENOENT
    // means valgrind was not found.
    const int spawned = posix_spawnp(&pid, "valgrind", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        count.why = spawned == ENOENT
                        ? "valgrind is not installed (scripts/install-deps installs it)"
                        : std::string("valgrind could not be started: ") + std::strerror(spawned);
        return count;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // An exit code other than zero, or death by a signal, counts as a failure, and the last four
    // lines of the output and of the log are reported.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        count.why = "the counting run under valgrind failed; its last lines:" + LastLines(output, 4) +
                    LastLines(log, 4);
        return count;
    }
    std::string exchanges;
    if (!FindText(output, kExchangesKey, exchanges) || !FindText(output, kTransferKey, count.what) ||
        (count.exchanges = std::strtoull(exchanges.c_str(), nullptr, 10)) == 0) {
        count.why = "the counting run did not say how many exchanges it counted:" + LastLines(output, 4);
        return count;
    }
    // "driver" and "replay" must match the side names the counting run passes to StopCounting.
    if (!SideTotal(folder.path, "driver", count.driver) || !SideTotal(folder.path, "replay", count.replay)) {
        count.why = "callgrind wrote no count for the driver or the replay:" + LastLines(log, 4);
        return count;
    }
    count.measured = true;
    return count;
}

std::string InstructionLine(const InstructionCount& count) {
    if (!count.measured) return "    caller's instructions per exchange: not measured: " + count.why;
    // Each total is divided by the exchanges: a driver total of 1,500,000 over 300 exchanges
    // prints as 5000.
    const double exchanges = static_cast<double>(count.exchanges);
    char text[256];
    std::snprintf(text, sizeof text,
                  "    caller's instructions per exchange (callgrind, %s, %zu exchanges): driver %.0f, "
                  "replay %.0f",
                  count.what.c_str(), count.exchanges, static_cast<double>(count.driver) / exchanges,
                  static_cast<double>(count.replay) / exchanges);
    return text;
}

}  // namespace bench
