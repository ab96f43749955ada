// Weight-unit names, the extra messages (flash pages 1014 and 1015) and the service
// message: short texts that travel in one packet or one page each.

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "driver/engine/scale_data.h"
#include "driver/engine/udp_module.h"

namespace {

constexpr uint8_t kWeightUnitCommand = 10;
constexpr uint16_t kWeightUnitParameter = 248;
constexpr uint16_t kReadServiceMessage = 248;
constexpr uint16_t kDisplayTextPage = 1014;
constexpr uint16_t kPrintLinesPage = 1015;

// Where the texts sit in their pages.
constexpr size_t kPageTextAt = 7;
constexpr size_t kPageSize = 256;
constexpr size_t kDisplayTextRoom = kPageSize - kPageTextAt;     // 249
constexpr size_t kPrintLinesRoom = kPageSize - kPageTextAt - 2;  // 247, less the separator
constexpr uint8_t kLineSeparator = 0xFF;

// The cuts the record keeps; the pages hold less, so their copies are cut again.
constexpr size_t kDisplayTextKept = 255;
constexpr size_t kPrintLineKept = 125;
constexpr size_t kServiceMessageSize = 8;

constexpr size_t kLongUnitNames = 9;
constexpr size_t kLongUnitRoom = 14;
constexpr size_t kShortUnitRoom = 8;
constexpr size_t kShortUnitsAt = kLongUnitNames * kLongUnitRoom + 2;  // two zero bytes between the groups

// Copies at most room bytes of text to target.
void PutText(uint8_t* target, const std::string& text, size_t room) {
    std::copy_n(text.begin(), std::min(text.size(), room), target);
}

std::string TextFrom(const uint8_t* bytes, size_t length) {
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

}  // namespace

bool TUDPModule::SetWeightUnit() {
    return RunOperation(OpeningSteps::Full, [this] {
        const auto& names = ScaleData->WeightUnitNames.Names;
        ClearSendBuffer();
        uint8_t* payload = SendPayload().data();
        for (size_t i = 0; i < names.size(); ++i) {
            if (i < kLongUnitNames)
                PutText(payload + kLongUnitRoom * i, names[i], kLongUnitRoom);
            else
                PutText(payload + kShortUnitsAt + kShortUnitRoom * (i - kLongUnitNames), names[i],
                        kShortUnitRoom);
        }
        return SendData(kWeightUnitCommand, kWeightUnitParameter);
    });
}

bool TUDPModule::SetExtraMessages() {
    // The record keeps texts of up to 255 and 125 bytes, but the pages hold less: 249
    // bytes of display text and 247 of both print lines. What does not fit is not in the
    // scale, so such a write ends with a code once everything that fits is written.
    int cut = 0;
    const bool ok = RunOperation(OpeningSteps::Full, [this, &cut] {
        std::array<std::string, 3>& texts = ScaleData->ExtraMessages;
        if (texts[0].size() > kDisplayTextKept) texts[0].resize(kDisplayTextKept);
        if (texts[1].size() > kPrintLineKept) texts[1].resize(kPrintLineKept);
        if (texts[2].size() > kPrintLineKept) texts[2].resize(kPrintLineKept);
        cut = (texts[0].size() > kDisplayTextRoom ? 1 : 0) +
              (texts[1].size() + texts[2].size() > kPrintLinesRoom ? 1 : 0);

        ClearSendBuffer();
        PutText(SendPayload().data() + kPageTextAt, texts[0], kDisplayTextRoom);
        std::vector<PacketSent> sent;
        sent.push_back({kWritePage, kDisplayTextPage, {SendPayload().begin(), SendPayload().end()}});
        if (!SendData(kWritePage, kDisplayTextPage)) return false;

        // Line 1 (at most 125 bytes) always fits; line 2 gets what is left of the page.
        const std::string& line1 = texts[1];
        const size_t line2At = kPageTextAt + line1.size() + 2;
        ClearSendBuffer();
        uint8_t* page = SendPayload().data();
        page[0] = static_cast<uint8_t>(line2At);
        PutText(page + kPageTextAt, line1, line1.size());
        page[kPageTextAt + line1.size()] = kLineSeparator;
        page[kPageTextAt + line1.size() + 1] = kLineSeparator;
        PutText(page + line2At, texts[2], kPrintLinesRoom - line1.size());
        sent.push_back({kWritePage, kPrintLinesPage, {SendPayload().begin(), SendPayload().end()}});
        if (!SendData(kWritePage, kPrintLinesPage)) return false;

        // A page lost while an acknowledgement came anyway (a late copy of another) is not
        // in the scale: the write proves both pages.
        return ReadBackWrite({PagesWritten("extra-message page(s)", std::move(sent), 0, kPageSize)});
    });
    if (!ok || cut == 0) return ok;
    WriteLog("UDPModule: " + std::to_string(cut) +
                 " extra-message page(s) written with their text cut to the page's room; the write ends with "
                 "code 412.",
             5);
    ScaleData->LastCmdOk = false;
    ScaleData->ResultCode = 412;
    return false;
}

bool TUDPModule::GetExtraMessages() {
    return RunOperation(OpeningSteps::Full, [this] {
        std::array<std::string, 3>& texts = ScaleData->ExtraMessages;
        if (!RequestFlashPage(kDisplayTextPage)) return false;
        // The texts are taken as they stand, zero bytes included.
        texts[0] = TextFrom(RecvPayload().data() + kPageTextAt, kDisplayTextRoom);

        if (!RequestFlashPage(kPrintLinesPage)) return false;
        const uint8_t* page = RecvPayload().data();
        const size_t line2At = page[0];
        texts[1] = line2At > 9 ? TextFrom(page + kPageTextAt, line2At - 9) : std::string();
        const size_t from = std::max(line2At, kPageTextAt);
        texts[2] = TextFrom(page + from, kPageSize - from);
        return true;
    });
}

bool TUDPModule::SetServiceMessage() {
    return RunOperation(OpeningSteps::Full, [this] {
        std::string& message = ScaleData->ServiceMessage;
        if (message.size() > kServiceMessageSize) message.resize(kServiceMessageSize);
        ClearSendBuffer();
        PutText(SendPayload().data(), message, kServiceMessageSize);
        std::vector<PacketSent> sent;
        sent.push_back({kServiceMessage, kWriteServiceMessage, {SendPayload().begin(), SendPayload().end()}});
        if (!SendData(kServiceMessage, kWriteServiceMessage)) return false;
        // As for the extra messages: the write proves what it sent.
        return ReadBackWrite(
            {PacketsWritten("service message(s)", std::move(sent), 0, kServiceMessageSize, [this](size_t) {
                ClearSendBuffer();
                return RequestData(kServiceMessage, kReadServiceMessage);
            })});
    });
}

bool TUDPModule::GetServiceMessage() {
    return RunOperation(OpeningSteps::Full, [this] {
        ClearSendBuffer();
        if (!RequestData(kServiceMessage, kReadServiceMessage)) return false;
        ScaleData->ServiceMessage = TextFrom(RecvPayload().data(), kServiceMessageSize);
        return true;
    });
}
