#pragma once

#include "bench/bench_options.h"

namespace bench {

// The resident size of the ZemtaService program with 255 workers, each with its own
// driver object: idle, and at its highest while 20 simulated scales load 10,000 goods.
bool DaemonMemorySection(const Options& options);

// The resident size of the ZemtaService program while a 228 MB update file of 6.8 million
// lines is dropped for four scales that do not answer, and while its jobs wait for their
// retry; and the time from the drop until they all wait.
bool DaemonFileMemorySection(const Options& options);

// The check pass of a goods job (every goods number noted once) over a file whose numbers
// rise to 999999, against the same file falling: the same time, whatever the order.
bool GoodsCheckSection(const Options& options);

}  // namespace bench
