/*
 * Keeps one daemon per home by holding a kernel flock on the home's lock file for the life of this
 * object. Acquire opens or creates the file, takes an exclusive lock without waiting, and on
 * success writes its own process id into it and keeps the descriptor in fd_. When the lock is
 * refused, it reads the holder's id from the same file for the message. The destructor closes the
 * descriptor, which releases the lock.
 */
#include "service/home_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/service_utils.h"

THomeLock::~THomeLock() {
    if (fd_ >= 0) close(fd_);
}

bool THomeLock::Acquire(const std::string& home, std::string& why) {
    const std::string path = home + "/" + kHomeLockFileName;
    std::string error;
    // Opening an existing lock file changes nothing in it; only its owner writes.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // Only a missing path leads to a retry, after the home folder is created owner-only. If
    // creating the folder fails, its message in error replaces errno in the text below.
    if (fd < 0 && errno == ENOENT && CreateOwnerOnlyFolders(home, &error))
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        why = "cannot open the lock file " + path + " (" + (error.empty() ? std::strerror(errno) : error) +
              "): the home folder must be writable by the user the daemon runs as.";
        return false;
    }
    // With LOCK_NB a lock held elsewhere fails at once with EWOULDBLOCK instead of blocking the
    // start.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int lockError = errno;
        char text[32] = {};
        // Reads at most 31 bytes from the start of the file, so text stays zero-terminated. The
        // descriptor is closed only after this read.
        ssize_t n = pread(fd, text, sizeof text - 1, 0);
        close(fd);
        std::string pid = n > 0 ? std::string(text, size_t(n)) : std::string();
        while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
        if (lockError == EWOULDBLOCK)
            why = "another ZemtaService" + (pid.empty() ? std::string() : " (process " + pid + ")") +
                  " already runs on the home " + home +
                  "; stop it first, or give this one another home in ZEMTA_SERVICE_HOME.";
        else
            why = "cannot lock " + path + " (" + std::strerror(lockError) + ").";
        return false;
    }
    // Truncating first keeps no digits of a longer earlier id. Without it, "987\n" written over
    // "12345\n" would leave "987\n5\n".
    const std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) != ssize_t(pid.size())) {
        // The lock holds without the text; only the message of a second daemon is poorer.
    }
    fd_ = fd;
    return true;
}
