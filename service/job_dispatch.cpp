/*
 * Routes a job to its kind's load or send step by its command number, with one switch serving
 * both.
 */
#include "service/job_dispatch.h"

#include <memory>

#include "service/job_data.h"
#include "service/job_senders.h"

namespace {

bool DispatchCommand(TJobContext& job, bool load) {
    // Each load starts from a fresh TJobData, which drops whatever an earlier load kept.
    if (load) job.Data = std::make_shared<TJobData>();
    switch (job.CommandNo) {
        case 0:
            return load ? LoadScaleSettingsFile(job) : SendScaleSettings(job);
        case 1:
        case 2:
            if (load) {
                bool loaded = LoadGoodsFile(job);
                // The state is set after every goods read, whether or not the read succeeded; only
                // the read's result is returned.
                if (job.SetScaleState) job.SetScaleState(6);
                return loaded;
            }
            return SendGoods(job);
        case 3:
            return load ? LoadLabelFile(job) : SendLabelFile(job);
        case 4:
            return load ? LoadHotKeysFile(job) : SendHotKeys(job);
        case 5:
            return load ? LoadFontFile(job) : SendFontFile(job);
        case 6:
            return load ? LoadLogoFile(job) : SendLogoFile(job);
        default:
            // An unknown command number fails both steps.
            return false;
    }
}

}  // namespace

bool LoadCommandData(TJobContext& job) {
    return DispatchCommand(job, true);
}

bool SendCommandData(TJobContext& job) {
    return DispatchCommand(job, false);
}
