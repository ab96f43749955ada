#include "service/jobs/job_kinds.h"

#include <memory>

#include "service/jobs/job_data.h"
#include "service/jobs/job_senders.h"

namespace {

// A goods file takes long to read: the state port says when it is read and
// the transfer begins.
bool LoadGoodsJob(TJobContext& job) {
    bool loaded = LoadGoodsFile(job);
    if (job.SetScaleState) job.SetScaleState(lsFileRead);
    return loaded;
}

}  // namespace

const std::vector<TJobKind>& JobKinds() {
    static const std::vector<TJobKind> kinds{
        {cmdSetSettings, {".ini"}, "SetSettings", "SetSettings", LoadScaleSettingsFile, SendScaleSettings},
        {cmdSetPLU, {".plu", ".txt"}, "SetPLU", "SetPLUs", LoadGoodsJob, SendGoods},
        {cmdUpdatePLU, {".txu"}, "UpdatePLU", "UpdatePLUs", LoadGoodsJob, SendGoods},
        {cmdSetLabel, {".scr"}, "SetLabel", "SetLabels", LoadLabelFile, SendLabelFile},
        {cmdSetKeys, {".key"}, "SetKeys", "SetKeys", LoadHotKeysFile, SendHotKeys},
        {cmdSetFont, {".fnt"}, "SetFont", "SetFonts", LoadFontFile, SendFontFile},
        {cmdSetLogo, {".bmp"}, "SetLogo", "SetLogo", LoadLogoFile, SendLogoFile},
    };
    return kinds;
}

const TJobKind* JobKindOf(int commandNo) {
    for (const TJobKind& kind : JobKinds())
        if (kind.CommandNo == commandNo) return &kind;
    return nullptr;
}

const TJobKind* JobKindOfExtension(std::string_view extension) {
    if (extension.empty()) return nullptr;
    for (const TJobKind& kind : JobKinds())
        for (const std::string& e : kind.Extensions)
            if (e == extension) return &kind;
    return nullptr;
}

std::string JournalOperationName(int commandNo) {
    const TJobKind* kind = JobKindOf(commandNo);
    return kind ? kind->JournalName : "Error";
}

std::vector<std::string> ImportExtensions() {
    std::vector<std::string> all;
    for (const TJobKind& kind : JobKinds())
        all.insert(all.end(), kind.Extensions.begin(), kind.Extensions.end());
    return all;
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
