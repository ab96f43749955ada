// The log port's memory: what waits for clients that never ask is held once and
// within its caps, each client is told what it missed, and nothing is kept for
// nobody.

#include "service/ports/log_fanout.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

std::string LineOf(int number, size_t size) {
    std::string line = std::to_string(number) + " ";
    line.resize(size, 'x');
    return line;
}

TEST(LogFanOut, ClientsThatNeverReadHoldTheLinesOnceAndWithinTheTotalCap) {
    TLogFanOut fanOut;
    // One client alone may have 1 MiB waiting; all together only 256 KiB.
    fanOut.SetLimits(1u << 20, 256u << 10);
    std::vector<std::shared_ptr<TLogClientQueue>> idle;
    for (int i = 0; i < 48; ++i) idle.push_back(fanOut.Join());
    constexpr size_t kLine = 16384;
    for (int i = 0; i < 200; ++i) {
        fanOut.Publish(LineOf(i, kLine));
        ASSERT_LE(fanOut.Bytes(), 256u << 10) << "after line " << i;
    }
    EXPECT_EQ(fanOut.Lines(), 16u) << "256 KiB of 16 KiB lines, once for all 48 clients";
    // Oldest first: each client gets the newest lines and the count of the others.
    for (auto& queue : idle) {
        std::vector<std::string> got = queue->Take();
        ASSERT_EQ(got.size(), 16u);
        EXPECT_EQ(got.front(), LineOf(184, kLine));
        EXPECT_EQ(got.back(), LineOf(199, kLine));
        EXPECT_EQ(queue->TakeDropped(), 184u);
        EXPECT_EQ(queue->TakeDropped(), 0u) << "counted afresh";
    }
    EXPECT_EQ(fanOut.Bytes(), 0u) << "read by all: freed";
}

TEST(LogFanOut, TheCapOfOneClientLeavesTheOthersTheirLines) {
    TLogFanOut fanOut;
    fanOut.SetLimits(64u << 10, 1u << 20);
    auto idle = fanOut.Join();
    auto reader = fanOut.Join();
    size_t readerGot = 0;
    for (int i = 0; i < 100; ++i) {
        fanOut.Publish(LineOf(i, 1000));
        if (i % 10 == 9) readerGot += reader->Take().size();
    }
    EXPECT_EQ(readerGot, 100u);
    EXPECT_EQ(reader->TakeDropped(), 0u);
    std::vector<std::string> got = idle->Take();
    EXPECT_EQ(got.size(), 65u) << "64 KiB of 1000-byte lines";
    EXPECT_EQ(got.back(), LineOf(99, 1000));
    EXPECT_EQ(idle->TakeDropped(), 35u);
    // A line longer than every cap still reaches the client that waits for it.
    fanOut.Publish(LineOf(100, 2u << 20));
    EXPECT_EQ(idle->Take(), std::vector<std::string>{LineOf(100, 2u << 20)});
}

TEST(LogFanOut, NothingIsKeptForClientsThatLeftOrForNobody) {
    TLogFanOut fanOut;
    fanOut.Publish("before anyone");
    EXPECT_EQ(fanOut.Bytes(), 0u);
    auto first = fanOut.Join();
    fanOut.Publish("one");
    auto second = fanOut.Join();
    fanOut.Publish("two");
    EXPECT_EQ(second->Take(), std::vector<std::string>{"two"}) << "only what came after it joined";
    EXPECT_EQ(fanOut.Bytes(), 6u);
    fanOut.Leave(first);
    EXPECT_EQ(fanOut.Bytes(), 0u);
    fanOut.Publish("three");
    fanOut.Leave(second);
    EXPECT_EQ(fanOut.Bytes(), 0u);
    EXPECT_EQ(fanOut.ClientCount(), 0u);
}

// What a session has taken for a client that does not read counts against the cap
// of all clients together, beside the list: the two together never pass it, a
// block holds at most its size, and with the cap taken by blocks no more is taken.
TEST(LogFanOut, BlocksTakenButNotWrittenCountAgainstTheCap) {
    TLogFanOut fanOut;
    constexpr size_t kCap = 256u << 10, kLine = 16384, kBlock = 64u << 10;
    fanOut.SetLimits(1u << 30, kCap);
    std::vector<std::shared_ptr<TLogClientQueue>> clients;
    for (int i = 0; i < 8; ++i) clients.push_back(fanOut.Join());
    for (int i = 0; i < 16; ++i) fanOut.Publish(LineOf(i, kLine));
    std::vector<TLogBlock> held;
    for (auto& client : clients) {
        TLogBlock block = client->TakeBlock(kBlock, client->Mark());
        EXPECT_LE(block.Text().size(), kBlock);
        if (client == clients.front()) {
            EXPECT_EQ(block.Text().substr(0, 3), "0 x") << "the oldest first";
            EXPECT_EQ(block.Text().substr(block.Text().size() - 2), "\r\n");
        }
        held.push_back(std::move(block));
        ASSERT_LE(fanOut.Bytes(), kCap);
        for (int i = 0; i < 4; ++i) {
            fanOut.Publish(LineOf(100 + i, kLine));
            ASSERT_LE(fanOut.Bytes(), kCap);
        }
    }
    size_t taken = 0, empty = 0;
    for (TLogBlock& block : held) {
        taken += block.Text().size();
        empty += block.Empty();
    }
    EXPECT_LE(taken, kCap);
    EXPECT_GE(empty, 3u) << "blocks out hold the cap: nothing more is taken";
    // Written and gone, they give their part of the cap back.
    held.clear();
    fanOut.Publish(LineOf(200, kLine));
    TLogBlock next = clients[0]->TakeBlock(kBlock, clients[0]->Mark());
    EXPECT_FALSE(next.Empty());
}

}  // namespace
