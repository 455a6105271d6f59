#pragma once

#include "byte_stream.h"

// Everything that differs between platforms. Each platform has a file of its own
// (console_posix.cpp, ...), chosen by the build; nothing else in the program knows
// which one it runs on.
namespace console {

/// Empties the screen and homes the cursor, but only when standard output is a
/// terminal: output to a file or a pipe starts with the first prompt.
void clear_if_terminal();

/// True when standard output takes UTF-8 rather than the program's home code page.
bool wants_utf8();

/// Standard input: blocks until there is something to read; a signal that
/// interrupts the wait is not an error, nor is a descriptor left non-blocking.
ByteSource& standard_input();

/// Standard output, unbuffered: writes everything, waiting where it must, or
/// reports why not.
ByteSink& standard_output();

/// Closes standard output once everything is written; returns 0, or the
/// errno-style code of a failure the system reports only at the close.
int close_standard_output();

}  // namespace console
