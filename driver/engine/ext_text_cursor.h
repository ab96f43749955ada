#pragma once

// The next free block of a scale's extended-text area, shared by every driver object and
// every program on this machine.
//
// Long goods names and long message texts live in the scale's extended-text area, and
// the records that refer to them only hold a block number. Whoever writes a new text must
// therefore know which blocks texts of earlier writes (by this object, by another object
// of the same program, or by another program such as the loading daemon) still occupy.
// The scale does not say, so the machine keeps it: for each scale, known by its serial
// number, one small file in the driver's state folder (common/driver_state_folder.h)
// holds the next free block as a decimal line. The daemon only reads the registry hive,
// so the record is not kept there; the folder belongs to the daemon's group, and every
// record is made readable and writable by that group.
//
// A write reserves its blocks before it sends anything that refers to them, holding the
// record's file lock while it reads, plans and stores, so two writers never get the same
// blocks. A failed write never hands its blocks back: records already on the scale may
// point at them. After a successful clear or full reset the area is empty and the record
// starts again. A record that cannot be read or written fails the reservation (the
// reason goes to the log at level 5): the write that needed it must then send nothing
// that refers to blocks, rather than risk laying texts over each other.
//
// Earlier versions kept the count in the registry hive; a scale without a record of its
// own yet starts after the count found there.

#include <functional>
#include <optional>
#include <string>

// The result code of a write whose blocks could not be recorded: "Record data to file
// error".
inline constexpr int kResultTextAreaRecord = 439;

class ExtTextCursor {
  public:
    // Log lines go through this (cp1251 text, level).
    using LogFn = std::function<void(const std::string&, int)>;
    // The state folder to use; an empty text means the default beside the hive.
    using FolderFn = std::function<std::string()>;
    explicit ExtTextCursor(LogFn log, FolderFn folder = nullptr);

    // Reserves blocks of the area of the scale serialNumber, whose first block is
    // areaStart: under the record's lock, plan gets the first free block and answers how
    // many blocks from there the write takes (0 or more); the record then moves past
    // them. Returns the first free block handed to plan; nothing when the record cannot
    // be used (plan may have run then, but its blocks are not the write's to use).
    std::optional<int> Reserve(const std::string& serialNumber, int areaStart,
                               const std::function<int(int)>& plan);
    // The scale's area has been erased: the next write starts at the area's beginning.
    // False (and a log line) when the record could not be written.
    bool Restart(const std::string& serialNumber);

    // The folder in use and the record's file of a scale in it.
    std::string Folder() const;
    std::string RecordPath(const std::string& serialNumber) const;
    // The registry key below HKLM where earlier versions kept the counts.
    static const std::string& LegacyRegistryKey();

  private:
    void Fail(const std::string& serialNumber, const std::string& reason, const char* consequence) const;

    LogFn log_;
    FolderFn folder_;
};
