/*
 * Exits with 0 only when the library reports version 1.0.
 */
#include <kivo/kivo.h>

int main(void) {
    /* Major 1 is the low byte, minor 0 the high. */
    return DLLVersion() == 0x0001 ? 0 : 1;
}
