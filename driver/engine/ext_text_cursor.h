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
// texts themselves. Changed texts that do not find room beside the old ones all at once
// go in rounds: a placement says which texts wait for a later round, and a later round is
// placed once the earlier one has settled and freed the old texts' blocks. Only texts
// that could not find room even so record nothing, and the write is to send nothing. A
// write that never settles (a lost link, a kill) leaves its new blocks counted beside the
// old ones; so a write finding no room reads the scale's records (Learn) before it is
// refused, and only what they point at is in use.
// After a successful clear or full reset the area is empty and the record starts again.
// A record that cannot be read or written fails the placement (the reason goes to the log
// at level 5).
//
// Settling frees blocks on the strength of the record alone, so on this machine one write
// of a scale at a time may place and settle: each write (and each clear) holds the scale's
// lock (scale_lock.h) from its first packet to its last read-back, and a read holds it
// shared, so that it never sees a write half-way.
//
// Earlier versions kept only the next free block, in the record or in the registry hive:
// the blocks below it are taken as held by texts of unknown numbers until the scale's own
// records are read.
//
// The record is this machine's; another computer (or the maker's software) may have
// written texts into the area since. So every write that takes blocks leaves a stamp on
// the scale, in the area's last block (kStampBlock): random bytes and the blocks it is
// about to fill (its claims), whose fingerprint the record keeps. A write that finds
// another stamp there (or a record that keeps none) reads the scale's message and goods
// records first (Learn): what they refer to is what is in use, whatever the record said.
// The record also keeps what each block held when this machine last wrote or read it, so
// that a block to be taken that holds neither erased bytes nor what the record knows it
// held (the maker's software, which leaves no stamp) has the scale's records read too
// (udp_module.h, PlaceTextsOnScale).
//
// Those reads of every block a write takes or keeps cost a reply time each, so they are made
// only where someone may have written without a stamp. Every write of the maker's software
// that lays a long text writes the area's first block (its goods names and its message chains
// are numbered from there in every write), so this machine keeps that block free of texts
// where the texts fit without it, and leaves there a copy of the stamp it leaves (the guard;
// the record knows it). A write that finds the scale's stamp to be the record's, and the first
// block holding that same stamp or erased bytes, knows that nobody laid a text since this
// machine last stamped the area: it reads no block before it writes, and a text that stays is
// taken to be where the record says (the read-back at the end reads every block of the write).
// The first block holding a text of this machine as it left it (an earlier version laid texts
// there) leaves the reads as before; holding anything else, it has the scale's records read
// first. A guard is laid only where no text is to lie on that block and nothing a record points
// at lies there, never over blocks another computer claims.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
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
        // By text: it did not find room beside the texts the scale holds now, but will
        // once the texts of this placement have settled: it goes in a later round. Its
        // First is -1 and nothing is recorded for it.
        std::vector<bool> Later;
        // What the texts' blocks held when this machine last wrote or read them.
        std::map<int, uint64_t> Known;
        // The stamp given to Place was recorded with the texts' new blocks.
        bool StampRecorded = false;
        // No text of the record holds the area's first block once this placement is made
        // (the guard may lie there: see the top of this file).
        bool AreaStartFree = false;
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
    // block is areaStart, and records them. With rounds, texts that find no room now but
    // will once the others have settled are marked Later instead of Unplaced. Blocks in
    // avoid are not taken anew. A stamp given is recorded as SetStamp records it, in the
    // same writing of the record, when texts take blocks anew (StampRecorded): the write
    // that is about to leave it on the scale saves a writing of the record. Nothing when the
    // record cannot be used.
    std::optional<Placement> Place(const std::string& serialNumber, int areaStart, const Region& region,
                                   const std::vector<Text>& texts, bool rounds = false,
                                   const std::set<int>& avoid = {}, const std::string& stamp = {});
    // The write placed so has been read back whole: each of its numbers now holds only
    // the blocks of its new text. False (and a log line) when the record could not be
    // written; the old blocks then stay counted as in use.
    bool Settle(const std::string& serialNumber, const std::vector<Text>& texts, const Placement& placement);
    // A placement that is not to be sent after all: the fresh texts' new blocks are given
    // back. False (and a log line) when the record could not be written.
    bool Withdraw(const std::string& serialNumber, const std::vector<Text>& texts,
                  const Placement& placement);
    // The scale's records were read while its stamp read stamp (see StampOf): the texts
    // they refer to are the texts the area holds from now on, whatever the record held
    // before (no other write of this machine runs meanwhile: the scale's lock), and seen
    // tells what blocks held. False (and a log line) when the record could not be kept.
    bool Learn(const std::string& serialNumber, const std::vector<Found>& found,
               const std::map<int, uint64_t>& seen, const std::string& stamp);
    // The scale's area has been erased: no block is held, and an erased stamp block is
    // this machine's. False (and a log line) when the record could not be written.
    bool Restart(const std::string& serialNumber);

    // ---- The stamp -----------------------------------------------------------------
    // The block that carries the stamp of the last write that took blocks: the last of
    // the area, which no text takes.
    static constexpr int kStampBlock = 0xFFFF;
    // The block before it carries the mark by which computers take turns (scale_turn.h); no
    // text takes it either.
    static constexpr int kTurnBlock = 0xFFFE;
    // How the record names what a stamp block holds: "erased", or its fingerprint.
    static std::string StampOf(const uint8_t* block, size_t size);
    // A new stamp block: a heading, random bytes, and the blocks the write that leaves it
    // has placed texts on that no record points at yet (its claims), so that another
    // computer placing texts meanwhile passes over them while others are free. Claims that
    // do not fit the block one by one are joined with their nearest neighbours (a claim may
    // then take in blocks between them).
    // underTurn: the write that leaves it holds the turn of computers (scale_turn.h); its first
    // random bytes then say so, which drivers that take no turns read as random bytes.
    static std::vector<uint8_t> NewStamp(std::vector<Span> claims = {}, bool underTurn = false);
    // A stamp NewStamp made under a turn: once another write holds the turn, the write that
    // left it has ended, and its claims bar nothing.
    static bool StampUnderTurn(const uint8_t* block, size_t size);
    // The claims of a stamp block NewStamp made; none for any other bytes.
    static std::vector<Span> ClaimsOf(const uint8_t* block, size_t size);
    // The stamp the record says this machine left on the scale; empty when it keeps none,
    // nothing when the record cannot be read (a log line). A record that is damaged, or a
    // name taken by what no record can be (a folder, a symbolic link, a file this user may not
    // open), is set aside beside itself (SERIAL.damaged, a log line at level 5) and keeps
    // none: the write then reads the scale's records and starts the record again. Where the
    // folder does not let it be set aside, nothing, and LastFailure names the file and why.
    std::optional<std::string> RecordedStamp(const std::string& serialNumber);
    // A record's text read and written again as this version does (no registry count is
    // looked for): nothing when it is no record. Every driver user of the daemon's group may
    // write the file, so its reading is fuzzed through this.
    static std::optional<std::string> RecordReadAndWritten(const std::string& text);
    // This machine is about to leave stamp on the scale, and, with a guard block given
    // (0 or more), a copy of it of fingerprint guardPrint there: the record knows that block
    // holds it. False (and a log line) when the record could not be written.
    bool SetStamp(const std::string& serialNumber, const std::string& stamp, int guardBlock = -1,
                  uint64_t guardPrint = 0);
    // What the record says of one block: whether a text holds it, and what it last knew the
    // block held. Nothing when the record cannot be read (a log line).
    struct BlockState {
        bool Held = false;
        std::optional<uint64_t> Known;
    };
    std::optional<BlockState> StateOf(const std::string& serialNumber, int block);

    // The folder in use and the record's file of a scale in it.
    std::string Folder() const;
    std::string RecordPath(const std::string& serialNumber) const;
    // The registry key below HKLM where earlier versions kept the counts.
    static const std::string& LegacyRegistryKey();

    // A fingerprint of bytes (FNV-1a, 64 bits).
    static uint64_t Fingerprint(const uint8_t* bytes, size_t count);

    // Why the record last could not be kept (which file, which cause), for the code's text.
    const std::string& LastFailure() const { return lastFailure_; }
    // It could not be kept because another kept the record locked for the whole wait.
    bool LastFailureHeld() const { return lastFailureHeld_; }
    // The longest wait for the record's lock (the scale's lock's limit).
    void SetRecordWait(int milliseconds) { recordWaitMs_ = milliseconds; }

  private:
    void Fail(const std::string& serialNumber, const std::string& reason, const char* consequence);

    LogFn log_;
    FolderFn folder_;
    std::string lastFailure_;
    bool lastFailureHeld_ = false;
    int recordWaitMs_ = 600000;
};
