/* The node firmware: one KIVO node on the board's UART, idle in wfi between bytes (with
 * BOARD_LINES 2, a node on each of two UARTs). Built with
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

#elif BOARD_LINES > 1

/* A node on each of two buses, each line on a library instance of its own: the default
 * instance for line 0, one in storage of this image for line 1. */
#ifndef KIVO_NODE_ADDRESS_1
#define KIVO_NODE_ADDRESS_1 KIVO_NODE_ADDRESS
#endif

static KivoInstanceStorage line1Storage;

int main(void) {
    BoardInit();
    Node nodes[2];
    NodeOpen(&nodes[0], KivoDefaultInstance(), KIVO_NODE_ADDRESS);
    NodeOpen(&nodes[1], KivoInit(&line1Storage, sizeof line1Storage), KIVO_NODE_ADDRESS_1);
    const NodeWriteFn writes[2] = {BoardWrite, BoardWriteLine1};
    for (;;) {
        for (int line = 0; line < 2; ++line) {
            int b;
            while ((b = BoardReadLine(line)) >= 0)
                NodeFeed(&nodes[line], (uint8_t)b, writes[line]);
            if (BoardQuiet(line)) NodeQuiet(&nodes[line], writes[line]);
        }
        BoardIdle();
    }
}

#else

int main(void) {
    BoardInit();
    NodeStart(KIVO_NODE_ADDRESS);
    for (;;) {
        int b;
        while ((b = BoardRead()) >= 0)
            NodeReceive((uint8_t)b, BoardWrite);
        if (BoardQuiet(0)) NodeLineQuiet(BoardWrite);
        BoardIdle();
    }
}

#endif
