// Computers take turns on a scale (scale_turn.h): the taking, renewal and release of the
// turn mark, around a write's own exchanges.

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "driver/engine/command_codes.h"
#include "driver/engine/scale_data.h"
#include "driver/engine/udp_module.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Fresh reads a taker makes, at most, where each answer was too old to write on.
constexpr int kTurnReadsAgain = 3;
// What a taker keeps of the reach for its write of the mark: half of it, one exchange.
constexpr long long kTurnWriteAllowanceMs = scale_turn::kTurnReachMs / 2;

long long MsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<milliseconds>(to - from).count();
}

std::string Seconds(long long ms) {
    return std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100);
}

}  // namespace

// The exchanges of the turn go between a write's own: what the write had put in the
// buffers, or runs while its packet is on its way, waits for them as it stands.
struct TurnExchangeScope {
    TUDPModule& engine;
    std::array<uint8_t, TUDPModule::PacketLength> sendBuffer, recvBuffer;
    bool fullPacket, connecting;
    uint32_t shortLength;
    const std::function<void()>* meanwhile;
    bool inTurn, pagesAtOnce, flashPageAsked;
    explicit TurnExchangeScope(TUDPModule& e)
        : engine(e),
          sendBuffer(e.SendBuffer),
          recvBuffer(e.RecvBuffer),
          fullPacket(e.FullPacket),
          connecting(e.Connecting),
          shortLength(e.ShortLength),
          meanwhile(std::exchange(e.meanwhile_, nullptr)),
          inTurn(std::exchange(e.inTurnExchange_, true)),
          pagesAtOnce(std::exchange(e.pagesAtOnce_, false)),
          flashPageAsked(std::exchange(e.flashPageAsked_, false)) {
        e.FullPacket = true;
        e.Connecting = false;
    }
    ~TurnExchangeScope() {
        engine.SendBuffer = sendBuffer;
        engine.RecvBuffer = recvBuffer;
        engine.FullPacket = fullPacket;
        engine.Connecting = connecting;
        engine.ShortLength = shortLength;
        engine.meanwhile_ = meanwhile;
        engine.inTurnExchange_ = inTurn;
        engine.pagesAtOnce_ = pagesAtOnce;
        engine.flashPageAsked_ = flashPageAsked;
    }
};

bool TUDPModule::TurnApplies() const {
    const MScaleData& data = *ScaleData;
    return !noTurns_ && data.LinkMode != 1 && !data.NoExtendedTextBlock;
}

scale_turn::Mark TUDPModule::OwnMark(bool held) const {
    scale_turn::Mark mark;
    mark.state = held ? scale_turn::Mark::State::Held : scale_turn::Mark::State::Free;
    mark.computer = scale_turn::ComputerName();
    mark.program = scale_turn::ProgramText();
    mark.computerId = scale_turn::ComputerId(extTextArea_.Folder());
    mark.token = turn_.token;
    mark.count = turn_.count;
    mark.leaseMs = scale_turn::kTurnLeaseMs;
    return mark;
}

bool TUDPModule::ReadTurnMark(MarkRead& read) {
    if (!RequestTextBlock(scale_turn::kTurnBlock)) return false;
    read.answeredAt = Clock::now();
    read.askedAt = requestFirstSentAt_;
    const std::span<const uint8_t> block = RecvPayload();
    read.mark = scale_turn::Decode(block.data(), block.size());
    return true;
}

bool TUDPModule::WriteTurnMark(const scale_turn::Mark& mark) {
    const std::vector<uint8_t> block = scale_turn::Encode(mark);
    ClearSendBuffer();
    std::copy(block.begin(), block.end(), SendPayload().begin());
    return SendData(kWriteTextBlock, static_cast<uint16_t>(scale_turn::kTurnBlock));
}

bool TUDPModule::TurnKeptAcrossOperations() const {
    return held_.Held() && held_.ForWrite() && !turn_.ending;
}

bool TUDPModule::TurnLost(const scale_turn::Mark& mark, const std::string& why) {
    MScaleData& data = *ScaleData;
    turn_.held = false;
    turn_.lostTo = mark.Holder() + " (" + why + ")";
    WriteLog("UDPModule: The scale " + data.SerialNumber + " is held by " + mark.Holder() + " (" + why +
                 "); this operation sends nothing more.",
             5);
    NoteResult(kResultScaleHeld, mark.Holder() + " (" + why + ")");
    data.LastCmdOk = false;
    return false;
}

bool TUDPModule::TakeScaleTurn() {
    if (!TurnApplies()) return true;
    // Kept from an earlier operation of this hold: no settle, no exchange.
    if (turn_.held && turn_.serial == knownSerial_) return true;
    // A hold whose turn was lost goes no further: what it wrote before and what it would write
    // now would lie on both sides of another computer's write.
    if (turn_.takenInHold && TurnKeptAcrossOperations()) {
        WriteLog("UDPModule: The turn this hold took on the scale " + turn_.serial + " was lost to " +
                     turn_.lostTo + "; nothing more is sent until the hold is released.",
                 5);
        NoteResult(kResultScaleHeld,
                   turn_.lostTo.empty()
                       ? std::string("an unknown holder (this hold's turn could not be renewed)")
                       : turn_.lostTo);
        ScaleData->LastCmdOk = false;
        return false;
    }
    // A turn on another scale (its address changed) is left to lapse there.
    turn_.held = false;
    TurnExchangeScope scope(*this);
    return AcquireScaleTurn(false);
}

bool TUDPModule::TakeScaleTurnBeforeHeldRead() {
    return !TurnKeptAcrossOperations() || TakeScaleTurn();
}

bool TUDPModule::AcquireScaleTurn(bool lapsed) {
    using scale_turn::Mark;
    MScaleData& data = *ScaleData;
    // A mark of this computer is free to take only while this program holds the scale's
    // lock here for writing: no other program of this computer can then hold the turn.
    const bool lockedHere =
        (frameLock_.Held() && frameLock_.ForWrite()) || (held_.Held() && held_.ForWrite());
    const std::string ownId = scale_turn::ComputerId(extTextArea_.Folder());
    const int limitSeconds = std::clamp(data.ScaleLockWait, 0, 24 * 3600);
    const long long limitMs = limitSeconds == 0 ? 0 : ScaledTimeout(limitSeconds * 1000);
    const Clock::time_point start = Clock::now();
    uint64_t seenPrint = 0;
    bool seen = false, told = false;
    Clock::time_point seenSince;
    uint64_t overran = 0;       // the token of an own mark that may have landed late
    long long lastReachMs = 0;  // from its read's send to its acknowledgement
    int readsAgain = 0;         // reads in a row whose answer was too old to write on
    for (;;) {
        MarkRead read;
        if (!ReadTurnMark(read)) return false;
        const Mark& mark = read.mark;
        // A write whose turn lapsed goes on only where nobody wrote the mark but itself.
        if (lapsed && !(mark.Held() && mark.token == turn_.token))
            return TurnLost(mark, "the turn was taken while this write's had lapsed");
        const bool ownComputer =
            mark.Held() && mark.computerId == ownId && lockedHere && mark.token != overran;
        bool free = !mark.Held() || ownComputer;
        if (!free) {
            if (!seen || mark.print != seenPrint) {
                seen = true;
                seenPrint = mark.print;
                seenSince = read.answeredAt;
            } else if (MsBetween(seenSince, read.askedAt) >= scale_turn::LeaseOf(mark)) {
                WriteLog("UDPModule: The turn mark of " + mark.Holder() + " on the scale " +
                             data.SerialNumber + " has not changed for its lease of " +
                             Seconds(scale_turn::LeaseOf(mark)) +
                             " s: its holder is gone, and this computer takes the turn.",
                         4);
                free = true;
            }
        }
        if (!free) {
            if (lapsed) return TurnLost(mark, "the turn was taken while this write's had lapsed");
            const long long waited = MsBetween(start, Clock::now());
            // Its own late mark has been explained where it was written.
            if (!told && !(overran != 0 && mark.token == overran)) {
                told = true;
                WriteLog("UDPModule: The scale " + data.SerialNumber + " is held by " + mark.Holder() +
                             " (another computer's turn); this operation waits until it is done, " +
                             std::to_string(limitMs / 1000) +
                             " s at most (the driver setting ScaleLockWait).",
                         3);
            }
            // A cancel is taken while the write waits, as in the wait for the scale's lock.
            if (data.TerminateOperation) {
                data.TerminateOperation = false;
                WriteLog("UDPModule: The wait for " + mark.Holder() + " on the scale " + data.SerialNumber +
                             " was cancelled.",
                         4);
                NoteResult(408, {});
                data.LastCmdOk = false;
                return false;
            }
            if (waited >= limitMs) {
                // Its own late mark still stands: every taking of this write came too late.
                if (overran != 0 && mark.token == overran)
                    return TurnLost(mark, "this computer's own mark, which landed " +
                                              std::to_string(lastReachMs) +
                                              " ms after the read that found the block free was sent (" +
                                              std::to_string(scale_turn::kTurnReachMs) +
                                              " at most): the scale answers too slowly to take the turn; "
                                              "waited " +
                                              Seconds(waited) + " s, the driver setting ScaleLockWait");
                return TurnLost(mark, "another computer's turn; waited " + Seconds(waited) +
                                          " s, the driver setting ScaleLockWait");
            }
            std::this_thread::sleep_for(
                milliseconds(std::min<long long>(scale_turn::kTurnPollMs, std::max(1LL, limitMs - waited))));
            continue;
        }
        // Free: this computer's mark goes on within the reach of that read, counted from its
        // first send. A write that would land past it costs a lease (below); a fresh read costs
        // one exchange. So where the read was sent longer ago than the reach less what the
        // write needs (half the reach), the mark is read again: its answer came slowly, was
        // held back by the reply guard, or lay unread. A machine so loaded that every read
        // takes that long writes after a few reads, as it must to go at all.
        const long long age = MsBetween(read.askedAt, Clock::now());
        if (age > scale_turn::kTurnReachMs - kTurnWriteAllowanceMs && readsAgain < kTurnReadsAgain) {
            ++readsAgain;
            WriteLog("UDPModule: The turn mark on the scale " + data.SerialNumber +
                         " was read free by a request sent " + std::to_string(age) +
                         " ms ago: it is read again before this computer's mark is written.",
                     2);
            continue;
        }
        readsAgain = 0;
        turn_.token = scale_turn::NewToken();
        turn_.count = 0;
        const Clock::time_point sentAt = Clock::now();
        if (!WriteTurnMark(OwnMark(true))) return false;
        const Clock::time_point ackAt = Clock::now();
        if (MsBetween(read.askedAt, ackAt) > scale_turn::kTurnReachMs) {
            WriteLog("UDPModule: The turn mark on the scale " + data.SerialNumber + " went " +
                         std::to_string(MsBetween(read.askedAt, ackAt)) +
                         " ms after the read that found it free was sent (" +
                         std::to_string(scale_turn::kTurnReachMs) +
                         " at most): it may lie over another taker's live mark, so it is waited on as "
                         "another's, until it has stood unchanged for its lease (" +
                         Seconds(scale_turn::kTurnLeaseMs) + " s), before the turn is taken again.",
                     3);
            overran = turn_.token;
            lastReachMs = MsBetween(read.askedAt, ackAt);
            seen = false;
            continue;
        }
        std::this_thread::sleep_for(milliseconds(scale_turn::kTurnSettleMs));
        MarkRead backRead;
        if (!ReadTurnMark(backRead)) return false;
        const Mark& back = backRead.mark;
        if (back.Held() && back.token == turn_.token && back.computerId == ownId) {
            turn_.held = true;
            turn_.wiped = false;
            turn_.renewedSentAt = sentAt;
            turn_.serial = knownSerial_;
            if (TurnKeptAcrossOperations()) turn_.takenInHold = true;
            WriteLog("UDPModule: This computer holds the turn on the scale " + data.SerialNumber + ".", 2);
            return true;
        }
        // Another taker's mark came later: that one holds the turn.
        if (lapsed) return TurnLost(back, "the turn was taken while this write's had lapsed");
        seen = true;
        seenPrint = back.print;
        seenSince = backRead.answeredAt;
    }
}

bool TUDPModule::KeepScaleTurn() {
    // Not before a session's open (the first exchange of a later operation of a hold), nor on
    // another scale than the one the turn is held on.
    // The hold's end writes the mark free where it still reads its own: no renewal first.
    // Before every exchange: the clock first, the serial numbers (texts) only once a renewal
    // is due.
    if (!turn_.held || inTurnExchange_ || Connecting || turn_.ending) return true;
    const long long since = MsBetween(turn_.renewedSentAt, Clock::now());
    if (since < scale_turn::kTurnRenewMs && !turn_.wiped) return true;
    if (!SerialNumberKnownHere() || knownSerial_ != turn_.serial) return true;
    if (turn_.wiped) return RetakeWipedTurn();
    TurnExchangeScope scope(*this);
    MarkRead read;
    if (!ReadTurnMark(read)) return false;
    const scale_turn::Mark& mark = read.mark;
    if (since >= scale_turn::kTurnRetakeMs) {
        // Others may have seen the mark unchanged for its lease: taken again as a taker.
        WriteLog("UDPModule: This computer's turn on the scale " + ScaleData->SerialNumber +
                     " was not renewed for " + Seconds(since) +
                     " s: it is taken again before anything more is sent.",
                 4);
        turn_.held = false;
        // Anything but its own mark, and another computer may have written meanwhile.
        if (!(mark.Held() && mark.token == turn_.token))
            return TurnLost(mark, "the turn was taken while this write's had lapsed");
        return AcquireScaleTurn(true);
    }
    if (!(mark.Held() && mark.token == turn_.token)) {
        // Another's mark over this one: a taker late past its reach, or one that found the mark
        // wiped (by a writer that takes no turns) and took the turn as it should. The two cannot
        // be told apart, and laying this mark over the second would make two holders.
        if (mark.Held())
            return TurnLost(mark, "its mark lay over this write's while this write held the turn");
        // Wiped or written free: a taker may have found it so meanwhile, so it is taken again as
        // a taker (read, write, settle, read back), never laid again unseen.
        WriteLog(
            "UDPModule: The turn mark on the scale " + ScaleData->SerialNumber +
                " was erased while this computer held the turn: it is taken again before anything more is "
                "sent.",
            4);
        turn_.held = false;
        return AcquireScaleTurn(false);
    }
    ++turn_.count;
    const Clock::time_point sentAt = Clock::now();
    if (!WriteTurnMark(OwnMark(true))) return false;
    turn_.renewedSentAt = sentAt;
    return true;
}

bool TUDPModule::EraseTextArea(uint16_t first, uint16_t last) {
    if (!turn_.held) return EraseRange(first, last, 0);
    // Once sent, the erase may have wiped the mark, whatever its end.
    const bool erased = EraseRange(first, last, 0);
    turn_.wiped = true;
    if (!erased) return false;
    if (TurnKeptAcrossOperations()) return KeepScaleTurnAfterErase();
    // The erased mark is free to every taker: the turn ends with the erase, and the session's
    // close has nothing to write free.
    turn_.held = false;
    turn_.wiped = false;
    return true;
}

bool TUDPModule::RetakeWipedTurn() {
    TurnExchangeScope scope(*this);
    MarkRead read;
    if (!ReadTurnMark(read)) return false;
    const scale_turn::Mark& mark = read.mark;
    turn_.wiped = false;
    if (mark.Held() && mark.token == turn_.token) return true;
    if (mark.Held())
        return TurnLost(mark,
                        "it took the turn once an erase of this hold that did not end had wiped the mark");
    // Gone with the erase: taken again as a taker, as the hold's turn; the exchanges before
    // it wrote nothing under another's turn (nobody's mark but this hold's was ever there).
    turn_.held = false;
    return AcquireScaleTurn(false);
}

bool TUDPModule::KeepScaleTurnAfterErase() {
    TurnExchangeScope scope(*this);
    // Laid again, and read back after the settle, so that a taker that found the area erased
    // meanwhile is seen. Not read first: an erased block answers as every erased page does,
    // which the reply guard rightly doubts.
    ++turn_.count;
    const Clock::time_point sentAt = Clock::now();
    if (!WriteTurnMark(OwnMark(true))) return false;
    std::this_thread::sleep_for(milliseconds(scale_turn::kTurnSettleMs));
    MarkRead read;
    if (!ReadTurnMark(read)) return false;
    const scale_turn::Mark& back = read.mark;
    if (!(back.Held() && back.token == turn_.token))
        return TurnLost(back, "it took the turn once this operation's erase had wiped the mark");
    turn_.renewedSentAt = sentAt;
    turn_.wiped = false;
    return true;
}

void TUDPModule::ReleaseScaleTurn() {
    if (!turn_.held || inTurnExchange_) return;
    turn_.held = false;
    TurnExchangeScope scope(*this);
    const int code = ScaleData->ResultCode;
    MarkRead read;
    if (ReadTurnMark(read) && read.mark.Held() && read.mark.token == turn_.token)
        WriteTurnMark(OwnMark(false));
    ScaleData->ResultCode = code;
}

void TUDPModule::EndHeldTurn() {
    if (!turn_.held) {
        turn_ = Turn{};
        return;
    }
    MScaleData& data = *ScaleData;
    const int code = data.ResultCode;
    const bool lastCmdOk = data.LastCmdOk;
    std::string note = resultNote_;
    const int noteCode = resultNoteCode_;
    // The session's close writes the mark free (ReleaseScaleTurn), where it is still this
    // hold's. Where the hold's last exchange met silence at every send, the session open goes
    // once, briefly: a scale that answers it gets its mark written free as ever, one still
    // silent keeps the mark to its lapse (another computer takes it after its lease, this one
    // at its next write), and the holder learns the true end without a second round of resends.
    turn_.ending = true;
    briefOpen_ = scaleSilent_;
    const bool released = RunOperation(ScaleOperation::CheckLink, OpeningSteps::Full, [] { return true; });
    if (!released && briefOpen_)
        WriteLog("UDPModule: The scale " + turn_.serial +
                     " did not answer at the end of the hold: its turn mark is left to lapse after " +
                     Seconds(scale_turn::kTurnLeaseMs) + " s (this computer's next write takes it at once).",
                 4);
    briefOpen_ = false;
    turn_ = Turn{};
    data.ResultCode = code;
    data.LastCmdOk = lastCmdOk;
    resultNote_ = std::move(note);
    resultNoteCode_ = noteCode;
}
