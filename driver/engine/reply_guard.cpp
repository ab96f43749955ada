#include "driver/engine/reply_guard.h"

#include <algorithm>
#include <cstring>

namespace {

bool EchoesRequest(const ReplyGuard::Packet& request, const ReplyGuard::Packet& reply) {
    return reply.length >= 3 && request.length >= 3 &&
           std::equal(reply.bytes, reply.bytes + 3, request.bytes);
}

// Eight bytes a step: each step is a bijection of its lane for a given word, and so is the
// fold of a lane into the others, so two packets of one length that differ in a single word
// never collide; any collision only makes an answer wait for its resend. Hashing byte by
// byte (FNV-1a) cost more than all the rest of an exchange, and every data reply is hashed
// with its request.
uint64_t Hash(const uint8_t* bytes, size_t length) {
    constexpr uint64_t kMix = 0xBF58476D1CE4E5B9ull;
    auto word = [bytes](size_t at) {
        uint64_t w = 0;
        std::memcpy(&w, bytes + at, 8);
        return w;
    };
    // Each lane multiplies in its words; the high bits reach the low ones when the lanes
    // are folded, with a shift between the steps.
    auto fold = [](uint64_t hash, uint64_t w) {
        hash = (hash ^ w) * kMix;
        return hash ^ (hash >> 31);
    };
    // Four lanes side by side: a packet is 32 words and a tail.
    uint64_t lanes[4] = {0x9E3779B97F4A7C15ull ^ length, 0x94D049BB133111EBull, 0xD6E8FEB86659FD93ull,
                         0xA0761D6478BD642Full};
    size_t at = 0;
    for (; at + 32 <= length; at += 32)
        for (size_t lane = 0; lane < 4; ++lane) lanes[lane] = (lanes[lane] ^ word(at + 8 * lane)) * kMix;
    uint64_t hash = fold(fold(fold(fold(lanes[0], 0), lanes[1]), lanes[2]), lanes[3]);
    for (; at + 8 <= length; at += 8) hash = fold(hash, word(at));
    uint64_t tail = 0;
    for (size_t shift = 0; at < length; ++at, shift += 8) tail |= uint64_t{bytes[at]} << shift;
    return fold(hash, tail);
}

}  // namespace

void ReplyGuard::Reset() {
    echoes_ = false;
    previous_.swap(taken_);
    taken_.clear();
    lateReplies_ = 0;
    unreliable_ = false;
}

ReplyGuard::Packet ReplyGuard::Packet::Of(const uint8_t* bytes, size_t length) {
    return {bytes, length, Hash(bytes, length)};
}

ReplyGuard::Verdict ReplyGuard::Judge(const Packet& request, const Packet& reply) const {
    if (!echoes_) return Verdict::Answer;
    if (!EchoesRequest(request, reply)) return Verdict::Stray;
    const auto [first, last] = taken_.equal_range(reply.hash);
    for (auto it = first; it != last; ++it) {
        if (it->second != request.hash) return Verdict::Repeat;
    }
    return Verdict::Answer;
}

bool ReplyGuard::AnsweredAnotherBefore(const Packet& request, const Packet& reply) const {
    bool another = false;
    const auto [first, last] = previous_.equal_range(reply.hash);
    for (auto it = first; it != last; ++it) {
        if (it->second == request.hash) return false;
        another = true;
    }
    return another;
}

void ReplyGuard::Taken(const Packet& request, const Packet& reply) {
    if (EchoesRequest(request, reply)) echoes_ = true;
    taken_.emplace(reply.hash, request.hash);
}
