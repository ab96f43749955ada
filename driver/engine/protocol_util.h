#pragma once

// Field codecs of the scale's command packets: packed BCD, binary words, byte
// arrays, the 7-bit serial frame and the hexadecimal traffic dumps. Stateless.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Size of a command packet and of a data reply.
inline constexpr size_t kPacketSize = 259;
// A packet with its 16-bit sum, as the serial frame carries it.
inline constexpr size_t kSummedPacketSize = 261;
// Size of a serial frame: start byte, 38 groups of data and flag bytes, end byte.
inline constexpr size_t kFrameSize = 301;

// Writes the high byte of value, then the low byte.
void StoreWordBE(uint8_t* target, uint16_t value);
// Writes count copies of value; nothing when count is 0 or less.
void FillBytes(uint8_t* target, int count, uint8_t value);
// A new array holding copies of the block's first count bytes (empty for count <= 0).
std::vector<uint8_t> BytesFromBlock(const void* block, int count);
// An 8-bit text of the same length holding the same bytes.
std::string BytesToAnsiString(const std::vector<uint8_t>& bytes);

// One BCD byte for 0..99; 0 for anything longer.
uint8_t ByteToBCD(uint8_t value);
// Four BCD digits (0x1957 for 1957) for 0..9999; 0 for a negative value or more digits.
uint16_t WordToBCD(int value);
// Eight BCD digits (0x00000907 for 907) for 0..99999999; 0 for a negative value or more digits.
uint32_t DWordToBCD(int64_t value);
// High nibble * 10 + low nibble; nibbles above 9 count with their value.
int BCDByteToInt(uint8_t value);
// The four nibbles, most significant first, as thousands, hundreds, tens and units.
int BCDWordToInt(uint16_t value);
// count BCD bytes, first byte most significant; 0 for count 0 or less.
int64_t BCDToInt(const uint8_t* source, int count);
// Whether each nibble of count BCD bytes is a decimal digit. A field of erased flash (0xFF
// bytes) or a damaged one is no number: read as one, 0xFF would pass for 165 a byte.
bool IsDecimalBCD(const uint8_t* source, int count);
// The value of count BCD bytes, or nothing when a nibble is not a decimal digit.
std::optional<int64_t> DecimalBCD(const uint8_t* source, int count);
// A text field as the scale keeps it, without what is no text: the NUL bytes that pad a
// shorter text and whatever follows the first of them (erased flash after a terminator),
// and a field of erased flash alone (0xFF bytes only, "яяя…" in Windows-1251), which holds
// no text. A text that ends in 0xFF letters before its padding, or fills the field with
// them after other letters, keeps them: they are the letter "я".
std::string ScaleText(const uint8_t* bytes, size_t length);
// The same text as a view of the bytes, for a reader that copies it once.
std::string_view ScaleTextView(const uint8_t* bytes, size_t length);
// The same for a field whose record or page shows that a write filled it (bytes the writer
// puts beside it hold no erased flash): a field of 0xFF bytes alone is then a text of the
// letter "я" that fills it, not erased flash. written false: ScaleTextView.
std::string_view ScaleTextView(const uint8_t* bytes, size_t length, bool written);
std::string ScaleText(const uint8_t* bytes, size_t length, bool written);
// Writes the low 2 x count decimal digits of value as count BCD bytes, most significant
// first. count above 8 (or below 0) throws std::runtime_error with the 1251 text of
// "Ошибка преобразования числа в BCD!" and writes nothing. A value of more than 16
// characters writes nothing. A negative value has no BCD form and writes count zero bytes.
void IntToBCDBytes(uint8_t* target, int count, int64_t value);
bool IsLeapYear(int year);

// Builds the serial frame of a packet. The packet is grown to at least 261 bytes (added
// bytes are 0) and its 16-bit sum of bytes 0..258 is stored in bytes 259 (low) and 260
// (high); frame becomes exactly 301 bytes.
void Encode7BitFrame(std::vector<uint8_t>& packet, std::vector<uint8_t>& frame);
// Checks and unpacks a frame. A shorter frame counts as padded with zeros (and so fails
// the high-bit test); a longer one is refused. On success packet holds exactly the 259
// packet bytes; on failure its content is unspecified.
bool Decode7BitFrame(const std::vector<uint8_t>& frame, std::vector<uint8_t>& packet);

enum class HexLogDirection { Send, Receive };

// The traffic file beside a log: the log's extension replaced by "." + host + ".hex.log"
// (or ".hex.log" when host is empty).
std::string HexLogFileName(const std::string& logFileName, const std::string& host);
// Appends one dump block of packet to the per-host traffic file. The file is created
// owner-only (0600), and writers are serialised by an exclusive lock. False when the file
// cannot be opened or written; nothing else reports that failure.
bool WriteHexLogEx(const std::vector<uint8_t>& packet, HexLogDirection direction,
                   const std::string& logFileName, const std::string& host);
bool WriteHexLogEx(const uint8_t* packet, size_t length, HexLogDirection direction,
                   const std::string& logFileName, const std::string& host);
// The same into the plain traffic file (extension replaced by ".hex.log").
bool WriteHexLog(const std::vector<uint8_t>& packet, HexLogDirection direction,
                 const std::string& logFileName);
bool WriteHexLog(const uint8_t* packet, size_t length, HexLogDirection direction,
                 const std::string& logFileName);
