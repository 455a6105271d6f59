// Runs the times-table loop on arbitrary input and checks what it says against a
// plain model of the same rules, written out separately below.
//
// Layout of a fuzz input:
//   byte 0         bit 0: UTF-8 texts; bits 1-4: how many piece-size bytes follow
//   next bytes     the sizes (1 to 256) in which the input is handed over; the last
//                  repeats, and with none the input comes in one piece
//   the rest       the input itself
//
// Checked on every run: the loop finishes with status 0; it asks for input no more
// often than the input has bytes, plus the final end; what it writes is exactly the
// model's session, and no more than a small multiple of the input; and handing the
// input over in pieces writes the same bytes as handing it over whole.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "test_streams.h"
#include "texts.h"
#include "times_table.h"

namespace {

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_decimal(char c) {
    return c >= '0' && c <= '9';
}

// The session the rules call for, from the whole input at once: words split at
// white space, a number's value told from its digits without converting them.
std::string model_session(std::string_view in, const Texts& texts) {
    const std::string prompt_line = std::string(texts.prompt) + "\n";
    std::string out = prompt_line;
    std::size_t i = 0;
    for (;;) {
        while (i < in.size() && is_blank(in[i])) {
            ++i;
        }
        if (i == in.size()) {
            return out;  // end of input
        }
        const bool negative = in[i] == '-';
        std::size_t digits = (in[i] == '+' || in[i] == '-') ? i + 1 : i;
        if (digits < in.size() && is_decimal(in[digits])) {
            while (digits < in.size() && in[digits] == '0') {
                ++digits;
            }
            std::size_t end = digits;
            while (end < in.size() && is_decimal(in[end])) {
                ++end;
            }
            i = end;  // whatever follows the digits is read next
            if (end == digits) {
                return out;  // all zeros: 0 ends the program
            }
            if (end - digits == 1 && !negative) {
                const int factor = in[digits] - '0';
                for (int multiplier = 1; multiplier <= 9; ++multiplier) {
                    char row[16];
                    std::snprintf(row, sizeof row, "%d*%d= %2d\n", factor, multiplier,
                                  factor * multiplier);
                    out += row;
                }
            } else {
                out += texts.wrong_input;  // negative, or 10 and above
            }
        } else {
            while (i < in.size() && !is_blank(in[i])) {
                ++i;
            }
            out += texts.wrong_input;  // not a number: dropped up to white space
        }
        out += prompt_line;
    }
}

struct Run {
    std::string output;
    int reads;
};

Run run(std::string_view input, std::vector<std::size_t> pieces, const Texts& texts) {
    StringSource source{std::string(input), std::move(pieces)};
    StringSink sink;
    const Outcome outcome = run_times_table(source, sink, texts);
    require(outcome.ending == Outcome::finished, "the loop finishes");
    return Run{sink.text, source.reads};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const Texts& texts = (data[0] & 1) != 0 ? utf8_texts : cp949_texts;
    std::size_t piece_count = (data[0] >> 1) & 0x0f;
    if (piece_count > size - 1) {
        piece_count = size - 1;
    }
    std::vector<std::size_t> pieces;
    for (std::size_t k = 0; k < piece_count; ++k) {
        pieces.push_back(std::size_t{data[1 + k]} + 1);
    }
    const std::string_view input(reinterpret_cast<const char*>(data) + 1 + piece_count,
                                 size - 1 - piece_count);

    const Run whole = run(input, {}, texts);
    const Run in_pieces = run(input, pieces, texts);

    require(whole.output == model_session(input, texts), "the session follows the rules");
    require(in_pieces.output == whole.output, "pieces change nothing");
    require(static_cast<std::size_t>(in_pieces.reads) <= input.size() + 1,
            "every read but the last brings input");
    // Every answer consumes at least one byte of input, and the longest (a table
    // and its prompt, 125 bytes in UTF-8) is under 128 bytes.
    require(whole.output.size() <= 128 + 128 * input.size(), "output bounded by input");
    return 0;
}
