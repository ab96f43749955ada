#include "bench/parallel_loading_bench.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "bench/bench_support.h"
#include "bench/daemon_run.h"
#include "service/main_service.h"
#include "service/query_worker.h"
#include "tests/service/port_client.h"

namespace bench {

namespace {

// The driver's time-outs and the daemon's timers run at the test scaling (20 %). The
// workers' own scan, though, is set to 5 ms: a worker that has finished a job looks for
// the next one only when its scan timer fires, which is 20 s in the daemon (4 s at the
// test scaling, plus a per-thread jitter of up to 2 s). At that interval the 20 scales'
// four rounds would wait three times as long as they load, and the figure would measure
// the timers' phases, not the loading.
constexpr TWorkerTimings kTimings = {5, 300, 5, 0};

struct LoadRun {
    double seconds = 0;
    // Processor time over the same span, by whose threads spent it: the daemon's (the
    // import scan, the workers with their driver objects, the timers) and the simulated
    // scales'; the bench's own polling thread is in neither.
    double daemonCpu = 0, scalesCpu = 0;
    double queuedSeconds = 0;  // the threads' time ready to run but waiting for a processor
    double daemonFaults = 0, scalesFaults = 0;  // minor page faults
    bool whole = false;        // every scale holds every goods item, every state is 0
    std::string failure;
};

// What /proc says of each thread of this process now alive.
struct ThreadSample {
    bool scale = false;  // a simulated scale's thread (named so by the simulator)
    double running = 0, waiting = 0;
    double faults = 0;
};

std::map<std::string, ThreadSample> SampleThreads() {
    std::map<std::string, ThreadSample> threads;
    const std::string self = std::to_string(getpid());
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
         it.increment(error)) {
        const std::string tid = it->path().filename().string();
        if (tid == self) continue;  // the bench's own thread
        ThreadSample sample;
        std::ifstream schedstat(it->path() / "schedstat");
        unsigned long long running = 0, waiting = 0;
        if (!(schedstat >> running >> waiting)) continue;
        sample.running = static_cast<double>(running) / 1e9;
        sample.waiting = static_cast<double>(waiting) / 1e9;
        std::string comm;
        std::getline(std::ifstream(it->path() / "comm"), comm);
        sample.scale = comm.rfind("zemta-sim", 0) == 0;
        // stat: "tid (comm) state ppid ... minflt" with minflt the 10th field; comm may hold blanks.
        std::string stat;
        std::getline(std::ifstream(it->path() / "stat"), stat);
        std::istringstream rest(stat.substr(stat.rfind(')') + 1));
        std::string field;
        for (int n = 3; n <= 10 && rest >> field; ++n)
            if (n == 10) sample.faults = std::strtod(field.c_str(), nullptr);
        threads[tid] = sample;
    }
    return threads;
}

// Adds what each thread spent between the two samples; a thread born in between counts whole.
void AddSpent(LoadRun& run, const std::map<std::string, ThreadSample>& before,
              const std::map<std::string, ThreadSample>& after) {
    for (const auto& [tid, now] : after) {
        ThreadSample then;
        if (auto found = before.find(tid); found != before.end()) then = found->second;
        (now.scale ? run.scalesCpu : run.daemonCpu) += now.running - then.running;
        run.queuedSeconds += now.waiting - then.waiting;
        (now.scale ? run.scalesFaults : run.daemonFaults) += now.faults - then.faults;
    }
}

bool AllLoaded(const MServiceSettings& settings) {
    for (const MScaleState& state : settings.ScaleStatesCopy())
        if (state.CommandNo != 1 || state.State != 0) return false;
    return true;
}

// Drops the goods file and times the load from the moment the import scan has written its
// first job until the last scale reports it loaded and no job is left.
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
    // The clock starts when the first job exists, not when the import scan has written
    // them all: writing twenty jobs took 0.07 to 0.26 s, during which the first five
    // were already loading, and that part of the twenty scales' work went unmeasured.
    while (home.JobFiles() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Stopwatch watch;
    const auto before = SampleThreads();
    // Looked at every millisecond: a coarser look adds up to its period to every time,
    // a larger share of the one-scale load's tenth of a second than of the twenty's.
    while (!(AllLoaded(settings) && home.JobFiles() == 0) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    run.seconds = watch.Seconds();
    AddSpent(run, before, SampleThreads());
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

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

bool ParallelLoadingSection(const Options& options) {
    UseTestTimerScaling();
    Placement::AllCores cores;
    const std::string goodsFile = GoodsFileText(kDaemonGoods);
    // Runs of the two kinds alternate, so a change in the machine's load meets both. A
    // first pair is not counted: the process's first loads also pay for loading the
    // driver and for the allocator's first growth, once for the whole process. A one-scale
    // load now takes a tenth of a second, so five pairs, not three, keep one disturbed run
    // out of the medians.
    const int rounds = options.quick ? 1 : 5;
    std::vector<LoadRun> singles, manys;
    for (int round = options.quick ? 0 : -1; round < rounds; ++round) {
        LoadRun single = Load(1, 1, goodsFile);
        if (!single.whole) {
            std::printf("parallel-loading could not measure: one scale: %s\n", single.failure.c_str());
            return false;
        }
        LoadRun many = Load(20, 5, goodsFile);
        if (!many.whole) {
            std::printf("parallel-loading could not measure: 20 scales: %s\n", many.failure.c_str());
            return false;
        }
        if (round < 0) continue;
        singles.push_back(single);
        manys.push_back(many);
    }
    auto median = [](const std::vector<LoadRun>& runs, double LoadRun::*field) {
        std::vector<double> values;
        for (const LoadRun& run : runs) values.push_back(run.*field);
        return Median(values);
    };
    const double many = median(manys, &LoadRun::seconds), single = median(singles, &LoadRun::seconds);
    const double manyDaemon = median(manys, &LoadRun::daemonCpu), singleDaemon = median(singles, &LoadRun::daemonCpu);
    const double manyScales = median(manys, &LoadRun::scalesCpu), singleScales = median(singles, &LoadRun::scalesCpu);
    const double manyDaemonFaults = median(manys, &LoadRun::daemonFaults),
                 singleDaemonFaults = median(singles, &LoadRun::daemonFaults);
    const double manyScalesFaults = median(manys, &LoadRun::scalesFaults),
                 singleScalesFaults = median(singles, &LoadRun::scalesFaults);
    const double manyQueued = median(manys, &LoadRun::queuedSeconds),
                 singleQueued = median(singles, &LoadRun::queuedSeconds);
    Figure figure;
    figure.name = "parallel-loading";
    figure.description = "the daemon loading " + std::to_string(kDaemonGoods) +
                         " goods into 20 scales with 5 workers against 1 scale with 1 worker, median of " +
                         std::to_string(rounds);
    figure.quantity = "ratio";
    figure.value = many / single;
    // The processor time per load, the daemon's apart from the simulated scale's, tells
    // whether the workers cost one another work; the time spent ready but waiting for a
    // processor, whether they only lacked processors.
    figure.detail = "20 scales " + FixedText(many, 2) + " s, 1 scale " + FixedText(single, 2) +
                    " s; processor time per load: daemon " + FixedText(manyDaemon / 20, 3) + " s among 5, " +
                    FixedText(singleDaemon, 3) + " s alone, simulated scale " + FixedText(manyScales / 20, 3) +
                    " s and " + FixedText(singleScales, 3) + " s; waiting for a processor " +
                    FixedText(manyQueued / 20, 3) + " s and " + FixedText(singleQueued, 3) +
                    " s; page faults per load: daemon " + FixedText(manyDaemonFaults / 20, 0) + " and " +
                    FixedText(singleDaemonFaults, 0) + ", simulated scale " + FixedText(manyScalesFaults / 20, 0) +
                    " and " + FixedText(singleScalesFaults, 0) + "; perfect 4.000";
    figure.bound = Figure::Bound::AtMost;
    figure.target = 4.4;
    figure.decimals = 3;
    Report(figure);
    return true;
}

}  // namespace bench
