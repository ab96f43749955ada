#include "service/jobs/job_kinds.h"

#include <exception>
#include <memory>

#include "common/goods_record_room.h"
#include "platform/text/text.h"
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
    if (!kind) return false;
    if (!job.Driver) return kind->Send(job);
    try {
        // Every job writes its scale, and holds it from its first call to its last, so that
        // no other program of this computer reads it half loaded or writes in between. A
        // scale another program holds is waited for a few seconds only (a read passes): the
        // job then ends as a failed transfer (49, the holder named) and is tried again later,
        // as for a scale that does not answer, and the worker goes on to other scales.
        std::string holder;
        const ScaleHold hold(
            *job.Driver, true, [&job] { return !(job.Terminated && job.Terminated()); },
            [&job, &holder](const std::u16string& named) {
                // Told when the wait begins, and again at its end when another holds by then:
                // the journal names the last.
                const bool first = holder.empty();
                holder = text::Utf16ToCp1251(named);
                if (job.Log && first)
                    job.Log(3,
                            "The scale is held by " + holder + "; the transfer waits a few seconds for it.");
            },
            true);
        if (hold.Failed()) {
            const int error = job.Driver->Get("LastError").ToInt();
            // The journal names whom the load gave way to, as the log does.
            if (error + 400 == 449) job.HeldBy = holder.empty() ? "another program of this computer" : holder;
            if (error != 0) return SendResult(job);
            // Failed without a code: nothing was sent, and that is no success.
            if (job.SetScaleState) job.SetScaleState(lsSendError);
            if (job.Log) job.Log(5, "The scale could not be held for the transfer; nothing was sent.");
            return false;
        }
        return kind->Send(job);
    } catch (const std::exception& e) {
        if (job.SetScaleState) job.SetScaleState(lsSendError);
        if (job.Log) job.Log(5, e.what());
        return false;
    }
}
