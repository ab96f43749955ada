#pragma once

// The scale's lock on this machine, shared by every driver object and every program that
// loads scales through the driver here: the file SERIAL.lock beside the scale's record in
// the driver's state folder (ext_text_cursor.h), locked with flock, shared for a read and
// alone for a write. flock belongs to the open file, so two objects of one process keep
// each other out as two processes do, and a process that ends (killed too) leaves no lock.
//
// Takers are served in the order they came (docs/architecture.md, "Locks", says the whole
// protocol). Each taker writes its own line into a slot of the file and keeps the slot's
// bytes locked (a lock of the open file description, as flock's, so the kernel lets it go
// at the taker's end): marked as waiting, with its ticket (the monotonic clock when it
// came) and a beat it renews while it waits; marked as holding once it holds (program,
// process, operation, since), blanked at release. A writer tries flock only when no waiter
// that came before it waits still, a reader only when no writer that came before it waits:
// readers beside readers share, and nobody goes before one that came earlier. A waiter that
// does not run (stopped, as /proc shows, or its beat stale) holds nothing and keeps nobody
// out; it takes its place again once it goes on. flock alone keeps writers apart, so the
// order can never let two in at once.
//
// A waiter names the holders whose slots are locked now (a line left by a process that
// ended is never named), then the waiters before it, as waiters. A taker that may only
// read the file (flock needs no write access) cannot write a line; it keeps to the order of
// those before it, and while it holds it locks kUnnamedByte for reading, and a waiter names
// "a program of this computer that may not write the lock file". No file at all, and
// nothing is locked: the caller must refuse its operation (kResultScaleLockUnavailable).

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
    // The other holders, as a waiter would name them.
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
    // Told when a wait begins whom it waits for, and once more when the wait ends at its
    // limit and that is another by then (cp1251 text).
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

// The holders a waiter for the lock in the file fd would name now: every holder whose line is
// live, "a program of this computer that may not write the lock file" for a holder without
// a line; empty when no line holds (cp1251 text).
std::string ScaleLockHolders(int fd);

// The lock file of a scale in folder.
std::string ScaleLockPath(const std::string& folder, const std::string& serialNumber);
