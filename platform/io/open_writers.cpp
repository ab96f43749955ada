#include "platform/io/open_writers.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/kcmp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string_view>

namespace io {

namespace {

bool AllDigits(const char* name) {
    if (!*name) return false;
    for (const char* c = name; *c; ++c)
        if (*c < '0' || *c > '9') return false;
    return true;
}

// The flags of an open file as its fdinfo gives them ("flags:\t0100002", octal);
// -1 when they cannot be read (the descriptor closed meanwhile).
long OpenFlags(const std::string& fdinfo) {
    std::ifstream in(fdinfo);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("flags:")) continue;
        char* end = nullptr;
        const unsigned long flags = std::strtoul(line.c_str() + 6, &end, 8);
        if (end == line.c_str() + 6) return -1;
        return long(flags);
    }
    return -1;
}

std::string ProgramOf(const std::string& procDir) {
    std::ifstream in(procDir + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// Whether two descriptors are one open of a file (shared after a fork or a dup).
// Where the kernel does not say, they are taken for one: a reader counted twice
// could hide a writer.
bool SameOpen(pid_t pid1, int fd1, pid_t pid2, int fd2) {
    const long order = syscall(SYS_kcmp, pid1, pid2, KCMP_FILE, fd1, fd2);
    return order != 1 && order != 2;
}

}  // namespace

ProcessLook LookAtProcesses(const std::set<FileId>& files, const std::string& procRoot) {
    ProcessLook look;
    DIR* processes = opendir(procRoot.c_str());
    if (!processes) return look;
    bool refused = false;
    struct Found {
        OpenHolder holder;
        int fd;
    };
    std::map<FileId, std::vector<Found>> found;
    while (dirent* process = readdir(processes)) {
        if (!AllDigits(process->d_name)) continue;
        const std::string procDir = procRoot + "/" + process->d_name;
        // A process of another user (without the right to look) shows no
        // descriptors; one that ended meanwhile is no holder.
        DIR* descriptors = opendir((procDir + "/fd").c_str());
        if (!descriptors) {
            if (errno != ENOENT && errno != ESRCH) refused = true;
            continue;
        }
        if (files.empty()) {
            closedir(descriptors);
            continue;
        }
        const pid_t pid = pid_t(std::atoi(process->d_name));
        while (dirent* fd = readdir(descriptors)) {
            if (!AllDigits(fd->d_name)) continue;
            struct stat status {};
            // The descriptor's file itself, wherever its name now is.
            if (stat((procDir + "/fd/" + fd->d_name).c_str(), &status) != 0 || !S_ISREG(status.st_mode))
                continue;
            const FileId id{uint64_t(status.st_dev), uint64_t(status.st_ino)};
            if (!files.count(id)) continue;
            const long flags = OpenFlags(procDir + "/fdinfo/" + fd->d_name);
            // Closed meanwhile, or a path-only descriptor: no open of the content.
            if (flags < 0 || (flags & O_PATH)) continue;
            const long mode = flags & O_ACCMODE;
            const int number = std::atoi(fd->d_name);
            const bool writes = mode == O_WRONLY || mode == O_RDWR;
            std::vector<Found>& seen = found[id];
            bool counted = false;
            for (Found& other : seen)
                if (other.holder.writes == writes && SameOpen(other.holder.pid, other.fd, pid, number)) {
                    counted = true;
                    break;
                }
            if (!counted) seen.push_back({OpenHolder{pid, ProgramOf(procDir), writes}, number});
        }
        closedir(descriptors);
    }
    closedir(processes);
    for (auto& [id, list] : found)
        for (Found& f : list) look.holders[id].push_back(std::move(f.holder));
    // Only root can be sure no process hid from it: with /proc mounted to hide
    // other users' processes, a plain user's look is refused nowhere and still
    // sees only its own.
    look.sawEveryProcess = !refused && geteuid() == 0 && procRoot == "/proc";
    return look;
}

KernelWriters CountKernelWriters(int fd) {
    // A lease is broken by a writer's open with a signal (SIGIO), whose default
    // would end this process: a writer opening the file in the instant the
    // lease is held must cost nothing.
    static std::once_flag quietSigio;
    std::call_once(quietSigio, [] {
        struct sigaction current {};
        if (sigaction(SIGIO, nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
            !(current.sa_flags & SA_SIGINFO))
            signal(SIGIO, SIG_IGN);
    });
    if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        fcntl(fd, F_SETLEASE, F_UNLCK);
        return KernelWriters::None;
    }
    // EAGAIN: the file is open for writing (or leased for writing) somewhere.
    return errno == EAGAIN ? KernelWriters::Some : KernelWriters::Unknown;
}

}  // namespace io
