/* BBC micro:bit, nRF51822 (Cortex-M0): UART0, receive interrupt on IRQ 2. */
#include "board.h"

#include <stdint.h>

#define UART0_BASE 0x40002000u
#define REG(offset) (*(volatile uint32_t*)(UART0_BASE + (offset)))
#define TASKS_STARTRX REG(0x000)
#define TASKS_STARTTX REG(0x008)
#define EVENTS_RXDRDY REG(0x108)
#define EVENTS_TXDRDY REG(0x11C)
#define INTENSET REG(0x304)
#define INTENCLR REG(0x308)
#define ENABLE REG(0x500)
#define PSELTXD REG(0x50C)
#define PSELRXD REG(0x514)
#define RXD REG(0x518)
#define TXD REG(0x51C)
#define BAUDRATE REG(0x524)
#define CONFIG REG(0x56C)

enum {
    IntRxReady = 1u << 2,
    EnableUart = 4,
    Baud9600 = 0x00275000, /* the nRF51's BAUDRATE code for 9600 baud */
    TxPin = 24,            /* the micro:bit's USB serial pins */
    RxPin = 25,
    Uart0Irq = 2,
};

static RxRing ring;

void BoardInit(void) {
    PSELTXD = TxPin;
    PSELRXD = RxPin;
    BAUDRATE = Baud9600;
    CONFIG = 0; /* no parity, no flow control */
    ENABLE = EnableUart;
    TASKS_STARTTX = 1;
    TASKS_STARTRX = 1;
    INTENSET = IntRxReady;
    NVIC_ISER0 = 1u << Uart0Irq;
}

void Uart0_Handler(void) {
    if (!EVENTS_RXDRDY) return;
    if (RxRingFull(&ring)) {
        /* The event stays set and the bytes wait in the UART's FIFO, which holds the line back;
         * BoardRead enables the interrupt again once there is room. */
        INTENCLR = IntRxReady;
        ring.Stalled = 1;
        return;
    }
    EVENTS_RXDRDY = 0; /* set again by the read when more bytes wait */
    RxRingPush(&ring, (uint8_t)RXD);
}

int BoardRead(void) {
    DisableInterrupts();
    int b = -1;
    if (!RxRingEmpty(&ring)) {
        b = RxRingPop(&ring);
        if (ring.Stalled) {
            ring.Stalled = 0;
            INTENSET = IntRxReady;
        }
    }
    EnableInterrupts();
    return b;
}

void BoardWrite(const uint8_t* bytes, int count) {
    for (int i = 0; i < count; ++i) {
        EVENTS_TXDRDY = 0;
        TXD = bytes[i];
        while (!EVENTS_TXDRDY) {
        }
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

/* Cortex-M0 exceptions, then the nRF51's interrupts up to UART0. */
__attribute__((section(".isr_vector"), used)) static void (*const vectors[])(void) = {
    (void (*)(void))_estack,
    Reset_Handler,
    Default_Handler, /* NMI */
    Default_Handler, /* HardFault */
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    Default_Handler, /* SVCall */
    0,
    0,
    Default_Handler, /* PendSV */
    Default_Handler, /* SysTick */
    Default_Handler, /* IRQ 0: POWER_CLOCK */
    Default_Handler, /* IRQ 1: RADIO */
    Uart0_Handler,   /* IRQ 2: UART0 */
};
