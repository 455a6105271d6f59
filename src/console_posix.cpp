#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <string_view>

#include "console.h"
#include "locale_encoding.h"

namespace console {

namespace {

class StandardInput : public ByteSource {
  public:
    Result read(char* buffer, std::size_t capacity) override {
        for (;;) {
            const ssize_t count = ::read(STDIN_FILENO, buffer, capacity);
            if (count >= 0) {
                return Result{static_cast<std::size_t>(count), 0};
            }
            if (errno != EINTR) {
                return Result{0, errno};
            }
        }
    }
};

class StandardOutput : public ByteSink {
  public:
    int write(const char* data, std::size_t size) override {
        return write_all(data, size, [](const char* part, std::size_t room, std::size_t& written) {
            for (;;) {
                const ssize_t count = ::write(STDOUT_FILENO, part, room);
                if (count >= 0) {
                    written = static_cast<std::size_t>(count);
                    return 0;
                }
                if (errno != EINTR) {
                    return errno;
                }
            }
        });
    }
};

}  // namespace

void clear_if_terminal() {
    if (!isatty(STDOUT_FILENO)) {
        return;
    }
    // A dumb terminal would print these escapes as garbage rather than obey them.
    const char* term = getenv("TERM");
    if (term != nullptr && std::string_view(term) == "dumb") {
        return;
    }
    // Home the cursor, erase the screen, and erase the scrollback too, so the window
    // holds nothing but what this program writes. A failure here shows up again, and
    // is reported, when the first prompt is written.
    static constexpr std::string_view clear = "\x1b[H\x1b[2J\x1b[3J";
    standard_output().write(clear.data(), clear.size());
}

bool wants_utf8() {
    return locale_names_utf8(getenv("LC_ALL"), getenv("LC_CTYPE"), getenv("LANG"));
}

ByteSource& standard_input() {
    static StandardInput input;
    return input;
}

ByteSink& standard_output() {
    static StandardOutput output;
    return output;
}

}  // namespace console
