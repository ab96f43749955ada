#pragma once

// Tells the answer to this request from a late or doubled answer to an earlier one,
// whatever the timing of the machine or the network.
//
// The packet has no sequence number, and nothing says how every scale fills a reply's
// bytes 0-2, so the guard learns from the session itself and never refuses a reply a
// scale that does not echo would send. Once a data reply of the operation has echoed
// the command and parameter sent:
// - a data reply that does not echo them answers another request: a stray;
// - a data reply equal byte for byte to one already taken in this operation as the
//   answer to another request is that answer come again (doubled or late): a repeat.
//   Two requests can have equal answers (two empty pages of a table), so a repeat is
//   passed over only until the request has been sent again; after a resend it is taken.
//   A read of pages alike takes it at the first send while the link is clean, and proves
//   it before the read ends (LinkClean, TUDPModule::ReadPages).
// What the reply carries can say more: a transfer may hand the exchange its own check
// (the goods already read, the marks of a page), and a reply that fails it is a stray.
//
// Acknowledgements carry nothing to compare: one that already waits when a packet goes
// out is never taken for its answer (the link passes it over by its arrival stamp, or
// drains the socket before the send where arrivals are not stamped), and the answers
// still due to the earlier sends of an exchange answered after a resend are waited for
// before the next request goes out. A copy that comes after the next packet went out
// cannot be told from its answer: only the write's read-back shows such a packet lost.
// A data reply that comes for a packet sent, equal to one taken as the answer to a data
// request of this operation or the one before, is a copy of it, and the wait for the
// packet's acknowledgement goes on.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

class ReplyGuard {
  public:
    // A new operation: the scale may be another one, that fills its replies otherwise.
    // The answers the ending operation took are kept through the next one.
    void Reset();

    enum class Verdict {
        Answer,  // the answer to the request
        Stray,   // the answer to another request
        Repeat,  // equal to the answer taken for another request of this operation
    };
    // A packet as the guard compares it: its bytes and their hash, taken once however often
    // the guard is asked about it (a request with each of its replies, a reply judged and
    // then taken). Hashing is most of what the guard costs an exchange.
    struct Packet {
        const uint8_t* bytes = nullptr;
        size_t length = 0;
        uint64_t hash = 0;
        static Packet Of(const uint8_t* bytes, size_t length);
    };
    Verdict Judge(const Packet& request, const Packet& reply) const;
    // Whether the operation before took a reply equal to this one as the answer to
    // another request and never to this one: a copy of it, held up past that operation's
    // end on a loaded machine or network. Two requests can have equal answers across
    // operations (two empty pages), so only a read whose answer cannot equal another
    // page's (the network page) asks.
    bool AnsweredAnotherBefore(const Packet& request, const Packet& reply) const;
    // Whether a reply equal to this one was taken as the answer to a data request in this
    // operation or the one before: such a reply that comes for a packet sent is a late or
    // doubled copy of that answer.
    bool TakenBefore(const Packet& reply) const;
    // The reply was taken as the answer to the request.
    void Taken(const Packet& request, const Packet& reply);
    // A data request went out. Its command and parameter (bytes 0-2) are kept across
    // operations: a copy of its answer can be held up on a loaded network for longer.
    void Sent(const Packet& request);
    // Whether the reply's bytes 0-2 are those of another data request sent before, and not
    // this request's: an echo of that request. Before
    // the operation has seen an echo of its own, such a reply may still be this request's
    // answer from a scale that does not echo, but is far likelier a late copy of that
    // request's answer; it is taken only when nothing else comes in the reply time.
    bool NamesAnotherRequest(const Packet& request, const Packet& reply) const;
    // A packet that may change the scale's data went out.
    void Wrote() { ++writes_; }
    // Whether a reply equal to this one was taken for this very request, in this operation
    // or the one before, and a different answer taken for it since, after a write: the
    // scale's data changed in between, and this is a late copy of the old answer. The data
    // may also have changed back, so such a reply is taken only when nothing else comes in
    // the reply time. A request answered differently with no write between reads a cursor
    // (the next block): its old answers prove nothing.
    bool Superseded(const Packet& request, const Packet& reply) const;
    // An old answer set aside was taken after all: the data really changed back (another
    // program writes meanwhile). For the rest of the operation old answers prove nothing,
    // so that such a write waits one reply time, not one for each request.
    void ChangedBack() { changedBack_ = true; }
    // The same for packets not yet hashed.
    Verdict Judge(const uint8_t* request, size_t requestLength, const std::vector<uint8_t>& reply) const {
        return Judge(Packet::Of(request, requestLength), Packet::Of(reply.data(), reply.size()));
    }
    bool AnsweredAnotherBefore(const uint8_t* request, size_t requestLength,
                               const std::vector<uint8_t>& reply) const {
        return AnsweredAnotherBefore(Packet::Of(request, requestLength),
                                     Packet::Of(reply.data(), reply.size()));
    }
    void Taken(const uint8_t* request, size_t requestLength, const std::vector<uint8_t>& reply) {
        Taken(Packet::Of(request, requestLength), Packet::Of(reply.data(), reply.size()));
    }
    bool Echoes() const { return echoes_; }

    // An exchange got its answer after sends packets, all but the last met with silence:
    // the answers to those may still come. (A send answered by a cut or refused reply has
    // had its answer: none is waited for.) A failed exchange ends the operation and leaves
    // nothing pending.
    void Answered(int sends) { lateReplies_ = sends > 1 ? sends - 1 : 0; }
    void Failed() {
        lateReplies_ = 0;
        inDoubt_.clear();
    }
    int LateReplies() const { return lateReplies_; }
    void ForgetLateReplies() { lateReplies_ = 0; }

    // A reply equal to the answer to another request, taken at the request's first send
    // because the caller allows it (two empty pages of a table read alike), may have been
    // a copy of that other answer: this request's own answer may then still come, and
    // would pass for the answer to a later request. The answers in doubt are waited for
    // only where the caller must not be misled (AbsorbAnswersInDoubt), never before every
    // request: where the equal answer was the real one, nothing more comes, and the wait
    // lasts its whole time.
    void AnswerInDoubt(const Packet& request) { inDoubt_.push_back(request.hash); }
    bool HasAnswersInDoubt() const { return !inDoubt_.empty(); }
    // What a datagram that came while answers were in doubt is: the answer still due to the
    // first such request (recorded as taken for it), or a copy of an answer taken for
    // another request, which settles nothing.
    enum class Late { Due, Copy };
    Late JudgeLate(const Packet& reply);
    void ForgetAnswersInDoubt() { inDoubt_.clear(); }
    // The answer taken for the request is proven after all (see TUDPModule::ReadPages): it
    // is no longer in doubt.
    void Settled(const Packet& request);
    size_t AnswersInDoubt() const { return inDoubt_.size(); }

    // A sign, in this operation, that the link doubles, delays, cuts or loses datagrams:
    // a datagram drained before a send, a stray or repeated reply passed over, a resend,
    // a reply time-out, a cut reply. The log says so at the end of a write. It cannot
    // decide whether a write needs proving: a late copy of an acknowledgement that passes
    // for the next packet's, which was lost, leaves no sign at all, so every write reads
    // back what it wrote.
    void NoteUnreliable() { unreliable_ = true; }
    bool SawUnreliable() const { return unreliable_; }
    // No such sign in this operation nor in the one before: a link that doubles or delays
    // shows it within an operation or two, and a reply equal to another request's answer
    // is then far likelier the scale's own than a copy. Such a reply may be taken at its
    // request's first send, to be proven before the read ends (TUDPModule::ReadPages).
    bool LinkClean() const { return !unreliable_ && !unreliableBefore_; }

  private:
    // Values by a 64-bit hash, several to one hash where their owner adds them so: an
    // operation adds one for each data reply, thousands in a transfer. They lie in one array,
    // found by open addressing, and the next operation starts with a new mark instead of
    // clearing them one by one (a node-based map cost an allocation, a release and its bucket
    // walk for each).
    template <typename Value>
    class HashSlots {
      public:
        void Clear() {
            count_ = 0;
            if (++mark_ != 0) return;
            // The marks went round: none may pass for the new one.
            std::fill(marks_.begin(), marks_.end(), 0);
            mark_ = 1;
        }
        // The value as stored (good until the next Add).
        Value& Add(uint64_t key, const Value& value) {
            // At most three quarters full, so that a search soon meets a free slot.
            if ((count_ + 1) * 4 > slots_.size() * 3) Grow();
            const size_t mask = slots_.size() - 1;
            size_t at = Home(key, mask);
            while (marks_[at] == mark_) at = (at + 1) & mask;
            slots_[at] = {key, value};
            marks_[at] = mark_;
            ++count_;
            return slots_[at].value;
        }
        // Calls seen(value) for each value of the key, until it returns true.
        template <typename Seen>
        void Find(uint64_t key, Seen seen) {
            if (count_ == 0) return;
            const size_t mask = slots_.size() - 1;
            for (size_t at = Home(key, mask); marks_[at] == mark_; at = (at + 1) & mask)
                if (slots_[at].key == key && seen(slots_[at].value)) return;
        }
        template <typename Seen>
        void Find(uint64_t key, Seen seen) const {
            const_cast<HashSlots*>(this)->Find(key, [&](const Value& value) { return seen(value); });
        }

      private:
        struct Slot {
            uint64_t key = 0;
            Value value{};
        };
        static size_t Home(uint64_t key, size_t mask) { return static_cast<size_t>(key ^ key >> 32) & mask; }
        void Grow() {
            std::vector<Slot> kept;
            kept.reserve(count_);
            for (size_t at = 0; at < slots_.size(); ++at)
                if (marks_[at] == mark_) kept.push_back(slots_[at]);
            const size_t size = std::max<size_t>(64, slots_.size() * 2);
            slots_.assign(size, Slot{});
            marks_.assign(size, 0);
            mark_ = 1;
            count_ = 0;
            for (const Slot& slot : kept) Add(slot.key, slot.value);
        }
        std::vector<Slot> slots_;      // a power of two of them, or none
        std::vector<uint32_t> marks_;  // a slot is in use when its mark is mark_
        uint32_t mark_ = 1;
        size_t count_ = 0;
    };
    // The answers of one operation: a hash of the reply -> a hash of its request, several
    // requests to one reply.
    using Answers = HashSlots<uint64_t>;

    bool echoes_ = false;
    std::unordered_set<uint32_t> sent_;  // bytes 0-2 of the data requests sent
    uint32_t lastSent_ = ~uint32_t{0};   // the last of them (no header has bits past the 24th)
    // The last answer taken for each request, in this operation and the one before.
    struct Latest {
        uint64_t reply = 0;
        uint64_t writes = 0;          // writes_ when it was taken
        bool changedByWrite = false;  // it differs from the answer before, a write between
        bool cursor = false;          // answered differently with no write between
    };
    // One per request, as many as an operation's exchanges.
    using LatestAnswers = HashSlots<Latest>;
    static const Latest* LatestOf(const LatestAnswers& answers, uint64_t request);
    // The request's entry, made blank where there was none (added says so).
    static Latest& LatestFor(LatestAnswers& answers, uint64_t request, bool& added);
    LatestAnswers latest_, latestBefore_;
    uint64_t writes_ = 0;
    bool changedBack_ = false;
    Answers taken_;     // the answers taken in this operation
    Answers previous_;  // those of the operation before
    int lateReplies_ = 0;
    std::vector<uint64_t> inDoubt_;  // the requests whose answers are in doubt, oldest first
    bool unreliable_ = false;
    bool unreliableBefore_ = false;  // unreliable_ of the operation before
};
