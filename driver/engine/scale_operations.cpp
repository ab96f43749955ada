/*
 * Gives each scale operation its driver method name, the lock kind it takes (none, shared read or
 * exclusive write) and a flag, in one constant table. Compile-time checks tie row k to the
 * enumerator of value k, so a lookup is a plain array index with no search.
 */
#include "driver/engine/scale_operations.h"

#include <iterator>

namespace {

using enum ScaleOperation;
constexpr ScaleLockKind None = ScaleLockKind::None, Read = ScaleLockKind::Read, Write = ScaleLockKind::Write;

// A new operation needs its row at the same position as its enumerator, or the static_asserts
// below stop the build; GetAndClearAccount takes a write lock because it also clears.
constexpr ScaleOperationRow kOperations[] = {
    {CheckLink, "TestLink", None, true},
    {DisplayInfo, "GetDisplayInfo", None, false},
    {GetGoods, "GetAllPLU", Read, true},
    {SetGoods, "SetAllPLU", Write, true},
    {ClearGoodsAndMessages, "ClearAllPLUAndMessages", Write, true},
    {FullReset, "FullResetScale", Write, true},
    {GetMessages, "GetAllMessages", Read, true},
    {SetMessages, "SetAllMessages", Write, true},
    {GetSettings, "GetSettings", Read, true},
    {SetSettings, "SetSettings", Write, true},
    {GetHotKeys, "GetHotKeys", Read, true},
    {SetHotKeys, "SetHotKeys", Write, true},
    {GetRebates, "GetRebateSchedules", Read, true},
    {SetRebates, "SetRebateSchedules", Write, true},
    {GetAccount, "GetAccount", Read, true},
    {GetAndClearAccount, "GetAccount (and clear)", Write, true},
    {ClearAccount, "ClearAccount", Write, true},
    {SetLabelFile, "SetLabelFile", Write, true},
    {GetLabelFile, "GetLabelFile", Read, true},
    {SetFontFile, "SetFontFile", Write, true},
    {SetLogo, "SetLogoFile", Write, true},
    {FirmwareImage, "UpdateFirmware", Write, false},
    {DebugParameters, "DebugSetParam", Write, false},
    {PressKey, "PressKeyOnScale", Write, false},
    {ZoneLock, "SSSKeyboardLock", Write, false},
    {PrintLabel, "PrintLabel", Write, true},
    {SetWeightUnit, "SetWeightUnit", Write, true},
    {GetExtraMessages, "GetExtraMessages", Read, true},
    {SetExtraMessages, "SetExtraMessages", Write, true},
    {GetServiceMessage, "GetServiceMessage", Read, true},
    {SetServiceMessage, "SetServiceMessage", Write, true},
    {SetIPAddress, "SetScaleIPAddress", Write, true},
};

// Row k must name the enumerator whose value is k, e.g. row 2 must be GetGoods.
constexpr bool InOrder() {
    for (size_t k = 0; k < std::size(kOperations); ++k)
        if (static_cast<size_t>(kOperations[k].operation) != k) return false;
    return true;
}
static_assert(InOrder(), "one row per operation, in the order of the enumeration");
// InOrder alone accepts a table that stops early; this requires a row for every value up to
// SetIPAddress.
static_assert(std::size(kOperations) == static_cast<size_t>(SetIPAddress) + 1);

}  // namespace

std::span<const ScaleOperationRow> ScaleOperations() {
    return kOperations;
}

// Indexes directly, so operation must be one of the listed enumerators.
const ScaleOperationRow& ScaleOperationOf(ScaleOperation operation) {
    return kOperations[static_cast<size_t>(operation)];
}
