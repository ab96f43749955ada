#pragma once
// The load and send steps of every job kind, chosen by the job's command
// number (0 settings, 1 goods, 2 goods update, 3 label, 4 hot keys, 5 font,
// 6 logo). The worker calls LoadCommandData once per job and SendCommandData on
// the first attempt and on every retry.

#include "service/job_context.h"

// Reads and checks the job's data file into job.Data; false when the file
// cannot be used (the job goes to "Bad") or the command number is unknown.
bool LoadCommandData(TJobContext& job);

// Sends what the load step kept through job.Driver; false when the transfer
// failed and must be retried.
bool SendCommandData(TJobContext& job);
