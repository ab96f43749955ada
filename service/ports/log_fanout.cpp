#include "service/ports/log_fanout.h"

#include <malloc.h>

#include <algorithm>
#include <utility>

#include "platform/text/text.h"

namespace {

// Freeing this much at once is worth handing back to the system: the lines are
// small blocks of the heap, which free() keeps for the process.
constexpr size_t kGiveBackBytes = 1u << 20;

}  // namespace

std::vector<std::string> TLogClientQueue::Take() {
    return fanOut_.Take(*this);
}

uint64_t TLogClientQueue::TakeDropped() {
    std::lock_guard lock(fanOut_.mutex_);
    return std::exchange(dropped_, 0);
}

uint64_t TLogFanOut::StartOf(uint64_t number) const {
    if (number >= first_ + lines_.size()) return published_;
    const Line& line = lines_[static_cast<size_t>(number - first_)];
    return line.end - line.text.size();
}

void TLogFanOut::Skip(TLogClientQueue& queue) {
    const uint64_t next = first_ + lines_.size();
    while (next - queue.next_ > 1 &&
           (next - queue.next_ > kMaxLines || published_ - StartOf(queue.next_) > maxClientBytes_)) {
        ++queue.next_;
        ++queue.dropped_;
    }
}

size_t TLogFanOut::Trim() {
    uint64_t oldest = first_ + lines_.size();
    for (const auto& queue : queues_) oldest = std::min(oldest, queue->next_);
    size_t freed = 0;
    auto pop = [&] {
        freed += lines_.front().text.size();
        bytes_ -= lines_.front().text.size();
        lines_.pop_front();
        ++first_;
    };
    while (first_ < oldest) pop();
    while (lines_.size() > 1 && bytes_ > maxTotalBytes_) {
        for (auto& queue : queues_)
            if (queue->next_ == first_) {
                ++queue->next_;
                ++queue->dropped_;
            }
        pop();
    }
    if (lines_.empty()) lines_.shrink_to_fit();
    return freed;
}

std::shared_ptr<TLogClientQueue> TLogFanOut::Join() {
    std::lock_guard lock(mutex_);
    // Not make_shared: the constructor is the fan-out's alone.
    std::shared_ptr<TLogClientQueue> queue(new TLogClientQueue(*this, first_ + lines_.size()));
    queues_.push_back(queue);
    return queue;
}

void TLogFanOut::Leave(const std::shared_ptr<TLogClientQueue>& queue) {
    size_t freed = 0;
    {
        std::lock_guard lock(mutex_);
        queues_.remove(queue);
        freed = Trim();
    }
    if (freed >= kGiveBackBytes) malloc_trim(0);
}

void TLogFanOut::Publish(const std::string& line) {
    std::lock_guard lock(mutex_);
    // With nobody to read it, a line is not kept at all.
    if (queues_.empty()) return;
    published_ += line.size();
    lines_.push_back(Line{line, published_});
    bytes_ += line.size();
    for (auto& queue : queues_) Skip(*queue);
    Trim();
}

std::vector<std::string> TLogFanOut::Take(TLogClientQueue& queue) {
    std::vector<std::string> taken;
    size_t freed = 0;
    {
        std::lock_guard lock(mutex_);
        const uint64_t next = first_ + lines_.size();
        taken.reserve(static_cast<size_t>(next - queue.next_));
        for (uint64_t n = queue.next_; n < next; ++n)
            taken.push_back(lines_[static_cast<size_t>(n - first_)].text);
        queue.next_ = next;
        freed = Trim();
    }
    if (freed >= kGiveBackBytes) malloc_trim(0);
    return taken;
}

void TLogFanOut::SetLimits(size_t maxClientBytes, size_t maxTotalBytes) {
    std::lock_guard lock(mutex_);
    maxClientBytes_ = maxClientBytes;
    maxTotalBytes_ = maxTotalBytes;
    for (auto& queue : queues_) Skip(*queue);
    Trim();
}

size_t TLogFanOut::ClientCount() {
    std::lock_guard lock(mutex_);
    return queues_.size();
}

size_t TLogFanOut::Bytes() {
    std::lock_guard lock(mutex_);
    return bytes_;
}

size_t TLogFanOut::Lines() {
    std::lock_guard lock(mutex_);
    return lines_.size();
}

std::string LogClientLine(const std::string& text, int level, double now) {
    return "{" + std::to_string(level) + "} [" + text::FormatTimeHNSZ(now) + "] " + text;
}
