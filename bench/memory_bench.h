#pragma once

#include "bench/bench_options.h"

namespace bench {

// Weighs a driver object on the heap: empty, and with kGoods goods in its buffer.
bool MemorySection(const Options& options);

}  // namespace bench
