#include "driver/engine/ext_text_cursor.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>

#include "common/driver_state_folder.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"

namespace {

constexpr const char* kLegacyNextBlock = "NextBlock";
// A record is one short line; anything longer is no record of ours.
constexpr size_t kMaxRecordSize = 32;
// Every driver user of the daemon's group reads and writes every record.
constexpr mode_t kRecordMode = 0660;

// A serial number is eight digits; anything else must not become a file name.
bool UsableKey(const std::string& serialNumber) {
    return !serialNumber.empty() && serialNumber.size() <= 32 &&
           std::all_of(serialNumber.begin(), serialNumber.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
           });
}

std::string SysError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// One scale's record, open and locked for as long as the object lives. Closing the file
// releases the lock.
class LockedRecord {
  public:
    // Throws std::runtime_error with the reason when the record cannot be opened or locked.
    LockedRecord(const std::string& folder, const std::string& path) : path_(path) {
        try {
            Open(folder);
        } catch (...) {
            // No destructor runs for an object whose constructor throws.
            if (fd_ >= 0) close(fd_);
            throw;
        }
    }
    ~LockedRecord() {
        if (fd_ >= 0) close(fd_);
    }
    LockedRecord(const LockedRecord&) = delete;
    LockedRecord& operator=(const LockedRecord&) = delete;

    // The next free block it holds; nothing for an empty (new) record. Throws for a
    // record that cannot be read or is not one.
    std::optional<int> Read() {
        char buffer[kMaxRecordSize + 1];
        ssize_t got;
        do {
            got = pread(fd_, buffer, sizeof buffer, 0);
        } while (got < 0 && errno == EINTR);
        if (got < 0) throw std::runtime_error(SysError("cannot read " + path_));
        if (got == 0) return std::nullopt;
        const std::string text(buffer, static_cast<size_t>(got));
        const size_t end = text.find('\n');
        const std::string number = text.substr(0, end);
        if (end == std::string::npos || number.empty() || number.size() > 9 ||
            !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
            throw std::runtime_error(path_ + " holds no block number");
        return std::stoi(number);
    }

    // Stores the next free block, on disk before the blocks are used.
    void Write(int next) {
        const std::string text = std::to_string(next) + "\n";
        ssize_t put;
        do {
            put = pwrite(fd_, text.data(), text.size(), 0);
        } while (put < 0 && errno == EINTR);
        if (put != static_cast<ssize_t>(text.size()) ||
            ftruncate(fd_, static_cast<off_t>(text.size())) != 0 || fdatasync(fd_) != 0)
            throw std::runtime_error(SysError("cannot write " + path_));
    }

  private:
    void Open(const std::string& folder) {
        fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kRecordMode);
        if (fd_ < 0 && errno == ENOENT) {
            // A private hive's folder gets its state folder on first use; the installed
            // one is made by the daemon's install step with the group's rights.
            std::error_code ignored;
            std::filesystem::create_directories(std::filesystem::path(folder).parent_path(), ignored);
            // Made as the daemon's install step makes it, so a second user of the group
            // can write a record of another scale into it.
            if (!CreateDriverStateFolder(folder) && errno != EEXIST)
                throw std::runtime_error(SysError("cannot create the folder " + folder));
            fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kRecordMode);
        }
        if (fd_ >= 0) {
            // The creator's umask (the daemon's is 0077) must not close it to the group.
            if (fchmod(fd_, kRecordMode) != 0) throw std::runtime_error(SysError("cannot open up " + path_));
        } else if (errno == EEXIST) {
            fd_ = open(path_.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);  // no wait on a pipe
        }
        if (fd_ < 0) throw std::runtime_error(SysError("cannot open " + path_));
        while (flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) throw std::runtime_error(SysError("cannot lock " + path_));
        }
        struct stat info {};
        if (fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode))
            throw std::runtime_error(path_ + " is not a plain file");
    }

    std::string path_;
    int fd_ = -1;
};

// What an earlier version left in the registry hive for the scale, or nothing.
std::optional<int> LegacyNextBlock(const std::string& serialNumber) {
    try {
        registry::TRegistry reg(registry::Root::LocalMachine);
        if (reg.OpenKeyReadOnly(ExtTextCursor::LegacyRegistryKey() + "\\" + serialNumber) &&
            reg.ValueExists(kLegacyNextBlock))
            return reg.ReadInteger(kLegacyNextBlock);
    } catch (const std::exception&) {
        // No hive, or no count of the kind: nothing to start after.
    }
    return std::nullopt;
}

}  // namespace

ExtTextCursor::ExtTextCursor(LogFn log, FolderFn folder) : log_(std::move(log)), folder_(std::move(folder)) {}

const std::string& ExtTextCursor::LegacyRegistryKey() {
    static const std::string key = "Software\\ZEMTA\\ZemtaDriver\\ExtendedText";
    return key;
}

std::string ExtTextCursor::Folder() const {
    std::string folder = folder_ ? folder_() : std::string();
    return folder.empty() ? DefaultDriverStateFolder() : folder;
}

std::string ExtTextCursor::RecordPath(const std::string& serialNumber) const {
    return Folder() + "/" + serialNumber;
}

std::optional<int> ExtTextCursor::Reserve(const std::string& serialNumber, int areaStart,
                                          const std::function<int(int)>& plan) {
    const char* consequence = "no long text is written that could lie over another";
    if (!UsableKey(serialNumber)) {
        Fail("", "the scale reports no usable serial number", consequence);
        return std::nullopt;
    }
    try {
        LockedRecord record(Folder(), RecordPath(serialNumber));
        std::optional<int> stored = record.Read();
        if (!stored) stored = LegacyNextBlock(serialNumber);
        const int first = std::max(areaStart, stored.value_or(0));
        const int planned = std::max(0, plan(first));
        if (planned > 0) record.Write(first + planned);
        return first;
    } catch (const std::exception& e) {
        Fail(serialNumber, e.what(), consequence);
        return std::nullopt;
    }
}

bool ExtTextCursor::Restart(const std::string& serialNumber) {
    if (!UsableKey(serialNumber)) return true;  // no record can exist for it
    try {
        LockedRecord record(Folder(), RecordPath(serialNumber));
        record.Write(0);
        return true;
    } catch (const std::exception& e) {
        Fail(serialNumber, e.what(), "the cleared blocks stay counted as in use");
        return false;
    }
}

void ExtTextCursor::Fail(const std::string& serialNumber, const std::string& reason,
                         const char* consequence) const {
    if (!log_) return;
    const std::string scale = serialNumber.empty() ? "the scale" : "the scale " + serialNumber;
    log_(text::Utf8ToCp1251("UDPModule: The record of the extended-text blocks in use on " + scale +
                            " cannot be kept in " + Folder() + " (" + reason + "); " + consequence + "."),
         5);
}
