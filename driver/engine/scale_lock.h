#pragma once

// The scale's lock on this machine, shared by every driver object and every program that
// loads scales through the driver here: the file SERIAL.lock beside the scale's record in
// the driver's state folder (ext_text_cursor.h), locked with flock, shared for a read and
// alone for a write. flock belongs to the open file, so two objects of one process keep
// each other out as two processes do, and a process that ends (killed too) leaves no lock.
//
// The one who takes it writes a line into the file that names it (program, process,
// operation, since), so that whoever must wait can say whom it waits for. Readers share the
// lock, so the line names the last of them that took it.
//
// A file the taker may only read is locked all the same (flock needs no write access);
// such a taker cannot write its line, so a waiter that finds the line's process gone names
// "a program that may not write the lock file" instead. No file at all, and nothing is
// locked: the caller must refuse its operation (kResultScaleLockUnavailable).

#include <functional>
#include <string>

// "Scale lock error": the lock file cannot be made or opened; the detail names the file,
// why, and what the administrator is to do.
inline constexpr int kResultScaleLockUnavailable = 448;
// "Scale held by another operation": the wait for another holder ended at its limit; the
// detail names the holder.
inline constexpr int kResultScaleHeld = 449;
// "Scale held already by this object": a second hold of an object that holds its scale.
inline constexpr int kResultScaleHeldHere = 450;

class ScaleLock {
  public:
    ScaleLock() = default;
    ~ScaleLock();
    ScaleLock(ScaleLock&& other) noexcept;
    ScaleLock& operator=(ScaleLock&& other) noexcept;
    bool Held() const { return fd_ >= 0; }
    bool ForWrite() const { return write_; }
    // The serial number of the scale it locks.
    const std::string& SerialNumber() const { return serial_; }

  private:
    friend struct ScaleLockTaker;
    int fd_ = -1;
    bool write_ = false;
    std::string serial_;
};

// How one taking of the lock goes.
struct ScaleLockRequest {
    std::string folder;        // the driver's state folder
    std::string serialNumber;  // names the lock
    bool write = false;        // alone; else shared with other reads
    std::string operation;     // what the taker does, for its holder line
    int limitMs = 0;           // the longest wait; 0 takes it only when free at once
    // Asked now and then while it waits; false gives up (Cancelled).
    std::function<bool()> goOn;
    // Told once, when a wait begins, whom it waits for (cp1251 text).
    std::function<void(const std::string& holder)> waiting;
};

struct ScaleLockOutcome {
    enum Result { Held, Unavailable, Cancelled, TimedOut } result = Unavailable;
    // Unavailable: why and what to do; Cancelled, TimedOut: the holder (cp1251 text).
    std::string detail;
};

// Takes the lock of the scale serialNumber into lock (released first), waiting while
// another holds it, for limitMs at most.
ScaleLockOutcome TakeScaleLock(const ScaleLockRequest& request, ScaleLock& lock);

// The lock file of a scale in folder.
std::string ScaleLockPath(const std::string& folder, const std::string& serialNumber);
