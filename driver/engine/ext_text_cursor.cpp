#include "driver/engine/ext_text_cursor.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "platform/registry/registry.h"
#include "platform/text/text.h"

namespace {

constexpr const char* kNextBlock = "NextBlock";

// Threads of one process take this before the file lock: it keeps the wait for the
// file lock to the writers of other processes.
std::mutex& ProcessLock() {
    static std::mutex mutex;
    return mutex;
}

// The lock that makes read, plan and write one step for every writer on the machine.
// It lies beside the hive and is not the hive's own lock, which every single registry
// write takes and which this process must not hold while it writes.
class FileLock {
  public:
    FileLock() {
        const std::string hive = registry::HivePath();
        path_ = hive + ".ext-text.lock";
        fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0 && errno == ENOENT) {
            std::error_code ignored;
            std::filesystem::create_directories(std::filesystem::path(hive).parent_path(), ignored);
            fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        }
        // flock needs no write access: a lock file made by another user serves too.
        if (fd_ < 0) fd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) Fail("cannot open the lock file");
        while (flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) Fail("cannot lock");
        }
    }
    ~FileLock() {
        if (fd_ >= 0) close(fd_);  // closing releases the lock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

  private:
    [[noreturn]] void Fail(const char* what) {
        const int error = errno;
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        throw std::runtime_error(std::string(what) + " " + path_ + ": " + std::strerror(error));
    }
    std::string path_;
    int fd_ = -1;
};

// A serial number is eight digits; anything else must not become a key path.
bool UsableKey(const std::string& serialNumber) {
    return !serialNumber.empty() && serialNumber.size() <= 32 &&
           std::all_of(serialNumber.begin(), serialNumber.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
           });
}

std::string KeyOf(const std::string& serialNumber) {
    return ExtTextCursor::RegistryKey() + "\\" + serialNumber;
}

}  // namespace

ExtTextCursor::ExtTextCursor(LogFn log) : log_(std::move(log)) {}

const std::string& ExtTextCursor::RegistryKey() {
    static const std::string key = "Software\\ZEMTA\\ZemtaDriver\\ExtendedText";
    return key;
}

int ExtTextCursor::Reserve(const std::string& serialNumber, int areaStart,
                           const std::function<int(int)>& plan) {
    const auto own = own_.find(serialNumber);
    const int ownNext = own == own_.end() ? areaStart : std::max(own->second, areaStart);
    // While the hive works it alone knows the truth (another program may have cleared the
    // scale); once it has failed this object also goes by what it handed out itself.
    const int sharedFloor = warned_ ? ownNext : areaStart;
    int planned = 0;
    std::optional<int> first;
    if (UsableKey(serialNumber)) {
        first = ReserveShared(KeyOf(serialNumber), sharedFloor, plan, planned);
    } else {
        WarnOnce("the scale has no usable serial number");
    }
    if (!first) {
        first = ownNext;
        planned = std::max(0, plan(*first));
    }
    own_[serialNumber] = *first + planned;
    return *first;
}

// Returns the first free block, or nothing when the hive could not even be read (plan
// not called then). When only the write fails, plan has run: planned says how much it
// took, and the object's own cursor carries on from there.
std::optional<int> ExtTextCursor::ReserveShared(const std::string& key, int floor,
                                                const std::function<int(int)>& plan, int& planned) {
    std::lock_guard<std::mutex> processLock(ProcessLock());
    int first = floor;
    std::optional<FileLock> fileLock;
    try {
        fileLock.emplace();
        registry::TRegistry reg(registry::Root::LocalMachine);
        if (reg.OpenKeyReadOnly(key) && reg.ValueExists(kNextBlock))
            first = std::max(first, reg.ReadInteger(kNextBlock));
    } catch (const std::exception& e) {
        WarnOnce(e.what());
        return std::nullopt;
    }
    planned = std::max(0, plan(first));
    if (planned == 0) return first;
    try {
        registry::TRegistry reg(registry::Root::LocalMachine);
        if (!reg.OpenKey(key, true)) throw std::runtime_error("cannot create the key " + key);
        reg.WriteInteger(kNextBlock, first + planned);
    } catch (const std::exception& e) {
        WarnOnce(e.what());
    }
    return first;
}

void ExtTextCursor::Restart(const std::string& serialNumber) {
    own_.erase(serialNumber);
    if (!UsableKey(serialNumber)) return;
    RestartShared(KeyOf(serialNumber));
}

bool ExtTextCursor::RestartShared(const std::string& key) {
    std::lock_guard<std::mutex> processLock(ProcessLock());
    try {
        FileLock fileLock;
        registry::TRegistry reg(registry::Root::LocalMachine);
        // Nothing to restart for a scale no write has reserved blocks on.
        if (!reg.OpenKey(key, false)) return true;
        reg.WriteInteger(kNextBlock, 0);
        return true;
    } catch (const std::exception& e) {
        WarnOnce(e.what());
        return false;
    }
}

void ExtTextCursor::WarnOnce(const std::string& reason) {
    if (warned_) return;
    warned_ = true;
    if (log_)
        log_(text::Utf8ToCp1251("UDPModule: The extended-text blocks in use cannot be shared through the "
                                "registry hive " +
                                registry::HivePath() + " (" + reason +
                                "); this object keeps its own count, and texts written by other objects "
                                "may be overwritten."),
             5);
}
