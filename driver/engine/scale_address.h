#pragma once

// Giving a scale a new address: the commands by firmware, the guard the scale checks in
// the packets that carry the serial number, and the hand-over file another program may
// leave with that number.

#include <cstdint>
#include <string>

inline constexpr uint8_t kNewAddressCommand = 21;        // firmware 2.513 on, no number
inline constexpr uint8_t kNewAddressNumberCommand = 22;  // firmware 2.513 on, with a number
inline constexpr uint8_t kOldNewAddressCommand = 15;     // older firmware
inline constexpr uint16_t kAddressNumberParameter = 1023;
// Packet bytes 257 and 258 of the packets with parameter 1023 carry this byte, twice.
inline constexpr uint8_t kAddressGuardByte = 0x5A;

// The hand-over file's name in the private temporary folder.
inline constexpr const char* kHandOverFileName = "$$zemta$$.tmp";

// The number of a hand-over file: its first 8 bytes laid over "00000000" and read as an
// integer; 0 when that text is not a number or is negative. The file is deleted whether
// or not it could be read. present tells whether there was a file at all.
int TakeHandOverNumber(const std::string& path, bool& present);
