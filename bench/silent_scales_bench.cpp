#include "bench/silent_scales_bench.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <thread>

#include "bench/bench_support.h"
#include "bench/daemon_run.h"
#include "service/timer_hub.h"

namespace fs = std::filesystem;

namespace bench {

namespace {

constexpr int kWorkers = 5;
constexpr int kSilent = 5;
constexpr int kAnswering = 5;
constexpr int kGoods = 1000;

using Clock = std::chrono::steady_clock;

double SecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// An import file that reaches the one scale whose address ends in its number.
std::string FileFor(const sim::ScaleSimulator& scale) {
    char octet[8];
    std::snprintf(octet, sizeof octet, "%03d", LastOctet(scale.Address()));
    return std::string("goods#") + octet + ".plu";
}

// Whether a job in the job folder is for one of these scales.
bool JobFor(const DaemonHome& home, const std::vector<std::string>& addresses) {
    std::error_code error;
    for (fs::directory_iterator it(home.Query(), error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() != ".cmd") continue;
        std::ifstream in(it->path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const std::string& address : addresses)
            if (text.find("Scale=" + address + "\r\n") != std::string::npos) return true;
    }
    return false;
}

bool ImportHolds(const DaemonHome& home, const std::vector<std::string>& names) {
    for (const std::string& name : names)
        if (fs::exists(home.Import() / name)) return true;
    return false;
}

// The load states a worker records: -1 as it starts on a job, 0 when the goods file is
// read, 6 while the goods are sent, then 0 for a load that reached the scale or the
// failure's code.
constexpr int kStarting = -1, kDone = 0, kSending = 6;

bool Failed(const MScaleState& state) {
    return state.State != kStarting && state.State != kDone && state.State != kSending;
}

// Loaded: the state says so and the job is finished (the state is 0 also for a moment
// between reading the file and sending it).
bool Loaded(const MScaleState& state, const DaemonHome& home) {
    return state.CommandNo == 1 && state.State == kDone && !JobFor(home, {state.IP});
}

}  // namespace

bool SilentScalesSection(const Options& options) {
    (void)options;
    UseTestTimerScaling();
    Placement::AllCores cores;
    // The workers run with the daemon's own timings (at the test scaling): how long a
    // switched-off scale can hold the others up is what is measured.
    const TWorkerTimings own;
    const double shortestScan = TTimerHub::Scaled(own.ScanMs) / 1000.0;
    const double longestScan = TTimerHub::Scaled(own.ScanMs + 999 * own.JitterStepMs) / 1000.0;
    const double target = 2 * longestScan;
    // Long enough to tell a near miss from answering scales that wait on the silent ones.
    const double giveUp = 5 * target;

    auto scales =
        StartScales(kSilent + kAnswering, {.replyDelayMs = kScaleReplyDelayMs, .ownLastOctet = true});
    std::vector<std::string> silent, answering, answeringFiles;
    for (int i = 0; i < kSilent + kAnswering; ++i) {
        if (i < kSilent) {
            // Hears nothing: a scale switched off for the night.
            scales[i]->SetRestartSilence(std::numeric_limits<int>::max());
            scales[i]->Restart();
            silent.push_back(scales[i]->Address());
        } else {
            answering.push_back(scales[i]->Address());
            answeringFiles.push_back(FileFor(*scales[i]));
        }
    }
    std::string settings = DaemonSettingsText(kWorkers, scales);
    settings.insert(settings.find("[ListScales]"), "FileMask_DividerIP=#\r\n");
    DaemonHome home(settings);
    InProcessDaemon daemon(home, std::nullopt);
    if (!daemon.Started()) {
        std::printf("silent-scales could not measure: the daemon did not start\n");
        return false;
    }
    const std::string goods = GoodsFileText(kGoods);

    // First the silent scales' files, until every one of their first transfers has failed.
    const Clock::time_point silentDropped = Clock::now();
    for (int i = 0; i < kSilent; ++i) home.Drop(FileFor(*scales[i]), goods);
    const double silentLimit = 2 * longestScan + 120;
    bool allFailed = false;
    while (!allFailed && SecondsBetween(silentDropped, Clock::now()) < silentLimit) {
        allFailed = true;
        for (const std::string& address : silent) allFailed = allFailed && Failed(daemon.StateOf(address));
        if (!allFailed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!allFailed) {
        std::printf(
            "silent-scales could not measure: the silent scales' transfers had not all failed after %.0f s\n",
            silentLimit);
        return false;
    }
    const double silentFailed = SecondsBetween(silentDropped, Clock::now());

    // Then the answering scales' files; the clock starts when their first job exists (the
    // import scan takes a file only once it has kept its size for two seconds).
    const Clock::time_point answeringDropped = Clock::now();
    for (int i = kSilent; i < kSilent + kAnswering; ++i) home.Drop(FileFor(*scales[i]), goods);
    std::optional<Clock::time_point> jobsWritten;
    int retryWaiting = 0;  // the daemon's RetryQuery count when the answering scales' jobs came
    std::vector<std::optional<double>> loadedAfter(kAnswering);
    int loaded = 0;
    while (loaded < kAnswering) {
        const Clock::time_point now = Clock::now();
        if (!jobsWritten && (JobFor(home, answering) || !ImportHolds(home, answeringFiles))) {
            jobsWritten = now;
            retryWaiting = daemon.Service().RetryQueryCount();
        }
        if (jobsWritten) {
            for (int i = 0; i < kAnswering; ++i) {
                if (loadedAfter[i] || !Loaded(daemon.StateOf(answering[i]), home)) continue;
                loadedAfter[i] = SecondsBetween(*jobsWritten, now);
                ++loaded;
            }
            if (SecondsBetween(*jobsWritten, now) > giveUp) break;
        } else if (SecondsBetween(answeringDropped, now) > 60) {
            std::printf(
                "silent-scales could not measure: no job for the answering scales 60 s after their files\n");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double waited = SecondsBetween(*jobsWritten, Clock::now());
    daemon.Stop();

    // A scale that reports its load must hold the whole file.
    std::string times;
    double last = 0;
    for (int i = 0; i < kAnswering; ++i) {
        if (!loadedAfter[i]) continue;
        const size_t stored = StoredGoodsCount(*scales[kSilent + i]);
        if (stored != static_cast<size_t>(kGoods)) {
            std::printf("silent-scales could not measure: %s reported its load but holds %zu goods of %d\n",
                        answering[i].c_str(), stored, kGoods);
            return false;
        }
        last = std::max(last, *loadedAfter[i]);
        times += (times.empty() ? "" : ", ") + FixedText(*loadedAfter[i], 2);
    }

    Figure figure;
    figure.name = "silent-scales";
    figure.description =
        std::to_string(kWorkers) + " workers, " + std::to_string(kSilent) + " silent scales and " +
        std::to_string(kAnswering) + " answering scales with a file of " + std::to_string(kGoods) +
        " goods each, the answering scales' files dropped once every silent scale's first transfer "
        "had failed";
    figure.unit = "s";
    if (loaded == kAnswering) {
        figure.quantity = "last answering scale loaded after";
        figure.value = last;
        figure.detail = "each after " + times + " s";
    } else {
        figure.quantity = "answering scales not all loaded after";
        figure.value = waited;
        figure.detail = std::to_string(loaded) + " of " + std::to_string(kAnswering) + " loaded" +
                        (times.empty() ? "" : " (after " + times + " s)") + " when the bench stopped waiting";
    }
    figure.detail +=
        ", counted from their first job; a worker's scan interval " + FixedText(shortestScan, 1) + " to " +
        FixedText(longestScan, 1) + " s at the test scaling; the silent scales' transfers failed " +
        FixedText(silentFailed, 1) + " s after their files, and the daemon's RetryQuery count was " +
        std::to_string(retryWaiting) + " when the answering scales' jobs came";
    figure.bound = Figure::Bound::AtMost;
    figure.target = target;
    figure.decimals = 2;
    Report(figure);
    return true;
}

}  // namespace bench
