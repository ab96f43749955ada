#pragma once
// What happens to the files of one folder, as the kernel reports it (inotify):
// each open and close of a file through the folder, and each file made, removed
// or renamed in or out. Nothing waits: Read() takes what has come since the last
// call. Events of files opened through another folder, and of writers on other
// machines (a network share), never come.
//
// An open does not say whether it is for reading or for writing (the kernel
// does not tell); its close does: ClosedWrite ends an open that could write,
// ClosedNoWrite one that could only read. A reader's open and close therefore
// leave nothing behind; a writer's close always shows.

#include <cstdint>
#include <string>
#include <vector>

namespace io {

// What the import scan follows: the kernel's events of a folder, or in tests a
// queue of events the test writes.
class FolderEvents {
  public:
    enum Kind : uint8_t {
        Created,        // a new file under name
        Opened,         // an open of name (for reading or writing: the kernel does not say)
        ClosedWrite,    // the close of an open of name that could write
        ClosedNoWrite,  // the close of an open of name for reading only
        MovedFrom,      // name renamed away; cookie pairs it with its MovedTo
        MovedTo,     // a file renamed to name, from this folder (a MovedFrom of the same cookie) or elsewhere
        Removed,     // name removed
        Overflowed,  // events were lost: what was known of every file may be wrong
        Ended,       // the folder itself went (removed, renamed): nothing more comes
    };
    struct Event {
        Kind kind;
        uint32_t cookie = 0;
        std::string name;  // as on disk; empty for Overflowed and Ended
    };

    virtual ~FolderEvents() = default;
    // Follows folder from now on, afresh: nothing of what came before (the
    // folder before, the events not yet read) is reported. false, with the
    // system's reason, when it cannot (no such folder, the user's watches used up).
    virtual bool Watch(const std::string& folder, std::string& why) = 0;
    virtual void Stop() = 0;
    virtual bool Watching() const = 0;
    virtual const std::string& Folder() const = 0;
    // Every event since the last call, in order. An Ended event stops the watch.
    virtual std::vector<Event> Read() = 0;
};

class FolderWatch : public FolderEvents {
  public:
    FolderWatch() = default;
    ~FolderWatch() override;
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    bool Watch(const std::string& folder, std::string& why) override;
    void Stop() override;
    bool Watching() const override { return fd_ >= 0; }
    const std::string& Folder() const override { return folder_; }
    std::vector<Event> Read() override;

  private:
    int fd_ = -1;
    int wd_ = -1;
    std::string folder_;
};

}  // namespace io
