// Weight-unit names, the extra messages (flash pages 1014 and 1015) and the service
// message: short texts that travel in one packet or one page each.

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "common/value_limits.h"
#include "driver/engine/protocol_util.h"
#include "driver/engine/scale_data.h"
#include "driver/engine/udp_module.h"
#include "driver/engine/value_checks.h"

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

// The shared limits that the writes check before anything is sent are these rooms.
static_assert(kDisplayTextRoom == limits::ExtraMessageDisplay.MaxLength);
static_assert(kPrintLinesRoom == limits::ExtraMessagePrintLines.MaxLength);

constexpr size_t kServiceMessageSize = limits::ServiceMessage.MaxLength;
// What a too long extra message has always ended with.
constexpr int kResultExtraMessageTooLong = 412;

constexpr size_t kLongUnitNames = limits::kLongWeightUnitNames;
constexpr size_t kLongUnitRoom = limits::kLongWeightUnitName;
constexpr size_t kShortUnitRoom = limits::kShortWeightUnitName;
constexpr size_t kShortUnitsAt = kLongUnitNames * kLongUnitRoom + 2;  // two zero bytes between the groups

// Copies at most room bytes of text to target.
void PutText(uint8_t* target, const std::string& text, size_t room) {
    std::copy_n(text.begin(), std::min(text.size(), room), target);
}

// What the write padded with zeros, and erased flash, are no text (ScaleText); a field of
// 0xFF bytes alone is a text of "я" letters that fills it where written says the write put
// its bytes there.
std::string TextFrom(const uint8_t* bytes, size_t length, bool written) {
    return ScaleText(bytes, length, written);
}

// The write puts zeros in the bytes of a page before its text (the second page: after the
// place of line 2 in byte 0), and in the bytes of the service message's packet after its
// eight: erased flash holds 0xFF there.
bool WrittenBefore(const uint8_t* page, size_t from, size_t to) {
    return std::any_of(page + from, page + to, [](uint8_t b) { return b != 0xFF; });
}

}  // namespace

bool TUDPModule::SetWeightUnit() {
    // A name is never cut to its field: the scale would show another one.
    if (const auto misfit = WeightUnitNameThatDoesNotFit(*ScaleData))
        return RefuseValue(*ScaleData, "SetWeightUnit", *misfit, kResultValueRefused);
    return RunOperation(ScaleOperation::SetWeightUnit, OpeningSteps::Full, [this] {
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
    // A text longer than its page holds is refused before either page is written, never
    // cut: a cut text on the scale is not the text the client gave.
    if (const auto misfit = ExtraMessageThatDoesNotFit(*ScaleData))
        return RefuseValue(
            *ScaleData, "SetExtraMessages", misfit->text,
            misfit->kind == MessageMisfit::TooLong ? kResultExtraMessageTooLong : kResultValueRefused);
    return RunOperation(ScaleOperation::SetExtraMessages, OpeningSteps::Full, [this] {
        const std::array<std::string, 3>& texts = ScaleData->ExtraMessages;

        ClearSendBuffer();
        PutText(SendPayload().data() + kPageTextAt, texts[0], kDisplayTextRoom);
        std::vector<PacketSent> sent;
        sent.push_back({kWritePage, kDisplayTextPage, {SendPayload().begin(), SendPayload().end()}});
        if (!SendData(kWritePage, kDisplayTextPage)) return false;

        // Line 2 gets what line 1 leaves of the page; the check above made it fit.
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
        return ReadBackWrite({ExtraMessagePagesWritten(std::move(sent))});
    });
}

WrittenParts TUDPModule::ExtraMessagePagesWritten(std::vector<PacketSent> sent) {
    return PagesWritten("extra-message page(s)", std::move(sent), 0, kPageSize);
}

bool TUDPModule::GetExtraMessages() {
    return RunOperation(ScaleOperation::GetExtraMessages, OpeningSteps::Full,
                        [this] { return ReadPages([this] { return ReadExtraMessagePages(); }); });
}

bool TUDPModule::ReadExtraMessagePages() {
    std::array<std::string, 3>& texts = ScaleData->ExtraMessages;
    if (!RequestFlashPage(kDisplayTextPage)) return false;
    const uint8_t* display = RecvPayload().data();
    texts[0] = TextFrom(display + kPageTextAt, kDisplayTextRoom, WrittenBefore(display, 0, kPageTextAt));

    if (!RequestFlashPage(kPrintLinesPage)) return false;
    const uint8_t* page = RecvPayload().data();
    const size_t line2At = page[0];
    const bool written = WrittenBefore(page, 1, kPageTextAt);
    texts[1] = line2At > 9 ? TextFrom(page + kPageTextAt, line2At - 9, written) : std::string();
    const size_t from = std::max(line2At, kPageTextAt);
    texts[2] = TextFrom(page + from, kPageSize - from, written);
    return true;
}

bool TUDPModule::SetServiceMessage() {
    if (const auto misfit = TextDoesNotFit(limits::ServiceMessage, ScaleData->ServiceMessage))
        return RefuseValue(*ScaleData, "SetServiceMessage", *misfit, kResultValueRefused);
    return RunOperation(ScaleOperation::SetServiceMessage, OpeningSteps::Full, [this] {
        const std::string& message = ScaleData->ServiceMessage;
        ClearSendBuffer();
        PutText(SendPayload().data(), message, kServiceMessageSize);
        std::vector<PacketSent> sent;
        sent.push_back({kServiceMessage, kWriteServiceMessage, {SendPayload().begin(), SendPayload().end()}});
        if (!SendData(kServiceMessage, kWriteServiceMessage)) return false;
        // As for the extra messages: the write proves what it sent.
        return ReadBackWrite({ServiceMessageWritten(std::move(sent))});
    });
}

WrittenParts TUDPModule::ServiceMessageWritten(std::vector<PacketSent> sent) {
    return PacketsWritten("service message(s)", std::move(sent), 0, kServiceMessageSize, [this](size_t) {
        ClearSendBuffer();
        return RequestData(kServiceMessage, kReadServiceMessage);
    });
}

bool TUDPModule::GetServiceMessage() {
    return RunOperation(ScaleOperation::GetServiceMessage, OpeningSteps::Full, [this] {
        ClearSendBuffer();
        if (!RequestData(kServiceMessage, kReadServiceMessage)) return false;
        const uint8_t* reply = RecvPayload().data();
        ScaleData->ServiceMessage =
            TextFrom(reply, kServiceMessageSize, WrittenBefore(reply, kServiceMessageSize, kPayloadSize));
        return true;
    });
}
