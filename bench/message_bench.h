#pragma once

#include "bench/bench_options.h"

namespace bench {

// Sends 1,000 messages to a simulated scale through the driver object and reads them back,
// on the old layout (every tenth text in an extended-text chain) and, unless quick, on the
// new one, each transfer timed against the replay of its own datagrams. False when a
// transfer failed or a text came back changed.
bool MessageSection(const Options& options);

}  // namespace bench
