#include "platform/io/open_writers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string_view>

namespace io {

namespace {

bool AllDigits(const char* name) {
    if (!*name) return false;
    for (const char* c = name; *c; ++c)
        if (*c < '0' || *c > '9') return false;
    return true;
}

// The access mode of an open file as its fdinfo gives it ("flags:\t0100002", octal);
// -1 when it cannot be read (the descriptor closed meanwhile).
int AccessMode(const std::string& fdinfo) {
    std::ifstream in(fdinfo);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("flags:")) continue;
        char* end = nullptr;
        const unsigned long flags = std::strtoul(line.c_str() + 6, &end, 8);
        if (end == line.c_str() + 6) return -1;
        return int(flags & O_ACCMODE);
    }
    return -1;
}

std::string ProgramOf(const std::string& procDir) {
    std::ifstream in(procDir + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

}  // namespace

std::map<FileId, OpenWriter> FindOpenWriters(const std::set<FileId>& files, const std::string& procRoot) {
    std::map<FileId, OpenWriter> found;
    if (files.empty()) return found;
    DIR* processes = opendir(procRoot.c_str());
    if (!processes) return found;
    while (dirent* process = readdir(processes)) {
        if (!AllDigits(process->d_name)) continue;
        const std::string procDir = procRoot + "/" + process->d_name;
        // A process of another user (without the right to look) or one that has
        // ended meanwhile shows no descriptors.
        DIR* descriptors = opendir((procDir + "/fd").c_str());
        if (!descriptors) continue;
        while (dirent* fd = readdir(descriptors)) {
            if (!AllDigits(fd->d_name)) continue;
            struct stat status {};
            // The descriptor's file itself, wherever its name now is.
            if (stat((procDir + "/fd/" + fd->d_name).c_str(), &status) != 0 || !S_ISREG(status.st_mode))
                continue;
            const FileId id{uint64_t(status.st_dev), uint64_t(status.st_ino)};
            if (!files.count(id) || found.count(id)) continue;
            const int mode = AccessMode(procDir + "/fdinfo/" + fd->d_name);
            if (mode == O_WRONLY || mode == O_RDWR)
                found[id] = OpenWriter{pid_t(std::atoi(process->d_name)), ProgramOf(procDir)};
        }
        closedir(descriptors);
    }
    closedir(processes);
    return found;
}

}  // namespace io
