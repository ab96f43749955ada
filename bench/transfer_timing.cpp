#include "bench/transfer_timing.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "bench/bench_support.h"

namespace bench {

std::unique_ptr<sim::ScaleSimulator> StartScaleOnPeerCore() {
    std::unique_ptr<sim::ScaleSimulator> scale;
    {
        Placement::PeerThreads onPeerCore;
        scale = sim::ScaleSimulator::StartUdp();
    }
    if (!scale) std::printf("  no loopback address for the simulated scale\n");
    return scale;
}

bool Succeeded(const com::OleObject& driver, const char* what) {
    const int error = driver.Get("LastError").ToInt();
    if (error == 0) return true;
    std::printf("  %s failed: %d %s\n", what, error, driver.Get("LastErrorMessage").ToUtf8().c_str());
    return false;
}

bool TimeWriteAndRead(com::OleObject& driver, sim::ScaleSimulator& scale, const std::string& writeMethod,
                      const std::string& readMethod, const std::function<void(int round)>& prepare,
                      const std::function<bool()>& checkRead, TransferTimes& times) {
    constexpr double kNone = std::numeric_limits<double>::max();
    times = TransferTimes{kNone, kNone, kNone, kNone, 0, 0};
    for (int round = 0; round < kRounds; ++round) {
        // Each write starts on an empty scale, as a load does.
        driver.Call("ClearAllPLUAndMessages");
        if (!Succeeded(driver, "ClearAllPLUAndMessages")) return false;
        prepare(round);

        scale.ClearJournal();
        Stopwatch writeWatch;
        driver.Call(writeMethod);
        times.write = std::min(times.write, writeWatch.Seconds());
        if (!Succeeded(driver, writeMethod.c_str())) return false;
        times.writeExchanges = scale.Journal().size();
        times.bareWrite = std::min(times.bareWrite, BareExchanges(static_cast<int>(times.writeExchanges), 1));

        scale.ClearJournal();
        Stopwatch readWatch;
        driver.Call(readMethod);
        times.read = std::min(times.read, readWatch.Seconds());
        if (!Succeeded(driver, readMethod.c_str())) return false;
        times.readExchanges = scale.Journal().size();
        times.bareRead = std::min(times.bareRead, BareExchanges(static_cast<int>(times.readExchanges), 259));
        if (!checkRead()) return false;
    }
    return true;
}

void PrintTransferRatios(const std::string& writeMethod, const std::string& readMethod,
                         const TransferTimes& times) {
    PrintRatio(writeMethod + " (" + std::to_string(times.writeExchanges) + " exchanges)", times.write,
               times.bareWrite, kTimeTarget);
    PrintRatio(readMethod + " (" + std::to_string(times.readExchanges) + " exchanges)", times.read,
               times.bareRead, kTimeTarget);
}

}  // namespace bench
