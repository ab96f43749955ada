#include "platform/com/hive_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/registry/registry.h"

namespace com {

namespace {

bool NamedByEnvironment() {
    const char* env = std::getenv("ZEMTA_REGISTRY");
    return env && *env;
}

std::string FolderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The folder itself when it exists, else its nearest existing parent: the one a
// write has to create the rest in.
std::string NearestExisting(std::string folder) {
    struct stat info;
    while (stat(folder.c_str(), &info) != 0 && errno == ENOENT) {
        std::string parent = FolderOf(folder);
        if (parent == folder) break;
        folder = parent;
    }
    return folder;
}

std::string Hint() {
    return NamedByEnvironment()
               ? std::string()
               : "; run as a user who may write it, or set ZEMTA_REGISTRY to a hive of your own";
}

// A write re-reads the hive first, and one the parser refuses is never overwritten.
std::string ReadProblem() {
    try {
        // Any look-up reads and parses the whole file.
        registry::TRegistry(registry::Root::LocalMachine).KeyExists("\\Software");
    } catch (const registry::RegistryError& e) {
        return e.what();
    }
    return {};
}

}  // namespace

std::string DescribeHive() {
    return "the registry hive " + registry::HivePath() +
           (NamedByEnvironment() ? " (named by ZEMTA_REGISTRY)"
                                 : " (the default; ZEMTA_REGISTRY names another)");
}

bool HiveExists() {
    struct stat info;
    return stat(registry::HivePath().c_str(), &info) == 0;
}

std::string HiveProblem(HiveUse use) {
    const std::string path = registry::HivePath();
    if (use == HiveUse::Read) return ReadProblem();

    // A write locks "<hive>.lock", puts a temporary file beside the hive and renames
    // it over the hive: all of that needs the folder, writable.
    const std::string folder = FolderOf(path);
    const std::string existing = NearestExisting(folder);
    struct stat info;
    if (stat(existing.c_str(), &info) != 0)
        return "The registry hive " + path + " cannot be written: " + existing + ": " + std::strerror(errno);
    if (!S_ISDIR(info.st_mode))
        return "The registry hive " + path + " cannot be written: " + existing + " is not a folder";
    if (access(existing.c_str(), W_OK | X_OK) != 0) {
        const int error = errno;
        return "The registry hive " + path + " cannot be written: no write access to " +
               (existing == folder ? "its folder " : "the folder ") + existing + " (" + std::strerror(error) +
               ")" + Hint();
    }
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return "The registry hive " + path + " cannot be written: it is a folder";
    return ReadProblem();
}

}  // namespace com
