#include "driver/engine/scale_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>
#include <utility>

#include "common/driver_state_folder.h"
#include "platform/text/text.h"

namespace {

// Every driver user of the daemon's group takes every lock.
constexpr mode_t kLockMode = 0660;
// The holder line has one size, so that readers sharing the lock, each writing its own
// line, never leave the end of a longer one behind a shorter one.
constexpr size_t kHolderLineSize = 256;
constexpr auto kPollPause = std::chrono::milliseconds(10);

std::string SysError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

std::string ProgramName() {
    std::string name = program_invocation_short_name != nullptr ? program_invocation_short_name : "";
    return name.empty() ? std::string("a program") : name;
}

std::string LocalTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// "Kalmetor, process 4711, SetAllPLU, since 2026-01-05 10:00:00", padded to one size.
std::string HolderLine(const std::string& operation) {
    std::string line =
        ProgramName() + ", process " + std::to_string(getpid()) + ", " + operation + ", since " + LocalTime();
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 32) c = ' ';
    line.resize(kHolderLineSize - 1, ' ');
    line += '\n';
    return line;
}

// Whom the line in the lock file names, as far as it is still true: a line whose process
// is gone was left by an earlier holder, and the lock is held by one that could not write
// its own.
std::string HolderNamed(int fd) {
    char bytes[kHolderLineSize];
    const ssize_t got = pread(fd, bytes, sizeof bytes, 0);
    std::string line = got > 0 ? std::string(bytes, static_cast<size_t>(got)) : std::string();
    line = text::Trim(line);
    const size_t at = line.find(", process ");
    if (!line.empty() && at != std::string::npos) {
        const long pid = std::strtol(line.c_str() + at + 10, nullptr, 10);
        if (pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)) return line;
    }
    return "a program of this computer that may not write the lock file";
}

// What an administrator is to do when the lock file cannot be had.
std::string Remedy(const std::string& folder) {
    struct stat info {};
    std::string groupName;
    if (stat(folder.c_str(), &info) == 0) {
        if (const struct group* found = getgrgid(info.st_gid)) groupName = found->gr_name;
    }
    return "put the account that runs this program into the group " +
           (groupName.empty() ? std::string("of the folder") : "\"" + groupName + "\"") +
           " and let that group write " + folder + " (mode 2770), then log in again";
}

}  // namespace

struct ScaleLockTaker {
    static int& Fd(ScaleLock& lock) { return lock.fd_; }
    static void Mark(ScaleLock& lock, bool write, const std::string& serial) {
        lock.write_ = write;
        lock.serial_ = serial;
    }
};

ScaleLock::~ScaleLock() {
    if (fd_ >= 0) close(fd_);
}

ScaleLock::ScaleLock(ScaleLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), write_(other.write_), serial_(std::move(other.serial_)) {}

ScaleLock& ScaleLock::operator=(ScaleLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        write_ = other.write_;
        serial_ = std::move(other.serial_);
    }
    return *this;
}

std::string ScaleLockPath(const std::string& folder, const std::string& serialNumber) {
    // Beside the scale's record; a serial number has no dot, so no record is named so.
    return folder + "/" + serialNumber + ".lock";
}

ScaleLockOutcome TakeScaleLock(const ScaleLockRequest& request, ScaleLock& lock) {
    lock = ScaleLock();
    const std::string path = ScaleLockPath(request.folder, request.serialNumber);
    constexpr int kFlags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    int fd = open(path.c_str(), O_RDWR | O_CREAT | kFlags, kLockMode);
    if (fd < 0 && errno == ENOENT) {
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(request.folder).parent_path(), ignored);
        CreateDriverStateFolder(request.folder);
        fd = open(path.c_str(), O_RDWR | O_CREAT | kFlags, kLockMode);
    }
    bool canWrite = fd >= 0;
    // flock needs no write access: a taker that may only read the file (or the folder) is
    // kept out and keeps others out all the same.
    if (fd < 0) fd = open(path.c_str(), O_RDONLY | kFlags);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const std::string reason = fd < 0 ? SysError("cannot open " + path) : path + " is not a plain file";
        if (fd >= 0) close(fd);
        return {ScaleLockOutcome::Unavailable, reason + "; " + Remedy(request.folder)};
    }
    // The creator's umask must not close it to the group; a file of another owner stays as it is.
    if (canWrite && info.st_uid == geteuid()) fchmod(fd, kLockMode);
    ScaleLockTaker::Fd(lock) = fd;

    const int kind = (request.write ? LOCK_EX : LOCK_SH) | LOCK_NB;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(request.limitMs);
    std::string holder;
    while (flock(fd, kind) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            const std::string reason = SysError("cannot lock " + path);
            lock = ScaleLock();
            return {ScaleLockOutcome::Unavailable, reason + "; " + Remedy(request.folder)};
        }
        if (holder.empty()) {
            holder = HolderNamed(fd);
            if (request.waiting) request.waiting(holder);
        }
        if (request.goOn && !request.goOn()) {
            lock = ScaleLock();
            return {ScaleLockOutcome::Cancelled, holder};
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // The holder may have changed while this one waited.
            holder = HolderNamed(fd);
            lock = ScaleLock();
            return {ScaleLockOutcome::TimedOut, holder};
        }
        std::this_thread::sleep_for(kPollPause);
    }
    if (canWrite) {
        const std::string line = HolderLine(request.operation);
        // A line that does not go leaves an older one, which a waiter checks by its process.
        [[maybe_unused]] const ssize_t put = pwrite(fd, line.data(), line.size(), 0);
    }
    ScaleLockTaker::Mark(lock, request.write, request.serialNumber);
    return {ScaleLockOutcome::Held, {}};
}
