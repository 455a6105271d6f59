#pragma once

#include <cerrno>
#include <cstddef>

// The loop talks to these two interfaces rather than to file descriptors, so that
// tests can run it on strings and the platform files can stay small.

/// A place bytes are read from: standard input, or a string in tests.
class ByteSource {
  public:
    struct Result {
        std::size_t count;  ///< bytes stored; 0 with error 0 means end of input
        int error;          ///< errno-style code of a failed read, else 0
    };

    /// Waits for at least one byte, end of input or an error.
    virtual Result read(char* buffer, std::size_t capacity) = 0;

  protected:
    ~ByteSource() = default;
};

/// A place bytes are written to: standard output, or a string in tests.
class ByteSink {
  public:
    /// Writes all of `data` and returns 0, or returns the errno-style code of the failure.
    virtual int write(const char* data, std::size_t size) = 0;

  protected:
    ~ByteSink() = default;
};

/// Calls `write_some(data, size, written)` until all of `data` is written. It
/// writes what it can, sets `written`, and returns 0 or the errno-style code of
/// its failure, which write_all returns at once.
template <typename Unit, typename WriteSome>
int write_all(const Unit* data, std::size_t size, WriteSome write_some) {
    while (size > 0) {
        std::size_t written = 0;
        if (const int error = write_some(data, size, written); error != 0) {
            return error;
        }
        if (written == 0) {
            return EIO;  // no progress and no reason: stop rather than spin
        }
        data += written;
        size -= written;
    }
    return 0;
}
