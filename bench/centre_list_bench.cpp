// zemta-centre-bench: the control centre opening a configuration of 100,000
// devices. Prints, in the bench's one-line form, the time from the window's
// creation to the first painted screen of rows (the list fills in while its
// file is read), the time until the whole list is in, and the peak memory against
// their targets (one second, 200 MB), with the cost of reading the file's
// bytes once (the floor of any load) and the machine's load beside them.
// Not part of the test suite: run it by hand (build/bin/zemta-centre-bench).

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QTableView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "bench/bench_support.h"
#include "centre/remote/remote_control_impl.h"
#include "centre/shell/config_store.h"
#include "centre/shell/main_window.h"
#include "centre/shell/remote_control.h"
#include "centre/shell/seams.h"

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

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    try {
        bench::DriverInstallation installation;
        std::string pattern = (fs::temp_directory_path() / "zemta-centre-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a private folder");
        const fs::path dir = pattern;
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
                       " s, start-up " +
                       bench::FixedText(startUpSeconds, 3) + " s, reading the file once " +
                       bench::FixedText(readSeconds, 3) + " s (processor " + bench::FixedText(readCpu, 3) +
                       " s), " + load;
        paint.bound = bench::Figure::Bound::Below;
        paint.target = 1.0;
        paint.decimals = 3;
        bench::Report(paint);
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
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zemta-centre-bench: %s\n", e.what());
        return 2;
    }
}
