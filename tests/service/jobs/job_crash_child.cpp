// The job path of the daemon in a process the crash-safety test kills at
// random moments: the import scan on its tick and three workers that load the
// goods files into the simulated scales through their real driver objects.
// Runs until it is killed.
//
// job_crash_child HOME IP...   (HOME holds Import/, Query/, Journals/)

#include <chrono>
#include <filesystem>
#include <string>

#include "service/jobs/import_scan.h"
#include "service/jobs/query_worker.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    fs::path home = argv[1];
    MServiceSettings settings;
    settings.ImportPath = (home / "Import").string();
    settings.QueryPath = (home / "Query").string();
    settings.JournalsPath = (home / "Journals").string();
    settings.EnableJournals = true;
    settings.FileMask_DividerIP = "#";
    for (int i = 2; i < argc; ++i) settings.ScaleStates.push_back(MScaleState{false, argv[i]});
    // Goods files "number,name,price" in the daemon's simple text form.
    settings.ImportSimpleText = true;
    settings.ImportSimpleSeparator = ",";
    settings.ImportEncodingWindows = true;
    settings.FieldConfig[0].Pos = 1;
    settings.FieldConfig[1].Pos = 2;
    settings.FieldConfig[4].Pos = 3;

    // As the host does before it starts workers: locks of a killed run go.
    std::error_code error;
    for (fs::directory_iterator it(settings.QueryPath, error), end; !error && it != end; it.increment(error))
        if (it->path().extension() == ".lck") fs::remove(it->path(), error);

    TTimerHub hub;
    auto shared = std::make_shared<TQueryShared>();
    std::vector<std::unique_ptr<TWorkQueryFilesThread>> workers;
    for (int i = 0; i < 3; ++i) {
        TWorkerEnv env;
        env.Settings = &settings;
        env.Timers = &hub;
        env.Shared = shared;
        env.Timings = {30, 100, 10, 0};
        workers.push_back(TWorkQueryFilesThread::Create(std::move(env)));
    }
    TImportScanner scanner(settings, [](const std::string&, int) {});
    scanner.SetMinStableAge(0.2);
    auto nextScan = std::chrono::steady_clock::now();
    while (true) {
        hub.WaitAndDispatch(20);
        if (std::chrono::steady_clock::now() >= nextScan) {
            try {
                scanner.ScanImportFolder();
            } catch (...) {
            }
            nextScan = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        }
    }
}
