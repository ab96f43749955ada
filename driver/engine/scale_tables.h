#pragma once

// The scale's small tables on the wire: the hot-key pages (1016 and 1017), the rebate page
// and the sales records. Stateless: each turns a page into table values or back.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "driver/engine/scale_data.h"

// ---- Hot keys -------------------------------------------------------------------
inline constexpr int kHotKeysPerPage = 84;
inline constexpr int kHotKeyPages = 2;  // keys 169-224 stay in the driver
// The bytes of a page the keys fill; the rest stays 0.
inline constexpr size_t kHotKeyBytesPerPage = 3 * kHotKeysPerPage;

// Keys 84·page + j (j = 0..83) as six BCD digits each, three bytes a key; the rest 0.
// A value that has no eight-digit BCD form (negative, nine digits or more) travels as 0,
// any other as its last six digits.
void BuildHotKeyPage(const std::array<int, 224>& table, int page, std::span<uint8_t, 256> payload);
void ParseHotKeyPage(std::span<const uint8_t, 256> payload, int page, std::array<int, 224>& table);

// ---- Rebate schedules -----------------------------------------------------------
// The 50 sections as time/rebate pairs from payload byte 156 on, the five sections of mode
// 1 first; the time in ten-minute steps from midnight; a rebate r as 100 - r (0 stays 0).
inline constexpr size_t kRebatePairsAt = 156;
inline constexpr size_t kRebatePairsEnd = kRebatePairsAt + 2 * 50;
using RebateTable = std::array<std::array<MRebateEntry, 5>, 10>;
void BuildRebatePage(const RebateTable& table, std::span<uint8_t, 256> payload);
void ParseRebatePage(std::span<const uint8_t, 256> payload, RebateTable& table);

// ---- Sales records --------------------------------------------------------------
inline constexpr size_t kAccountRecordSize = 32;
inline constexpr int kAccountsPerBlock = 8;
// The block number travels in the 16-bit parameter: no more records can be asked for.
inline constexpr uint32_t kMaxAccountRecords = 65536u * kAccountsPerBlock;

// One record of a block; nothing for an empty slot (first byte 0xFF). now is the PC's
// clock (an OLE date), which gives the year of the two time stamps.
std::optional<MAccountData> ParseAccountRecord(const uint8_t* record, double now);
// The first number field of an occupied record whose digits are not all decimal (a record
// partly erased or damaged: its values cannot be told from real ones), by its member name.
std::optional<std::string> AccountRecordFieldNotDecimal(const uint8_t* record);

// A month-day-hour-minute-second stamp of the scale (packed BCD) as an OLE date: in the
// PC's current year, or the year before when that would lie more than a day after the
// PC's clock (a sale of 31 December read on 1 January) or when the day exists only in the
// year before (29 February); 0 when it forms no date (also when a digit is not decimal).
double SaleStampDate(const uint8_t* stamp, double now);
