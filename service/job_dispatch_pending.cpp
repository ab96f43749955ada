// Stand-in for the job kinds' loaders and senders until they land: every job
// kind is refused (a load failure sends the job to "Bad", so nothing is lost
// silently) and says so in the log.
#include "service/job_dispatch.h"

#include <string>

bool LoadCommandData(TJobContext& job) {
    if (job.Log) job.Log(5, "Job kind " + std::to_string(job.CommandNo) + " is not available in this build.");
    return false;
}

bool SendCommandData(TJobContext& job) {
    if (job.Log) job.Log(5, "Job kind " + std::to_string(job.CommandNo) + " is not available in this build.");
    return false;
}
