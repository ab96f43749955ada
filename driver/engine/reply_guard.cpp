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
    // Four lanes side by side, each in a register of its own (an array of lanes was kept in
    // memory, a load and a store for every word): a packet is 32 words and a tail.
    uint64_t lane0 = 0x9E3779B97F4A7C15ull ^ length, lane1 = 0x94D049BB133111EBull,
             lane2 = 0xD6E8FEB86659FD93ull, lane3 = 0xA0761D6478BD642Full;
    size_t at = 0;
    for (; at + 32 <= length; at += 32) {
        lane0 = (lane0 ^ word(at)) * kMix;
        lane1 = (lane1 ^ word(at + 8)) * kMix;
        lane2 = (lane2 ^ word(at + 16)) * kMix;
        lane3 = (lane3 ^ word(at + 24)) * kMix;
    }
    uint64_t hash = fold(fold(fold(fold(lane0, 0), lane1), lane2), lane3);
    for (; at + 8 <= length; at += 8) hash = fold(hash, word(at));
    uint64_t tail = 0;
    for (size_t shift = 0; at < length; ++at, shift += 8) tail |= uint64_t{bytes[at]} << shift;
    return fold(hash, tail);
}

}  // namespace

const ReplyGuard::Latest* ReplyGuard::LatestOf(const LatestAnswers& answers, uint64_t request) {
    const Latest* found = nullptr;
    answers.Find(request, [&](const Latest& latest) {
        found = &latest;
        return true;
    });
    return found;
}

ReplyGuard::Latest& ReplyGuard::LatestFor(LatestAnswers& answers, uint64_t request, bool& added) {
    Latest* found = nullptr;
    answers.Find(request, [&](Latest& latest) {
        found = &latest;
        return true;
    });
    added = found == nullptr;
    return added ? answers.Add(request, Latest{}) : *found;
}

void ReplyGuard::Reset() {
    echoes_ = false;
    std::swap(previous_, taken_);
    taken_.Clear();
    changedBack_ = false;
    std::swap(latestBefore_, latest_);
    latest_.Clear();
    lateReplies_ = 0;
    inDoubt_.clear();
    unreliableBefore_ = unreliable_;
    unreliable_ = false;
}

ReplyGuard::Packet ReplyGuard::Packet::Of(const uint8_t* bytes, size_t length) {
    return {bytes, length, Hash(bytes, length)};
}

ReplyGuard::Verdict ReplyGuard::Judge(const Packet& request, const Packet& reply) const {
    if (!echoes_) return Verdict::Answer;
    if (!EchoesRequest(request, reply)) return Verdict::Stray;
    bool another = false;
    taken_.Find(reply.hash, [&](uint64_t requestHash) { return another = requestHash != request.hash; });
    return another ? Verdict::Repeat : Verdict::Answer;
}

bool ReplyGuard::AnsweredAnotherBefore(const Packet& request, const Packet& reply) const {
    bool another = false, this_ = false;
    previous_.Find(reply.hash, [&](uint64_t requestHash) {
        if (requestHash == request.hash) return this_ = true;
        another = true;
        return false;
    });
    return another && !this_;
}

bool ReplyGuard::TakenBefore(const Packet& reply) const {
    bool found = false;
    const auto seen = [&](uint64_t) { return found = true; };
    taken_.Find(reply.hash, seen);
    if (!found) previous_.Find(reply.hash, seen);
    return found;
}

void ReplyGuard::Taken(const Packet& request, const Packet& reply) {
    if (EchoesRequest(request, reply)) echoes_ = true;
    taken_.Add(reply.hash, request.hash);
    bool added = false;
    Latest& latest = LatestFor(latest_, request.hash, added);
    if (added) {
        if (const Latest* before = LatestOf(latestBefore_, request.hash))
            latest = *before;
        else
            latest = {reply.hash, writes_, false, false};
    }
    if (latest.reply != reply.hash) {
        latest.changedByWrite = latest.writes != writes_;
        if (!latest.changedByWrite) latest.cursor = true;
        latest.reply = reply.hash;
    }
    latest.writes = writes_;
}

namespace {

uint32_t Header(const ReplyGuard::Packet& packet) {
    return uint32_t{packet.bytes[0]} | uint32_t{packet.bytes[1]} << 8 | uint32_t{packet.bytes[2]} << 16;
}

}  // namespace

void ReplyGuard::Sent(const Packet& request) {
    // Three bytes name at most 2^24 requests; a program that runs for years sends a few
    // thousand kinds.
    // A read asks the same kind again and again (pages of one table): the set is looked up only
    // when the kind changes.
    if (request.length < 3) return;
    const uint32_t header = Header(request);
    if (header == lastSent_) return;
    sent_.insert(header);
    lastSent_ = header;
}

bool ReplyGuard::NamesAnotherRequest(const Packet& request, const Packet& reply) const {
    if (reply.length < 3 || request.length < 3) return false;
    const uint32_t header = Header(reply);
    if (header == Header(request)) return false;
    return sent_.contains(header);
}

bool ReplyGuard::Superseded(const Packet& request, const Packet& reply) const {
    if (changedBack_) return false;
    const Latest* last = LatestOf(latest_, request.hash);
    if (last == nullptr) last = LatestOf(latestBefore_, request.hash);
    if (last == nullptr) return false;
    const Latest& latest = *last;
    if (latest.reply == reply.hash || latest.cursor || !latest.changedByWrite) return false;
    bool before = false;
    const auto mine = [&](uint64_t requestHash) { return before = requestHash == request.hash; };
    taken_.Find(reply.hash, mine);
    if (!before) previous_.Find(reply.hash, mine);
    return before;
}

ReplyGuard::Late ReplyGuard::JudgeLate(const Packet& reply) {
    if (inDoubt_.empty()) return Late::Copy;
    const uint64_t request = inDoubt_.front();
    // Equal to what that request took: its own answer, whichever of the two came first.
    // Equal only to what others took: a copy of theirs. Never taken: the answer still due.
    bool mine = false, others = false;
    taken_.Find(reply.hash, [&](uint64_t requestHash) {
        if (requestHash == request) return mine = true;
        others = true;
        return false;
    });
    if (others && !mine) return Late::Copy;
    if (!mine) taken_.Add(reply.hash, request);
    inDoubt_.erase(inDoubt_.begin());
    return Late::Due;
}

void ReplyGuard::Settled(const Packet& request) {
    const auto found = std::find(inDoubt_.begin(), inDoubt_.end(), request.hash);
    if (found != inDoubt_.end()) inDoubt_.erase(found);
}
