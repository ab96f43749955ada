#pragma once

#include "bench/bench_options.h"

namespace bench {

// Five workers, five scales that do not answer (switched off) and five that do, each with a
// goods file of its own: the silent scales' jobs are taken and fail first, then the
// answering scales' files come; prints when the last answering scale was loaded, counted
// from the moment their jobs exist, against two of the workers' scan intervals.
bool SilentScalesSection(const Options& options);

}  // namespace bench
