// zemta-scale-sim: a simulated scale on a loopback address or a pseudo-terminal, for
// trying the system without hardware. Runs until SIGINT or SIGTERM.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>

#include "tests/support/scale_simulator.h"

namespace {

void Usage() {
    std::cerr << "usage: zemta-scale-sim [--address IP | --pty] [options]\n"
                 "  --address IP            listen on IP:5001 (default: a free 127.x.y.z)\n"
                 "  --port N                UDP port (default 5001)\n"
                 "  --pty                   serve a pseudo-terminal instead; its path is printed\n"
                 "  --baud N                serial rate the scale listens at (default 9600)\n"
                 "  --model TEXT            model text, 6 characters (default \"ZS-15 \")\n"
                 "  --scale-type N          scale type byte (default 2)\n"
                 "  --version DIGITS        firmware version, 8 digits (default 00002666)\n"
                 "  --max-messages N        message capacity (default 1000)\n"
                 "  --extended-text-block N first block of the extended-text area (default 3000)\n"
                 "  --record-size N         goods-record size code (default 64)\n"
                 "  --extra-name-length N   long-name length (default 0)\n"
                 "  --structure N           message structure byte (default 0)\n"
                 "  --serial-number DIGITS  serial number, 8 digits (default 00123456)\n"
                 "  --session-code N        session access code the scale accepts\n";
}

bool ParseInt(const char* text, int& value) {
    char* end = nullptr;
    long parsed = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || parsed < -2147483647L || parsed > 2147483647L) return false;
    value = static_cast<int>(parsed);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string address;
    bool pty = false;
    int baud = 9600, port = sim::kScalePort, sessionCode = sim::kDefaultScaleSessionCode;
    sim::IdentityConfig identity;
    std::string serialNumber;

    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            Usage();
            return 0;
        }
        if (option == "--pty") {
            pty = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::cerr << "zemta-scale-sim: " << option << " needs a value\n";
            Usage();
            return 2;
        }
        const char* value = argv[++i];
        int number = 0;
        auto needInt = [&](int low, int high) {
            if (!ParseInt(value, number) || number < low || number > high) {
                std::cerr << "zemta-scale-sim: bad value for " << option << ": " << value << "\n";
                std::exit(2);
            }
            return number;
        };
        if (option == "--address")
            address = value;
        else if (option == "--port")
            port = needInt(1, 65535);
        else if (option == "--baud")
            baud = needInt(1, 1000000);
        else if (option == "--model")
            identity.model = value;
        else if (option == "--scale-type")
            identity.scaleType = static_cast<uint8_t>(needInt(0, 255));
        else if (option == "--version")
            identity.version = value;
        else if (option == "--max-messages")
            identity.maxMessages = needInt(0, 65535);
        else if (option == "--extended-text-block")
            identity.extendedTextBlock = needInt(0, 65535);
        else if (option == "--record-size")
            identity.recordSizeCode = static_cast<uint8_t>(needInt(0, 255));
        else if (option == "--extra-name-length")
            identity.extraNameLength = static_cast<uint8_t>(needInt(0, 255));
        else if (option == "--structure")
            identity.structure = static_cast<uint8_t>(needInt(0, 255));
        else if (option == "--serial-number")
            serialNumber = value;
        else if (option == "--session-code")
            sessionCode = needInt(0, 99999999);
        else {
            std::cerr << "zemta-scale-sim: unknown option " << option << "\n";
            Usage();
            return 2;
        }
    }

    // The signals are taken synchronously below, so block them before any thread starts.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::unique_ptr<sim::ScaleSimulator> scale =
        pty ? sim::ScaleSimulator::StartSerial(baud)
            : sim::ScaleSimulator::StartUdp(address, static_cast<uint16_t>(port));
    if (!scale) {
        std::cerr << "zemta-scale-sim: cannot start the scale"
                  << (pty ? " (pseudo-terminal or baud rate)"
                          : " on " + (address.empty() ? "loopback" : address))
                  << "\n";
        return 1;
    }
    scale->SetIdentity(identity);
    scale->SetSessionCode(sessionCode);
    if (!serialNumber.empty()) {
        sim::NetworkConfig network = scale->Network();
        network.serialNumber = serialNumber;
        scale->SetNetwork(network);
    }
    scale->SetEcho([](const sim::JournalEntry& entry) {
        std::time_t now = std::time(nullptr);
        char stamp[32];
        std::strftime(stamp, sizeof(stamp), "%H:%M:%S", std::localtime(&now));
        std::cout << stamp << " " << sim::DescribeEntry(entry) << std::endl;
    });
    if (pty)
        std::cout << "serial scale on " << scale->SlavePath() << " at " << baud << " baud" << std::endl;
    else
        std::cout << "scale on " << scale->Address() << ":" << scale->Port() << std::endl;

    int received = 0;
    sigwait(&signals, &received);
    scale->Stop();
    std::cout << "stopped" << std::endl;
    return 0;
}
