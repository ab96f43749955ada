#pragma once
// Reading the configuration file on a thread of its own, so that a list of a
// hundred thousand devices shows its first rows while the rest of the file is
// still being read.
//
// The reader hands over, as they come: a copy of the Settings element, the
// list's stored count, and the list's rows in file order. Rows are handed
// over only while the entries lie as the list writes them (Scale0, Scale1,
// ... in order); any other order and the rows come from the whole document
// at the end instead. Nothing here touches a window: wake() is called on the
// reading thread whenever there is something to take, and the taker decides
// how to get back to its own thread.

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "centre/shell/store/config_tree.h"
#include "centre/shell/store/scale_list.h"

namespace centre {

class StoreLoad {
  public:
    // Starts reading path. wake is called on the reading thread after new
    // rows and once at the end; it must be safe to call from there.
    StoreLoad(std::string path, std::function<void()> wake);
    ~StoreLoad();
    StoreLoad(const StoreLoad&) = delete;
    StoreLoad& operator=(const StoreLoad&) = delete;

    // Stops the reading and waits for the thread; wake is not called any more.
    void Stop();

    // Waits for the first Settings element under the root: a copy of it, or
    // null when the reading ended without one (or it held no elements).
    std::unique_ptr<cfg::Node> WaitSettings();
    // Waits until the first ScaleList element begins: its stored count, or
    // -1 when the reading ended first.
    int WaitCount();
    // Waits for the end of the reading.
    void WaitEnd();

    // The rows read since the last call, in order.
    std::vector<ScaleRow> TakeRows();
    bool Ended() const;
    // After the end: how the reading went, and whether the rows handed over
    // are the whole list in order.
    cfg::ParseResult Result() const;
    std::string Error() const;
    bool RowsComplete() const;
    // After the end of a complete list: what to tell of its count (empty: right).
    std::string CountProblem() const;
    // After a successful end: the whole document (once) and the file's stamp
    // from before the reading.
    cfg::Document TakeDocument();
    const struct stat& Stamp() const { return stamp_; }

    // Rows gathered before the first wake, then before each later one.
    static constexpr size_t kFirstBatch = 64;
    static constexpr size_t kBatch = 4096;

  private:
    class Watcher;
    void Run();
    void Wake();

    const std::string path_;
    const std::function<void()> wake_;
    struct stat stamp_ {};
    std::atomic<bool> stop_{false};

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::unique_ptr<cfg::Node> settings_;
    bool settingsSeen_ = false;
    int count_ = -1;
    bool countSeen_ = false;
    std::vector<ScaleRow> rows_;
    bool ended_ = false;
    cfg::ParseResult result_ = cfg::ParseResult::Unreadable;
    std::string error_;
    bool rowsComplete_ = false;
    std::string countProblem_;
    cfg::Document document_;

    std::thread thread_;
};

}  // namespace centre
