#pragma once
// The commands that act on the scale itself rather than on its tables: firmware
// transfer, key press and keyboard locks, label print, and the debug parameter
// packet. The debug packet's tag and parameter are keys the scale checks before it
// obeys: they are defined here once and go nowhere but into that packet (the traffic
// dumps mask them).

#include <cstdint>

inline constexpr uint8_t kFirmwareCommand = 15;
inline constexpr uint16_t kFirmwareBegin = 0;
inline constexpr uint16_t kFirmwareEnd = 1;

inline constexpr uint8_t kPrintLabelCommand = 33;
inline constexpr uint16_t kPrintLabel = 1;

inline constexpr uint8_t kDebugParamCommand = 68;
inline constexpr uint16_t kDebugParamKey = 0x5AD7;
inline constexpr char kDebugParamTag[5] = {'Z', 'D', 'B', 'G', 'P'};
// The debug packet is short: command, parameter, tag and the four values.
inline constexpr uint32_t kDebugParamLength = 18;

inline constexpr uint8_t kZoneLockCommand = 113;
inline constexpr uint8_t kKeyCommand = 134;
// The words a key-press packet carries in place of a key to lock or unlock the keyboard.
inline constexpr uint16_t kKeyboardLockWord = 0xFEFF;
inline constexpr uint16_t kKeyboardUnlockWord = 0xFFFF;
