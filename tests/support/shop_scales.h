#pragma once
// Simulated scales as a shop has them: each with a serial number of its own. The driver's
// lock of a scale (and its record of the long-text area) goes by the serial number, so
// simulated scales left at the simulator's one default serial would wait for each other's
// loads whenever two threads, drivers or programs use them at once, as no shop's scales do.

#include <atomic>
#include <memory>
#include <string>

#include "sim/scale_simulator.h"

namespace testutil {

// Gives the scale the serial number 2000nnnn (number below 10,000).
inline void GiveShopSerialNumber(sim::ScaleSimulator& scale, int number) {
    sim::NetworkConfig network = scale.Network();
    network.serialNumber = std::to_string(20000000 + number % 10000);
    scale.SetNetwork(network);
}

// A simulated scale on a free loopback address with the next serial number of this
// process (20000001, 20000002, ...); nullptr when no address is free.
inline std::unique_ptr<sim::ScaleSimulator> StartShopScale() {
    static std::atomic<int> started{0};
    std::unique_ptr<sim::ScaleSimulator> scale = sim::ScaleSimulator::StartUdp();
    if (scale) GiveShopSerialNumber(*scale, ++started);
    return scale;
}

}  // namespace testutil
