#pragma once

// What every section of zemta-bench shares: a private installation of the driver (a copy
// of ZemtaDriver.so registered in a private registry hive, so logs and settings stay out
// of the build), the placement of the two ends of every exchange, a stopwatch, the heap
// in use, and the one form every result line takes.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

namespace bench {

// Copies the driver from beside this program into a private folder and registers it
// there; the folder is removed by the destructor. Throws std::runtime_error.
class DriverInstallation {
  public:
    DriverInstallation();
    ~DriverInstallation();
    DriverInstallation(const DriverInstallation&) = delete;
    DriverInstallation& operator=(const DriverInstallation&) = delete;

  private:
    std::filesystem::path dir_;
};

// Where the two ends of every exchange run. Whether the scheduler puts a pair of threads
// that wake each other on one core or on two changes the cost of an exchange several
// times over, and it chooses afresh for each pair: the driver's pair and the bare pair
// could be measured on different footings. So both are placed alike: the calling thread
// on one core, every peer (the simulated scale) on another. Run under `taskset -c N` to
// put both ends on a single core.
class Placement {
  public:
    // Pins the calling thread to the first allowed core and picks the peers' core.
    static void Init();
    // "caller on core 2, peer on core 3" or "core 2 (both ends)".
    static std::string Describe();

    // While one lives, threads started by the calling thread run on the peers' core.
    class PeerThreads {
      public:
        PeerThreads();
        ~PeerThreads();
        PeerThreads(const PeerThreads&) = delete;
        PeerThreads& operator=(const PeerThreads&) = delete;
    };

    // While one lives, the calling thread, and the threads it starts, may run on every
    // core the program was allowed: for sections that measure many threads at once.
    class AllCores {
      public:
        AllCores();
        ~AllCores();
        AllCores(const AllCores&) = delete;
        AllCores& operator=(const AllCores&) = delete;
    };
};

class Stopwatch {
  public:
    Stopwatch() : start_(std::chrono::steady_clock::now()) {}
    double Seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

  private:
    std::chrono::steady_clock::time_point start_;
};

// Processor time the calling thread has spent so far, in user and in system mode.
struct ThreadTimes {
    double user = 0, system = 0;
    static ThreadTimes Now();
    ThreadTimes operator-(const ThreadTimes& earlier) const {
        return {user - earlier.user, system - earlier.system};
    }
};

// Bytes the allocator has handed out and not taken back.
size_t HeapInUse();

// The value with the given number of decimals ("1.05").
std::string FixedText(double value, int decimals);

// The machine's load averages as /proc/loadavg gives them ("3.20 2.95 2.10").
std::string LoadAverage();

// The loopback /24 in which the control centre's measures put their simulated scales,
// daemons and silent rows, as "127.A.B." (its first three numbers and a point):
// ZEMTA_BENCH_NETWORK names it ("127.31.7"), else it is drawn from the process number,
// so that two runs at once mostly take different ones. Throws std::runtime_error, naming
// the variable, for a value that is no loopback /24.
std::string BenchNetworkPrefix();

// One result: every section reports through this, so each line has the same form,
//   <name> <description>: <quantity> <value>[ <unit>] (<detail>, target <bound> <target>[ <unit>])
// and a script can take the figure and its target from any line. A value beyond its target
// is counted, and the bench ends with a non-zero status.
struct Figure {
    enum class Bound { AtMost, Below, AtLeast };

    std::string name;         // one word: "goods-write", "memory-empty-object"
    std::string description;  // what was measured and how often
    std::string quantity;     // "ratio", "heap", "rate"
    double value = 0;
    std::string unit;    // "" for a ratio, "MB", "lines/s"
    std::string detail;  // "spread 1.01-1.07", or empty
    Bound bound = Bound::AtMost;
    double target = 0;
    int decimals = 2;
};

// A memory figure in megabytes, with one decimal.
Figure MegabytesFigure(const std::string& name, const std::string& description, const std::string& quantity,
                       double mb, Figure::Bound bound, double target, const std::string& detail);

// The number a field of /proc/PID/status starts with ("VmRSS" in kB, "Threads");
// negative when the process is gone.
double ProcessStatusField(int pid, const std::string& field);

// Prints the line; false (and counted) when the value misses its target.
bool Report(const Figure& figure);
// The names of the figures reported so far that missed their targets, blank-separated.
std::string MissedFigures();

}  // namespace bench
