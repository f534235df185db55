/* ARM MPS2 AN385 (Cortex-M3): CMSDK APB UART0, receive interrupt on IRQ 0. */
#include "board.h"

#include <stdint.h>

typedef struct CmsdkUart {
    volatile uint32_t Data;
    volatile uint32_t State;     /* bit 0 TX full, bit 1 RX full */
    volatile uint32_t Ctrl;      /* bit 0 TX enable, bit 1 RX enable, bit 3 RX interrupt enable */
    volatile uint32_t IntStatus; /* read: pending interrupts; write 1s: clear them */
    volatile uint32_t BaudDiv;
} CmsdkUart;

#define UART0 ((CmsdkUart*)0x40004000u)
enum {
    StateTxFull = 1u << 0,
    StateRxFull = 1u << 1,
    CtrlTxEnable = 1u << 0,
    CtrlRxEnable = 1u << 1,
    CtrlRxInterrupt = 1u << 3,
    IntRx = 1u << 1,
    Uart0RxIrq = 0,
    PeripheralClockHz = 25000000,
    Baud = 9600,
};

static RxRing ring;

void BoardInit(void) {
    UART0->BaudDiv = PeripheralClockHz / Baud;
    UART0->Ctrl = CtrlTxEnable | CtrlRxEnable | CtrlRxInterrupt;
    NVIC_ISER0 = 1u << Uart0RxIrq;
}

void Uart0Rx_Handler(void) {
    UART0->IntStatus = IntRx;
    if (!(UART0->State & StateRxFull)) return;
    if (RxRingFull(&ring)) {
        ring.Stalled = 1; /* the byte waits in the UART, which takes no more meanwhile */
        return;
    }
    RxRingPush(&ring, (uint8_t)UART0->Data);
}

int BoardRead(void) {
    DisableInterrupts();
    int b = -1;
    if (!RxRingEmpty(&ring)) {
        b = RxRingPop(&ring);
        if (ring.Stalled) {
            ring.Stalled = 0;
            if (UART0->State & StateRxFull) RxRingPush(&ring, (uint8_t)UART0->Data);
        }
    }
    EnableInterrupts();
    return b;
}

void BoardWrite(const uint8_t* bytes, int count) {
    for (int i = 0; i < count; ++i) {
        while (UART0->State & StateTxFull) {
        }
        UART0->Data = bytes[i];
    }
}

void BoardIdle(void) {
    DisableInterrupts();
    if (RxRingEmpty(&ring)) WaitForInterrupt(); /* a pending interrupt wakes it, masked or not */
    EnableInterrupts();
}

void Reset_Handler(void);
void Default_Handler(void);
extern uint32_t _estack[];

/* Cortex-M3 exceptions, then the AN385's interrupts up to UART0 receive. */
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
    Default_Handler, /* SysTick */
    Uart0Rx_Handler, /* IRQ 0: UART0 receive */
};
