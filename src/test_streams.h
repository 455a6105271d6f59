#pragma once

// In-memory stand-ins for standard input and output, for the unit tests.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "byte_stream.h"
#include "texts.h"
#include "times_table.h"

/// Hands out a string in pieces of the given sizes (the last size repeats), then
/// end of input — or `error`, if one is set.
class StringSource : public ByteSource {
  public:
    explicit StringSource(std::string text, std::vector<std::size_t> piece_sizes = {})
        : text_(std::move(text)), piece_sizes_(std::move(piece_sizes)) {}

    int error = 0;
    int reads = 0;

    Result read(char* buffer, std::size_t capacity) override {
        ++reads;
        if (position_ == text_.size()) {
            return Result{0, error};
        }
        std::size_t count = std::min(capacity, text_.size() - position_);
        if (!piece_sizes_.empty()) {
            const std::size_t piece =
                piece_sizes_[std::min(piece_index_++, piece_sizes_.size() - 1)];
            count = std::min(count, std::max<std::size_t>(piece, 1));
        }
        std::memcpy(buffer, text_.data() + position_, count);
        position_ += count;
        return Result{count, 0};
    }

  private:
    std::string text_;
    std::vector<std::size_t> piece_sizes_;
    std::size_t position_ = 0;
    std::size_t piece_index_ = 0;
};

/// Collects what is written; fails with `error` once `room` bytes are exceeded.
class StringSink : public ByteSink {
  public:
    std::string text;
    std::vector<std::size_t> writes;
    std::size_t room = std::string::npos;
    int error = 0;

    int write(const char* data, std::size_t size) override {
        if (size > room - std::min(room, text.size())) {
            return error;
        }
        text.append(data, size);
        writes.push_back(size);
        return 0;
    }
};

/// A session, written as what the program says: P for the prompt (with the line
/// feed after it), W for the wrong-input message, a digit for that table.
inline std::string session(const std::string& script, const Texts& texts = cp949_texts) {
    std::string out;
    for (const char part : script) {
        if (part == 'P') {
            out += std::string(texts.prompt) + "\n";
        } else if (part == 'W') {
            out += texts.wrong_input;
        } else {
            out += table_rows(part - '0');
        }
    }
    return out;
}
