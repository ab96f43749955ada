#pragma once

// What one write of long texts (goods names, message chains) knows of the scale's
// extended-text area, and what it does next: one state, the few facts that are data, and
// every reading of the scale fed to it as an event. Both writers (goods and messages) keep
// one each, and the engine's placement, end check and repair (udp_module.h) read and feed
// it. The table of states and events is written in docs/architecture.md ("The text-area
// write"); Next is that table.
//
// The write itself holds this computer's lock and, on a network, the turn of computers;
// what it still guards against is a writer that takes neither: the maker's software (which
// leaves no stamp, but writes the area's first block in every write that lays a long text)
// and drivers of earlier versions (which leave a stamp of their own).

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

class TextAreaWrite {
  public:
    enum class State : uint8_t {
        Unread,     // the write has not looked at the area yet
        Vouched,    // looked: the stamp is the record's and the first block holds the guard or
                    // erased bytes; nobody wrote since this computer's last write
        Checked,    // looked: the record is made sure of by reading the scale (its records, or
                    // the blocks before they are taken)
        Disturbed,  // a change this write did not make was seen: the next placement looks again
                    // and takes its blocks by the scale's records; the end reads everything back
        Wary,       // a change was seen, and the area looked at since (or the sign was of a
                    // block or record, not of the area's stamp or first block): placements read
                    // blocks before they take them; the end reads everything back
        Verified,   // the end's read-back found everything whole: one more end check decides
        Trusted,    // ended: the scale holds what the write sent (success)
        Failed,     // ended with a code
    };
    static constexpr int kStates = 8;

    enum class Event : uint8_t {
        LookQuiet,    // the look: stamp the record's, first block the guard or erased
        LookOurs,     // the look: stamp the record's, first block a text of ours as we left it
                      // (or the scale has no first block to read)
        LookStrange,  // the look: another stamp, none recorded, or the first block holds what
                      // this computer did not leave there
        Sign,         // a block or record read not as this computer left or sent it
        Changed,      // a look before a later placement: stamp or first block changed
        EndQuiet,     // the end check: stamp and first block as this write left them
        EndChanged,   // the end check: either changed
        Whole,        // the end's read-back: everything of the write is whole
        Lost,         // the end's read-back: texts or records were lost (they go again)
    };
    static constexpr int kEvents = 9;

    enum class Action : uint8_t {
        None,        // go on
        ReadBlocks,  // read each block before it is taken or kept
        Learn,       // read the scale's records: they are the record's texts from now on
        PlaceAgain,  // withdraw the placement and place again (the next look learns)
        ReadBack,    // read back everything the write sent, and what it points at
        SendAgain,   // send what was lost again, to blocks the scale's records leave free
        CheckEnd,    // read stamp and first block once more
        End,         // the write stands
        GiveUp,      // end with a code: others keep writing
        Invalid,     // the event cannot come in this state (the writer's fault): ends with a code
    };

    struct Step {
        State next;
        Action action;
    };
    // The table: what follows event in state, as docs/architecture.md shows it. Bounds are
    // kept by On (kMostRepairs), not here.
    static Step Next(State state, Event event);
    // Repairs at most: a read-back finding something lost, or an end check finding a change
    // after the repair, counts one.
    static constexpr int kMostRepairs = 3;

    // Feeds an event: the state moves by the table, and the action is returned. A repair
    // past kMostRepairs gives up (Failed, GiveUp).
    Action On(Event event);
    State state() const { return state_; }
    int repairs() const { return repairs_; }

    // The write has looked at the area and the record is sure of it (the next placement
    // reads no stamp).
    bool Looked() const {
        return state_ == State::Vouched || state_ == State::Checked || state_ == State::Wary ||
               state_ == State::Verified;
    }
    // Nobody wrote since this computer's last write, and the write has seen no sign of it.
    bool Vouched() const { return state_ == State::Vouched; }
    // A change this write did not make was seen.
    bool Disturbed() const {
        return state_ == State::Disturbed || state_ == State::Wary || state_ == State::Verified;
    }
    bool Ended() const { return state_ == State::Trusted || state_ == State::Failed; }

    // ---- Facts (data, not decisions) ---------------------------------------------------
    std::string scaleStamp;  // what the stamp block held as last read or written, as the record names it
    bool stamped = false;    // this write's own stamp is on the scale (for the placement as it stands)
    int stampsLaid = 0;      // stamps this write laid by its placements (a later round lays another)
    bool learned = false;    // the scale's records were read in this write
    int placements = 0;      // placements made again for a stamp laid meanwhile (bounded)
    int relearns = 0;        // readings of the records for blocks the record did not know (bounded)
    std::set<int> claimed;   // blocks another computer's stamp claims
    std::vector<uint8_t> nextStamp;  // the stamp this write leaves next
    bool nextStampRecorded = false;  // ... recorded already by a placement
    bool guardKnown = false;         // the first block holds nothing a record points at (read so)
    std::vector<uint8_t> ownStamp;   // the stamp block as read when it was this computer's
    // What the area's first block holds as this write last read or wrote it (a stamp's name,
    // "erased"); empty before the write read it.
    std::string firstSeen;
    // The first block changed under this write at some time (a writer taking no turns).
    bool firstChanged = false;
    // Every text block this write sent, with the fingerprint of what it sent last.
    std::map<int, uint64_t> sent;
    // The first block's number (-1: none), set by the engine when the write begins.
    int firstBlock = -1;

    // The send path tells each text block this write sends.
    void BlockSent(int block, uint64_t print, const std::string& name);

  private:
    State state_ = State::Unread;
    int repairs_ = 0;
};

const char* TextAreaStateName(TextAreaWrite::State state);
const char* TextAreaEventName(TextAreaWrite::Event event);
const char* TextAreaActionName(TextAreaWrite::Action action);
