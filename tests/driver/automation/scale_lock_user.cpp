// A program of its own that uses one scale through the driver, for the scale-lock tests:
//
//   scale_lock_user HIVE ADDRESS MODE STOPFILE [--unprivileged]
//
// MODE hold-read, hold-write: holds the scale (the driver's hold face) until STOPFILE
// exists, then lets it go; prints "held" once it holds, or "LASTERROR message" when it
// cannot. loop-read: reads every goods item (GetAllPLU) again and again until STOPFILE
// exists; per read one line "START END LASTERROR COUNT MARK" (times in microseconds of the
// monotonic clock, MARK the word each goods name begins with, "mixed" when they differ).
// read-once: reads every goods item once and prints "LASTERROR message".
// --unprivileged: when started as root, runs as nobody (group nogroup).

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
        std::fprintf(stderr,
                     "usage: scale_lock_user HIVE ADDRESS hold-read|hold-write|loop-read|read-once STOPFILE "
                     "[--unprivileged]\n");
        return 2;
    }
    const std::string mode = argv[3];
    const std::filesystem::path stop = argv[4];
    if (argc > 5 && std::string(argv[5]) == "--unprivileged" && geteuid() == 0) {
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
        if (mode == "read-once") {
            d.Call("GetAllPLU");
            std::printf("%d %s\n", d.Get("LastError").ToInt(), d.Get("LastErrorMessage").ToUtf8().c_str());
            return d.Get("LastError").ToInt() == 0 ? 0 : 1;
        }
        if (mode != "loop-read") return 2;
        while (!std::filesystem::exists(stop)) {
            const long long start = Now();
            d.Call("GetAllPLU");
            const long long end = Now();
            const int error = d.Get("LastError").ToInt();
            const int count = error == 0 ? d.Get("PLUCount").ToInt() : 0;
            std::string mark;
            for (int i = 1; i <= count; ++i) {
                d.Put("PLU_CurrentNo", Variant(i));
                const std::string name = d.Get("PLU_Name").ToUtf8();
                const std::string word = name.substr(0, name.find(' '));
                if (mark.empty())
                    mark = word;
                else if (mark != word)
                    mark = "mixed";
            }
            std::printf("%lld %lld %d %d %s\n", start, end, error, count, mark.empty() ? "-" : mark.c_str());
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
}
