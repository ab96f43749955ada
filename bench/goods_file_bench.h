#pragma once

namespace bench {

// Parses a 100,000-line goods file with the service's goods file reader and a
// plain line scan of the same file, and prints both rates; false when the
// reader stays under 100 MB/s or the file does not read back whole.
struct Options;

bool GoodsFileSection(const Options& options);

}  // namespace bench
