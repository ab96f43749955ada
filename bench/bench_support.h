#pragma once

// What every section of zemta-bench shares: a private installation of the driver (a copy
// of ZemtaDriver.so registered in a private registry hive, so logs and settings stay out
// of the build), a stopwatch, the bare datagram exchange loop the driver is measured
// against, and the heap in use.

#include <chrono>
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
// on one core, every peer (the simulated scale, the bare echo) on another. Run under
// `taskset -c N` to put both ends on a single core.
class Placement {
  public:
    // Pins the calling thread to the first allowed core and picks the peers' core.
    static void Init();
    // "cores 2 and 3" or "core 2 (both ends)".
    static std::string Describe();

    // While one lives, threads started by the calling thread run on the peers' core.
    class PeerThreads {
      public:
        PeerThreads();
        ~PeerThreads();
        PeerThreads(const PeerThreads&) = delete;
        PeerThreads& operator=(const PeerThreads&) = delete;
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

// Seconds for count exchanges of a 259-byte request and a replyLength-byte answer (1: the
// acknowledgement; 259: a data reply) with a plain peer on loopback that answers at once.
double BareExchanges(int count, size_t replyLength);

// Bytes the allocator has handed out and not taken back.
size_t HeapInUse();

// One result line: "  what: driver s, bare s, ratio r (target t)".
void PrintRatio(const std::string& what, double driverSeconds, double bareSeconds, double target);

}  // namespace bench
