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

}  // namespace
