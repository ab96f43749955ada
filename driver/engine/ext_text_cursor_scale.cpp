// Making sure of a placement in the extended-text area by the scale itself, before a
// write sends anything (see PlaceTextsOnScale in udp_module.h).

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "driver/engine/ext_text_cursor.h"
#include "driver/engine/scale_data.h"
#include "driver/engine/udp_module.h"

namespace {

// An erased block (the scale's erased memory, or a block never written) holds no text:
// every text block carries a length in its first bytes and ends its text with CR LF.
bool Erased(std::span<const uint8_t> block) {
    return std::all_of(block.begin(), block.end(), [&](uint8_t b) { return b == block.front(); }) &&
           (block.front() == 0x00 || block.front() == 0xFF);
}

}  // namespace

bool TUDPModule::PlaceTextsOnScale(const ExtTextCursor::Region& region,
                                   const std::vector<ExtTextCursor::Text>& texts,
                                   std::optional<ExtTextCursor::Placement>& placed, std::set<int>& inPlace) {
    MScaleData& data = *ScaleData;
    ExtTextCursor& area = ExtTextArea();
    inPlace.clear();
    placed = area.Place(data.SerialNumber, data.ExtendedTextBlock, region, texts);
    const bool needsBlocks =
        std::any_of(texts.begin(), texts.end(), [](const ExtTextCursor::Text& t) { return t.Blocks > 0; });
    // A write refused for want of room sends nothing whatever the scale holds.
    if (!placed || !needsBlocks || placed->Unplaced > 0) return true;

    // Each block a text takes anew must hold no text another record may refer to: what
    // the blocks hold is compared with what this machine knows of them. A text that stays
    // on its blocks must still be there: another program may have laid its own over it.
    std::string doubt;
    if (placed->Unvouched) doubt = "no reading of the scale has vouched for it on this machine";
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
    if (doubt.empty()) return true;

    area.Withdraw(data.SerialNumber, texts, *placed);
    placed.reset();
    inPlace.clear();
    WriteLog("UDPModule: The record of the extended-text blocks in use on the scale " + data.SerialNumber +
                 " cannot vouch for the scale (" + doubt +
                 "): the scale's message and goods records are read first, for the blocks their texts use.",
             3);
    std::vector<ExtTextCursor::Found> found;
    std::map<int, uint64_t> seen;
    if (!ReadMessageTextsInUse(found, seen) || !ReadGoodsNamesInUse(found, seen)) return false;
    WriteLog("UDPModule: The scale's records refer to " + std::to_string(found.size()) +
                 " text(s) in the extended-text area.",
             3);
    if (!area.Learn(data.SerialNumber, found, seen)) return true;
    placed = area.Place(data.SerialNumber, data.ExtendedTextBlock, region, texts);
    return true;
}
