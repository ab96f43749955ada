#pragma once

#include <string>

#include "bench/bench_options.h"
#include "platform/com/ole_object.h"

namespace bench {

inline constexpr int kGoods = 10000;
// The goods of the transfers whose instructions are counted under valgrind.
inline constexpr int kCountedGoods = 2000;

// The name of goods number n: every fifth is long enough to travel in a name block of its own.
std::u16string GoodsName(int n);

// Fills the driver object's goods buffer with count goods by member name, as a client does.
void FillGoods(const com::OleObject& driver, int count = kGoods);

// Sends kGoods goods to a simulated scale through the driver object and reads them back,
// each transfer timed against the replay of its own datagrams. False when a transfer
// failed or the goods came back wrong.
bool GoodsSection(const Options& options);

}  // namespace bench
