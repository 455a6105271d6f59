#include <emscripten.h>

#include "console.h"

// In a browser the "terminal" is the page (web/page/session.js): it shows what the program
// writes, clears its screen on request, and hands over each line the user enters.
// Reading waits for the page through Asyncify, which suspends the program and
// returns to the browser's event loop, so the loop's blocking read blocks nothing.

// clang-format off
EM_JS(void, page_write, (const char* data, std::size_t size), {
    Module.terminal.write(HEAPU8.subarray(data, data + size));
});

EM_JS(void, page_clear, (), {
    Module.terminal.clear();
});

EM_ASYNC_JS(std::size_t, page_read, (char* buffer, std::size_t capacity), {
    const bytes = await Module.terminal.read(capacity);
    HEAPU8.set(bytes, buffer);
    return bytes.length;
});
// clang-format on

namespace console {

namespace {

class PageInput : public ByteSource {
  public:
    Result read(char* buffer, std::size_t capacity) override {
        return Result{page_read(buffer, capacity), 0};
    }
};

class PageOutput : public ByteSink {
  public:
    int write(const char* data, std::size_t size) override {
        page_write(data, size);
        return 0;
    }
};

}  // namespace

void clear_if_terminal() {
    page_clear();
}

bool wants_utf8() {
    return true;  // the page's text is Unicode, decoded from UTF-8
}

ByteSource& standard_input() {
    static PageInput input;
    return input;
}

ByteSink& standard_output() {
    static PageOutput output;
    return output;
}

int close_standard_output() {
    return 0;
}

}  // namespace console
