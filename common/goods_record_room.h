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
#include <functional>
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

// A third face of the driver object, for the same two programs: the scale held for one
// object across several of its operations. Each operation of the driver takes the scale's
// lock on this computer for itself alone; a goods load of many batches, or a read of goods,
// texts and hot keys that belong together, holds it from its first call to its last, so
// that another program of this computer never reads the scale half loaded, nor writes
// between the batches. No member either: late-bound clients never see it.

// Asked now and then while a hold waits for another program's operation; false ends the
// wait (the caller was asked to stop). Waiting is told when the wait begins whom it waits
// for as the holder's lock names it (program, process, operation; empty when the holder
// names nothing), so that a window can say so while it lasts, and once more when the wait
// ends at its limit and another holds by then.
class IZemtaHoldWait {
  public:
    virtual bool GoOn() = 0;
    virtual void Waiting(const std::u16string& holder) { (void)holder; }

  protected:
    ~IZemtaHoldWait() = default;
};

inline constexpr com::GUID IID_IZemtaScaleHold = com::GuidLiteral("{5C0E3F5A-2B7D-4E8C-9A61-D4F2B8C7E915}");

// The bits of HoldScale's first argument.
inline constexpr int32_t kHoldForWriting = 1;  // alone, for a write; else shared with reads
// A short wait only (a few seconds, another program's read or short write), then refused
// (449): for a loader that has other scales to go on with.
inline constexpr int32_t kHoldBriefly = 2;

class IZemtaScaleHold : public com::IUnknown {
  public:
    // Takes the lock of the object's scale on this computer, alone for a write
    // (kHoldForWriting) or shared with other reads, waiting while another operation holds
    // it (a few seconds at most with kHoldBriefly); the object's operations then take it no more until
    // ReleaseScale or the object's end. The scale is the one the last link test found at
    // the object's address; when none was found there yet, the link test runs first. A wait
    // ends on TerminateOperation, when wait (may be null) says so, and at the driver
    // setting ScaleLockWait.
    // S_OK: held. E_FAIL: nothing held, and LastError says why: the scale did not answer
    // its link test, the wait was cancelled (8), the lock file cannot be had (48), another
    // still holds it (49, LastErrorMessage names the holder), this object holds it already
    // (50: a second hold is refused and the first stays), or an operation runs (9).
    virtual com::HRESULT HoldScale(int32_t write, IZemtaHoldWait* wait) = 0;
    // Gives the hold up; S_OK also when none was held.
    virtual com::HRESULT ReleaseScale() = 0;

  protected:
    ~IZemtaScaleHold() = default;
};

// Holds the scale of driver from its making to its end (IZemtaScaleHold), for a write or
// a read; goOn (may be empty) is asked while it waits for another program, and waiting
// (may be empty) is told once whom it waits for; briefly waits a few seconds at most. A driver object
// without the face (a test's stand-in) is held by nothing: its operations lock one by one,
// as they always did.
class ScaleHold {
  public:
    ScaleHold(const com::OleObject& driver, bool write, std::function<bool()> goOn = {},
              std::function<void(const std::u16string& holder)> waiting = {}, bool briefly = false);
    ~ScaleHold();
    ScaleHold(const ScaleHold&) = delete;
    ScaleHold& operator=(const ScaleHold&) = delete;

    // The scale is held for this object.
    bool Held() const { return face_ != nullptr && held_; }
    // No hold, and the driver's LastError says why: the caller sends or reads nothing.
    bool Failed() const { return failed_; }

  private:
    IZemtaScaleHold* face_ = nullptr;
    bool held_ = false;
    bool failed_ = false;
};
