#pragma once

// The bare side of every transfer: the very datagrams the driver sent in it, taken from
// the simulated scale's journal and sent again with plain socket calls to the same scale,
// each waiting for its reply as the driver waits. The scale does the same work for both,
// so what the driver's run costs beyond the replay is the driver's own.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/scale_simulator.h"

namespace bench {

class Replay {
  public:
    // A socket of its own for the scale at address:port. Throws std::runtime_error.
    Replay(const std::string& address, uint16_t port);
    ~Replay();
    Replay(const Replay&) = delete;
    Replay& operator=(const Replay&) = delete;

    // Takes the requests of one transfer and the replies the scale gave the driver. Throws
    // std::runtime_error when a request went unanswered: the replay would wait for it.
    void Capture(const std::vector<sim::JournalEntry>& journal);
    size_t Exchanges() const { return count_; }

    // Sends every request in turn, waiting for each reply, and gives the seconds that took.
    // Only then does it compare the replies with the driver's: a scale found in another
    // state than the driver's run left it in throws std::runtime_error. counted: the
    // exchanges, what the seconds cover, are counted in the instruction count's run.
    double Run(bool counted = false);

  private:
    int fd_ = -1;
    uint32_t scaleAddress_ = 0;  // network byte order
    uint16_t scalePort_ = 0;     // network byte order
    std::vector<uint8_t> requests_, replies_;
    size_t count_ = 0;
    // Where each request and each reply starts, and at the end where the last one ends.
    std::vector<size_t> requestAt_{0}, replyAt_{0};
    std::vector<uint8_t> received_;  // a slot of kSlot bytes per exchange
    std::vector<size_t> receivedLength_;
};

}  // namespace bench
