#include "common/driver_state_folder.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <vector>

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

namespace {

// The primary group of the daemon's user, or nothing when there is no such user.
bool DaemonGroup(gid_t& group) {
    const char* user = std::getenv("ZEMTA_SERVICE_USER");
    if (user == nullptr || *user == '\0') user = "zemta";
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwnam_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return false;
    group = found->pw_gid;
    return true;
}

}  // namespace

bool CreateDriverStateFolder(const std::string& folder) {
    if (mkdir(folder.c_str(), 0700) != 0) return false;
    // Changed through a descriptor opened without following a link, so nothing put in
    // its place can turn the change elsewhere.
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return true;  // made; whoever replaced it keeps what is there
    gid_t group = 0;
    // A maker outside the daemon's group cannot give the folder to it: the folder then
    // stays the maker's group, still 2770.
    if (DaemonGroup(group)) (void)fchown(fd, static_cast<uid_t>(-1), group);
    (void)fchmod(fd, kDriverStateFolderMode);
    close(fd);
    return true;
}
