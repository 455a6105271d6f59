#include "console_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_streams.h"

namespace {

std::u16string encode(ConsoleOutputEncoder& encoder, std::string_view bytes) {
    std::u16string units(ConsoleOutputEncoder::max_units(bytes.size()), u'\0');
    units.resize(encoder.encode(bytes, units.data()));
    return units;
}

std::u16string encode_whole(std::string_view bytes) {
    ConsoleOutputEncoder encoder;
    return encode(encoder, bytes);
}

std::string decode(ConsoleInputDecoder& decoder, std::u16string_view units) {
    std::string bytes(ConsoleInputDecoder::max_bytes(units.size()), '\0');
    bytes.resize(decoder.decode(units, bytes.data()));
    return bytes;
}

std::string decode_whole(std::u16string_view units) {
    ConsoleInputDecoder decoder;
    return decode(decoder, units);
}

TEST(ConsoleOutputEncoder, TheKoreanTextsAreCharactersWithWindowsLineEnds) {
    EXPECT_EQ(encode_whole(utf8_texts.prompt), u"\r\n1부터 9까지 정수 입력/ 몇단 :(0은종료)");
    EXPECT_EQ(encode_whole(utf8_texts.wrong_input), u"잘못 입력 하셨습니다");
    EXPECT_EQ(encode_whole("7*1=  7\n"), u"7*1=  7\r\n");
}

// Output reaches the console in blocks of the output buffer's size, which end
// wherever the buffer filled: inside a character as often as not.
TEST(ConsoleOutputEncoder, ACharacterSplitBetweenTwoWritesComesOutWhole) {
    const std::string text = std::string(utf8_texts.prompt) + "\xF0\x9F\x98\x80" + "\n";
    const std::u16string whole = encode_whole(text);
    for (std::size_t split = 0; split <= text.size(); ++split) {
        ConsoleOutputEncoder encoder;
        std::u16string pieces = encode(encoder, std::string_view(text).substr(0, split));
        pieces += encode(encoder, std::string_view(text).substr(split));
        EXPECT_EQ(pieces, whole) << "split at byte " << split;
    }
}

TEST(ConsoleOutputEncoder, TheLoopsOwnBlocksMakeTheSameCharactersAsTheWholeOutput) {
    // Enough wrong answers to fill the output buffer several times over; 20 bytes
    // of message and 52 of prompt never line up with 64 KiB.
    std::string input;
    for (int i = 0; i < 5000; ++i) {
        input += "x\n";
    }
    StringSource source(input + "0\n");
    StringSink sink;
    ASSERT_EQ(run_times_table(source, sink, utf8_texts).ending, Outcome::finished);
    ASSERT_GT(sink.writes.size(), 3u);

    ConsoleOutputEncoder encoder;
    std::u16string in_blocks;
    std::size_t offset = 0;
    for (const std::size_t size : sink.writes) {
        in_blocks += encode(encoder, std::string_view(sink.text).substr(offset, size));
        offset += size;
    }
    EXPECT_EQ(in_blocks, encode_whole(sink.text));
    EXPECT_EQ(in_blocks.find(u'\uFFFD'), std::u16string::npos);
}

struct OutputCase {
    std::string bytes;
    std::u16string units;
};

TEST(ConsoleOutputEncoder, BrokenUtf8BecomesOneReplacementPerBrokenSequence) {
    const std::vector<OutputCase> cases = {
        {"\xF0\x9F\x98\x80", u"\U0001F600"},  // four bytes, a surrogate pair
        {"\x80", u"\uFFFD"},                  // a continuation byte with no lead
        {"\xEA\xB0"
         "A",
         u"\uFFFDA"},                                       // cut short: the next byte still counts
        {"\xEA\xB0\n", u"\uFFFD\r\n"},                      //   a line feed too
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // a surrogate, which UTF-8 may not hold
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
        {"\xFF\xFE", u"\uFFFD\uFFFD"},
        {"", u""},
    };
    for (const OutputCase& c : cases) {
        const std::u16string units = encode_whole(c.bytes);
        EXPECT_EQ(units, c.units) << "bytes of size " << c.bytes.size();
        EXPECT_LE(units.size(), ConsoleOutputEncoder::max_units(c.bytes.size()));
    }
}

TEST(ConsoleOutputEncoder, NeverWritesMoreThanItsBound) {
    // The most units per byte: a broken sequence's U+FFFD and then a CR LF.
    const std::string worst = "\xE0\n\xE0\n\xE0\n";
    EXPECT_EQ(encode_whole(worst).size(), 9u);
    EXPECT_LE(encode_whole(worst).size(), ConsoleOutputEncoder::max_units(worst.size()));
}

struct InputCase {
    std::u16string typed;
    std::string bytes;
    bool ended;
};

TEST(ConsoleInputDecoder, TurnsTypedCharactersIntoBytes) {
    const std::vector<InputCase> cases = {
        {u"7\r\n", "7\r\n", false},
        {u"잘못\r\n", "\xEC\x9E\x98\xEB\xAA\xBB\r\n", false},
        {u"\U0001F600\r\n", "\xF0\x9F\x98\x80\r\n", false},
        {u"\xD83D"
         u"7\r\n",
         "\xEF\xBF\xBD"
         "7\r\n",
         false},                                     // half a pair, then a digit
        {u"\xDE00\r\n", "\xEF\xBF\xBD\r\n", false},  // the second half alone
        {u"\xD83D\xD83D\xDE00", "\xEF\xBF\xBD\xF0\x9F\x98\x80", false},
        // Ctrl-Z first on a line ends the input; nothing after it is read.
        {u"\x1A\r\n", "", true},
        {u"\x1A"
         u"5\r\n",
         "", true},
        {u"7\r\n\x1A\r\n8\r\n", "7\r\n", true},
        // Elsewhere it is a character of a word, as any other control character.
        {u"7\x1A\r\n", "7\x1A\r\n", false},
        {u" \x1A\r\n", " \x1A\r\n", false},
    };
    for (const InputCase& c : cases) {
        ConsoleInputDecoder decoder;
        const std::string bytes = decode(decoder, c.typed);
        EXPECT_EQ(bytes, c.bytes) << "case " << &c - cases.data();
        EXPECT_EQ(decoder.ended(), c.ended) << "case " << &c - cases.data();
        EXPECT_LE(bytes.size(), ConsoleInputDecoder::max_bytes(c.typed.size()));
    }
}

TEST(ConsoleInputDecoder, APairSplitBetweenTwoReadsIsOneCharacter) {
    ConsoleInputDecoder decoder;
    EXPECT_EQ(decode(decoder, u"a\xD83D"), "a");
    EXPECT_EQ(decode(decoder, u"\xDE00\r\n"), "\xF0\x9F\x98\x80\r\n");
}

TEST(ConsoleInputDecoder, HalfAPairAtTheEndOfOneReadAndNoSecondHalfIsReplaced) {
    ConsoleInputDecoder decoder;
    EXPECT_EQ(decode(decoder, u"\xD83D"), "");
    EXPECT_EQ(decode(decoder, u"\r\n"), "\xEF\xBF\xBD\r\n");
}

TEST(ConsoleInputDecoder, CtrlZRuleFollowsLinesAcrossReads) {
    ConsoleInputDecoder decoder;
    EXPECT_EQ(decode(decoder, u"12"), "12");
    EXPECT_EQ(decode(decoder, u"\x1A"), "\x1A");  // mid-line: a character
    EXPECT_FALSE(decoder.ended());
    EXPECT_EQ(decode(decoder, u"\r\n"), "\r\n");
    EXPECT_EQ(decode(decoder, u"\x1A\r\n"), "");  // first on the next line: the end
    EXPECT_TRUE(decoder.ended());
    EXPECT_EQ(decode(decoder, u"3\r\n"), "");  // the end is final
}

// What the user sees: the decoded bytes through the real loop.
TEST(ConsoleInputDecoder, TypedKoreanOrAnEmojiIsOneWrongAnswer) {
    const std::vector<std::pair<std::u16string, std::string>> sessions = {
        {u"잘못\r\n0\r\n", "PWP"},
        {u"\U0001F600\r\n0\r\n", "PWP"},
        {u"7\r\n한 \U0001F600 7\r\n\x1A\r\n", "P7PWPWP7P"},
        {u"\x1A\r\n7\r\n", "P"},  // the end of input, as 0 is
    };
    for (const auto& [typed, script] : sessions) {
        StringSource source(decode_whole(typed));
        StringSink sink;
        ASSERT_EQ(run_times_table(source, sink, cp949_texts).ending, Outcome::finished);
        EXPECT_EQ(sink.text, session(script)) << "script " << script;
    }
}

TEST(ExpandLineEnds, EveryLineFeedBecomesCrLf) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"7*1=  7\n", "7*1=  7\r\n"},
        {"\n\n", "\r\n\r\n"},
        {"no line end", "no line end"},
        {"\r\n", "\r\r\n"},  // as the runtime's text mode writes it
    };
    for (const auto& [bytes, expected] : cases) {
        std::string out(2 * bytes.size(), '\0');
        out.resize(expand_line_ends(bytes, out.data()));
        EXPECT_EQ(out, expected);
    }
}

}  // namespace
