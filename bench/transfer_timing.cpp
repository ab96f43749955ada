#include "bench/transfer_timing.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <vector>

#include "bench/bench_support.h"
#include "bench/instruction_count.h"
#include "bench/replay.h"

namespace bench {

namespace {

// How many pairs a transfer gets. On a busy machine one pair's ratio swings widely, and
// only the number of pairs steadies the median: a transfer keeps adding pairs until its
// time is spent, so a short one gets many. Every transfer has at least the first count and
// at most the second, and no pair starts once the time is up and the least are in. Pairs
// stop at an even count, so each side has gone first as often as the other.
struct PairPlan {
    int least, most;
    double seconds;
};
constexpr PairPlan kPlan{16, 200, 40};
constexpr PairPlan kQuickPlan{6, 40, 8};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One timed run of either side, and the processor time the calling thread spent in it.
struct Run {
    double seconds = 0;
    ThreadTimes cpu;
};

}  // namespace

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

std::function<bool()> CallMember(com::OleObject& driver, const std::string& member) {
    return [&driver, member] {
        driver.Call(member);
        return Succeeded(driver, member.c_str());
    };
}

bool TimeTransfer(sim::ScaleSimulator& scale, const Transfer& transfer, const Options& options) {
    try {
        Replay replay(scale.Address(), scale.Port());
        // Each side starts from the same state of the scale and an empty journal, so the
        // scale's own work (journal included) is the same for both.
        size_t writeAlone = 0;
        // counted: the run's instructions are counted (only in the counting run).
        auto driverRun = [&](Run& run, bool counted = false) {
            if (transfer.prepare && !transfer.prepare()) return false;
            scale.ClearJournal();
            const ThreadTimes cpuBefore = ThreadTimes::Now();
            Stopwatch watch;
            if (counted) StartCounting();
            const bool ok = transfer.run();
            if (counted) StopCounting("driver");
            run.seconds = watch.Seconds();
            run.cpu = ThreadTimes::Now() - cpuBefore;
            if (!ok || (transfer.check && !transfer.check())) return false;
            // The replay that follows sends what this very run sent.
            const std::vector<sim::JournalEntry> journal = scale.Journal();
            replay.Capture(journal);
            writeAlone = sim::WriteAloneExchanges(journal);
            return true;
        };
        auto replayRun = [&](Run& run, bool counted = false) {
            if (transfer.prepare && !transfer.prepare()) return false;
            scale.ClearJournal();
            const ThreadTimes cpuBefore = ThreadTimes::Now();
            run.seconds = replay.Run(counted);
            run.cpu = ThreadTimes::Now() - cpuBefore;
            return true;
        };

        if (options.Counting() && transfer.name != options.countedTransfer) {
            // Another transfer of the section in the counting run: it only brings the
            // scale to the state the counted one starts from.
            Run once;
            return driverRun(once);
        }

        // The first of each side is untimed: it captures the datagrams and warms caches,
        // the allocator and the scale's journal.
        Run warm;
        if (!driverRun(warm) || !replayRun(warm)) return false;

        if (options.Counting()) {
            Run counted;
            if (!driverRun(counted, true) || !replayRun(counted, true)) return false;
            EndCounting(transfer.description, replay.Exchanges());
            return true;
        }

        const PairPlan plan = options.quick ? kQuickPlan : kPlan;
        std::vector<double> ratios, driverSeconds, replaySeconds;
        ThreadTimes driverCpu, replayCpu;
        Stopwatch elapsed;
        for (int pair = 0; pair < plan.most; ++pair) {
            if (pair >= plan.least && pair % 2 == 0 && elapsed.Seconds() > plan.seconds) break;
            Run driver, bare;
            // The side that runs second may find warmer caches or a quieter machine: each
            // goes first in every other pair.
            const bool ok =
                pair % 2 == 0 ? driverRun(driver) && replayRun(bare) : replayRun(bare) && driverRun(driver);
            if (!ok) return false;
            ratios.push_back(driver.seconds / bare.seconds);
            driverSeconds.push_back(driver.seconds);
            replaySeconds.push_back(bare.seconds);
            driverCpu = {driverCpu.user + driver.cpu.user, driverCpu.system + driver.cpu.system};
            replayCpu = {replayCpu.user + bare.cpu.user, replayCpu.system + bare.cpu.system};
        }

        const auto [least, most] = std::minmax_element(ratios.begin(), ratios.end());
        const double exchanges = static_cast<double>(replay.Exchanges());
        const double perExchangeUs = 1e6 / (exchanges * static_cast<double>(ratios.size()));
        Figure figure;
        figure.name = transfer.name;
        figure.description = transfer.description + ", " + std::to_string(replay.Exchanges()) +
                             " exchanges, " + std::to_string(ratios.size()) + " pairs, median driver " +
                             FixedText(Median(driverSeconds) * 1e3, 1) + " ms, replay " +
                             FixedText(Median(replaySeconds) * 1e3, 1) + " ms";
        figure.quantity = "ratio";
        figure.value = Median(ratios);
        figure.detail = "spread " + FixedText(*least, 2) + "-" + FixedText(*most, 2);
        figure.target = kTransferTarget;
        // Three decimals, so that a median just above its target never prints as equal to it.
        figure.decimals = 3;
        Report(figure);
        if (transfer.verifiedWrite && writeAlone > 0) {
            Figure exchangesFigure;
            exchangesFigure.name = transfer.name + "-exchanges";
            exchangesFigure.description = "exchanges of the write with its read-back against the write alone";
            exchangesFigure.quantity = "ratio";
            exchangesFigure.value = exchanges / static_cast<double>(writeAlone);
            exchangesFigure.detail = std::to_string(replay.Exchanges()) + " with the read-back, " +
                                     std::to_string(writeAlone) + " of the write alone";
            exchangesFigure.target = kVerifiedWriteTarget;
            exchangesFigure.decimals = 3;
            Report(exchangesFigure);
        }
        std::printf(
            "    caller's processor time per exchange: driver user %.2f us, system %.2f us;"
            " replay user %.2f us, system %.2f us\n",
            driverCpu.user * perExchangeUs, driverCpu.system * perExchangeUs, replayCpu.user * perExchangeUs,
            replayCpu.system * perExchangeUs);
        if (!transfer.countInSection.empty()) {
            if (options.quick)
                std::printf(
                    "    caller's instructions per exchange: not counted with --quick (zemta-bench %s "
                    "counts them under valgrind)\n",
                    transfer.countInSection.c_str());
            else
                std::printf(
                    "%s\n",
                    InstructionLine(CountInstructions(transfer.countInSection, transfer.name)).c_str());
        }
        return true;
    } catch (const std::exception& e) {
        std::printf("  %s: %s\n", transfer.name.c_str(), e.what());
        return false;
    }
}

}  // namespace bench
