// Prints what the program shows before it first waits for input, in UTF-8: the
// web page's first screen. Run once at build time and written into index.html,
// so the page shows the program's own first prompt while the program loads;
// the program then clears it and writes the same text.
#include <cstdio>

#include "byte_stream.h"
#include "texts.h"
#include "times_table.h"

namespace {

// Ends the input at the first read: everything written before it is the first
// screen, and the loop ends as it does at the end of any input.
class NoInput : public ByteSource {
  public:
    Result read(char*, std::size_t) override { return Result{0, 0}; }
};

class StandardOutput : public ByteSink {
  public:
    int write(const char* data, std::size_t size) override {
        return std::fwrite(data, 1, size, stdout) == size ? 0 : 1;
    }
};

}  // namespace

int main() {
    NoInput input;
    StandardOutput output;
    const Outcome outcome = run_times_table(input, output, utf8_texts);
    return outcome.ending == Outcome::finished && std::fflush(stdout) == 0 ? 0 : 1;
}
