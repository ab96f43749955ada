// Making sure of a placement in the extended-text area by the scale itself, before a
// write sends anything (see PlaceTextsOnScale in udp_module.h), and the scale's lock on
// this machine.

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "driver/engine/command_codes.h"
#include "driver/engine/ext_text_cursor.h"
#include "driver/engine/scale_data.h"
#include "driver/engine/udp_module.h"

namespace {

// An erased block (the scale's erased memory, or a block never written) holds no text:
// every text block carries a length in its first bytes and ends its text with CR LF.
bool Erased(std::span<const uint8_t> block) {
    return std::all_of(block.begin(), block.end(), [&](uint8_t b) { return b == block.front(); }) &&
           (block.front() == 0x00 || block.front() == 0xFF);
}

// The area's first block, where the maker's software lays the first block of every long text
// it writes, and where this driver keeps a copy of its stamp (the guard); -1 when the scale
// has no area.
int GuardBlock(const MScaleData& data) {
    return data.ExtendedTextBlock >= 0 && data.ExtendedTextBlock < ExtTextCursor::kStampBlock
               ? data.ExtendedTextBlock
               : -1;
}

}  // namespace

bool TUDPModule::HoldScaleAcross(bool write, bool briefly, const std::function<bool()>& goOn,
                                 const std::function<void(const std::string& holder)>& waiting) {
    MScaleData& data = *ScaleData;
    // Giving the first hold up would let another program in between what its holder meant
    // to keep together.
    if (held_.Held()) {
        WriteLog("UDPModule: The scale " + held_.SerialNumber() + " is held by this object already (for " +
                     (held_.ForWrite() ? "writing" : "reading") +
                     "); a second hold is refused, and the first stays until it is released.",
                 5);
        data.ResultCode = kResultScaleHeldHere;
        data.LastCmdOk = false;
        return false;
    }
    ScaleLock lock;
    if (!TakeLock(write, briefly, write ? "a hold for writing" : "a hold for reading", goOn, waiting, lock))
        return false;
    held_ = std::move(lock);
    WriteLog(std::string("UDPModule: The scale ") + knownSerial_ + " is held for " +
                 (write ? "writing" : "reading") + " across operations.",
             3);
    return true;
}

void TUDPModule::ReleaseScaleHold() {
    EndHeldTurn();
    if (held_.Held())
        WriteLog("UDPModule: The scale " + held_.SerialNumber() + " is no longer held across operations.", 3);
    held_ = ScaleLock();
}

void TUDPModule::TextAreaRecordFailed() {
    if (!ExtTextArea().LastFailureHeld()) {
        NoteResult(kResultTextAreaRecord, ExtTextArea().LastFailure());
        return;
    }
    // Another program kept the record locked as long as the scale's lock would have been
    // waited for: the same end, naming whom this object shares the scale with.
    const ScaleLock& lock = frameLock_.Held() ? frameLock_ : held_;
    std::string holder = lock.OthersHolding();
    if (holder.empty()) holder = "an unknown program of this computer (it wrote no line into the lock file)";
    NoteResult(kResultScaleHeld, holder + " (" + ExtTextArea().LastFailure() + ")");
}

bool TUDPModule::LearnTextsInUse(const std::string& stamp) {
    MScaleData& data = *ScaleData;
    std::vector<ExtTextCursor::Found> found;
    std::map<int, uint64_t> seen;
    if (!ReadMessageTextsInUse(found, seen) || !ReadGoodsNamesInUse(found, seen)) return false;
    WriteLog("UDPModule: The scale's records refer to " + std::to_string(found.size()) +
                 " text(s) in the extended-text area.",
             3);
    ExtTextArea().Learn(data.SerialNumber, found, seen, stamp);
    return true;
}

bool TUDPModule::StampTextArea(TextAreaWrite& write, const std::vector<ExtTextCursor::Span>& claims,
                               bool guard) {
    MScaleData& data = *ScaleData;
    std::vector<uint8_t> stamp = std::exchange(write.nextStamp, {});
    const bool recorded = std::exchange(write.nextStampRecorded, false) && !stamp.empty();
    if (stamp.empty()) stamp = ExtTextCursor::NewStamp(claims, HoldsScaleTurn());
    guard = guard && GuardBlock(data) >= 0;
    // Recorded before it is sent (by the placement that took the blocks, or here): a write
    // that ends between the two leaves a record whose stamp the scale does not show, and the
    // next write reads the scale's records. The guard is recorded with it: a write that ends
    // before the guard went finds another copy (or none) at the area's first block, and reads
    // the scale's records too.
    if (!recorded &&
        !ExtTextArea().SetStamp(data.SerialNumber, ExtTextCursor::StampOf(stamp.data(), stamp.size()),
                                guard ? GuardBlock(data) : -1,
                                ExtTextCursor::Fingerprint(stamp.data(), stamp.size()))) {
        TextAreaRecordFailed();
        return false;
    }
    ++write.stampsLaid;
    if (!SendStamp(stamp)) return false;
    write.stamped = true;
    write.scaleStamp = ExtTextCursor::StampOf(stamp.data(), stamp.size());
    if (!guard) return true;
    // The guard: every write of the maker's software that lays a long text writes the area's
    // first block, so a copy of the stamp there tells the next write whether one came since.
    // Not read back: a guard that was lost only has the next write read before it takes.
    ClearSendBuffer();
    std::copy(stamp.begin(), stamp.end(), SendPayload().begin());
    if (!SendData(kWriteTextBlock, static_cast<uint16_t>(GuardBlock(data)))) return false;
    write.firstSeen = write.scaleStamp;
    return true;
}

bool TUDPModule::SendStamp(const std::vector<uint8_t>& stamp) {
    PacketSent sent{kWriteTextBlock, static_cast<uint16_t>(ExtTextCursor::kStampBlock), stamp};
    ClearSendBuffer();
    std::copy(stamp.begin(), stamp.end(), SendPayload().begin());
    if (!SendData(kWriteTextBlock, static_cast<uint16_t>(ExtTextCursor::kStampBlock))) return false;
    // Another computer must see it before any text of this write reaches the scale.
    return ReadBackWrite({PacketsWritten("stamp block", {sent}, 0, kPayloadSize, [this](size_t) {
        return RequestTextBlock(ExtTextCursor::kStampBlock);
    })});
}

bool TUDPModule::StampBeforeRepair(TextAreaWrite& write) {
    const MScaleData& data = *ScaleData;
    if (data.NoExtendedTextBlock || data.ExtendedTextBlock == 0) return true;
    static const std::string erased = [] {
        std::array<uint8_t, kPayloadSize> block{};
        block.fill(0xFF);
        return ExtTextCursor::StampOf(block.data(), block.size());
    }();
    // A write that placed no text never read the stamp block: what it holds now is what the end
    // check compares.
    if (write.scaleStamp.empty()) {
        if (!RequestTextBlock(ExtTextCursor::kStampBlock)) return false;
        const std::span<const uint8_t> block = RecvPayload();
        write.scaleStamp = ExtTextCursor::StampOf(block.data(), block.size());
    }
    // Anyone's stamp there is changed by a clear already; erased bytes are not.
    if (write.scaleStamp != erased) return true;
    const std::vector<uint8_t> stamp = ExtTextCursor::NewStamp({}, HoldsScaleTurn());
    WriteLog("UDPModule: The extended-text area of the scale " + data.SerialNumber +
                 " holds no stamp: this write leaves one before it reads back what it sent, so that a clear "
                 "meanwhile is seen.",
             3);
    if (!SendStamp(stamp)) return false;
    write.scaleStamp = ExtTextCursor::StampOf(stamp.data(), stamp.size());
    return true;
}

TUDPModule::TextAreaWriteScope::TextAreaWriteScope(TUDPModule& e, TextAreaWrite& write)
    : engine(e), before(e.areaWrite_) {
    write.firstBlock = GuardBlock(*e.ScaleData);
    e.areaWrite_ = &write;
}

bool TUDPModule::LookForOtherWriters(TextAreaWrite& write, bool& changed) {
    changed = false;
    // A write that never read the stamp has no text in the area.
    if (write.scaleStamp.empty()) return true;
    if (!RequestTextBlock(ExtTextCursor::kStampBlock)) return false;
    const std::span<const uint8_t> block = RecvPayload();
    const std::string now = ExtTextCursor::StampOf(block.data(), block.size());
    if (now != write.scaleStamp) {
        changed = true;
        WriteLog("UDPModule: Another computer wrote the extended-text area of the scale " +
                     ScaleData->SerialNumber + " while this write ran.",
                 3);
        write.scaleStamp = now;
    }
    // The maker's software leaves no stamp, but every write of it that lays a long text
    // writes the area's first block.
    const int guardBlock = GuardBlock(*ScaleData);
    if (guardBlock < 0 || write.firstSeen.empty()) return true;
    if (!RequestTextBlock(guardBlock)) return false;
    const std::span<const uint8_t> atFirst = RecvPayload();
    const std::string first = ExtTextCursor::StampOf(atFirst.data(), atFirst.size());
    if (first == write.firstSeen) return true;
    changed = true;
    write.firstChanged = true;
    write.firstSeen = first;
    WriteLog("UDPModule: The first block of the extended-text area of the scale " + ScaleData->SerialNumber +
                 " was written from elsewhere while this write ran.",
             3);
    return true;
}

bool TUDPModule::KeepTextAreaWhole(TextAreaWrite& write, const TextAreaRepair& repair) {
    using Action = TextAreaWrite::Action;
    using Event = TextAreaWrite::Event;
    MScaleData& data = *ScaleData;
    std::set<int64_t> lost;
    Event last = Event::EndQuiet;
    // A later placement's stamp (and guard) went over the ones this write looked at before it:
    // a change that came after that look and before the new stamp (a clear, the maker's write,
    // another driver's stamp over texts of an earlier round) lies under them unseen, and the
    // end check compares only with what the write laid last. So the looks vouch for nothing
    // once a write has laid two stamps: a sign, and the end reads back everything it sent, in
    // every round.
    if (write.stampsLaid > 1 &&
        (write.state() == TextAreaWrite::State::Vouched || write.state() == TextAreaWrite::State::Checked)) {
        WriteLog(
            "UDPModule: This write laid its stamp again over the one it had looked at: it reads back "
            "everything it sent before it ends.",
            3);
        write.On(Event::Sign);
    }
    // Every way round this loop feeds the write an event, and its rounds are bounded
    // (TextAreaWrite::kMostRepairs): the loop ends.
    for (Action action = Action::CheckEnd;;) {
        switch (action) {
            case Action::CheckEnd: {
                bool changed = false;
                if (!LookForOtherWriters(write, changed)) return false;
                last = changed ? Event::EndChanged : Event::EndQuiet;
                action = write.On(last);
                if (action == Action::ReadBack)
                    WriteLog(
                        std::string("UDPModule: The write saw a change it did not make: it reads back its ") +
                            repair.what + " and the texts they point at.",
                        3);
                break;
            }
            case Action::ReadBack:
                if (!StampBeforeRepair(write)) return false;
                lost.clear();
                if (!repair.findLost(lost)) return false;
                last = lost.empty() ? Event::Whole : Event::Lost;
                action = write.On(last);
                break;
            case Action::SendAgain:
                // The writer tells what goes again, and where.
                if (!repair.sendAgain(lost)) return false;
                action = Action::CheckEnd;
                break;
            case Action::End:
                return NoTextOfAnotherWrittenOver(write, repair);
            case Action::GiveUp: {
                const std::string why =
                    last == Event::Lost
                        ? "another computer or program kept erasing or writing over " +
                              std::to_string(lost.size()) + " " + repair.what +
                              " of this write (the first is " + std::to_string(*lost.begin()) + ")"
                        : std::string(
                              "another computer or program kept writing the scale while this write read "
                              "back its ") +
                              repair.what;
                WriteLog("UDPModule: " + why + "; the write ends with code 405.", 5);
                NoteResult(405, why);
                return false;
            }
            default:
                WriteLog(std::string("UDPModule: The text-area write met '") + TextAreaEventName(last) +
                             "' where it cannot come (" + TextAreaStateName(write.state()) +
                             "); the write ends with code 405.",
                         5);
                NoteResult(405, "the write of the extended-text area lost its way");
                (void)data;
                return false;
        }
    }
}

bool TUDPModule::NoTextOfAnotherWrittenOver(TextAreaWrite& write, const TextAreaRepair& repair) {
    MScaleData& data = *ScaleData;
    // Only a writer that takes no turns and leaves no stamp can have laid a text on blocks
    // this write took; its write shows at the area's first block.
    if (!write.firstChanged || write.sent.empty()) return true;
    std::vector<ExtTextCursor::Found> found;
    std::map<int, uint64_t> seen;
    if (!ReadMessageTextsInUse(found, seen) || !ReadGoodsNamesInUse(found, seen)) return false;
    ExtTextArea().Learn(data.SerialNumber, found, seen, write.scaleStamp);
    for (const ExtTextCursor::Found& text : found) {
        if (text.Kind == repair.kind && repair.keys.count(text.Key) != 0) continue;
        for (int k = 0; k < text.Count; ++k) {
            const int block = text.First + k;
            const auto sent = write.sent.find(block);
            const auto held = seen.find(block);
            if (sent == write.sent.end() || held == seen.end() || sent->second != held->second) continue;
            const std::string whose =
                std::string(text.Kind == ExtTextCursor::Holder::Message ? "message " : "goods ") +
                std::to_string(text.Key);
            const std::string why = "the long text of " + whose +
                                    ", written from elsewhere while this write ran, lies on block " +
                                    std::to_string(block) + ", which this write wrote: write it again";
            WriteLog("UDPModule: " + why + "; the write ends with code 405.", 5);
            NoteResult(405, why);
            return false;
        }
    }
    return true;
}

bool TUDPModule::PlaceTextsOnScale(TextAreaWrite& write, const ExtTextCursor::Region& region,
                                   const std::vector<ExtTextCursor::Text>& texts,
                                   std::optional<ExtTextCursor::Placement>& placed, std::set<int>& inPlace,
                                   bool rounds) {
    MScaleData& data = *ScaleData;
    ExtTextCursor& area = ExtTextArea();
    const int guardBlock = GuardBlock(data);  // the area's first block
    inPlace.clear();
    placed.reset();
    const bool needsBlocks =
        std::any_of(texts.begin(), texts.end(), [](const ExtTextCursor::Text& t) { return t.Blocks > 0; });

    // A placement that takes blocks records the stamp the write leaves next in the same
    // writing of the record, so that StampTextArea need not write it again.
    // How many texts a placement leaves for later rounds or without room.
    const auto waitingOf = [](const ExtTextCursor::Placement& p) {
        return std::count(p.Later.begin(), p.Later.end(), true) + p.Unplaced;
    };
    // Blocks another computer's stamp claims are not taken by this write: that computer may
    // be about to write them. A write that finds no room without them is refused; the
    // scale's records were read under that stamp, so the next write, finding the stamp
    // unchanged, no longer counts the claim (a write that never ended left it) and takes
    // whatever no record points at.
    // The area's first block is kept free for the guard where the texts fit without it (a
    // text that lies there already stays): tried first without it, and made again with it
    // when that leaves more texts waiting, so that no load is refused for the guard.
    const auto placeBeside = [&](const std::set<int>& both) {
        const bool guardInRegion =
            guardBlock >= region.Lowest && guardBlock <= region.LastStart && both.count(guardBlock) == 0;
        if (!guardInRegion)
            return area.Place(data.SerialNumber, data.ExtendedTextBlock, region, texts, rounds, both);
        std::set<int> beside = both;
        beside.insert(guardBlock);
        std::optional<ExtTextCursor::Placement> without =
            area.Place(data.SerialNumber, data.ExtendedTextBlock, region, texts, rounds, beside);
        if (!without || waitingOf(*without) == 0) return without;
        // A placement that left texts without room recorded nothing; one with later rounds did.
        if (without->Unplaced == 0) area.Withdraw(data.SerialNumber, texts, *without);
        std::optional<ExtTextCursor::Placement> with =
            area.Place(data.SerialNumber, data.ExtendedTextBlock, region, texts, rounds, both);
        // Refused either way: the figures of the placement with every free block are told.
        if (!with || waitingOf(*with) < waitingOf(*without) || (with->Unplaced > 0 && without->Unplaced > 0))
            return with;
        if (with->Unplaced == 0) area.Withdraw(data.SerialNumber, texts, *with);
        return area.Place(data.SerialNumber, data.ExtendedTextBlock, region, texts, rounds, beside);
    };
    const auto place = [&](const std::set<int>& avoid) {
        std::set<int> both = avoid;
        both.insert(write.claimed.begin(), write.claimed.end());
        std::optional<ExtTextCursor::Placement> placement = placeBeside(both);
        if (placement && placement->Unplaced > 0 && !write.claimed.empty())
            WriteLog("UDPModule: " + std::to_string(write.claimed.size()) +
                         " block(s) of the extended-text area of the scale " + data.SerialNumber +
                         " are claimed by a write from another computer that may be under way; this write "
                         "does not take them.",
                     4);
        return placement;
    };
    // The blocks this write's placement takes anew, for its stamp.
    const auto claimsOf = [&](const ExtTextCursor::Placement& p) {
        std::vector<ExtTextCursor::Span> claims;
        for (size_t t = 0; t < texts.size() && t < p.First.size(); ++t)
            if (p.Fresh[t] && p.First[t] >= 0 && texts[t].Blocks > 0)
                claims.push_back({p.First[t], texts[t].Blocks});
        return claims;
    };

    // A write placing again (a later round, texts to mend) first looks whether anyone laid a
    // stamp over its own since: then it reads the scale's records again. Each placement
    // leaves a stamp of its own, claiming its new blocks.
    // So does it look at the area's first block, where it left or found the guard: the maker's
    // software may have written meanwhile (this machine's lock does not hold it), and then the
    // placement starts again from the scale's records.
    if (needsBlocks && write.Looked() && write.stamped) {
        bool changed = false;
        if (!LookForOtherWriters(write, changed)) return false;
        // The look below reads the scale's records again.
        if (changed && write.On(TextAreaWrite::Event::Changed) == TextAreaWrite::Action::PlaceAgain)
            write.learned = false;
    }
    if (needsBlocks) write.stamped = false;

    bool learnedNow = false;  // the scale's records were read for this very placement
    // Once per write, and again after a change it did not make: has anyone else written texts
    // since this machine's last write? The stamp and the area's first block tell; what they
    // show is the write's event, and its action says whether the scale's records are read.
    if (needsBlocks && !write.Looked()) {
        write.guardKnown = false;
        if (!RequestTextBlock(ExtTextCursor::kStampBlock)) return false;
        const std::span<const uint8_t> block = RecvPayload();
        write.scaleStamp = ExtTextCursor::StampOf(block.data(), block.size());
        // Read before the records are: their reading reuses the buffer. A stamp left under a turn
        // of computers, found while this write holds the turn, is of a write that has ended: its
        // claims bar nothing (a driver that takes no turns leaves its claims as ever).
        const std::vector<ExtTextCursor::Span> claims =
            HoldsScaleTurn() && ExtTextCursor::StampUnderTurn(block.data(), block.size())
                ? std::vector<ExtTextCursor::Span>{}
                : ExtTextCursor::ClaimsOf(block.data(), block.size());
        write.claimed.clear();
        const std::optional<std::string> recorded = area.RecordedStamp(data.SerialNumber);
        if (!recorded) {
            TextAreaRecordFailed();
            return false;
        }
        const bool ownStamp = *recorded == write.scaleStamp;
        write.ownStamp.clear();
        if (ownStamp) write.ownStamp.assign(block.begin(), block.end());
        TextAreaWrite::Event look = TextAreaWrite::Event::LookOurs;
        if (!ownStamp) {
            WriteLog(
                "UDPModule: The extended-text area of the scale " + data.SerialNumber +
                    (recorded->empty() ? " has not been read on this machine yet"
                                       : " was written from elsewhere since this machine's last write") +
                    ": the scale's message and goods records are read first, for the blocks their texts use.",
                3);
            look = TextAreaWrite::Event::LookStrange;
            for (const ExtTextCursor::Span& claim : claims)
                for (int k = 0; k < claim.Count; ++k) write.claimed.insert(claim.First + k);
        }
        // The first block is read whatever the stamp: the write's end check compares it.
        if (guardBlock >= 0) {
            if (!RequestTextBlock(guardBlock)) return false;
            const std::span<const uint8_t> atGuard = RecvPayload();
            const uint64_t held = ExtTextCursor::Fingerprint(atGuard.data(), atGuard.size());
            write.firstSeen = ExtTextCursor::StampOf(atGuard.data(), atGuard.size());
            if (ownStamp) {
                // The stamp is this machine's own, so no other computer of ours wrote since; the
                // guard tells whether the maker's software (which leaves no stamp) or an erase did.
                if (Erased(atGuard) || write.firstSeen == write.scaleStamp) {
                    look = TextAreaWrite::Event::LookQuiet;
                    write.guardKnown = true;
                } else if (const std::optional<ExtTextCursor::BlockState> state =
                               area.StateOf(data.SerialNumber, guardBlock);
                           !state || !state->Held || state->Known != held) {
                    // Not a text of this machine as it left it there: someone wrote without a stamp.
                    WriteLog(
                        "UDPModule: The first block of the extended-text area of the scale " +
                            data.SerialNumber +
                            " holds what this machine did not leave there: the scale's message and goods "
                            "records are read first, for the blocks their texts use.",
                        3);
                    look = TextAreaWrite::Event::LookStrange;
                }
            }
        }
        const TextAreaWrite::Action action = write.On(look);
        if (action == TextAreaWrite::Action::Invalid) {
            NoteResult(405, "the write of the extended-text area lost its way");
            return false;
        }
        if (action == TextAreaWrite::Action::Learn) {
            if (!LearnTextsInUse(write.scaleStamp)) return false;
            write.learned = true;
            learnedNow = true;
        }
    }
    // Vouched, while the write has seen no change it did not make: the record is the truth.
    const bool vouched = write.Vouched();
    // The guard goes to the area's first block when no text is to lie there and nothing a
    // record points at lies there: the block was read as a guard or erased, or the scale's
    // records were read in this write; never over blocks another computer claims.
    const auto guardFor = [&](const ExtTextCursor::Placement& p) {
        return guardBlock >= 0 && p.AreaStartFree && write.claimed.count(guardBlock) == 0 &&
               ((write.guardKnown && !write.Disturbed()) || write.learned);
    };

    placed = place({});
    // The record counts the blocks a write that failed or was killed had taken beside the
    // old texts until a write settles them, and a refused write settles nothing: so room is
    // refused only on the word of the scale's own records. Blocks none of them points at
    // are free, whatever was noted.
    if (placed && needsBlocks && placed->Unplaced > 0 && !write.learned) {
        WriteLog("UDPModule: The record of the extended-text blocks in use on the scale " +
                     data.SerialNumber +
                     " leaves no room for this write: the scale's message and goods records are read, for "
                     "the blocks their texts use, before it is refused.",
                 3);
        if (!LearnTextsInUse(write.scaleStamp)) return false;
        write.learned = true;
        learnedNow = true;
        placed = place({});
    }
    // A write refused for want of room sends nothing whatever the scale holds.
    if (!placed || !needsBlocks || placed->Unplaced > 0) return true;

    // A write that takes blocks leaves its stamp before it looks at them: another computer
    // that places texts from now on reads the scale's records anew, and this write sees,
    // before it sends a text, whether another took blocks meanwhile (below).
    const auto takesBlocks = [&] {
        return std::any_of(placed->Fresh.begin(), placed->Fresh.end(), [](bool f) { return f; });
    };
    if (takesBlocks() && !write.stamped && !StampTextArea(write, claimsOf(*placed), guardFor(*placed))) {
        area.Withdraw(data.SerialNumber, texts, *placed);
        placed.reset();
        return false;
    }

    // Each block a text takes anew must hold no text another record may refer to: what
    // the blocks hold is compared with what this machine knows of them. A text that stays
    // on its blocks must still be there: another program may have laid its own over it. A
    // block holding what this machine did not write there has the scale's records read;
    // when none of them points at it, it is passed over while others are free (another
    // computer's write may be about to point at it), and taken when they are not (it holds
    // what a write that never ended left there).
    std::map<int, uint64_t> heldAt;  // what each block read held
    std::set<int> strange;           // blocks holding what this machine did not write there
    // What a block read holds is weighed while the next block is asked for.
    std::array<uint8_t, kPayloadSize> lastRead{};
    int lastBlock = -1;
    const auto weighLastRead = [&] {
        if (lastBlock < 0) return;
        const uint64_t held = ExtTextCursor::Fingerprint(lastRead.data(), lastRead.size());
        heldAt[lastBlock] = held;
        // Erased, or what this machine wrote there last (a text that stays on blocks a
        // write that never ended placed it on finds them so).
        const auto known = placed->Known.find(lastBlock);
        if (!Erased(lastRead) && (known == placed->Known.end() || known->second != held))
            strange.insert(lastBlock);
        lastBlock = -1;
    };
    const std::function<void()> weighMeanwhile = weighLastRead;
    // Vouched: nobody wrote the area since this machine last knew it. The blocks the record
    // shows free are free, and a text that stays holds its blocks as the record says (the
    // read-back at the end of the write reads every block of the write still).
    if (vouched)
        for (size_t t = 0; t < texts.size(); ++t)
            if (texts[t].Blocks > 0 && placed->First[t] >= 0 && !placed->Fresh[t])
                for (int k = 0; k < texts[t].Blocks; ++k) inPlace.insert(placed->First[t] + k);
    for (int pass = 0; !vouched; ++pass) {
        // The blocks of each text, as this write would have them, and those not read yet.
        std::vector<std::vector<uint64_t>> owns(texts.size());
        std::vector<int> unread;
        std::set<int> listed;
        for (size_t t = 0; t < texts.size(); ++t) {
            if (texts[t].Blocks <= 0 || placed->First[t] < 0) continue;
            if (texts[t].BlockPrints) owns[t] = texts[t].BlockPrints(placed->First[t]);
            // Without the bytes of its blocks a text that stays is taken as the record says.
            if (!placed->Fresh[t] && owns[t].size() != static_cast<size_t>(texts[t].Blocks)) continue;
            for (int k = 0; k < texts[t].Blocks; ++k) {
                const int block = placed->First[t] + k;
                if (heldAt.count(block) == 0 && listed.insert(block).second) unread.push_back(block);
            }
        }
        for (const int block : unread) {
            const bool read = WithMeanwhile(lastBlock >= 0 ? &weighMeanwhile : nullptr,
                                            [&] { return RequestTextBlock(block); });
            weighLastRead();  // weighed already, unless the request went without it
            if (!read) {
                area.Withdraw(data.SerialNumber, texts, *placed);
                placed.reset();
                inPlace.clear();
                return false;
            }
            const std::span<const uint8_t> payload = RecvPayload();
            std::copy(payload.begin(), payload.end(), lastRead.begin());
            lastBlock = block;
        }
        weighLastRead();

        std::string doubt;
        for (size_t t = 0; t < texts.size(); ++t) {
            if (texts[t].Blocks <= 0 || placed->First[t] < 0) continue;
            const std::vector<uint64_t>& own = owns[t];
            if (!placed->Fresh[t] && own.size() != static_cast<size_t>(texts[t].Blocks)) continue;
            for (int k = 0; k < texts[t].Blocks; ++k) {
                const int block = placed->First[t] + k;
                // What this write puts there already.
                if (static_cast<size_t>(k) < own.size() && own[static_cast<size_t>(k)] == heldAt[block]) {
                    inPlace.insert(block);
                    continue;
                }
                if (strange.count(block) != 0 && doubt.empty())
                    doubt =
                        "block " + std::to_string(block) + " holds a text this machine did not write there";
            }
        }
        if (doubt.empty()) break;
        // How many texts the placement that met them left for later rounds: passing over
        // the strange blocks must not leave more waiting, or a round would place nothing
        // and the next would meet the same blocks again.
        const long waitingThen = waitingOf(*placed);
        area.Withdraw(data.SerialNumber, texts, *placed);
        placed.reset();
        inPlace.clear();
        // The scale's records are read again for strange blocks once per write: once read,
        // a block none of them points at is free, and a second reading would tell no more.
        if (pass == 0 && !learnedNow && write.relearns == 0) {
            WriteLog("UDPModule: The record of the extended-text blocks in use on the scale " +
                         data.SerialNumber + " cannot vouch for the scale (" + doubt +
                         "): the scale's message and goods records are read first, for the blocks their "
                         "texts use.",
                     3);
            if (!LearnTextsInUse(write.scaleStamp)) return false;
            write.learned = true;
            ++write.relearns;
        }
        // The placement changes: the stamp left claims the old one's blocks.
        write.stamped = false;
        if (pass < 2) {
            placed = place(strange);
            if (!placed) return true;
            if (waitingOf(*placed) <= waitingThen) continue;
            area.Withdraw(data.SerialNumber, texts, *placed);
            placed.reset();
        }
        // Not room enough beside them: no record the scale holds points at them.
        placed = place({});
        if (!placed || placed->Unplaced > 0) return true;
        inPlace.clear();
        for (size_t t = 0; t < texts.size(); ++t) {
            if (texts[t].Blocks <= 0 || placed->First[t] < 0 || !texts[t].BlockPrints) continue;
            const std::vector<uint64_t> own = texts[t].BlockPrints(placed->First[t]);
            for (size_t k = 0; k < own.size(); ++k) {
                const auto held = heldAt.find(placed->First[t] + static_cast<int>(k));
                if (held != heldAt.end() && held->second == own[k]) inPlace.insert(held->first);
            }
        }
        break;
    }

    // Another computer that took blocks since this write read the stamp (or left its own)
    // may have taken these, and no record read here points at them yet: the texts are then
    // placed again, from the records as they are now, under a new stamp.
    // A text of this write to lie on the first block changes it: no later look there tells.
    if (!takesBlocks()) {
        // A write that leaves no stamp of its own, on a scale whose stamp is this machine's, lays
        // the guard with a copy of that stamp where it read the scale's records, so that the
        // next write is vouched.
        if (vouched || write.ownStamp.empty() || Erased(write.ownStamp) || !guardFor(*placed)) return true;
        if (!area.SetStamp(data.SerialNumber, write.scaleStamp, guardBlock,
                           ExtTextCursor::Fingerprint(write.ownStamp.data(), write.ownStamp.size()))) {
            TextAreaRecordFailed();
            return false;
        }
        ClearSendBuffer();
        std::copy(write.ownStamp.begin(), write.ownStamp.end(), SendPayload().begin());
        if (!SendData(kWriteTextBlock, static_cast<uint16_t>(guardBlock))) return false;
        write.ownStamp.clear();
        write.firstSeen = write.scaleStamp;
        return true;
    }
    if (!write.stamped && !StampTextArea(write, claimsOf(*placed), guardFor(*placed))) {
        area.Withdraw(data.SerialNumber, texts, *placed);
        placed.reset();
        inPlace.clear();
        return false;
    }
    if (!RequestTextBlock(ExtTextCursor::kStampBlock)) {
        area.Withdraw(data.SerialNumber, texts, *placed);
        placed.reset();
        inPlace.clear();
        return false;
    }
    const std::span<const uint8_t> stamp = RecvPayload();
    const std::string now = ExtTextCursor::StampOf(stamp.data(), stamp.size());
    if (now == write.scaleStamp) return true;
    // The next placement looks again; this one is made again once.
    write.On(TextAreaWrite::Event::Changed);
    write.scaleStamp = now;
    write.stamped = false;
    write.learned = false;
    if (write.placements > 0) return true;
    area.Withdraw(data.SerialNumber, texts, *placed);
    WriteLog("UDPModule: Another computer wrote the extended-text area of the scale " + data.SerialNumber +
                 " while this write placed its texts: they are placed again.",
             3);
    ++write.placements;
    return PlaceTextsOnScale(write, region, texts, placed, inPlace, rounds);
}
