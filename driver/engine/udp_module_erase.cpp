// Wiping a scale: erasing page ranges, clearing goods and messages, the full reset.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/engine/command_codes.h"
#include "driver/engine/scale_data.h"
#include "driver/engine/udp_module.h"
#include "platform/text/text.h"

namespace {

constexpr int kClearRepeats = 6;
constexpr int kFullResetCaption = 4002;
constexpr int kFullResetSteps = 19;
// A scale that has no service message refuses it with its error 4.
constexpr int kNoServiceMessage = 424;

struct PageRange {
    uint16_t first;
    uint16_t last;
};
// Goods and messages, then the extended-text area (goods names and long texts): its erase
// wipes the turn mark with it, so it comes last of what the turn guards (EraseTextArea).
// The full reset adds labels.
constexpr std::array<PageRange, 2> kGoodsAndMessageRanges = {{{128, 383}, {816, 1012}}};
constexpr PageRange kTextAreaRange = {1024, 2047};
constexpr PageRange kLabelRange = {512, 767};

// The logo header names the layout the scale type reads; the reset then blanks as many
// blocks as that layout has.
struct LogoLayout {
    uint8_t letter;
    int lastBlock;  // blank packets go with parameters 0..lastBlock
};

std::optional<LogoLayout> LogoLayoutOf(int displayType) {
    switch (displayType) {
        case 0:
            return LogoLayout{'D', 4};
        case 1:
            return LogoLayout{'X', 4};
        case 2:
            return LogoLayout{'Y', 5};
        default:
            return std::nullopt;
    }
}

}  // namespace

bool TUDPModule::EraseRange(uint16_t first, uint16_t last, uint8_t fill) {
    ClearSendBuffer();
    SendBuffer[kPayloadAt] = static_cast<uint8_t>(first & 0xFF);
    SendBuffer[kPayloadAt + 1] = static_cast<uint8_t>(first >> 8);
    SendBuffer[kPayloadAt + 2] = static_cast<uint8_t>(last & 0xFF);
    SendBuffer[kPayloadAt + 3] = static_cast<uint8_t>(last >> 8);
    SendBuffer[kPayloadAt + 4] = fill;
    return SendData(kPageCommand, kEraseRange, CallSlow);
}

bool TUDPModule::ClearAllPLUAndMessages() {
    return RunOperation(ScaleOperation::ClearGoodsAndMessages, OpeningSteps::NoSession, [this] {
        MScaleData& data = *ScaleData;
        if (data.Driver_EnableDebug)
            WriteLog(text::Utf8ToCp1251("UDPModule: Очистка всех товаров и сообщений."), 0);
        if (!(OpenSession() && ReadScaleIdentity() && ReadSerialNumber())) return false;
        if (!TakeScaleTurn()) return false;
        for (const PageRange& range : kGoodsAndMessageRanges) {
            if (!EraseRange(range.first, range.last, 0)) return false;
        }
        // Scales of the old message structure clear their message table apart.
        if (!data.NewStructure) {
            for (int i = 0; i < kClearRepeats; ++i) {
                ClearSendBuffer();
                if (!SendData(kClear, 0, CallSlow)) return false;
            }
        }
        if (!EraseTextArea(kTextAreaRange.first, kTextAreaRange.last)) return false;
        if (!CloseSession()) return false;
        // The extended-text area is empty again: the next texts may start at its beginning.
        ExtTextArea().Restart(data.SerialNumber);
        return true;
    });
}

bool TUDPModule::FullResetScale() {
    return RunOperation(ScaleOperation::FullReset, OpeningSteps::NoSession, [this] {
        MScaleData& data = *ScaleData;
        std::unique_ptr<TProgressForm> form = OpenProgress(kFullResetCaption);
        SetProgressMax(form.get(), kFullResetSteps);
        auto step = [&] { return ProgressStep(form.get()); };
        // Every packet up to the sales records carries an all-zero payload: an empty table.
        auto sendEmpty = [&](uint8_t command, uint16_t parameter, int callType) {
            ClearSendBuffer();
            return SendData(command, parameter, callType);
        };

        ClearSendBuffer();
        if (!(OpenSession() && ReadScaleIdentity() && ReadSerialNumber())) return false;
        if (!TakeScaleTurn() || !step()) return false;

        // What the turn guards first: goods, messages, the message table, the text area.
        for (const PageRange& range : kGoodsAndMessageRanges) {
            if (!EraseRange(range.first, range.last, 0) || !step()) return false;
        }
        for (int i = 0; i < kClearRepeats; ++i) {
            if (!sendEmpty(kClear, 0, CallSlow) || !step()) return false;
        }
        if (!EraseTextArea(kTextAreaRange.first, kTextAreaRange.last) || !step()) return false;
        if (!EraseRange(kLabelRange.first, kLabelRange.last, 0) || !step()) return false;
        // Text block 0 lies below the area where any write lays its texts: no turn needed.
        if (!data.NoExtendedTextBlock && !sendEmpty(kWriteTextBlock, 0, CallSlow)) return false;
        // Hot keys, rebate schedules, extra messages, the service message and the settings:
        // each empty table is kept as it went, to be read back before the reset goes on.
        std::vector<PacketSent> hotKeys, rebates, extraMessages, serviceMessage;
        auto sendKept = [&](std::vector<PacketSent>& kept, uint8_t command, uint16_t parameter) {
            ClearSendBuffer();
            kept.push_back({command, parameter, {SendPayload().begin(), SendPayload().end()}});
            return SendData(command, parameter, CallNormal);
        };
        if (!sendKept(hotKeys, kWritePage, 1016) || !sendKept(hotKeys, kWritePage, 1017) || !step())
            return false;
        if (!sendKept(rebates, kPageCommand, kWriteRebates) || !step()) return false;
        if (!sendKept(extraMessages, kWritePage, 1014) || !sendKept(extraMessages, kWritePage, 1015) ||
            !step())
            return false;
        // A scale without a service message refuses it; the reset goes on, and reads back
        // no service message it never took.
        if (!sendKept(serviceMessage, kServiceMessage, kWriteServiceMessage)) {
            if (data.ResultCode != kNoServiceMessage) return false;
            serviceMessage.clear();
        }
        if (!step()) return false;
        if (!sendEmpty(kPageCommand, kWriteSettings, CallNormal)) return false;
        // A table whose packet a late copy of another acknowledgement answered is not in
        // the scale, and nothing received shows it: the empty tables are read back, those
        // that differ sent once more.
        std::vector<WrittenParts> written{HotKeyPagesWritten(std::move(hotKeys)),
                                          RebatePageWritten(std::move(rebates)),
                                          ExtraMessagePagesWritten(std::move(extraMessages))};
        if (!serviceMessage.empty()) written.push_back(ServiceMessageWritten(std::move(serviceMessage)));
        written.push_back(SettingsBlockWritten(std::vector<uint8_t>(kPayloadSize, 0)));
        if (!ReadBackWrite(written) || !step()) return false;
        // The account information is asked for first, as the scale wants before it
        // clears its sales records; its content is not used.
        ClearSendBuffer();
        if (!RequestData(kPageCommand, kAccountInfo)) return false;
        if (!sendEmpty(kClearSales, 0, CallNormal) || !step()) return false;

        // The logo: its header, then blank blocks. A scale type without a known logo
        // layout gets the header with no layout and no blocks, as the logo transfer
        // itself sends to such a scale.
        const std::optional<LogoLayout> layout = LogoLayoutOf(data.DisplayType);
        ClearSendBuffer();
        SendBuffer[kPayloadAt] = 'P';
        SendBuffer[kPayloadAt + 1] = 'P';
        SendBuffer[kPayloadAt + 2] = layout ? layout->letter : 0;
        if (!SendData(kLogo, 0)) return false;
        if (layout) {
            ClearSendBuffer();
            for (int block = 0; block <= layout->lastBlock; ++block) {
                if (!SendData(kLogo, static_cast<uint16_t>(block))) return false;
            }
        }
        if (!step()) return false;

        if (!CloseSession()) return false;
        ExtTextArea().Restart(data.SerialNumber);
        return step();
    });
}
