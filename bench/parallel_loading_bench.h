#pragma once

#include "bench/bench_options.h"

namespace bench {

// The daemon loading one goods file of 10,000 goods into 20 simulated scales with 5
// workers and with 20 workers, against one scale with one worker, the scales answering
// each packet after a real scale's few milliseconds; prints the ratio of each to the one
// scale's time (four rounds of five: 4.0, and twenty at once: 1.0, when the workers do not
// slow one another).
bool ParallelLoadingSection(const Options& options);

}  // namespace bench
