/* BBC micro:bit, nRF51822 (Cortex-M0): UART0, receive interrupt on IRQ 2. */
#include "board.h"

#include <stddef.h>
#include <stdint.h>

/* The UART's registers in three groups, each reached from a base of its own: Thumb-1 code reaches
 * a word at most 124 bytes from its base register, so one base per group keeps each access to a
 * load or store with an offset. */
typedef struct Nrf51UartTasks {
    volatile uint32_t StartRx; /* 0x000 */
    volatile uint32_t StopRx;
    volatile uint32_t StartTx; /* 0x008 */
} Nrf51UartTasks;
typedef struct Nrf51UartEvents {
    volatile uint32_t Unused0[2];
    volatile uint32_t RxReady; /* 0x108 */
    volatile uint32_t Unused1[4];
    volatile uint32_t TxReady; /* 0x11C */
} Nrf51UartEvents;
typedef struct Nrf51UartInterrupts {
    volatile uint32_t Unused;
    volatile uint32_t Set;   /* 0x304 */
    volatile uint32_t Clear; /* 0x308 */
} Nrf51UartInterrupts;
typedef struct Nrf51UartConfig {
    volatile uint32_t Enable; /* 0x500 */
    volatile uint32_t Unused0[2];
    volatile uint32_t TxPin; /* 0x50C */
    volatile uint32_t Unused1;
    volatile uint32_t RxPin; /* 0x514 */
    volatile uint32_t Rxd;   /* 0x518 */
    volatile uint32_t Txd;   /* 0x51C */
    volatile uint32_t Unused2;
    volatile uint32_t Baudrate; /* 0x524 */
    volatile uint32_t Unused3[17];
    volatile uint32_t Config; /* 0x56C */
} Nrf51UartConfig;

_Static_assert(offsetof(Nrf51UartEvents, TxReady) == 0x1C, "EVENTS_TXDRDY sits at 0x11C");
_Static_assert(offsetof(Nrf51UartInterrupts, Clear) == 0x08, "INTENCLR sits at 0x308");
_Static_assert(offsetof(Nrf51UartConfig, Baudrate) == 0x24, "BAUDRATE sits at 0x524");
_Static_assert(offsetof(Nrf51UartConfig, Config) == 0x6C, "CONFIG sits at 0x56C");

#define UART0_BASE 0x40002000u
#define TASKS ((Nrf51UartTasks*)UART0_BASE)
#define EVENTS ((Nrf51UartEvents*)(UART0_BASE + 0x100))
#define INTEN ((Nrf51UartInterrupts*)(UART0_BASE + 0x300))
#define UART ((Nrf51UartConfig*)(UART0_BASE + 0x500))
#define TASKS_STARTRX (TASKS->StartRx)
#define TASKS_STARTTX (TASKS->StartTx)
#define EVENTS_RXDRDY (EVENTS->RxReady)
#define EVENTS_TXDRDY (EVENTS->TxReady)
#define INTENSET (INTEN->Set)
#define INTENCLR (INTEN->Clear)
#define ENABLE (UART->Enable)
#define PSELTXD (UART->TxPin)
#define PSELRXD (UART->RxPin)
#define RXD (UART->Rxd)
#define TXD (UART->Txd)
#define BAUDRATE (UART->Baudrate)
#define CONFIG (UART->Config)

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
    QuietTimerStart(QUIET_TICK_CYCLES(16000000u)); /* the nRF51 runs at 16 MHz */
}

#if BOARD_QUIET
void SysTick_Handler(void) {
    RxRingTick(&ring);
}

int BoardQuiet(int line) {
    (void)line;
    return RxRingTakeQuiet(&ring);
}
#else
#define SysTick_Handler Default_Handler
#endif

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
    /* A pending interrupt wakes it, masked or not. */
    if (RxRingEmpty(&ring) && !RxRingQuietPending(&ring)) WaitForInterrupt();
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
    SysTick_Handler,
    Default_Handler, /* IRQ 0: POWER_CLOCK */
    Default_Handler, /* IRQ 1: RADIO */
    Uart0_Handler,   /* IRQ 2: UART0 */
};
