#include "token_reader.h"

namespace {

// Exactly the bytes scanf's white space is in the "C" locale (space, and tab up to
// carriage return); bytes of Korean text and other high bytes are never white
// space, whatever the locale says.
bool is_white_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The largest magnitude a 32-bit number has: that of the most negative one, 2^31,
// one past the largest positive one. Accumulating stops just past it, so a number
// of a million digits neither overflows nor wraps.
constexpr std::int64_t magnitude_limit = std::int64_t{1} << 31;

}  // namespace

Token TokenReader::read_token() {
    skip_white_space();
    if (!fill()) {
        return error_ != 0 ? Token{Token::read_error, 0, error_} : Token{Token::end_of_input};
    }

    bool negative = false;
    if (buffer_[start_] == '+' || buffer_[start_] == '-') {
        negative = buffer_[start_] == '-';
        ++start_;
    }
    if (!fill() || !is_digit(buffer_[start_])) {
        drop_word();
        if (error_ != 0) {
            return Token{Token::read_error, 0, error_};
        }
        return Token{Token::word};
    }

    const std::int64_t magnitude = read_digits();
    if (error_ != 0) {
        return Token{Token::read_error, 0, error_};
    }
    const std::int64_t largest = negative ? magnitude_limit : magnitude_limit - 1;
    if (magnitude > largest) {
        return Token{Token::out_of_range};
    }
    return Token{Token::number, static_cast<std::int32_t>(negative ? -magnitude : magnitude)};
}

bool TokenReader::refill() {
    if (ended_ || error_ != 0) {
        return false;
    }
    const ByteSource::Result result = source_.read(buffer_.get(), buffer_size);
    start_ = 0;
    end_ = result.count;
    if (result.count == 0) {
        if (result.error != 0) {
            error_ = result.error;
        } else {
            ended_ = true;
        }
        return false;
    }
    return true;
}

// Runs over what is buffered and only stops to refill at its end, so the common
// case of a short token inside the buffer costs a few instructions a byte.
template <typename Take>
void TokenReader::consume_while(Take take) {
    while (fill()) {
        while (start_ < end_ && take(buffer_[start_])) {
            ++start_;
        }
        if (start_ < end_) {
            return;
        }
    }
}

void TokenReader::skip_white_space() {
    consume_while(is_white_space);
}

std::int64_t TokenReader::read_digits() {
    std::int64_t magnitude = 0;
    consume_while([&magnitude](char c) {
        if (!is_digit(c)) {
            return false;
        }
        if (magnitude <= magnitude_limit) {
            magnitude = magnitude * 10 + (c - '0');
        }
        return true;
    });
    return magnitude;
}

void TokenReader::drop_word() {
    consume_while([](char c) { return !is_white_space(c); });
}
