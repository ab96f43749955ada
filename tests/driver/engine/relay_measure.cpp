// zemta-relay-measure: the long measures of the driver on a noisy network, not part of
// the suite (scripts/relay-measures runs it). For one noise mode of the test relay, it
// writes and reads goods through the relay again and again and sorts every transfer into
// right (success, and exactly the data written), failed with a code, or wrong with
// success, the fault that must never happen. The time-outs are the production ones
// unless ZEMTA_TEST_TIMEOUT_PERCENT says otherwise.
//
//   zemta-relay-measure MODE [RUNS] [GOODS] [FIRST]
//   MODE: doubled, late, late-many, reordered, lost, cut, doubled-ack-lost, doubled-ack-held,
//   daily-updates, messages-doubled-ack-held
//   FIRST: the number of the first run (default 1); run n uses the noise seed n, so
//   several processes can share one measure's seeds between them.
//   daily-updates: a shop's daily message load, not goods: each run writes the same 50 long
//   messages (line 1 of 250 characters, a short line 2) 30 times through the relay with the
//   noise of doubled, each write judged by what the scale then holds, and reads them back
//   through the relay after each; GOODS is not used.
//   messages-doubled-ack-held: each run writes 300 long messages straight to the scale, then
//   300 changed ones through the relay with three in ten acknowledgements doubled and the
//   request after each lost, and reads the scale straight: a failed write is right when
//   every message reads as its old or its new text, whole; GOODS is not used.
//
// Exit status 0 when no transfer was wrong with success and, through a link that only doubles
// (doubled, daily-updates), none failed; 1 otherwise; 2 on bad use.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/system_log.h"
#include "driver/engine/message_buffer.h"
#include "driver/engine/plu_buffer.h"
#include "driver/engine/scale_data.h"
#include "driver/engine/udp_module.h"
#include "sim/goods_commands.h"
#include "sim/scale_simulator.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/udp_relay.h"

namespace {

bool NoiseFor(const std::string& mode, int timeout, sim::RelayNoise& noise) {
    if (mode == "doubled" || mode == "daily-updates") {
        noise.duplicateReplies = 0.10;
        noise.duplicateWithinMs = 50;
    } else if (mode == "late") {
        noise.delayReplies = 0.05;
        noise.delayMinMs = timeout * 9 / 10;
        noise.delayMaxMs = timeout * 2;
    } else if (mode == "late-many") {
        noise.delayReplies = 0.40;
        noise.delayMinMs = timeout / 2;
        noise.delayMaxMs = timeout * 2;
    } else if (mode == "reordered") {
        noise.reorderReplies = 0.10;
        noise.reorderHoldMs = timeout / 2;
    } else if (mode == "lost") {
        noise.dropRequests = noise.dropReplies = 0.05;
    } else if (mode == "cut") {
        noise.truncateReplies = 0.10;
    } else if (mode == "doubled-ack-lost") {
        noise.duplicateReplies = 0.05;
        noise.duplicateWithinMs = 50;
        noise.dropRequests = 0.05;
    } else if (mode == "messages-doubled-ack-held") {
        noise.doubledAckDropNext = 0.3;
        noise.doubledAckHeldMs = 20;
    } else if (mode == "doubled-ack-held") {
        // The copy of an acknowledgement held until the next request went out, and that
        // request lost: the copy answers it. Drawn together, not by chance alone.
        noise.doubledAckDropNext = 0.05;
        noise.doubledAckHeldMs = 20;
    } else {
        return false;
    }
    return true;
}

void Fill(MScaleData& data, int count, int run) {
    data.PLUBuffer.clear();
    for (int number = 1; number <= count; ++number) {
        AddPLUToBuffer(data);
        MPLUData& item = data.PLUBuffer.back();
        item.Number = number;
        item.Name = "Goods " + std::to_string(number) + " run " + std::to_string(run);
        item.Price = (number * 7 + run) % 100000 / 100.0;
    }
}

bool Same(const std::vector<MPLUData>& a, const std::vector<MPLUData>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].Number != b[i].Number || a[i].Name != b[i].Name || a[i].Price != b[i].Price) return false;
    return true;
}

// The daily message load: messages 1..50, line 1 of 250 characters and a short line 2.
constexpr int kDailyMessages = 50, kDailyUpdates = 30;

std::vector<std::string> DailyLines(int number) {
    std::string line1 = "Ingredients of " + std::to_string(number) + ": ";
    line1.resize(250, static_cast<char>('a' + number % 26));
    return {line1, "Keep cool " + std::to_string(number)};
}

void FillDaily(MScaleData& data) {
    InitBufferMessages(data);
    for (int number = 1; number <= kDailyMessages; ++number) {
        const std::vector<std::string> lines = DailyLines(number);
        for (size_t k = 0; k < lines.size(); ++k)
            SetMessageLine(data.MessageBuffer[static_cast<size_t>(number) - 1], static_cast<int>(k) + 1,
                           lines[k]);
    }
}

bool DailyHeld(const MScaleData& data) {
    for (int number = 1; number <= kDailyMessages; ++number) {
        const std::vector<std::string> lines = DailyLines(number);
        const MMessage& message = data.MessageBuffer[static_cast<size_t>(number) - 1];
        for (int k = 1; k <= kMessageLineCount; ++k)
            if (MessageLine(message, k) != (k <= 2 ? lines[static_cast<size_t>(k) - 1] : std::string()))
                return false;
    }
    return true;
}

// The message load of messages-doubled-ack-held: 300 messages of one 250-character line.
constexpr int kChangedMessages = 300;

std::string ChangedLine(int number, int run, bool changed) {
    std::string line = (changed ? "New " : "Old ") + std::to_string(run) + " " + std::to_string(number) + " ";
    line.resize(250, static_cast<char>('a' + number % 26));
    return line;
}

void FillChanged(MScaleData& data, int run, bool changed) {
    InitBufferMessages(data);
    for (int number = 1; number <= kChangedMessages; ++number)
        SetMessageLine(data.MessageBuffer[static_cast<size_t>(number) - 1], 1,
                       ChangedLine(number, run, changed));
}

// How many messages read as their new text; -1 when one reads as neither text whole.
int ChangedHeld(const MScaleData& data, int run) {
    int changed = 0;
    for (int number = 1; number <= kChangedMessages; ++number) {
        const MMessage& message = data.MessageBuffer[static_cast<size_t>(number) - 1];
        for (int k = 2; k <= kMessageLineCount; ++k)
            if (!MessageLine(message, k).empty()) return -1;
        const std::string line = MessageLine(message, 1);
        if (line == ChangedLine(number, run, true))
            ++changed;
        else if (line != ChangedLine(number, run, false))
            return -1;
    }
    return changed;
}

struct Tally {
    int right = 0, failed = 0, wrong = 0;
    int failedWhole = 0;  // of those failed, writes after which the scale held all they wrote
    void Print(const char* what) const {
        std::printf("  %-6s right %d, failed with a code %d, wrong with success %d\n", what, right, failed,
                    wrong);
        if (failedWhole > 0)
            std::printf("  %-6s failed while the scale held exactly what was written: %d\n", what,
                        failedWhole);
    }
};

// A link that only doubles loses nothing: every transfer through it must go, and one that
// fails counts against the measure as much as one wrong with success.
bool NothingLost(const std::string& mode) {
    return mode == "doubled" || mode == "daily-updates";
}

int Outcome(const std::string& mode, const Tally& writes, const Tally& reads) {
    if (writes.wrong + reads.wrong > 0) return 1;
    if (NothingLost(mode) && writes.failed + reads.failed > 0) {
        std::printf("  the link lost nothing, yet %d write(s) and %d read(s) failed\n", writes.failed,
                    reads.failed);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::printf(
            "usage: zemta-relay-measure MODE [RUNS] [GOODS] [FIRST]\n"
            "Writes and reads GOODS goods (default 1000) RUNS times (default 100) through the test\n"
            "relay in one noise mode and sorts each transfer into right, failed with a code, or\n"
            "wrong with success. MODE: doubled, late, late-many, reordered, lost, cut,\n"
            "doubled-ack-lost, doubled-ack-held, daily-updates (30 updates of 50 long messages a run),\n"
            "messages-doubled-ack-held (300 changed long messages a run, every message read after).\n"
            "Run n uses noise seed n, starting at FIRST (default 1).\n"
            "Exit status 0 when no transfer was wrong with success (and, in the modes that lose\n"
            "nothing, doubled and daily-updates, none failed), 1 otherwise, 2 on bad use.\n");
        return 0;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: zemta-relay-measure MODE [RUNS] [GOODS] [FIRST]\n");
        return 2;
    }
    const std::string mode = argv[1];
    const int runs = argc > 2 ? std::atoi(argv[2]) : 100;
    const int goods = argc > 3 ? std::atoi(argv[3]) : 1000;
    const int first = argc > 4 ? std::atoi(argv[4]) : 1;
    sim::RelayNoise noise;
    if (!NoiseFor(mode, TUDPModule::ScaledTimeout(1000), noise) || runs <= 0 || goods <= 0 || first <= 0) {
        std::fprintf(stderr, "zemta-relay-measure: unknown mode or bad count\n");
        return 2;
    }

    const std::string dir = testutil::MakeScratchFolder("zemta-relay-measure").string();
    setenv("ZEMTA_REGISTRY", (dir + "/registry.reg").c_str(), 1);
    TSystemLog log(0);
    log.SetLevel(5);
    log.SetFileName(dir + "/ZemtaDriver.log");
    MScaleData data;
    data.SystemLog = &log;
    TUDPModule engine(&data);
    data.Engine = &engine;
    std::unique_ptr<sim::ScaleSimulator> scale = sim::ScaleSimulator::StartUdp();
    if (!scale) return 2;
    scale->KeepJournal(false);

    Tally writes, reads;
    if (mode == "daily-updates") {
        for (int run = first; run < first + runs; ++run) {
            std::unique_ptr<sim::UdpRelay> relay = sim::UdpRelay::Start(scale->Address(), scale->Port());
            if (!relay) return 2;
            sim::RelayNoise seeded = noise;
            seeded.seed = static_cast<uint32_t>(run);
            relay->SetNoise(seeded);
            data.IPAddress = scale->Address();
            if (!engine.ClearAllPLUAndMessages()) return 2;
            for (int day = 1; day <= kDailyUpdates; ++day) {
                data.IPAddress = relay->Address();
                FillDaily(data);
                const bool wrote = engine.UpdateAllMessages();
                const int writeCode = data.ResultCode;
                std::this_thread::sleep_for(std::chrono::milliseconds(noise.duplicateWithinMs + 200));
                data.IPAddress = scale->Address();
                if (!engine.GetAllMessages(0xFFFF)) return 2;
                const bool held = DailyHeld(data);
                if (!wrote) {
                    ++writes.failed;
                    if (held) {
                        ++writes.failedWhole;
                        std::printf(
                            "  run %d, day %d: write failed with code %d, the scale holds the texts "
                            "as written\n",
                            run, day, writeCode);
                    }
                } else if (held) {
                    ++writes.right;
                } else {
                    ++writes.wrong;
                    std::printf("  run %d, day %d: write reported success, the scale holds other texts\n",
                                run, day);
                }
                data.IPAddress = relay->Address();
                const bool read = engine.GetAllMessages(0xFFFF);
                const bool readRight = read && DailyHeld(data);
                if (!read) {
                    ++reads.failed;
                } else if (readRight) {
                    ++reads.right;
                } else {
                    ++reads.wrong;
                    std::printf("  run %d, day %d: read reported success with other texts\n", run, day);
                }
            }
            std::printf("  run %d: noise struck %d datagrams; so far writes %d/%d/%d, reads %d/%d/%d\n", run,
                        relay->Struck(), writes.right, writes.failed, writes.wrong, reads.right, reads.failed,
                        reads.wrong);
            std::fflush(stdout);
        }
        std::printf("%-17s %d runs of %d updates of %d long messages, time-outs %d ms:\n", mode.c_str(), runs,
                    kDailyUpdates, kDailyMessages, TUDPModule::ScaledTimeout(1000));
        writes.Print("writes");
        reads.Print("reads");
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
        return Outcome(mode, writes, reads);
    }
    if (mode == "messages-doubled-ack-held") {
        for (int run = first; run < first + runs; ++run) {
            std::unique_ptr<sim::UdpRelay> relay = sim::UdpRelay::Start(scale->Address(), scale->Port());
            if (!relay) return 2;
            sim::RelayNoise seeded = noise;
            seeded.seed = static_cast<uint32_t>(run);
            relay->SetNoise(seeded);
            data.IPAddress = scale->Address();
            FillChanged(data, run, false);
            if (!engine.ClearAllPLUAndMessages() || !engine.UpdateAllMessages()) return 2;
            data.IPAddress = relay->Address();
            FillChanged(data, run, true);
            const bool wrote = engine.UpdateAllMessages();
            const int writeCode = data.ResultCode;
            relay->WaitQuiet(200, 10000);
            data.IPAddress = scale->Address();
            const bool read = engine.GetAllMessages(0xFFFF);
            const int changed = read ? ChangedHeld(data, run) : -1;
            if (wrote && changed == kChangedMessages) {
                ++writes.right;
            } else if (!wrote && changed >= 0) {
                ++writes.failed;
            } else {
                ++writes.wrong;
                std::printf("  run %d: write %s (code %d), then the read %s (code %d), %d message(s) new\n",
                            run, wrote ? "reported success" : "failed", writeCode, read ? "went" : "failed",
                            data.ResultCode, changed);
            }
            std::printf(
                "  run %d: noise struck %d datagrams; write %s (code %d), %d of %d messages new; so "
                "far %d/%d/%d\n",
                run, relay->Struck(), wrote ? "went" : "failed", writeCode, changed, kChangedMessages,
                writes.right, writes.failed, writes.wrong);
            std::fflush(stdout);
        }
        std::printf("%-17s %d runs of %d changed long messages, time-outs %d ms:\n", mode.c_str(), runs,
                    kChangedMessages, TUDPModule::ScaledTimeout(1000));
        std::printf("  (failed with a code: every message then read as its old or its new text)\n");
        writes.Print("writes");
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
        return writes.wrong == 0 ? 0 : 1;
    }
    for (int run = first; run < first + runs; ++run) {
        std::unique_ptr<sim::UdpRelay> relay = sim::UdpRelay::Start(scale->Address(), scale->Port());
        if (!relay) return 2;
        sim::RelayNoise seeded = noise;
        seeded.seed = static_cast<uint32_t>(run);
        relay->SetNoise(seeded);

        // A write into an empty scale, judged by what the scale then holds.
        scale->Memory().Clear();
        Fill(data, goods, run);
        const std::vector<MPLUData> written = data.PLUBuffer;
        data.IPAddress = relay->Address();
        const bool wrote = engine.SetAllPLU(0xFFFF);
        const int writeCode = data.ResultCode;
        // Requests the relay still holds or carries reach the scale before it is read:
        // the read judges what the write left, not a race with the write's last packets.
        std::this_thread::sleep_for(std::chrono::milliseconds(noise.delayMaxMs + noise.duplicateWithinMs +
                                                              noise.reorderHoldMs + 200));
        data.IPAddress = scale->Address();
        data.PLUBuffer.clear();
        if (!engine.GetAllPLU(0xFFFF)) return 2;
        const bool stored = Same(data.PLUBuffer, written);
        const size_t held = data.PLUBuffer.size();
        // The read below must find the goods written, whatever the write left.
        if (!stored) {
            data.PLUBuffer = written;
            if (!engine.SetAllPLU(0xFFFF)) return 2;
        }
        if (!wrote) {
            ++writes.failed;
            // A failure over a scale that holds the write whole is no harm, but it is a write
            // the shop loads again for nothing.
            if (stored) {
                ++writes.failedWhole;
                std::printf("  run %d: write failed with code %d, the scale holds exactly what was written\n",
                            run, writeCode);
            }
        } else if (stored) {
            ++writes.right;
        } else {
            ++writes.wrong;
            std::printf(
                "  run %d: write reported success, the scale holds %zu goods, not the %d as written\n", run,
                held, goods);
        }

        // A read of what the scale holds.
        data.IPAddress = relay->Address();
        data.PLUBuffer.clear();
        const bool read = engine.GetAllPLU(0xFFFF);
        const int readCode = data.ResultCode;
        const bool readRight = read && Same(data.PLUBuffer, written);
        if (!read) {
            ++reads.failed;
        } else if (readRight) {
            ++reads.right;
        } else {
            ++reads.wrong;
            std::printf("  run %d: read reported success with %zu goods, not the %d stored\n", run,
                        data.PLUBuffer.size(), goods);
        }
        // One line per run, so that a measure stopped early still gives its counts.
        std::printf(
            "  run %d: noise struck %d datagrams; write %s (code %d), read %s (code %d); so far writes "
            "%d/%d/%d, "
            "reads %d/%d/%d\n",
            run, relay->Struck(),
            !wrote   ? "failed"
            : stored ? "right"
                     : "WRONG",
            writeCode,
            !read       ? "failed"
            : readRight ? "right"
                        : "WRONG",
            readCode, writes.right, writes.failed, writes.wrong, reads.right, reads.failed, reads.wrong);
        std::fflush(stdout);
    }
    std::printf("%-17s %d runs of %d goods, time-outs %d ms:\n", mode.c_str(), runs, goods,
                TUDPModule::ScaledTimeout(1000));
    writes.Print("writes");
    reads.Print("reads");
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return Outcome(mode, writes, reads);
}
