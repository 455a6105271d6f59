#include "byte_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

// A write call that takes at most the given number of units each time (the last
// number repeats), as pipes, consoles and interrupted writes do.
struct ShortWrites {
    explicit ShortWrites(std::vector<std::size_t> takes_each_call, int error_after = 0)
        : takes(std::move(takes_each_call)), error(error_after) {}

    std::vector<std::size_t> takes;
    int error;  // returned once the takes run out, if set
    std::string written;
    std::size_t calls = 0;

    int operator()(const char* part, std::size_t room, std::size_t& count) {
        if (calls >= takes.size() && error != 0) {
            return error;
        }
        const std::size_t take = takes[std::min(calls++, takes.size() - 1)];
        count = std::min(take, room);
        written.append(part, count);
        return 0;
    }
};

TEST(WriteAll, GoesOnAfterShortWritesUntilEverythingIsWritten) {
    const std::string text = "7*1=  7\n7*2= 14\n";
    for (const std::size_t take : {1u, 3u, 16u, 100u}) {
        ShortWrites writes({take});
        EXPECT_EQ(write_all(text.data(), text.size(), std::ref(writes)), 0);
        EXPECT_EQ(writes.written, text);
    }
}

TEST(WriteAll, ReportsTheFirstFailureWithWhatCameBeforeItWritten) {
    ShortWrites writes({4, 4}, EPIPE);
    EXPECT_EQ(write_all("0123456789", 10, std::ref(writes)), EPIPE);
    EXPECT_EQ(writes.written, "01234567");
}

// A call that writes nothing and gives no reason would otherwise be called forever.
TEST(WriteAll, NoProgressIsAnErrorRatherThanALoop) {
    ShortWrites writes({2, 0});
    EXPECT_EQ(write_all("0123456789", 10, std::ref(writes)), EIO);
    EXPECT_EQ(writes.written, "01");
    EXPECT_EQ(writes.calls, 2u);
}

}  // namespace
