/*
 * Wires job processing into the service: one import scanner serves both the scan and the follow
 * hooks, and one TQueryShared is shared by every worker and by the retry count.
 */
#include "service/job_processing.h"

#include <memory>

#include "service/jobs/import_scan.h"

void InstallJobProcessing(TMainZemtaService& service, TWorkerEnv steps) {
    auto shared = std::make_shared<TQueryShared>();
    auto scanner = std::make_shared<TImportScanner>(
        service.Settings(),
        [&service](const std::string& text, int level) { service.WriteLog(text, level); });
    // A producer's files are never refused: the room they take beyond the bound
    // comes from the oldest refused jobs.
    service.SetImportScan([scanner, &service] {
        service.KeptData().TrimToBound();
        scanner->ScanImportFolder();
    });
    service.SetImportFollow([scanner] { scanner->FollowImportFolder(); });
    // The retry count is the number of jobs parked in the shared state.
    service.SetRetryQueryCount([shared] { return shared->ParkedCount(); });
    service.SetWorkerFactory([shared, steps](TMainZemtaService& owner, int) -> std::unique_ptr<IQueryWorker> {
        // Each worker gets its own copy, so the service-owned members set next never change the
        // captured steps.
        TWorkerEnv env = steps;
        env.Settings = &owner.Settings();
        env.Timers = &owner.Timers();
        env.Shared = shared;
        env.OnLog = [&owner](const std::string& text, int level) { owner.OnWorkerLog(text, level); };
        return TWorkQueryFilesThread::Create(std::move(env));
    });
}
