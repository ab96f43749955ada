// When the socket is drained before a request: only where a datagram that answers no
// coming request can wait there. The exchanges' own use of the drain is tested through
// the simulated scale and a relay (hostile_network_test.cpp, transport_test.cpp).

#include "driver/engine/reply_guard.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using std::chrono::milliseconds;

constexpr LinkClock::time_point kStart = LinkClock::time_point{} + std::chrono::hours(1);

// One exchange that goes out at `at` and ends as `end` says, 1 ms later.
struct Exchange {
    const char* what;
    std::function<void(ReplyGuard&, LinkClock::time_point)> end;
};

TEST(ReplyGuardDrain, OnlyWhereAStrayDatagramCanWait) {
    const auto answeredAtOnce = [](ReplyGuard& g, LinkClock::time_point t) { g.Answered(1, t); };
    const Exchange unsettling[] = {
        {"answered after a resend", [](ReplyGuard& g, LinkClock::time_point t) { g.Answered(2, t); }},
        {"failed", [](ReplyGuard& g, LinkClock::time_point t) { g.Failed(t); }},
        {"a reply dropped on the way",
         [](ReplyGuard& g, LinkClock::time_point t) {
             g.Dropped();
             g.Answered(1, t);
         }},
        {"broken off by an error", [](ReplyGuard&, LinkClock::time_point) {}},
    };
    for (const Exchange& first : unsettling) {
        SCOPED_TRACE(first.what);
        ReplyGuard guard;
        LinkClock::time_point t = kStart;
        // An operation starts with a drain; a run answered at once needs none.
        EXPECT_TRUE(guard.MustDrainBeforeSending(t));
        answeredAtOnce(guard, t += milliseconds(1));
        EXPECT_FALSE(guard.MustDrainBeforeSending(t += milliseconds(1)));
        answeredAtOnce(guard, t += milliseconds(1));

        // The unsettled exchange: every request for a while after it drains first, even
        // between exchanges answered at once.
        EXPECT_FALSE(guard.MustDrainBeforeSending(t += milliseconds(1)));
        first.end(guard, t += milliseconds(1));
        const LinkClock::time_point unsettled = t;
        while (t - unsettled < ReplyGuard::kUnsettledFor - milliseconds(10)) {
            EXPECT_TRUE(guard.MustDrainBeforeSending(t += milliseconds(5)));
            answeredAtOnce(guard, t += milliseconds(5));
        }
        // (An exchange broken off counts from the next send, which finds it still open.)
        t = unsettled + ReplyGuard::kUnsettledFor + milliseconds(5);
        answeredAtOnce(guard, t);
        EXPECT_FALSE(guard.MustDrainBeforeSending(t += milliseconds(1)));
        answeredAtOnce(guard, t += milliseconds(1));

        // A pause: the socket sat unwatched.
        EXPECT_TRUE(guard.MustDrainBeforeSending(t += ReplyGuard::kIdleAfter + milliseconds(1)));
        answeredAtOnce(guard, t += milliseconds(1));
        EXPECT_FALSE(guard.MustDrainBeforeSending(t += milliseconds(1)));
        answeredAtOnce(guard, t += milliseconds(1));

        // A new operation starts with a drain again.
        guard.Reset();
        EXPECT_TRUE(guard.MustDrainBeforeSending(t += milliseconds(1)));
    }
}

TEST(ReplyGuardDrain, EverySendOfAnExchangeAfterTheFirstDrains) {
    ReplyGuard guard;
    LinkClock::time_point t = kStart;
    guard.MustDrainBeforeSending(t);
    guard.Answered(1, t += milliseconds(1));
    EXPECT_FALSE(guard.MustDrainBeforeSending(t += milliseconds(1)));
    EXPECT_TRUE(guard.MustDrainBeforeSending(t += milliseconds(1)));  // the resend
    guard.Answered(2, t += milliseconds(1));
    EXPECT_EQ(guard.LateReplies(), 1);
}

}  // namespace
