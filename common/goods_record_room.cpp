#include "common/goods_record_room.h"

#include <algorithm>

#include "platform/com/com_ptr.h"

int32_t PLUNameRoom(const com::OleObject& driver) {
    void* face = nullptr;
    const com::HRESULT found = driver.Dispatch()->QueryInterface(IID_IZemtaGoodsRecordRoom, &face);
    if (com::Failed(found) || face == nullptr)
        throw com::OleError(found, "the driver object does not tell how long a goods name its scale keeps");
    const auto room = com::ComPtr<IZemtaGoodsRecordRoom>::Attach(static_cast<IZemtaGoodsRecordRoom*>(face));
    int32_t bytes = 0;
    const com::HRESULT asked = room->GetPLUNameRoom(&bytes);
    if (com::Failed(asked))
        throw com::OleError(asked, "the driver object does not tell how long a goods name its scale keeps");
    return bytes;
}

std::optional<std::string> GoodsNameRoomMisfit(size_t nameBytes, int32_t room, bool longTexts) {
    const auto kept = static_cast<size_t>(std::max<int32_t>(0, room));
    if (nameBytes <= kept) return std::nullopt;
    // A name past the 36-byte area needs long texts on, and then room in the scale's
    // record: an extended-text area for a name block, or a large record's
    // continuation, which holds only as many bytes as the scale says.
    return std::to_string(nameBytes) + " bytes, but the scale keeps " + std::to_string(kept) +
           (longTexts ? " in its goods record" : " with EnableLongText off");
}
