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
// Only complete files are taken: a file is taken when it has kept its size and
// modification time for MinStableAge and no process of this machine may still
// write it. Who may write it is known from the folder's opens and closes, which
// the scan follows from before its first pass, and from the looks at the file
// (platform/io/open_writers.h): the process table and the kernel's count of
// writers. For a file found unchanged for the stable age:
//
//   the looks                | the folder's events           | the file
//   -------------------------+-------------------------------+------------------------
//   a writer, named or not   | any                           | waits, the log says who
//   no writer (the kernel's  | any (open readers hold        | taken; readers are named
//   count, or every process) |   nothing back)               |
//   blind (neither answers)  | no open outstanding, no loss  | taken
//   blind                    | an open outstanding           | waits: for reading or
//                            |                               |   writing, none can say
//   blind                    | events lost while it was open | waits for a close after
//                            |                               |   writing, or a look
//
// Events are lost when the kernel's queue overflows (a flood of opens in the
// folder); the watch then starts afresh, a file open when the events were lost
// stays open until a writer's close of it is seen (a lost event never makes an
// open file look closed), and a file there at a fresh start (as at the first)
// counts its stable age from that start: "nothing has opened it since the
// watch began, and it has not changed for the stable age". What stays unseen
// when the looks are blind (a daemon of its own user, without CAP_LEASE, and a
// producer of another account): a writer that opened the file before the watch
// began and pauses longer than the stable age, and every writer on another
// machine. The log says once that a file waits, and who holds it.
//
// A file's jobs are made all or none: every job's data and command are on disk
// under temporary names before the first command file takes its name. A file
// whose jobs were made only in part (a rename that failed half-way) is not sent
// again to the scales that have their job. A file that cannot be deleted after
// its jobs are written is not imported again while its name, size and time stay
// the same.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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
    // Which of the ways of seeing a writer are used (all by default; tests switch
    // one off to show what the others see): the folder's events, and the looks
    // (the process table and the kernel's count of writers).
    void SetWriterChecks(bool folderEvents, bool looks) {
        useEvents_ = folderEvents;
        useLooks_ = looks;
    }
    // The folder's events from another source (tests: a queue they write).
    void SetFolderEvents(std::unique_ptr<io::FolderEvents> events) {
        watch_ = std::move(events);
        tracks_.clear();
    }

    // What the looks found of one file.
    struct WriterLook {
        enum Answer : uint8_t {
            NoWriter,  // a look that sees every writer of this machine found none
            Writer,    // a writer was found
            Blind,     // no look could say
        };
        Answer answer = Blind;
        std::string who;  // the writer, or the readers seen: "for writing by process 4711 (cp)"
    };
    // The looks at the files (tests give their own); one answer per path.
    using LookFn = std::function<std::vector<WriterLook>(const std::vector<std::string>& paths)>;
    void SetWriterLook(LookFn look) { look_ = std::move(look); }

    // A fault made at one step of a file's jobs (tests: a full disk at each job).
    enum class JobStep : uint8_t { Data, Command, Place };
    // Returns the error to fail with at that job (counted from 0) and step, 0 for none.
    using JobFaultFn = std::function<int(size_t job, JobStep step)>;
    void SetJobFault(JobFaultFn fault) { jobFault_ = std::move(fault); }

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

    // What the folder's events told of one name since the watch began. A file
    // with no track was there before the watch began: an open the events did
    // not show may hold it.
    struct Track {
        int opens = 0;         // opens seen and not yet closed (for reading or writing)
        bool written = false;  // made, closed after writing or renamed in since the scan before
        bool movedIn = false;  // renamed in from another folder: opened where the events did not show
        bool lost = false;     // events were lost while an open of it was outstanding
    };
    // The file's jobs, one per scale, all or none; the scales that already have
    // a job from this very file (same name, size, time) get none again.
    void MakeJobs(const Entry& entry, int fd, const MServiceValues& values,
                  const std::vector<MScaleState>& scales);
    // Follows the import folder (again, when it changed or its watch ended) and
    // takes the events since the last scan into tracks_.
    void FollowFolder(const std::string& importPath);
    // The looks of this machine: the process table, then the kernel's count of writers.
    static std::vector<WriterLook> LookAt(const std::vector<std::string>& paths,
                                          const std::vector<Entry>& files);
    // The log line that a file waits for its writer, once while it waits.
    void TellWaiting(const std::string& name, const std::string& who);

    MServiceSettings& settings_;
    LogFn log_;
    ClockFn clock_;
    double minStableAge_ = 2.0;
    RemoveFn remove_;
    std::map<std::string, Seen> seen_;   // file name -> what the scans saw
    std::map<std::string, Seen> stuck_;  // imported but not deletable
    bool useEvents_ = true, useLooks_ = true;
    std::unique_ptr<io::FolderEvents> watch_;
    double watchStart_ = 0;  // when the events began to be followed afresh
    std::map<std::string, Track> tracks_;
    LookFn look_;
    JobFaultFn jobFault_;
    // Per file (name, size, time, inode) whose jobs were made in part: the scales served.
    std::map<std::string, std::pair<Seen, std::set<std::string>>> served_;
    std::string watchFailedFor_;         // the folder whose watch failed, told once
    std::set<std::string> waitingTold_;  // files whose wait for a writer is told
    std::set<std::string> readersTold_;  // files taken while readers held them, told
    bool lossTold_ = false;              // lost events told, until a scan reads without a loss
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
