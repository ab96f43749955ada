// The settings block, the hot-key pages and the rebate schedules: whole tables written to
// and read from the scale inside one session each.

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "driver/engine/command_codes.h"
#include "driver/engine/scale_data.h"
#include "driver/engine/scale_tables.h"
#include "driver/engine/settings_block.h"
#include "driver/engine/udp_module.h"
#include "driver/engine/value_checks.h"
#include "platform/text/text.h"

// Loads the default settings into the shared scale data, so that later reads and writes start from
// them.
void TUDPModule::InitBufferSettings() {
    InitSettingsDefaults(*ScaleData);
}

bool TUDPModule::SetSettings() {
    MScaleData& data = *ScaleData;
    const bool debug = data.Driver_EnableDebug;
    if (debug && !IsBusy()) WriteLog("UDPModule: SetSettings.", 1);
    // A value that does not fit refuses the whole write before any session opens. Nothing is cut
    // and nothing is sent.
    if (const auto misfit = SettingsValueThatDoesNotFit(data))
        return RefuseValue(data, "SetSettings", *misfit, kResultValueRefused);
    bool sent = false;  // the opening steps are behind: the end of the write is logged
    // The lambda runs only once the operation's opening steps have succeeded. Setting sent there
    // tells the end log whether the write was ever attempted.
    const bool ok = RunOperation(ScaleOperation::SetSettings, OpeningSteps::Full, [this, &data, &sent] {
        sent = true;
        ClearSendBuffer();
        // The field is named, never its text: a password is a secret.
        BuildSettingsBlock(data, text::Now(), data.HasAlignPLUName, SendPayload(), [this](const char* field) {
            WriteLog(std::string("UDPModule: SetSettings: ") + field +
                         " is no whole number; the default password is written in its place.",
                     5);
        });
        // The built payload is copied out of the send buffer before the send. The read-back then
        // compares against exactly what was built, whatever later exchanges leave in the buffers.
        std::vector<uint8_t> block(SendPayload().begin(), SendPayload().end());
        if (!SendData(kPageCommand, kWriteSettings, CallNormal)) return false;
        // The write counts as successful only once the scale's page reads back the same value
        // bytes.
        return ReadBackWrite({SettingsBlockWritten(std::move(block))});
    });
    if (debug && sent)
        WriteLog(ok ? "UDPModule: End SetSettings. No errors." : "UDPModule: End SetSettings.", 1);
    return ok;
}

WrittenParts TUDPModule::SettingsBlockWritten(std::vector<uint8_t> block) {
    // This copy is made before the block is moved into PacketsWritten below. The read-back lambda
    // keeps its own shared copy for as long as it lives.
    auto written = std::make_shared<const std::vector<uint8_t>>(block);
    // Sent again as it went; read from the settings page, which holds the block as
    // written: every value is compared, not the clock the scale runs on.
    WrittenParts settings =
        PacketsWritten("settings block(s)", {{kPageCommand, kWriteSettings, std::move(block)}}, 0, 0, {});
    // The page is re-read for each check. The lambda fails only when the page request fails, and
    // it reports a mismatch through same.
    settings.readBack = PartByPart([this, written](size_t, bool& same) {
        if (!RequestFlashPage(kSettingsPage)) return false;
        const auto read = RecvPayload();
        same = true;
        // The comparison stops at the shorter of the block and kSettingsBlockSize. Only bytes that
        // IsSettingsValueByte accepts for the current HasAlignPLUName are compared.
        for (size_t k = 0; k < kSettingsBlockSize && k < written->size(); ++k)
            if (IsSettingsValueByte(k, ScaleData->HasAlignPLUName) && read[k] != (*written)[k]) same = false;
        return true;
    });
    return settings;
}

// Fields the scale never wrote keep their defaults. They are gathered into one log line rather
// than one line per field.
bool TUDPModule::GetSettings() {
    return RunOperation(ScaleOperation::GetSettings, OpeningSteps::Full, [this] {
        if (!RequestFlashPage(kSettingsPage)) return false;
        std::string blank;
        ParseSettingsBlock(RecvPayload(), *ScaleData, [&blank](const char* field) {
            // The first name goes in bare and later ones get a comma, so two blank fields give "A,
            // B".
            blank += (blank.empty() ? "" : ", ") + std::string(field);
        });
        if (!blank.empty())
            WriteLog("UDPModule: GetSettings: the scale holds no value in " + blank +
                         " (its memory there was never written); the default stays.",
                     3);
        return true;
    });
}

void TUDPModule::InitBufferHotKey() {
    // Cleared before each read, so no entry from an earlier read survives into the new table.
    ScaleData->HotKeyTable.fill(0);
}

bool TUDPModule::GetHotKeys() {
    return RunOperation(ScaleOperation::GetHotKeys, OpeningSteps::Full, [this] {
        // The table is zeroed first. A page request that fails midway leaves the earlier pages
        // parsed and the later ones at zero.
        return ReadPages([this] {
            InitBufferHotKey();
            for (int page = 0; page < kHotKeyPages; ++page) {
                if (!RequestFlashPage(static_cast<uint16_t>(kFirstHotKeyPage + page))) return false;
                ParseHotKeyPage(RecvPayload(), page, ScaleData->HotKeyTable);
            }
            return true;
        });
    });
}

bool TUDPModule::SetHotKeys() {
    if (const auto misfit = HotKeyValueThatDoesNotFit(*ScaleData))
        return RefuseValue(*ScaleData, "SetHotKeys", *misfit, kResultValueRefused);
    return RunOperation(ScaleOperation::SetHotKeys, OpeningSteps::Full, [this] {
        std::vector<PacketSent> sent;
        for (int page = 0; page < kHotKeyPages; ++page) {
            ClearSendBuffer();
            BuildHotKeyPage(ScaleData->HotKeyTable, page, SendPayload());
            const auto number = static_cast<uint16_t>(kFirstHotKeyPage + page);
            // Each page's bytes are recorded before its send, for the read-back. A failed send
            // ends the loop with no read-back.
            sent.push_back({kWritePage, number, {SendPayload().begin(), SendPayload().end()}});
            if (!SendData(kWritePage, number, CallNormal)) return false;
        }
        return ReadBackWrite({HotKeyPagesWritten(std::move(sent))});
    });
}

WrittenParts TUDPModule::HotKeyPagesWritten(std::vector<PacketSent> sent) {
    // Only bytes 0 up to kHotKeyBytesPerPage of each page are checked on read-back.
    return PagesWritten("hot-key page(s)", std::move(sent), 0, kHotKeyBytesPerPage);
}

bool TUDPModule::GetRebateSchedules() {
    return RunOperation(ScaleOperation::GetRebates, OpeningSteps::Full, [this] {
        // The rebate page is addressed by both page number and area; the read-back below uses the
        // same pair.
        if (!RequestFlashPage(kRebatePage, kRebateArea)) return false;
        ParseRebatePage(RecvPayload(), ScaleData->RebateTable);
        return true;
    });
}

bool TUDPModule::SetRebateSchedules() {
    if (const auto misfit = RebateValueThatDoesNotFit(*ScaleData))
        return RefuseValue(*ScaleData, "SetRebateSchedules", *misfit, kResultValueRefused);
    return RunOperation(ScaleOperation::SetRebates, OpeningSteps::Full, [this] {
        ClearSendBuffer();
        BuildRebatePage(ScaleData->RebateTable, SendPayload());
        std::vector<PacketSent> sent;
        sent.push_back({kPageCommand, kWriteRebates, {SendPayload().begin(), SendPayload().end()}});
        if (!SendData(kPageCommand, kWriteRebates, CallNormal)) return false;
        return ReadBackWrite({RebatePageWritten(std::move(sent))});
    });
}

WrittenParts TUDPModule::RebatePageWritten(std::vector<PacketSent> sent) {
    // Only bytes from kRebatePairsAt to kRebatePairsEnd are compared. The lambda re-requests the
    // same page and area for each check.
    return PacketsWritten("rebate page(s)", std::move(sent), kRebatePairsAt, kRebatePairsEnd,
                          [this](size_t) { return RequestFlashPage(kRebatePage, kRebateArea); });
}
