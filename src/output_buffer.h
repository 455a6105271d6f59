#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

#include "byte_stream.h"

/// Gathers output into large blocks. The buffer has a fixed size, so no amount of
/// output makes it grow; a full buffer is written out at once.
///
/// The first failed write is remembered and everything after it is dropped: the
/// caller checks error() and reports it, instead of the failure passing unseen.
class OutputBuffer {
  public:
    static constexpr std::size_t capacity = 64 * 1024;

    explicit OutputBuffer(ByteSink& sink) : sink_(sink) {}

    /// A write that doesn't fit goes out after what is buffered, in full blocks, so
    /// that a write never straddles two blocks unless it is larger than one.
    void write(std::string_view bytes) {
        if (bytes.size() > capacity - used_) {
            flush();
        }
        while (bytes.size() > capacity) {
            append(bytes.substr(0, capacity));
            flush();
            bytes.remove_prefix(capacity);
        }
        append(bytes);
    }
    /// Hands everything buffered to the sink; returns false once any write has failed.
    bool flush();
    /// The errno-style code of the first failed write, or 0.
    int error() const { return error_; }

  private:
    // After a failure the buffer still fills, but flush() never writes it out.
    void append(std::string_view bytes) {
        std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
        used_ += bytes.size();
    }

    ByteSink& sink_;
    // On the heap: the program starts on the smallest stack a shell allows.
    std::unique_ptr<char[]> buffer_{new char[capacity]};
    std::size_t used_ = 0;
    int error_ = 0;
};
