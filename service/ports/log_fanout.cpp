#include "service/ports/log_fanout.h"

#include <algorithm>
#include <utility>

#include "platform/text/text.h"

void TLogClientQueue::DropOldest() {
    bytes_ -= lines_.front().size();
    lines_.pop_front();
    ++dropped_;
}

void TLogClientQueue::Push(const std::string& line) {
    std::lock_guard lock(mutex_);
    while (!lines_.empty() && (lines_.size() >= kMaxLines || bytes_ + line.size() > maxBytes_)) DropOldest();
    lines_.push_back(line);
    bytes_ += line.size();
}

std::vector<std::string> TLogClientQueue::Take() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> lines(std::make_move_iterator(lines_.begin()),
                                   std::make_move_iterator(lines_.end()));
    lines_.clear();
    bytes_ = 0;
    return lines;
}

uint64_t TLogClientQueue::TakeDropped() {
    std::lock_guard lock(mutex_);
    return std::exchange(dropped_, 0);
}

size_t TLogClientQueue::Size() {
    std::lock_guard lock(mutex_);
    return lines_.size();
}

size_t TLogClientQueue::Bytes() {
    std::lock_guard lock(mutex_);
    return bytes_;
}

void TLogClientQueue::SetMaxBytes(size_t maxBytes) {
    std::lock_guard lock(mutex_);
    maxBytes_ = maxBytes;
    while (lines_.size() > 1 && bytes_ > maxBytes_) DropOldest();
}

std::shared_ptr<TLogClientQueue> TLogFanOut::Join() {
    std::lock_guard lock(mutex_);
    auto queue = std::make_shared<TLogClientQueue>(maxQueueBytes_);
    queues_.push_back(queue);
    return queue;
}

void TLogFanOut::Leave(const std::shared_ptr<TLogClientQueue>& queue) {
    std::lock_guard lock(mutex_);
    queues_.remove(queue);
}

void TLogFanOut::Publish(const std::string& line) {
    std::lock_guard lock(mutex_);
    for (auto& queue : queues_) queue->Push(line);
}

void TLogFanOut::SetMaxQueueBytes(size_t maxBytes) {
    std::lock_guard lock(mutex_);
    maxQueueBytes_ = maxBytes;
    for (auto& queue : queues_) queue->SetMaxBytes(maxBytes);
}

size_t TLogFanOut::ClientCount() {
    std::lock_guard lock(mutex_);
    return queues_.size();
}

std::string LogClientLine(const std::string& text, int level, double now) {
    return "{" + std::to_string(level) + "} [" + text::FormatTimeHNSZ(now) + "] " + text;
}
