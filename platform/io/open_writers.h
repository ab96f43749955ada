#pragma once
// Who holds a file open on this machine, and how. Two looks, each with its own
// reach:
//
// - the process table (/proc): each process's open files and their modes, but
//   only of the processes this one may inspect (its own user's; all for root);
//   a process of another user is hidden, and the look says it missed some;
// - the kernel's count of a file's writers, read through a read lease (only a
//   file that no process writes can take one): it sees every writer on this
//   machine, of any user, but names none, and it answers only for a file this
//   process owns, or for any file with the right to take leases (CAP_LEASE).
//
// Neither sees a writer on another machine (a network share).

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace io {

// A file by its device and inode.
using FileId = std::pair<uint64_t, uint64_t>;

struct OpenHolder {
    pid_t pid = 0;
    std::string program;  // the process's command name, as /proc gives it
    bool writes = false;  // opened for writing (or reading and writing)
};

struct ProcessLook {
    // For each of the files, the processes seen holding it: one entry per open
    // of it (two processes sharing one open, as after a fork, count once where
    // the kernel lets this one compare them).
    std::map<FileId, std::vector<OpenHolder>> holders;
    // Every process of the machine was looked into: what it does not list is
    // held by none. false when a process hid its files from this one.
    bool sawEveryProcess = false;
};

// The process table's look at files. procRoot is for tests only.
ProcessLook LookAtProcesses(const std::set<FileId>& files, const std::string& procRoot = "/proc");

enum class KernelWriters : uint8_t {
    None,     // no process of this machine holds the file open for writing
    Some,     // one at least does
    Unknown,  // the kernel would not say (neither owner nor CAP_LEASE; leases off; no leases there)
};

// The kernel's count of writers of the open file fd (opened for reading only).
// The lease, when taken, is given back at once.
KernelWriters CountKernelWriters(int fd);

}  // namespace io
