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

namespace bench {

namespace {

// The driver's time-outs and the daemon's timers run at the test scaling (20 %). The
// workers' own scan, though, is set to 5 ms: a worker that has finished a job looks for
// the next one only when its scan timer fires, which is 20 s in the daemon (4 s at the
// test scaling, plus a per-thread jitter of up to 2 s). At that interval the 20 scales'
// four rounds would wait seconds between one round and the next, and the figure would
// measure the timers' phases, not the loading.
constexpr TWorkerTimings kTimings = {5, 300, 5, 0};

struct LoadRun {
    double seconds = 0;
    // Processor time over the same span, by whose threads spent it: the daemon's (the
    // import scan, the workers with their driver objects, the timers) and the simulated
    // scales'; the bench's own polling thread is in neither.
    double daemonCpu = 0, scalesCpu = 0;
    double queuedSeconds = 0;                   // the threads' time ready to run but waiting for a processor
    double daemonFaults = 0, scalesFaults = 0;  // minor page faults
    bool whole = false;                         // every scale holds every goods item, every state is 0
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
LoadRun Load(int scaleCount, int workers, const std::string& goodsFile, int replyDelayMs) {
    LoadRun run;
    auto scales = StartScales(scaleCount, {.replyDelayMs = replyDelayMs});
    DaemonHome home(DaemonSettingsText(workers, scales));
    InProcessDaemon daemon(home, kTimings);
    if (!daemon.Started()) {
        run.failure = "the daemon did not start";
        return run;
    }
    const MServiceSettings& settings = daemon.Settings();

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
    daemon.Stop();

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

double MedianOf(const std::vector<LoadRun>& runs, double LoadRun::*field) {
    std::vector<double> values;
    for (const LoadRun& run : runs) values.push_back(run.*field);
    return Median(values);
}

// One figure: the median time of the loads of 20 scales by `workers` workers against the
// median of one scale by one worker, with what a reader needs to tell a slow daemon from a
// busy machine: the processor time and page faults per load of the daemon and of the
// simulated scales apart, and the time their threads waited for a processor.
Figure RatioFigure(const char* name, int workers, const std::vector<LoadRun>& manys,
                   const std::vector<LoadRun>& singles, double target, double perfect) {
    const double many = MedianOf(manys, &LoadRun::seconds), single = MedianOf(singles, &LoadRun::seconds);
    double low = 0, high = 0;  // the ratio of each round, for its spread
    for (size_t i = 0; i < manys.size(); ++i) {
        const double ratio = manys[i].seconds / singles[i].seconds;
        low = i == 0 ? ratio : std::min(low, ratio);
        high = i == 0 ? ratio : std::max(high, ratio);
    }
    const std::string among = " among " + std::to_string(workers);
    Figure figure;
    figure.name = name;
    figure.description = "the daemon loading " + std::to_string(kDaemonGoods) +
                         " goods into 20 scales with " + std::to_string(workers) +
                         " workers against 1 scale with 1 worker, each scale answering " +
                         std::to_string(kScaleReplyDelayMs) + " ms after each request, median of " +
                         std::to_string(manys.size());
    figure.quantity = "ratio";
    figure.value = many / single;
    figure.detail =
        "20 scales " + FixedText(many, 2) + " s, 1 scale " + FixedText(single, 2) +
        " s; processor time per load: daemon " + FixedText(MedianOf(manys, &LoadRun::daemonCpu) / 20, 3) +
        " s" + among + ", " + FixedText(MedianOf(singles, &LoadRun::daemonCpu), 3) +
        " s alone, simulated scale " + FixedText(MedianOf(manys, &LoadRun::scalesCpu) / 20, 3) + " s and " +
        FixedText(MedianOf(singles, &LoadRun::scalesCpu), 3) + " s; waiting for a processor " +
        FixedText(MedianOf(manys, &LoadRun::queuedSeconds) / 20, 3) + " s and " +
        FixedText(MedianOf(singles, &LoadRun::queuedSeconds), 3) + " s; page faults per load: daemon " +
        FixedText(MedianOf(manys, &LoadRun::daemonFaults) / 20, 0) + " and " +
        FixedText(MedianOf(singles, &LoadRun::daemonFaults), 0) + ", simulated scale " +
        FixedText(MedianOf(manys, &LoadRun::scalesFaults) / 20, 0) + " and " +
        FixedText(MedianOf(singles, &LoadRun::scalesFaults), 0) + "; spread " + FixedText(low, 3) + "-" +
        FixedText(high, 3) + ", perfect " + FixedText(perfect, 3);
    figure.bound = Figure::Bound::AtMost;
    figure.target = target;
    figure.decimals = 3;
    return figure;
}

}  // namespace

bool ParallelLoadingSection(const Options& options) {
    UseTestTimerScaling();
    Placement::AllCores cores;
    const std::string goodsFile = GoodsFileText(kDaemonGoods);
    // The process's first load also pays for loading the driver and for the allocator's
    // first growth, once for the whole process: a load at full speed (no reply delay, a
    // tenth of a second) pays it before the measured ones.
    if (!options.quick) {
        LoadRun first = Load(1, 1, goodsFile, 0);
        if (!first.whole) {
            std::printf("parallel-loading could not measure: the first load: %s\n", first.failure.c_str());
            return false;
        }
    }
    // The three kinds of run follow one another in every round, so a change in the
    // machine's load meets them all. With the scales' reply delay a load takes seconds,
    // so three rounds keep one disturbed run out of the medians.
    const int rounds = options.quick ? 1 : 3;
    std::vector<LoadRun> singles, fives, twenties;
    struct Kind {
        int scales, workers;
        std::vector<LoadRun>& runs;
    };
    const Kind kinds[] = {{1, 1, singles}, {20, 5, fives}, {20, 20, twenties}};
    for (int round = 0; round < rounds; ++round) {
        for (const Kind& kind : kinds) {
            LoadRun run = Load(kind.scales, kind.workers, goodsFile, kScaleReplyDelayMs);
            if (!run.whole) {
                std::printf("parallel-loading could not measure: %d scales with %d workers: %s\n",
                            kind.scales, kind.workers, run.failure.c_str());
                return false;
            }
            kind.runs.push_back(run);
        }
    }
    // Four rounds of five loads: 4.0 when the workers do not slow one another.
    Report(RatioFigure("parallel-loading", 5, fives, singles, 4.4, 4.0));
    // Twenty loads at once, each mostly waiting on its scale: 1.0 when the daemon adds
    // nothing of its own while it waits.
    Report(RatioFigure("parallel-loading-20", 20, twenties, singles, 1.3, 1.0));
    return true;
}

}  // namespace bench
