#include "platform/io/folder_watch.h"

#include <errno.h>
#include <limits.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <system_error>

namespace io {

FolderWatch::~FolderWatch() {
    Stop();
}

void FolderWatch::Stop() {
    if (fd_ >= 0) close(fd_);
    fd_ = wd_ = -1;
    folder_.clear();
}

bool FolderWatch::Watch(const std::string& folder, std::string& why) {
    Stop();
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
        why = std::error_code(errno, std::system_category()).message();
        return false;
    }
    // No IN_MODIFY: a large file written in small pieces would fill the queue with
    // one event per write, and whether a file changes is seen from its size and time.
    // Events of a file no longer in the folder (removed while open) are left out:
    // they would be taken for a new file of the same name.
    const uint32_t mask = IN_CREATE | IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_MOVED_FROM |
                          IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                          IN_EXCL_UNLINK;
    wd_ = inotify_add_watch(fd_, folder.c_str(), mask);
    if (wd_ < 0) {
        why = std::error_code(errno, std::system_category()).message();
        Stop();
        return false;
    }
    folder_ = folder;
    return true;
}

std::vector<FolderWatch::Event> FolderWatch::Read() {
    std::vector<Event> events;
    alignas(inotify_event) char buffer[64 * 1024];
    while (fd_ >= 0) {
        const ssize_t got = read(fd_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // EAGAIN: all read
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= got;) {
            inotify_event header;
            std::memcpy(&header, buffer + at, sizeof header);
            const ssize_t next = at + ssize_t(sizeof(inotify_event) + header.len);
            if (next > got) break;  // the kernel writes whole events only
            const char* nameAt = buffer + at + sizeof(inotify_event);
            const std::string name = header.len ? std::string(nameAt, strnlen(nameAt, header.len)) : "";
            at = next;
            const uint32_t m = header.mask;
            if (m & IN_Q_OVERFLOW) {
                events.push_back({Overflowed, 0, {}});
                continue;
            }
            if (m & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
                events.push_back({Ended, 0, {}});
                Stop();
                return events;
            }
            if (name.empty() || (m & IN_ISDIR)) continue;  // the folder itself, or a folder in it
            if (m & IN_CREATE) events.push_back({Created, 0, name});
            if (m & IN_OPEN) events.push_back({Opened, 0, name});
            if (m & IN_CLOSE_WRITE) events.push_back({ClosedWrite, 0, name});
            if (m & IN_CLOSE_NOWRITE) events.push_back({ClosedNoWrite, 0, name});
            if (m & IN_MOVED_FROM) events.push_back({MovedFrom, header.cookie, name});
            if (m & IN_MOVED_TO) events.push_back({MovedTo, header.cookie, name});
            if (m & IN_DELETE) events.push_back({Removed, 0, name});
        }
    }
    return events;
}

}  // namespace io
