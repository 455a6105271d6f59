/* The reference the benchmark measures gugudan against: the same loop written
 * the plain way, one printf per row and scanf per number, with the same bytes
 * out. The screen is never cleared here: the benchmark's output is not a terminal. */
#include <stdio.h>

static const char prompt[] =
    "\x0a\x31\xba\xce\xc5\xcd\x20\x39\xb1\xee\xc1\xf6\x20\xc1\xa4\xbc\xf6\x20\xc0\xd4"
    "\xb7\xc2\x2f\x20\xb8\xee\xb4\xdc\x20\x3a\x28\x30\xc0\xba\xc1\xbe\xb7\xe1\x29";
static const char wrong_input[] =
    "\xc0\xdf\xb8\xf8\x20\xc0\xd4\xb7\xc2\x20\xc7\xcf\xbc\xcc\xbd\xc0\xb4\xcf\xb4\xd9";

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
