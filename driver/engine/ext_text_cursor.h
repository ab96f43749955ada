#pragma once

// Which blocks of a scale's extended-text area hold which texts, shared by every driver
// object and every program on this machine.
//
// Long goods names and long message texts live in the scale's extended-text area, and
// the records that refer to them only hold a block number. Whoever writes a new text must
// therefore know which blocks texts of earlier writes (by this object, by another object
// of the same program, or by another program such as the loading daemon) still occupy.
// The scale does not say, so the machine keeps it: for each scale, known by its serial
// number, one small file in the driver's state folder (common/driver_state_folder.h)
// lists every text it holds, one line each: whose it is (a message by its number, a goods
// name by its goods number), its first block, its blocks and a fingerprint of the bytes
// written there. The daemon only reads the registry hive, so the record is not kept there;
// the folder belongs to the daemon's group, and every record is made readable and
// writable by that group.
//
// A write places its texts before it sends anything that refers to them, holding the
// record's file lock while it reads, plans and stores: a text the scale already holds
// byte for byte where its message or goods number's record points stays on its blocks;
// any other goes to blocks no text holds, and is recorded beside the blocks its number
// held before, so that the record stays true whichever of the two the scale's record
// points at if the write never ends (a lost link, a kill). Once the write has read back
// what it wrote, it settles: each number it wrote keeps only the blocks of its new text,
// and the rest are free again. So a rewrite of the same texts needs no more room than the
// texts themselves, and a rewrite of changed texts needs room for them beside the old.
// When the texts of a write do not all find room, nothing is recorded and the write is
// to send nothing. After a successful clear or full reset the area is empty and the record
// starts again. A record that cannot be read or written fails the placement (the reason
// goes to the log at level 5).
//
// Earlier versions kept only the next free block, in the record or in the registry hive:
// the blocks below it are taken as held by texts of unknown numbers until a clear.
//
// The record is this machine's; another program (the maker's software, or this driver on
// another computer) may have written texts into the area that it does not list. So the
// record also keeps what each block held when this machine last wrote or read it, and
// says whether the scale's own records have ever vouched for it: a record first made by
// a placement (no clear, no reading of the scale) does not. The engine makes sure of a
// placement before it sends anything (udp_module.h, PlaceTextsOnScale): a record that
// does not vouch, or a block to be taken that holds neither erased bytes nor what the
// record knows it held, has the scale's message and goods records read (Learn) and the
// texts placed again around every text they refer to.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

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

    // Whose a text is.
    enum class Holder : char { Message = 'M', GoodsName = 'G', Unknown = 'U' };

    // One record of a write, with the text it refers to.
    struct Text {
        Holder Kind = Holder::Message;
        int64_t Key = 0;  // the message or goods number
        int Blocks = 0;   // 0: the record is written without a text in the area
        // A fingerprint of the bytes the text has when its first block is first.
        std::function<uint64_t(int first)> ContentAt;
        // The fingerprints of each of its blocks when its first block is first; when
        // given, the record keeps what the blocks hold once the write has settled.
        std::function<std::vector<uint64_t>(int first)> BlockPrints;
    };

    // Where texts of a kind may lie: from block Lowest on, beginning at LastStart at
    // the latest, and ending at block 0xFFFF at the latest.
    struct Region {
        int Lowest = 0;
        int LastStart = 0xFFFF;
    };

    struct Span {
        int First = 0;
        int Count = 0;
    };

    // What Place decided.
    struct Placement {
        std::vector<int> First;  // by text: its first block; -1 for a text of no blocks
        int Unplaced = 0;        // texts that found no room: then nothing was recorded
        int BlocksNeeded = 0;    // blocks of the texts that needed new ones
        int BlocksFree = 0;      // free blocks of the region when the placement was made
        // By text: the blocks its number held when the write was placed.
        std::vector<std::vector<Span>> Before;
        // By text: placed on blocks it did not hold already.
        std::vector<bool> Fresh;
        // The record has never been made sure of by the scale's own records.
        bool Unvouched = false;
        // What the texts' blocks held when this machine last wrote or read them.
        std::map<int, uint64_t> Known;
    };

    // A text the scale's own records refer to, as read from the scale.
    struct Found {
        Holder Kind = Holder::Unknown;
        int64_t Key = 0;
        int First = 0;
        int Count = 0;
        uint64_t Content = 0;  // the fingerprint of its blocks as read
    };

    // Places the texts of a write on the area of the scale serialNumber, whose first
    // block is areaStart, and records them. Nothing when the record cannot be used.
    std::optional<Placement> Place(const std::string& serialNumber, int areaStart, const Region& region,
                                   const std::vector<Text>& texts);
    // The write placed so has been read back whole: each of its numbers now holds only
    // the blocks of its new text. False (and a log line) when the record could not be
    // written; the old blocks then stay counted as in use.
    bool Settle(const std::string& serialNumber, const std::vector<Text>& texts, const Placement& placement);
    // A placement that is not to be sent after all: the fresh texts' new blocks are given
    // back. False (and a log line) when the record could not be written.
    bool Withdraw(const std::string& serialNumber, const std::vector<Text>& texts,
                  const Placement& placement);
    // The scale's records were read: every text they refer to is held from now on (beside
    // what the record held already, since a write of another process may be on its way),
    // seen tells what blocks held, and the record vouches for the scale. A text of the
    // record whose blocks another text now lies on is no longer taken to hold its bytes.
    // False (and a log line) when the record could not be kept.
    bool Learn(const std::string& serialNumber, const std::vector<Found>& found,
               const std::map<int, uint64_t>& seen);
    // The scale's area has been erased: no block is held. False (and a log line) when the
    // record could not be written.
    bool Restart(const std::string& serialNumber);

    // The folder in use and the record's file of a scale in it.
    std::string Folder() const;
    std::string RecordPath(const std::string& serialNumber) const;
    // The registry key below HKLM where earlier versions kept the counts.
    static const std::string& LegacyRegistryKey();

    // A fingerprint of bytes (FNV-1a, 64 bits).
    static uint64_t Fingerprint(const uint8_t* bytes, size_t count);

  private:
    void Fail(const std::string& serialNumber, const std::string& reason, const char* consequence) const;

    LogFn log_;
    FolderFn folder_;
};
