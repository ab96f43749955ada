#pragma once

// The scale's lock on this machine, shared by every driver object and every program that
// loads scales through the driver here: the file SERIAL.lock beside the scale's record in
// the driver's state folder (ext_text_cursor.h), locked with flock, shared for a read and
// alone for a write. flock belongs to the open file, so two objects of one process keep
// each other out as two processes do, and a process that ends (killed too) leaves no lock.
//
// A writer that must wait marks its turn: new readers wait behind it, readers already in
// finish, and it goes before them (a read that overlaps another read keeps sharing, so
// without the mark overlapping readers would keep a writer out until its limit). The mark
// is a lock on a byte of the same file (kTurnByte), open-file-description owned as flock
// is, so a writer that dies or gives up leaves no mark.
//
// Each holder writes its own line into a slot of the file (program, process, operation,
// since) and keeps the slot's bytes locked while it holds; the line is blanked at release,
// and the kernel drops the slot's lock at the holder's death, so a waiter names only the
// holders whose slots are locked now: readers among readers each by name, a writer waiting
// its turn as the next. A taker that may only read the file (flock needs no write access)
// cannot write a line; it locks kUnnamedByte for reading instead, and a waiter names "a
// program of this computer that may not write the lock file". No file at all, and nothing
// is locked: the caller must refuse its operation (kResultScaleLockUnavailable).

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
    // Gives the lock up (and the holder's line); nothing when none is held.
    void Release();
    // The other holders and the writer waiting its turn, as a waiter would name them.
    std::string OthersHolding() const;
    bool ForWrite() const { return write_; }
    // The serial number of the scale it locks.
    const std::string& SerialNumber() const { return serial_; }

  private:
    friend struct ScaleLockTaker;
    int fd_ = -1;
    int slot_ = -1;  // the slot of the holder's line; -1: none written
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
    // How long it waited, from its first try to its last.
    int waitedMs = 0;
};

// Takes the lock of the scale serialNumber into lock (released first), waiting while
// another holds it, for limitMs at most.
ScaleLockOutcome TakeScaleLock(const ScaleLockRequest& request, ScaleLock& lock);

// Whom a waiter for the lock in the file fd would name now: every holder whose line is live,
// the writer whose turn is next, "a program of this computer that may not write the lock
// file" for a holder without a line; empty when nobody holds or waits (cp1251 text).
std::string ScaleLockHolders(int fd);

// The lock file of a scale in folder.
std::string ScaleLockPath(const std::string& folder, const std::string& serialNumber);
