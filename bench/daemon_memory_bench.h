#pragma once

#include "bench/bench_options.h"

namespace bench {

// The resident size of the ZemtaService program with 255 workers, each with its own
// driver object: idle, and at its highest while 20 simulated scales load 10,000 goods.
bool DaemonMemorySection(const Options& options);

}  // namespace bench
