#include "service/jobs/job_kinds.h"

#include <memory>

#include "service/jobs/job_data.h"
#include "service/jobs/job_senders.h"

namespace {

// A kind's facts as every peer knows them, with the daemon's steps for it.
TJobKind Kind(TCommandNo commandNo, TJobStep load, TJobStep send) {
    return {*JobKindFactsOf(commandNo), load, send};
}

}  // namespace

const std::vector<TJobKind>& JobKinds() {
    static const std::vector<TJobKind> kinds{
        Kind(cmdSetSettings, LoadScaleSettingsFile, SendScaleSettings),
        Kind(cmdSetPLU, LoadGoodsFile, SendGoods),
        Kind(cmdUpdatePLU, LoadGoodsFile, SendGoods),
        Kind(cmdSetLabel, LoadLabelFile, SendLabelFile),
        Kind(cmdSetKeys, LoadHotKeysFile, SendHotKeys),
        Kind(cmdSetFont, LoadFontFile, SendFontFile),
        Kind(cmdSetLogo, LoadLogoFile, SendLogoFile),
    };
    return kinds;
}

const TJobKind* JobKindOf(int commandNo) {
    for (const TJobKind& kind : JobKinds())
        if (kind.CommandNo == commandNo) return &kind;
    return nullptr;
}

const TJobKind* JobKindOfExtension(std::string_view extension) {
    const TJobKindFacts* facts = JobKindFactsOfExtension(extension);
    return facts ? JobKindOf(facts->CommandNo) : nullptr;
}

bool LoadCommandData(TJobContext& job) {
    job.Data = std::make_shared<TJobData>();
    const TJobKind* kind = JobKindOf(job.CommandNo);
    return kind && kind->Load(job);
}

bool SendCommandData(TJobContext& job) {
    const TJobKind* kind = JobKindOf(job.CommandNo);
    return kind && kind->Send(job);
}
