#pragma once
// The import scan: every file with a known extension in the import folder
// becomes one job per addressed scale in the job folder, a ".dat" (a byte copy
// of the file) and a ".cmd" (which scale, which command) with one base name.
//
// A job exists whole or not at all: the ".dat" is on disk before the ".cmd"
// appears, and the ".cmd" itself is written under a temporary name and renamed
// into place, so a worker never reads a torn command file.
//
// A file is opened without following links, and taken only when the open file
// is the regular file that was found stable: a name swapped for a link or
// another file between the listing and the copy is not taken. A file larger
// than MaxImportFileSize of the limits is moved to the job folder's Bad unread.
//
// Only complete files are taken. A file that a program of this machine holds
// open is not taken, however long its writer pauses: the scan follows the
// folder's opens and closes, and before a file is taken it looks in the process
// table for a writer of it (one that opened it before the scan began to follow
// the folder, or in another folder before moving it in). The log says once that
// the file waits for its writer. Writers neither can see (another machine writing
// over a share; a process of another user, which the process table hides, that
// opened the file where the events did not show it) are met by the age check: a
// file is imported on a scan that finds it with the size and modification time
// an earlier scan, at least MinStableAge before, found it with, and with no open
// or close of it seen since. A file that cannot be deleted after its jobs are
// written is not imported again while its name, size and time stay the same.

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/io/folder_watch.h"
#include "service/service_settings.h"

class TImportScanner {
  public:
    using LogFn = std::function<void(const std::string& text, int level)>;
    using ClockFn = std::function<double()>;  // seconds, steady

    TImportScanner(MServiceSettings& settings, LogFn log, ClockFn clock = {});

    // One scan of the import folder. Raises when a job file cannot be written;
    // the file being imported then stays for the next scan.
    void ScanImportFolder();

    // Begins to follow the import folder's opens and closes before the first scan
    // (at the daemon's start), so that a writer that opens a file meanwhile is seen.
    void FollowImportFolder() { FollowFolder(settings_.Copy().ImportPath); }

    // How long a file must keep its size and time before it is taken.
    void SetMinStableAge(double seconds) { minStableAge_ = seconds; }
    // How an imported file is deleted (tests make it fail); true on success.
    using RemoveFn = std::function<bool(const std::string& path, std::string& error)>;
    void SetRemoveFile(RemoveFn remove) { remove_ = std::move(remove); }
    // Which of the two ways of seeing a writer are used (both by default; tests
    // switch one off to show what the other sees).
    void SetWriterChecks(bool folderEvents, bool processTable) {
        useEvents_ = folderEvents;
        useProcessTable_ = processTable;
    }

    // What a scan saw of one file.
    struct Seen {
        uintmax_t size = 0;
        int64_t mtime = 0;               // nanoseconds
        double since = 0;                // when a scan first saw it with this size and time
        uint64_t device = 0, inode = 0;  // which file it was
    };
    struct Entry {
        std::string name;  // UTF-8, as on disk
        Seen stat;
    };

  private:
    // Opens the file found stable as entry without following a link, and
    // checks that it is still that regular file; -1 (with why) otherwise.
    static int OpenStable(const std::string& path, const Seen& seen, std::string& why);
    // Moves a file over the size limit into the job folder's Bad, unread.
    // false when it could not be moved.
    bool MoveAside(const std::string& source, const std::string& name, const std::string& queryPath,
                   uint64_t limit);
    static void SortByDropTime(const std::string& importPath, std::vector<Entry>& ready);

    // What the folder's events told of one name since the watch began.
    struct Track {
        int opens = 0;        // opens seen and not yet closed
        bool active = false;  // made, renamed in, opened or closed since the scan before
    };
    // Follows the import folder (again, when it changed or its watch ended) and
    // takes the events since the last scan into tracks_.
    void FollowFolder(const std::string& importPath);
    // The log line that a file waits for its writer, once while it waits.
    void TellWaiting(const std::string& name, const std::string& who);

    MServiceSettings& settings_;
    LogFn log_;
    ClockFn clock_;
    double minStableAge_ = 2.0;
    RemoveFn remove_;
    std::map<std::string, Seen> seen_;   // file name -> what the scans saw
    std::map<std::string, Seen> stuck_;  // imported but not deletable
    bool useEvents_ = true, useProcessTable_ = true;
    io::FolderWatch watch_;
    std::map<std::string, Track> tracks_;
    std::string watchFailedFor_;         // the folder whose watch failed, told once
    std::set<std::string> waitingTold_;  // files whose wait for a writer is told
};

// The content of a ".cmd" file (Windows-1251, CR LF lines). scaleIp and
// originalName are Windows-1251 text; timeDate is "dd.mm.yyyy hh:nn:ss".
std::string CommandFileText(const std::string& scaleIp, int commandNo, const std::string& originalName,
                            int fontNumber, const std::string& timeDate);

// The octet a file name addresses (1..254), or 0 when it addresses every scale.
int AddressedOctet(const std::string& stem, int importExtraFormat, const std::string& divider);

// The font number for a font file's name without extension: the index of the
// last standard font name it contains, -1 when none.
int FontNumberOf(const std::string& stem);

// Writes one job: base + ".dat" copied from source and flushed, then base +
// ".cmd" written, flushed and renamed into place. Raises std::runtime_error
// (nothing of the job left behind) when either file cannot be written.
//
// sameData, when given, is the .dat of a job written from the same source in the
// same scan: the new .dat is a second name (a hard link) of that file instead of a
// copy, since the bytes are the same and already on disk. No job ever writes its
// data file, and each job's worker removes only its own name. When the link cannot
// be made (that job is finished and gone, or the file system has no links), the
// data is copied as without it. Returns the new job's .dat.
std::string WriteJobFiles(const std::string& base, const std::string& source, const std::string& commandText,
                          const std::string& sameData = {});
// The same with the data read from an open file (the import scan's checked descriptor).
// takeSource: the first job's data file is a second name of that open file, flushed
// first, rather than a copy, where the file system allows it; for a source that is
// removed once its jobs are written, so that nothing else writes it while jobs name it.
std::string WriteJobFiles(const std::string& base, int sourceFd, const std::string& commandText,
                          const std::string& sameData = {}, bool takeSource = false);
