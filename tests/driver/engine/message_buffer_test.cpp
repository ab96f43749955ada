// The message buffer: its size, cost and speed when empty, the line accessors and the
// rules of Message_CurrentNo and Message_OneNo.

#include "driver/engine/message_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace {

// Estimates the heap bytes the buffer holds: the vector's capacity in MMessage slots, each
// message's Lines capacity in strings, and a string's own capacity only when it exceeds 15, so
// shorter strings add nothing.
size_t BufferBytes(const MScaleData& data) {
    size_t bytes = data.MessageBuffer.capacity() * sizeof(MMessage);
    for (const MMessage& m : data.MessageBuffer) {
        bytes += m.Lines.capacity() * sizeof(std::string);
        for (const std::string& line : m.Lines) bytes += line.capacity() > 15 ? line.capacity() : 0;
    }
    return bytes;
}

TEST(MessageBuffer, InitMakes10999EmptyMessagesCheaply) {
    MScaleData data;
    // These fields start away from their initial values so the test shows that InitBufferMessages
    // resets them: Message_CurrentNo to 0, ResultCode to 400 and SingleMessage to 16 empty lines.
    data.Message_CurrentNo = 7;
    data.ResultCode = 999;
    data.SingleMessage.Lines.assign(3, "x");
    // The best of a few runs, so that a busy machine does not decide the result.
    auto best = std::chrono::steady_clock::duration::max();
    // InitBufferMessages runs five times, so it must also work on a buffer it has already filled.
    // Only the fastest run has to stay under 5 ms.
    for (int run = 0; run < 5; ++run) {
        const auto start = std::chrono::steady_clock::now();
        InitBufferMessages(data);
        best = std::min(best, std::chrono::steady_clock::now() - start);
    }
    EXPECT_LT(best, std::chrono::milliseconds(5));
    // 1 MiB over 10999 messages leaves about 95 bytes each, so an empty message cannot keep 16
    // strings of its own.
    EXPECT_LT(BufferBytes(data), 1u << 20);

    ASSERT_EQ(data.MessageBuffer.size(), 10999u);
    EXPECT_EQ(data.Message_CurrentNo, 0);
    EXPECT_EQ(data.ResultCode, 400);
    EXPECT_EQ(data.SingleMessage.Lines, std::vector<std::string>(16));
    for (int line = 1; line <= 16; ++line) EXPECT_EQ(MessageLine(data.MessageBuffer[10998], line), "");
}

TEST(MessageBuffer, InitEmptiesMessagesFilledBefore) {
    MScaleData data;
    InitBufferMessages(data);
    SetMessageLine(data.MessageBuffer[4], 3, "old text");
    // A second init must empty message 5 (index 4) as well, not just resize the buffer.
    InitBufferMessages(data);
    EXPECT_EQ(MessageLine(data.MessageBuffer[4], 3), "");
    EXPECT_EQ(MessageTextTotal(data.MessageBuffer[4]), 0);
}

TEST(MessageBuffer, LinesOfAnEmptyMessage) {
    MMessage m;
    EXPECT_TRUE(HasSixteenLines(m));
    SetMessageLine(m, 2, "");
    EXPECT_TRUE(m.Lines.empty());  // an empty line costs nothing
    SetMessageLine(m, 16, "last");
    SetMessageLine(m, 0, "ignored");
    SetMessageLine(m, 17, "ignored");
    EXPECT_EQ(m.Lines.size(), 16u);
    EXPECT_EQ(MessageLine(m, 16), "last");
    EXPECT_EQ(MessageLine(m, 1), "");
    EXPECT_EQ(MessageLine(m, 17), "");
    EXPECT_EQ(MessageTextTotal(m), 4);
    SetMessageLine(m, 16, "");
    EXPECT_EQ(MessageLine(m, 16), "");

    MMessage odd;
    odd.Lines.assign(3, "");
    EXPECT_FALSE(HasSixteenLines(odd));
}

TEST(MessageBuffer, CurrentNumberSelectsTheMessage) {
    MScaleData data;
    EXPECT_EQ(MessageCount(data), 0);  // before InitBufferMessages
    EXPECT_EQ(SelectedMessage(data), &data.SingleMessage);

    InitBufferMessages(data);
    // Each add raises Message_CurrentNo by one. Number 2 selects MessageBuffer[1], since the
    // numbers start at 1.
    AddMessageToBuffer(data);
    AddMessageToBuffer(data);
    EXPECT_EQ(data.Message_CurrentNo, 2);
    SetMessageLine(*SelectedMessage(data), 3, "two/three");
    EXPECT_EQ(MessageLine(data.MessageBuffer[1], 3), "two/three");

    // After MessageCount the current number reads 0, so the selection falls back to SingleMessage.
    EXPECT_EQ(MessageCount(data), 10999);
    EXPECT_EQ(data.Message_CurrentNo, 0);
    EXPECT_EQ(SelectedMessage(data), &data.SingleMessage);

    struct Case {
        int set;
        int stored;
    } cases[] = {{1, 1}, {10999, 10999}, {11000, 0}, {-3, 0}};
    for (const Case& c : cases) {
        SetMessageCurrentNo(data, c.set);
        EXPECT_EQ(data.Message_CurrentNo, c.stored) << c.set;
    }

    // Adding past the end has no bound; such a number selects nothing.
    SetMessageCurrentNo(data, 10999);
    AddMessageToBuffer(data);
    EXPECT_EQ(data.Message_CurrentNo, 11000);
    EXPECT_EQ(data.ResultCode, 400);
    EXPECT_EQ(SelectedMessage(data), nullptr);
}

TEST(MessageBuffer, OneNumberRange) {
    struct Case {
        int set;
        int stored;
        int code;
    } cases[] = {{5, 5, 400}, {0, 5, 412}, {-1, 5, 412}, {11000, 5, 412}, {10999, 10999, 400}, {1, 1, 400}};
    MScaleData data;
    for (const Case& c : cases) {
        SetMessageOneNo(data, c.set);
        EXPECT_EQ(data.Message_OneNo, c.stored) << c.set;
        EXPECT_EQ(data.ResultCode, c.code) << c.set;
    }
}

}  // namespace
