#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "byte_stream.h"

/// What one read of the input found.
struct Token {
    enum Kind {
        number,        ///< a whole number that fits in 32 bits; see `value`
        out_of_range,  ///< a whole number beyond the 32-bit range, however long
        word,          ///< a word with no digit after its optional sign; it has been dropped
        end_of_input,
        read_error,  ///< see `error`
    };

    Kind kind;
    std::int32_t value = 0;
    int error = 0;
};

/// Turns input into numbers the way `scanf("%d")` reads them — white space skipped,
/// an optional sign, decimal digits, whatever follows left for the next read — but
/// with a distinct answer for everything `scanf` gets wrong: numbers too large to
/// hold are reported as such instead of wrapping, a word that is not a number is
/// dropped instead of blocking the input forever, and end of input is its own result.
///
/// Memory stays fixed: digits and words are consumed as they stream past, never
/// gathered, so a word of any length costs nothing more than a short one.
class TokenReader {
  public:
    static constexpr std::size_t buffer_size = 64 * 1024;

    explicit TokenReader(ByteSource& source) : source_(source) {}

    /// The next number, word, end of input or read error. Every result but the last
    /// two has consumed at least one byte, so a caller that loops until one of
    /// those two always finishes.
    Token read_token();

  private:
    /// Makes sure a byte is buffered; false at end of input or on an error.
    bool fill() { return start_ < end_ || refill(); }
    bool refill();
    /// Consumes bytes for as long as `take` accepts them, refilling as needed.
    template <typename Take>
    void consume_while(Take take);
    void skip_white_space();
    /// The magnitude of the digits from here on, held at just past the 32-bit range.
    std::int64_t read_digits();
    void drop_word();

    ByteSource& source_;
    // On the heap: the program starts on the smallest stack a shell allows.
    std::unique_ptr<char[]> buffer_{new char[buffer_size]};
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    bool ended_ = false;  // end of input is final, even on a terminal that would read on
    int error_ = 0;
};
