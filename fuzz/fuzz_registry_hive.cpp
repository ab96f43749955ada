// The registry hive as any program on the machine may have left it: it is read or
// refused with a reason, and a hive that was read takes a write that reads back, with
// everything it held still readable.

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_scratch.h"
#include "platform/registry/registry.h"

namespace {

const std::string& HiveFile() {
    static const std::string path = [] {
        fuzz::RemoveStaleScratch("zemta-fuzz-hive-");
        std::string file = fuzz::ScratchBase() + "/zemta-fuzz-hive-" + std::to_string(getpid()) + ".reg";
        setenv("ZEMTA_REGISTRY", file.c_str(), 1);
        return file;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& hive = HiveFile();
    std::ofstream(hive, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    registry::TRegistry reg;
    size_t keys = 0;
    try {
        keys = reg.GetKeyNames().size();
        reg.GetValueNames();
    } catch (const registry::RegistryError&) {
        return 0;  // refused with its reason: fine
    }
    // The write: one value beside whatever the root holds, one in a new key.
    reg.WriteInteger("LogMaxEvent", 3);
    FUZZ_CHECK(reg.OpenKey("Software\\ZEMTA\\Fuzz", true));
    reg.WriteString("Name", "after");

    registry::TRegistry again;
    FUZZ_CHECK(again.ReadInteger("LogMaxEvent") == 3);
    FUZZ_CHECK(again.OpenKey("Software\\ZEMTA\\Fuzz", false));
    FUZZ_CHECK(again.ReadString("Name") == "after");
    again.CloseKey();
    FUZZ_CHECK(again.GetKeyNames().size() >= keys);
    return 0;
}
