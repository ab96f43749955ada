#pragma once
// The scale's command codes, the sub-commands that travel in the parameter, and the
// fixed pages and areas: one table for every transfer, as the scale knows them.

#include <cstddef>
#include <cstdint>

// Where the payload sits in a command packet, and its size.
inline constexpr size_t kPayloadAt = 3;
inline constexpr size_t kPayloadSize = 256;

// Command 14 carries many operations; its parameter says which.
inline constexpr uint8_t kPageCommand = 14;
inline constexpr uint16_t kSessionOpen = 1;
inline constexpr uint16_t kSessionClose = 2;
inline constexpr uint16_t kReadPage = 3;
inline constexpr uint16_t kEraseRange = 4;
inline constexpr uint16_t kWriteRebates = 9;
inline constexpr uint16_t kGoodsReadPreparation = 17;
inline constexpr uint16_t kWriteSettings = 20;
inline constexpr uint16_t kAccountInfo = 128;

// Flash pages and the areas of the page read.
inline constexpr uint16_t kIdentityPage = 4095;
inline constexpr uint16_t kNetworkPage = 1023;
inline constexpr uint16_t kStandardGoodsArea = 128;
inline constexpr uint16_t kLargeGoodsArea = 132;

inline constexpr uint8_t kWritePage = 2;
inline constexpr uint8_t kStandardGoodsCommand = 11;
inline constexpr uint8_t kServiceMessage = 19;
inline constexpr uint16_t kWriteServiceMessage = 8;
inline constexpr uint8_t kLogo = 20;
inline constexpr uint8_t kWriteRecord = 98;  // an old-layout message record
inline constexpr uint8_t kInfoBlockCommand = 103;
inline constexpr uint8_t kReadMessage = 114;
inline constexpr uint8_t kUpdateRecord = 115;  // an updated record, and every new-layout quarter
inline constexpr uint8_t kClear = 119;
inline constexpr uint8_t kOccupancyCommand = 120;
inline constexpr uint8_t kWriteTextBlock = 121;
inline constexpr uint8_t kReadTextBlock = 122;
inline constexpr uint8_t kLargeGoodsCommand = 123;
inline constexpr uint8_t kClearSales = 132;
inline constexpr uint8_t kErrorStatesCommand = 135;

// Settings, hot keys, rebate schedules and sales records.
inline constexpr uint16_t kClearAccounts = 7;
inline constexpr uint16_t kSettingsPage = 1010;
inline constexpr uint16_t kFirstHotKeyPage = 1016;  // and 1017
inline constexpr uint16_t kRebatePage = 254;
inline constexpr uint16_t kRebateArea = 130;
inline constexpr uint8_t kAccountBlockCommand = 131;
