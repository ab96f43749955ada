#include "service/jobs/import_scan.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "common/file_tables.h"
#include "common/service_utils.h"
#include "platform/io/open_writers.h"
#include "platform/io/whole_file.h"
#include "platform/text/text.h"
#include "service/jobs/job_kinds.h"

namespace fs = std::filesystem;

namespace {

double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string SecondsText(double seconds) {
    char text[32];
    snprintf(text, sizeof text, "%g", seconds);
    return text;
}

std::string LowerExtension(const std::string& name) {
    const fs::path path(name);
    std::string extension = path.has_extension() ? path.extension().string() : "";
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return extension;
}

std::string WithExtension(const std::string& path, const char* extension) {
    return fs::path(path).replace_extension(extension).string();
}

// Job files are only ever being written inside a scan, on this thread; the
// temporaries a killed daemon left half written are never jobs and go: the
// whole-file writer's of a job's files, and those of earlier versions.
void RemoveOrphanTemps(const std::string& queryPath) {
    std::error_code error;
    std::vector<fs::path> orphans;
    for (fs::directory_iterator it(queryPath, error), end; !error && it != end; it.increment(error)) {
        const fs::path& p = it->path();
        std::string name = p.filename().string();
        const fs::path target = io::TargetOfTemporary(name);
        if ((target.string().starts_with("svc") &&
             (target.extension() == ".cmd" || target.extension() == ".dat")) ||
            p.extension() == ".cmdtmp" || (p.extension() == ".copy" && name.rfind("svc", 0) == 0))
            orphans.push_back(p);
    }
    for (const fs::path& p : orphans) fs::remove(p, error);
}

// A file's identity and state as the scan compares them.
TImportScanner::Seen StatOf(const struct stat& status, double now) {
    TImportScanner::Seen seen;
    seen.size = static_cast<uintmax_t>(status.st_size);
    seen.mtime = int64_t(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    seen.since = now;
    seen.device = status.st_dev;
    seen.inode = status.st_ino;
    return seen;
}

// A file of the daemon's own user, writable by none other and with no second name: as
// a job's data it stays as it is, whatever becomes of the name it was dropped under.
bool OnlyTheDaemonWrites(int fd) {
    struct stat status {};
    return fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == geteuid() &&
           status.st_nlink == 1 && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

int TImportScanner::OpenStable(const std::string& path, const Seen& seen, std::string& why) {
    // O_NONBLOCK: a name swapped for a pipe must not hold the scan in open().
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = errno == ELOOP ? "it is a link now."
                             : std::error_code(errno, std::system_category()).message() + ".";
        return -1;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        why = "it is no regular file now.";
    } else {
        Seen now = StatOf(status, seen.since);
        if (now.device != seen.device || now.inode != seen.inode)
            why = "another file stands under its name now.";
        else if (now.size != seen.size || now.mtime != seen.mtime)
            why = "it changed since it was found complete.";
        else
            return fd;
    }
    close(fd);
    return -1;
}

bool TImportScanner::MoveAside(const std::string& source, const std::string& name,
                               const std::string& queryPath, uint64_t limit) {
    // Renamed, never copied or read: the point is to spend nothing on it. Into
    // Bad beside the jobs whose data could not be used; where that is another
    // file system, beside itself under a name the scan does not take.
    const fs::path bad = fs::path(queryPath) / "Bad";
    CreateOwnerOnlyFolders(bad.string());
    const fs::path from(source);
    std::string target;
    for (int n = 0; n < 1000 && target.empty(); ++n) {
        std::string candidate =
            n == 0 ? from.filename().string()
                   : from.stem().string() + "-" + std::to_string(n) + from.extension().string();
        std::string to = (bad / candidate).string();
        if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
            target = to;
        else if (errno != EEXIST)
            break;
    }
    if (target.empty()) {
        std::string to = source + ".too-large";
        if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) target = to;
    }
    if (target.empty()) {
        log_("ServiceExecute: Import file <" + name + "> is larger than " + std::to_string(limit) +
                 " bytes and cannot be moved aside (" +
                 std::error_code(errno, std::system_category()).message() +
                 "); it is not read, nor taken again while it stays unchanged.",
             5);
        return false;
    }
    log_("ServiceExecute: Import file <" + name + "> is larger than " + std::to_string(limit) +
             " bytes; moved unread to <" + text::Utf8ToCp1251(target) + ">.",
         5);
    return true;
}

std::string CommandFileText(const std::string& scaleIp, int commandNo, const std::string& originalName,
                            int fontNumber, const std::string& timeDate) {
    std::string out = "[ServiceCommand]\r\n";
    out += "Owner=MainZemtaService.ServiceExecute\r\n";
    out += "TimeDate=" + timeDate + "\r\n";
    out += "Scale=" + scaleIp + "\r\n";
    out += "CommandNo=" + std::to_string(commandNo) + "\r\n";
    // A file name may hold line breaks; written as they stand, the rest of the name
    // would read as lines of their own (another font number, another section).
    std::string name = originalName;
    for (char& c : name)
        if (c == '\r' || c == '\n') c = '?';
    out += "OriginalFileName=" + name + "\r\n";
    if (commandNo == cmdSetFont) out += "FontNumber=" + std::to_string(fontNumber) + "\r\n";
    if (const TJobKind* kind = JobKindOf(commandNo))
        out += std::string("Command=") + kind->CommandName + "\r\n";
    return out;
}

int AddressedOctet(const std::string& stem, int importExtraFormat, const std::string& divider) {
    bool taken = false;
    if (importExtraFormat == 1 || importExtraFormat == 2)
        taken = stem.size() >= 3;
    else
        taken = stem.size() > 3 && !divider.empty() && stem.find(divider) == stem.size() - 4;
    if (!taken) return 0;
    int octet = text::StrToIntDef(stem.substr(stem.size() - 3), 0);
    return octet >= 1 && octet <= 254 ? octet : 0;
}

int FontNumberOf(const std::string& stem) {
    int number = -1;
    const auto& fonts = FontFileNames();
    for (size_t i = 0; i < fonts.size(); ++i) {
        if (fonts[i].empty()) continue;
        std::string name = fs::path(fonts[i]).stem().string();
        if (stem.find(name) != std::string::npos) number = int(i);
    }
    return number;
}

std::string WriteJobFiles(const std::string& base, const std::string& source, const std::string& commandText,
                          const std::string& sameData) {
    int fd = open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("Cannot open the import file <" + text::Utf8ToCp1251(source) + ">.");
    try {
        std::string dat = WriteJobFiles(base, fd, commandText, sameData);
        close(fd);
        return dat;
    } catch (...) {
        close(fd);
        throw;
    }
}

namespace {

// A job's data file: a second name of sameData or of the open source where that
// may be, a copy otherwise. Raises std::runtime_error (nothing left) when it
// cannot be written.
std::string WriteJobData(const std::string& base, int sourceFd, const std::string& sameData,
                         bool takeSource) {
    std::string dat = WithExtension(base, ".dat");
    std::error_code ignored;
    // One import file for twenty scales was twenty copies of it, each flushed to disk
    // before its job could exist: most of the time from the drop to the last job. The
    // link is made durable by the folder's flush that puts the command file in place.
    bool linked = !sameData.empty() && link(sameData.c_str(), dat.c_str()) == 0;
    // The open file itself (the one found stable, never a name swapped since), its
    // bytes on disk first: a copy beside it would hold the disk twice while it is made.
    // Only a file nobody but the daemon can change: the job's data must stay what was
    // found complete, whoever dropped the file and whether or not its name goes.
    if (!linked && sameData.empty() && takeSource && OnlyTheDaemonWrites(sourceFd) && fsync(sourceFd) == 0)
        linked = linkat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(sourceFd)).c_str(), AT_FDCWD,
                        dat.c_str(), AT_SYMLINK_FOLLOW) == 0;
    if (!linked && !CopyDescriptorOverwrite(sourceFd, dat)) {
        fs::remove(dat, ignored);
        throw std::runtime_error("Cannot copy the import file to <" + text::Utf8ToCp1251(dat) + ">.");
    }
    return dat;
}

// A command file's text under a temporary name beside its place, on disk: only
// its rename is left to make it a job. Raises std::runtime_error (nothing left).
void WriteCommandTemporary(const std::string& path, const std::string& commandText) {
    // It names the scale whose passwords the job may carry: owner-only.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    bool written = fd >= 0;
    for (size_t done = 0; written && done < commandText.size();) {
        const ssize_t n = write(fd, commandText.data() + done, commandText.size() - done);
        if (n < 0 && errno == EINTR) continue;
        written = n > 0;
        if (written) done += size_t(n);
    }
    written = written && fsync(fd) == 0;
    if (fd >= 0 && close(fd) != 0) written = false;
    if (!written) {
        const int error = errno;
        unlink(path.c_str());
        throw std::runtime_error("Cannot write the command file <" + text::Utf8ToCp1251(path) + "> (" +
                                 std::error_code(error, std::system_category()).message() + ").");
    }
}

}  // namespace

std::string WriteJobFiles(const std::string& base, int sourceFd, const std::string& commandText,
                          const std::string& sameData, bool takeSource) {
    std::string dat = WriteJobData(base, sourceFd, sameData, takeSource);
    std::string cmd = WithExtension(base, ".cmd");
    std::error_code ignored;
    try {
        // It names the scale whose passwords the job may carry: owner-only.
        io::ReplaceFileWhole(cmd, commandText, 0600);
    } catch (const std::system_error&) {
        fs::remove(dat, ignored);
        throw std::runtime_error("Cannot write the command file <" + text::Utf8ToCp1251(cmd) + ">.");
    }
    return dat;
}

TImportScanner::TImportScanner(MServiceSettings& settings, LogFn log, ClockFn clock)
    : settings_(settings), log_(std::move(log)), clock_(clock ? std::move(clock) : ClockFn(SteadySeconds)) {}

void TImportScanner::SortByDropTime(const std::string& importPath, std::vector<Entry>& ready) {
    // Files taken in one scan become jobs in the order they were dropped (the
    // time of the rename or write that put each into the folder), so that the
    // jobs for one scale are applied in that order, not the listing's.
    std::vector<std::pair<std::pair<int64_t, std::string>, size_t>> order;
    for (size_t i = 0; i < ready.size(); ++i) {
        struct stat st {};
        int64_t dropped = 0;
        if (lstat((fs::path(importPath) / ready[i].name).c_str(), &st) == 0)
            dropped = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
        order.push_back({{dropped, ready[i].name}, i});
    }
    std::sort(order.begin(), order.end());
    std::vector<Entry> sorted;
    for (const auto& [key, i] : order) sorted.push_back(std::move(ready[i]));
    ready = std::move(sorted);
}

void TImportScanner::FollowFolder(const std::string& importPath) {
    if (!watch_) watch_ = std::make_unique<io::FolderWatch>();
    if (!useEvents_) {
        watch_->Stop();
        tracks_.clear();
        return;
    }
    // Afresh: the events not yet read are dropped with the old watch. Files
    // there now were opened, if at all, where the events did not show it; those
    // known open keep that (lost), the rest have no track.
    auto follow = [&](bool keepOpen) {
        std::map<std::string, Track> kept;
        if (keepOpen)
            for (const auto& [name, track] : tracks_)
                if (track.opens > 0 || track.lost) kept[name] = Track{0, false, false, true};
        tracks_ = std::move(kept);
        watchStart_ = clock_();
        std::string why;
        if (!watch_->Watch(importPath, why)) {
            if (watchFailedFor_ != importPath)
                log_("ServiceExecute: The opens and closes in the import folder <" +
                         text::Utf8ToCp1251(importPath) + "> cannot be followed (" + why +
                         "); a file there is taken when no process this daemon may see has it open "
                         "for writing and it has stayed unchanged for " +
                         SecondsText(minStableAge_) + " s.",
                     5);
            watchFailedFor_ = importPath;
            return;
        }
        watchFailedFor_.clear();
    };
    if (!watch_->Watching() || watch_->Folder() != importPath) return follow(false);
    for (auto& [name, track] : tracks_) track.written = false;
    std::map<uint32_t, Track> movedAway;  // by the rename's cookie
    for (const io::FolderWatch::Event& event : watch_->Read()) {
        switch (event.kind) {
            case io::FolderWatch::Created:
                tracks_[event.name] = Track{0, true, false, false};
                waitingTold_.erase(event.name);
                break;
            case io::FolderWatch::Opened:
                ++tracks_[event.name].opens;
                break;
            case io::FolderWatch::ClosedWrite: {
                // A writer's close: whatever open was lost, this one wrote and is done.
                Track& track = tracks_[event.name];
                if (track.opens > 0) --track.opens;
                track.written = true;
                track.lost = false;
                break;
            }
            case io::FolderWatch::ClosedNoWrite: {
                // A reader's: nothing written, nothing to wait for again.
                auto it = tracks_.find(event.name);
                if (it != tracks_.end() && it->second.opens > 0) --it->second.opens;
                break;
            }
            case io::FolderWatch::MovedFrom: {
                auto it = tracks_.find(event.name);
                movedAway[event.cookie] = it != tracks_.end() ? it->second : Track{0, false, true, false};
                if (it != tracks_.end()) tracks_.erase(it);
                break;
            }
            case io::FolderWatch::MovedTo: {
                // From another name here, its opens go with it; from another folder,
                // whoever opened it there was not seen.
                auto it = movedAway.find(event.cookie);
                Track track = it != movedAway.end() ? it->second : Track{0, false, true, false};
                track.written = true;
                tracks_[event.name] = track;
                waitingTold_.erase(event.name);
                break;
            }
            case io::FolderWatch::Removed:
                tracks_.erase(event.name);
                break;
            case io::FolderWatch::Overflowed:
                // Events were lost: a close among them would leave an open counted,
                // an open among them a writer unseen. The watch starts afresh.
                if (!lossTold_)
                    log_("ServiceExecute: Events of the import folder <" + text::Utf8ToCp1251(importPath) +
                             "> were lost (more came at once than the kernel keeps); its files wait afresh, "
                             "and one that was open waits for its writer's close.",
                         4);
                lossTold_ = true;
                return follow(true);
            case io::FolderWatch::Ended:
                break;
        }
    }
    lossTold_ = false;
    // The folder went (removed, renamed): the one under its name now is followed.
    if (!watch_->Watching()) follow(false);
}

std::vector<TImportScanner::WriterLook> TImportScanner::LookAt(const std::vector<std::string>& paths,
                                                               const std::vector<Entry>& files) {
    std::set<io::FileId> ids;
    for (const Entry& entry : files) ids.insert({entry.stat.device, entry.stat.inode});
    const io::ProcessLook processes = io::LookAtProcesses(ids);
    std::vector<WriterLook> looks(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        const Entry& entry = files[i];
        WriterLook& look = looks[i];
        // Only what the name holds now: a number found for another file (freed
        // and given again) is no holder of this one.
        int fd = open(paths[i].c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat status {};
        if (fd < 0 || fstat(fd, &status) != 0 || uint64_t(status.st_dev) != entry.stat.device ||
            uint64_t(status.st_ino) != entry.stat.inode) {
            if (fd >= 0) close(fd);
            continue;  // blind: the taking refuses what stands there now
        }
        std::string readers;
        auto holders = processes.holders.find({entry.stat.device, entry.stat.inode});
        if (holders != processes.holders.end())
            for (const io::OpenHolder& holder : holders->second) {
                const std::string named =
                    "process " + std::to_string(holder.pid) + " (" + text::Utf8ToCp1251(holder.program) + ")";
                if (holder.writes && look.answer != WriterLook::Writer) {
                    look.answer = WriterLook::Writer;
                    look.who = "for writing by " + named;
                } else if (!holder.writes) {
                    readers += (readers.empty() ? "" : ", ") + named;
                }
            }
        if (look.answer != WriterLook::Writer) {
            switch (io::CountKernelWriters(fd)) {
                case io::KernelWriters::Some:
                    look.answer = WriterLook::Writer;
                    look.who =
                        "for writing by a process this daemon may not see (the kernel counts a writer of it)";
                    break;
                case io::KernelWriters::None:
                    look.answer = WriterLook::NoWriter;
                    break;
                case io::KernelWriters::Unknown:
                    look.answer = processes.sawEveryProcess ? WriterLook::NoWriter : WriterLook::Blind;
                    break;
            }
            if (!readers.empty()) look.who = "for reading by " + readers;
        }
        close(fd);
    }
    return looks;
}

void TImportScanner::TellWaiting(const std::string& name, const std::string& who) {
    if (!waitingTold_.insert(name).second) return;
    log_("ServiceExecute: Import file <" + text::Utf8ToCp1251(name) + "> is still open " + who +
             "; it waits for its writer to close it.",
         5);
}

void TImportScanner::ScanImportFolder() {
    MServiceValues values = settings_.Copy();
    std::vector<MScaleState> scales = settings_.ScaleStatesCopy();
    const std::string& importPath = values.ImportPath;
    log_("ServiceExecute: Start find import files.", 0);
    log_("Find path: " + text::Utf8ToCp1251(importPath), 0);

    FollowFolder(importPath);
    std::vector<Entry> entries;
    std::error_code error;
    int code = 18;
    fs::directory_iterator it(importPath, error), end;
    if (error) code = error == std::errc::no_such_file_or_directory ? 2 : error.value();
    double now = clock_();
    for (; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        log_("ServiceExecute: Find import file <" + text::Utf8ToCp1251(name) + ">.", 0);
        // Folders, links, pipes and devices are no import files.
        struct stat status {};
        if (lstat(it->path().c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        // Nor is a name without an import extension (a producer's ".part" file).
        if (!JobKindOfExtension(LowerExtension(name))) continue;
        Entry entry{name, StatOf(status, now)};
        entries.push_back(entry);
    }
    if (error && code == 18) code = error.value();
    log_("Search end. Return code: " + std::to_string(code), 0);
    log_(code == 2 ? "Find path not found." : code == 18 ? "No more files." : "Unknown find error.", 0);

    // What this scan saw becomes the record for the next; a file that changed
    // starts its wait again.
    std::map<std::string, Seen> seen;
    std::map<std::string, Seen> stuck;
    std::vector<Entry> stable;
    for (const Entry& entry : entries) {
        auto same = [&](const Seen& s) {
            return s.size == entry.stat.size && s.mtime == entry.stat.mtime && s.inode == entry.stat.inode &&
                   s.device == entry.stat.device;
        };
        auto s = stuck_.find(entry.name);
        if (s != stuck_.end() && same(s->second)) {
            stuck.insert(*s);
            continue;
        }
        // Made, written and closed, or renamed in since the scan before: a writer
        // may come back to it.
        auto track = tracks_.find(entry.name);
        if (track != tracks_.end() && track->second.written) {
            seen[entry.name] = entry.stat;
            continue;
        }
        auto previous = seen_.find(entry.name);
        if (previous != seen_.end() && same(previous->second)) {
            seen[entry.name] = previous->second;
            // A file the events did not see opened (there before they were followed
            // afresh) has had its stable age only since then.
            const bool unseenOpens = track == tracks_.end() || track->second.movedIn;
            const double since = unseenOpens && useEvents_ && watch_ && watch_->Watching()
                                     ? std::max(previous->second.since, watchStart_)
                                     : previous->second.since;
            if (now - since >= minStableAge_) stable.push_back(entry);
        } else {
            seen[entry.name] = entry.stat;
        }
    }
    // Then the looks, and with what the events said, the table of the header.
    std::vector<WriterLook> looks(stable.size());
    if (useLooks_ && !stable.empty()) {
        std::vector<std::string> paths;
        for (const Entry& entry : stable) paths.push_back((fs::path(importPath) / entry.name).string());
        looks = look_ ? look_(paths) : LookAt(paths, stable);
        looks.resize(stable.size());
    }
    std::vector<Entry> ready;
    for (size_t i = 0; i < stable.size(); ++i) {
        const Entry& entry = stable[i];
        const WriterLook& look = looks[i];
        auto track = tracks_.find(entry.name);
        const int opens = track != tracks_.end() ? track->second.opens : 0;
        const bool lost = track != tracks_.end() && track->second.lost;
        std::string waitFor;
        if (look.answer == WriterLook::Writer)
            waitFor = look.who;
        else if (look.answer == WriterLook::Blind && lost)
            waitFor =
                "on this machine as far as this daemon knows (events of the import folder were lost "
                "while it was open, and no look of this daemon can see its writer)";
        else if (look.answer == WriterLook::Blind && opens > 0)
            waitFor = "on this machine, by a process this daemon may not see" +
                      (look.who.empty() ? std::string() : " (besides " + look.who + ")") +
                      ", for reading or for writing: the folder's events do not say which, and the "
                      "kernel's count of writers is closed to this daemon (CAP_LEASE)";
        if (!waitFor.empty()) {
            // What its writer writes starts the stable age again; once the writer
            // is gone (its close seen, or no look finds it), an unchanged file goes.
            TellWaiting(entry.name, waitFor);
            continue;
        }
        if (!look.who.empty() && readersTold_.insert(entry.name).second)
            log_("ServiceExecute: Import file <" + text::Utf8ToCp1251(entry.name) + "> is open " + look.who +
                     "; a reader does not hold it back.",
                 1);
        ready.push_back(entry);
    }
    // Told once for each file: a name that went (taken, removed) is told afresh.
    for (auto it = waitingTold_.begin(); it != waitingTold_.end();)
        it = seen.count(*it) ? std::next(it) : waitingTold_.erase(it);
    for (auto it = readersTold_.begin(); it != readersTold_.end();)
        it = seen.count(*it) ? std::next(it) : readersTold_.erase(it);
    seen_ = std::move(seen);
    stuck_ = std::move(stuck);
    SortByDropTime(importPath, ready);

    if (!ready.empty()) RemoveOrphanTemps(values.QueryPath);
    for (const Entry& entry : ready) {
        if (!JobKindOfExtension(LowerExtension(entry.name))) continue;
        std::string nameAnsi = text::Utf8ToCp1251(entry.name);
        std::string source = (fs::path(importPath) / entry.name).string();

        if (entry.stat.size > values.Limits.MaxImportFileSize) {
            if (!MoveAside(source, nameAnsi, values.QueryPath, values.Limits.MaxImportFileSize))
                stuck_[entry.name] = entry.stat;
            seen_.erase(entry.name);
            continue;
        }
        std::string why;
        int fd = OpenStable(source, entry.stat, why);
        if (fd < 0) {
            // Whatever stands under the name now waits to be found stable afresh.
            seen_.erase(entry.name);
            log_("ServiceExecute: Import file <" + nameAnsi + "> not taken: " + why, 5);
            continue;
        }
        struct CloseAtEnd {
            int fd;
            ~CloseAtEnd() { close(fd); }
        } closeAtEnd{fd};
        MakeJobs(entry, fd, values, scales);
        std::string removeError;
        bool removed = false;
        if (remove_) {
            removed = remove_(source, removeError);
        } else {
            std::error_code code;
            removed = fs::remove(source, code);
            removeError = code.message();
        }
        served_.erase(entry.name);
        if (removed) {
            seen_.erase(entry.name);
            waitingTold_.erase(entry.name);
            log_("ServiceExecute: Import file <" + nameAnsi + "> deleted.", 1);
        } else {
            // Its jobs are written; importing it again would send it twice.
            stuck_[entry.name] = entry.stat;
            seen_.erase(entry.name);
            log_("ServiceExecute: Import file <" + nameAnsi + "> not deleted (" + removeError +
                     "); it is not imported again while it stays unchanged.",
                 5);
        }
    }
}

void TImportScanner::MakeJobs(const Entry& entry, int fd, const MServiceValues& values,
                              const std::vector<MScaleState>& scales) {
    const int command = JobKindOfExtension(LowerExtension(entry.name))->CommandNo;
    const std::string nameAnsi = text::Utf8ToCp1251(entry.name);
    const std::string stem = text::Utf8ToCp1251(fs::path(entry.name).stem().string());
    const int octet = AddressedOctet(stem, values.ImportExtraFormat, values.FileMask_DividerIP);
    const int font = FontNumberOf(stem);

    // The scales this very file already went to, when its jobs were made in part.
    std::set<std::string> served;
    auto before = served_.find(entry.name);
    if (before != served_.end()) {
        const Seen& s = before->second.first;
        if (s.size == entry.stat.size && s.mtime == entry.stat.mtime && s.inode == entry.stat.inode &&
            s.device == entry.stat.device)
            served = before->second.second;
        else
            served_.erase(before);
    }
    struct Job {
        const MScaleState* scale;
        std::string base, dat, commandTemporary;
    };
    std::vector<Job> jobs;
    int addressed = 0;
    for (const MScaleState& scale : scales) {
        if (octet != 0 && GetIPOctet(scale.IP, 3) != octet) continue;
        ++addressed;
        if (!served.count(scale.IP)) jobs.push_back({&scale, {}, {}, {}});
    }
    // Everything that takes room first, under names no worker reads: on a
    // failure all of it goes and the file stays for the next scan, no job made.
    auto fault = [&](size_t job, JobStep step) {
        const int error = jobFault_ ? jobFault_(job, step) : 0;
        if (error != 0)
            throw std::runtime_error("Cannot write job " + std::to_string(job + 1) + " of the import file <" +
                                     nameAnsi + "> (" +
                                     std::error_code(error, std::system_category()).message() + ").");
    };
    std::string sameData;  // the data file of this import's last job
    size_t placed = 0;
    try {
        for (size_t k = 0; k < jobs.size(); ++k) {
            Job& job = jobs[k];
            CreateOwnerOnlyFolders(values.QueryPath);
            job.base = GetUniqueTempName(values.QueryPath);
            if (job.base.empty())
                throw std::runtime_error("No job name can be made in <" +
                                         text::Utf8ToCp1251(values.QueryPath) + ">.");
            fault(k, JobStep::Data);
            job.dat = sameData = WriteJobData(job.base, fd, sameData, true);
            fault(k, JobStep::Command);
            job.commandTemporary = WithExtension(job.base, ".cmdtmp");
            WriteCommandTemporary(job.commandTemporary,
                                  CommandFileText(job.scale->IP, command, nameAnsi, font,
                                                  text::FormatDateTimeDMYHNS(text::Now())));
        }
        // Then the renames, which take no room.
        for (; placed < jobs.size(); ++placed) {
            Job& job = jobs[placed];
            fault(placed, JobStep::Place);
            if (rename(job.commandTemporary.c_str(), WithExtension(job.base, ".cmd").c_str()) != 0)
                throw std::runtime_error("Cannot put the command file <" + text::Utf8ToCp1251(job.base) +
                                         ".cmd> in place (" +
                                         std::error_code(errno, std::system_category()).message() + ").");
            job.commandTemporary.clear();
            served.insert(job.scale->IP);
            const std::string baseAnsi = text::Utf8ToCp1251(job.base);
            if (octet != 0)
                log_("ServiceExecute: Command file for one scale <" + baseAnsi + "> created.", 1);
            else
                log_("ServiceExecute: Command file <" + baseAnsi + "> created.", 1);
        }
    } catch (...) {
        std::error_code ignored;
        for (size_t k = placed; k < jobs.size(); ++k) {
            if (!jobs[k].commandTemporary.empty()) fs::remove(jobs[k].commandTemporary, ignored);
            if (!jobs[k].dat.empty()) fs::remove(jobs[k].dat, ignored);
        }
        // Jobs placed stay (a worker may have them already): their scales are
        // not sent this file again.
        if (placed > 0) served_[entry.name] = {entry.stat, served};
        throw;
    }
    // The renames kept only once the folder's entries are on disk.
    if (!jobs.empty()) {
        int dir = open(values.QueryPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            fsync(dir);
            close(dir);
        }
    }
    if (octet != 0 && addressed == 0)
        log_("ServiceExecute: Import file <" + nameAnsi + "> is addressed to the scale ending in ." +
                 std::to_string(octet) + ", which is not in the scale list; it is deleted unsent.",
             5);
}
