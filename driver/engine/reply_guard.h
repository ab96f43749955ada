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
//   carry nothing to compare.

#include <cstddef>
#include <cstdint>
#include <vector>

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
    void Answered(int sends) { lateReplies_ = sends > 1 ? sends - 1 : 0; }
    void Failed() { lateReplies_ = 0; }
    int LateReplies() const { return lateReplies_; }
    void ForgetLateReplies() { lateReplies_ = 0; }

  private:
    bool echoes_ = false;
    std::vector<uint8_t> lastRequest_;
    std::vector<uint8_t> lastReply_;
    int lateReplies_ = 0;
};
