#pragma once

// The simulated scale's sales records: what the sales commands serve, and the helpers a
// test uses to give the scale records.
//
// The records live in the pages of kSalesArea, block b (eight records of 32 bytes) in page
// b, and the count the account information reports (14/128, payload bytes 4-7 big-endian)
// in a page of its own, so a test may report more or fewer records than the blocks hold.
// Both clears (132 after a read, 14/7 on request) forget records and count.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/scale_memory.h"

namespace sim {

using SalesRecordBytes = std::array<uint8_t, 32>;

// One sale as the scale stores it; the encoder writes every field as given (BCD where the
// layout wants it), so impossible dates and units can be served.
struct SalesRecord {
    int userId = 0;          // six BCD digits
    int pluNumber = 0;       // six BCD digits
    int64_t unitPrice = 0;   // hundredths, eight BCD digits
    int64_t totalPrice = 0;  // hundredths, ten BCD digits
    uint8_t weightUnit = 4;
    int16_t weight = 0;  // raw, little-endian
    int saleMonth = 1, saleDay = 1, saleHour = 0, saleMinute = 0, saleSecond = 0;
    uint8_t rebate = 100;  // the byte: 100 - percent
    int onLineMonth = 1, onLineDay = 1, onLineHour = 0, onLineMinute = 0, onLineSecond = 0;
    int quantity = 0;  // one BCD byte
    uint8_t clerk = 0;
    uint8_t mark = 'A';
};

SalesRecordBytes EncodeSalesRecord(const SalesRecord& record);
// An empty slot: a record whose first byte is 0xFF.
SalesRecordBytes EmptySalesSlot();

// Replaces the scale's records; the count becomes records.size().
void StoreSalesRecords(ScaleMemory& memory, const std::vector<SalesRecordBytes>& records);
// The count the account information reports, whatever the blocks hold.
void SetSalesCount(ScaleMemory& memory, uint32_t count);
uint32_t SalesCount(const ScaleMemory& memory);

}  // namespace sim
