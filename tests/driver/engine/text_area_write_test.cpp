// The text-area write's state table, over the object alone: every way to "the write stands"
// passes an end check that found the stamp and the area's first block as the write left them,
// and no sign of a change is forgotten; then every outside event, at every phase of a write
// and of its repair (once, at every phase after, or twice), for a write of long texts and one
// of records alone, against a small model of the scale: the write never ends 0 with its texts
// or records not whole, and every run ends within a bounded number of events.

#include "driver/engine/text_area_write.h"

#include <gtest/gtest.h>

#include <functional>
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

// A small scale: its stamp and first block as numbers (0: erased), and whether the write's
// long texts and its records are whole on it.
struct Model {
    int stamp = 1, first = 1;  // what the record says this computer left: 1 and 1
    bool texts = true, records = true;
    bool Whole() const { return texts && records; }
};

// The write: long texts and records (it looks at the area, leaves a stamp, its repair places
// lost texts again under a stamp of their placement), or records only (short messages whose
// records hold their texts: it never looks at the area, and its repair sends records alone).
enum class Shape { Texts, RecordsOnly };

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
constexpr Outside kAllOutside[] = {Outside::Nothing,       Outside::AnotherMark,     Outside::AnotherClear,
                                   Outside::AnotherWrite,  Outside::AnotherWriteOut, Outside::MakerWrite,
                                   Outside::MakerWriteOut, Outside::Blank,           Outside::Kill};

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

// Whether the event undoes something of a write of this shape.
bool Undoes(Outside o, Shape shape) {
    switch (o) {
        case Outside::AnotherClear:
        case Outside::Blank:
            return true;
        case Outside::AnotherWrite:
        case Outside::MakerWrite:
            return shape == Shape::Texts;
        default:
            return false;
    }
}

void Apply(Outside o, Shape shape, Model& scale) {
    switch (o) {
        case Outside::Nothing:
        case Outside::AnotherMark:
        case Outside::Kill:
            break;
        case Outside::AnotherClear:
        case Outside::Blank:
            scale.stamp = 0;
            scale.first = 0;
            scale.texts = scale.records = false;
            break;
        case Outside::AnotherWrite:
            scale.stamp += 10;
            scale.texts = shape != Shape::Texts;
            break;
        case Outside::AnotherWriteOut:
            scale.stamp += 10;
            break;
        case Outside::MakerWrite:
            scale.first += 10;
            scale.texts = shape != Shape::Texts;
            break;
        case Outside::MakerWriteOut:
            scale.first += 10;
            break;
    }
}

// Points of a write in rounds: 0 before its look, 1 while round 1 is sent, 2 between the
// rounds, 3 while round 2 is sent, 4 after its read-back (before the end check), 5 the
// repair's read-back once it has read everything, 6 after the repair sent again (before the
// end check). Points 5 and 6 come once per round of the repair: visit counts them.
// The round's read-back shows a sign only where the event came while that very round was
// sent and undid what it sent; the worst case otherwise is that it shows none.
constexpr int kPoints = 7;
using Schedule = std::function<bool(int point, int visit)>;

struct Outcome {
    bool stood = false;  // the write ended 0
    bool whole = false;  // its texts and records whole on the scale then
    bool killed = false;
    // The write's end read nothing of the scale: it placed no text and met no sign, and ended
    // at its round's read-back. What undoes it after that comes after the write for anyone.
    bool endedAtItsReadBack = false;
    int events = 0;
};

// freshStamp: the repair lays a stamp of its own before it reads back where the stamp block
// holds nothing (or, never read, reads so); without it, as the driver was before.
Outcome Drive(Outside outside, Shape shape, const Schedule& schedule, bool freshStamp = true) {
    constexpr int kUnknown = -1;
    Model scale;
    TextAreaWrite write;
    Outcome run;
    int knownStamp = kUnknown, knownFirst = kUnknown;
    int visits[kPoints] = {};
    bool repaired = false;
    const auto at = [&](int p) {
        if (schedule(p, ++visits[p])) Apply(outside, shape, scale);
        return outside == Outside::Kill && schedule(p, visits[p]);
    };
    const auto feed = [&](Event e) {
        ++run.events;
        return write.On(e);
    };
    // A new stamp of this write: never one an outside event makes (they add 10 or erase).
    int stamps = 0;
    const auto fresh = [&] { return 1000 * ++stamps + 1; };
    const auto look = [&] {
        knownStamp = scale.stamp;
        knownFirst = scale.first;
        const Event e = scale.stamp == 1 && (scale.first == 1 || scale.first == 0) ? Event::LookQuiet
                                                                                   : Event::LookStrange;
        feed(e);
    };
    const auto sendRound = [&](int p) {
        if (shape == Shape::Texts) {
            if (!write.Looked()) look();
            // Its placement takes blocks: it leaves a stamp of its own first.
            scale.stamp = knownStamp = fresh();
        }
        // The round lays its texts (on blocks the look made sure of) and its records.
        scale.texts = scale.records = true;
        if (at(p)) return false;
        if (!scale.Whole()) feed(Event::Sign);
        return true;
    };
    if (at(0)) return run.killed = true, run;
    if (!sendRound(1)) return run.killed = true, run;
    if (at(2)) return run.killed = true, run;
    // Before the second round's placement: a look at stamp and first block.
    if (shape == Shape::Texts && write.Looked()) {
        if (scale.stamp != knownStamp || scale.first != knownFirst) feed(Event::Changed);
        knownStamp = scale.stamp;
        knownFirst = scale.first;
    }
    if (!sendRound(3)) return run.killed = true, run;
    if (at(4)) return run.killed = true, run;
    // The end: the one end check and the repair, as KeepTextAreaWhole runs them. The end check
    // reads what the write knows of: the stamp and the first block.
    for (Action a = Action::CheckEnd; run.events < 100;) {
        if (a == Action::CheckEnd) {
            const bool changed = (knownStamp != kUnknown && scale.stamp != knownStamp) ||
                                 (knownFirst != kUnknown && scale.first != knownFirst);
            if (knownStamp != kUnknown) knownStamp = scale.stamp;
            if (knownFirst != kUnknown) knownFirst = scale.first;
            a = feed(changed ? Event::EndChanged : Event::EndQuiet);
        } else if (a == Action::ReadBack) {
            repaired = true;
            if (freshStamp) {
                if (knownStamp == kUnknown) knownStamp = scale.stamp;
                if (knownStamp == 0) scale.stamp = knownStamp = fresh();
            }
            const bool lost = !scale.Whole();
            if (at(5)) return run.killed = true, run;
            a = feed(lost ? Event::Lost : Event::Whole);
        } else if (a == Action::SendAgain) {
            // Long texts going again take blocks anew: their placement looks and leaves a stamp
            // of its own first. Records alone go as they are.
            if (shape == Shape::Texts && !scale.texts) {
                if (!write.Looked()) look();
                scale.stamp = knownStamp = fresh();
            }
            scale.texts = scale.records = true;
            if (at(6)) return run.killed = true, run;
            a = Action::CheckEnd;
        } else {
            run.stood = a == Action::End;
            run.whole = scale.Whole();
            run.endedAtItsReadBack = !repaired && knownStamp == kUnknown && knownFirst == kUnknown;
            return run;
        }
    }
    ADD_FAILURE() << "the write did not end within 100 events";
    return run;
}

// Once at a point, at every point from it on, or twice: at a point of the write and again at a
// point of the repair (its first or second round).
struct Timing {
    std::string what;
    Schedule schedule;
    int from;    // the first point it comes at
    bool keeps;  // ... and at every point after
};

std::vector<Timing> Timings() {
    std::vector<Timing> out;
    for (int p = 0; p < kPoints; ++p) {
        out.push_back({"once at point " + std::to_string(p),
                       [p](int point, int visit) { return point == p && visit == 1; }, p, false});
        out.push_back({"at point " + std::to_string(p) + " and every point after",
                       [p](int point, int) { return point >= p; }, p, true});
    }
    for (int p = 0; p <= 4; ++p)
        for (int q = 5; q < kPoints; ++q)
            for (int round = 1; round <= 2; ++round)
                out.push_back({"at point " + std::to_string(p) + ", again at point " + std::to_string(q) +
                                   " of repair round " + std::to_string(round),
                               [p, q, round](int point, int visit) {
                                   return (point == p && visit == 1) || (point == q && visit == round);
                               },
                               p, false});
    return out;
}

TEST(TextAreaWriteTable, EveryOutsideEventAtEveryPhaseNeverLeavesAWriteWrongWithSuccess) {
    for (const Shape shape : {Shape::Texts, Shape::RecordsOnly}) {
        for (const Outside o : kAllOutside) {
            for (const Timing& timing : Timings()) {
                SCOPED_TRACE(std::string(shape == Shape::Texts ? "long texts and records" : "records only") +
                             ", " + NameOf(o) + " " + timing.what);
                const Outcome run = Drive(o, shape, timing.schedule);
                if (run.killed) continue;  // nothing ended: the next write starts from its look
                EXPECT_LE(run.events, 4 * (TextAreaWrite::kMostRepairs + 3));
                if (run.stood && !run.endedAtItsReadBack) {
                    EXPECT_TRUE(run.whole);
                }
                // What changes nothing of the write's never costs it its success.
                if (o == Outside::Nothing || o == Outside::AnotherMark) {
                    EXPECT_TRUE(run.stood);
                }
                // Someone who keeps undoing the write makes it end with a code, not run on.
                if (timing.keeps && timing.from <= 3 && Undoes(o, shape)) {
                    EXPECT_FALSE(run.stood);
                }
            }
        }
    }
}

// The table above fails where the repair lays no stamp of its own: a write of records only,
// cleared during its round and again once its repair read everything back, compares erased
// bytes with erased bytes at its end and ends 0 with its records gone.
TEST(TextAreaWriteTable, WithoutAFreshStampTheRepairMissesASecondClear) {
    const Schedule twice = [](int point, int visit) {
        return (point == 1 && visit == 1) || (point == 5 && visit == 1);
    };
    const Outcome before = Drive(Outside::AnotherClear, Shape::RecordsOnly, twice, false);
    EXPECT_TRUE(before.stood);
    EXPECT_FALSE(before.whole);
    EXPECT_FALSE(before.endedAtItsReadBack);
    const Outcome now = Drive(Outside::AnotherClear, Shape::RecordsOnly, twice);
    EXPECT_TRUE(!now.stood || now.whole);
}

}  // namespace
