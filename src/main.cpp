/*
 * Runs one session on the standard streams, in an encoding chosen once before it starts, and turns
 * its outcome into the exit status: 0 when finished, 1 with a message on stderr after a failed
 * read or write.
 */
#include <cstdio>
#include <cstring>

#include "console.h"
#include "texts.h"
#include "times_table.h"

namespace {

int report_failure(const char* what, int error) {
    std::fprintf(stderr, "gugudan: %s: %s\n", what, std::strerror(error));
    return 1;
}

}  // namespace

// Arguments are ignored: the program has nothing to be told before it starts.
int main() {
    console::clear_if_terminal();
    const Texts& texts = console::wants_utf8() ? utf8_texts : cp949_texts;

    Outcome outcome = run_times_table(console::standard_input(), console::standard_output(), texts);
    if (outcome.ending == Outcome::finished) {
        // Closing can still report an error, which turns a finished session into a failed write.
        // After an earlier failure this is skipped, so the first error is the one reported.
        if (const int error = console::close_standard_output(); error != 0) {
            outcome = Outcome{Outcome::write_failed, error};
        }
    }

    switch (outcome.ending) {
        case Outcome::finished:
            return 0;
        case Outcome::read_failed:
            return report_failure("read error", outcome.error);
        case Outcome::write_failed:
            return report_failure("write error", outcome.error);
    }
    return 1;
}
