/*
 * Checks OutputBuffer against an in-memory sink: bytes arrive complete and in order, wait for a
 * flush while they fit, and stop for good after a failed write.
 */
#include "output_buffer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "test_streams.h"

namespace {

TEST(OutputBuffer, KeepsBytesInOrderAcrossBlocksOfEverySize) {
    StringSink sink;
    OutputBuffer buffer(sink);
    std::string expected;
    // Sizes around the buffer's capacity, where a write goes out in several blocks.
    for (const std::size_t size :
         {std::size_t{1}, OutputBuffer::capacity - 1, std::size_t{2}, OutputBuffer::capacity,
          3 * OutputBuffer::capacity + 1, std::size_t{5}}) {
        // The running length picks the letter, giving a, b, q, s, i, f for the six blocks, so a
        // lost or swapped block shows in the comparison.
        const std::string block(size, static_cast<char>('a' + expected.size() % 26));
        buffer.write(block);
        expected += block;
    }
    EXPECT_TRUE(buffer.flush());
    EXPECT_EQ(sink.text, expected);
}

TEST(OutputBuffer, NothingReachesTheSinkUntilFlushOrFull) {
    StringSink sink;
    OutputBuffer buffer(sink);
    buffer.write("prompt");
    EXPECT_EQ(sink.text, "");
    buffer.flush();
    EXPECT_EQ(sink.text, "prompt");
}

TEST(OutputBuffer, TheFirstFailureSticksAndLaterOutputIsDropped) {
    StringSink sink;
    sink.room = 4;
    sink.error = ENOSPC;
    OutputBuffer buffer(sink);
    // This only buffers; the error appears at the flush. The sink takes a write whole or not at
    // all, so five bytes against a room of four leave its text empty.
    buffer.write("12345");
    EXPECT_FALSE(buffer.flush());
    EXPECT_EQ(buffer.error(), ENOSPC);

    sink.room = std::string::npos;  // even if the sink recovers
    buffer.write("678");
    EXPECT_FALSE(buffer.flush());
    EXPECT_EQ(buffer.error(), ENOSPC);
    EXPECT_EQ(sink.text, "");
}

}  // namespace
