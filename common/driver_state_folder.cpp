#include "common/driver_state_folder.h"

#include <exception>

#include "platform/registry/registry.h"

std::string DefaultDriverStateFolder() {
    const std::string hive = registry::HivePath();
    const size_t slash = hive.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : hive.substr(0, slash == 0 ? 1 : slash);
    return folder == "/" ? "/text-areas" : folder + "/text-areas";
}

std::string DriverStateFolder() {
    try {
        registry::TRegistry reg(registry::Root::LocalMachine);
        if (reg.OpenKeyReadOnly(kDriverSettingsKey) && reg.ValueExists(kStateFolderValue)) {
            std::string folder = reg.ReadString(kStateFolderValue);
            while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
            if (!folder.empty() && folder[0] == '/') return folder;
        }
    } catch (const std::exception&) {
        // A value of another type, or a hive that cannot be read: the default stands.
    }
    return DefaultDriverStateFolder();
}
