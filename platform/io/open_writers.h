#pragma once
// Which processes of this machine hold a file open for writing, as far as the
// process table (/proc) shows them: only processes this one may inspect (its own
// user's, or all for root), and none on another machine.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace io {

// A file by its device and inode.
using FileId = std::pair<uint64_t, uint64_t>;

struct OpenWriter {
    pid_t pid = 0;
    std::string program;  // the process's command name, as /proc gives it
};

// For each of files that some visible process holds open for writing (or for
// reading and writing), one such process. procRoot is for tests only.
std::map<FileId, OpenWriter> FindOpenWriters(const std::set<FileId>& files,
                                             const std::string& procRoot = "/proc");

}  // namespace io
