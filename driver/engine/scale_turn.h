#pragma once

// Computers take turns on a scale: the turn mark.
//
// The scale's lock (scale_lock.h) keeps the programs of one computer in turns; another
// computer does not see it. So a write that changes goods, messages or their texts, and
// every clear, also holds the scale across computers, by a mark in the scale's memory: the
// extended-text area's block kTurnBlock (the one before the stamp block, which no text
// takes). The scale only knows "write a block" and "read a block", so the turn is timed
// mutual exclusion on that block (a lease):
//
//  - A taker reads the mark. Free (erased, released, not a mark at all), a mark of its own
//    computer (its holder holds no lock of this computer any more, as the taker holds it
//    for writing), or a mark that has stayed the same for its whole lease since the taker
//    first saw it (its holder died or lost the scale): it writes its own mark (computer,
//    program, a token, a count, the lease). Any other mark is a live holder: the taker reads
//    it again every kTurnPollMs, up to the scale's lock's limit (ScaleLockWait), and then
//    ends 449 naming that computer and program.
//  - Every taker writes within kTurnReachMs of the read that found the mark free, counted
//    from that read's first send to the write's acknowledgement: the scale read the mark no
//    earlier than the send, while its answer may lie unread here for any time (a process
//    descheduled), so counted from the answer the reach would say nothing. One that overran
//    does not go on: it starts again, and its own late mark is then a mark like any other
//    (watched for its lease), since it may have landed over a holder's.
//  - It waits kTurnSettleMs (longer than any taker's reach) and reads the mark back: its
//    own, and it holds the turn; another's, and that one does.
//  - The holder writes its mark again with the count one up (renewal) at most every
//    kTurnRenewMs (a quarter of the lease: each renewal is a block of the scale's flash
//    written), before an exchange; a holder that let kTurnRetakeMs (half the lease) pass
//    without renewing takes the turn again as a taker before it sends anything more, and
//    ends 449 if another computer took it meanwhile. A renewal that finds another mark over
//    its own ends 449 without writing over it (a taker that overran and one that took the
//    turn after a writer taking no turns wiped the mark cannot be told apart); one that finds
//    the mark erased takes the turn again as a taker, with the settle.
//  - At the end of the operation (its session's close) the holder writes the mark free,
//    where it still reads its own. Inside a hold across operations for writing, the turn is
//    the hold's: kept from the first write to the hold's end.
//
// Why a renewal every quarter of the lease is safe: a taker goes only over a mark it has
// seen unchanged for the whole lease, counted from its own first sight (the answer that first
// showed it, which is after the holder's write of it) to the first send of the read that
// still shows it (before which the scale cannot have read it). The holder sends nothing under
// a mark older than kTurnRetakeMs, save the one exchange it started before, with its resends
// (kTurnLongestExchangeMs); so the holder's last packet under a mark goes before any taker
// can count that mark dead. The renewal's cadence only decides how often a holder pays a
// renewal (a read and a write) rather than a taking again (a read, a write, the settle, a
// read).
//
// Two takers that both found the mark free both wrote within their reach of their reads;
// each reads back after a settle longer than that, so the later write is seen by both and
// only its taker goes on. Times are each taker's own (the scale has no clock anyone
// shares): staleness counts from the taker's own first sight of a mark.
//
// A scale on a serial line is one computer's; there the turn is not taken (a packet there
// takes longer than the reach at the slower rates).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "driver/engine/ext_text_cursor.h"

namespace scale_turn {

// The block of the extended-text area that carries the mark.
inline constexpr int kTurnBlock = ExtTextCursor::kTurnBlock;
// How long a mark unchanged stays live, as its holder writes it.
inline constexpr int kTurnLeaseMs = 20000;
// The holder renews its mark at most this often.
inline constexpr int kTurnRenewMs = kTurnLeaseMs / 4;
// A holder whose last mark is this old takes the turn again as a taker.
inline constexpr int kTurnRetakeMs = kTurnLeaseMs / 2;
// The longest exchange of the driver with its resends (a slow call: 2 s, sent 4 times).
inline constexpr int kTurnLongestExchangeMs = 4 * 2000;
static_assert(kTurnRenewMs < kTurnRetakeMs);
static_assert(kTurnRetakeMs + kTurnLongestExchangeMs < kTurnLeaseMs);
// The longest time from the first send of a taker's read that found the mark free to its own
// mark's acknowledgement: two exchanges, each of up to half of it on a slow link.
inline constexpr int kTurnReachMs = 250;
// The wait after a taker's write before it reads the mark back: longer than kTurnReachMs.
inline constexpr int kTurnSettleMs = 300;
static_assert(kTurnSettleMs > kTurnReachMs);
// How often a taker reads a live mark again while it waits.
inline constexpr int kTurnPollMs = 100;

struct Mark {
    enum class State { NotAMark, Free, Held } state = State::NotAMark;
    std::string computer;    // the holder's computer, as it names itself
    std::string program;     // program and process
    std::string computerId;  // 16 hex digits: the computer and its driver state folder
    uint64_t token = 0;      // random, one per taking
    uint32_t count = 0;      // one up at each renewal
    int leaseMs = kTurnLeaseMs;
    // What the block held, as a fingerprint: a mark that changed is a live one.
    uint64_t print = 0;

    bool Held() const { return state == State::Held; }
    // "computer NAME, program NAME, process N" (cp1251 text).
    std::string Holder() const;
};

// The block's 256 bytes for a mark; the fields are cut to fit.
std::vector<uint8_t> Encode(const Mark& mark);
// The mark a block holds (NotAMark for anything Encode did not make).
Mark Decode(const uint8_t* block, size_t size);
// The lease to honour for a mark: its own, kept within 1 s and 10 min.
int LeaseOf(const Mark& mark);

// This computer as a mark names it: its host name, and an id made of the host name and the
// driver's state folder (two programs sharing a state folder share the scale's lock).
std::string ComputerName();
std::string ComputerId(const std::string& stateFolder);
// This program: "NAME, process N".
std::string ProgramText();
// A new random token (never 0).
uint64_t NewToken();

}  // namespace scale_turn
