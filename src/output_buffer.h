#pragma once

#include <cstddef>
#include <cstring>
#include <span>
#include <string_view>

#include "byte_stream.h"

/// Gathers output into large blocks. The buffer has a fixed size, so no amount of
/// output makes it grow; a full buffer is written out at once.
///
/// The first failed write is remembered and everything after it is dropped: the
/// caller checks error() and reports it, instead of the failure passing unseen.
///
/// The buffer is the caller's, so that it need not live on the stack.
class OutputBuffer {
  public:
    static constexpr std::size_t capacity = 64 * 1024;
    using Buffer = std::span<char, capacity>;

    OutputBuffer(ByteSink& sink, Buffer buffer) : sink_(sink), buffer_(buffer) {}

    void write(std::string_view bytes) {
        // After a failure the buffer still fills, but flush() never writes it out.
        if (bytes.size() <= capacity - used_) {
            std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
            used_ += bytes.size();
        } else {
            write_through(bytes);
        }
    }
    /// Hands everything buffered to the sink; returns false once any write has failed.
    bool flush();
    /// The errno-style code of the first failed write, or 0.
    int error() const { return error_; }

  private:
    void write_through(std::string_view bytes);
    void write_out(const char* data, std::size_t size);

    ByteSink& sink_;
    Buffer buffer_;
    std::size_t used_ = 0;
    int error_ = 0;
};
