#pragma once

// What the goods and message sections share: a simulated scale on the peers' core, the
// check of a member's outcome, and the timing of one transfer through the driver against
// the replay of its own datagrams.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_options.h"
#include "platform/com/ole_object.h"
#include "sim/scale_simulator.h"

namespace bench {

// A driver's transfer should cost at most this much more than its bare replay.
inline constexpr double kTransferTarget = 1.05;
// A write that reads back what it wrote should take at most this many times the exchanges
// of the write alone.
inline constexpr double kVerifiedWriteTarget = 2.1;

// A simulated scale on a free loopback address whose thread runs on the peers' core;
// nullptr (with a line printed) when none could be started.
std::unique_ptr<sim::ScaleSimulator> StartScaleOnPeerCore();

// true when the last call left no error; else prints what failed.
bool Succeeded(const com::OleObject& driver, const char* what);

// A step that calls the driver's member by name and is true when it left no error: the run
// of a transfer, or its preparation ("ClearAllPLUAndMessages" before a write, so that each
// write starts on an empty scale, as a load does).
std::function<bool()> CallMember(com::OleObject& driver, const std::string& member);

struct Transfer {
    std::string name;         // one word, the result line's first: "goods-write"
    std::string description;  // "SetAllPLU, 10000 goods"
    // Brings the scale to the state the transfer starts from (untimed, before either side);
    // false when it failed. None: the scale stays as it is.
    std::function<bool()> prepare;
    // The driver's transfer, timed; false when it failed.
    std::function<bool()> run;
    // Checks what the driver's transfer left (untimed); false when it found a fault.
    std::function<bool()> check;
    // A write that reads back what it wrote: the exchanges of the write alone and those
    // with its read-back are reported as well.
    bool verifiedWrite = false;
    // The section to run again under callgrind to count the caller's instructions per
    // exchange of this transfer (instruction_count.h); empty: not counted.
    std::string countInSection;
};

// Runs the transfer through the driver once to capture its datagrams and warm both sides,
// then in pairs, driver and replay, the one and the other first by turns. Reports the
// median of the per-pair ratios and their spread against kTransferTarget, and prints the
// caller's processor time per exchange on each side, and the caller's instructions per
// exchange when the transfer names a section to count them in (not with --quick). In the
// counting run itself it counts the transfer named there once on each side instead.
// False when a run failed.
bool TimeTransfer(sim::ScaleSimulator& scale, const Transfer& transfer, const Options& options);

}  // namespace bench
