#include "windows_console_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expected_texts.inc"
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
    EXPECT_EQ(encode_whole(utf8_texts.prompt), u"\r\n" + std::u16string(expected_prompt));
    EXPECT_EQ(encode_whole(utf8_texts.wrong_input), expected_wrong_input);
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

// Every edge of every UTF-8 sequence length and of the surrogate ranges, read both
// ways. A row with both sides filled is valid and must also survive the round trip
// UTF-16 -> UTF-8 -> UTF-16; a row with one side empty is broken in that direction
// only, and shows what that side turns into.
struct CodecCase {
    const char* what;
    std::string bytes;     // UTF-8, as the program writes it or the reader gets it
    std::u16string units;  // UTF-16, as the console takes or hands it back
    enum Direction { both, bytes_to_units, units_to_bytes } direction;
};

TEST(ConsoleCodec, EveryBoundaryOfUtf8AndUtf16) {
    const std::u16string fffd = u"\uFFFD";
    const std::string fffd_bytes = "\xEF\xBF\xBD";
    const std::vector<CodecCase> cases = {
        {"U+007F, the last single byte", "\x7F", u"\u007F", CodecCase::both},
        // The lead byte must be written first, and the sequence waits for one more byte.
        {"U+0080, the first of two bytes", "\xC2\x80", u"\u0080", CodecCase::both},
        {"U+00E9, a typed accent", "\xC3\xA9", u"\u00E9", CodecCase::both},
        {"U+07FF, the last of two bytes", "\xDF\xBF", u"\u07FF", CodecCase::both},
        // E0 is a lead byte, with a narrower range for its first continuation.
        {"U+0800, the first of three bytes", "\xE0\xA0\x80", u"\u0800", CodecCase::both},
        {"U+D7FF, the last before the surrogates", "\xED\x9F\xBF", u"\uD7FF", CodecCase::both},
        // The first continuation of a lead other than E0 may be as low as 80; and
        // E000 is no surrogate.
        {"U+E000, the first after the surrogates", "\xEE\x80\x80", u"\uE000", CodecCase::both},
        {"U+FFFF, the last of three bytes", "\xEF\xBF\xBF", u"\uFFFF", CodecCase::both},
        {"U+10000, the first of four bytes: D800 DC00", "\xF0\x90\x80\x80", u"\xD800\xDC00",
         CodecCase::both},
        {"U+103FF: D800 DFFF", "\xF0\x90\x8F\xBF", u"\xD800\xDFFF", CodecCase::both},
        {"U+10FC00: DBFF DC00", "\xF4\x8F\xB0\x80", u"\xDBFF\xDC00", CodecCase::both},
        // Only here does a wrong shift of the four-byte lead show: the top bits are set.
        {"U+10FFFF, the last code point: DBFF DFFF", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF",
         CodecCase::both},

        // Half a pair alone is one U+FFFD; a high half waits for its partner, so a
        // letter follows it here.
        {"D800 alone", fffd_bytes + "z", u"\xD800z", CodecCase::units_to_bytes},
        {"DBFF alone", fffd_bytes + "z", u"\xDBFFz", CodecCase::units_to_bytes},
        {"DC00 alone", fffd_bytes, u"\xDC00", CodecCase::units_to_bytes},
        {"DFFF alone", fffd_bytes, u"\xDFFF", CodecCase::units_to_bytes},
        // DBFF is the last high half, never a low one: two high halves make no pair.
        {"D800 then DBFF", fffd_bytes + fffd_bytes + "z", u"\xD800\xDBFFz",
         CodecCase::units_to_bytes},

        // Lead bytes that can't start a sequence, and first continuations out of the
        // lead's range: each byte that can't go on is a U+FFFD of its own.
        {"C1: overlong", "\xC1\xBF", fffd + fffd, CodecCase::bytes_to_units},
        {"E0 9F: overlong", "\xE0\x9F\xBF", fffd + fffd + fffd, CodecCase::bytes_to_units},
        {"ED A0: a surrogate", "\xED\xA0\x80", fffd + fffd + fffd, CodecCase::bytes_to_units},
        {"F0 8F: overlong", "\xF0\x8F\xBF\xBF", fffd + fffd + fffd + fffd,
         CodecCase::bytes_to_units},
        {"F4 90: past U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd,
         CodecCase::bytes_to_units},
        {"F5: past U+10FFFF", "\xF5\x80\x80\x80", fffd + fffd + fffd + fffd,
         CodecCase::bytes_to_units},
    };
    for (const CodecCase& c : cases) {
        if (c.direction != CodecCase::units_to_bytes) {
            EXPECT_EQ(encode_whole(c.bytes), c.units) << c.what << ", bytes to units";
        }
        if (c.direction != CodecCase::bytes_to_units) {
            EXPECT_EQ(decode_whole(c.units), c.bytes) << c.what << ", units to bytes";
        }
        if (c.direction == CodecCase::both) {
            EXPECT_EQ(encode_whole(decode_whole(c.units)), c.units) << c.what << ", round trip";
        }
    }
}

struct InputCase {
    std::u16string typed;
    std::string bytes;
    bool ended;
};

TEST(ConsoleInputDecoder, MaxUnitsForIsTheInverseOfMaxBytes) {
    for (std::size_t bytes = 0; bytes < 64; ++bytes) {
        const std::size_t units = ConsoleInputDecoder::max_units_for(bytes);
        if (units > 0) {
            EXPECT_LE(ConsoleInputDecoder::max_bytes(units), bytes) << bytes;
        }
        EXPECT_GT(ConsoleInputDecoder::max_bytes(units + 1), bytes) << bytes;
    }
}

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
