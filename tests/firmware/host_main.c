/* Runs the node firmware's self-test on the host; exits with the number of failures. */
#include "selftest.h"

#include <kivo/kivo.h>

#include <stdio.h>

#if defined(KIVO_CLOCK_HOOK)
/* A fixed time: 2026-12-23 12:00. */
DateTime KivoClock(void) {
    return 46379.5;
}
#endif

static void Print(const char* line) {
    puts(line);
}

int main(void) {
    return SelfTest(Print) == 0 ? 0 : 1;
}
