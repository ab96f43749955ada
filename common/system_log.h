#pragma once
// The levelled event log of the driver and the service.
//
// Lines are Windows-1251 bytes ended by CR LF, or UTF-8 ended by LF where the
// writer is told so (the loading daemon's log, read on Linux with less and grep:
// the events it fans out to its clients stay Windows-1251). Each event reaches the file in
// one write() on a descriptor opened with O_APPEND, so two writers that share a
// file (two objects for one scale) never lose or interleave a line. The writer
// never reports a failure: a line that cannot be written is lost.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class TSystemLog {
  public:
    enum : uint8_t {
        loTime = 0x01,     // 't' writes "[hh:nn:ss.zzz] "
        loDate = 0x02,     // 'd' writes "[dd.mm.yyyy] "
        loCounter = 0x04,  // '#' writes "00001: "
        loHeader = 0x10,   // the first event is preceded by the header block
        loRewrite = 0x20,  // the first event starts the file afresh
        loOff = 0x80       // every event is dropped
    };

    explicit TSystemLog(uint8_t options);
    ~TSystemLog();
    TSystemLog(const TSystemLog&) = delete;
    TSystemLog& operator=(const TSystemLog&) = delete;

    void SetOptions(uint8_t options);
    uint8_t GetOptions() const;

    // name: UTF-8 path. Without an extension ".log" is added; without a folder
    // the file goes beside the module (library or program) holding this code.
    // Lines held before the first name are written to it. A later name only
    // redirects the following events: no file is deleted or renamed, since the
    // new name may be another scale's log in use.
    void SetFileName(const std::string& name);
    // A copy: another thread may give the writer a new name meanwhile.
    std::string GetFileName() const;

    // Before an event would take the file beyond maxBytes it is renamed to
    // name.1 (name.1 to name.2 and so on; name.<kept> goes) and a new file is
    // begun. 0, the default, lets the file grow.
    void SetRotation(uint64_t maxBytes, int kept);

    // true: the file takes UTF-8 lines ended by LF instead of the events' own
    // Windows-1251 bytes and CR LF. Set before the first event.
    void SetUtf8File(bool utf8);

    // The modes of a file and of the folders to it the writer creates (default
    // 0640 and 0755: the owner's group may read a driver's log, nobody else). Set
    // before the first event. exact: for a folder other accounts write, the file and
    // folders the writer makes take these modes whatever the umask, and a symbolic link
    // in the file's place is not followed.
    void SetFileModes(mode_t fileMode, mode_t folderMode, bool exact = false);

    // Events below the level are dropped (default 5).
    void SetLevel(int level);
    int GetLevel() const;

    // text: Windows-1251 bytes. "#CR", "#Line" and "#Header" (any case) write
    // an empty line, a row of stars and the header block.
    void WriteEvent(const std::string& text, int level);

  private:
    std::string HeaderBlock(double now) const;
    void RotateBefore(size_t adding);
    // The bytes as the file takes them (see SetUtf8File).
    std::string FileForm(const std::string& bytes) const;

    mutable std::mutex mutex_;
    bool written_ = false;
    int counter_ = 0;
    std::string template_ = "#etdl";
    std::string fileName_;
    uint8_t options_ = 0;
    int level_ = 5;
    std::string held_;  // bytes emitted while there is no file name
    uint64_t maxBytes_ = 0;
    int kept_ = 0;
    bool utf8File_ = false;
    mode_t fileMode_ = 0640;
    mode_t folderMode_ = 0755;
    bool exactModes_ = false;
};

// Lines of one cause (a refused peer, a client that hangs up) that come again
// and again are counted, not repeated: the first of a minute is written, the
// rest of that minute only counted, and the count goes out with the first line
// after the minute or, when none comes, on the next Due(). Thread-safe.
class TRepeatedLines {
  public:
    explicit TRepeatedLines(double windowSeconds = 60) : window_(windowSeconds) {}
    // What to write now for this line of cause, of level, at time now
    // (seconds, any steady clock): the text itself, the text with the count of
    // the lines of the minute before, or nothing (empty).
    std::string Pass(const std::string& cause, const std::string& text, int level, double now);
    // The count lines of causes whose minute has passed with lines counted but
    // not written, with their levels; those causes are forgotten.
    std::vector<std::pair<std::string, int>> Due(double now);

  private:
    struct Cause {
        double since = 0;
        uint64_t count = 0;
        std::string last;
        int level = 0;
    };
    // Beyond this many causes at once, new causes share one: a flood from
    // ever new addresses must not grow the table without end.
    static constexpr size_t kMaxCauses = 1024;
    std::mutex mutex_;
    std::map<std::string, Cause> causes_;
    double window_;
};
