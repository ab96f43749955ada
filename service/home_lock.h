#pragma once
// One daemon per home folder. Two daemons on one home would take each other's
// jobs, rewrite each other's settings and cut each other's log; the second is
// refused before it touches any file, and told which process holds the home.

#include <string>

// The lock file of a home: "ZemtaService.lock" in it, holding the owner's
// process id. The lock is the kernel's (flock), so it goes with the process,
// however that ends; a file left behind by a killed daemon locks nothing.
class THomeLock {
  public:
    THomeLock() = default;
    ~THomeLock();
    THomeLock(const THomeLock&) = delete;
    THomeLock& operator=(const THomeLock&) = delete;

    // Takes the lock of home (creating the folder, owner-only, when missing).
    // False, with why set to one line naming the cause and what to do, when
    // another process holds it or the lock file cannot be made.
    bool Acquire(const std::string& home, std::string& why);
    bool Held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

inline constexpr const char* kHomeLockFileName = "ZemtaService.lock";
