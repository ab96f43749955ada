/*
 * Each log port client gets its own bounded queue of lines. Publish copies a line into every queue
 * under the fan-out lock, and each queue has its own lock, so Take on one queue only blocks pushes
 * into that queue.
 */
#include "service/log_fanout.h"

#include <algorithm>

#include "platform/text/text.h"

void TLogClientQueue::Push(const std::string& line) {
    std::lock_guard lock(mutex_);
    // A full queue drops its oldest line before it adds the new one, so its size never passes
    // kMaxLines.
    if (lines_.size() >= kMaxLines) lines_.pop_front();
    lines_.push_back(line);
}

std::vector<std::string> TLogClientQueue::Take() {
    std::lock_guard lock(mutex_);
    // The lines are moved out and the queue is cleared under one lock, so a line pushed at the
    // same time ends up in either this batch or the next, never in both.
    std::vector<std::string> lines(std::make_move_iterator(lines_.begin()),
                                   std::make_move_iterator(lines_.end()));
    lines_.clear();
    return lines;
}

size_t TLogClientQueue::Size() {
    std::lock_guard lock(mutex_);
    return lines_.size();
}

std::shared_ptr<TLogClientQueue> TLogFanOut::Join() {
    auto queue = std::make_shared<TLogClientQueue>();
    std::lock_guard lock(mutex_);
    queues_.push_back(queue);
    return queue;
}

void TLogFanOut::Leave(const std::shared_ptr<TLogClientQueue>& queue) {
    std::lock_guard lock(mutex_);
    queues_.remove(queue);
}

void TLogFanOut::Publish(const std::string& line) {
    std::lock_guard lock(mutex_);
    // The queue locks are taken inside the fan-out lock, in the order the header requires.
    for (auto& queue : queues_) queue->Push(line);
}

size_t TLogFanOut::ClientCount() {
    std::lock_guard lock(mutex_);
    return queues_.size();
}

std::string LogClientLine(const std::string& text, int level, double now) {
    return "{" + std::to_string(level) + "} [" + text::FormatTimeHNSZ(now) + "] " + text;
}
