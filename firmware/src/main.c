/* The node firmware: one KIVO node on the board's UART, idle in wfi between bytes. Built with
 * KIVO_SELFTEST it runs the self-test instead and ends the emulator (semihosting) with its status:
 * 0 passed, 1 failed. */
#include "board.h"
#include "node.h"
#include "selftest.h"

#ifndef KIVO_NODE_ADDRESS
#define KIVO_NODE_ADDRESS 4
#endif

#if defined(KIVO_SELFTEST)

static void Log(const char* line) {
    SemihostWrite(line);
    SemihostWrite("\n");
}

int main(void) {
    SemihostExit(SelfTest(Log) == 0 ? 0 : 1);
    return 0;
}

#else

int main(void) {
    BoardInit();
    NodeStart(KIVO_NODE_ADDRESS);
    for (;;) {
        int b;
        while ((b = BoardRead()) >= 0)
            NodeReceive((uint8_t)b, BoardWrite);
        BoardIdle();
    }
}

#endif
