#include "bench/message_bench.h"

#include <cstdio>
#include <memory>
#include <string>

#include "bench/transfer_timing.h"
#include "platform/com/ole_object.h"
#include "sim/scale_simulator.h"

using com::Variant;

namespace bench {

namespace {

constexpr int kMessages = 1000;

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

bool RunLayout(const char* layout, const char* description, int structure, const Options& options) {
    std::unique_ptr<sim::ScaleSimulator> scale = StartScaleOnPeerCore();
    if (!scale) return false;
    sim::IdentityConfig identity = scale->Identity();
    identity.structure = static_cast<uint8_t>(structure);
    identity.maxMessages = 4000;
    scale->SetIdentity(identity);

    com::OleObject driver = com::CreateOleObject("ZemtaDriver.ZemtaOLEDriver");
    driver.Put("IPAddress", Variant::FromUtf8(scale->Address()));
    FillMessages(driver);

    const std::string messages =
        std::to_string(kMessages) + " messages of " + std::to_string(kLines) + " lines, " + description;
    Transfer write;
    write.name = std::string("messages-write-") + layout;
    write.description = "UpdateAllMessages, " + messages;
    // The erase before each write lets the chains start anew.
    write.prepare = CallMember(driver, "ClearAllPLUAndMessages");
    write.run = CallMember(driver, "UpdateAllMessages");
    write.verifiedWrite = true;
    write.countInSection = "messages";
    if (!TimeTransfer(*scale, write, options)) return false;

    Transfer read;
    read.name = std::string("messages-read-") + layout;
    read.description = "GetAllMessages, " + messages;
    read.run = CallMember(driver, "GetAllMessages");
    read.countInSection = "messages";
    // The read replaces the buffer: every message must come back with the lines it was sent with.
    read.check = [&] { return ReadBackWhole(driver); };
    return TimeTransfer(*scale, read, options);
}

}  // namespace

bool MessageSection(const Options& options) {
    const bool oldLayout = RunLayout("old", "old layout, every tenth text extended", 0, options);
    // A count of an old-layout transfer needs nothing of the new layout.
    if (options.quick || options.countedTransfer.ends_with("-old")) return oldLayout;
    const bool newLayout = RunLayout("new", "new layout", 1, options);
    return oldLayout && newLayout;
}

}  // namespace bench
