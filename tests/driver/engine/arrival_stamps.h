#pragma once

// The kernel switches arrival stamps on for the whole host a moment after the first socket
// asks for them (and off again after the last one closes); a datagram that comes in
// before that carries no stamp and is taken as it comes. Tests of the stamp check hold
// one stamping socket of their own open and wait until a datagram it sends itself comes
// back stamped.

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/io/udp_socket.h"

class ArrivalStampsOn {
  public:
    ArrivalStampsOn() {
        socket_.StampArrivals();
        if (!socket_.Bind("127.0.0.1", 0)) return;
        const io::UdpEndpoint self{0x7F000001, socket_.LocalPort()};
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        const uint8_t probe = 0;
        std::vector<uint8_t> got;
        io::UdpEndpoint from;
        int64_t stamp = 0;
        while (!on_ && std::chrono::steady_clock::now() < giveUp) {
            if (socket_.SendTo(self, &probe, 1) && socket_.ReceiveFrom(got, from, 100))
                on_ = socket_.LastArrival(stamp);
            if (!on_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    bool On() const { return on_; }

  private:
    io::UdpSocket socket_;
    bool on_ = false;
};
