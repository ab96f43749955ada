#include "driver/engine/reply_guard.h"

#include <algorithm>

namespace {

bool EchoesRequest(const uint8_t* request, const std::vector<uint8_t>& reply) {
    return reply.size() >= 3 && std::equal(reply.begin(), reply.begin() + 3, request);
}

// FNV-1a: a collision only makes an answer wait for its resend.
uint64_t Hash(const uint8_t* bytes, size_t length) {
    uint64_t hash = 14695981039346656037ull;
    for (size_t i = 0; i < length; ++i) {
        hash ^= bytes[i];
        hash *= 1099511628211ull;
    }
    return hash;
}

}  // namespace

void ReplyGuard::Reset() {
    echoes_ = false;
    previous_.swap(taken_);
    taken_.clear();
    lateReplies_ = 0;
    unreliable_ = false;
}

ReplyGuard::Verdict ReplyGuard::Judge(const uint8_t* request, size_t requestLength,
                                      const std::vector<uint8_t>& reply) const {
    if (!echoes_) return Verdict::Answer;
    if (!EchoesRequest(request, reply)) return Verdict::Stray;
    const uint64_t requestHash = Hash(request, requestLength);
    const auto [first, last] = taken_.equal_range(Hash(reply.data(), reply.size()));
    for (auto it = first; it != last; ++it) {
        if (it->second != requestHash) return Verdict::Repeat;
    }
    return Verdict::Answer;
}

bool ReplyGuard::AnsweredAnotherBefore(const uint8_t* request, size_t requestLength,
                                       const std::vector<uint8_t>& reply) const {
    const uint64_t requestHash = Hash(request, requestLength);
    bool another = false;
    const auto [first, last] = previous_.equal_range(Hash(reply.data(), reply.size()));
    for (auto it = first; it != last; ++it) {
        if (it->second == requestHash) return false;
        another = true;
    }
    return another;
}

void ReplyGuard::Taken(const uint8_t* request, size_t requestLength, const std::vector<uint8_t>& reply) {
    if (EchoesRequest(request, reply)) echoes_ = true;
    taken_.emplace(Hash(reply.data(), reply.size()), Hash(request, requestLength));
}
