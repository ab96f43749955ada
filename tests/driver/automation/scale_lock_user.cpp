// A program of its own that uses one scale through the driver, for the scale-lock tests:
//
//   scale_lock_user HIVE ADDRESS MODE STOPFILE [--unprivileged] [--goods=N] [--mark=WORD]
//
// MODE hold-read, hold-write: holds the scale (the driver's hold face) until STOPFILE
// exists, then lets it go; prints "held" once it holds, or "LASTERROR message" when it
// cannot. loop-read: reads every goods item (GetAllPLU) again and again until STOPFILE
// exists; per read one line "START END LASTERROR COUNT MARK" (times in microseconds of the
// monotonic clock, MARK the word each goods name begins with, "mixed" when they differ).
// read-once: one such read, its line, and "LASTERROR message" when it failed.
// loop-write, write-once: writes the goods 1..N (--goods, 20 by default) named "WORD n"
// (--mark) with SetAllPLU, again and again until STOPFILE exists or once; per write one
// line "START END LASTERROR N WORD", and "LASTERROR message" after a failed one.
// --unprivileged: when started as root, runs as nobody (group nogroup).
// Exit 0 when every operation ended with LastError 0, 1 when one did not, 2 when the
// driver could not be used.

#include <grp.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "common/goods_record_room.h"
#include "platform/com/ole_object.h"

using com::Variant;

namespace {

long long Now() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(
            stderr,
            "usage: scale_lock_user HIVE ADDRESS hold-read|hold-write|loop-read|read-once|loop-write|"
            "write-once STOPFILE [--unprivileged] [--goods=N] [--mark=WORD]\n");
        return 2;
    }
    const std::string mode = argv[3];
    const std::filesystem::path stop = argv[4];
    bool unprivileged = false;
    int goods = 20;
    std::string writeMark = "written";
    for (int i = 5; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--unprivileged")
            unprivileged = true;
        else if (arg.rfind("--goods=", 0) == 0)
            goods = std::stoi(arg.substr(8));
        else if (arg.rfind("--mark=", 0) == 0)
            writeMark = arg.substr(7);
    }
    if (unprivileged && geteuid() == 0) {
        const gid_t nogroup = 65534;
        if (setgroups(1, &nogroup) != 0 || setgid(nogroup) != 0 || setuid(65534) != 0) {
            std::perror("cannot become nobody");
            return 2;
        }
    }
    setenv("ZEMTA_REGISTRY", argv[1], 1);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try {
        com::OleObject d = com::CreateOleObject("ZemtaDriver.ZemtaOLEDriver");
        d.Put("IPAddress", Variant::FromUtf8(argv[2]));
        if (mode == "hold-read" || mode == "hold-write") {
            const ScaleHold hold(d, mode == "hold-write");
            if (!hold.Held()) {
                std::printf("%d %s\n", d.Get("LastError").ToInt(),
                            d.Get("LastErrorMessage").ToUtf8().c_str());
                return 1;
            }
            std::printf("held\n");
            while (!std::filesystem::exists(stop)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return 0;
        }
        // One operation and its line; false when it failed (its message follows the line).
        const auto once = [&]() {
            const bool write = mode == "loop-write" || mode == "write-once";
            if (write) {
                d.Call("InitBufferPLU");
                for (int n = 1; n <= goods; ++n) {
                    d.Call("AddPLUToBuffer");
                    d.Put("PLU_Number", Variant(n));
                    d.Put("PLU_Name", Variant::FromUtf8(writeMark + " " + std::to_string(n)));
                }
            }
            const long long start = Now();
            d.Call(write ? "SetAllPLU" : "GetAllPLU");
            const long long end = Now();
            const int error = d.Get("LastError").ToInt();
            int count = write ? goods : 0;
            std::string mark = write ? writeMark : "";
            if (!write && error == 0) {
                count = d.Get("PLUCount").ToInt();
                for (int i = 1; i <= count; ++i) {
                    d.Put("PLU_CurrentNo", Variant(i));
                    const std::string name = d.Get("PLU_Name").ToUtf8();
                    const std::string word = name.substr(0, name.find(' '));
                    if (mark.empty())
                        mark = word;
                    else if (mark != word)
                        mark = "mixed";
                }
            }
            std::printf("%lld %lld %d %d %s\n", start, end, error, count, mark.empty() ? "-" : mark.c_str());
            if (error != 0) std::printf("%d %s\n", error, d.Get("LastErrorMessage").ToUtf8().c_str());
            return error == 0;
        };
        if (mode == "read-once" || mode == "write-once") return once() ? 0 : 1;
        if (mode != "loop-read" && mode != "loop-write") return 2;
        bool allWell = true;
        while (!std::filesystem::exists(stop)) allWell = once() && allWell;
        return allWell ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
}
