/*
 * Measures a spawned ZemtaService daemon from outside and reports the results as figures with
 * bounds, plus one in-process timing of the goods check. DaemonMemorySection starts 20 simulated
 * scales and 255 workers, waits until the threads exist, and reads the idle resident size. It then
 * drops a goods file and tracks the highest resident size until every scale holds the goods.
 * DaemonFileMemorySection makes four scales silent and imports one very large update file,
 * sampling memory until the statistics port reports every job waiting for its retry.
 * GoodsCheckSection times LoadCommandData on the same goods in rising and in falling order.
 */
#include "bench/daemon_memory_bench.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/daemon_run.h"
#include "common/service_protocol.h"
#include "service/jobs/job_data.h"
#include "service/jobs/job_kinds.h"
#include "service/service_driver.h"
#include "service/service_settings.h"
#include "tests/service/port_client.h"

// Passed to posix_spawn so the child inherits this process's environment, including the two
// variables set just before the spawn.
extern char** environ;
namespace fs = std::filesystem;

namespace bench {

namespace {

constexpr int kWorkers = 255;
constexpr int kScales = 20;
// Target passed with Bound::Below for both figures of DaemonMemorySection.
constexpr double kTargetMB = 300.0;

// VmRSS comes in kB, so 153600 becomes 150.0 MB; a negative field value passes through unchanged,
// and callers read it as the daemon having gone.
double ResidentMB(pid_t pid) {
    const double kb = ProcessStatusField(pid, "VmRSS");
    return kb < 0 ? kb : kb / 1024.0;
}

int Threads(pid_t pid) {
    return static_cast<int>(ProcessStatusField(pid, "Threads"));
}

// The daemon program, started with its own home and address, ended with SIGTERM.
class Daemon {
  public:
    // The program is looked up beside the running benchmark executable. The two variables exist
    // only around the spawn, so later spawns from this process do not inherit them. If the spawn
    // fails, pid_ becomes -1.
    Daemon(const fs::path& home, const std::string& address) {
        const std::string program =
            (fs::read_symlink("/proc/self/exe").parent_path() / "ZemtaService").string();
        setenv("ZEMTA_SERVICE_HOME", home.c_str(), 1);
        setenv("ZEMTA_SERVICE_ADDRESS", address.c_str(), 1);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
        unsetenv("ZEMTA_SERVICE_HOME");
        unsetenv("ZEMTA_SERVICE_ADDRESS");
    }
    // Sends SIGTERM and polls for up to 600 × 50 ms = 30 s. If kill(pid_, 0) still succeeds
    // afterwards, the child was not reaped, so it is killed and waited for.
    ~Daemon() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 600 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (kill(pid_, 0) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;
    pid_t Pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

Figure MemoryFigure(const std::string& name, const std::string& description, double mb,
                    const std::string& detail) {
    return MegabytesFigure(name, description, "resident", mb, Figure::Bound::Below, kTargetMB, detail);
}

}  // namespace

// The options are unused here.
bool DaemonMemorySection(const Options& options) {
    (void)options;
    UseTestTimerScaling();
    Placement::AllCores cores;
    auto scales = StartScales(kScales);
    DaemonHome home(DaemonSettingsText(kWorkers, scales));
    Daemon daemon(home.Path(), testutil::FreeServiceAddress());
    if (daemon.Pid() <= 0) {
        std::printf("daemon-memory could not measure: ZemtaService did not start\n");
        return false;
    }
    // Idle: every worker made and waiting for its first scan.
    const auto started = std::chrono::steady_clock::now();
    // Waits for the workers plus one more thread, for at most 120 s; a daemon that never gets
    // there fails the section rather than being measured half-built.
    while (Threads(daemon.Pid()) < kWorkers + 1 &&
           std::chrono::steady_clock::now() - started < std::chrono::seconds(120))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int threads = Threads(daemon.Pid());
    if (threads < kWorkers + 1) {
        std::printf("daemon-memory could not measure: the daemon runs %d threads, not %d workers\n", threads,
                    kWorkers);
        return false;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // Read two seconds after the thread count is reached.
    const double idle = ResidentMB(daemon.Pid());

    // Samples every 20 ms, keeping the highest. At most once a second it counts the scales whose
    // stored goods equal kDaemonGoods (each bool adds 0 or 1). It stops when all 20 are loaded and
    // no job files remain, or after ten minutes.
    home.Drop("goods.plu", GoodsFileText(kDaemonGoods));
    double loading = 0;
    int loaded = 0, samples = 0;
    auto lastCheck = std::chrono::steady_clock::now();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (std::chrono::steady_clock::now() < deadline) {
        const double now = ResidentMB(daemon.Pid());
        // A negative reading means the daemon's status can no longer be read, so sampling stops.
        if (now < 0) break;
        loading = std::max(loading, now);
        ++samples;
        if (std::chrono::steady_clock::now() - lastCheck > std::chrono::seconds(1)) {
            lastCheck = std::chrono::steady_clock::now();
            loaded = 0;
            for (auto& scale : scales)
                loaded += StoredGoodsCount(*scale) == static_cast<size_t>(kDaemonGoods);
            if (loaded == kScales && home.JobFiles() == 0) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Covers both the ten-minute timeout and a daemon that vanished.
    if (loaded != kScales) {
        std::printf("daemon-memory could not measure: %d of %d scales loaded\n", loaded, kScales);
        return false;
    }
    Report(MemoryFigure("daemon-memory-idle",
                        "ZemtaService with 255 workers, each with its own driver object, idle", idle,
                        std::to_string(threads) + " threads"));
    Report(MemoryFigure(
        "daemon-memory-loading",
        "ZemtaService with 255 workers while 20 scales load " + std::to_string(kDaemonGoods) + " goods",
        loading, "highest of " + std::to_string(samples) + " samples, one every 20 ms"));
    return true;
}

namespace {

constexpr int kFileScales = 4;
constexpr int64_t kFileLines = 6'800'000;
constexpr double kFilePeakMB = 200.0;
// Bound, in MB, for the resident size while the jobs wait for their retry; kFilePeakMB bounds the
// highest reading.
constexpr double kFileWaitingMB = 64.0;
// From the drop until every job waits for its retry: the scan and the link tests;
// no job reads the file of a scale that does not answer.
constexpr double kDropToWaitingSeconds = 60.0;

// An update file of `lines` goods lines written straight to disk, never whole in
// memory; its size in bytes.
uintmax_t WriteLargeGoodsFile(const fs::path& path, int64_t lines) {
    // Lines are collected in a string and flushed whenever it passes 1 MiB, so at most about one
    // chunk is in memory. For n = 1 the line is "2,Goods item 1,2.11\r\n". n % 999999 + 1 gives 2
    // … 999999, then 1 at n = 999999, and so on.
    std::ofstream out(path, std::ios::binary);
    std::string chunk;
    for (int64_t n = 1; n <= lines; ++n) {
        // Numbers run through every six-digit goods number.
        chunk += std::to_string(n % 999999 + 1) + ",Goods item " + std::to_string(n) + "," +
                 std::to_string(n % 900 + 1) + "." + std::to_string(10 + n % 90) + "\r\n";
        if (chunk.size() > (1u << 20)) {
            out << chunk;
            chunk.clear();
        }
    }
    // Writes the last partial chunk; close flushes before file_size reads the size.
    out << chunk;
    out.close();
    return fs::file_size(path);
}

// The daemon's count of jobs waiting for their retry (the statistics port's "RetryQuery"); -1 when
// the port does not answer.
int WaitingJobs(const std::string& address) {
    // A construction, send or read failure is caught and counted as no answer. A reply starting
    // with '<' or an empty reply also gives -1; otherwise atoi parses the count.
    try {
        testutil::TPortClient client(address, kStatPort, std::chrono::milliseconds(2000));
        client.SendLine("RetryQuery");
        const std::string line = client.ReadLine();
        return line.empty() || line[0] == '<' ? -1 : std::atoi(line.c_str());
    } catch (const std::exception&) {
        return -1;
    }
}

// Same figure as MemoryFigure, but bounded AtMost by the given value instead of Below kTargetMB.
Figure FileMemoryFigure(const std::string& name, const std::string& description, double mb,
                        const std::string& detail, double bound) {
    Figure figure = MemoryFigure(name, description, mb, detail);
    figure.bound = Figure::Bound::AtMost;
    figure.target = bound;
    return figure;
}

}  // namespace

bool DaemonFileMemorySection(const Options& options) {
    UseTestTimerScaling();
    Placement::AllCores cores;
    auto scales = StartScales(kFileScales);
    // Every command 0 … 255 of every scale gets a Silent fault, so no scale answers and each job
    // ends up waiting for its retry, which is what the loop below waits for.
    for (auto& scale : scales)
        for (int command = 0; command < 256; ++command)
            scale->AddFault({command, -1, 0, sim::FaultKind::Silent});
    // Five workers for four scales.
    DaemonHome home(DaemonSettingsText(5, scales));
    // Quick runs write 6,800,000 / 20 = 340,000 lines.
    const int64_t lines = options.quick ? kFileLines / 20 : kFileLines;
    // The file is written in full under this name first and renamed into the import directory only
    // after the daemon is idle, so the daemon meets it under its final name already complete.
    const fs::path written = home.Path() / ".large.txu.part";
    const uintmax_t bytes = WriteLargeGoodsFile(written, lines);
    const std::string address = testutil::FreeServiceAddress();
    Daemon daemon(home.Path(), address);
    if (daemon.Pid() <= 0) {
        std::printf("daemon-file-memory could not measure: ZemtaService did not start\n");
        return false;
    }
    // Idle means the statistics port answers; the loop also ends if the daemon's status
    // disappears.
    while (WaitingJobs(address) < 0 && ResidentMB(daemon.Pid()) >= 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double idle = ResidentMB(daemon.Pid());

    fs::rename(written, home.Import() / "large.txu");
    const auto dropped = std::chrono::steady_clock::now();
    double peak = 0;
    int samples = 0, waiting = 0;
    auto lastCheck = dropped;
    // Same sampling as the loading loop. Here the once-a-second check asks the port how many jobs
    // wait, and stops when it reports exactly kFileScales.
    while (std::chrono::steady_clock::now() - dropped < std::chrono::minutes(10)) {
        const double now = ResidentMB(daemon.Pid());
        if (now < 0) break;
        peak = std::max(peak, now);
        ++samples;
        if (std::chrono::steady_clock::now() - lastCheck > std::chrono::seconds(1)) {
            lastCheck = std::chrono::steady_clock::now();
            waiting = WaitingJobs(address);
            if (waiting == kFileScales) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A -1 from a port that stopped answering also lands here.
    if (waiting != kFileScales) {
        std::printf("daemon-file-memory could not measure: %d of %d jobs wait for their retry\n", waiting,
                    kFileScales);
        return false;
    }
    // Seconds from the rename to the check that saw every job waiting, so it can be up to about
    // one check interval late.
    const double parkedAfter =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - dropped).count();
    // A moment for what the readings used to go back; then the resident size while they wait.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // Ten readings about 100 ms apart; the highest is reported.
    double waitingMB = 0;
    for (int i = 0; i < 10; ++i) {
        waitingMB = std::max(waitingMB, ResidentMB(daemon.Pid()));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Decimal megabytes, truncated: 123,456,789 bytes gives "123 MB".
    const std::string file = std::to_string(bytes / 1000000) + " MB update file of " + std::to_string(lines) +
                             " lines for " + std::to_string(kFileScales) + " silent scales";
    Report(FileMemoryFigure("daemon-file-memory-peak", "ZemtaService taking a " + file, peak,
                            "highest of " + std::to_string(samples) + " samples from the drop until all " +
                                std::to_string(kFileScales) + " jobs waited, " +
                                std::to_string(static_cast<int>(parkedAfter)) + " s; idle " +
                                std::to_string(static_cast<int>(idle)) + " MB",
                            kFilePeakMB));
    Report(FileMemoryFigure("daemon-file-memory-waiting",
                            "ZemtaService while the jobs of a " + file + " wait for their retry", waitingMB,
                            "highest of 10 samples, 2 s after the last job began to wait", kFileWaitingMB));
    // Timed from the drop until every job waits, bounded AtMost by kDropToWaitingSeconds and shown
    // with one decimal.
    Figure toWaiting;
    toWaiting.name = "daemon-file-drop-to-waiting";
    toWaiting.description = "ZemtaService from the drop of a " + file + " until all its jobs wait";
    toWaiting.quantity = "time";
    toWaiting.value = parkedAfter;
    toWaiting.unit = "s";
    toWaiting.detail = "numbers rising to 999999 in runs";
    toWaiting.bound = Figure::Bound::AtMost;
    toWaiting.target = kDropToWaitingSeconds;
    toWaiting.decimals = 1;
    Report(toWaiting);
    return true;
}

namespace {

constexpr int kCheckGoods = 20000;
constexpr double kCheckRatio = 1.5;

// The check pass of a goods job (the file read once, every number noted) on one file;
// the best of three, in seconds. False when the check did not find every goods item.
bool CheckPassSeconds(const MServiceValues& values, com::OleObject& driver, const fs::path& file,
                      double& seconds) {
    // Starts at 1e9 so the first run always sets the minimum. Each run builds a fresh TJobContext
    // with no-op log and state callbacks. It returns false on the first run whose load fails or
    // whose DistinctGoods differs from kCheckGoods; seconds then holds only the runs so far.
    seconds = 1e9;
    for (int run = 0; run < 3; ++run) {
        TJobContext job;
        job.Driver = &driver;
        job.Settings = values;
        job.CommandNo = cmdSetPLU;
        job.DataFileName = file.string();
        job.Log = [](int, const std::string&) {};
        job.SetScaleState = [](int) {};
        Stopwatch watch;
        const bool read = LoadCommandData(job);
        seconds = std::min(seconds, watch.Seconds());
        if (!read || job.Data->Goods.DistinctGoods != kCheckGoods) return false;
    }
    return true;
}

}  // namespace

// Settings are built as the daemon would build them from a home with one worker and no scales,
// then copied into the values each job carries.
bool GoodsCheckSection(const Options& options) {
    (void)options;
    DaemonHome home(DaemonSettingsText(1, {}));
    MServiceSettings settings;
    InitServiceSettings(settings, home.Path().string(), nullptr);
    LoadGlobalSettings(settings);
    LoadFieldsConfig(settings);
    const MServiceValues values = settings.Copy();
    // Six-digit article numbers as a shop's export has them: 49, 99 ... 999999, once
    // rising and once the same lines falling.
    std::vector<std::string> lines;
    // n * 50 - 1 gives 49 for n = 1, 99 for n = 2 and 999999 for n = 20000, so the numbers are
    // unique and evenly spaced.
    for (int n = 1; n <= kCheckGoods; ++n)
        lines.push_back(std::to_string(n * 50 - 1) + ",Goods item " + std::to_string(n) + "," +
                        std::to_string(n % 900 + 1) + ".50\r\n");
    const fs::path rising = home.Path() / "rising.plu", falling = home.Path() / "falling.plu";
    {
        // The enclosing block closes both streams, so the files are complete before they are read.
        std::ofstream up(rising, std::ios::binary), down(falling, std::ios::binary);
        for (size_t i = 0; i < lines.size(); ++i) {
            up << lines[i];
            down << lines[lines.size() - 1 - i];
        }
    }
    // One driver object serves all six timed passes.
    com::OleObject driver = CreateServiceDriver();
    double risingSeconds = 0, fallingSeconds = 0;
    if (!CheckPassSeconds(values, driver, rising, risingSeconds) ||
        !CheckPassSeconds(values, driver, falling, fallingSeconds)) {
        std::printf("goods-check could not measure: the check did not find the %d goods\n", kCheckGoods);
        return false;
    }
    Figure ratio;
    ratio.name = "goods-check-rising";
    ratio.description = "the check pass of a goods job over " + std::to_string(kCheckGoods) +
                        " goods numbered 49, 99 ... 999999, rising against falling";
    ratio.quantity = "ratio";
    // Above 1 means the rising file checks slower. For example, 30 ms rising against 20 ms falling
    // gives 1.5, exactly kCheckRatio.
    ratio.value = risingSeconds / fallingSeconds;
    ratio.detail = "rising " + FixedText(risingSeconds * 1000, 1) + " ms, falling " +
                   FixedText(fallingSeconds * 1000, 1) + " ms, best of 3";
    ratio.bound = Figure::Bound::AtMost;
    ratio.target = kCheckRatio;
    Report(ratio);
    return true;
}

}  // namespace bench
