#include "service/jobs/job_kinds.h"

#include <memory>

#include "service/jobs/job_data.h"
#include "service/jobs/job_senders.h"

const std::vector<TJobKind>& JobKinds() {
    static const std::vector<TJobKind> kinds{
        {cmdSetSettings, {".ini"}, "SetSettings", "SetSettings", LoadScaleSettingsFile, SendScaleSettings},
        {cmdSetPLU, {".plu", ".txt"}, "SetPLU", "SetPLUs", LoadGoodsFile, SendGoods},
        {cmdUpdatePLU, {".txu"}, "UpdatePLU", "UpdatePLUs", LoadGoodsFile, SendGoods},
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
