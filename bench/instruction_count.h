#pragma once

// The caller's instructions per exchange: the figure of a transfer that does not depend on
// the machine's load. Hardware counters are not to be had everywhere, so the count comes
// from valgrind's callgrind: the bench runs itself again under it, on a smaller transfer,
// and has callgrind count only the calling thread and only while a counted side runs (the
// driver's member call, the replay's exchange loop: what the timing covers). The scale's
// thread and everything around the two runs are not counted.

#include <cstddef>
#include <cstdint>
#include <string>

#include "bench/bench_options.h"

namespace bench {

// Inside the counting run: what the calling thread runs between these two is counted, and
// the count is written out under the side's name ("driver", "replay").
void StartCounting();
void StopCounting(const char* side);
// The counting run is done with its counted transfer: the rest of it runs at full speed.
// Prints what the transfer was and how many exchanges it had, for the run that started it.
void EndCounting(const std::string& what, size_t exchanges);

struct InstructionCount {
    bool measured = false;
    std::string why;  // when not measured: what stood in the way
    uint64_t driver = 0, replay = 0;
    size_t exchanges = 0;
    std::string what;  // the transfer counted ("SetAllPLU, 2000 goods")
};

// Runs the section again under callgrind with only the named transfer counted, and reads
// the totals.
InstructionCount CountInstructions(const std::string& section, const std::string& transfer);

// The line printed under a transfer's timing: instructions per exchange on each side, or
// why they could not be counted.
std::string InstructionLine(const InstructionCount& count);

}  // namespace bench
