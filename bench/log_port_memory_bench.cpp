#include "bench/log_port_memory_bench.h"

#include <unistd.h>

#include <algorithm>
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
constexpr int kReceiveBytes = 4096;
constexpr size_t kLineBytes = 16 * 1024;
constexpr double kMiB = 1024.0 * 1024.0;
// The default cap of everything the log port holds, and what the process may add
// to it while it holds that much.
constexpr double kPeakMB = (64.0 + 32.0) * kMiB / 1e6;
// What the process may keep beyond its start 10 s after every client has left.
constexpr double kAfterMB = 10.0;
constexpr int kAfterSeconds = 10;

double ResidentMB() {
    const double kb = ProcessStatusField(getpid(), "VmRSS");
    return kb < 0 ? kb : kb * 1024.0 / 1e6;
}

Figure GrowthFigure(const std::string& name, const std::string& description, double mb, double target,
                    const std::string& detail) {
    return MegabytesFigure(name, description, "resident above the start", mb, Figure::Bound::AtMost, target,
                           detail);
}

enum class Asking { Never, Once, Always };

// One attack on a daemon of its own in this process: 48 log clients from 6
// addresses with a 4 KiB receive buffer, then long lines logged. Clients that
// ask once send one request once 9.6 MB has been logged, and never read again;
// those that keep asking send one every 9.6 MB, and never read either.
bool Attack(const Options& options, Asking ask, const std::string& figure, const std::string& clientsAre) {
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

    const int lines = options.quick ? 6000 : 60000;  // 96 or 960 MB of lines
    constexpr int kAskAfter = 600;                   // 9.6 MB
    double peak = start;
    size_t heldMost = 0;
    bool measured = true;
    std::string line(kLineBytes, 'L');
    {
        std::vector<std::unique_ptr<testutil::TPortClient>> clients;
        try {
            for (int i = 0; i < kClients; ++i) {
                const std::string source = "127.0.0." + std::to_string(101 + i % kAddresses);
                clients.push_back(std::make_unique<testutil::TPortClient>(
                    address, kLogPort, std::chrono::seconds(10), source, kReceiveBytes));
                clients.back()->ReadLines(3);  // the greeting
            }
        } catch (const std::exception& e) {
            std::printf("log-port-memory could not measure: a client could not connect (%s)\n", e.what());
            measured = false;
        }
        for (int i = 0; i < lines && measured; ++i) {
            if ((ask == Asking::Once && i == kAskAfter) ||
                (ask == Asking::Always && i % kAskAfter == 0 && i > 0))
                for (auto& client : clients) client->SendLine("x");
            std::snprintf(line.data(), 16, "%08d", i);
            service->WriteLog(line, 0);
            if (i % 200 == 0) {
                peak = std::max(peak, ResidentMB());
                heldMost = std::max(heldMost, service->LogClients().Bytes());
            }
        }
        peak = std::max(peak, ResidentMB());
        heldMost = std::max(heldMost, service->LogClients().Bytes());
        if (measured && service->LogClients().ClientCount() != static_cast<size_t>(kClients)) {
            std::printf("log-port-memory could not measure: %zu of %d clients stayed connected\n",
                        service->LogClients().ClientCount(), kClients);
            measured = false;
        }
    }
    // Every client gone; the daemon's sessions notice and leave.
    const auto left = std::chrono::steady_clock::now();
    std::this_thread::sleep_until(left + std::chrono::seconds(kAfterSeconds));
    const double after = ResidentMB();
    const size_t stillJoined = service->LogClients().ClientCount();
    service->RequestStop();
    loop.join();
    service.reset();
    if (!measured) return false;

    const std::string per = std::to_string(kClients) + " clients from " + std::to_string(kAddresses) +
                            " addresses (4 KiB receive buffer) that " + clientsAre + ", " +
                            std::to_string(lines) + " lines of 16 KB";
    char held[160];
    std::snprintf(held, sizeof held,
                  "start %.1f MB, held at most %.1f MB; the bound: the cap of 64 MiB plus 32 MiB", start,
                  static_cast<double>(heldMost) / 1e6);
    Report(GrowthFigure(figure + "-peak", per, peak - start, kPeakMB, held));
    Report(GrowthFigure(figure + "-after",
                        "the same, " + std::to_string(kAfterSeconds) + " s after every client has left",
                        after - start, kAfterMB, std::to_string(stillJoined) + " clients still joined then"));
    return true;
}

}  // namespace

bool LogPortMemorySection(const Options& options) {
    const bool never = Attack(options, Asking::Never, "log-port-memory-never-asking", "never ask");
    const bool once =
        Attack(options, Asking::Once, "log-port-memory-asking-once", "ask once, then never read");
    const bool always =
        Attack(options, Asking::Always, "log-port-memory-asking-always", "keep asking and never read");
    return never && once && always;
}

}  // namespace bench
