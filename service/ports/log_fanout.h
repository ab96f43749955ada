#pragma once
// Log lines fanned out to the clients of the log port. Every thread that logs
// appends the line once to one shared list; each client has its place in it
// and takes what lies beyond its place on its own connection thread when it
// asks. Logging never waits for a client, and a line waiting for fifty clients
// is held once, not fifty times.
//
// Two caps keep a client that never asks from holding the host's memory: the
// bytes waiting for one client (beyond them its oldest lines are skipped), and
// the bytes the log port holds as a whole, for all clients together: the list,
// and every block a session has taken but not yet written (beyond the cap the
// oldest lines of the list go, for every client that had not read them yet, and
// no session takes a new block). A session takes what waited in blocks of a
// bounded size, so a client that asks and then never reads holds one block at
// most. A line no client still waits for is freed at once; the memory goes back
// to the system when a client's leaving frees much of it. Each client is told
// how many lines it missed.

#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TLogFanOut;

// Lines taken for writing, each ended by CR LF; they count against the cap of
// all clients together until the block is gone.
class TLogBlock {
  public:
    TLogBlock() = default;
    TLogBlock(TLogBlock&& other) noexcept;
    TLogBlock& operator=(TLogBlock&&) = delete;
    ~TLogBlock();
    bool Empty() const { return text_.empty(); }
    std::string& Text() { return text_; }

  private:
    friend class TLogFanOut;
    TLogFanOut* fanOut_ = nullptr;
    size_t counted_ = 0;
    std::string text_;
};

// One client's place in the fan-out.
class TLogClientQueue {
  public:
    // The lines logged since the last call (those the caps left), oldest first.
    std::vector<std::string> Take();
    // The number the next line logged will have: TakeBlock with it takes no line
    // logged after this call.
    uint64_t Mark();
    // The oldest lines waiting (logged before mark), at most maxBytes of them but
    // at least one when any waits, ended by CR LF; empty when none waits, or when
    // blocks taken already hold the whole cap of all clients.
    TLogBlock TakeBlock(size_t maxBytes, uint64_t mark);
    // How many lines went unread since the last call, and starts counting afresh.
    uint64_t TakeDropped();

  private:
    friend class TLogFanOut;
    explicit TLogClientQueue(TLogFanOut& fanOut, uint64_t next) : fanOut_(fanOut), next_(next) {}
    TLogFanOut& fanOut_;
    uint64_t next_;  // number of the next line this client reads
    uint64_t dropped_ = 0;
};

class TLogFanOut {
  public:
    // At most this many lines wait for one client, however short.
    static constexpr size_t kMaxLines = 100000;
    static constexpr size_t kDefaultMaxClientBytes = 8u << 20;
    static constexpr size_t kDefaultMaxTotalBytes = 64u << 20;

    // A new client: it receives the lines published from now on.
    std::shared_ptr<TLogClientQueue> Join();
    void Leave(const std::shared_ptr<TLogClientQueue>& queue);
    void Publish(const std::string& line);
    size_t ClientCount();
    // The caps, for the present clients and those that join later. A line
    // longer than a cap is still kept, alone, until it is read.
    void SetLimits(size_t maxClientBytes, size_t maxTotalBytes);
    // Bytes held for all clients together (the list and the blocks taken but
    // not yet written), and the lines of the list.
    size_t Bytes();
    size_t Lines();

  private:
    friend class TLogClientQueue;
    friend class TLogBlock;
    struct Line {
        std::string text;
        uint64_t end;  // bytes published up to and with this line
    };
    std::vector<std::string> Take(TLogClientQueue& queue);
    TLogBlock TakeBlock(TLogClientQueue& queue, size_t maxBytes, uint64_t mark);
    void Release(size_t bytes);
    // Under the lock: the client skips its oldest lines while more than the
    // caps for one client wait for it.
    void Skip(TLogClientQueue& queue);
    // Under the lock: frees the lines every client has read, then the oldest
    // while the list is above its cap. The bytes freed.
    size_t Trim();
    uint64_t StartOf(uint64_t number) const;  // bytes published before line number

    std::mutex mutex_;
    std::deque<Line> lines_;  // numbers first_ ... first_ + size - 1
    uint64_t first_ = 0;
    uint64_t published_ = 0;  // bytes published in all
    size_t bytes_ = 0;        // bytes in lines_
    size_t taken_ = 0;        // bytes in blocks taken and not yet written
    std::list<std::shared_ptr<TLogClientQueue>> queues_;
    size_t maxClientBytes_ = kDefaultMaxClientBytes;
    size_t maxTotalBytes_ = kDefaultMaxTotalBytes;
};

// "{level} [hh:nn:ss.zzz] text", the line a log client receives.
std::string LogClientLine(const std::string& text, int level, double now);
