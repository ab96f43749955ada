#pragma once
// What happens to the files of one folder, as the kernel reports it (inotify):
// each open and close of a file through the folder, and each file made, removed
// or renamed in or out. Nothing waits: Read() takes what has come since the last
// call. Events of files opened through another folder, and of writers on other
// machines (a network share), never come.

#include <cstdint>
#include <string>
#include <vector>

namespace io {

class FolderWatch {
  public:
    enum Kind : uint8_t {
        Created,     // a new file under name
        Opened,      // an open of name (for reading or writing: the kernel does not say)
        Closed,      // the close of one open of name
        MovedFrom,   // name renamed away; cookie pairs it with its MovedTo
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

    FolderWatch() = default;
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Follows folder from now on (and no longer the one before); false, with the
    // system's reason, when it cannot (no such folder, the user's watches used up).
    bool Watch(const std::string& folder, std::string& why);
    void Stop();
    bool Watching() const { return fd_ >= 0; }
    const std::string& Folder() const { return folder_; }

    // Every event since the last call, in order. An Ended event stops the watch.
    std::vector<Event> Read();

  private:
    int fd_ = -1;
    int wd_ = -1;
    std::string folder_;
};

}  // namespace io
