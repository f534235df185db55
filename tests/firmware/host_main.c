/* Runs the node firmware's self-test on the host; exits with the number of failures. */
#include "selftest.h"

#include <stdio.h>

static void Print(const char* line) {
    puts(line);
}

int main(void) {
    return SelfTest(Print) == 0 ? 0 : 1;
}
