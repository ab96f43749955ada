#pragma once

// What the daemon's sections share: simulated scales on loopback addresses of their own,
// a goods file in the layout the settings file gives, a home folder for the daemon, and
// the check that a scale holds the whole file.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/scale_simulator.h"

namespace bench {

inline constexpr int kDaemonGoods = 10000;

// The daemon's timers and the driver's time-outs run at the test suite's scaling (20 %)
// from here on, in this process and in the programs it starts.
void UseTestTimerScaling();

// n simulated scales, each on a 127.x.y.z address of its own; throws when one cannot start.
std::vector<std::unique_ptr<sim::ScaleSimulator>> StartScales(int n);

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

}  // namespace bench
