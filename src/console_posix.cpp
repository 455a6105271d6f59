#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <string_view>

#include "console.h"
#include "locale_encoding.h"

namespace console {

namespace {

// Whether a failed call may simply be made again. A descriptor left non-blocking
// by an earlier program on the same terminal or pipe answers EAGAIN where a
// blocking one would wait: that is no error, so wait for it here.
bool can_retry(int error, int descriptor, short event) {
    if (error == EINTR) {
        return true;
    }
    if (error != EAGAIN && error != EWOULDBLOCK) {
        return false;
    }
    pollfd ready{descriptor, event, 0};
    while (poll(&ready, 1, -1) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

class StandardInput : public ByteSource {
  public:
    Result read(char* buffer, std::size_t capacity) override {
        for (;;) {
            const ssize_t count = ::read(STDIN_FILENO, buffer, capacity);
            if (count >= 0) {
                return Result{static_cast<std::size_t>(count), 0};
            }
            if (const int error = errno; !can_retry(error, STDIN_FILENO, POLLIN)) {
                return Result{0, error};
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
                if (const int error = errno; !can_retry(error, STDOUT_FILENO, POLLOUT)) {
                    return error;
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

int close_standard_output() {
    // Some file systems (NFS, many FUSE ones) report a failed write only here. On
    // Linux the descriptor is gone even when close is interrupted, so EINTR is no
    // failure to report.
    if (close(STDOUT_FILENO) != 0 && errno != EINTR) {
        return errno;
    }
    return 0;
}

bool wants_utf8() {
    return locale_means_utf8(getenv("LC_ALL"), getenv("LC_CTYPE"), getenv("LANG"));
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
