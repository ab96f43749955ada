#pragma once

// Tells the answer to this request from a late or doubled answer to an earlier one.
//
// The packet has no sequence number, and nothing says how every scale fills a reply's
// bytes 0-2, so the guard learns from the session itself and never refuses a reply a
// scale that does not echo would send:
// - once a data reply of the operation has echoed the command and parameter sent, a
//   data reply that does not echo them answers another request: it is dropped and the
//   wait goes on;
// - with an echoing scale, a reply equal byte for byte to the last one taken, to a
//   different request, is that reply doubled on its way: dropped once per exchange (a
//   second one, after a resend, is taken: the scale really answers the same);
// - an exchange answered only after a resend may still see the answers to its earlier
//   sends: those many datagrams are waited for (at most one reply time-out) and thrown
//   away before the next request goes out. This covers acknowledgements too, which
//   carry nothing to compare;
// - the socket is drained of whatever already waits before a request goes out whenever a
//   datagram that answers no coming request can be there: at the start of an operation,
//   after the link sat idle, and for a while after an exchange that did not end with the
//   answer to its first send (a resend, a time-out, an error reply, a reply dropped, an
//   exchange broken off by an error). In a run of exchanges each answered at once only
//   the network can have put one there, by doubling an answer, and the drain, a system
//   call, is left out: over UDP a datagram that arrived before the request went out is
//   passed over by its arrival stamp instead (udp_link.h), and counts as Dropped.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "driver/engine/link.h"

class ReplyGuard {
  public:
    // A new operation: the scale may be another one, that fills its replies otherwise.
    void Reset();

    // Whether a data reply (as long as the request) to the request just sent is its
    // answer. droppedDuplicate belongs to the exchange: false at its start.
    bool IsAnswer(const uint8_t* request, const std::vector<uint8_t>& reply, bool& droppedDuplicate) const;
    // The reply was taken as the answer to the request.
    void Taken(const uint8_t* request, size_t requestLength, const std::vector<uint8_t>& reply);

    // An exchange got its answer after sends packets: the answers to the others may
    // still come. A failed exchange ends the operation and leaves nothing pending.
    void Answered(int sends, LinkClock::time_point now = LinkClock::now());
    void Failed(LinkClock::time_point now = LinkClock::now());
    int LateReplies() const { return lateReplies_; }
    void ForgetLateReplies() { lateReplies_ = 0; }

    // Before a request goes out: whether the socket must be drained first (see above).
    // The exchange counts as unsettled from here until it is Answered at its first send.
    bool MustDrainBeforeSending(LinkClock::time_point now);
    // A datagram that was no answer to the request was received and dropped.
    void Dropped() { cleanSoFar_ = false; }

    // How long the drain goes on after an unsettled exchange, and after how long a pause
    // between exchanges the socket counts as unwatched.
    static constexpr LinkClock::duration kUnsettledFor = std::chrono::seconds(5);
    static constexpr LinkClock::duration kIdleAfter = std::chrono::milliseconds(20);

  private:
    bool echoes_ = false;
    std::vector<uint8_t> lastRequest_;
    std::vector<uint8_t> lastReply_;
    int lateReplies_ = 0;

    // The drain's bookkeeping: an operation starts with a drain, and an exchange that
    // never ended (an exception) leaves the socket unsettled.
    bool drainDue_ = true;
    bool inExchange_ = false;
    bool cleanSoFar_ = true;
    LinkClock::time_point lastEnd_{};
    bool everUnsettled_ = false;
    LinkClock::time_point unsettledAt_{};
    void Ended(bool clean, LinkClock::time_point now);
};
