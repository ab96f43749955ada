/*
 * Client-side helpers for two extra interfaces of the driver object. PLUNameRoom asks the
 * goods-record face how many bytes of name the scale carries, and GoodsNameRoomMisfit turns that
 * room into a message for a name that is too long. ScaleHold takes the scale's lock through the
 * hold face in its constructor and gives the lock up in its destructor. A local adapter passes the
 * caller's callbacks to the driver while the hold waits.
 */
#include "common/goods_record_room.h"

#include <algorithm>
#include <utility>

#include "platform/com/com_ptr.h"

int32_t PLUNameRoom(const com::OleObject& driver) {
    void* face = nullptr;
    const com::HRESULT found = driver.Dispatch()->QueryInterface(IID_IZemtaGoodsRecordRoom, &face);
    if (com::Failed(found) || face == nullptr)
        throw com::OleError(found, "the driver object does not tell how long a goods name its scale keeps");
    // Attach adopts the reference that QueryInterface returned, so the face is released when room
    // goes out of scope, including when GetPLUNameRoom fails.
    const auto room = com::ComPtr<IZemtaGoodsRecordRoom>::Attach(static_cast<IZemtaGoodsRecordRoom*>(face));
    int32_t bytes = 0;
    const com::HRESULT asked = room->GetPLUNameRoom(&bytes);
    if (com::Failed(asked))
        throw com::OleError(asked, "the driver object does not tell how long a goods name its scale keeps");
    return bytes;
}

std::optional<std::string> GoodsNameRoomMisfit(size_t nameBytes, int32_t room, bool longTexts) {
    // A negative room counts as 0, so any nonempty name misfits. For example, 40 bytes against a
    // room of 36 with longTexts false gives "40 bytes, but the scale keeps 36 with EnableLongText
    // off".
    const auto kept = static_cast<size_t>(std::max<int32_t>(0, room));
    if (nameBytes <= kept) return std::nullopt;
    // A name past the 36-byte area needs long texts on, and then room in the scale's
    // record: an extended-text area for a name block, or a large record's
    // continuation, which holds only as many bytes as the scale says.
    return std::to_string(nameBytes) + " bytes, but the scale keeps " + std::to_string(kept) +
           (longTexts ? " in its goods record" : " with EnableLongText off");
}

namespace {

// Adapts two optional std::function callbacks to IZemtaHoldWait: an empty goOn means keep waiting,
// and an empty waiting is ignored.
class WaitAsking final : public IZemtaHoldWait {
  public:
    WaitAsking(std::function<bool()> goOn, std::function<void(const std::u16string&)> waiting)
        : goOn_(std::move(goOn)), waiting_(std::move(waiting)) {}
    bool GoOn() override { return !goOn_ || goOn_(); }
    void Waiting(const std::u16string& holder) override {
        if (waiting_) waiting_(holder);
    }

  private:
    std::function<bool()> goOn_;
    std::function<void(const std::u16string&)> waiting_;
};

}  // namespace

ScaleHold::ScaleHold(const com::OleObject& driver, bool write, std::function<bool()> goOn,
                     std::function<void(const std::u16string& holder)> waiting, bool briefly) {
    void* face = nullptr;
    // Without a dispatch or the hold face, face_ stays null, so Held and Failed both report false
    // and the destructor does nothing.
    if (!driver.Dispatch() || com::Failed(driver.Dispatch()->QueryInterface(IID_IZemtaScaleHold, &face)) ||
        face == nullptr)
        return;
    face_ = static_cast<IZemtaScaleHold*>(face);
    // The adapter lives on the stack only until the constructor returns, covering the HoldScale
    // call during which it is asked.
    WaitAsking wait(std::move(goOn), std::move(waiting));
    const com::HRESULT result =
        face_->HoldScale((write ? kHoldForWriting : 0) | (briefly ? kHoldBriefly : 0), &wait);
    // Only S_OK counts as held. A success code other than S_OK leaves both flags false.
    held_ = result == com::S_OK;
    failed_ = com::Failed(result);
}

ScaleHold::~ScaleHold() {
    if (face_ == nullptr) return;
    // ReleaseScale is called only for a hold that was taken; Release always drops the reference
    // that QueryInterface added.
    if (held_) face_->ReleaseScale();
    face_->Release();
}
