/*
 * Turns files dropped into the import folder into jobs in the query folder. A regular file must
 * keep the same size and mtime over successive scans for minStableAge_ seconds before it is used;
 * seen_ carries that record from one scan to the next. Each ready file gives one job per addressed
 * scale: a data file, copied or hard-linked to the previous scale's copy, and a command file
 * renamed into place after it. The source is then removed. If removal fails, the file moves to
 * stuck_ and is skipped while it stays unchanged.
 */
#include "service/import_scan.h"

#include <fcntl.h>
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
#include "platform/text/text.h"

namespace fs = std::filesystem;

namespace {

// Indexed by command number; CommandFileText adds this name only for numbers 0..6.
constexpr const char* kCommandNames[] = {"SetSettings", "SetPLU",  "UpdatePLU", "SetLabel",
                                         "SetKeys",     "SetFont", "SetLogo"};

// Steady time, so setting the wall clock neither shortens nor stretches the stability wait.
double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The command number of an import extension's table index.
int CommandOfIndex(int index) {
    // Indexes 0 and 1 keep their number and later ones shift down by one: 2 gives 1 and 3 gives 2.
    return index <= 1 ? index : index - 1;
}

// Flushing the folder makes its new entries (links and renames) durable. A folder that cannot be
// opened is not flushed.
void SyncFolder(const fs::path& folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// Loops over partial writes and retries on EINTR. It succeeds only if every byte is written, fsync
// succeeds and close succeeds.
bool WriteWhole(const std::string& path, const std::string& bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            close(fd);
            return false;
        }
        done += size_t(n);
    }
    bool ok = fsync(fd) == 0;
    return close(fd) == 0 && ok;
}

std::string WithExtension(const std::string& path, const char* extension) {
    return fs::path(path).replace_extension(extension).string();
}

// Job files are only ever being written inside a scan, on this thread; the
// temporaries a killed daemon left half written are never jobs and go.
void RemoveOrphanTemps(const std::string& queryPath) {
    std::error_code error;
    std::vector<fs::path> orphans;
    for (fs::directory_iterator it(queryPath, error), end; !error && it != end; it.increment(error)) {
        const fs::path& p = it->path();
        std::string name = p.filename().string();
        // Removes "*.cmdtmp" and "svc*.copy" entries only; other files of the query folder stay.
        if (p.extension() == ".cmdtmp" || (p.extension() == ".copy" && name.rfind("svc", 0) == 0))
            orphans.push_back(p);
    }
    for (const fs::path& p : orphans) fs::remove(p, error);
}

}  // namespace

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
    // FontNumber is written only for command 5. A number outside 0..6 gets no Command line, so
    // kCommandNames is never indexed out of range.
    if (commandNo == 5) out += "FontNumber=" + std::to_string(fontNumber) + "\r\n";
    if (commandNo >= 0 && commandNo <= 6) out += std::string("Command=") + kCommandNames[commandNo] + "\r\n";
    return out;
}

// Formats 1 and 2 take the last three characters of any stem with at least three. Other formats
// need the divider's first occurrence to start four characters from the end: with "_", "plu_012"
// gives 12, but "a_b_012" gives 0. Text that does not parse, or a value outside 1..254, gives 0,
// which addresses every scale.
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
    // Empty entries are skipped because an empty name would match any stem. When several names
    // occur, the highest index wins; -1 means none.
    for (size_t i = 0; i < fonts.size(); ++i) {
        if (fonts[i].empty()) continue;
        std::string name = fs::path(fonts[i]).stem().string();
        if (stem.find(name) != std::string::npos) number = int(i);
    }
    return number;
}

std::string WriteJobFiles(const std::string& base, const std::string& source, const std::string& commandText,
                          const std::string& sameData) {
    std::string dat = WithExtension(base, ".dat");
    std::string cmd = WithExtension(base, ".cmd");
    std::string temp = WithExtension(base, ".cmdtmp");
    std::error_code ignored;
    // One import file for twenty scales was twenty copies of it, each flushed to disk
    // before its job could exist: most of the time from the drop to the last job. The
    // link, like the copy's rename, is made durable by the folder's flush below,
    // before which no command file of it is.
    const bool linked = !sameData.empty() && link(sameData.c_str(), dat.c_str()) == 0;
    if (!linked && !CopyFileOverwrite(source, dat)) {
        fs::remove(dat, ignored);
        throw std::runtime_error("Cannot copy the import file to <" + text::Utf8ToCp1251(dat) + ">.");
    }
    // The command text goes to a temporary file first and only then is renamed, so a complete .cmd
    // appears only after its .dat exists. On failure both files are removed before the throw.
    if (!WriteWhole(temp, commandText) || rename(temp.c_str(), cmd.c_str()) != 0) {
        fs::remove(temp, ignored);
        fs::remove(dat, ignored);
        throw std::runtime_error("Cannot write the command file <" + text::Utf8ToCp1251(cmd) + ">.");
    }
    SyncFolder(fs::path(cmd).parent_path());
    return dat;
}

TImportScanner::TImportScanner(MServiceSettings& settings, LogFn log, ClockFn clock)
    : settings_(settings), log_(std::move(log)), clock_(clock ? std::move(clock) : ClockFn(SteadySeconds)) {}

// Files whose ctime is equal fall back to name order. A file whose lstat fails counts as time 0
// and sorts first.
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

void TImportScanner::ScanImportFolder() {
    MServiceValues values = settings_.Copy();
    std::vector<MScaleState> scales = settings_.ScaleStatesCopy();
    const std::string& importPath = values.ImportPath;
    log_("ServiceExecute: Start find import files.", 0);
    log_("Find path: " + text::Utf8ToCp1251(importPath), 0);

    std::vector<Entry> entries;
    std::error_code error;
    // 18 stays the code when listing ends without error, and is logged as "No more files."; 2
    // marks a missing folder.
    int code = 18;
    fs::directory_iterator it(importPath, error), end;
    if (error) code = error == std::errc::no_such_file_or_directory ? 2 : error.value();
    double now = clock_();
    for (; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        log_("ServiceExecute: Find import file <" + text::Utf8ToCp1251(name) + ">.", 0);
        std::error_code statError;
        // Folders, links, pipes and devices are no import files.
        if (!it->is_regular_file(statError) || it->is_symlink(statError)) continue;
        Entry entry{name, {}};
        entry.stat.size = it->file_size(statError);
        auto mtime = it->last_write_time(statError);
        // A file whose stat fails is left out of this scan, so it also drops from seen_ and starts
        // its wait again.
        if (statError) continue;
        entry.stat.mtime =
            std::chrono::duration_cast<std::chrono::nanoseconds>(mtime.time_since_epoch()).count();
        entry.stat.since = now;
        entries.push_back(entry);
    }
    if (error && code == 18) code = error.value();
    log_("Search end. Return code: " + std::to_string(code), 0);
    log_(code == 2 ? "Find path not found." : code == 18 ? "No more files." : "Unknown find error.", 0);

    // What this scan saw becomes the record for the next; a file that changed
    // starts its wait again.
    std::map<std::string, Seen> seen;
    std::map<std::string, Seen> stuck;
    std::vector<Entry> ready;
    for (const Entry& entry : entries) {
        auto same = [&](const Seen& s) { return s.size == entry.stat.size && s.mtime == entry.stat.mtime; };
        auto s = stuck_.find(entry.name);
        // An unchanged stuck file is carried over and never imported. Once it changes, it leaves
        // stuck_ and waits like a new file.
        if (s != stuck_.end() && same(s->second)) {
            stuck.insert(*s);
            continue;
        }
        auto previous = seen_.find(entry.name);
        if (previous != seen_.end() && same(previous->second)) {
            seen[entry.name] = previous->second;
            // The first observation's since is kept while the file stays the same, so the wait
            // adds up across scans. For example, a file first seen at t=100 and unchanged at t=102
            // is ready if minStableAge_ is at most 2.
            if (now - previous->second.since >= minStableAge_) ready.push_back(entry);
        } else {
            seen[entry.name] = entry.stat;
        }
    }
    // Names no longer listed drop out of both records here.
    seen_ = std::move(seen);
    stuck_ = std::move(stuck);
    SortByDropTime(importPath, ready);

    // Temporaries are cleared only when jobs are about to be written.
    if (!ready.empty()) RemoveOrphanTemps(values.QueryPath);
    for (const Entry& entry : ready) {
        fs::path path(entry.name);
        std::string extension = path.has_extension() ? path.extension().string() : "";
        // ASCII lowering lets upper-case extensions match the table.
        for (char& c : extension)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        int index = FindFileTableEntry(ImportExtensions(), extension);
        // A file with an unknown extension stays in seen_ and is checked again each scan.
        if (index < 0) continue;
        int command = CommandOfIndex(index);
        std::string nameAnsi = text::Utf8ToCp1251(entry.name);
        std::string stem = text::Utf8ToCp1251(path.stem().string());
        int octet = AddressedOctet(stem, values.ImportExtraFormat, values.FileMask_DividerIP);
        int font = FontNumberOf(stem);
        std::string source = (fs::path(importPath) / entry.name).string();
        std::string sameData;  // the data file of this import's last job

        for (const MScaleState& scale : scales) {
            // Octet 0 sends the job to every scale; otherwise only scales whose IP has that value
            // at octet 3 get it.
            if (octet != 0 && GetIPOctet(scale.IP, 3) != octet) continue;
            CreateOwnerOnlyFolders(values.QueryPath);
            std::string base = GetUniqueTempName(values.QueryPath);
            // A throw here, or from WriteJobFiles, ends the scan and leaves the source file in
            // place and in seen_.
            if (base.empty())
                throw std::runtime_error("No job name can be made in <" +
                                         text::Utf8ToCp1251(values.QueryPath) + ">.");
            sameData = WriteJobFiles(
                base, source,
                CommandFileText(scale.IP, command, nameAnsi, font, text::FormatDateTimeDMYHNS(text::Now())),
                sameData);
            std::string baseAnsi = text::Utf8ToCp1251(base);
            if (octet != 0)
                log_("ServiceExecute: Command file for one scale <" + baseAnsi + "> created.", 1);
            else
                log_("ServiceExecute: Command file <" + baseAnsi + "> created.", 1);
        }
        std::string removeError;
        bool removed = false;
        // A remove_ hook, when set, replaces fs::remove and supplies its own error text.
        if (remove_) {
            removed = remove_(source, removeError);
        } else {
            std::error_code code;
            removed = fs::remove(source, code);
            removeError = code.message();
        }
        if (removed) {
            seen_.erase(entry.name);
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
