// zemta-centre-bench: the control centre opening a configuration of 100,000
// devices, and its scale search over a /24. Prints, in the bench's one-line
// form, the time from the window's creation to the first painted screen of
// rows (the list fills in while its file is read), the time until the whole
// list is in, and the peak memory against their targets (one second, 200 MB),
// with the cost of reading the file's bytes once (the floor of any load) and
// the machine's load beside them; then the time the search takes over 254
// addresses with three simulated scales among them, at the driver's real
// reply times (target 15 s); and the peak memory a goods list costs when
// its second line holds a 60 MB cell, which the load refuses (--cell-cap).
// Not part of the test suite: run it by hand
// (build/bin/zemta-centre-bench; --help says how).

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableView>
#include <QTableWidget>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "bench/bench_support.h"
#include "bench/centre_editor_freeze_bench.h"
#include "bench/centre_editor_open_bench.h"
#include "bench/centre_freeze_bench.h"
#include "bench/centre_goods_bench.h"
#include "centre/editor/goods_list_files.h"
#include "centre/remote/remote_control_impl.h"
#include "centre/shell/main_window.h"
#include "centre/shell/parallel_probe.h"
#include "centre/shell/qt_seams.h"
#include "centre/shell/remote_control.h"
#include "centre/shell/search_dialog.h"
#include "centre/shell/store/config_store.h"
#include "sim/scale_simulator.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRows = 100000;

// CPU time of this thread: on a busy machine the wall clock also counts the
// time others had the processor.
double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// The file descriptors this process holds now.
int OpenDescriptors() {
    std::error_code error;
    int count = 0;
    for (fs::directory_iterator it("/proc/self/fd", error), end; !error && it != end; it.increment(error))
        ++count;
    return count;
}

// The most descriptors the process held while it lived, sampled every 10 ms:
// each probe of the search holds its own, and together they must stay far
// inside the process's limit.
class DescriptorWatch {
  public:
    DescriptorWatch()
        : before_(OpenDescriptors()), thread_([this] {
              while (!stop_) {
                  peak_ = std::max(peak_.load(), OpenDescriptors());
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }
          }) {}
    ~DescriptorWatch() { Stop(); }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    int Before() const { return before_; }
    int Peak() const { return peak_; }

  private:
    const int before_;
    std::atomic<bool> stop_{false};
    std::atomic<int> peak_{0};
    std::thread thread_;
};

// Processor time of the whole process (every thread) so far.
double ProcessSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double PeakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// Writes the configuration through the store itself, in a child process, so
// the measured process starts with nothing of it in memory.
void WriteConfiguration(const std::string& program) {
    pid_t child = fork();
    if (child == 0) {
        centre::MProgrammSettings settings;
        settings.ProgramPath = program;
        centre::LoadProgramSettings(settings);
        settings.FirstRun = false;
        centre::SaveProgramSettings(settings);
        std::vector<centre::ScaleRow> rows(kRows);
        for (int i = 0; i < kRows; ++i) {
            centre::ScaleRow& row = rows[static_cast<size_t>(i)];
            row.SetCell(centre::kColName, "Scale " + std::to_string(i + 1) + " of the meat counter");
            row.SetCell(centre::kColIPAddress, "10." + std::to_string(i / 65536) + "." +
                                                   std::to_string(i / 256 % 256) + "." +
                                                   std::to_string(i % 256));
            row.SetCell(centre::kColComment, "shop " + std::to_string(i / 50));
            row.SetCell(centre::kColType, i % 10 == 9 ? "1" : "0");
            row.SetCell(centre::kColBaseFile, "/srv/zemta/goods/base" + std::to_string(i) + ".plu");
        }
        centre::SaveScaleList(settings, rows);
        std::_Exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("writing the configuration failed");
}

constexpr const char* kUsage =
    "Usage: zemta-centre-bench [--list | --search | --goods | --cell-cap | --editor | --editor-open |\n"
    "                           --freeze]\n"
    "Measures the control centre: the window opening a configuration of 100,000 devices\n"
    "(time to the first painted screen and to the whole list, target 1 s; peak memory,\n"
    "target 200 MB), and the scale search over 254 addresses with three simulated scales\n"
    "among them at the driver's real reply times (target 15 s). Prints one line per\n"
    "figure; exit status 0 when every figure met its target, 1 when one missed, 2 when\n"
    "it could not measure. Its files go to a private temporary folder, removed at the\n"
    "end and on Ctrl+C or SIGTERM.\n"
    "  --list     only the equipment list\n"
    "  --search   only the scale search\n"
    "  --goods    only the editor's send of 20,000 goods against the daemon's load of\n"
    "             the same goods into a second simulated scale (ratio, target 1.1)\n"
    "  --cell-cap only the peak memory a goods list with a 60 MB cell on its second\n"
    "             line adds while its load is refused (target 16 MB)\n"
    "  --editor   only the editor's window thread on a scale that does not answer:\n"
    "             opening, details page, virtual keyboard, closing (target 0.2 s each)\n"
    "  --editor-open only the editor opening 20,000 goods to its painted goods page,\n"
    "             from the goods database and from the goods file (ratio of its\n"
    "             processor time to a bare read of the same goods; targets 8 and 4),\n"
    "             and a get of 10,000 goods filling the page (ratio, target 4)\n"
    "  --freeze   only the window's longest stall while it asks a scale or the daemon\n"
    "             that does not answer (target 0.2 s each), and Exit while 50 silent\n"
    "             rows are polled (target 0.5 s)\n"
    "  --help     this text\n"
    "The search and --freeze put their simulated scales, daemons and silent rows in\n"
    "the loopback network ZEMTA_BENCH_NETWORK names by its first three numbers\n"
    "(ZEMTA_BENCH_NETWORK=127.31.7); without it one is drawn from the process number,\n"
    "so two runs at once mostly differ.\n";

// The private folders, removed however the bench ends: at its end, or by a
// signal (Ctrl+C, SIGTERM, SIGHUP) taken on a thread of its own.
class Cleanup {
  public:
    static Cleanup& Get() {
        static Cleanup cleanup;
        return cleanup;
    }
    // Blocks the signals in this thread and every thread started after it,
    // and starts the thread that waits for them.
    void Start() {
        sigemptyset(&signals_);
        for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals_, s);
        pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
        std::thread([this] {
            int signal = 0;
            sigwait(&signals_, &signal);
            // A measure running in a child removes its own folders first.
            if (const pid_t child = child_.exchange(0); child > 0) {
                kill(child, SIGTERM);
                waitpid(child, nullptr, 0);
            }
            RemoveAll();
            std::fprintf(stderr, "zemta-centre-bench: interrupted (%s), temporary files removed\n",
                         strsignal(signal));
            std::_Exit(128 + signal);
        }).detach();
    }
    void Add(const fs::path& folder) {
        std::lock_guard lock(mutex_);
        folders_.push_back(folder);
    }
    // In a child: the parent's folders are the parent's to remove.
    void ForgetInherited() {
        std::lock_guard lock(mutex_);
        folders_.clear();
    }
    void RemoveAll() {
        std::lock_guard lock(mutex_);
        for (const fs::path& folder : folders_) {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
        folders_.clear();
    }

    // The child a measure runs in, while it runs.
    std::atomic<pid_t> child_{0};

  private:
    sigset_t signals_{};
    std::mutex mutex_;
    std::vector<fs::path> folders_;
};

// The search over a /24 of loopback addresses with three simulated scales in
// it, at the driver's real reply times.
int MeasureSearch(int argc, char** argv) {
    unsetenv("ZEMTA_TEST_TIMEOUT_PERCENT");
    const std::string prefix = bench::BenchNetworkPrefix();
    std::vector<std::unique_ptr<sim::ScaleSimulator>> scales;
    for (const char* host : {"23", "101", "200"}) {
        scales.push_back(sim::ScaleSimulator::StartUdp(prefix + host));
        if (!scales.back()) {
            std::printf(
                "centre-search could not measure: no simulated scale on %s%s (taken? ZEMTA_BENCH_NETWORK "
                "names another network)\n",
                prefix.c_str(), host);
            return 2;
        }
    }
    int qtArgc = argc;
    QApplication app(qtArgc, argv);
    centre::MProgrammSettings settings;
    std::string pattern = (fs::temp_directory_path() / "zemta-centre-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a private folder");
    const fs::path dir = pattern;
    Cleanup::Get().Add(dir);
    settings.ProgramPath = (dir / "Kalmetor").string();
    centre::LoadProgramSettings(settings);
    com::OleObject driver = com::CreateOleObject("ZemtaDriver.ZemtaOLEDriver");
    centre::TScaleSearchForm search(nullptr, false, driver, settings);
    search.strIPFrom->setText(QString::fromStdString(prefix + "1"));
    search.strIPTo->setText(QString::fromStdString(prefix + "254"));
    search.show();
    DescriptorWatch descriptors;
    QElapsedTimer timer;
    timer.start();
    search.butRunSearchClick();
    const double seconds = timer.nsecsElapsed() / 1e9;
    descriptors.Stop();
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    QStringList found;
    for (int r = 0; r < search.gridResult->rowCount(); ++r) found << search.gridResult->item(r, 2)->text();
    const QStringList want{QString::fromStdString(prefix + "23"), QString::fromStdString(prefix + "101"),
                           QString::fromStdString(prefix + "200")};
    if (found != want) {
        std::printf("centre-search could not measure: found %s, wanted %s\n", qPrintable(found.join(", ")),
                    qPrintable(want.join(", ")));
        return 2;
    }
    bench::Figure figure;
    figure.name = "centre-search";
    figure.description = "the scale search over 254 addresses (" + prefix + "1 to " + prefix +
                         "254), three simulated scales among them, real reply times";
    figure.quantity = "time";
    figure.value = seconds;
    figure.unit = "s";
    figure.detail = "the three found in address order, up to " + std::to_string(centre::kProbeWidth) +
                    " probes at once, file descriptors " + std::to_string(descriptors.Before()) +
                    " before, " + std::to_string(descriptors.Peak()) + " at most (limit " +
                    std::to_string(static_cast<unsigned long long>(limit.rlim_cur)) + "), load " +
                    bench::LoadAverage();
    figure.bound = bench::Figure::Bound::Below;
    figure.target = 15;
    figure.decimals = 1;
    bench::Report(figure);
    return bench::MissedFigures().empty() ? 0 : 1;
}

// Notes the first paint of the list that shows a whole screen of rows: the
// list fills in while its file is read, and an empty or half grid does not
// count.
class PaintWatch : public QObject {
  public:
    explicit PaintWatch(QTableView& view) : view_(view) {}
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !painted) {
            const int screen = view_.viewport()->height() / view_.verticalHeader()->defaultSectionSize() + 1;
            painted = view_.model()->rowCount() >= std::min(screen, kRows);
        }
        return false;
    }

  private:
    QTableView& view_;
};

int MeasureList(int argc, char** argv);

int MeasureGoods(int, char**) {
    return bench::MeasureGoodsTransfer();
}

// A CSV goods list whose first goods row holds a 60 MB name, followed by a
// thousand ordinary rows: the load is refused at that cell. The figure is
// what the refused load adds to the process's peak memory.
int MeasureCellCap(int argc, char** argv) {
    int qtArgc = argc;
    QCoreApplication app(qtArgc, argv);
    std::string pattern = (fs::temp_directory_path() / "zemta-centre-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a private folder");
    const fs::path dir = pattern;
    Cleanup::Get().Add(dir);
    const fs::path file = dir / "sixty.csv";
    {
        std::ofstream out(file, std::ios::binary);
        out << "No;Button;Number;Name;Code;BarCodeType;Price\r\n1;;5;";
        const std::string piece(size_t(1) << 20, 'x');
        for (int k = 0; k < 60; ++k) out << piece;
        out << ";7;7;1\r\n";
        for (int k = 2; k <= 1001; ++k) out << k << ";;" << k + 4 << ";Goods " << k << ";7;7;1\r\n";
        if (!out.flush()) throw std::runtime_error("cannot write the list");
    }
    const double before = PeakMegabytes();
    const bench::Stopwatch watch;
    std::string refusal;
    try {
        editor::ReadGoodsList(file.string(), editor::kLoadCsv, editor::GoodsDefaults{});
    } catch (const editor::GoodsGridFileError& e) {
        refusal = e.what();
    }
    const double seconds = watch.Seconds();
    const double after = PeakMegabytes();
    if (refusal.find("a text longer than") == std::string::npos) {
        std::printf("centre-cell-cap could not measure: the list was %s\n",
                    refusal.empty() ? "taken" : ("refused otherwise: " + refusal).c_str());
        return 2;
    }
    // For comparison, after the figure: the whole file read first, then
    // parsed, as the load did before it stopped at the cell.
    const bench::Stopwatch wholeWatch;
    try {
        const std::string bytes = editor::ReadWholeFile(file.string());
        editor::ReadCsvRows(bytes, [](std::vector<QString>&) {});
    } catch (const editor::GoodsGridFileError&) {
    }
    const double wholeSeconds = wholeWatch.Seconds();
    const double whole = PeakMegabytes();
    bench::Report(bench::MegabytesFigure(
        "centre-cell-cap", "peak memory a goods list adds whose second line holds a 60 MB cell (refused)",
        "peak above the start", after - before, bench::Figure::Bound::AtMost, 16,
        "refused in " + bench::FixedText(seconds, 2) + " s, process peak " + bench::FixedText(before, 1) +
            " MB before, " + bench::FixedText(after, 1) + " MB after; reading the whole file first: " +
            bench::FixedText(whole - after, 1) + " MB more, " + bench::FixedText(wholeSeconds, 2) + " s"));
    return bench::MissedFigures().empty() ? 0 : 1;
}

int MeasureFreeze(int, char**) {
    return bench::MeasureWindowFreeze();
}

}  // namespace

int main(int argc, char** argv) {
    bool list = true, search = true, goods = true, cellCap = true, editorFreeze = true, editorOpen = true,
         freeze = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--list") {
            search = goods = cellCap = editorFreeze = editorOpen = freeze = false;
        } else if (arg == "--search") {
            list = goods = cellCap = editorFreeze = editorOpen = freeze = false;
        } else if (arg == "--goods") {
            list = search = cellCap = editorFreeze = editorOpen = freeze = false;
        } else if (arg == "--cell-cap") {
            list = search = goods = editorFreeze = editorOpen = freeze = false;
        } else if (arg == "--editor") {
            list = search = goods = cellCap = editorOpen = freeze = false;
        } else if (arg == "--editor-open") {
            list = search = goods = cellCap = editorFreeze = freeze = false;
        } else if (arg == "--freeze") {
            list = search = goods = cellCap = editorFreeze = editorOpen = false;
        } else {
            std::fprintf(stderr, "zemta-centre-bench: unknown argument %s\n%s", arg.c_str(), kUsage);
            return 2;
        }
    }
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // A network named wrongly is told once, before any measure starts.
    if (search || freeze) {
        try {
            bench::BenchNetworkPrefix();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "zemta-centre-bench: %s\n", e.what());
            return 2;
        }
    }
    Cleanup::Get().Start();
    int status = 0;
    try {
        bench::DriverInstallation installation;
        // The installation's folder holds the hive it names.
        if (const char* hive = std::getenv("ZEMTA_REGISTRY"))
            Cleanup::Get().Add(fs::path(hive).parent_path());
        // Each measure runs in a process of its own: one application object each,
        // and the list's memory figure is not swollen by the search.
        for (auto measure :
             {list ? &MeasureList : nullptr, search ? &MeasureSearch : nullptr,
              goods ? &MeasureGoods : nullptr, cellCap ? &MeasureCellCap : nullptr,
              editorFreeze ? &bench::MeasureEditorFreeze : nullptr,
              editorOpen ? &bench::MeasureEditorOpening : nullptr, freeze ? &MeasureFreeze : nullptr}) {
            if (!measure) continue;
            std::fflush(stdout);
            pid_t child = fork();
            if (child == 0) {
                // The signal thread did not come along: the child waits for
                // the signals with one of its own, for its own folders.
                Cleanup::Get().child_ = 0;
                Cleanup::Get().ForgetInherited();
                Cleanup::Get().Start();
                int code = 2;
                try {
                    code = measure(argc, argv);
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "zemta-centre-bench: %s\n", e.what());
                }
                std::fflush(stdout);
                Cleanup::Get().RemoveAll();
                std::_Exit(code);
            }
            if (child < 0) throw std::runtime_error("cannot start the measure");
            Cleanup::Get().child_ = child;
            int child_status = 0;
            while (waitpid(child, &child_status, 0) < 0 && errno == EINTR) {
            }
            Cleanup::Get().child_ = 0;
            const int code = WIFEXITED(child_status) ? WEXITSTATUS(child_status) : 2;
            status = std::max(status, code);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zemta-centre-bench: %s\n", e.what());
        status = 2;
    }
    Cleanup::Get().RemoveAll();
    return status;
}

namespace {

int MeasureList(int argc, char** argv) {
    {
        std::string pattern = (fs::temp_directory_path() / "zemta-centre-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a private folder");
        const fs::path dir = pattern;
        Cleanup::Get().Add(dir);
        const std::string program = (dir / "Kalmetor").string();
        WriteConfiguration(program);
        const fs::path config = dir / "Kalmetor.xml";
        const double fileMb = static_cast<double>(fs::file_size(config)) / (1024 * 1024);

        auto start = std::chrono::steady_clock::now();
        const double readCpuStart = ThreadSeconds();
        {
            std::string bytes(fs::file_size(config), '\0');
            std::FILE* file = std::fopen(config.c_str(), "rb");
            if (!file || std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size())
                throw std::runtime_error("cannot read the configuration back");
            std::fclose(file);
        }
        const double readSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double readCpu = ThreadSeconds() - readCpuStart;

        QApplication app(argc, argv);
        centre::Seams seams = centre::QtSeams();
        centre::MProgrammSettings settings;
        settings.ProgramPath = program;
        remote::TRemoteControl remote(*seams.prompter);

        QElapsedTimer timer;
        timer.start();
        const double cpuStart = ThreadSeconds();
        const double processStart = ProcessSeconds();
        centre::TMainControlSoftForm window(seams, remote, settings, {"Kalmetor"});
        remote.Attach(window, settings);
        PaintWatch watch(*window.ListScale);
        window.ListScale->viewport()->installEventFilter(&watch);
        if (!window.StartUp()) throw std::runtime_error("the window did not start");
        const double startUpSeconds = timer.nsecsElapsed() / 1e9;
        window.show();
        while (!watch.painted) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        const double paintSeconds = timer.nsecsElapsed() / 1e9;
        const double paintCpu = ThreadSeconds() - cpuStart;
        const double peakAtPaintMb = PeakMegabytes();
        const int rowsAtPaint = window.model->rowCount();
        window.WaitForList();
        const double wholeSeconds = timer.nsecsElapsed() / 1e9;
        const double wholeProcess = ProcessSeconds() - processStart;
        const double wholeWindow = ThreadSeconds() - cpuStart;
        const double peakMb = PeakMegabytes();
        const int rows = window.model->rowCount();

        timer.restart();
        window.FormDestroy();
        const double saveSeconds = timer.nsecsElapsed() / 1e9;
        const double peakAfterSaveMb = PeakMegabytes();
        fs::remove_all(dir);

        if (rows != kRows) {
            std::printf("centre-first-paint could not measure: %d rows listed of %d\n", rows, kRows);
            return 1;
        }
        const std::string load = "load " + bench::LoadAverage();
        bench::Figure paint;
        paint.name = "centre-first-paint";
        paint.description = "the control centre from its window to the first painted screen of a list of " +
                            std::to_string(kRows) + " devices (file " + bench::FixedText(fileMb, 1) + " MB)";
        paint.quantity = "time";
        paint.value = paintSeconds;
        paint.unit = "s";
        paint.detail = "processor " + bench::FixedText(paintCpu, 3) + " s, " + std::to_string(rowsAtPaint) +
                       " rows in, the whole list in after " + bench::FixedText(wholeSeconds, 3) +
                       " s, start-up " + bench::FixedText(startUpSeconds, 3) + " s, reading the file once " +
                       bench::FixedText(readSeconds, 3) + " s (processor " + bench::FixedText(readCpu, 3) +
                       " s), " + load;
        paint.bound = bench::Figure::Bound::Below;
        paint.target = 1.0;
        paint.decimals = 3;
        bench::Report(paint);
        bench::Figure whole;
        whole.name = "centre-whole-list";
        whole.description = "the control centre from its window until the whole list of " +
                            std::to_string(kRows) +
                            " devices is in and can be changed (Add, Edit, Delete, Search, Test all)";
        whole.quantity = "time";
        whole.value = wholeSeconds;
        whole.unit = "s";
        whole.detail = "processor " + bench::FixedText(wholeProcess, 3) + " s in all threads, " +
                       bench::FixedText(wholeWindow, 3) +
                       " s of them the window's, reading the file's bytes once " +
                       bench::FixedText(readSeconds, 3) + " s, " + load;
        whole.bound = bench::Figure::Bound::Below;
        whole.target = 1.0;
        whole.decimals = 3;
        bench::Report(whole);
        bench::Figure memory;
        memory.name = "centre-memory";
        memory.description = "peak memory of the control centre until the whole list is in";
        memory.quantity = "peak";
        memory.value = peakMb;
        memory.unit = "MB";
        memory.detail = "at the first painted screen " + bench::FixedText(peakAtPaintMb, 1) +
                        " MB, after the shut-down save " + bench::FixedText(peakAfterSaveMb, 1) + " MB, " +
                        load;
        memory.bound = bench::Figure::Bound::Below;
        memory.target = 200;
        memory.decimals = 1;
        bench::Report(memory);
        std::printf("    shut-down save (settings, list, widths): %.3f s\n", saveSeconds);
        return bench::MissedFigures().empty() ? 0 : 1;
    }
}

}  // namespace
