#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <errno.h>
#include <stdlib.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "console.h"
#include "windows_console_codec.h"

// A console window is read and written as characters (UTF-16), so the Korean shows
// as Korean whatever code page the console is set to, and typed Korean arrives as
// the characters it is. Files and pipes keep the bytes a text-mode Windows program
// writes: the code page 949 (or UTF-8) text with CR LF line ends.

namespace console {

namespace {

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0;
}

// Console calls fail with a system error code; the program reports errno codes.
int errno_of(DWORD error) {
    switch (error) {
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
            return EPIPE;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_INVALID_HANDLE:
            return EBADF;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        default:
            return EIO;
    }
}

class ConsoleInput : public ByteSource {
  public:
    explicit ConsoleInput(HANDLE handle) : handle_(handle) {}

    // ReadConsoleA and ReadFile, and so the runtime's _read, hand back a NUL for
    // every non-ASCII character typed when the input code page is UTF-8;
    // ReadConsoleW is the one read that gets them right.
    Result read(char* buffer, std::size_t capacity) override {
        if (capacity < ConsoleInputDecoder::max_bytes(1)) {
            return Result{0, EINVAL};
        }
        const std::size_t room =
            std::min(units_.size(), ConsoleInputDecoder::max_units_for(capacity));
        while (!decoder_.ended()) {
            DWORD count = 0;
            if (!ReadConsoleW(handle_, units_.data(), static_cast<DWORD>(room), &count, nullptr)) {
                return Result{0, errno_of(GetLastError())};
            }
            if (count == 0) {
                return Result{0, 0};  // as the runtime also takes it: the end of input
            }
            const std::size_t bytes =
                decoder_.decode(std::u16string_view(units_.data(), count), buffer);
            if (bytes > 0) {
                return Result{bytes, 0};
            }
            // Half a surrogate pair so far, whose second half is still to come; or
            // Ctrl-Z, and the loop ends.
        }
        return Result{0, 0};
    }

  private:
    HANDLE handle_;
    ConsoleInputDecoder decoder_;
    std::array<char16_t, 4096> units_;
};

// Redirected input is read in binary, with the rules of a text-mode program kept
// here: CR LF ends a line (the reader takes the CR as white space), and a Ctrl-Z
// byte ends the input wherever it stands. The runtime's own text mode would also
// hold back an answer that ends in a lone CR until another byte arrives.
class RedirectedInput : public ByteSource {
  public:
    explicit RedirectedInput(HANDLE handle) : handle_(handle) {}

    Result read(char* buffer, std::size_t capacity) override {
        if (ended_) {
            return Result{0, 0};
        }
        const DWORD limit = capacity > MAXDWORD ? MAXDWORD : static_cast<DWORD>(capacity);
        DWORD count = 0;
        if (!ReadFile(handle_, buffer, limit, &count, nullptr)) {
            const DWORD error = GetLastError();
            // A pipe whose writer has gone says so with an error; it is the end.
            if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) {
                return Result{0, 0};
            }
            return Result{0, errno_of(error)};
        }
        if (const void* ctrl_z = std::memchr(buffer, end_of_text, count); ctrl_z != nullptr) {
            ended_ = true;
            count = static_cast<DWORD>(static_cast<const char*>(ctrl_z) - buffer);
            if (count == 0) {
                return Result{0, 0};
            }
        }
        return Result{count, 0};
    }

  private:
    static constexpr char end_of_text = '\x1a';  // Ctrl-Z

    HANDLE handle_;
    bool ended_ = false;
};

// Hands the bytes to write_block in blocks of at most block_size, each converted
// into a buffer of fixed size, stopping at the first failure.
template <typename WriteBlock>
int write_in_blocks(const char* data, std::size_t size, std::size_t block_size,
                    WriteBlock write_block) {
    while (size > 0) {
        const std::size_t block = std::min(size, block_size);
        if (const int error = write_block(std::string_view(data, block)); error != 0) {
            return error;
        }
        data += block;
        size -= block;
    }
    return 0;
}

class ConsoleOutput : public ByteSink {
  public:
    explicit ConsoleOutput(HANDLE handle) : handle_(handle) {}

    int write(const char* data, std::size_t size) override {
        return write_in_blocks(data, size, block_bytes, [this](std::string_view block) {
            return write_units(encoder_.encode(block, units_.data()));
        });
    }

  private:
    // Small enough that one WriteConsoleW stays well inside what old consoles take.
    static constexpr std::size_t block_bytes = 4096;

    int write_units(std::size_t count) {
        return write_all(units_.data(), count,
                         [this](const char16_t* part, std::size_t room, std::size_t& written) {
                             DWORD count_written = 0;
                             if (!WriteConsoleW(handle_, part, static_cast<DWORD>(room),
                                                &count_written, nullptr)) {
                                 return errno_of(GetLastError());
                             }
                             written = count_written;
                             return 0;
                         });
    }

    HANDLE handle_;
    ConsoleOutputEncoder encoder_;
    std::array<char16_t, ConsoleOutputEncoder::max_units(block_bytes)> units_;
};

// The bytes the runtime's text mode would write, CR LF line ends included, but in
// large blocks: text mode hands them to the system a few hundred bytes at a time.
// WriteFile rather than the runtime's _write, which takes a short write (a full
// disk) as a failure and reports whatever error code was left over from before.
class RedirectedOutput : public ByteSink {
  public:
    explicit RedirectedOutput(HANDLE handle) : handle_(handle) {}

    int write(const char* data, std::size_t size) override {
        // Each line feed may become two bytes.
        return write_in_blocks(data, size, lines_.size() / 2, [this](std::string_view block) {
            return write_lines(lines_.data(), expand_line_ends(block, lines_.data()));
        });
    }

  private:
    int write_lines(const char* data, std::size_t size) {
        return write_all(
            data, size, [this](const char* part, std::size_t room, std::size_t& written) {
                DWORD count = 0;
                if (!WriteFile(handle_, part, static_cast<DWORD>(room), &count, nullptr)) {
                    return errno_of(GetLastError());
                }
                written = count;
                return 0;
            });
    }

    HANDLE handle_;
    std::array<char, 64 * 1024> lines_;
};

}  // namespace

void clear_if_terminal() {
    // Redirected, cmd's cls would write a form feed into the file; a window is
    // the only thing there is to clear.
    if (is_console(GetStdHandle(STD_OUTPUT_HANDLE))) {
        system("cls");
    }
}

bool wants_utf8() {
    // A console is written characters, converted from the UTF-8 texts.
    return is_console(GetStdHandle(STD_OUTPUT_HANDLE)) || GetConsoleOutputCP() == CP_UTF8;
}

ByteSource& standard_input() {
    const HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
    if (is_console(handle)) {
        static ConsoleInput input(handle);
        return input;
    }
    static RedirectedInput input(handle);
    return input;
}

ByteSink& standard_output() {
    const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    if (is_console(handle)) {
        static ConsoleOutput output(handle);
        return output;
    }
    static RedirectedOutput output(handle);
    return output;
}

int close_standard_output() {
    // Every WriteFile and WriteConsoleW has already reported its own failure; a
    // handle's close reports none of them.
    return 0;
}

}  // namespace console
