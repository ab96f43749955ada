#include "driver/engine/scale_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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
// A taker's line has one size and a slot of its own, so that readers sharing the lock each
// name themselves. Its first byte says what the line's process does: 'H' holds, 'W' waits
// in the order. Then the text a waiter names (program, process, operation, since), and at
// kFieldsAt the fields the order is made of: "| KIND TICKET BEAT PID" (KIND 'w' for a
// write, 'r' for a read; TICKET the monotonic clock in nanoseconds when it came, BEAT the
// same clock when it last looked at the order). A blank slot is free.
constexpr size_t kHolderLineSize = 256;
constexpr int kSlots = 64;
constexpr char kHolds = 'H', kWaits = 'W';
constexpr size_t kFieldsAt = 184;
constexpr size_t kNumberWidth = 20;
// Where BEAT starts: after "| ", KIND and " ", TICKET and " ".
constexpr size_t kBeatAt = kFieldsAt + 4 + kNumberWidth + 1;
// Locked for reading by each holder that has no line of its own; past the slots (a lock
// needs no bytes in the file). The byte before it, a writer's turn of older versions, is
// no longer used.
constexpr off_t kUnnamedByte = (off_t(1) << 20) + 1;
constexpr auto kPollPause = std::chrono::milliseconds(10);
// A waiter writes its beat this often, and one whose beat is older than kStaleBeat (a
// process that does not run: stopped where /proc cannot tell, or its waiting thread kept
// from looking) is passed over, as a stopped one is at once.
constexpr int64_t kBeatEveryNs = 100'000'000;
constexpr int64_t kStaleBeatNs = 1'000'000'000;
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

int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::string Number(int64_t value) {
    char text[kNumberWidth + 1];
    std::snprintf(text, sizeof text, "%020lld", static_cast<long long>(value));
    return text;
}

// What one taker is in the order of one scale's lock.
struct Taker {
    bool write = false;
    int64_t ticket = 0;  // when it came
    int slot = -1;       // its line's slot; -1: none
    // Comes before other: the earlier ticket, and of two alike the lower slot.
    bool Before(const Taker& other) const {
        return ticket != other.ticket ? ticket < other.ticket : slot < other.slot;
    }
};

// "H Kalmetor, process 4711, SetAllPLU, since 2026-01-05 10:00:00", padded, then the
// order's fields.
std::string HolderLine(char state, const std::string& operation, const Taker& taker, int64_t beat) {
    std::string line = std::string(1, state) + " " + ProgramName() + ", process " + std::to_string(getpid()) +
                       ", " + operation + ", since " + LocalTime();
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 32) c = ' ';
    line.resize(kFieldsAt, ' ');
    line += std::string("| ") + (taker.write ? 'w' : 'r') + " " + Number(taker.ticket) + " " + Number(beat) +
            " " + std::to_string(getpid());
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

// Claims a free slot and writes the line there, the ticket taken now; -1 when no slot can
// be had. The ticket is read after the slot is claimed and just before the line is
// written: a taker that reads the order after this line is there takes a later one.
int WriteHolderLine(int fd, char state, const std::string& operation, Taker& taker) {
    for (int slot = 0; slot < kSlots; ++slot) {
        if (!LockBytes(fd, F_WRLCK, SlotAt(slot), off_t(kHolderLineSize))) {
            if (Busy(errno)) continue;
            return -1;
        }
        taker.ticket = MonotonicNs();
        taker.slot = slot;
        const std::string line = HolderLine(state, operation, taker, taker.ticket);
        if (pwrite(fd, line.data(), line.size(), SlotAt(slot)) != ssize_t(line.size())) {
            LockBytes(fd, F_UNLCK, SlotAt(slot), off_t(kHolderLineSize));
            taker.slot = -1;
            return -1;
        }
        return slot;
    }
    return -1;
}

void RewriteHolderLine(int fd, char state, const std::string& operation, const Taker& taker) {
    const std::string line = HolderLine(state, operation, taker, MonotonicNs());
    [[maybe_unused]] const ssize_t put = pwrite(fd, line.data(), line.size(), SlotAt(taker.slot));
}

// A waiter's beat: it is still there and looks at the order.
void Beat(int fd, int slot) {
    const std::string beat = Number(MonotonicNs());
    [[maybe_unused]] const ssize_t put = pwrite(fd, beat.data(), beat.size(), SlotAt(slot) + off_t(kBeatAt));
}

// The process is stopped (SIGSTOP, Ctrl+Z, a debugger) as /proc of this computer shows it;
// false when that cannot be told.
bool Stopped(pid_t pid) {
    if (pid <= 0) return false;
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[512];
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) return false;
    text[got] = 0;
    // "PID (NAME) STATE ...": the name may hold anything, so the last ')' ends it.
    const char* end = std::strrchr(text, ')');
    return end != nullptr && end[1] == ' ' && (end[2] == 'T' || end[2] == 't');
}

// One live line of the lock file: a line whose slot another open file locks now (the
// kernel lets the slot of a process that ends go, so a line left by one is never live).
struct Line {
    char state = 0;
    std::string text;      // what a waiter names, clean
    bool ordered = false;  // the order's fields could be read
    Taker taker;
    int64_t beat = 0;
    pid_t pid = 0;
};

bool ParseNumber(const char* at, size_t width, int64_t& value) {
    value = 0;
    for (size_t i = 0; i < width; ++i) {
        if (at[i] < '0' || at[i] > '9') return false;
        value = value * 10 + (at[i] - '0');
    }
    return true;
}

std::vector<Line> LiveLines(int fd, int ownSlot) {
    // On the stack: a heap block of this size had the allocator sort its free lists at every
    // operation's taking.
    std::array<char, size_t(kSlots) * kHolderLineSize> bytes{};
    const ssize_t got = pread(fd, bytes.data(), bytes.size(), 0);
    std::vector<Line> lines;
    for (int slot = 0; got > 0 && SlotAt(slot) < got; ++slot) {
        if (slot == ownSlot) continue;
        const size_t at = size_t(SlotAt(slot));
        const size_t size = std::min(kHolderLineSize, size_t(got) - at);
        const char state = bytes[at];
        if (state != kHolds && state != kWaits) continue;
        if (!BytesLockedByOther(fd, SlotAt(slot), off_t(kHolderLineSize))) continue;
        Line line;
        line.state = state;
        line.text.assign(bytes.data() + at + 1, std::min(size, kFieldsAt) - 1);
        // Written by any program of the group: no control character reaches a log line or a text.
        for (char& c : line.text)
            if (static_cast<unsigned char>(c) < 32 || c == 0x7F) c = ' ';
        line.text = text::Trim(line.text);
        const char* fields = bytes.data() + at + kFieldsAt;
        int64_t pid = 0;
        if (size == kHolderLineSize && fields[0] == '|' && (fields[2] == 'w' || fields[2] == 'r') &&
            ParseNumber(fields + 4, kNumberWidth, line.taker.ticket) &&
            ParseNumber(bytes.data() + at + kBeatAt, kNumberWidth, line.beat)) {
            const char* p = bytes.data() + at + kBeatAt + kNumberWidth + 1;
            while (*p >= '0' && *p <= '9' && pid < 1'000'000'000) pid = pid * 10 + (*p++ - '0');
            line.ordered = true;
            line.taker.write = fields[2] == 'w';
            line.taker.slot = slot;
            line.pid = pid_t(pid);
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// The holders as a waiter names them: three, and how many more; empty when no line holds.
std::string NameHolders(const std::vector<Line>& lines, int fd) {
    std::vector<std::string> holders;
    for (const Line& line : lines)
        if (line.state == kHolds && !line.text.empty()) holders.push_back(line.text);
    if (BytesLockedByOther(fd, kUnnamedByte, 1)) holders.push_back(kUnwritableHolder);
    std::string named;
    for (size_t i = 0; i < holders.size() && i < kNamedHolders; ++i)
        named += (i > 0 ? "; " : "") + holders[i];
    if (holders.size() > kNamedHolders)
        named += "; and " + std::to_string(holders.size() - kNamedHolders) + " more reader(s)";
    return named;
}

// The waiters that came before taker and keep it out now: every one before a writer, the
// writers before a reader (readers beside readers share). A waiter that does not run
// (stopped, or its beat stale) keeps nobody out: it holds nothing, and takes its place
// again once it goes on.
std::vector<const Line*> WaitersAhead(const std::vector<Line>& lines, const Taker& taker) {
    std::vector<const Line*> ahead;
    const int64_t now = MonotonicNs();
    for (const Line& line : lines) {
        if (line.state != kWaits || !line.ordered || !line.taker.Before(taker)) continue;
        if (!taker.write && !line.taker.write) continue;
        if (now - line.beat > kStaleBeatNs || Stopped(line.pid)) continue;
        ahead.push_back(&line);
    }
    return ahead;
}

// Whom a waiter waits for: the holders, then the waiters before it; a waiter is never
// called a holder.
std::string NameWait(const std::string& holders, const std::vector<const Line*>& ahead) {
    if (ahead.empty()) return holders;
    std::string waiters = ahead.front()->text + (ahead.front()->taker.write ? " (a write" : " (a read") +
                          " that came before this one and waits its turn)";
    if (ahead.size() > 1) waiters += " and " + std::to_string(ahead.size() - 1) + " more waiting before it";
    return holders.empty() ? "nobody holds it now; " + waiters : holders + ", then " + waiters;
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
    return NameHolders(LiveLines(fd, -1), fd);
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
    const bool canWrite = fd >= 0;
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
    // Its place in the order: its line, marked as waiting, with the ticket of its coming. A
    // taker that may only read the file (or finds every slot taken) has no line: it keeps
    // to the order of those that came before it, but those after it cannot see it.
    Taker taker;
    taker.write = request.write;
    if (canWrite) slot = WriteHolderLine(fd, kWaits, request.operation, taker);
    if (slot < 0) taker = {request.write, MonotonicNs(), kSlots};
    int64_t lastBeat = taker.ticket;
    std::string told;
    int namingPolls = 0;
    // Whom it waits for now; unknown while the lock is taken and no line says by whom.
    const auto nameWait = [&](bool unknownIfNobody) {
        const std::vector<Line> lines = LiveLines(fd, slot);
        std::string named = NameWait(NameHolders(lines, fd), WaitersAhead(lines, taker));
        return named.empty() && unknownIfNobody ? std::string(kUnknownHolder) : named;
    };
    while (true) {
        const std::vector<Line> lines = LiveLines(fd, slot);
        const std::vector<const Line*> ahead = WaitersAhead(lines, taker);
        // 0: held; EWOULDBLOCK: another holds it, or one that came before waits its turn;
        // else flock's refusal.
        int result = EWOULDBLOCK;
        if (ahead.empty()) {
            if (flock(fd, (request.write ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0)
                result = 0;
            else if (errno != EINTR)
                result = errno;
        }
        if (result == 0) break;
        if (result != EWOULDBLOCK) {
            errno = result;
            const std::string reason = SysError("cannot lock " + path);
            lock = ScaleLock();
            return {ScaleLockOutcome::Unavailable, reason + "; " + Remedy(request.folder), waited()};
        }
        if (slot >= 0 && MonotonicNs() - lastBeat >= kBeatEveryNs) {
            lastBeat = MonotonicNs();
            Beat(fd, slot);
        }
        // Told once it is known whom it waits for (a holder between its flock and its
        // line is given a few polls to write it).
        if (told.empty()) {
            const std::string named = NameWait(NameHolders(lines, fd), ahead);
            if (!named.empty() || ++namingPolls >= kNamingPolls) {
                told = named.empty() ? std::string(kUnknownHolder) : named;
                if (request.waiting) request.waiting(told);
            }
        }
        // Gone from the order at once: the line is blanked and its slot let go.
        if (request.goOn && !request.goOn()) {
            const std::string named = nameWait(true);
            lock = ScaleLock();
            return {ScaleLockOutcome::Cancelled, named, waited()};
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // The holder may have changed while this one waited: the end names who holds now,
            // and whoever was told whom it waited for is told again.
            const std::string named = nameWait(true);
            if (request.waiting && !told.empty() && named != told) request.waiting(named);
            lock = ScaleLock();
            return {ScaleLockOutcome::TimedOut, named, waited()};
        }
        std::this_thread::sleep_for(kPollPause);
    }
    if (slot >= 0)
        RewriteHolderLine(fd, kHolds, request.operation, taker);
    else if (canWrite)
        slot = WriteHolderLine(fd, kHolds, request.operation, taker);
    // No line of its own (a file it may only read, every slot taken): a waiter says so.
    if (slot < 0) LockBytes(fd, F_RDLCK, kUnnamedByte, 1);
    ScaleLockTaker::Mark(lock, request.write, request.serialNumber);
    return {ScaleLockOutcome::Held, {}, waited()};
}
