#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <errno.h>
#include <io.h>
#include <stdlib.h>
#include <windows.h>

#include <climits>

#include "console.h"

// Standard input and output stay in the runtime's text mode: each line feed goes
// out as CR LF, CR LF comes in as a line feed, and Ctrl-Z ends console input.

namespace console {

namespace {

bool is_console(DWORD which) {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

}  // namespace

void clear_if_terminal() {
    // Redirected, cmd's cls would write a form feed into the file; a window is
    // the only thing there is to clear.
    if (is_console(STD_OUTPUT_HANDLE)) {
        system("cls");
    }
}

bool wants_utf8() {
    return GetConsoleOutputCP() == CP_UTF8;
}

ByteSource::Result StandardInput::read(char* buffer, std::size_t capacity) {
    const unsigned int limit = capacity > INT_MAX ? INT_MAX : static_cast<unsigned int>(capacity);
    const int count = _read(0, buffer, limit);
    if (count < 0) {
        return Result{0, errno};
    }
    return Result{static_cast<std::size_t>(count), 0};
}

int StandardOutput::write(const char* data, std::size_t size) {
    while (size > 0) {
        const unsigned int chunk = size > INT_MAX ? INT_MAX : static_cast<unsigned int>(size);
        const int count = _write(1, data, chunk);
        if (count < 0) {
            return errno;
        }
        if (count == 0) {
            return EIO;  // no progress and no reason: stop rather than spin
        }
        data += count;
        size -= static_cast<std::size_t>(count);
    }
    return 0;
}

}  // namespace console
