/*
 * Converts between the scale's 256-byte pages or 32-byte sales records and the driver's tables,
 * and keeps no state. Each Build function zeroes the whole page before it fills its slots, so
 * bytes that no key or section uses go out as 0. Each Parse function writes only the table slots
 * its page covers. Sales records carry time stamps without a year, and SaleStampDate takes the
 * year from the PC's clock.
 */
#include "driver/engine/scale_tables.h"

#include <algorithm>

#include "driver/engine/protocol_util.h"
#include "platform/text/text.h"

// Page 0 carries table entries 0 to 83 and page 1 entries 84 to 167; bytes 252 to 255 stay 0. The
// top byte of the BCD word is dropped: 123456 becomes 0x00123456 and goes out as 0x12 0x34 0x56.
void BuildHotKeyPage(const std::array<int, 224>& table, int page, std::span<uint8_t, 256> payload) {
    std::fill(payload.begin(), payload.end(), 0);
    for (int j = 0; j < kHotKeysPerPage; ++j) {
        const uint32_t bcd = DWordToBCD(table[kHotKeysPerPage * page + j]);
        payload[3 * j] = static_cast<uint8_t>(bcd >> 16);
        payload[3 * j + 1] = static_cast<uint8_t>(bcd >> 8);
        payload[3 * j + 2] = static_cast<uint8_t>(bcd);
    }
}

void ParseHotKeyPage(std::span<const uint8_t, 256> payload, int page, std::array<int, 224>& table) {
    // A key never written (erased flash) or damaged calls up no goods.
    for (int j = 0; j < kHotKeysPerPage; ++j)
        table[kHotKeysPerPage * page + j] =
            static_cast<int>(DecimalBCD(payload.data() + 3 * j, 3).value_or(0));
}

void BuildRebatePage(const RebateTable& table, std::span<uint8_t, 256> payload) {
    std::fill(payload.begin(), payload.end(), 0);
    // Entry e is mode e / 5, section e % 5, at bytes 156 + 2e and 157 + 2e, so e = 12 is
    // table[2][2] at bytes 180 and 181. Minutes are cut down to ten-minute steps, so 8:45 goes out
    // as 8 * 6 + 4 = 52.
    for (int e = 0; e < 50; ++e) {
        const MRebateEntry& entry = table[e / 5][e % 5];
        payload[kRebatePairsAt + 2 * e] = static_cast<uint8_t>((entry.Hour * 6 + entry.Min / 10) & 0xFF);
        payload[kRebatePairsAt + 2 * e + 1] =
            entry.Rebate == 0 ? 0 : static_cast<uint8_t>(100 - entry.Rebate);
    }
}

void ParseRebatePage(std::span<const uint8_t, 256> payload, RebateTable& table) {
    for (int e = 0; e < 50; ++e) {
        const uint8_t time = payload[kRebatePairsAt + 2 * e];
        const uint8_t rebate = payload[kRebatePairsAt + 2 * e + 1];
        MRebateEntry& entry = table[e / 5][e % 5];
        // A section never written (erased flash) is none: 42:30 with 101 % is no schedule.
        if (time == 0xFF && rebate == 0xFF) {
            entry = MRebateEntry{};
            continue;
        }
        // The inverse of the build: a time byte of 52 reads as 8:40, and a rebate byte of 80 as
        // 20.
        entry.Hour = static_cast<uint8_t>(time / 6);
        entry.Min = static_cast<uint8_t>(time % 6 * 10);
        entry.Rebate = rebate == 0 ? 0 : static_cast<uint8_t>(100 - rebate);
    }
}

namespace {

// The weight unit's divisor of the raw weight; units 9 to 12 count pieces.
double WeightDivisor(int unit) {
    // Units 4 and 6 count thousandths and unit 5 tenths; every other unit keeps the raw value.
    switch (unit) {
        case 4:
        case 6:
            return 1000.0;
        case 5:
            return 10.0;
        default:
            return 1.0;
    }
}

bool EncodeStamp(int year, int month, int day, int hour, int minute, int second, double& out) {
    double date = 0.0, time = 0.0;
    if (!text::TryEncodeDate(year, month, day, date) || !text::TryEncodeTime(hour, minute, second, 0, time))
        return false;
    out = date + time;
    return true;
}

}  // namespace

// The five bytes are month, day, hour, minute and second. Read on the first day of a year, a stamp
// of 12-31 lies about 364 days ahead and falls back a year. A 02-29 fails to encode in a year
// without that day and falls back too. The year > 1 test keeps the year before at 1 or more.
double SaleStampDate(const uint8_t* stamp, double now) {
    if (!IsDecimalBCD(stamp, 5)) return 0.0;
    const int month = BCDByteToInt(stamp[0]), day = BCDByteToInt(stamp[1]), hour = BCDByteToInt(stamp[2]),
              minute = BCDByteToInt(stamp[3]), second = BCDByteToInt(stamp[4]);
    int year = 0, nowMonth = 0, nowDay = 0;
    text::DecodeDate(now, year, nowMonth, nowDay);
    double value = 0.0;
    // A scale keeps no year: a stamp that would lie in the future belongs to the year before.
    if (EncodeStamp(year, month, day, hour, minute, second, value) && value - now <= 1.0) return value;
    if (year > 1 && EncodeStamp(year - 1, month, day, hour, minute, second, value)) return value;
    return 0.0;
}

// Weight is a signed little-endian word at bytes 16-17. A unit above 12 is taken as 4. Units 9 and
// up keep the raw value as a count, so raw 1234 is 1.234 in unit 4 and 1234 in unit 9. The rebate
// byte holds 100 - r, as on the rebate page.
std::optional<MAccountData> ParseAccountRecord(const uint8_t* record, double now) {
    if (record[0] == 0xFF) return std::nullopt;
    MAccountData a;
    a.UserID = static_cast<int>(BCDToInt(record, 3));
    a.PLUNumber = static_cast<int>(BCDToInt(record + 3, 3));
    // Hundredths divided, not multiplied by 0.01, so that 12.34 comes back as 12.34.
    a.UnitPrice = static_cast<double>(BCDToInt(record + 6, 4)) / 100.0;
    a.TotalPrice = static_cast<double>(BCDToInt(record + 10, 5)) / 100.0;
    a.WeightUnit = record[15] > 12 ? 4 : record[15];
    const int16_t raw = static_cast<int16_t>(record[16] | record[17] << 8);
    a.Weight = a.WeightUnit >= 9 ? raw : raw / WeightDivisor(a.WeightUnit);
    a.SaleTime = SaleStampDate(record + 18, now);
    a.Rebate = 100 - record[23];
    a.OnLineTime = SaleStampDate(record + 24, now);
    a.Quantity = BCDByteToInt(record[29]);
    a.Clerk = record[30];
    a.MarkD = ScaleText(record + 31, 1);
    return a;
}

// Checks only the five BCD number fields, in record order, and returns the name of the first that
// fails. The stamps need no check here, since SaleStampDate gives 0 for them.
std::optional<std::string> AccountRecordFieldNotDecimal(const uint8_t* record) {
    static constexpr struct {
        const char* name;
        int at, bytes;
    } kFields[] = {{"UserID", 0, 3},
                   {"PLUNumber", 3, 3},
                   {"UnitPrice", 6, 4},
                   {"TotalPrice", 10, 5},
                   {"Quantity", 29, 1}};
    for (const auto& field : kFields)
        if (!IsDecimalBCD(record + field.at, field.bytes)) return std::string(field.name);
    return std::nullopt;
}
