#pragma once

#include "bench/bench_options.h"

namespace bench {

// The memory the log port holds for clients that never read: 48 clients from 6
// addresses (that never ask, ask once, or keep asking) connected while 16 KB lines
// are logged, in rounds; the highest resident
// size above the start against the cap of all clients' lines together, and the
// resident size once the clients have left against the start.
bool LogPortMemorySection(const Options& options);

}  // namespace bench
