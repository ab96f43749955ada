#include "driver/engine/ext_text_cursor.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <random>
#include <span>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/driver_state_folder.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"

namespace {

constexpr const char* kLegacyNextBlock = "NextBlock";
// The first line of a record of this version.
constexpr std::string_view kRecordHeader = "text-blocks 1";
// The most any record of ours grows to: a line per text of 11,000 messages and
// 1,000,000 goods is far below.
constexpr size_t kMaxRecordSize = 64u << 20;
// Block numbers travel as 16-bit parameters.
constexpr int kBlockCount = 0x10000;
// Every driver user of the daemon's group reads and writes every record.
constexpr mode_t kRecordMode = 0660;

using Holder = ExtTextCursor::Holder;

// One text the area holds.
struct Hold {
    Holder kind = Holder::Unknown;
    int64_t key = 0;
    int first = 0;
    int count = 0;
    uint64_t content = 0;
};

bool SameSpan(const Hold& hold, const ExtTextCursor::Span& span) {
    return hold.first == span.First && hold.count == span.Count;
}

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

// A record's name that is taken by something no record can be read from or written to:
// a folder, a symbolic link, a file this user may not open, a pipe. It is set aside like
// a damaged record where the folder allows (RecordedStamp).
class UnusableRecord : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The record stayed locked by another for the whole wait.
class RecordHeld : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One scale's record, open and locked for as long as the object lives. Closing the file
// releases the lock.
class LockedRecord {
  public:
    // Throws std::runtime_error with the reason when the record cannot be opened or locked,
    // RecordHeld when another kept it locked for waitMs.
    LockedRecord(const std::string& folder, const std::string& path, int waitMs)
        : path_(path), waitMs_(waitMs) {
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

    // The whole record; empty for an empty (new) one. Throws when it cannot be read.
    std::string Read() {
        std::string text;
        char buffer[65536];
        for (off_t at = 0;;) {
            ssize_t got;
            do {
                got = pread(fd_, buffer, sizeof buffer, at);
            } while (got < 0 && errno == EINTR);
            if (got < 0) throw std::runtime_error(SysError("cannot read " + path_));
            if (got == 0) break;
            text.append(buffer, static_cast<size_t>(got));
            at += got;
            if (text.size() > kMaxRecordSize) throw std::runtime_error(path_ + " is no record of blocks");
        }
        return text;
    }

    // Stores the record whole, on disk before the blocks are used. In place, not through
    // the whole-file writer (platform/io/whole_file.h): the record's lock is on the file
    // itself, and a file renamed over it would leave a process that waits for the lock on
    // the old one reading a record that is no longer the record. A write cut short (a
    // kill, a full disk) leaves lines whose count and fingerprint in the last line do not
    // hold; such a record is set aside and the blocks in use learned again from the scale
    // (RecordedStamp). A record that may be lost with the machine (durable false) is left to
    // the system to put on disk.
    void Write(const std::string& text, bool durable = true) {
        for (size_t at = 0; at < text.size();) {
            const ssize_t put = pwrite(fd_, text.data() + at, text.size() - at, static_cast<off_t>(at));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) throw std::runtime_error(SysError("cannot write " + path_));
            at += static_cast<size_t>(put);
        }
        if (ftruncate(fd_, static_cast<off_t>(text.size())) != 0 || (durable && fdatasync(fd_) != 0))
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
            if (fd_ < 0) ThrowUnusable();
        }
        if (fd_ < 0) throw std::runtime_error(SysError("cannot open " + path_));
        struct stat info {};
        if (fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode))
            throw UnusableRecord(path_ + " is not a plain file");
        // Held only for a read, plan or store of it, yet a holder stopped there must not
        // keep a write waiting for ever: the wait ends as the scale's lock's does.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs_);
        while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK) throw std::runtime_error(SysError("cannot lock " + path_));
            if (std::chrono::steady_clock::now() >= deadline)
                throw RecordHeld("the record " + path_ + " stayed locked by another program for " +
                                 std::to_string(waitMs_) + " ms");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // The record's name exists but cannot be opened: is it the name's fault (a folder, a
    // link, a file closed to this user) or the folder's?
    [[noreturn]] void ThrowUnusable() const {
        const int error = errno;
        struct stat info {};
        if (lstat(path_.c_str(), &info) == 0) {
            if (S_ISDIR(info.st_mode)) throw UnusableRecord(path_ + " is a folder");
            if (S_ISLNK(info.st_mode)) throw UnusableRecord(path_ + " is a symbolic link");
            if (!S_ISREG(info.st_mode)) throw UnusableRecord(path_ + " is not a plain file");
            if (error == EACCES || error == EPERM)
                throw UnusableRecord(path_ + " cannot be opened by this user: " + std::strerror(error));
        }
        errno = error;
        throw std::runtime_error(SysError("cannot open " + path_));
    }

    std::string path_;
    int waitMs_ = 0;
    int fd_ = -1;
};

// A record that is not one: cut by a write that never ended, mixed with another, or
// written by hand.
class DamagedRecord : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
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

// What a record holds: the texts, what blocks held when this machine last wrote or read
// them, and the stamp this machine last left on the scale (empty: none known).
struct Record {
    std::vector<Hold> holds;
    std::map<int, uint64_t> known;
    std::string stamp;
};

// The mark of the version before stamps: a record no reading of the scale had confirmed.
// It keeps no stamp, as every record of that version.
constexpr std::string_view kUnvouchedLine = "unvouched";
constexpr std::string_view kKnownLine = "block ";
constexpr std::string_view kStampLine = "stamp ";
constexpr std::string_view kErasedStamp = "erased";

// A stamp as the record names it: "erased" or 16 hex digits.
bool UsableStamp(const std::string& stamp) {
    return stamp == kErasedStamp ||
           (stamp.size() == 16 && std::all_of(stamp.begin(), stamp.end(), [](char c) {
                return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
            }));
}

// The record is read and written by hand rather than through scanf and printf: a goods
// write reads it up to three times and writes it twice, and at 10,000 goods its thousands of
// lines cost the formatted functions milliseconds each time. A line is its fields with one
// space between them, as FormatRecord writes it; anything else is a damaged record.

// The line's next field, up to a space or its end; false when there is none.
bool NextField(std::string_view& line, std::string_view& field) {
    if (line.empty()) return false;
    const size_t space = line.find(' ');
    field = line.substr(0, space);
    line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    // A space at the end or two in a row leave an empty field.
    return !field.empty() && (space == std::string_view::npos || !line.empty());
}

// A decimal field: digits, a minus sign first where the type allows one.
template <class Number>
bool DecimalField(std::string_view& line, Number& value) {
    std::string_view field;
    if (!NextField(line, field)) return false;
    const auto parsed = std::from_chars(field.data(), field.data() + field.size(), value);
    return parsed.ec == std::errc() && parsed.ptr == field.data() + field.size();
}

// A fingerprint field: one to sixteen hex digits.
bool HexField(std::string_view& line, uint64_t& value) {
    std::string_view field;
    if (!NextField(line, field) || field.size() > 16) return false;
    const auto parsed = std::from_chars(field.data(), field.data() + field.size(), value, 16);
    return parsed.ec == std::errc() && parsed.ptr == field.data() + field.size();
}

void AppendDecimal(std::string& text, long long value) {
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    text.append(digits, written.ptr);
}

// Sixteen hex digits, zeros first.
void AppendHex(std::string& text, uint64_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    char digits[16];
    for (int k = 15; k >= 0; --k, value >>= 4) digits[k] = kDigits[value & 0xF];
    text.append(digits, sizeof digits);
}

// The texts a record lists. An empty record, or one of an earlier version (the next free
// block as a decimal line), lists the blocks below that block as held by texts of unknown
// numbers; neither keeps a stamp.
// The last line states how many lines there are and a fingerprint of the lines before
// it, so that a record cut or mixed with an older one by a write that never ended is
// known for what it is; anything after that line is the tail of a longer record.
Record ParseRecord(const std::string& text, const std::string& path, int areaStart,
                   const std::string& serialNumber) {
    const auto damaged = [&] { return DamagedRecord(path + " holds no record of blocks"); };
    Record record;
    std::vector<Hold>& holds = record.holds;
    const auto unknownBelow = [&](int next) {
        if (next > areaStart)
            holds.push_back({Holder::Unknown, 0, areaStart, std::min(next, kBlockCount) - areaStart, 0});
    };
    if (text.empty()) {
        if (serialNumber.empty()) return record;
        if (const std::optional<int> legacy = LegacyNextBlock(serialNumber)) unknownBelow(*legacy);
        return record;
    }
    if (text.rfind(kRecordHeader, 0) != 0) {
        const size_t end = text.find('\n');
        const std::string number = text.substr(0, end);
        if (end == std::string::npos || number.empty() || number.size() > 9 ||
            !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
            throw damaged();
        unknownBelow(std::stoi(number));
        return record;
    }
    const std::string_view all(text);
    size_t at = all.find('\n');
    if (at == std::string_view::npos) throw damaged();
    ++at;
    size_t lines = 0;
    while (true) {
        const size_t end = all.find('\n', at);
        if (end == std::string_view::npos) throw damaged();
        std::string_view line = all.substr(at, end - at);
        if (line.starts_with("end ")) {
            line.remove_prefix(4);
            size_t count = 0;
            uint64_t fingerprint = 0;
            if (!DecimalField(line, count) || !HexField(line, fingerprint) || !line.empty() ||
                count != lines ||
                fingerprint != ExtTextCursor::Fingerprint(reinterpret_cast<const uint8_t*>(text.data()), at))
                throw damaged();
            return record;
        }
        ++lines;
        at = end + 1;
        if (line == kUnvouchedLine) continue;
        if (line.starts_with(kStampLine)) {
            record.stamp = std::string(line.substr(kStampLine.size()));
            if (!UsableStamp(record.stamp)) throw damaged();
            continue;
        }
        if (line.starts_with(kKnownLine)) {
            line.remove_prefix(kKnownLine.size());
            int block = -1;
            uint64_t content = 0;
            if (!DecimalField(line, block) || !HexField(line, content) || !line.empty() || block < 0 ||
                block >= kBlockCount)
                throw damaged();
            record.known.insert_or_assign(record.known.end(), block, content);
            continue;
        }
        Hold hold;
        std::string_view kind;
        long long key = 0;
        if (!NextField(line, kind) || kind.size() != 1 ||
            (kind[0] != 'M' && kind[0] != 'G' && kind[0] != 'U') || !DecimalField(line, key) ||
            !DecimalField(line, hold.first) || !DecimalField(line, hold.count) ||
            !HexField(line, hold.content) || !line.empty() || hold.first < 0 || hold.count < 1 ||
            hold.first > kBlockCount - hold.count)
            throw damaged();
        hold.kind = static_cast<Holder>(kind[0]);
        hold.key = key;
        holds.push_back(hold);
    }
}

std::string FormatRecord(Record record) {
    std::vector<Hold>& holds = record.holds;
    std::sort(holds.begin(), holds.end(), [](const Hold& a, const Hold& b) { return a.first < b.first; });
    std::string text(kRecordHeader);
    text.reserve(64 + holds.size() * 48 + record.known.size() * 32);
    text += '\n';
    size_t lines = 0;
    for (const Hold& hold : holds) {
        text += static_cast<char>(hold.kind);
        text += ' ';
        AppendDecimal(text, static_cast<long long>(hold.key));
        text += ' ';
        AppendDecimal(text, hold.first);
        text += ' ';
        AppendDecimal(text, hold.count);
        text += ' ';
        AppendHex(text, hold.content);
        text += '\n';
        ++lines;
    }
    for (const auto& [block, content] : record.known) {
        text += kKnownLine;
        AppendDecimal(text, block);
        text += ' ';
        AppendHex(text, content);
        text += '\n';
        ++lines;
    }
    if (!record.stamp.empty()) {
        text += kStampLine;
        text += record.stamp;
        text += '\n';
        ++lines;
    }
    const uint64_t fingerprint =
        ExtTextCursor::Fingerprint(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    text += "end ";
    AppendDecimal(text, static_cast<long long>(lines));
    text += ' ';
    AppendHex(text, fingerprint);
    text += '\n';
    return text;
}

// Which blocks of the area are held, and where a run of free ones begins.
class BlockMap {
  public:
    explicit BlockMap(const std::vector<Hold>& holds) : used_(kBlockCount, false) {
        for (const Hold& hold : holds) Take(hold.first, hold.count);
        Take(ExtTextCursor::kStampBlock, 1);
        Take(ExtTextCursor::kTurnBlock, 1);
    }
    void Take(int first, int count) { std::fill_n(used_.begin() + first, count, true); }
    // The first block from lowest on, at lastStart at the latest, where count free
    // blocks follow each other; nothing when there is none.
    std::optional<int> FindRun(int lowest, int lastStart, int count) const {
        lastStart = std::min(lastStart, kBlockCount - count);
        for (int start = std::max(lowest, 0); start <= lastStart;) {
            int free = 0;
            while (free < count && !used_[static_cast<size_t>(start + free)]) ++free;
            if (free == count) return start;
            start += free + 1;
        }
        return std::nullopt;
    }
    int FreeIn(int lowest, int lastStart) const {
        int free = 0;
        for (int block = std::max(lowest, 0); block <= std::min(lastStart, kBlockCount - 1); ++block)
            free += used_[static_cast<size_t>(block)] ? 0 : 1;
        return free;
    }

  private:
    std::vector<bool> used_;
};

using HolderKey = std::pair<Holder, int64_t>;

// The holds of each number, in a sorted list searched in halves: a tree of lists cost an
// allocation or two a hold, and a record of 10,000 goods holds thousands.
class HoldsByKey {
  public:
    using Entry = std::pair<HolderKey, size_t>;  // a number and the index of one of its holds
    explicit HoldsByKey(const std::vector<Hold>& holds) {
        entries_.reserve(holds.size());
        for (size_t i = 0; i < holds.size(); ++i) entries_.push_back({{holds[i].kind, holds[i].key}, i});
        std::sort(entries_.begin(), entries_.end());
    }
    // The holds of the number, in the record's order.
    std::span<const Entry> Of(Holder kind, int64_t key) const {
        const HolderKey wanted{kind, key};
        const auto from = std::lower_bound(entries_.begin(), entries_.end(), wanted,
                                           [](const Entry& e, const HolderKey& k) { return e.first < k; });
        auto to = from;
        while (to != entries_.end() && to->first == wanted) ++to;
        return {from, to};
    }

  private:
    std::vector<Entry> entries_;
};

// Reads a scale's record under its lock, lets change alter it, and stores it when change
// says it changed (on disk before it returns when durable). Throws when the record cannot be
// read or written.
template <class Change>
void ChangeRecord(const std::string& folder, const std::string& path, int waitMs,
                  const std::string& serialNumber, Change change, bool durable = true) {
    LockedRecord record(folder, path, waitMs);
    Record parsed = ParseRecord(record.Read(), path, 0, serialNumber);
    if (change(parsed)) record.Write(FormatRecord(std::move(parsed)), durable);
}

// Whether the texts that found no room (unplaced) find it in later rounds: once the texts
// placed in a round have settled, the other blocks their numbers held are free, and the
// next round places what it can among them. A round that places nothing ends the hope.
bool LaterRoundsFit(const std::vector<Hold>& holds, const HoldsByKey& byKey,
                    const std::vector<ExtTextCursor::Text>& texts, const ExtTextCursor::Placement& placement,
                    const std::vector<Hold>& placedNow, std::vector<size_t> unplaced, int lowest,
                    int lastStart) {
    std::vector<bool> alive(holds.size(), true);
    std::vector<Hold> placed = placedNow;
    // A text settled on span now: the other blocks its number held are free.
    const auto settled = [&](const ExtTextCursor::Text& text, const ExtTextCursor::Span& now) {
        for (const auto& [key, i] : byKey.Of(text.Kind, text.Key))
            if (!SameSpan(holds[i], now)) alive[i] = false;
    };
    for (size_t t = 0; t < texts.size(); ++t) {
        if (std::find(unplaced.begin(), unplaced.end(), t) != unplaced.end()) continue;
        settled(texts[t], {placement.First[t], placement.First[t] >= 0 ? texts[t].Blocks : 0});
    }
    while (!unplaced.empty()) {
        std::vector<Hold> inUse = placed;
        for (size_t i = 0; i < holds.size(); ++i)
            if (alive[i]) inUse.push_back(holds[i]);
        BlockMap map(inUse);
        std::vector<size_t> still;
        std::vector<std::pair<size_t, ExtTextCursor::Span>> thisRound;
        for (size_t t : unplaced) {
            const std::optional<int> first = map.FindRun(lowest, lastStart, texts[t].Blocks);
            if (!first) {
                still.push_back(t);
                continue;
            }
            map.Take(*first, texts[t].Blocks);
            placed.push_back({texts[t].Kind, texts[t].Key, *first, texts[t].Blocks, 0});
            thisRound.emplace_back(t, ExtTextCursor::Span{*first, texts[t].Blocks});
        }
        if (thisRound.empty()) return false;
        for (const auto& [t, span] : thisRound) settled(texts[t], span);
        unplaced = std::move(still);
    }
    return true;
}

// Moves what stands under a record's name out of the way, beside it, under a name nothing
// else uses: the name for it. Throws, naming the record and the cause, where the folder
// does not allow it.
std::string SetAside(const std::string& path, const std::string& why) {
    for (int n = 1; n <= 20; ++n) {
        const std::string aside = path + ".damaged" + (n == 1 ? std::string() : "-" + std::to_string(n));
        struct stat taken {};
        if (n < 20 && lstat(aside.c_str(), &taken) == 0) continue;
        if (std::rename(path.c_str(), aside.c_str()) == 0) return aside;
        if (errno != EEXIST && errno != ENOTEMPTY && errno != EISDIR && errno != ENOTDIR) break;
    }
    throw std::runtime_error(why + ", and the folder does not let it be set aside (" + std::strerror(errno) +
                             ")");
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

uint64_t ExtTextCursor::Fingerprint(const uint8_t* bytes, size_t count) {
    uint64_t hash = 14695981039346656037ull;
    for (size_t i = 0; i < count; ++i) {
        hash ^= bytes[i];
        hash *= 1099511628211ull;
    }
    return hash;
}

std::optional<ExtTextCursor::Placement> ExtTextCursor::Place(const std::string& serialNumber, int areaStart,
                                                             const Region& region,
                                                             const std::vector<Text>& texts, bool rounds,
                                                             const std::set<int>& avoid,
                                                             const std::string& stamp) {
    const char* consequence = "no long text is written that could lie over another";
    lastFailure_.clear();
    // A write without texts of its own only gives blocks back: without the record it
    // goes on quietly, the blocks staying counted as in use.
    const bool needsBlocks =
        std::any_of(texts.begin(), texts.end(), [](const Text& t) { return t.Blocks > 0; });
    if (!UsableKey(serialNumber)) {
        if (needsBlocks) Fail("", "the scale reports no usable serial number", consequence);
        return std::nullopt;
    }
    try {
        LockedRecord record(Folder(), RecordPath(serialNumber), recordWaitMs_);
        const std::string path = RecordPath(serialNumber);
        const std::string stored = record.Read();
        // A record of an earlier version, or none, is rewritten in this version's form.
        const bool current = stored.rfind(kRecordHeader, 0) == 0;
        Record parsed = ParseRecord(stored, path, areaStart, serialNumber);
        std::vector<Hold>& holds = parsed.holds;
        const HoldsByKey byKey(holds);
        BlockMap map(holds);
        for (int block : avoid)
            if (block >= 0 && block < kBlockCount) map.Take(block, 1);

        Placement placement;
        placement.First.assign(texts.size(), -1);
        placement.Before.resize(texts.size());
        placement.Fresh.assign(texts.size(), false);
        placement.Later.assign(texts.size(), false);
        const int lowest = std::max(region.Lowest, areaStart);
        placement.BlocksFree = map.FreeIn(lowest, region.LastStart);
        std::vector<Hold> added;
        std::vector<size_t> unplaced;
        const auto knownOf = [&](int first, int count) {
            for (int block = first; block < first + count; ++block) {
                const auto known = parsed.known.find(block);
                if (known != parsed.known.end()) placement.Known[block] = known->second;
            }
        };
        int namesFrom = lowest;  // single blocks are taken upward, so the search goes on from here
        for (size_t t = 0; t < texts.size(); ++t) {
            const Text& text = texts[t];
            const std::span<const HoldsByKey::Entry> held = byKey.Of(text.Kind, text.Key);
            for (const auto& [key, i] : held) placement.Before[t].push_back({holds[i].first, holds[i].count});
            if (text.Blocks <= 0) continue;
            // The same bytes on the same blocks: they stay where they are.
            if (!held.empty()) {
                for (const auto& [key, i] : held) {
                    const Hold& hold = holds[i];
                    if (hold.count == text.Blocks && hold.content == text.ContentAt(hold.first)) {
                        placement.First[t] = hold.first;
                        knownOf(hold.first, hold.count);
                        break;
                    }
                }
                if (placement.First[t] >= 0) continue;
            }
            placement.BlocksNeeded += text.Blocks;
            const std::optional<int> first = map.FindRun(
                text.Blocks == 1 ? std::max(lowest, namesFrom) : lowest, region.LastStart, text.Blocks);
            if (!first) {
                ++placement.Unplaced;
                unplaced.push_back(t);
                continue;
            }
            if (text.Blocks == 1) namesFrom = *first + 1;
            map.Take(*first, text.Blocks);
            placement.First[t] = *first;
            placement.Fresh[t] = true;
            knownOf(*first, text.Blocks);
            added.push_back({text.Kind, text.Key, *first, text.Blocks, text.ContentAt(*first)});
        }
        if (placement.Unplaced > 0 && rounds &&
            LaterRoundsFit(holds, byKey, texts, placement, added, unplaced, lowest, region.LastStart)) {
            for (size_t t : unplaced) placement.Later[t] = true;
            placement.Unplaced = 0;
        }
        if (placement.Unplaced > 0) return placement;  // nothing is recorded
        placement.AreaStartFree =
            areaStart >= 0 && areaStart < kStampBlock &&
            !std::any_of(
                holds.begin(), holds.end(),
                [&](const Hold& h) { return h.first <= areaStart && areaStart < h.first + h.count; }) &&
            !std::any_of(added.begin(), added.end(), [&](const Hold& h) {
                return h.first <= areaStart && areaStart < h.first + h.count;
            });
        placement.StampRecorded = !added.empty() && UsableStamp(stamp);
        if (placement.StampRecorded) parsed.stamp = stamp;
        if (!added.empty() || !current) {
            holds.insert(holds.end(), added.begin(), added.end());
            record.Write(FormatRecord(std::move(parsed)));
        }
        return placement;
    } catch (const std::exception& e) {
        if (needsBlocks) Fail(serialNumber, e.what(), consequence);
        return std::nullopt;
    }
}

bool ExtTextCursor::Settle(const std::string& serialNumber, const std::vector<Text>& texts,
                           const Placement& placement) {
    if (!UsableKey(serialNumber)) return false;
    try {
        ChangeRecord(
            Folder(), RecordPath(serialNumber), recordWaitMs_, serialNumber,
            [&](Record& parsed) {
                std::vector<Hold>& holds = parsed.holds;
                const HoldsByKey byKey(holds);
                std::vector<bool> drop(holds.size(), false);
                bool changed = false;
                // What the blocks now hold: the texts as this write sent them.
                for (size_t t = 0; t < texts.size() && t < placement.First.size(); ++t) {
                    if (texts[t].Blocks <= 0 || placement.First[t] < 0 || !texts[t].BlockPrints) continue;
                    const std::vector<uint64_t> prints = texts[t].BlockPrints(placement.First[t]);
                    for (size_t k = 0;
                         k < prints.size() && placement.First[t] + static_cast<int>(k) < kBlockCount; ++k) {
                        uint64_t& known = parsed.known[placement.First[t] + static_cast<int>(k)];
                        changed = changed || known != prints[k];
                        known = prints[k];
                    }
                }
                for (size_t t = 0; t < texts.size() && t < placement.Before.size(); ++t) {
                    // A text of a later round: its number's record still points at its old text.
                    if (t < placement.Later.size() && placement.Later[t]) continue;
                    const std::span<const HoldsByKey::Entry> held = byKey.Of(texts[t].Kind, texts[t].Key);
                    if (held.empty()) continue;
                    const Span now{placement.First[t], placement.First[t] >= 0 ? texts[t].Blocks : 0};
                    // What the number held when the write began, and is not its new text: the
                    // scale's record no longer points there. Texts placed since by another
                    // write of the same number stay until that write settles.
                    for (const auto& [key, i] : held) {
                        if (SameSpan(holds[i], now)) continue;
                        for (const Span& before : placement.Before[t])
                            if (SameSpan(holds[i], before)) {
                                drop[i] = true;
                                changed = true;
                            }
                    }
                }
                if (!changed) return false;
                std::vector<Hold> kept;
                kept.reserve(holds.size());
                for (size_t i = 0; i < holds.size(); ++i)
                    if (!drop[i]) kept.push_back(holds[i]);
                holds = std::move(kept);
                return true;
                // Not waited onto the disk: a settling the machine loses leaves the record as a
                // write that never settled leaves it (its old blocks counted beside the new ones,
                // the blocks it wrote unknown until read), and a settling cut short fails its end
                // line and is learned again from the scale. Nothing is placed on its word before
                // the next write reads it, and that reads what this process wrote.
            },
            false);
        return true;
    } catch (const std::exception& e) {
        Fail(serialNumber, e.what(), "the blocks of the texts it replaced stay counted as in use");
        return false;
    }
}

bool ExtTextCursor::Restart(const std::string& serialNumber) {
    if (!UsableKey(serialNumber)) return true;  // no record can exist for it
    try {
        LockedRecord record(Folder(), RecordPath(serialNumber), recordWaitMs_);
        Record empty;
        empty.stamp = kErasedStamp;
        record.Write(FormatRecord(std::move(empty)));
        return true;
    } catch (const std::exception& e) {
        Fail(serialNumber, e.what(), "the cleared blocks stay counted as in use");
        return false;
    }
}

bool ExtTextCursor::Withdraw(const std::string& serialNumber, const std::vector<Text>& texts,
                             const Placement& placement) {
    if (!UsableKey(serialNumber)) return false;
    try {
        ChangeRecord(Folder(), RecordPath(serialNumber), recordWaitMs_, serialNumber, [&](Record& parsed) {
            std::vector<Hold>& holds = parsed.holds;
            const size_t before = holds.size();
            for (size_t t = 0; t < texts.size() && t < placement.Fresh.size(); ++t) {
                if (!placement.Fresh[t]) continue;
                const auto placed = std::find_if(holds.begin(), holds.end(), [&](const Hold& hold) {
                    return hold.kind == texts[t].Kind && hold.key == texts[t].Key &&
                           SameSpan(hold, {placement.First[t], texts[t].Blocks});
                });
                if (placed != holds.end()) holds.erase(placed);
            }
            return holds.size() != before;
        });
        return true;
    } catch (const std::exception& e) {
        Fail(serialNumber, e.what(), "the blocks of a write that was not sent stay counted as in use");
        return false;
    }
}

bool ExtTextCursor::Learn(const std::string& serialNumber, const std::vector<Found>& found,
                          const std::map<int, uint64_t>& seen, const std::string& stamp) {
    if (!UsableKey(serialNumber)) {
        Fail("", "the scale reports no usable serial number",
             "no long text is written that could lie over another");
        return false;
    }
    try {
        ChangeRecord(Folder(), RecordPath(serialNumber), recordWaitMs_, serialNumber, [&](Record& parsed) {
            std::vector<Hold> holds;
            for (const Found& text : found) {
                if (text.First < 0 || text.Count < 1 || text.First > kBlockCount - text.Count) continue;
                const bool listed = std::any_of(holds.begin(), holds.end(), [&](const Hold& hold) {
                    return hold.kind == text.Kind && hold.key == text.Key && hold.first == text.First &&
                           hold.count == text.Count;
                });
                if (!listed) holds.push_back({text.Kind, text.Key, text.First, text.Count, text.Content});
            }
            parsed.holds = std::move(holds);
            for (const auto& [block, content] : seen)
                if (block >= 0 && block < kBlockCount) parsed.known[block] = content;
            parsed.stamp = UsableStamp(stamp) ? stamp : std::string();
            return true;
        });
        return true;
    } catch (const std::exception& e) {
        Fail(serialNumber, e.what(), "no long text is written that could lie over another");
        return false;
    }
}

std::string ExtTextCursor::StampOf(const uint8_t* block, size_t size) {
    if (size > 0 && std::all_of(block, block + size, [&](uint8_t b) { return b == block[0]; }) &&
        (block[0] == 0x00 || block[0] == 0xFF))
        return std::string(kErasedStamp);
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(Fingerprint(block, size)));
    return hex;
}

namespace {
constexpr std::string_view kStampHeading = "ZEMTA extended-text area stamp\r\n";
constexpr size_t kStampRandomBytes = 32;
// After the random bytes: a count, then each claim's first block and blocks (16 bits each,
// low byte first).
constexpr size_t kClaimsAt = kStampHeading.size() + kStampRandomBytes;
constexpr size_t kClaimSize = 4;
constexpr size_t kMostClaims = (256 - kClaimsAt - 1) / kClaimSize;
// The first random bytes of a stamp left under a turn of computers.
constexpr std::string_view kUnderTurn = "turn";
}  // namespace

bool ExtTextCursor::StampUnderTurn(const uint8_t* block, size_t size) {
    return size >= 256 && std::equal(kStampHeading.begin(), kStampHeading.end(), block) &&
           std::equal(kUnderTurn.begin(), kUnderTurn.end(), block + kStampHeading.size());
}

std::vector<uint8_t> ExtTextCursor::NewStamp(std::vector<Span> claims, bool underTurn) {
    std::vector<uint8_t> block(256, 0);
    std::copy(kStampHeading.begin(), kStampHeading.end(), block.begin());
    std::random_device random;
    for (size_t at = kStampHeading.size(); at < kClaimsAt; at += 4) {
        const uint32_t word = random();
        for (size_t k = 0; k < 4; ++k) block[at + k] = static_cast<uint8_t>(word >> (8 * k));
    }
    if (underTurn) std::copy(kUnderTurn.begin(), kUnderTurn.end(), block.begin() + kStampHeading.size());
    std::erase_if(claims,
                  [](const Span& c) { return c.Count <= 0 || c.First < 0 || c.First + c.Count > 0x10000; });
    std::sort(claims.begin(), claims.end(), [](const Span& a, const Span& b) { return a.First < b.First; });
    // Touching or overlapping claims are one; then, while there are too many, the two with
    // the smallest gap between them become one.
    std::vector<Span> joined;
    for (const Span& c : claims) {
        if (!joined.empty() && c.First <= joined.back().First + joined.back().Count)
            joined.back().Count = std::max(joined.back().Count, c.First + c.Count - joined.back().First);
        else
            joined.push_back(c);
    }
    while (joined.size() > kMostClaims) {
        size_t nearest = 0;
        for (size_t k = 1; k + 1 < joined.size(); ++k)
            if (joined[k + 1].First - (joined[k].First + joined[k].Count) <
                joined[nearest + 1].First - (joined[nearest].First + joined[nearest].Count))
                nearest = k;
        joined[nearest].Count = joined[nearest + 1].First + joined[nearest + 1].Count - joined[nearest].First;
        joined.erase(joined.begin() + static_cast<long>(nearest) + 1);
    }
    block[kClaimsAt] = static_cast<uint8_t>(joined.size());
    for (size_t k = 0; k < joined.size(); ++k) {
        uint8_t* at = block.data() + kClaimsAt + 1 + k * kClaimSize;
        at[0] = static_cast<uint8_t>(joined[k].First);
        at[1] = static_cast<uint8_t>(joined[k].First >> 8);
        at[2] = static_cast<uint8_t>(std::min(joined[k].Count, 0xFFFF));
        at[3] = static_cast<uint8_t>(std::min(joined[k].Count, 0xFFFF) >> 8);
    }
    return block;
}

std::vector<ExtTextCursor::Span> ExtTextCursor::ClaimsOf(const uint8_t* block, size_t size) {
    std::vector<Span> claims;
    if (size < 256 || !std::equal(kStampHeading.begin(), kStampHeading.end(), block)) return claims;
    const size_t count = std::min<size_t>(block[kClaimsAt], kMostClaims);
    for (size_t k = 0; k < count; ++k) {
        const uint8_t* at = block + kClaimsAt + 1 + k * kClaimSize;
        const Span claim{at[0] | at[1] << 8, at[2] | at[3] << 8};
        if (claim.Count > 0 && claim.First + claim.Count <= 0x10000) claims.push_back(claim);
    }
    return claims;
}

std::optional<std::string> ExtTextCursor::RecordedStamp(const std::string& serialNumber) {
    lastFailure_.clear();
    if (!UsableKey(serialNumber)) {
        Fail("", "the scale reports no usable serial number",
             "no long text is written that could lie over another");
        return std::nullopt;
    }
    const std::string path = RecordPath(serialNumber);
    // Kept for a look, out of the way: the scale's own records say what is in use.
    const auto setAside = [&](const std::string& why) {
        const std::string aside = SetAside(path, why);
        if (log_)
            log_(text::Utf8ToCp1251("UDPModule: The record of the extended-text blocks in use on the scale " +
                                    serialNumber + " is damaged (" + why + "); it is set aside as " + aside +
                                    ", and the blocks in use are learned again from the scale."),
                 5);
        return std::string();
    };
    try {
        try {
            LockedRecord record(Folder(), path, recordWaitMs_);
            return ParseRecord(record.Read(), path, 0, serialNumber).stamp;
        } catch (const DamagedRecord& damage) {
            return setAside(damage.what());
        } catch (const UnusableRecord& unusable) {
            return setAside(unusable.what());
        }
    } catch (const std::exception& e) {
        Fail(serialNumber, e.what(), "no long text is written that could lie over another");
        return std::nullopt;
    }
}

std::optional<std::string> ExtTextCursor::RecordReadAndWritten(const std::string& text) {
    try {
        return FormatRecord(ParseRecord(text, "the record", 0, ""));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool ExtTextCursor::SetStamp(const std::string& serialNumber, const std::string& stamp, int guardBlock,
                             uint64_t guardPrint) {
    if (!UsableKey(serialNumber) || !UsableStamp(stamp)) return false;
    try {
        ChangeRecord(Folder(), RecordPath(serialNumber), recordWaitMs_, serialNumber, [&](Record& parsed) {
            parsed.stamp = stamp;
            if (guardBlock >= 0 && guardBlock < kBlockCount) parsed.known[guardBlock] = guardPrint;
            return true;
        });
        return true;
    } catch (const std::exception& e) {
        Fail(serialNumber, e.what(), "no long text is written that could lie over another");
        return false;
    }
}

std::optional<ExtTextCursor::BlockState> ExtTextCursor::StateOf(const std::string& serialNumber, int block) {
    lastFailure_.clear();
    if (!UsableKey(serialNumber)) {
        Fail("", "the scale reports no usable serial number",
             "no long text is written that could lie over another");
        return std::nullopt;
    }
    try {
        LockedRecord record(Folder(), RecordPath(serialNumber), recordWaitMs_);
        const Record parsed = ParseRecord(record.Read(), RecordPath(serialNumber), 0, serialNumber);
        BlockState state;
        state.Held = std::any_of(parsed.holds.begin(), parsed.holds.end(), [&](const Hold& h) {
            return h.first <= block && block < h.first + h.count;
        });
        if (const auto known = parsed.known.find(block); known != parsed.known.end())
            state.Known = known->second;
        return state;
    } catch (const std::exception& e) {
        Fail(serialNumber, e.what(), "no long text is written that could lie over another");
        return std::nullopt;
    }
}

void ExtTextCursor::Fail(const std::string& serialNumber, const std::string& reason,
                         const char* consequence) {
    lastFailure_ = reason;
    // Called in the handler of what went wrong, where there was something.
    lastFailureHeld_ = false;
    if (const std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const RecordHeld&) {
            lastFailureHeld_ = true;
        } catch (...) {
        }
    }
    if (!log_) return;
    const std::string scale = serialNumber.empty() ? "the scale" : "the scale " + serialNumber;
    log_(text::Utf8ToCp1251("UDPModule: The record of the extended-text blocks in use on " + scale +
                            " cannot be kept in " + Folder() + " (" + reason + "); " + consequence + "."),
         5);
}
