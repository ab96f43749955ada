#pragma once

#include "bench/bench_options.h"

namespace bench {

// The daemon loading one goods file of 10,000 goods into 20 simulated scales with 5
// workers, against one scale with one worker; prints the ratio of the two times
// (four rounds of five: 4.0 when the workers do not slow one another).
bool ParallelLoadingSection(const Options& options);

}  // namespace bench
