// Making sure of a placement in the extended-text area by the scale itself, before a
// write sends anything (see PlaceTextsOnScale in udp_module.h), and the scale's lock on
// this machine.

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "driver/engine/command_codes.h"
#include "driver/engine/ext_text_cursor.h"
#include "driver/engine/scale_data.h"
#include "driver/engine/udp_module.h"

namespace {

constexpr int kResultCancelled = 408;
constexpr int kResultBusy = 409;

// An erased block (the scale's erased memory, or a block never written) holds no text:
// every text block carries a length in its first bytes and ends its text with CR LF.
bool Erased(std::span<const uint8_t> block) {
    return std::all_of(block.begin(), block.end(), [&](uint8_t b) { return b == block.front(); }) &&
           (block.front() == 0x00 || block.front() == 0xFF);
}

}  // namespace

bool TUDPModule::HoldScale(bool write, ExtTextCursor::ScaleLock& lock) {
    MScaleData& data = *ScaleData;
    // Held across operations for this very scale: the lock is this object's already. Another
    // scale at the address now is locked on its own.
    if (held_.Held() && heldSerial_ == data.SerialNumber) {
        if (!write || heldForWrite_) return true;
        WriteLog("UDPModule: The scale " + data.SerialNumber +
                     " is held for reading by this object; it writes nothing until the hold is released.",
                 5);
        data.ResultCode = kResultBusy;
        return false;
    }
    const ExtTextCursor::LockResult result = ExtTextArea().LockScale(data.SerialNumber, write, lock, [&data] {
        if (!data.TerminateOperation) return true;
        data.TerminateOperation = false;
        return false;
    });
    if (result != ExtTextCursor::LockResult::Cancelled) return true;
    WriteLog(
        "UDPModule: The wait for another operation on the scale " + data.SerialNumber + " was cancelled.", 4);
    data.ResultCode = kResultCancelled;
    return false;
}

ExtTextCursor::LockResult TUDPModule::HoldScaleAcross(bool write, const std::function<bool()>& goOn) {
    MScaleData& data = *ScaleData;
    ReleaseScaleHold();
    ExtTextCursor::ScaleLock lock;
    const ExtTextCursor::LockResult result =
        ExtTextArea().LockScale(data.SerialNumber, write, lock, [&data, &goOn] {
            if (goOn && !goOn()) return false;
            if (!data.TerminateOperation) return true;
            data.TerminateOperation = false;
            return false;
        });
    switch (result) {
        case ExtTextCursor::LockResult::Held:
            held_ = std::move(lock);
            heldSerial_ = data.SerialNumber;
            heldForWrite_ = write;
            WriteLog(std::string("UDPModule: The scale ") + data.SerialNumber + " is held for " +
                         (write ? "writing" : "reading") + " across operations.",
                     3);
            break;
        case ExtTextCursor::LockResult::Cancelled:
            WriteLog("UDPModule: The wait for another operation on the scale " + data.SerialNumber +
                         " was cancelled.",
                     4);
            data.LastCmdOk = false;
            data.ResultCode = kResultCancelled;
            break;
        case ExtTextCursor::LockResult::Unavailable:
            break;
    }
    return result;
}

void TUDPModule::ReleaseScaleHold() {
    if (held_.Held())
        WriteLog("UDPModule: The scale " + heldSerial_ + " is no longer held across operations.", 3);
    held_ = ExtTextCursor::ScaleLock();
    heldSerial_.clear();
    heldForWrite_ = false;
}

bool TUDPModule::LearnTextsInUse(const std::string& stamp) {
    MScaleData& data = *ScaleData;
    std::vector<ExtTextCursor::Found> found;
    std::map<int, uint64_t> seen;
    if (!ReadMessageTextsInUse(found, seen) || !ReadGoodsNamesInUse(found, seen)) return false;
    WriteLog("UDPModule: The scale's records refer to " + std::to_string(found.size()) +
                 " text(s) in the extended-text area.",
             3);
    ExtTextArea().Learn(data.SerialNumber, found, seen, stamp);
    return true;
}

bool TUDPModule::StampTextArea(TextAreaWrite& write) {
    MScaleData& data = *ScaleData;
    const std::vector<uint8_t> stamp = ExtTextCursor::NewStamp();
    // Recorded before it is sent: a write that ends between the two leaves a record whose
    // stamp the scale does not show, and the next write reads the scale's records.
    if (!ExtTextArea().SetStamp(data.SerialNumber, ExtTextCursor::StampOf(stamp.data(), stamp.size()))) {
        data.ResultCode = kResultTextAreaRecord;
        return false;
    }
    PacketSent sent{kWriteTextBlock, static_cast<uint16_t>(ExtTextCursor::kStampBlock), stamp};
    ClearSendBuffer();
    std::copy(stamp.begin(), stamp.end(), SendPayload().begin());
    if (!SendData(kWriteTextBlock, static_cast<uint16_t>(ExtTextCursor::kStampBlock))) return false;
    // Another computer must see it before any text of this write reaches the scale.
    if (!ReadBackWrite({PacketsWritten("stamp block", {sent}, 0, kPayloadSize, [this](size_t) {
            return RequestTextBlock(ExtTextCursor::kStampBlock);
        })}))
        return false;
    write.stamped = true;
    write.scaleStamp = ExtTextCursor::StampOf(stamp.data(), stamp.size());
    return true;
}

bool TUDPModule::PlaceTextsOnScale(TextAreaWrite& write, const ExtTextCursor::Region& region,
                                   const std::vector<ExtTextCursor::Text>& texts,
                                   std::optional<ExtTextCursor::Placement>& placed, std::set<int>& inPlace,
                                   bool rounds) {
    MScaleData& data = *ScaleData;
    ExtTextCursor& area = ExtTextArea();
    inPlace.clear();
    placed.reset();
    const bool needsBlocks =
        std::any_of(texts.begin(), texts.end(), [](const ExtTextCursor::Text& t) { return t.Blocks > 0; });

    // Once per write: has anyone else written texts since this machine's last write?
    if (needsBlocks && !write.sure) {
        if (!RequestTextBlock(ExtTextCursor::kStampBlock)) return false;
        const std::span<const uint8_t> block = RecvPayload();
        write.scaleStamp = ExtTextCursor::StampOf(block.data(), block.size());
        const std::optional<std::string> recorded = area.RecordedStamp(data.SerialNumber);
        // A record that cannot be read fails the placement below.
        if (recorded && *recorded != write.scaleStamp) {
            WriteLog(
                "UDPModule: The extended-text area of the scale " + data.SerialNumber +
                    (recorded->empty() ? " has not been read on this machine yet"
                                       : " was written from elsewhere since this machine's last write") +
                    ": the scale's message and goods records are read first, for the blocks their texts use.",
                3);
            if (!LearnTextsInUse(write.scaleStamp)) return false;
            write.learned = true;
        }
        write.sure = true;
    }

    placed = area.Place(data.SerialNumber, data.ExtendedTextBlock, region, texts, rounds);
    // The record counts the blocks a write that failed or was killed had taken beside the
    // old texts until a write settles them, and a refused write settles nothing: so room is
    // refused only on the word of the scale's own records. Blocks none of them points at
    // are free, whatever was noted.
    if (placed && needsBlocks && placed->Unplaced > 0 && !write.learned) {
        WriteLog("UDPModule: The record of the extended-text blocks in use on the scale " +
                     data.SerialNumber +
                     " leaves no room for this write: the scale's message and goods records are read, for "
                     "the blocks their texts use, before it is refused.",
                 3);
        if (!LearnTextsInUse(write.scaleStamp)) return false;
        write.learned = true;
        placed = area.Place(data.SerialNumber, data.ExtendedTextBlock, region, texts, rounds);
    }
    // A write refused for want of room sends nothing whatever the scale holds.
    if (!placed || !needsBlocks || placed->Unplaced > 0) return true;

    // Each block a text takes anew must hold no text another record may refer to: what
    // the blocks hold is compared with what this machine knows of them. A text that stays
    // on its blocks must still be there: another program may have laid its own over it.
    std::string doubt;
    for (size_t t = 0; t < texts.size() && doubt.empty(); ++t) {
        if (texts[t].Blocks <= 0 || placed->First[t] < 0) continue;
        const bool fresh = placed->Fresh[t];
        const std::vector<uint64_t> own =
            texts[t].BlockPrints ? texts[t].BlockPrints(placed->First[t]) : std::vector<uint64_t>();
        // Without the bytes of its blocks a text that stays is taken as the record says.
        if (!fresh && own.size() != static_cast<size_t>(texts[t].Blocks)) continue;
        for (int k = 0; k < texts[t].Blocks && doubt.empty(); ++k) {
            const int block = placed->First[t] + k;
            if (!RequestTextBlock(block)) {
                area.Withdraw(data.SerialNumber, texts, *placed);
                placed.reset();
                return false;
            }
            const std::span<const uint8_t> payload = RecvPayload();
            const uint64_t held = ExtTextCursor::Fingerprint(payload.data(), payload.size());
            // What this write puts there already.
            if (static_cast<size_t>(k) < own.size() && own[static_cast<size_t>(k)] == held) {
                inPlace.insert(block);
                continue;
            }
            // Erased, or what this machine wrote there last (a text that stays on blocks a
            // write that never ended placed it on finds them so).
            const auto known = placed->Known.find(block);
            if (Erased(payload) || (known != placed->Known.end() && known->second == held)) continue;
            doubt = "block " + std::to_string(block) + " holds a text this machine did not write there";
        }
    }
    if (!doubt.empty()) {
        area.Withdraw(data.SerialNumber, texts, *placed);
        placed.reset();
        inPlace.clear();
        // Just read from the scale, the records have said what is in use: a block none of
        // them points at holds what a write that never ended left there.
        if (!write.learned) {
            WriteLog("UDPModule: The record of the extended-text blocks in use on the scale " +
                         data.SerialNumber + " cannot vouch for the scale (" + doubt +
                         "): the scale's message and goods records are read first, for the blocks their "
                         "texts use.",
                     3);
            if (!LearnTextsInUse(write.scaleStamp)) return false;
            write.learned = true;
        }
        placed = area.Place(data.SerialNumber, data.ExtendedTextBlock, region, texts, rounds);
        if (!placed || placed->Unplaced > 0) return true;
    }

    // The blocks this write takes are its own once its stamp is on the scale.
    const bool takes = std::any_of(placed->Fresh.begin(), placed->Fresh.end(), [](bool f) { return f; });
    if (takes && !write.stamped && !StampTextArea(write)) {
        area.Withdraw(data.SerialNumber, texts, *placed);
        placed.reset();
        inPlace.clear();
        return false;
    }
    return true;
}
