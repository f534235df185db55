/* Start-up shared by the boards: the reset handler copies .data, clears .bss and calls main.
 * Nothing else runs before main: there are no constructors to call (see sections.ld). */
#include "board.h"

#include <stdint.h>
#include <string.h>

extern uint32_t _sidata[], _sdata[], _edata[], _sbss[], _ebss[];
int main(void);

void Reset_Handler(void) {
    memcpy(_sdata, _sidata, (size_t)((char*)_edata - (char*)_sdata));
    memset(_sbss, 0, (size_t)((char*)_ebss - (char*)_sbss));
    main();
    for (;;) {
    }
}

/* Any exception or interrupt a board does not handle stops the node where a debugger sees it. */
void Default_Handler(void) {
    for (;;) {
    }
}

/* Semihosting: a trap to the debugger (or qemu with -semihosting-config enable=on). Only the
 * self-test image uses it; on a board without a debugger the trap faults. */
static int Semihost(int operation, const void* argument) {
    register int r0 __asm__("r0") = operation;
    register const void* r1 __asm__("r1") = argument;
    __asm__ volatile("bkpt 0xAB" : "+r"(r0) : "r"(r1) : "memory");
    return r0;
}

enum { SysWrite0 = 0x04, SysExitExtended = 0x20, ApplicationExit = 0x20026 };

void SemihostWrite(const char* text) {
    Semihost(SysWrite0, text);
}

void SemihostExit(int status) {
    const uint32_t block[2] = {ApplicationExit, (uint32_t)status};
    Semihost(SysExitExtended, block);
    for (;;) {
    }
}
