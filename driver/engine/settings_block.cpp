/*
 * Describes the scale's settings record as one table of fields, each with a name, a payload
 * offset, a kind, a member pointer and a default. That single table drives filling the defaults,
 * building the block, parsing it back, and telling which payload bytes hold values or passwords.
 * Build zeroes the block, writes the PC's date and time into bytes 0-4, then writes each field by
 * its kind. Parse resets the defaults first, then overwrites every field from the block, tail
 * fields included. Tail fields are written, and counted as value bytes, only when the caller asks
 * for the tail.
 */
#include "driver/engine/settings_block.h"

#include <array>
#include <functional>
#include <optional>

#include "common/system_utils.h"
#include "driver/engine/protocol_util.h"
#include "driver/engine/scale_data.h"
#include "platform/text/text.h"

namespace {

using K = SettingsKind;
using S = MScaleSettings;

// Binds an int member. The kind defaults to Byte, and tail marks a field that is skipped unless
// the tail is asked for.
SettingsField Number(const char* name, size_t offset, int S::*field, int def, K kind = K::Byte,
                     bool tail = false) {
    SettingsField f{name, offset, kind};
    f.number = field;
    f.defaultNumber = def;
    f.firmwareTail = tail;
    return f;
}

// Binds a bool member; a nonzero default turns the flag on in InitSettingsDefaults.
SettingsField Flag(const char* name, size_t offset, bool S::*field, int def, K kind = K::Flag,
                   bool tail = false) {
    SettingsField f{name, offset, kind};
    f.flag = field;
    f.defaultNumber = def;
    f.firmwareTail = tail;
    return f;
}

// Binds a string member. The password rows pass a null default, which InitSettingsDefaults never
// assigns, because it gives those rows the function password instead.
SettingsField Text(const char* name, size_t offset, std::string S::*field, K kind, const char* def) {
    SettingsField f{name, offset, kind};
    f.text = field;
    f.defaultText = def;
    return f;
}

// In the order of the record's fields.
const std::array<SettingsField, 60> kFields = {
    Number("PaperType", 11, &S::PaperType, 0),
    Number("LabelType", 10, &S::LabelType, 6),
    Number("BarcodeType", 26, &S::BarcodeType, 0),
    Number("DateFormat", 12, &S::DateFormat, 0),
    Number("YearFormat", 37, &S::YearFormat, 0),
    Number("PackageTolerance", 5, &S::PackageTolerance, 5),
    Number("DecimalPosition", 17, &S::DecimalPosition, 2),
    Number("TotalPricePrecision", 25, &S::TotalPricePrecision, 2),
    Number("Rounding", 36, &S::Rounding, 5),
    Number("Message", 46, &S::Message, 0),
    Number("Message2", 47, &S::Message2, 0),
    Number("18Barcode", 48, &S::Barcode18, 0),
    Number("AccountType", 49, &S::AccountType, 0),
    Flag("UseNewShelfMode", 62, &S::UseNewShelfMode, 0),
    Flag("PrintBackground", 7, &S::PrintBackground, 1, K::InvertedFlag),
    Flag("UseExtendedHotKey", 39, &S::UseExtendedHotKey, 0),
    Flag("PrintWeightUnitOfUnitPrice", 13, &S::PrintWeightUnitOfUnitPrice, 1),
    Flag("PrintTime", 35, &S::PrintTime, 0),
    Flag("PrintDiscountMark", 40, &S::PrintDiscountMark, 1, K::InvertedFlag),
    Flag("PrintWeightUnitOfWeight", 14, &S::PrintWeightUnitOfWeight, 1),
    Flag("PrintQuantity", 45, &S::PrintQuantity, 0),
    Flag("UseOriginalPriceOnBarcode", 44, &S::UseOriginalPriceOnBarcode, 0),
    Flag("UpdateTimeFromPCOnConnect", 52, &S::UpdateTimeFromPCOnConnect, 1, K::InvertedFlag),
    Flag("AntiWind", 53, &S::AntiWind, 0, K::InvertedFlag),
    Flag("AutoNameWidth", 59, &S::AutoNameWidth, 1, K::InvertedFlag),
    Flag("TotalPriceDiscount", 61, &S::TotalPriceDiscount, 0),
    Flag("LockPrice", 64, &S::LockPrice, 0),
    Flag("RebateTo23Dep", 66, &S::RebateTo23Dep, 0),
    Flag("NoGapLabel", 63, &S::NoGapLabel, 0, K::MarkerFlag),
    Flag("UseExtShelfTime", 73, &S::UseExtShelfTime, 1),
    Flag("AllowPrintZeroWeight", 81, &S::AllowPrintZeroWeight, 0, K::InvertedFlag),
    Number("PrintDensity", 6, &S::PrintDensity, 3),
    Number("PrintSpeed", 38, &S::PrintSpeed, 0),
    Number("PrintDirection", 50, &S::PrintDirection, 0),
    Number("PaperAlign", 9, &S::PaperAlign, 9),
    Number("HorOffset", 51, &S::HorOffset, 0),
    Number("DisplayBrightness", 60, &S::DisplayBrightness, 0),
    Number("AD", 18, &S::AD, 16000, K::Word),
    Number("AdjustedAD", 20, &S::AdjustedAD, 129, K::AdjustedAD),
    Number("SaleDateAdjust", 74, &S::SaleDateAdjust, 0),
    Text("ServerIP", 67, &S::ServerIP, K::Address, "192.168.0.1"),
    Flag("LockSystemFunction", 21, &S::LockSystemFunction, 0),
    Flag("LockAccountFunction", 22, &S::LockAccountFunction, 0),
    Flag("LockPLUFunction", 24, &S::LockPLUFunction, 0),
    Flag("LockDiscountFunction", 23, &S::LockDiscountFunction, 0),
    Flag("LockPriceFunction", 41, &S::LockPriceFunction, 0),
    Flag("LockTareFunction", 54, &S::LockTareFunction, 0),
    Flag("OnlyPLUKey", 8, &S::OnlyPLUKey, 0),
    Text("SystemPassword", 27, &S::SystemPassword, K::Password, nullptr),
    Text("AccountPassword", 29, &S::AccountPassword, K::Password, nullptr),
    Text("PLUPassword", 33, &S::PLUPassword, K::Password, nullptr),
    Text("DiscountPassword", 31, &S::DiscountPassword, K::Password, nullptr),
    Text("PricePassword", 42, &S::PricePassword, K::Password, nullptr),
    Text("TarePassword", 55, &S::TarePassword, K::Password, nullptr),
    Text("UserBarCode", 75, &S::UserBarCode, K::HexCode, "000000000000"),
    Number("AlignPLUName", 85, &S::AlignPLUName, 0, K::Byte, true),
    Flag("PrintTestLabel", 86, &S::PrintTestLabel, 0, K::Flag, true),
    Flag("CheckPrintCover", 87, &S::CheckPrintCover, 0, K::Flag, true),
    Number("DisplayContrast", 82, &S::DisplayContrast, 0, K::Byte, true),
    SettingsField{"En", 15, K::UnitSwitches},
};

// Bit of each unit switch in the word of bytes 15-16, in the order of Settings_En
// (50g, g, 10g, 100g, Kg, Oz, Lb, 500g, 600g, PCS_g, PCS_Kg, PCS_Oz, PCS_Lb). Bits 7, 14 and
// 15 are never set.
constexpr std::array<int, 13> kUnitBits = {6, 0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13};

// Returns -1 for any character that is not a hexadecimal digit, which makes HexCodeValue give 0.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The user bar code as a number: the whole text must be hexadecimal digits, at most
// sixteen of them significant; anything else is 0.
uint64_t HexCodeValue(const std::string& text) {
    if (text.empty()) return 0;
    uint64_t value = 0;
    int significant = 0;
    for (char c : text) {
        const int digit = HexDigit(c);
        if (digit < 0) return 0;
        // Leading zeros are skipped before counting, so "00ABC" gives 0xABC and "000000000000"
        // gives 0 with no significant digit.
        if (significant == 0 && digit == 0) continue;
        // A seventeenth significant digit would not fit in 64 bits, so the whole value becomes 0.
        if (++significant > 16) return 0;
        value = value << 4 | static_cast<uint64_t>(digit);
    }
    return value;
}

// The digits Parse writes, so a parsed user bar code always comes back in uppercase.
const char kHexUpper[] = "0123456789ABCDEF";

// When the text is not an integer, the function password is written instead and the callback
// receives the field name.
void WritePassword(const std::string& text, int fallback, uint8_t* target, const char* name,
                   const std::function<void(const char*)>& badPassword) {
    int value = 0;
    if (!text::TryStrToInt(text, value)) {
        value = fallback;
        if (badPassword) badPassword(name);
    }
    // The last four decimal digits of the low 16 bits.
    IntToBCDBytes(target, 2, value & 0xFFFF);
}

}  // namespace

std::span<const SettingsField> SettingsFields() {
    return kFields;
}

// Every password field gets the function password as decimal text, and all 13 unit switches are
// turned on.
void InitSettingsDefaults(MScaleData& data) {
    MScaleSettings& s = data.SettingsData;
    const std::string password = std::to_string(data.FunctionPassword);
    for (const SettingsField& f : kFields) {
        if (f.number) s.*f.number = f.defaultNumber;
        if (f.flag) s.*f.flag = f.defaultNumber != 0;
        if (f.text) s.*f.text = f.kind == K::Password ? password : f.defaultText;
    }
    data.Settings_En.fill(true);
}

void BuildSettingsBlock(const MScaleData& data, double now, bool withTail,
                        std::span<uint8_t, kSettingsBlockSize> block,
                        const std::function<void(const char* field)>& badPassword) {
    std::fill(block.begin(), block.end(), 0);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
    text::DecodeDateTime(now, year, month, day, hour, minute, second, msec);
    // Day, month, two-digit year, hour and minute in BCD; seconds are not written. Only the year's
    // last two digits go out, so a year ending in 07 is written as 0x07.
    block[0] = ByteToBCD(static_cast<uint8_t>(day));
    block[1] = ByteToBCD(static_cast<uint8_t>(month));
    block[2] = ByteToBCD(static_cast<uint8_t>(year % 100));
    block[3] = ByteToBCD(static_cast<uint8_t>(hour));
    block[4] = ByteToBCD(static_cast<uint8_t>(minute));

    const MScaleSettings& s = data.SettingsData;
    for (const SettingsField& f : kFields) {
        // Without the tail, these bytes keep the 0 from the fill.
        if (f.firmwareTail && !withTail) continue;
        uint8_t* at = block.data() + f.offset;
        switch (f.kind) {
            case K::Byte:
                *at = static_cast<uint8_t>(s.*f.number & 0xFF);
                break;
            case K::Flag:
                *at = s.*f.flag ? 1 : 0;
                break;
            case K::InvertedFlag:
                *at = s.*f.flag ? 0 : 1;
                break;
            case K::MarkerFlag:
                *at = s.*f.flag ? 0xA5 : 0;
                break;
            case K::Word:
                // Low byte first: AD 16000 (0x3E80) goes out as 0x80 0x3E.
                at[0] = static_cast<uint8_t>(s.*f.number & 0xFF);
                at[1] = static_cast<uint8_t>((s.*f.number >> 8) & 0xFF);
                break;
            case K::AdjustedAD:
                *at = static_cast<uint8_t>((static_cast<uint32_t>(s.*f.number) + 127u) & 0xFF);
                break;
            case K::Password:
                WritePassword(s.*f.text, data.FunctionPassword, at, f.name, badPassword);
                break;
            case K::Address: {
                const uint32_t address = IPStrToInt(s.*f.text);
                // The top byte of the IPStrToInt value goes first, in the order Parse turns the
                // four bytes back into dotted text.
                for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(address >> (24 - 8 * i));
                break;
            }
            case K::HexCode: {
                const uint64_t code = HexCodeValue(s.*f.text);
                // The low 48 bits go out, most significant byte first, so only the last twelve hex
                // digits of a longer code travel.
                for (int i = 0; i < 6; ++i) at[i] = static_cast<uint8_t>(code >> (40 - 8 * i));
                break;
            }
            case K::UnitSwitches: {
                uint16_t word = 0;
                for (size_t i = 0; i < kUnitBits.size(); ++i)
                    if (data.Settings_En[i]) word |= static_cast<uint16_t>(1u << kUnitBits[i]);
                at[0] = static_cast<uint8_t>(word & 0xFF);
                at[1] = static_cast<uint8_t>(word >> 8);
                break;
            }
        }
    }
}

void ParseSettingsBlock(std::span<const uint8_t, kSettingsBlockSize> block, MScaleData& data,
                        const std::function<void(const char* field)>& noValue) {
    // Defaults come first, so a password field whose bytes are not decimal keeps the function
    // password.
    InitSettingsDefaults(data);
    MScaleSettings& s = data.SettingsData;
    for (const SettingsField& f : kFields) {
        const uint8_t* at = block.data() + f.offset;
        switch (f.kind) {
            case K::Byte:
                s.*f.number = at[0];
                break;
            case K::Flag:
                // Any nonzero byte reads as on, while MarkerFlag reads as on only for exactly
                // 0xA5.
                s.*f.flag = at[0] != 0;
                break;
            case K::InvertedFlag:
                s.*f.flag = at[0] == 0;
                break;
            case K::MarkerFlag:
                s.*f.flag = at[0] == 0xA5;
                break;
            case K::Word:
                // An unsigned little-endian word, from 0 to 65535.
                s.*f.number = at[0] | at[1] << 8;
                break;
            case K::AdjustedAD:
                s.*f.number = at[0] + 129;
                break;
            case K::Password:
                // Four digits the scale keeps packed: bytes that are no packed decimal digits
                // (erased flash) hold no password, and the default stays, as a write of the
                // block puts it there.
                if (const std::optional<int64_t> value = DecimalBCD(at, 2)) {
                    s.*f.text = std::to_string(*value);
                } else if (noValue) {
                    noValue(f.name);
                }
                break;
            case K::Address:
                s.*f.text = std::to_string(at[0]) + "." + std::to_string(at[1]) + "." +
                            std::to_string(at[2]) + "." + std::to_string(at[3]);
                break;
            case K::HexCode: {
                std::string code;
                for (int i = 0; i < 6; ++i) {
                    // Always twelve digits, leading zeros included.
                    code += kHexUpper[at[i] >> 4];
                    code += kHexUpper[at[i] & 0x0F];
                }
                s.*f.text = code;
                break;
            }
            case K::UnitSwitches: {
                const uint16_t word = static_cast<uint16_t>(at[0] | at[1] << 8);
                for (size_t i = 0; i < kUnitBits.size(); ++i)
                    data.Settings_En[i] = (word >> kUnitBits[i]) & 1;
                break;
            }
        }
    }
}

namespace {

// The number of bytes each kind takes from its offset. Byte, the three flag kinds and AdjustedAD
// take one.
size_t ValueWidth(SettingsKind kind) {
    switch (kind) {
        case K::Word:
        case K::Password:
        case K::UnitSwitches:
            return 2;
        case K::Address:
            return 4;
        case K::HexCode:
            return 6;
        default:
            return 1;
    }
}

}  // namespace

// Bytes 0 to 4, the date and time, belong to no field and give false. Byte 19 gives true as the
// high byte of AD. Byte 85 gives true only when the tail is asked for.
bool IsSettingsValueByte(size_t payloadByte, bool withTail) {
    for (const SettingsField& f : kFields) {
        if (f.firmwareTail && !withTail) continue;
        if (payloadByte >= f.offset && payloadByte < f.offset + ValueWidth(f.kind)) return true;
    }
    return false;
}

// The two BCD bytes of each of the six password fields, for example bytes 27 and 28 for
// SystemPassword.
bool IsSettingsPasswordByte(size_t payloadByte) {
    for (const SettingsField& f : kFields) {
        if (f.kind == K::Password && (payloadByte == f.offset || payloadByte == f.offset + 1)) return true;
    }
    return false;
}
