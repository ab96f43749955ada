// The text-area write's state table, over the object alone: every way to "the write stands"
// passes an end check that found the stamp and the area's first block as the write left them,
// and no sign of a change is forgotten; then every outside event, at every phase of a write,
// against a small model of the scale: the write never ends 0 with its texts not whole, and
// every run ends within a bounded number of events.

#include "driver/engine/text_area_write.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using State = TextAreaWrite::State;
using Event = TextAreaWrite::Event;
using Action = TextAreaWrite::Action;

// The write stands only on a quiet end check, from a state that saw no change it did not make,
// or after a repair's read-back found everything whole. A sign or a change moves every live
// state to one whose end reads everything back. Ended states take no event.
TEST(TextAreaWriteTable, EndsOnlyOnAQuietCheckAndForgetsNoSign) {
    for (int s = 0; s < TextAreaWrite::kStates; ++s) {
        for (int e = 0; e < TextAreaWrite::kEvents; ++e) {
            const auto state = static_cast<State>(s);
            const auto event = static_cast<Event>(e);
            SCOPED_TRACE(std::string(TextAreaStateName(state)) + " x " + TextAreaEventName(event));
            const TextAreaWrite::Step step = TextAreaWrite::Next(state, event);
            const bool ended = state == State::Trusted || state == State::Failed;
            if (ended) {
                EXPECT_EQ(step.action, Action::Invalid);
                continue;
            }
            if (step.action == Action::End) {
                EXPECT_EQ(event, Event::EndQuiet);
                EXPECT_TRUE(state == State::Unread || state == State::Vouched || state == State::Checked ||
                            state == State::Verified);
                EXPECT_EQ(step.next, State::Trusted);
            }
            if (step.next == State::Trusted) {
                EXPECT_EQ(step.action, Action::End);
            }
            // A sign or a change seen is never forgotten before the read-back.
            if (event == Event::Sign || event == Event::Changed || event == Event::EndChanged) {
                EXPECT_TRUE(step.next == State::Disturbed || step.next == State::Wary);
            }
            // Once disturbed, a quiet end check alone does not end the write.
            if ((state == State::Disturbed || state == State::Wary) && event == Event::EndQuiet) {
                EXPECT_EQ(step.action, Action::ReadBack);
            }
            // A disturbed write takes its blocks by the scale's records.
            if (state == State::Disturbed &&
                (event == Event::LookQuiet || event == Event::LookOurs || event == Event::LookStrange)) {
                EXPECT_EQ(step.action, Action::Learn);
            }
            if (event == Event::Lost && step.action != Action::Invalid) {
                EXPECT_EQ(step.action, Action::SendAgain);
            }
        }
    }
}

// A small scale: its stamp and first block as numbers, and whether the write's texts are
// whole on it.
struct Model {
    int stamp = 1, first = 1;  // what the record says this computer left: 1 and 1
    bool whole = true;
};

enum class Outside {
    Nothing,
    AnotherMark,      // another computer's turn mark (block 0xFFFE): texts and stamp untouched
    AnotherClear,     // erases everything: stamp and first block erased, the write's records gone
    AnotherWrite,     // a driver that takes no turn: its stamp, and texts over the write's
    AnotherWriteOut,  // the same, but its texts beside the write's
    MakerWrite,       // the maker's software: no stamp, the first block and texts over the write's
    MakerWriteOut,    // the same, texts beside the write's (the first block still changes)
    Blank,            // the scale came back blank
    Kill,             // this write is killed there
};

const char* NameOf(Outside o) {
    static const char* names[] = {"nothing",
                                  "another's mark",
                                  "another's clear",
                                  "another's write",
                                  "another's write beside",
                                  "the maker's write",
                                  "the maker's write beside",
                                  "a blank scale",
                                  "a kill"};
    return names[static_cast<int>(o)];
}

void Apply(Outside o, Model& scale) {
    switch (o) {
        case Outside::Nothing:
        case Outside::AnotherMark:
        case Outside::Kill:
            break;
        case Outside::AnotherClear:
        case Outside::Blank:
            scale.stamp = 0;
            scale.first = 0;
            scale.whole = false;
            break;
        case Outside::AnotherWrite:
            scale.stamp += 10;
            scale.whole = false;
            break;
        case Outside::AnotherWriteOut:
            scale.stamp += 10;
            break;
        case Outside::MakerWrite:
            scale.first += 10;
            scale.whole = false;
            break;
        case Outside::MakerWriteOut:
            scale.first += 10;
            break;
    }
}

// Phases of a write in rounds: 0 before its look, 1 while round 1 is sent, 2 between the
// rounds, 3 while round 2 is sent, 4 after its read-back, 5 during the end's read-back.
// The outside event comes once at its phase, or (keeps) at every phase from it on. The
// round's read-back shows a sign only where the event came while that very round was sent
// and undid what it sent; the worst case otherwise is that it shows none.
struct Outcome {
    bool stood = false;  // the write ended 0
    bool whole = false;  // its texts whole on the scale then
    bool killed = false;
    int events = 0;
};

Outcome Drive(Outside outside, int phase, bool keeps) {
    Model scale;
    TextAreaWrite write;
    Outcome run;
    int knownStamp = 0, knownFirst = 0;
    const auto at = [&](int p) {
        if (p == phase || (keeps && p > phase)) Apply(outside, scale);
        return outside == Outside::Kill && p == phase;
    };
    const auto feed = [&](Event e) {
        ++run.events;
        return write.On(e);
    };
    const auto look = [&] {
        knownStamp = scale.stamp;
        knownFirst = scale.first;
        const Event e = scale.stamp == 1 && (scale.first == 1 || scale.first == 0) ? Event::LookQuiet
                                                                                   : Event::LookStrange;
        feed(e);
    };
    const auto sendRound = [&](int p) {
        if (!write.Looked()) look();
        scale.whole = true;  // the round lays the texts (on blocks the look made sure of)
        if (at(p)) return false;
        if (!scale.whole && (outside == Outside::AnotherClear || outside == Outside::Blank ||
                             outside == Outside::MakerWrite || outside == Outside::AnotherWrite))
            feed(Event::Sign);
        return true;
    };
    if (at(0)) return run.killed = true, run;
    if (!sendRound(1)) return run.killed = true, run;
    if (at(2)) return run.killed = true, run;
    // Before the second round's placement: a look at stamp and first block.
    if (write.Looked()) {
        if (scale.stamp != knownStamp || scale.first != knownFirst) feed(Event::Changed);
        knownStamp = scale.stamp;
        knownFirst = scale.first;
    }
    if (!sendRound(3)) return run.killed = true, run;
    if (at(4)) return run.killed = true, run;
    // The end: the one end check and the repair, as KeepTextAreaWhole runs them.
    for (Action a = Action::CheckEnd; run.events < 100;) {
        if (a == Action::CheckEnd) {
            const bool changed = scale.stamp != knownStamp || scale.first != knownFirst;
            knownStamp = scale.stamp;
            knownFirst = scale.first;
            a = feed(changed ? Event::EndChanged : Event::EndQuiet);
        } else if (a == Action::ReadBack) {
            const bool lost = !scale.whole;
            if (at(5)) return run.killed = true, run;
            a = feed(lost ? Event::Lost : Event::Whole);
        } else if (a == Action::SendAgain) {
            if (!write.Looked()) look();
            // Long texts going again take blocks anew: the write leaves a stamp of its own first.
            scale.stamp = knownStamp = 100 + run.events;
            scale.whole = true;
            a = Action::CheckEnd;
        } else {
            run.stood = a == Action::End;
            run.whole = scale.whole;
            return run;
        }
    }
    ADD_FAILURE() << "the write did not end within 100 events";
    return run;
}

TEST(TextAreaWriteTable, EveryOutsideEventAtEveryPhaseNeverLeavesAWriteWrongWithSuccess) {
    const Outside all[] = {Outside::Nothing,       Outside::AnotherMark,     Outside::AnotherClear,
                           Outside::AnotherWrite,  Outside::AnotherWriteOut, Outside::MakerWrite,
                           Outside::MakerWriteOut, Outside::Blank,           Outside::Kill};
    for (const Outside o : all) {
        for (int phase = 0; phase <= 5; ++phase) {
            for (const bool keeps : {false, true}) {
                SCOPED_TRACE(std::string(NameOf(o)) + " at phase " + std::to_string(phase) +
                             (keeps ? ", and again at every phase after" : ", once"));
                const Outcome run = Drive(o, phase, keeps);
                if (run.killed) continue;  // nothing ended: the next write starts from its look
                EXPECT_LE(run.events, 4 * (TextAreaWrite::kMostRepairs + 3));
                if (run.stood) {
                    EXPECT_TRUE(run.whole);
                }
                // What changes nothing of the write's never costs it its success.
                if (o == Outside::Nothing || o == Outside::AnotherMark) {
                    EXPECT_TRUE(run.stood);
                }
                // Someone who keeps undoing the write makes it end with a code, not run on.
                if (keeps && phase <= 4 &&
                    (o == Outside::AnotherClear || o == Outside::AnotherWrite || o == Outside::MakerWrite)) {
                    EXPECT_FALSE(run.stood);
                }
            }
        }
    }
}

}  // namespace
