#include "driver/engine/scale_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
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
#include <vector>

#include "common/driver_state_folder.h"
#include "platform/text/text.h"

namespace {

// Every driver user of the daemon's group takes every lock.
constexpr mode_t kLockMode = 0660;
// A holder's line has one size and a slot of its own, so that readers sharing the lock each
// name themselves; its first byte says what the line's process does: 'H' holds, 'T' waits
// with its turn to write. A blank slot is free.
constexpr size_t kHolderLineSize = 256;
constexpr int kSlots = 64;
constexpr char kHolds = 'H', kTurn = 'T';
// Locked alone by a writer that waits (its turn), and for a moment for reading by a reader
// that comes; past the slots (a lock needs no bytes in the file).
constexpr off_t kTurnByte = off_t(1) << 20;
// Locked for reading by each holder that has no line of its own.
constexpr off_t kUnnamedByte = kTurnByte + 1;
constexpr auto kPollPause = std::chrono::milliseconds(10);
// How many polls a waiter looks again for a holder's line that is not there yet (a holder
// between its flock and its line) before it calls the holder unknown.
constexpr int kNamingPolls = 5;
// A waiter names this many holders, and counts the others.
constexpr size_t kNamedHolders = 3;

const char* const kUnwritableHolder = "a program of this computer that may not write the lock file";
const char* const kUnknownHolder =
    "an unknown program of this computer (it wrote no line into the lock file)";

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

// "H Kalmetor, process 4711, SetAllPLU, since 2026-01-05 10:00:00", padded to one size.
std::string HolderLine(char state, const std::string& operation) {
    std::string line = std::string(1, state) + " " + ProgramName() + ", process " + std::to_string(getpid()) +
                       ", " + operation + ", since " + LocalTime();
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 32) c = ' ';
    line.resize(kHolderLineSize - 1, ' ');
    line += '\n';
    return line;
}

off_t SlotAt(int slot) {
    return off_t(slot) * off_t(kHolderLineSize);
}

// A lock of the open file description on bytes of the file: kept as flock is, and dropped
// at the descriptor's close or the process's end. False, with errno, when refused.
bool LockBytes(int fd, short type, off_t start, off_t length) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = start;
    range.l_len = length;
    return fcntl(fd, F_OFD_SETLK, &range) == 0;
}

// Another open file description holds a lock on these bytes.
bool BytesLockedByOther(int fd, off_t start, off_t length) {
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = start;
    range.l_len = length;
    return fcntl(fd, F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK;
}

// The bytes are another's now (rather than: such locks cannot be had here).
bool Busy(int error) {
    return error == EAGAIN || error == EACCES;
}

// Claims a free slot and writes the line there; -1 when no slot can be had.
int WriteHolderLine(int fd, char state, const std::string& operation) {
    for (int slot = 0; slot < kSlots; ++slot) {
        if (!LockBytes(fd, F_WRLCK, SlotAt(slot), off_t(kHolderLineSize))) {
            if (Busy(errno)) continue;
            return -1;
        }
        const std::string line = HolderLine(state, operation);
        if (pwrite(fd, line.data(), line.size(), SlotAt(slot)) != ssize_t(line.size())) {
            LockBytes(fd, F_UNLCK, SlotAt(slot), off_t(kHolderLineSize));
            return -1;
        }
        return slot;
    }
    return -1;
}

void RewriteHolderLine(int fd, int slot, char state, const std::string& operation) {
    const std::string line = HolderLine(state, operation);
    [[maybe_unused]] const ssize_t put = pwrite(fd, line.data(), line.size(), SlotAt(slot));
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

// Whom a waiter names, or the unknown holder when the lock file names nobody.
std::string HolderOrUnknown(int fd) {
    std::string holder = ScaleLockHolders(fd);
    return holder.empty() ? std::string(kUnknownHolder) : holder;
}

}  // namespace

struct ScaleLockTaker {
    static int& Fd(ScaleLock& lock) { return lock.fd_; }
    static int& Slot(ScaleLock& lock) { return lock.slot_; }
    static void Mark(ScaleLock& lock, bool write, const std::string& serial) {
        lock.write_ = write;
        lock.serial_ = serial;
    }
};

void ScaleLock::Release() {
    if (fd_ < 0) return;
    if (slot_ >= 0) {
        // The scale first, then the line: a waiter that still finds the lock held finds
        // its holder's line, and one that finds the line gone finds the lock free.
        flock(fd_, LOCK_UN);
        std::string blank(kHolderLineSize - 1, ' ');
        blank += '\n';
        [[maybe_unused]] const ssize_t put = pwrite(fd_, blank.data(), blank.size(), SlotAt(slot_));
    }
    close(fd_);
    fd_ = -1;
    slot_ = -1;
}

std::string ScaleLock::OthersHolding() const {
    return fd_ >= 0 ? ScaleLockHolders(fd_) : std::string();
}

ScaleLock::~ScaleLock() {
    Release();
}

ScaleLock::ScaleLock(ScaleLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      slot_(std::exchange(other.slot_, -1)),
      write_(other.write_),
      serial_(std::move(other.serial_)) {}

ScaleLock& ScaleLock::operator=(ScaleLock&& other) noexcept {
    if (this != &other) {
        Release();
        fd_ = std::exchange(other.fd_, -1);
        slot_ = std::exchange(other.slot_, -1);
        write_ = other.write_;
        serial_ = std::move(other.serial_);
    }
    return *this;
}

std::string ScaleLockPath(const std::string& folder, const std::string& serialNumber) {
    // Beside the scale's record; a serial number has no dot, so no record is named so.
    return folder + "/" + serialNumber + ".lock";
}

std::string ScaleLockHolders(int fd) {
    std::vector<char> bytes(size_t(kSlots) * kHolderLineSize);
    const ssize_t got = pread(fd, bytes.data(), bytes.size(), 0);
    std::vector<std::string> holders;
    std::string next;
    for (int slot = 0; got > 0 && SlotAt(slot) < got; ++slot) {
        const size_t at = size_t(SlotAt(slot));
        const size_t size = std::min(kHolderLineSize, size_t(got) - at);
        const char state = bytes[at];
        if (state != kHolds && state != kTurn) continue;
        // A line whose slot nobody locks was left by a holder that died: never named.
        if (!BytesLockedByOther(fd, SlotAt(slot), off_t(kHolderLineSize))) continue;
        std::string line(bytes.data() + at + 1, size - 1);
        // Written by any program of the group: no control character reaches a log line or a text.
        for (char& c : line)
            if (static_cast<unsigned char>(c) < 32 || c == 0x7F) c = ' ';
        line = text::Trim(line);
        if (line.empty()) continue;
        if (state == kHolds)
            holders.push_back(std::move(line));
        else
            next = std::move(line);
    }
    if (BytesLockedByOther(fd, kUnnamedByte, 1)) holders.push_back(kUnwritableHolder);
    std::string named;
    for (size_t i = 0; i < holders.size() && i < kNamedHolders; ++i)
        named += (i > 0 ? "; " : "") + holders[i];
    if (holders.size() > kNamedHolders)
        named += "; and " + std::to_string(holders.size() - kNamedHolders) + " more reader(s)";
    if (!next.empty())
        named += named.empty() ? next + " (a write, its turn next)"
                               : ", then " + next + " (a write, its turn next)";
    return named;
}

ScaleLockOutcome TakeScaleLock(const ScaleLockRequest& request, ScaleLock& lock) {
    lock = ScaleLock();
    const auto start = std::chrono::steady_clock::now();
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
    int& slot = ScaleLockTaker::Slot(lock);

    const auto waited = [&start] {
        return int(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count());
    };
    const auto deadline = start + std::chrono::milliseconds(request.limitMs);
    // A writer's turn: taken once, kept until it holds the scale or gives up. A taker that
    // may only read the file cannot lock bytes alone (it waits without a turn), nor can one
    // on a file system without such locks.
    bool turn = false, turnRefused = !canWrite;
    std::string holder;
    int namingPolls = 0;
    while (true) {
        // 0: held; EWOULDBLOCK: another holds it or has the turn; else flock's refusal.
        int result = EWOULDBLOCK;
        const auto tryFlock = [&](int kind) {
            if (flock(fd, kind | LOCK_NB) == 0)
                result = 0;
            else if (errno != EINTR)
                result = errno;
        };
        if (request.write) {
            if (!turn && !turnRefused) {
                turn = LockBytes(fd, F_WRLCK, kTurnByte, 1);
                turnRefused = !turn && !Busy(errno);
            }
            // Another writer has the turn: this one comes after it.
            if (turn || turnRefused) tryFlock(LOCK_EX);
            if (result != 0 && turn && slot < 0) slot = WriteHolderLine(fd, kTurn, request.operation);
        } else {
            // A reader comes in only when no writer waits its turn; the turn is looked at
            // and the scale taken under one lock of the turn's byte, so that a writer that
            // marks its turn meanwhile meets this reader as one already in.
            const bool noTurn = LockBytes(fd, F_RDLCK, kTurnByte, 1);
            const bool turnsUnknown = !noTurn && !Busy(errno);
            if (noTurn || turnsUnknown) tryFlock(LOCK_SH);
            if (noTurn) LockBytes(fd, F_UNLCK, kTurnByte, 1);
        }
        if (result == 0) break;
        if (result != EWOULDBLOCK) {
            errno = result;
            const std::string reason = SysError("cannot lock " + path);
            lock = ScaleLock();
            return {ScaleLockOutcome::Unavailable, reason + "; " + Remedy(request.folder), waited()};
        }
        if (holder.empty() || (holder == kUnknownHolder && namingPolls < kNamingPolls)) {
            const std::string named = ScaleLockHolders(fd);
            ++namingPolls;
            if (!named.empty() || namingPolls >= kNamingPolls) {
                holder = named.empty() ? std::string(kUnknownHolder) : named;
                // Told once, when it is known whom it waits for.
                if (request.waiting) request.waiting(holder);
                namingPolls = kNamingPolls;
            } else {
                holder = kUnknownHolder;
            }
        }
        if (request.goOn && !request.goOn()) {
            holder = HolderOrUnknown(fd);
            lock = ScaleLock();
            return {ScaleLockOutcome::Cancelled, holder, waited()};
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // The holder may have changed while this one waited.
            holder = HolderOrUnknown(fd);
            lock = ScaleLock();
            return {ScaleLockOutcome::TimedOut, holder, waited()};
        }
        std::this_thread::sleep_for(kPollPause);
    }
    // Held: the turn is no longer needed, and readers that come wait for this write anyway.
    if (turn) LockBytes(fd, F_UNLCK, kTurnByte, 1);
    if (slot >= 0)
        RewriteHolderLine(fd, slot, kHolds, request.operation);
    else if (canWrite)
        slot = WriteHolderLine(fd, kHolds, request.operation);
    // No line of its own (a file it may only read, every slot taken): a waiter says so.
    if (slot < 0) LockBytes(fd, F_RDLCK, kUnnamedByte, 1);
    ScaleLockTaker::Mark(lock, request.write, request.serialNumber);
    return {ScaleLockOutcome::Held, {}, waited()};
}
