// zemta-regsvr [/s] [/u] FILE
// Registers (or with /u unregisters) the in-process component library FILE by
// calling its own DllRegisterServer (DllUnregisterServer). Without /s it says in
// one line what happened and in which registry hive; the exit code tells a calling
// program: 0 success, 1 wrong usage, 2 the library cannot be loaded, 3 it lacks the
// entry point, 4 the entry point reported a failure.

#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "platform/com/hive_check.h"
#include "platform/com/server.h"
#include "platform/registry/registry.h"

namespace {

enum ExitCode { kOk = 0, kUsage = 1, kLoad = 2, kEntry = 3, kFailed = 4 };

constexpr const char* kUsageLine = "usage: zemta-regsvr [/s] [/u] FILE\n";

void PrintHelp() {
    std::printf(
        "%s"
        "Registers the in-process component library FILE (ZemtaDriver.so) in the registry\n"
        "hive by calling its own DllRegisterServer; with /u removes it again through its\n"
        "DllUnregisterServer. Programs then create its objects by name from the same hive.\n"
        "\n"
        "Options (a '-' may stand for the '/', letters in either case):\n"
        "  /s              silent: print nothing, only set the exit code\n"
        "  /u              unregister instead of register\n"
        "  /?, -h, --help  print this text and exit\n"
        "A FILE without a '/' is taken from the current folder.\n"
        "\n"
        "Environment:\n"
        "  ZEMTA_REGISTRY  the registry hive file (default /var/lib/zemta/registry.reg;\n"
        "                  this run would use %s)\n"
        "\n"
        "Exit codes:\n"
        "  0  success, or this text was asked for\n"
        "  1  wrong usage: no FILE, more than one, or an unknown option\n"
        "  2  FILE cannot be loaded\n"
        "  3  FILE lacks the entry point\n"
        "  4  the entry point reported a failure (mostly: the hive cannot be read or written)\n",
        kUsageLine, registry::HivePath().c_str());
}

bool IsOption(const std::string& arg, char letter) {
    return arg.size() == 2 && (arg[0] == '/' || arg[0] == '-') &&
           (arg[1] == letter || arg[1] == letter - 'a' + 'A');
}

bool IsHelp(const std::string& arg) {
    return arg == "/?" || arg == "-?" || arg == "-h" || arg == "--help";
}

}  // namespace

int main(int argc, char** argv) {
    bool silent = false, unregister = false;
    std::string file, unknown;
    int files = 0;
    // "/s" and "/u" are the only options; anything else is the file, which on this
    // system may well be an absolute path starting with "/". A file name does not
    // start with "-", so such an argument is an option we do not know.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (IsHelp(arg)) {
            PrintHelp();
            return kOk;
        }
        if (IsOption(arg, 's')) {
            silent = true;
        } else if (IsOption(arg, 'u')) {
            unregister = true;
        } else if (!arg.empty() && arg[0] == '-') {
            if (unknown.empty()) unknown = arg;
        } else {
            file = arg;
            ++files;
        }
    }
    if (!unknown.empty()) {
        std::fprintf(stderr, "zemta-regsvr: unknown option %s\n%s", unknown.c_str(), kUsageLine);
        return kUsage;
    }
    if (files != 1 || file.empty()) {
        std::fprintf(stderr, "%s", kUsageLine);
        return kUsage;
    }

    // A bare name would send dlopen searching the system's library folders.
    std::string path = file.find('/') == std::string::npos ? "./" + file : file;
    const char* entryName = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* reason = dlerror();
        if (!silent)
            std::fprintf(stderr, "Cannot load %s: %s\n", file.c_str(), reason ? reason : "unknown error");
        return kLoad;
    }
    auto entry = reinterpret_cast<com::DllRegisterServerFn>(dlsym(library, entryName));
    if (!entry) {
        if (!silent) std::fprintf(stderr, "%s has no entry point %s.\n", file.c_str(), entryName);
        return kEntry;
    }
    com::HRESULT hr = entry();
    if (com::Failed(hr)) {
        if (!silent) {
            // The entry point only answers a code; what stood in its way is found by
            // looking at the hive it had to write.
            std::string why = com::HiveProblem(com::HiveUse::Write);
            if (why.empty()) why = "writing " + com::DescribeHive() + " did not succeed";
            std::fprintf(stderr, "%s in %s failed (%s): %s.\n", entryName, file.c_str(),
                         com::FormatHResult(hr).c_str(), why.c_str());
        }
        return kFailed;
    }
    if (!silent)
        std::printf("%s in %s succeeded (registry hive %s).\n", entryName, file.c_str(),
                    registry::HivePath().c_str());
    return kOk;
}
