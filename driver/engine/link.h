#pragma once

// One way to reach a scale: the engine's exchanges are written once over this small
// interface, and each transport (UDP, serial line) fills it in.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

using LinkClock = std::chrono::steady_clock;

// A failure of the socket or serial layer while sending: the exchange cannot go on.
class LinkError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class Link {
  public:
    virtual ~Link();

    virtual bool IsOpen() const = 0;
    virtual void Close() = 0;
    // Throws away whatever already waits, so that a late answer to an earlier packet is
    // never taken for the answer to the next one.
    virtual void Drain() = 0;
    // Puts the bytes on the line as they are; throws LinkError when that fails.
    virtual void Send(const uint8_t* data, size_t length) = 0;
    // What the scale answers before the deadline, at most maxLength bytes. UDP: one
    // datagram from the scale's own address and port (others are ignored); serial: the
    // bytes read until maxLength arrived or the deadline passed. Empty on silence.
    virtual std::vector<uint8_t> Receive(size_t maxLength, LinkClock::time_point deadline) = 0;
    // The same into reply, whose room is kept from one exchange to the next.
    virtual void ReceiveInto(std::vector<uint8_t>& reply, size_t maxLength, LinkClock::time_point deadline) {
        reply = Receive(maxLength, deadline);
    }
};
