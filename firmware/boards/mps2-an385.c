/* ARM MPS2 AN385 (Cortex-M3): CMSDK APB UART0, receive interrupt on IRQ 0; with BOARD_LINES 2
 * also UART1, receive interrupt on IRQ 2. */
#include "board.h"

#include <stdint.h>

typedef struct CmsdkUart {
    volatile uint32_t Data;
    volatile uint32_t State;     /* bit 0 TX full, bit 1 RX full */
    volatile uint32_t Ctrl;      /* bit 0 TX enable, bit 1 RX enable, bit 3 RX interrupt enable */
    volatile uint32_t IntStatus; /* read: pending interrupts; write 1s: clear them */
    volatile uint32_t BaudDiv;
} CmsdkUart;

/* The UARTs of the lines, and the receive interrupt of each. */
#define UART0 ((CmsdkUart*)0x40004000u)
#define UART1 ((CmsdkUart*)0x40005000u)
enum {
    StateTxFull = 1u << 0,
    StateRxFull = 1u << 1,
    CtrlTxEnable = 1u << 0,
    CtrlRxEnable = 1u << 1,
    CtrlRxInterrupt = 1u << 3,
    IntRx = 1u << 1,
    Uart0RxIrq = 0,
    Uart1RxIrq = 2,
    PeripheralClockHz = 25000000,
    Baud = 9600,
};

static CmsdkUart* const uarts[BOARD_LINES] = {
    UART0,
#if BOARD_LINES > 1
    UART1,
#endif
};
static RxRing rings[BOARD_LINES];

void BoardInit(void) {
    for (int line = 0; line < BOARD_LINES; ++line) {
        uarts[line]->BaudDiv = PeripheralClockHz / Baud;
        uarts[line]->Ctrl = CtrlTxEnable | CtrlRxEnable | CtrlRxInterrupt;
    }
    NVIC_ISER0 = (1u << Uart0RxIrq) | (BOARD_LINES > 1 ? 1u << Uart1RxIrq : 0u);
    QuietTimerStart(QUIET_TICK_CYCLES(PeripheralClockHz)); /* the processor runs at 25 MHz too */
}

#if BOARD_QUIET
void SysTick_Handler(void) {
    for (int line = 0; line < BOARD_LINES; ++line)
        RxRingTick(&rings[line]);
}

int BoardQuiet(int line) {
    return RxRingTakeQuiet(&rings[line]);
}
#else
#define SysTick_Handler Default_Handler
#endif

static void UartRx(int line) {
    CmsdkUart* uart = uarts[line];
    RxRing* ring = &rings[line];
    uart->IntStatus = IntRx;
    if (!(uart->State & StateRxFull)) return;
    if (RxRingFull(ring)) {
        ring->Stalled = 1; /* the byte waits in the UART, which takes no more meanwhile */
        return;
    }
    RxRingPush(ring, (uint8_t)uart->Data);
}

void Uart0Rx_Handler(void) {
    UartRx(0);
}

#if BOARD_LINES > 1
void Uart1Rx_Handler(void) {
    UartRx(1);
}
#endif

static int ReadLine(int line) {
    CmsdkUart* uart = uarts[line];
    RxRing* ring = &rings[line];
    DisableInterrupts();
    int b = -1;
    if (!RxRingEmpty(ring)) {
        b = RxRingPop(ring);
        if (ring->Stalled) {
            ring->Stalled = 0;
            if (uart->State & StateRxFull) RxRingPush(ring, (uint8_t)uart->Data);
        }
    }
    EnableInterrupts();
    return b;
}

static void WriteLine(int line, const uint8_t* bytes, int count) {
    for (int i = 0; i < count; ++i) {
        while (uarts[line]->State & StateTxFull) {
        }
        uarts[line]->Data = bytes[i];
    }
}

int BoardRead(void) {
    return ReadLine(0);
}

void BoardWrite(const uint8_t* bytes, int count) {
    WriteLine(0, bytes, count);
}

#if BOARD_LINES > 1
int BoardReadLine(int line) {
    return ReadLine(line);
}

void BoardWriteLine1(const uint8_t* bytes, int count) {
    WriteLine(1, bytes, count);
}
#endif

void BoardIdle(void) {
    DisableInterrupts();
    int empty = 1;
    for (int line = 0; line < BOARD_LINES; ++line)
        empty = empty && RxRingEmpty(&rings[line]) && !RxRingQuietPending(&rings[line]);
    if (empty) WaitForInterrupt(); /* a pending interrupt wakes it, masked or not */
    EnableInterrupts();
}

void Reset_Handler(void);
void Default_Handler(void);
extern uint32_t _estack[];

/* Cortex-M3 exceptions, then the AN385's interrupts up to the last line's UART receive. */
__attribute__((section(".isr_vector"), used)) static void (*const vectors[])(void) = {
    (void (*)(void))_estack,
    Reset_Handler,
    Default_Handler, /* NMI */
    Default_Handler, /* HardFault */
    Default_Handler, /* MemManage */
    Default_Handler, /* BusFault */
    Default_Handler, /* UsageFault */
    0,
    0,
    0,
    0,
    Default_Handler, /* SVCall */
    Default_Handler, /* DebugMonitor */
    0,
    Default_Handler, /* PendSV */
    SysTick_Handler,
    Uart0Rx_Handler, /* IRQ 0: UART0 receive */
#if BOARD_LINES > 1
    Default_Handler, /* IRQ 1: UART0 transmit */
    Uart1Rx_Handler, /* IRQ 2: UART1 receive */
#endif
};
