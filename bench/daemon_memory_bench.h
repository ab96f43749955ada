#pragma once

#include "bench/bench_options.h"

namespace bench {

// The resident size of the ZemtaService program with 255 workers, each with its own
// driver object: idle, and at its highest while 20 simulated scales load 10,000 goods.
bool DaemonMemorySection(const Options& options);

// The resident size of the ZemtaService program while a 228 MB update file of 6.8 million
// lines is read for four scales that do not answer, and while its jobs wait for their retry.
bool DaemonFileMemorySection(const Options& options);

}  // namespace bench
