#include "times_table.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "test_streams.h"

namespace {

TEST(TableRows, SevenIsTheFamiliarTable) {
    EXPECT_EQ(table_rows(7),
              "7*1=  7\n7*2= 14\n7*3= 21\n7*4= 28\n7*5= 35\n"
              "7*6= 42\n7*7= 49\n7*8= 56\n7*9= 63\n");
}

// The rows are laid out by hand for speed; printf with the row format is the
// reference they must match, byte for byte.
TEST(TableRows, EveryTableMatchesTheRowFormat) {
    for (int factor = 1; factor <= 9; ++factor) {
        std::string expected;
        for (int multiplier = 1; multiplier <= 9; ++multiplier) {
            char row[16];
            std::snprintf(row, sizeof row, "%d*%d= %2d\n", factor, multiplier, factor * multiplier);
            expected += row;
        }
        EXPECT_EQ(table_rows(factor), expected) << "factor " << factor;
    }
}

struct Case {
    std::string input;
    std::string script;
};

// The sessions every build must answer exactly, shared with the end-to-end and
// the web page's tests.
const std::vector<Case> cases = {
#include "sessions.inc"
};

TEST(RunTimesTable, AnswersEachInputAsExpected) {
    for (const Case& c : cases) {
        for (const std::size_t piece : {std::size_t{1}, std::size_t{64 * 1024}}) {
            StringSource input(c.input, {piece});
            StringSink output;
            const Outcome outcome = run_times_table(input, output, cp949_texts);
            EXPECT_EQ(outcome.ending, Outcome::finished) << "input: " << c.input;
            EXPECT_EQ(output.text, session(c.script))
                << "input: " << c.input << " in pieces of " << piece;
        }
    }
}

TEST(RunTimesTable, SpeaksInTheTextsItIsGiven) {
    StringSource input("3\nx\n0\n");
    StringSink output;
    run_times_table(input, output, utf8_texts);
    EXPECT_EQ(output.text, session("P3PWP", utf8_texts));
}

// A program driving this one through pipes sends its answer only once it has seen
// the prompt, so each prompt has to be out before the read that waits for the answer.
class RecordingSource : public ByteSource {
  public:
    RecordingSource(const std::vector<std::string>& lines, const StringSink& output)
        : lines_(lines), output_(output) {}

    std::vector<std::string> seen_at_each_read;

    Result read(char* buffer, std::size_t capacity) override {
        seen_at_each_read.push_back(output_.text);
        if (next_ == lines_.size()) {
            return Result{0, 0};
        }
        const std::string& line = lines_[next_++];
        const std::size_t count = std::min(capacity, line.size());
        line.copy(buffer, count);
        return Result{count, 0};
    }

  private:
    std::vector<std::string> lines_;
    const StringSink& output_;
    std::size_t next_ = 0;
};

TEST(RunTimesTable, EachPromptIsWrittenBeforeTheReadThatWaitsForTheAnswer) {
    StringSink output;
    RecordingSource input({"4\n", "\n", "11\n", "0\n"}, output);
    run_times_table(input, output, cp949_texts);
    const std::vector<std::string> expected = {
        session("P"),
        session("P4P"),
        session("P4P"),  // the blank line: still waiting, no new prompt
        session("P4PWP"),
    };
    EXPECT_EQ(input.seen_at_each_read, expected);
}

TEST(RunTimesTable, BulkInputIsAnsweredInLargeBlocks) {
    std::string numbers;
    for (int i = 0; i < 20000; ++i) {
        numbers += std::to_string(i % 9 + 1) + "\n";
    }
    StringSource input(numbers + "0\n");
    StringSink output;
    run_times_table(input, output, cp949_texts);
    ASSERT_GT(output.text.size(), 2'000'000u);
    EXPECT_LE(output.writes.size(), output.text.size() / (32 * 1024) + 2);
}

TEST(RunTimesTable, ReportsAFailedWriteAndStopsReading) {
    StringSource input("7\n7\n7\n0\n");
    StringSink output;
    output.room = 0;
    output.error = ENOSPC;
    const Outcome outcome = run_times_table(input, output, cp949_texts);
    EXPECT_EQ(outcome.ending, Outcome::write_failed);
    EXPECT_EQ(outcome.error, ENOSPC);
    // Nobody can see the prompt, so nobody is asked for an answer.
    EXPECT_EQ(input.reads, 0);
}

TEST(RunTimesTable, ReportsAWriteThatFailsLateInTheRun) {
    std::string numbers;
    for (int i = 0; i < 5000; ++i) {
        numbers += "9\n";
    }
    StringSource input(numbers);
    StringSink output;
    output.room = 100'000;
    output.error = EPIPE;
    const Outcome outcome = run_times_table(input, output, cp949_texts);
    EXPECT_EQ(outcome.ending, Outcome::write_failed);
    EXPECT_EQ(outcome.error, EPIPE);
}

// With the whole input in one read, the answer to 7 and the last prompt are only
// written by the flush at the very end; that write must be checked too.
TEST(RunTimesTable, ReportsAFailedFinalWrite) {
    StringSource input("7\n0\n");
    StringSink output;
    output.room = session("P").size() + 10;
    output.error = ENOSPC;
    EXPECT_EQ(run_times_table(input, output, cp949_texts).ending, Outcome::write_failed);
    EXPECT_EQ(output.text, session("P"));
    EXPECT_EQ(input.reads, 1);
}

TEST(RunTimesTable, ReportsAReadErrorAfterWhatWasAnswered) {
    StringSource input("5\n");
    input.error = EIO;
    StringSink output;
    const Outcome outcome = run_times_table(input, output, cp949_texts);
    EXPECT_EQ(outcome.ending, Outcome::read_failed);
    EXPECT_EQ(outcome.error, EIO);
    EXPECT_EQ(output.text, session("P5P"));
}

}  // namespace
