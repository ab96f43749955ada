#include "bench/log_port_memory_bench.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/daemon_run.h"
#include "common/service_protocol.h"
#include "service/main_service.h"
#include "service/service_settings.h"
#include "tests/service/port_client.h"

namespace bench {

namespace {

constexpr int kClients = 48;
constexpr int kAddresses = 6;
constexpr size_t kLineBytes = 16 * 1024;
constexpr int kRounds = 3;
constexpr double kMiB = 1024.0 * 1024.0;
// The default cap of all log clients' lines together.
constexpr double kTotalCapMB = 64.0 * kMiB / 1e6;
// What the process may keep beyond its start once every client has left.
constexpr double kAfterSlackMB = 10.0;

double ResidentMB() {
    const double kb = ProcessStatusField(getpid(), "VmRSS");
    return kb < 0 ? kb : kb * 1024.0 / 1e6;
}

Figure GrowthFigure(const std::string& name, const std::string& description, double mb, double target,
                    const std::string& detail) {
    return MegabytesFigure(name, description, "resident above the start", mb, Figure::Bound::AtMost, target,
                           detail);
}

}  // namespace

bool LogPortMemorySection(const Options& options) {
    // One client may have a gigabyte waiting: only the cap of all clients together holds.
    DaemonHome home("[Limits]\r\nMaxLogQueueSize=1073741824\r\n");
    MServiceSettings settings;
    const std::string address = testutil::FreeServiceAddress();
    auto service = std::make_unique<TMainZemtaService>(settings, home.Path().string(), address);
    if (!service->ServiceStart()) {
        std::printf("log-port-memory could not measure: the service did not start (%s)\n",
                    service->StartError().c_str());
        return false;
    }
    std::thread loop([&] { service->ServiceExecute(); });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double start = ResidentMB();

    const int lines = options.quick ? 2000 : 20000;  // 320 MB of lines a round
    double peak = start;
    size_t heldMost = 0;
    bool measured = true;
    std::string line(kLineBytes, 'L');
    for (int round = 0; round < kRounds && measured; ++round) {
        std::vector<std::unique_ptr<testutil::TPortClient>> clients;
        try {
            for (int i = 0; i < kClients; ++i) {
                const std::string source = "127.0.0." + std::to_string(101 + i % kAddresses);
                clients.push_back(std::make_unique<testutil::TPortClient>(address, kLogPort,
                                                                          std::chrono::seconds(10), source));
                clients.back()->ReadLines(3);  // the greeting; nothing more is ever asked
            }
        } catch (const std::exception& e) {
            std::printf("log-port-memory could not measure: a client could not connect (%s)\n", e.what());
            measured = false;
            break;
        }
        for (int i = 0; i < lines; ++i) {
            std::snprintf(line.data(), 16, "%06d %06d", round, i);
            service->WriteLog(line, 0);
            if (i % 200 == 0) {
                peak = std::max(peak, ResidentMB());
                heldMost = std::max(heldMost, service->LogClients().Bytes());
            }
        }
        peak = std::max(peak, ResidentMB());
        heldMost = std::max(heldMost, service->LogClients().Bytes());
        if (service->LogClients().ClientCount() != static_cast<size_t>(kClients)) {
            std::printf("log-port-memory could not measure: %zu of %d clients stayed connected\n",
                        service->LogClients().ClientCount(), kClients);
            measured = false;
        }
    }
    // Every client gone; the daemon's sessions notice and leave.
    const auto left = std::chrono::steady_clock::now();
    double after = ResidentMB();
    int seconds = 0;
    for (; seconds <= 60; ++seconds) {
        after = ResidentMB();
        if (service->LogClients().ClientCount() == 0 && after - start <= kAfterSlackMB) break;
        std::this_thread::sleep_for(left + std::chrono::seconds(seconds + 1) -
                                    std::chrono::steady_clock::now());
    }
    service->RequestStop();
    loop.join();
    service.reset();
    if (!measured) return false;

    const std::string per = std::to_string(kClients) + " clients from " + std::to_string(kAddresses) +
                            " addresses that never read, " + std::to_string(kRounds) + " rounds of " +
                            std::to_string(lines) + " lines of 16 KB";
    char held[96];
    std::snprintf(held, sizeof held, "start %.1f MB, lines held at most %.1f MB", start,
                  static_cast<double>(heldMost) / 1e6);
    Report(GrowthFigure("log-port-memory-peak", per, peak - start, kTotalCapMB + kAfterSlackMB,
                        std::string(held) + ", the cap of all clients' lines 64 MiB plus 10 MB"));
    Report(GrowthFigure(
        "log-port-memory-after", "the same, once every client has left", after - start, kAfterSlackMB,
        seconds > 60 ? std::string("after 60 s") : "after " + std::to_string(seconds) + " s"));
    return true;
}

}  // namespace bench
