#pragma once
// A second face of the driver object, for the loading daemon: how much of a goods name
// the scale's record carries. It is no member: late-bound clients, by name or by number,
// never see it, and the daemon asks the object for it by this interface's number, as
// any component object is asked for an interface it offers besides its dispatch one.
// Both sides read this header; neither links the other.

#include <cstdint>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/interfaces.h"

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
