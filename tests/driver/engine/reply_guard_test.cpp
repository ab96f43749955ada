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

}  // namespace
