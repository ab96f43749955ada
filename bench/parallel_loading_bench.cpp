#include "bench/parallel_loading_bench.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "bench/bench_support.h"
#include "bench/daemon_run.h"
#include "service/main_service.h"
#include "service/query_worker.h"
#include "tests/service/port_client.h"

namespace bench {

namespace {

// The workers' timers as the suite's service tests set them: a worker looks for a job
// every 100 ms. With the daemon's own 20 s (4 s at the test scaling, plus a per-thread
// jitter of up to 2 s) the figure would measure mostly the timers' phases.
constexpr TWorkerTimings kTimings = {100, 300, 50, 0};

struct LoadRun {
    double seconds = 0;
    bool whole = false;  // every scale holds every goods item, every state is 0
    std::string failure;
};

bool AllLoaded(const MServiceSettings& settings) {
    for (const MScaleState& state : settings.ScaleStatesCopy())
        if (state.CommandNo != 1 || state.State != 0) return false;
    return true;
}

// Drops the goods file and times the load from the moment the import scan has turned it
// into jobs until the last scale reports it loaded.
LoadRun Load(int scaleCount, int workers, const std::string& goodsFile) {
    LoadRun run;
    auto scales = StartScales(scaleCount);
    DaemonHome home(DaemonSettingsText(workers, scales));
    MServiceSettings settings;
    TMainZemtaService service(settings, home.Path().string(), testutil::FreeServiceAddress());
    TWorkerEnv steps;
    steps.Timings = kTimings;
    InstallJobProcessing(service, steps);
    if (!service.ServiceStart()) {
        run.failure = "the daemon did not start";
        return run;
    }
    std::thread loop([&] { service.ServiceExecute(); });

    home.Drop("goods.plu", goodsFile);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (!home.ImportEmpty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    Stopwatch watch;
    while (!(AllLoaded(settings) && home.JobFiles() == 0) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    run.seconds = watch.Seconds();
    service.RequestStop();
    loop.join();

    run.whole = AllLoaded(settings);
    for (auto& scale : scales) {
        size_t goods = StoredGoodsCount(*scale);
        if (goods != static_cast<size_t>(kDaemonGoods)) {
            run.whole = false;
            run.failure = scale->Address() + " holds " + std::to_string(goods) + " goods";
        }
    }
    if (!run.whole && run.failure.empty()) run.failure = "a scale did not report its load";
    return run;
}

}  // namespace

bool ParallelLoadingSection(const Options& options) {
    (void)options;  // one run of each: the long run is the 20 scales' own
    UseTestTimerScaling();
    Placement::AllCores cores;
    const std::string goodsFile = GoodsFileText(kDaemonGoods);
    const LoadRun single = Load(1, 1, goodsFile);
    if (!single.whole) {
        std::printf("parallel-loading could not measure: one scale: %s\n", single.failure.c_str());
        return false;
    }
    const LoadRun many = Load(20, 5, goodsFile);
    if (!many.whole) {
        std::printf("parallel-loading could not measure: 20 scales: %s\n", many.failure.c_str());
        return false;
    }
    Figure figure;
    figure.name = "parallel-loading";
    figure.description = "the daemon loading " + std::to_string(kDaemonGoods) +
                         " goods into 20 scales with 5 workers against 1 scale with 1 worker";
    figure.quantity = "ratio";
    figure.value = many.seconds / single.seconds;
    figure.detail = "20 scales " + FixedText(many.seconds, 2) + " s, 1 scale " + FixedText(single.seconds, 2) +
                    " s, perfect 4.000";
    figure.bound = Figure::Bound::AtMost;
    figure.target = 4.4;
    figure.decimals = 3;
    Report(figure);
    return true;
}

}  // namespace bench
