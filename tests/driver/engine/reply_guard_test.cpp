// Which data reply the guard takes for the answer to the request now waiting. The
// exchanges' own use of it (the drain, the resend that lets a repeat through, the checks
// of what a reply carries) is tested through the simulated scale and a relay
// (hostile_network_test.cpp, transport_test.cpp).

#include "driver/engine/reply_guard.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Verdict = ReplyGuard::Verdict;

std::vector<uint8_t> Packet(uint8_t command, uint8_t parameter, uint8_t word) {
    std::vector<uint8_t> packet(259, 0);
    packet[0] = command;
    packet[1] = parameter;
    packet[3] = word;
    return packet;
}

std::vector<uint8_t> Reply(uint8_t command, uint8_t parameter, uint8_t content) {
    std::vector<uint8_t> reply(259, content);
    reply[0] = command;
    reply[1] = parameter;
    reply[2] = 0;
    return reply;
}

Verdict JudgeFor(const ReplyGuard& guard, const std::vector<uint8_t>& request,
                 const std::vector<uint8_t>& reply) {
    return guard.Judge(request.data(), request.size(), reply);
}

TEST(ReplyGuard, TakesOnlyWhatCanAnswerTheRequestNowWaiting) {
    const std::vector<uint8_t> page1 = Packet(14, 3, 1), page2 = Packet(14, 3, 2), block = Packet(122, 7, 0);
    const std::vector<uint8_t> answer1 = Reply(14, 3, 0x11);
    struct Case {
        const char* what;
        std::vector<uint8_t> request, reply;
        Verdict expected;
    };
    const Case cases[] = {
        {"the answer to the same request again", page1, answer1, Verdict::Answer},
        {"another request's answer, equal to the one taken", page2, answer1, Verdict::Repeat},
        {"an answer that differs", page2, Reply(14, 3, 0x22), Verdict::Answer},
        {"an answer that echoes another command", block, Reply(14, 3, 0x22), Verdict::Stray},
        {"an answer that echoes another parameter", block, Reply(122, 8, 0x33), Verdict::Stray},
        {"the right echo", block, Reply(122, 7, 0x33), Verdict::Answer},
    };
    ReplyGuard guard;
    guard.Taken(page1.data(), page1.size(), answer1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(JudgeFor(guard, c.request, c.reply), c.expected);
    }

    // A new operation forgets what it took, and a scale that has not yet echoed anything
    // gets every reply taken.
    guard.Reset();
    EXPECT_EQ(JudgeFor(guard, page2, answer1), Verdict::Answer);
    EXPECT_EQ(JudgeFor(guard, block, answer1), Verdict::Answer);
    const std::vector<uint8_t> plain(259, 0x44);
    guard.Taken(page1.data(), page1.size(), plain);
    EXPECT_FALSE(guard.Echoes());
    EXPECT_EQ(JudgeFor(guard, page2, plain), Verdict::Answer);
}

// A copy of an answer of the operation before can come while the next one waits for
// an answer to the same command and parameter (a goods page while the link test reads
// the network page). The guard says so when asked; the same request's answer, read
// again, is no such copy, and the operation after that has forgotten it.
TEST(ReplyGuard, KnowsTheAnswersOfTheOperationBefore) {
    const std::vector<uint8_t> goodsPage = Packet(14, 3, 1), networkPage = Packet(14, 3, 0xFF);
    const std::vector<uint8_t> goods = Reply(14, 3, 0x21), network = Reply(14, 3, 0x12);
    ReplyGuard guard;
    guard.Taken(goodsPage.data(), goodsPage.size(), goods);
    guard.Taken(networkPage.data(), networkPage.size(), network);
    EXPECT_FALSE(
        guard.AnsweredAnotherBefore(networkPage.data(), networkPage.size(), goods));  // same operation
    guard.Reset();
    EXPECT_TRUE(guard.AnsweredAnotherBefore(networkPage.data(), networkPage.size(), goods));
    EXPECT_FALSE(guard.AnsweredAnotherBefore(goodsPage.data(), goodsPage.size(), goods));
    EXPECT_FALSE(guard.AnsweredAnotherBefore(networkPage.data(), networkPage.size(), network));
    EXPECT_FALSE(guard.AnsweredAnotherBefore(networkPage.data(), networkPage.size(), Reply(14, 3, 0x33)));
    guard.Reset();
    EXPECT_FALSE(guard.AnsweredAnotherBefore(networkPage.data(), networkPage.size(), goods));
}

TEST(ReplyGuard, CountsTheAnswersStillDueToEarlierSends) {
    ReplyGuard guard;
    guard.Answered(3);
    EXPECT_EQ(guard.LateReplies(), 2);
    guard.ForgetLateReplies();
    EXPECT_EQ(guard.LateReplies(), 0);
    guard.Answered(2);
    guard.Failed();
    EXPECT_EQ(guard.LateReplies(), 0);
}

// A late copy of an old answer: one that names another request sent before (while the
// operation has seen no echo of its own), or one equal to an answer of this very request
// that a different answer has replaced since (the data changed under a write). Neither is
// taken while something else may still come.
TEST(ReplyGuard, KnowsALateCopyOfAnOldAnswer) {
    using P = ReplyGuard::Packet;
    const auto of = [](const std::vector<uint8_t>& bytes) { return P::Of(bytes.data(), bytes.size()); };
    const std::vector<uint8_t> identityPage = Packet(14, 3, 0xFF), block7 = Packet(122, 7, 0),
                               block8 = Packet(122, 8, 0), message3 = Packet(114, 3, 0);
    const std::vector<uint8_t> blank7 = Reply(122, 7, 0xFF), text7 = Reply(122, 7, 0x41),
                               text8 = Reply(122, 8, 0x42);
    ReplyGuard guard;
    guard.Sent(of(block7));
    guard.Taken(of(block7), of(blank7));  // read while free
    guard.Sent(of(block7));
    guard.Taken(of(block7), of(text7));  // read back after the write
    guard.Sent(of(block8));
    guard.Taken(of(block8), of(text8));
    guard.Reset();
    guard.Reset();  // copies can outlast more than one operation

    struct Case {
        const char* what;
        std::vector<uint8_t> request, reply;
        bool namesAnother;
    } names[] = {
        {"a block's answer for the identity page", identityPage, blank7, true},
        {"another block's answer", block8, text7, true},
        {"the request's own echo", block7, text7, false},
        {"a header never sent", identityPage, Reply(114, 3, 0), false},
        {"a header never sent, for a request never sent", message3, Reply(1, 2, 3), false},
    };
    for (const Case& c : names) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(guard.NamesAnotherRequest(of(c.request), of(c.reply)), c.namesAnother);
    }

    const std::vector<uint8_t> nextBlock = Packet(123, 0, 0);  // a cursor: the same request each time
    guard.Sent(of(block7));
    guard.Taken(of(block7), of(blank7));
    guard.Taken(of(nextBlock), of(blank7));
    guard.Taken(of(nextBlock), of(text7));
    guard.Wrote();
    guard.Taken(of(block7), of(text7));
    guard.Taken(of(nextBlock), of(text8));
    guard.Reset();
    struct Old {
        const char* what;
        std::vector<uint8_t> request, reply;
        bool superseded;
    } olds[] = {
        {"the free block read before the write", block7, blank7, true},
        {"the block as written", block7, text7, false},
        {"the old answer, for another request", block8, blank7, false},
        {"an answer never taken", block7, Reply(122, 7, 0x43), false},
        {"a cursor's earlier answer", nextBlock, blank7, false},
    };
    for (const Old& c : olds) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(guard.Superseded(of(c.request), of(c.reply)), c.superseded);
    }
    // Changed with no write between: no proof either way.
    guard.Taken(of(block7), of(blank7));
    EXPECT_FALSE(guard.Superseded(of(block7), of(text7)));
    // The newest answer, after a write, replaces the one before.
    guard = ReplyGuard();
    guard.Taken(of(block7), of(blank7));
    guard.Wrote();
    guard.Taken(of(block7), of(text7));
    EXPECT_TRUE(guard.Superseded(of(block7), of(blank7)));
    guard.Wrote();
    guard.Taken(of(block7), of(blank7));  // the block was freed again
    EXPECT_FALSE(guard.Superseded(of(block7), of(blank7)));
    EXPECT_TRUE(guard.Superseded(of(block7), of(text7)));
    // Two operations on, the old answers are forgotten.
    guard.Reset();
    guard.Reset();
    EXPECT_FALSE(guard.Superseded(of(block7), of(text7)));
}

// A sign of an unreliable link keeps answers alike from being taken at once in its own
// operation and the next; a proven answer leaves the doubt of the others as it was.
TEST(ReplyGuard, ALinkIsCleanOnlyAfterTwoOperationsWithoutASign) {
    ReplyGuard guard;
    guard.Reset();
    EXPECT_TRUE(guard.LinkClean());
    guard.NoteUnreliable();
    EXPECT_FALSE(guard.LinkClean());
    guard.Reset();
    EXPECT_FALSE(guard.LinkClean()) << "the operation after a sign";
    guard.Reset();
    EXPECT_TRUE(guard.LinkClean());

    const std::vector<uint8_t> page1 = Packet(14, 3, 1), page2 = Packet(14, 3, 2), page3 = Packet(14, 3, 3);
    const auto packet = [](const std::vector<uint8_t>& bytes) {
        return ReplyGuard::Packet::Of(bytes.data(), bytes.size());
    };
    guard.AnswerInDoubt(packet(page2));
    guard.AnswerInDoubt(packet(page3));
    guard.Settled(packet(page2));
    guard.Settled(packet(page1));  // never in doubt: changes nothing
    EXPECT_EQ(guard.AnswersInDoubt(), 1u);
    guard.Settled(packet(page3));
    EXPECT_FALSE(guard.HasAnswersInDoubt());
}

}  // namespace
