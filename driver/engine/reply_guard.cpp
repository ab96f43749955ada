#include "driver/engine/reply_guard.h"

#include <algorithm>

namespace {

bool Echoes(const uint8_t* request, const std::vector<uint8_t>& reply) {
    return reply.size() >= 3 && std::equal(reply.begin(), reply.begin() + 3, request);
}

}  // namespace

void ReplyGuard::Reset() {
    echoes_ = false;
    lastRequest_.clear();
    lastReply_.clear();
    lateReplies_ = 0;
    drainDue_ = true;
}

void ReplyGuard::Answered(int sends, LinkClock::time_point now) {
    lateReplies_ = sends > 1 ? sends - 1 : 0;
    Ended(sends <= 1, now);
}

void ReplyGuard::Failed(LinkClock::time_point now) {
    lateReplies_ = 0;
    Ended(false, now);
}

void ReplyGuard::Ended(bool clean, LinkClock::time_point now) {
    if (!clean || !cleanSoFar_) {
        everUnsettled_ = true;
        unsettledAt_ = now;
    }
    lastEnd_ = now;
    inExchange_ = false;
}

bool ReplyGuard::MustDrainBeforeSending(LinkClock::time_point now) {
    // A send while the exchange is still open: a resend, or an exchange that never ended
    // (broken off by an error) before this one.
    if (inExchange_) {
        everUnsettled_ = true;
        unsettledAt_ = now;
    }
    const bool due = drainDue_ || inExchange_ || now - lastEnd_ > kIdleAfter ||
                     (everUnsettled_ && now - unsettledAt_ < kUnsettledFor);
    drainDue_ = false;
    inExchange_ = true;
    cleanSoFar_ = true;
    return due;
}

bool ReplyGuard::IsAnswer(const uint8_t* request, const std::vector<uint8_t>& reply,
                          bool& droppedDuplicate) const {
    if (!echoes_) return true;
    if (!Echoes(request, reply)) return false;
    const bool sameRequest =
        lastRequest_.size() == reply.size() && std::equal(lastRequest_.begin(), lastRequest_.end(), request);
    if (!droppedDuplicate && !sameRequest && reply == lastReply_) {
        droppedDuplicate = true;
        return false;
    }
    return true;
}

void ReplyGuard::Taken(const uint8_t* request, size_t requestLength, const std::vector<uint8_t>& reply) {
    if (Echoes(request, reply)) echoes_ = true;
    lastRequest_.assign(request, request + requestLength);
    lastReply_ = reply;
}
