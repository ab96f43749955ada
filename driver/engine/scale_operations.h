#pragma once

// Every operation of the engine that talks to a scale, and how it takes the scale's lock
// on this machine (scale_lock.h): shared for a read, alone for a write. The operation frame
// (TUDPModule::RunOperation) takes the lock from this table and nowhere else, so no
// operation can forget it.
//
// The lock is named by the scale's serial number. The frame takes it before the first
// packet when the object knows the serial number of the scale at its address (its link test
// or an earlier operation read it); otherwise the operation's own steps read it first
// (session, identity, serial number: reads that change nothing) and the lock is taken there,
// before anything is written. An operation whose steps never read it (a key, the keyboard
// locks, the debug parameters, a firmware image) reads it first, once per object and address.
// The link test and the display read take no lock: they read what the scale says about
// itself (identity, serial number, state), the link test names the lock in the first place,
// and the firmware runner must find a restarted scale while another program waits.

#include <cstdint>
#include <span>

enum class ScaleLockKind : uint8_t { None, Read, Write };

enum class ScaleOperation : uint8_t {
    CheckLink,
    DisplayInfo,
    GetGoods,
    SetGoods,
    ClearGoodsAndMessages,
    FullReset,
    GetMessages,
    SetMessages,
    GetSettings,
    SetSettings,
    GetHotKeys,
    SetHotKeys,
    GetRebates,
    SetRebates,
    GetAccount,
    GetAndClearAccount,
    ClearAccount,
    SetLabelFile,
    GetLabelFile,
    SetFontFile,
    SetLogo,
    FirmwareImage,
    DebugParameters,
    PressKey,
    ZoneLock,
    PrintLabel,
    SetWeightUnit,
    GetExtraMessages,
    SetExtraMessages,
    GetServiceMessage,
    SetServiceMessage,
    SetIPAddress,
};

struct ScaleOperationRow {
    ScaleOperation operation;
    const char* name;  // for the holder line and the log
    ScaleLockKind lock;
    // Its own steps read the serial number before anything they write.
    bool readsSerialNumber;
};

// One row per operation, in the order of the enumeration.
std::span<const ScaleOperationRow> ScaleOperations();
const ScaleOperationRow& ScaleOperationOf(ScaleOperation operation);
