#pragma once

// Where the simulated scale keeps what the goods and wipe commands write, for tests that
// look into its memory or prepare it.
//
// The scale keeps its goods as a table keyed by goods number: a goods packet (11 or 123)
// stores each record it carries under the number in its bytes 36-38, replacing the
// record of that number, so batches sent one after another add up. The goods read
// preparation (14/17) lays the table out, in number order, into the pages of the goods
// area that the record size selects (128 for 64-byte records, 132 for 128-byte ones),
// where the page reads (14/3) find them. Extended-text blocks (121 writes, 122 reads) live
// in the memory's text-block store, shared with the messages.

#include <cstdint>
#include <map>
#include <vector>

#include "sim/scale_memory.h"

namespace sim {

// Areas the driver cannot ask for (its area word has 16 bits): the pages of tables written
// by commands that name no page, page number = the command's parameter. (The goods table
// has a store of its own in ScaleMemory.)
inline constexpr int kServiceMessageArea = 0x10013;
inline constexpr int kLogoArea = 0x10014;
// Areas of the page reads: goods pages by record size, label templates, rebate schedules.
inline constexpr int kStandardGoodsArea = 128;
inline constexpr int kLargeGoodsArea = 132;
inline constexpr int kLabelArea = 129;
inline constexpr int kRebateArea = 130;
inline constexpr int kSalesArea = 131;

struct IdentityConfig;
// How many goods items the scale's memory keeps: a packet with a new item beyond that is
// answered with the error "Scale flash-memory overflow" (number 3).
size_t GoodsCapacity(const IdentityConfig& identity);

// The goods number a record carries (bytes 36-38, six BCD digits).
int GoodsRecordNumber(const uint8_t* record);
// The stored goods records by number, each recordSize bytes long.
std::map<int, std::vector<uint8_t>> StoredGoods(const ScaleMemory& memory, int recordSize = 64);
// Stores a record as a goods packet would (recordSize bytes from record).
void StoreGoodsRecord(ScaleMemory& memory, const uint8_t* record, int recordSize);

}  // namespace sim
