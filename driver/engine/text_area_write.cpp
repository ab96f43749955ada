/*
 * Decides each step of one long-text write from a constant table that maps every state and event
 * to the next state and an action. On applies that table and first counts repairs, so that too
 * many rounds end in Failed. BlockSent records what the send path wrote. The name functions turn
 * enum values into log text.
 */
#include "driver/engine/text_area_write.h"

#include <array>

namespace {

using State = TextAreaWrite::State;
using Event = TextAreaWrite::Event;
using Action = TextAreaWrite::Action;
using Step = TextAreaWrite::Step;

// Every pair the table does not allow goes to Failed with Invalid. The Trusted and Failed rows
// hold nothing else, so an ended write takes no further event.
constexpr Step kInvalid{State::Failed, Action::Invalid};

// Rows: states in their order; columns: events in theirs (text_area_write.h).
constexpr std::array<std::array<Step, TextAreaWrite::kEvents>, TextAreaWrite::kStates> kTable{{
    // Unread
    {{{State::Vouched, Action::None},
      {State::Checked, Action::ReadBlocks},
      {State::Checked, Action::Learn},
      {State::Disturbed, Action::None},
      {State::Disturbed, Action::PlaceAgain},
      {State::Trusted, Action::End},  // nothing of the write lies in the area
      {State::Disturbed, Action::ReadBack},
      kInvalid,
      kInvalid}},
    // Vouched
    {{kInvalid,
      kInvalid,
      kInvalid,
      {State::Wary, Action::None},
      {State::Disturbed, Action::PlaceAgain},
      {State::Trusted, Action::End},
      {State::Disturbed, Action::ReadBack},
      kInvalid,
      kInvalid}},
    // Checked
    {{kInvalid,
      kInvalid,
      kInvalid,
      {State::Wary, Action::None},
      {State::Disturbed, Action::PlaceAgain},
      {State::Trusted, Action::End},
      {State::Disturbed, Action::ReadBack},
      kInvalid,
      kInvalid}},
    // Disturbed: whatever the look finds, the blocks go by the scale's records
    {{{State::Wary, Action::Learn},
      {State::Wary, Action::Learn},
      {State::Wary, Action::Learn},
      {State::Disturbed, Action::None},
      {State::Disturbed, Action::PlaceAgain},
      {State::Disturbed, Action::ReadBack},
      {State::Disturbed, Action::ReadBack},
      {State::Verified, Action::CheckEnd},
      {State::Disturbed, Action::SendAgain}}},
    // Wary
    {{kInvalid,
      kInvalid,
      kInvalid,
      {State::Wary, Action::None},
      {State::Disturbed, Action::PlaceAgain},
      {State::Wary, Action::ReadBack},
      {State::Disturbed, Action::ReadBack},
      {State::Verified, Action::CheckEnd},
      {State::Disturbed, Action::SendAgain}}},
    // Verified
    {{kInvalid,
      kInvalid,
      kInvalid,
      {State::Wary, Action::ReadBack},
      {State::Disturbed, Action::PlaceAgain},
      {State::Trusted, Action::End},
      {State::Disturbed, Action::ReadBack},
      kInvalid,
      kInvalid}},
    // Trusted
    {{kInvalid, kInvalid, kInvalid, kInvalid, kInvalid, kInvalid, kInvalid, kInvalid, kInvalid}},
    // Failed
    {{kInvalid, kInvalid, kInvalid, kInvalid, kInvalid, kInvalid, kInvalid, kInvalid, kInvalid}},
}};

}  // namespace

TextAreaWrite::Step TextAreaWrite::Next(State state, Event event) {
    // Indexes by the enums' underlying values with no range check: the row and column order must
    // match the enum order, kStates and kEvents.
    return kTable[static_cast<size_t>(state)][static_cast<size_t>(event)];
}

TextAreaWrite::Action TextAreaWrite::On(Event event) {
    // A repair that finds something lost, or a change at the end while it repairs, is one
    // round more; the rounds are bounded.
    const bool repairing = state_ == State::Disturbed || state_ == State::Wary || state_ == State::Verified;
    // Short-circuiting bumps repairs_ only for a counting event. Lost counts in Disturbed, Wary or
    // Verified; EndChanged counts only in Wary or Verified. Example: in Wary, the fourth Lost
    // makes repairs_ 4, which is more than 3, so the write gives up without the table. The first
    // three Lost events go by the table to Disturbed with SendAgain.
    if (repairing && (event == Event::Lost || (event == Event::EndChanged && state_ != State::Disturbed)) &&
        ++repairs_ > kMostRepairs) {
        state_ = State::Failed;
        return Action::GiveUp;
    }
    // Below the bound, the table alone decides.
    const Step step = Next(state_, event);
    state_ = step.next;
    return step.action;
}

void TextAreaWrite::BlockSent(int block, uint64_t print, const std::string& name) {
    // One entry per block; a block sent again keeps only its latest fingerprint.
    sent[block] = print;
    // Keeps firstSeen in step with what this write left in the area's first block.
    if (block == firstBlock) firstSeen = name;
}

const char* TextAreaStateName(TextAreaWrite::State state) {
    // Names are listed in enum order and indexed unchecked, so a new enum value needs its name
    // here.
    static constexpr const char* names[] = {"unread", "vouched",  "checked", "disturbed",
                                            "wary",   "verified", "trusted", "failed"};
    return names[static_cast<size_t>(state)];
}

const char* TextAreaEventName(TextAreaWrite::Event event) {
    static constexpr const char* names[] = {"look: quiet", "look: ours",   "look: strange", "sign", "changed",
                                            "end: quiet",  "end: changed", "whole",         "lost"};
    return names[static_cast<size_t>(event)];
}

const char* TextAreaActionName(TextAreaWrite::Action action) {
    static constexpr const char* names[] = {"none",       "read blocks", "learn", "place again", "read back",
                                            "send again", "check end",   "end",   "give up",     "invalid"};
    return names[static_cast<size_t>(action)];
}
