#pragma once
// What peers and producers can make the daemon keep on disk: the import folder,
// the jobs, the refused jobs (the job folder's Bad) and the uploads on their
// way (in the job folder's Upload). One bound, MaxKeptDataSize of the limits, holds for all of them
// together. An upload claims room as its data arrives; at the bound the oldest
// refused jobs go first, each with a log line, and when that is not enough the
// upload is refused. A file with several names (one job's data for several
// scales) counts once.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "service/service_settings.h"

class TKeptData {
  public:
    using LogFn = std::function<void(const std::string& text, int level)>;

    TKeptData(MServiceSettings& settings, LogFn log);
    TKeptData(const TKeptData&) = delete;
    TKeptData& operator=(const TKeptData&) = delete;

    // The room one upload holds while it arrives; given back when it goes (its
    // file is on disk by then, and counted there, or gone).
    class TClaim {
      public:
        explicit TClaim(TKeptData& kept);
        ~TClaim();
        TClaim(const TClaim&) = delete;
        TClaim& operator=(const TClaim&) = delete;

        // Room for total bytes of the upload, of which written are in its file
        // already. false, with why (the figures and the setting), when even
        // without every refused job it would not fit.
        bool Grow(uint64_t written, uint64_t total, std::string& why);

      private:
        TKeptData& kept_;
        uint64_t id_;
    };

    // Removes the oldest refused jobs while more than the bound is kept: a
    // producer's files are never refused, so their room comes from there.
    void TrimToBound();
    // What the import folder, the jobs and the refused jobs hold now, in bytes.
    uint64_t KeptBytes();

  private:
    struct Claimed {
        uint64_t claimed = 0, written = 0;
    };
    // Bytes kept on disk plus what the uploads have claimed and not yet written.
    // Removes the oldest refused jobs until need more bytes fit; the lock is held.
    uint64_t MakeRoom(uint64_t need, uint64_t bound);
    uint64_t ClaimedUnwritten() const;

    MServiceSettings& settings_;
    LogFn log_;
    std::mutex mutex_;
    uint64_t nextId_ = 1;
    std::map<uint64_t, Claimed> claims_;
};
