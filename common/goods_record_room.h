#pragma once
// A second face of the driver object, for the loading daemon and the scale data editor:
// how much of a goods name the scale's record carries. It is no member: late-bound
// clients, by name or by number, never see it, and our own programs ask the object for it
// by this interface's number, as any component object is asked for an interface it
// offers besides its dispatch one. Both sides read this header; neither links the other.
//
// Below it, the one check both senders make with it before a scale's goods are cleared,
// so that the daemon and the editor never judge one name differently.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/interfaces.h"
#include "platform/com/ole_object.h"

inline constexpr com::GUID IID_IZemtaGoodsRecordRoom =
    com::GuidLiteral("{A00AC3B6-78AC-42CE-AD51-31BD34DBC803}");

class IZemtaGoodsRecordRoom : public com::IUnknown {
  public:
    // The longest goods name, in bytes, that the scale's record carries whole as the last
    // session found the scale (its record size and long-name room) and with
    // EnableLongText as it stands. S_OK, or E_POINTER for a null room.
    virtual com::HRESULT GetPLUNameRoom(int32_t* room) = 0;

  protected:
    ~IZemtaGoodsRecordRoom() = default;
};

// The longest goods name, in bytes, that the scale of driver carries whole (the last
// session's findings, EnableLongText as it stands), asked of the object's goods-record
// face. Throws com::OleError when the object has no such face or does not answer.
int32_t PLUNameRoom(const com::OleObject& driver);

// A goods name of nameBytes bytes (Windows-1251) that a scale with room bytes of name
// (PLUNameRoom) cannot carry, said as "40 bytes, but the scale keeps 36 with
// EnableLongText off" or "… in its goods record"; nothing when it fits.
std::optional<std::string> GoodsNameRoomMisfit(size_t nameBytes, int32_t room, bool longTexts);
