#pragma once

// What the daemon's sections share: simulated scales on loopback addresses of their own,
// a goods file in the layout the settings file gives, a home folder for the daemon, and
// the check that a scale holds the whole file.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service/job_processing.h"
#include "service/main_service.h"
#include "service/service_settings.h"
#include "sim/scale_simulator.h"

namespace bench {

inline constexpr int kDaemonGoods = 10000;

// The daemon's timers and the driver's time-outs run at the test suite's scaling (20 %)
// from here on, in this process and in the programs it starts.
void UseTestTimerScaling();

// What a real scale takes to answer a packet (its own work and the network), in ms. The
// simulated scales answer in microseconds; at that speed a load is a ping-pong of wake-ups
// between the daemon's thread and its scale's, and its time tells where the kernel put the
// two threads more than what the daemon does.
inline constexpr int kScaleReplyDelayMs = 2;

struct ScaleStart {
    int replyDelayMs = 0;
    // Every scale's address ends in another number, so an import file named for one
    // scale (goods#NNN.plu) reaches that scale only.
    bool ownLastOctet = false;
};

// n simulated scales, each on a 127.x.y.z address of its own; throws when one cannot start.
std::vector<std::unique_ptr<sim::ScaleSimulator>> StartScales(int n, ScaleStart how = {});

// The number an address ends in ("127.4.5.17" gives 17).
int LastOctet(const std::string& address);

// A goods file of `goods` lines "number,name,price" (Windows-1251, CR LF), the layout
// DaemonSettingsText lays down; one name in ten is the longest the record itself holds (36 bytes).
std::string GoodsFileText(int goods);

// ZemtaService.ini: import every second, `workers` workers, the scales, and the layout.
std::string DaemonSettingsText(int workers, const std::vector<std::unique_ptr<sim::ScaleSimulator>>& scales);

// A fresh home folder under the temporary folder with the settings file in it; removed
// by the destructor.
class DaemonHome {
  public:
    explicit DaemonHome(const std::string& settings);
    ~DaemonHome();
    DaemonHome(const DaemonHome&) = delete;
    DaemonHome& operator=(const DaemonHome&) = delete;
    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path Import() const { return path_ / "Import"; }
    std::filesystem::path Query() const { return path_ / "Query"; }
    // Written under another name in the home, then renamed into Import, as producers are told.
    void Drop(const std::string& name, const std::string& bytes) const;
    size_t JobFiles() const;  // .cmd files in Query

  private:
    std::filesystem::path path_;
};

// The goods the scale holds: kDaemonGoods when the whole file reached it.
size_t StoredGoodsCount(sim::ScaleSimulator& scale);

// The daemon in this process, with its job processing, on a home folder: started by the
// constructor, its loop on a thread of its own, stopped and joined by the destructor.
// Without timings the workers run with the daemon's own.
class InProcessDaemon {
  public:
    InProcessDaemon(const DaemonHome& home, std::optional<TWorkerTimings> timings);
    ~InProcessDaemon();
    InProcessDaemon(const InProcessDaemon&) = delete;
    InProcessDaemon& operator=(const InProcessDaemon&) = delete;
    bool Started() const { return loop_.joinable(); }
    const MServiceSettings& Settings() const { return settings_; }
    TMainZemtaService& Service() { return service_; }
    // The load state the daemon keeps for the scale at this address (State -1 when none).
    MScaleState StateOf(const std::string& address) const;
    // Stops the loop and the workers; the destructor does it when this was not called.
    void Stop();

  private:
    MServiceSettings settings_;
    TMainZemtaService service_;
    std::thread loop_;
};

}  // namespace bench
