/*
 * Installs a private copy of the driver, pins the two ends of each exchange to chosen cores, reads
 * process and machine figures from /proc and the allocator, and prints every result line in one
 * form. Placement::Init must run first: it stores the allowed cores and the caller and peer cores
 * in file-level state, which PeerThreads and AllCores use to re-pin the calling thread and to pin
 * it back when they are destroyed. Report adds the name of each figure that misses its target to a
 * file-level list, and MissedFigures joins that list for the closing summary. BenchNetworkPrefix
 * takes the loopback /24 from the environment or derives it from the process number.
 */
#include "bench/bench_support.h"

#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "platform/com/server.h"

namespace fs = std::filesystem;

namespace bench {

namespace {

// Resolves the running executable through /proc/self/exe, so the driver is found beside the
// program whatever the working directory.
fs::path ProgramFolder() {
    return fs::read_symlink("/proc/self/exe").parent_path();
}

// -1 means Init has not run or could not read the affinity; PinCallingThread then returns at once,
// so every pin becomes a no-op.
int callerCore = -1;
int peerCore = -1;
cpu_set_t allowedCores;
bool allowedKnown = false;

// Replaces the calling thread's whole mask with one core; on Linux, threads it starts afterwards
// inherit that mask.
void PinCallingThread(int core) {
    if (core < 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) != 0)
        throw std::runtime_error("cannot pin a thread to core " + std::to_string(core));
}

}  // namespace

void Placement::Init() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // If the affinity cannot be read, both cores stay at -1 and allowedKnown stays false: nothing
    // is pinned and AllCores changes nothing.
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    allowedCores = allowed;
    allowedKnown = true;
    // Takes the two lowest-numbered allowed cores and stops once the peer is set: allowed {2, 3,
    // 5} gives caller 2 and peer 3.
    for (int core = 0; core < CPU_SETSIZE && peerCore < 0; ++core) {
        if (!CPU_ISSET(core, &allowed)) continue;
        if (callerCore < 0)
            callerCore = core;
        else
            peerCore = core;
    }
    // With a single allowed core (as under taskset -c 4) both ends share it, and Describe prints
    // "core 4 (both ends)".
    if (peerCore < 0) peerCore = callerCore;
    PinCallingThread(callerCore);
}

std::string Placement::Describe() {
    if (callerCore < 0) return "wherever the scheduler puts each thread";
    if (callerCore == peerCore) return "core " + std::to_string(callerCore) + " (both ends)";
    return "caller on core " + std::to_string(callerCore) + ", peer on core " + std::to_string(peerCore);
}

// Pins the calling thread itself to the peer core, so threads started while this lives inherit it;
// the destructor pins the caller back to its own core.
Placement::PeerThreads::PeerThreads() {
    PinCallingThread(peerCore);
}

Placement::PeerThreads::~PeerThreads() {
    try {
        PinCallingThread(callerCore);
    } catch (const std::exception&) {
        // Pinned back once it could be pinned away: this does not fail.
    }
}

// Widens the calling thread to the whole mask Init recorded; the destructor returns it to the
// caller core, not to the mask it had before.
Placement::AllCores::AllCores() {
    if (allowedKnown) pthread_setaffinity_np(pthread_self(), sizeof allowedCores, &allowedCores);
}

Placement::AllCores::~AllCores() {
    try {
        PinCallingThread(callerCore);
    } catch (const std::exception&) {
        // Pinned back once it could be pinned away: this does not fail.
    }
}

DriverInstallation::DriverInstallation() {
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern string itself becomes the new
    // folder's path.
    std::string pattern = (fs::temp_directory_path() / "zemta-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a private folder");
    dir_ = pattern;
    // Set, overwriting any value inherited from the environment, before the driver is loaded and
    // registered.
    setenv("ZEMTA_REGISTRY", (dir_ / "registry.reg").c_str(), 1);
    const fs::path library = dir_ / "ZemtaDriver.so";
    fs::copy_file(ProgramFolder() / "ZemtaDriver.so", library);
    // RTLD_NOW resolves every symbol at load, so an unresolved symbol fails here with dlerror's
    // text; RTLD_LOCAL keeps the driver's symbols out of the global namespace.
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) throw std::runtime_error(std::string("cannot load the driver: ") + dlerror());
    auto registerServer = reinterpret_cast<com::DllRegisterServerFn>(dlsym(handle, "DllRegisterServer"));
    if (registerServer == nullptr || registerServer() != com::S_OK)
        throw std::runtime_error("the driver did not register");
}

DriverInstallation::~DriverInstallation() {
    std::error_code ignored;
    // The error_code overload swallows removal failures, since a destructor must not throw.
    fs::remove_all(dir_, ignored);
}

size_t HeapInUse() {
    // mallinfo2 reports size_t fields: uordblks is heap bytes allocated, hblkhd bytes in
    // separately mapped blocks.
    const struct mallinfo2 info = mallinfo2();
    // Large blocks (a goods buffer, for one) are mapped apart from the heap proper.
    return info.uordblks + info.hblkhd;
}

ThreadTimes ThreadTimes::Now() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    // Joins whole seconds and microseconds: 1 s and 250000 µs give 1.25.
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

std::string LoadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    // The first three fields of the file; "unknown" when it cannot be opened or holds fewer than
    // three.
    if (!(file >> one >> five >> fifteen)) return "unknown";
    return one + " " + five + " " + fifteen;
}

std::string BenchNetworkPrefix() {
    const char* value = std::getenv("ZEMTA_BENCH_NETWORK");
    if (value == nullptr || *value == '\0') {
        const int pid = static_cast<int>(getpid());
        // Process 12345 gives "127.145.124." (100 + 45, then 1 + 123); the second number ranges
        // 100 to 199 and the third 1 to 250.
        return "127." + std::to_string(100 + pid % 100) + "." + std::to_string(1 + pid / 100 % 250) + ".";
    }
    const std::string text = value;
    // Throws every time; the std::string return type only lets each parse step write "return
    // refuse()".
    const auto refuse = [&text]() -> std::string {
        throw std::runtime_error("ZEMTA_BENCH_NETWORK: " + text +
                                 " is not a loopback network of 256 addresses, given as its first three "
                                 "numbers (127.31.7)");
    };
    int numbers[3] = {};
    size_t at = 0;
    // Exactly three dot-separated numbers, each of one to three digits, at most 255, with no
    // leading zero except a lone "0": "127.31.7" gives {127, 31, 7}, while "127.031.7" and
    // "127.31" are refused.
    for (int i = 0; i < 3; ++i) {
        if (i > 0 && (at >= text.size() || text[at++] != '.')) return refuse();
        const size_t start = at;
        // Stops after three digits, so "127.1000.1" leaves a digit that then fails the next dot
        // check.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 3)
            numbers[i] = numbers[i] * 10 + (text[at++] - '0');
        if (at == start || numbers[i] > 255 || (text[start] == '0' && at - start > 1)) return refuse();
    }
    // Text left over (as in "127.31.7.") or a first number other than 127 is refused.
    if (at != text.size() || numbers[0] != 127) return refuse();
    return text + ".";
}

namespace {

std::vector<std::string> missed;

}  // namespace

std::string FixedText(double value, int decimals) {
    char text[64];
    // FixedText(1.046, 2) gives "1.05"; the same rounding is applied to value and target when
    // printed.
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

bool Report(const Figure& figure) {
    bool met = false;
    const char* bound = "";
    // Value 1.07 against AtMost 1.05 is not met, so the line prints and "goods-write" (say) joins
    // the missed list; the same value against AtLeast 1.05 is met.
    switch (figure.bound) {
        case Figure::Bound::AtMost:
            met = figure.value <= figure.target;
            bound = "at most";
            break;
        case Figure::Bound::Below:
            met = figure.value < figure.target;
            bound = "below";
            break;
        case Figure::Bound::AtLeast:
            met = figure.value >= figure.target;
            bound = "at least";
            break;
    }
    // The unit follows both value and target only when set; a detail is followed by ", " so it
    // stands before "target".
    const std::string unit = figure.unit.empty() ? "" : " " + figure.unit;
    const std::string detail = figure.detail.empty() ? "" : figure.detail + ", ";
    // %-20s pads the name to twenty columns so values line up.
    std::printf("%-20s %s: %s %s%s (%starget %s %s%s)\n", figure.name.c_str(), figure.description.c_str(),
                figure.quantity.c_str(), FixedText(figure.value, figure.decimals).c_str(), unit.c_str(),
                detail.c_str(), bound, FixedText(figure.target, figure.decimals).c_str(), unit.c_str());
    std::fflush(stdout);
    if (!met) missed.push_back(figure.name);
    return met;
}

std::string MissedFigures() {
    std::string names;
    // Single blanks between names; empty when every reported figure met its target or none was
    // reported.
    for (const std::string& name : missed) names += (names.empty() ? "" : " ") + name;
    return names;
}

Figure MegabytesFigure(const std::string& name, const std::string& description, const std::string& quantity,
                       double mb, Figure::Bound bound, double target, const std::string& detail) {
    Figure figure;
    figure.name = name;
    figure.description = description;
    figure.quantity = quantity;
    // The caller has already converted to megabytes; the unit is fixed to "MB" and one decimal.
    figure.value = mb;
    figure.unit = "MB";
    figure.detail = detail;
    figure.bound = bound;
    figure.target = target;
    figure.decimals = 1;
    return figure;
}

// Each line reads "Key:" then a number and maybe a unit; a non-matching key's line is skipped
// whole. "VmRSS: 10240 kB" gives 10240; -1 when the file cannot be opened or holds no such field.
double ProcessStatusField(int pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == field + ":") {
            double value = 0;
            status >> value;
            return value;
        }
        std::string rest;
        std::getline(status, rest);
    }
    return -1;
}

}  // namespace bench
