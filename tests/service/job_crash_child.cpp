// The job path of the daemon in a process the crash-safety test kills at
// random moments: the import scan on its tick, three workers with their real
// driver objects, and a send step that stands in for the scale by appending
// "<scale> <data>" to a deliveries file. Runs until it is killed.
//
// job_crash_child HOME IP...   (HOME holds Import/, Query/, Journals/, deliveries)

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/text/text.h"
#include "service/import_scan.h"
#include "service/query_worker.h"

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
    std::string deliveries = (home / "deliveries").string();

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
        env.Load = [](TJobContext& job) {
            std::ifstream in(job.DataFileName, std::ios::binary);
            if (!in) return false;
            auto* data = new std::string(std::istreambuf_iterator<char>(in), {});
            job.Data = std::shared_ptr<TJobData>(reinterpret_cast<TJobData*>(data), [](TJobData* p) {
                delete reinterpret_cast<std::string*>(p);
            });
            return true;
        };
        env.Send = [deliveries](TJobContext& job) {
            std::string ip = text::Utf16ToCp1251(job.Driver->Get("IPAddress").ToText());
            std::string line = ip + " " + *reinterpret_cast<std::string*>(job.Data.get()) + "\n";
            int fd = open(deliveries.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            bool ok = fd >= 0 && write(fd, line.data(), line.size()) == ssize_t(line.size());
            if (fd >= 0) close(fd);
            job.SetScaleState(ok ? 0 : 2);
            return ok;
        };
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
