#pragma once

// How a run of zemta-bench was asked for, and what a section is: a section runs its own
// measurements and reports each figure through bench::Report, so every section, the
// daemon's included, prints in the same form. A new section adds its file and one line
// to the table in bench_main.cpp.

#include <algorithm>
#include <string>
#include <vector>

namespace bench {

struct Options {
    // One transfer of each kind and few pairs: a look in a minute, not a measurement.
    bool quick = false;
    // The sections named on the command line; none named runs them all.
    std::vector<std::string> sections;
    // Set only in the run the bench starts under callgrind to count a transfer's
    // instructions (instruction_count.h): the transfer so named is counted, at a smaller
    // size; the section's other transfers run once, to bring the scale to its state.
    std::string countedTransfer;
    bool Counting() const { return !countedTransfer.empty(); }
    bool Chosen(const char* name) const {
        return sections.empty() || std::find(sections.begin(), sections.end(), name) != sections.end();
    }
};

struct Section {
    const char* name;
    // False when the section could not measure (a transfer failed, a check found the
    // data changed); a figure that misses its target is no failure of the section.
    bool (*run)(const Options& options);
};

}  // namespace bench
