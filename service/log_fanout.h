#pragma once
// Log lines fanned out to the clients of the log port: one queue per client,
// filled by every thread that logs and emptied by the client's own connection
// thread when the client asks. Logging never waits for a client.

#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TLogClientQueue {
  public:
    // A client that never asks would let its queue grow without end: beyond
    // this many lines the oldest go.
    static constexpr size_t kMaxLines = 100000;

    void Push(const std::string& line);
    std::vector<std::string> Take();
    size_t Size();

  private:
    std::mutex mutex_;
    std::deque<std::string> lines_;
};

class TLogFanOut {
  public:
    std::shared_ptr<TLogClientQueue> Join();
    void Leave(const std::shared_ptr<TLogClientQueue>& queue);
    void Publish(const std::string& line);
    size_t ClientCount();

  private:
    std::mutex mutex_;  // taken before any queue's own lock, never after
    std::list<std::shared_ptr<TLogClientQueue>> queues_;
};

// "{level} [hh:nn:ss.zzz] text", the line a log client receives.
std::string LogClientLine(const std::string& text, int level, double now);
