#pragma once

// What the goods and message sections share: a simulated scale on the peers' core, the
// check of a member's outcome, and the rounds that time a write and a read through the
// driver against as many bare exchanges.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/com/ole_object.h"
#include "tests/support/scale_simulator.h"

namespace bench {

inline constexpr int kRounds = 5;
inline constexpr double kTimeTarget = 1.3;

// A simulated scale on a free loopback address whose thread runs on the peers' core;
// nullptr (with a line printed) when none could be started.
std::unique_ptr<sim::ScaleSimulator> StartScaleOnPeerCore();

// true when the last call left no error; else prints what failed.
bool Succeeded(const com::OleObject& driver, const char* what);

// The best of kRounds for each side, and the exchanges each transfer took.
struct TransferTimes {
    double write = 0, read = 0, bareWrite = 0, bareRead = 0;
    size_t writeExchanges = 0, readExchanges = 0;
};

// Each round erases the scale, runs prepare (which may refill the buffer), times the
// member writeMethod and then readMethod, and after each times the same number of bare
// exchanges (1-byte acknowledgements for the write, 259-byte replies for the read), so a
// load that comes and goes on the machine weighs on both alike. checkRead runs after
// every read. false when a call or a check failed.
bool TimeWriteAndRead(com::OleObject& driver, sim::ScaleSimulator& scale, const std::string& writeMethod,
                      const std::string& readMethod, const std::function<void(int round)>& prepare,
                      const std::function<bool()>& checkRead, TransferTimes& times);

// The two result lines of a write and a read.
void PrintTransferRatios(const std::string& writeMethod, const std::string& readMethod,
                         const TransferTimes& times);

}  // namespace bench
