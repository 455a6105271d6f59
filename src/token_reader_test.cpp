#include "token_reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "test_streams.h"

namespace {

// Every token of the input, written compactly: the number itself, "range" for a
// number beyond 32 bits, "word" for a dropped non-number, "end", "error".
std::string read_all(StringSource& source) {
    TokenReader reader(source);
    std::string tokens;
    for (int guard = 0; guard < 100; ++guard) {
        const Token token = reader.read_token();
        if (!tokens.empty()) {
            tokens += ' ';
        }
        switch (token.kind) {
            case Token::number:
                tokens += std::to_string(token.value);
                break;
            case Token::out_of_range:
                tokens += "range";
                break;
            case Token::word:
                tokens += "word";
                break;
            case Token::end_of_input:
                return tokens + "end";
            case Token::read_error:
                return tokens + "error";
        }
    }
    return tokens + "... never ended";
}

struct Case {
    std::string input;
    std::string tokens;
};

// All sevens, so that any wrapping or clamping could land on a table.
const std::string five_thousand_digits(5000, '7');
const std::string five_thousand_zeros_then_7 = std::string(5000, '0') + "7";

const std::vector<Case> cases = {
    {"7", "7 end"},
    {" \t\n\v\f\r7\r\n", "7 end"},
    {"+7 -7 007 -007", "7 -7 7 -7 end"},
    {"0 -0 +0 00 000", "0 0 0 0 0 end"},
    {"2 5 0\n", "2 5 0 end"},
    {"", "end"},
    {" \n\n  \t\n", "end"},
    // What follows the digits stays for the next read.
    {"7abc 8", "7 word 8 end"},
    {"12-3", "12 -3 end"},
    // Words that are not numbers are dropped whole, up to the white space.
    {"abc", "word end"},
    {"abc7 7", "word 7 end"},
    {"- + -x +x .5 -+5", "word word word word word word end"},
    {"-", "word end"},
    {"\xc0\xdf\xb8\xf8 3", "word 3 end"},
    {"\x01\x02\x7f\xff 4", "word 4 end"},
    {"\x1b[A5", "word end"},
    // The edges of 32 bits, and numbers past them judged by their true value:
    // none of these may wrap round to 7, 0 or anything else.
    {"2147483647 -2147483648", "2147483647 -2147483648 end"},
    {"2147483648 -2147483649", "range range end"},
    {"4294967303 4294967296 -4294967296", "range range range end"},
    {"99999999999999999999999 1", "range 1 end"},
    {five_thousand_digits + " 2", "range 2 end"},
    {five_thousand_zeros_then_7, "7 end"},
    {std::string("-").append(five_thousand_digits).append("x"), "range word end"},
};

class TokenReaderTest : public testing::TestWithParam<std::size_t> {};

TEST_P(TokenReaderTest, ReadsEveryCaseInAnyPieces) {
    for (const Case& c : cases) {
        StringSource source(c.input, {GetParam()});
        EXPECT_EQ(read_all(source), c.tokens) << "input: " << c.input.substr(0, 40);
    }
}

// One byte at a time splits every number and word across reads; 64 KiB hands
// each case over whole.
INSTANTIATE_TEST_SUITE_P(PieceSizes, TokenReaderTest, testing::Values(1, 2, 3, 7, 64 * 1024));

TEST(TokenReader, NumberLongerThanItsBufferIsStillOneNumber) {
    const std::string digits(3 * TokenReader::buffer_size + 5, '9');
    StringSource source(digits + " " + std::string(3 * TokenReader::buffer_size, '0') + "9");
    EXPECT_EQ(read_all(source), "range 9 end");
}

TEST(TokenReader, ReportsReadErrorsWithTheirCode) {
    StringSource source("7 1");
    source.error = EIO;
    TokenReader reader(source);
    EXPECT_EQ(reader.read_token().kind, Token::number);
    const Token failed = reader.read_token();
    EXPECT_EQ(failed.kind, Token::read_error);
    EXPECT_EQ(failed.error, EIO);
}

// A terminal goes on reading after Ctrl-D; the program must not.
TEST(TokenReader, EndOfInputIsFinal) {
    StringSource source("");
    TokenReader reader(source);
    EXPECT_EQ(reader.read_token().kind, Token::end_of_input);
    EXPECT_EQ(reader.read_token().kind, Token::end_of_input);
    EXPECT_EQ(source.reads, 1);
}

}  // namespace
