/* The reference the benchmark measures gugudan against: the same loop written
 * the plain way, one printf per row and scanf per number, with the same bytes
 * out. The screen is never cleared here: the benchmark's output is not a terminal. */
#include <stdio.h>

/* PROMPT_TEXT and WRONG_INPUT_TEXT, in code page 949, from the tests' texts. */
#include "expected_texts.h"

static const char prompt[] = "\n" PROMPT_TEXT;
static const char wrong_input[] = WRONG_INPUT_TEXT;

int main(void) {
    int factor = 0;
    for (;;) {
        puts(prompt);
        if (scanf("%d", &factor) != 1 || factor == 0) {
            return 0;
        }
        if (factor < 0 || factor > 9) {
            printf("%s", wrong_input);
            continue;
        }
        for (int multiplier = 1; multiplier <= 9; ++multiplier) {
            printf("%d*%d= %2d\n", factor, multiplier, factor * multiplier);
        }
    }
}
