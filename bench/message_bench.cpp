#include "bench/message_bench.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "platform/com/ole_object.h"
#include "tests/support/scale_simulator.h"

using com::Variant;

namespace bench {

namespace {

constexpr int kMessages = 1000;
constexpr int kRounds = 5;
constexpr double kTimeTarget = 1.3;

// Three lines a message; every tenth message carries a second line long enough for an
// extended text on the old layout.
std::u16string MessageLine(int number, int line) {
    std::string text = "Message " + std::to_string(number) + " line " + std::to_string(line) + " ";
    const size_t length = line == 2 && number % 10 == 0 ? 300 : 20 + number % 30;
    while (text.size() < length) text += static_cast<char>('a' + text.size() % 26);
    return std::u16string(text.begin(), text.end());
}

constexpr int kLines = 3;

void FillMessages(const com::OleObject& driver) {
    driver.Call("InitBufferMessages");
    for (int number = 1; number <= kMessages; ++number) {
        driver.Call("AddMessageToBuffer");
        for (int line = 1; line <= kLines; ++line)
            driver.Put("Message_Line" + std::to_string(line), Variant(MessageLine(number, line)));
    }
}

bool Succeeded(const com::OleObject& driver, const char* what) {
    const int error = driver.Get("LastError").ToInt();
    if (error == 0) return true;
    std::printf("  %s failed: %d %s\n", what, error, driver.Get("LastErrorMessage").ToUtf8().c_str());
    return false;
}

// Every message came back with the lines it was sent with.
bool ReadBackWhole(const com::OleObject& driver) {
    for (int number = 1; number <= kMessages; ++number) {
        driver.Put("Message_CurrentNo", Variant(number));
        for (int line = 1; line <= kLines; ++line) {
            if (driver.Get("Message_Line" + std::to_string(line)).ToText() != MessageLine(number, line)) {
                std::printf("  message %d line %d came back changed\n", number, line);
                return false;
            }
        }
    }
    return true;
}

bool RunLayout(const char* name, int structure) {
    std::unique_ptr<sim::ScaleSimulator> scale;
    {
        Placement::PeerThreads onPeerCore;
        scale = sim::ScaleSimulator::StartUdp();
    }
    if (!scale) {
        std::printf("  no loopback address for the simulated scale\n");
        return false;
    }
    sim::IdentityConfig identity = scale->Identity();
    identity.structure = static_cast<uint8_t>(structure);
    identity.maxMessages = 4000;
    scale->SetIdentity(identity);

    com::OleObject driver = com::CreateOleObject("ZemtaDriver.ZemtaOLEDriver");
    driver.Put("IPAddress", Variant::FromUtf8(scale->Address()));
    FillMessages(driver);

    // Driver and bare exchanges take turns in every round, as many tries each, so a load
    // that comes and goes on the machine weighs on both alike; the best of each counts.
    constexpr double kNone = std::numeric_limits<double>::max();
    double writeSeconds = kNone, readSeconds = kNone, bareWrite = kNone, bareRead = kNone;
    size_t writeExchanges = 0, readExchanges = 0;
    for (int round = 0; round < kRounds; ++round) {
        // Each write starts on an empty scale, as a load does, so the chains start anew.
        driver.Call("ClearAllPLUAndMessages");
        if (!Succeeded(driver, "ClearAllPLUAndMessages")) return false;
        if (round > 0) FillMessages(driver);  // the read replaced the buffer

        scale->ClearJournal();
        Stopwatch writeWatch;
        driver.Call("UpdateAllMessages");
        writeSeconds = std::min(writeSeconds, writeWatch.Seconds());
        if (!Succeeded(driver, "UpdateAllMessages")) return false;
        writeExchanges = scale->Journal().size();
        bareWrite = std::min(bareWrite, BareExchanges(static_cast<int>(writeExchanges), 1));

        scale->ClearJournal();
        Stopwatch readWatch;
        driver.Call("GetAllMessages");
        readSeconds = std::min(readSeconds, readWatch.Seconds());
        if (!Succeeded(driver, "GetAllMessages")) return false;
        readExchanges = scale->Journal().size();
        bareRead = std::min(bareRead, BareExchanges(static_cast<int>(readExchanges), 259));
    }
    if (!ReadBackWhole(driver)) return false;

    std::printf("  %s: %d messages of %d lines; best of %d rounds\n", name, kMessages, kLines, kRounds);
    PrintRatio("UpdateAllMessages (" + std::to_string(writeExchanges) + " exchanges)", writeSeconds,
               bareWrite, kTimeTarget);
    PrintRatio("GetAllMessages (" + std::to_string(readExchanges) + " exchanges)", readSeconds, bareRead,
               kTimeTarget);
    return true;
}

}  // namespace

bool MessageSection() {
    const bool oldLayout = RunLayout("old layout, every tenth text extended", 0);
    const bool newLayout = RunLayout("new layout", 1);
    return oldLayout && newLayout;
}

}  // namespace bench
