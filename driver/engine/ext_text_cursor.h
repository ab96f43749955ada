#pragma once

// The next free block of a scale's extended-text area, shared by every driver object and
// every program on this machine.
//
// Long goods names and long message texts live in the scale's extended-text area, and
// the records that refer to them only hold a block number. Whoever writes a new text must
// therefore know which blocks texts of earlier writes (by this object, by another object
// of the same program, or by another program) still occupy. The scale does not say, so
// the machine keeps it: for each scale, known by its serial number, the registry hive
// holds the next free block under
//   HKLM\Software\ZEMTA\ZemtaDriver\ExtendedText\<serial number>  "NextBlock"
// A write reserves its blocks before it sends anything that refers to them, under a lock
// of its own beside the hive, so two writers never get the same blocks. A failed write
// never hands its blocks back: records already on the scale may point at them. After a
// successful clear or full reset the area is empty and the cursor starts again.
//
// Where the hive cannot be used, the object keeps the cursor itself (per scale, for its
// own lifetime) and says so once in its log.

#include <functional>
#include <map>
#include <optional>
#include <string>

class ExtTextCursor {
  public:
    // Log lines go through this (cp1251 text, level).
    using LogFn = std::function<void(const std::string&, int)>;
    explicit ExtTextCursor(LogFn log);

    // Reserves blocks of the area of the scale serialNumber, whose first block is
    // areaStart: under the lock, plan gets the first free block and answers how many
    // blocks from there the write takes (0 or more); the cursor then moves past them.
    // Returns the first free block handed to plan.
    int Reserve(const std::string& serialNumber, int areaStart, const std::function<int(int)>& plan);
    // The scale's area has been erased: the next write starts at the area's beginning.
    void Restart(const std::string& serialNumber);

    // The registry key that holds the cursors, below HKLM.
    static const std::string& RegistryKey();

  private:
    // The shared cursor; nothing when the hive cannot be used (the reason goes to the log).
    std::optional<int> ReserveShared(const std::string& key, int areaStart,
                                     const std::function<int(int)>& plan, int& planned);
    bool RestartShared(const std::string& key);
    void WarnOnce(const std::string& reason);

    LogFn log_;
    bool warned_ = false;
    // The object's own cursors by serial number, used while the hive cannot be.
    std::map<std::string, int> own_;
};
