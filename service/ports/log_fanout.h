#pragma once
// Log lines fanned out to the clients of the log port: one queue per client,
// filled by every thread that logs and emptied by the client's own connection
// thread when the client asks. Logging never waits for a client.

#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TLogClientQueue {
  public:
    // A client that never asks would let its queue grow without end: beyond
    // this many lines, or beyond maxBytes of them, the oldest go. The newest
    // line always stays, however long.
    static constexpr size_t kMaxLines = 100000;
    static constexpr size_t kDefaultMaxBytes = 8u << 20;

    explicit TLogClientQueue(size_t maxBytes = kDefaultMaxBytes) : maxBytes_(maxBytes) {}
    void Push(const std::string& line);
    std::vector<std::string> Take();
    // How many lines went unread since the last call, and starts counting afresh.
    uint64_t TakeDropped();
    size_t Size();
    size_t Bytes();
    void SetMaxBytes(size_t maxBytes);

  private:
    void DropOldest();  // under the lock

    std::mutex mutex_;
    std::deque<std::string> lines_;
    size_t bytes_ = 0;
    size_t maxBytes_;
    uint64_t dropped_ = 0;
};

class TLogFanOut {
  public:
    std::shared_ptr<TLogClientQueue> Join();
    void Leave(const std::shared_ptr<TLogClientQueue>& queue);
    void Publish(const std::string& line);
    size_t ClientCount();
    // For every queue, the present ones and those that join later.
    void SetMaxQueueBytes(size_t maxBytes);

  private:
    std::mutex mutex_;  // taken before any queue's own lock, never after
    std::list<std::shared_ptr<TLogClientQueue>> queues_;
    size_t maxQueueBytes_ = TLogClientQueue::kDefaultMaxBytes;
};

// "{level} [hh:nn:ss.zzz] text", the line a log client receives.
std::string LogClientLine(const std::string& text, int level, double now);
