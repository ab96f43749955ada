#pragma once

// The scale's settings block: 256 bytes that the settings write (14/20) sends and the
// settings page (1010) returns, in the same layout. One table names, for every value, the
// byte it lives in, how it is coded and the record field it comes from; the defaults, the
// writer and the reader all walk that table, so they cannot disagree on a place or a rule.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

struct MScaleData;
struct MScaleSettings;

inline constexpr size_t kSettingsBlockSize = 256;

// How a value travels.
enum class SettingsKind {
    Byte,          // an integer, its low 8 bits; read as an unsigned byte
    Flag,          // 1 or 0; read as "byte is not 0"
    InvertedFlag,  // 1 when the flag is clear; read as "byte is 0"
    MarkerFlag,    // 0xA5 when set; only 0xA5 reads as set
    Word,          // an integer, its low 16 bits little-endian; read unsigned
    AdjustedAD,    // (value + 127) mod 256; read as byte + 129
    Password,      // a decimal text as four packed-BCD digits
    Address,       // a dotted IPv4 text as four bytes, first octet first
    HexCode,       // a hexadecimal text as six bytes, most significant first
    UnitSwitches,  // the thirteen weight-unit enables as one little-endian word
};

struct SettingsField {
    const char* name;  // the field's name, as its member spells it after "Settings_"
    size_t offset;     // payload byte of the block
    SettingsKind kind;
    int MScaleSettings::*number = nullptr;
    bool MScaleSettings::*flag = nullptr;
    std::string MScaleSettings::*text = nullptr;
    int defaultNumber = 0;              // the default of a number or flag field
    const char* defaultText = nullptr;  // the default of a text field; nullptr for a password
    // Written only to firmware that knows the field (2.533 on); read always.
    bool firmwareTail = false;
};

// Every field of the block, unit switches included.
std::span<const SettingsField> SettingsFields();

// The default values: every field of the table, the unit switches on, and every password
// the driver's default password (MScaleData::FunctionPassword). SecurityID keeps its value.
void InitSettingsDefaults(MScaleData& data);

// Lays the record's settings out in block. Bytes 0-4 get the PC's date and time from now
// (an OLE date); the firmware tail only when withTail. badPassword is told the name of each
// password whose text is no whole number; the default password goes in its place.
void BuildSettingsBlock(const MScaleData& data, double now, bool withTail,
                        std::span<uint8_t, kSettingsBlockSize> block,
                        const std::function<void(const char* field)>& badPassword);

// Fills the record from a block read back: first the defaults, then every field of the
// table from its bytes. Bytes 0-4 and the reserved bytes are not used. A field whose bytes
// hold no value of its kind (a password's digits erased) keeps its default, and noValue,
// when given, is told its name. The binary fields (bytes, words, the address, the user bar
// code) take whatever their bytes hold: all ones is a value a client may write there.
void ParseSettingsBlock(std::span<const uint8_t, kSettingsBlockSize> block, MScaleData& data,
                        const std::function<void(const char* field)>& noValue = {});

// Whether a payload byte carries a value of the table as the writer lays it out (the tail
// only when withTail): what a read-back of the block compares. The date and time in bytes
// 0-4 are not among them, as the scale's clock runs on from them.
bool IsSettingsValueByte(size_t payloadByte, bool withTail);

// The payload bytes that hold passwords, for the traffic dumps to blank.
bool IsSettingsPasswordByte(size_t payloadByte);
