#pragma once
// The job processing wired into the service: the import scan on the import
// tick, the workers the service loop creates, the retry count of port 6526.

#include "service/jobs/query_worker.h"
#include "service/main_service.h"

// Wires the import scan and the workers into the service. The workers take
// the job kinds' steps, driver factory and timings of steps; empty members
// (and the default) mean the production ones. Settings, timers, the shared
// objects and the log sink always come from the service.
void InstallJobProcessing(TMainZemtaService& service, TWorkerEnv steps = {});
