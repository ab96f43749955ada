// zemta-regsvr [/s] [/u] FILE
// Registers (or with /u unregisters) the in-process component library FILE by
// calling its own DllRegisterServer (DllUnregisterServer). Without /s it says in
// one line what happened; the exit code tells a calling program: 0 success,
// 1 wrong usage, 2 the library cannot be loaded, 3 it lacks the entry point,
// 4 the entry point reported a failure.

#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "platform/com/server.h"

namespace {

enum ExitCode { kOk = 0, kUsage = 1, kLoad = 2, kEntry = 3, kFailed = 4 };

bool IsOption(const char* arg, char letter) {
    return (arg[0] == '/' || arg[0] == '-') && (arg[1] == letter || arg[1] == letter - 'a' + 'A') &&
           arg[2] == '\0';
}

}  // namespace

int main(int argc, char** argv) {
    bool silent = false, unregister = false;
    std::string file;
    int files = 0;
    // "/s" and "/u" are the only options; anything else is the file, which on this
    // system may well be an absolute path starting with "/".
    for (int i = 1; i < argc; ++i) {
        if (IsOption(argv[i], 's')) {
            silent = true;
        } else if (IsOption(argv[i], 'u')) {
            unregister = true;
        } else {
            file = argv[i];
            ++files;
        }
    }
    if (files != 1 || file.empty()) {
        std::fprintf(stderr, "usage: zemta-regsvr [/s] [/u] FILE\n");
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
        if (!silent)
            std::fprintf(stderr, "%s in %s failed (%s).\n", entryName, file.c_str(),
                         com::FormatHResult(hr).c_str());
        return kFailed;
    }
    if (!silent) std::printf("%s in %s succeeded.\n", entryName, file.c_str());
    return kOk;
}
