#pragma once

#include "byte_stream.h"

// Everything that differs between platforms. Each platform has a file of its own
// (console_posix.cpp, ...), chosen by the build; nothing else in the program knows
// which one it runs on.
namespace console {

/// Empties the screen and homes the cursor, but only when standard output is a
/// terminal: output to a file or a pipe starts with the first prompt.
void clear_if_terminal();

/// True when the terminal expects UTF-8 rather than the program's home code page.
bool wants_utf8();

/// Raw, unbuffered standard input; retries reads that a signal interrupted.
class StandardInput : public ByteSource {
  public:
    Result read(char* buffer, std::size_t capacity) override;
};

/// Raw, unbuffered standard output; writes everything or reports why not.
class StandardOutput : public ByteSink {
  public:
    int write(const char* data, std::size_t size) override;
};

}  // namespace console
