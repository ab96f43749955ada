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

uint64_t TLogClientQueue::Mark() {
    std::lock_guard lock(fanOut_.mutex_);
    return fanOut_.first_ + fanOut_.lines_.size();
}

TLogBlock TLogClientQueue::TakeBlock(size_t maxBytes, uint64_t mark) {
    return fanOut_.TakeBlock(*this, maxBytes, mark);
}

TLogBlock::TLogBlock(TLogBlock&& other) noexcept
    : fanOut_(std::exchange(other.fanOut_, nullptr)),
      counted_(std::exchange(other.counted_, 0)),
      text_(std::move(other.text_)) {}

TLogBlock::~TLogBlock() {
    if (fanOut_) fanOut_->Release(counted_);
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
    // The last line stays, alone, for a line longer than the cap; not while blocks
    // taken hold part of the cap.
    while (!lines_.empty() && bytes_ + taken_ > maxTotalBytes_ && (lines_.size() > 1 || taken_ > 0)) {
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

TLogBlock TLogFanOut::TakeBlock(TLogClientQueue& queue, size_t maxBytes, uint64_t mark) {
    TLogBlock block;
    size_t freed = 0;
    {
        std::lock_guard lock(mutex_);
        const uint64_t next = std::min<uint64_t>(mark, first_ + lines_.size());
        // What blocks hold already leaves the rest of the cap; a line longer than
        // the cap still goes, alone, once no other block is out.
        const size_t room = maxTotalBytes_ > taken_ ? maxTotalBytes_ - taken_ : 0;
        const size_t limit = std::min(maxBytes, room);
        if (queue.next_ >= next) return block;
        size_t size = 0;
        uint64_t end = queue.next_;
        for (; end < next; ++end) {
            const size_t line = lines_[static_cast<size_t>(end - first_)].text.size() + 2;
            if (end > queue.next_ && size + line > limit) break;
            // The first line waits for room while other blocks are out.
            if (end == queue.next_ && line > room && taken_ > 0) return block;
            size += line;
        }
        // One allocation of the block's size: no growing copy beside it.
        block.text_.reserve(size);
        for (uint64_t n = queue.next_; n < end; ++n) {
            block.text_ += lines_[static_cast<size_t>(n - first_)].text;
            block.text_ += "\r\n";
        }
        queue.next_ = end;
        block.fanOut_ = this;
        block.counted_ = size;
        taken_ += size;
        freed = Trim();
    }
    if (freed >= kGiveBackBytes) malloc_trim(0);
    return block;
}

void TLogFanOut::Release(size_t bytes) {
    std::lock_guard lock(mutex_);
    taken_ -= std::min(taken_, bytes);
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
    return bytes_ + taken_;
}

size_t TLogFanOut::Lines() {
    std::lock_guard lock(mutex_);
    return lines_.size();
}

std::string LogClientLine(const std::string& text, int level, double now) {
    return "{" + std::to_string(level) + "} [" + text::FormatTimeHNSZ(now) + "] " + text;
}
