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
